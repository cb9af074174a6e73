// Local data at sign-out, loss of the session, an organisation switch, shut-down and the user's
// reset: the whole local-file state goes, and with wipe the identity's folder policy files too.
// Each subsystem that keeps data of local files erases its own in its lifecycle step.
#include <algorithm>
#include <chrono>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

namespace {
constexpr auto kRunEndBound = std::chrono::seconds(5);
}  // namespace

// The policy file of the identity loaded (now, or last before a teardown that kept files), then
// those of whom the program holds as signed in, then the
// anonymous one of a configuration override. Nothing here asks the backend: a sign-out must
// erase even when the backend does not answer.
std::vector<std::string> LocalData::policyFilesToWipe(
    const std::string& configDir, const std::vector<std::string>& hydratedKeys) {
  std::vector<std::string> out;
  auto add = [&](std::string_view tenant, std::string_view subject) {
    auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
    if (!path.ok()) return;
    if (std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(*path);
  };
  for (const std::string& key : hydratedKeys) {
    if (key.empty()) continue;
    identity::Identity s = identity::SplitPolicyKey(key);
    if (!s.subject.empty() || !configDir.empty()) add(s.tenant, s.subject);
  }
  if (host_.knownIdentities) {
    for (const identity::Identity& id : host_.knownIdentities()) {
      if (!id.subject.empty()) add(id.tenant, id.subject);
    }
  }
  if (!configDir.empty()) add("", "");
  return out;
}

core::Error LocalData::Teardown(bool wipe) {
  core::CancelFunc scanCancel, rootCancel, folderWatchCancel;
  std::map<uint64_t, IndexRun> runs;
  std::optional<IndexRun> reindex;
  std::shared_ptr<localwatch::Watcher> sheets;
  std::shared_ptr<localfs::FolderWatcher> folders;
  std::string configDir, hydratedKey, lastHydratedKey;
  std::shared_ptr<EngineRunner> engine;
  std::shared_ptr<localfs::Service> svc;
  {
    core::MutexLock lock(mu_);
    scanCancel = std::exchange(scanCancel_, nullptr);
    rootCancel = std::exchange(newestRunCancel_, nullptr);
    runs.swap(runs_);
    reindex = std::exchange(reindexRun_, std::nullopt);
    reindexQueue_.clear();
    indexed_.clear();
    sheets = std::move(sheets_);
    folders = std::move(folders_);
    folderWatchCancel = std::exchange(folderWatchCancel_, nullptr);
    hydratedKey = std::exchange(hydratedKey_, std::string());
    // Kept across a teardown without wipe (a switch, a shut-down) so that the next wipe still
    // names the identity whose policy was loaded last.
    if (!hydratedKey.empty()) lastHydratedKey_ = hydratedKey;
    if (wipe) lastHydratedKey = std::exchange(lastHydratedKey_, std::string());
    unavailableRoots_.clear();
    ++teardowns_;
    configDir = std::string(core::TrimSpace(configDir_));
    engine = engine_;
    svc = service_;
  }
  std::vector<std::string> prefsFiles;
  if (wipe) prefsFiles = policyFilesToWipe(configDir, {hydratedKey, lastHydratedKey});

  if (scanCancel) scanCancel();
  if (rootCancel) rootCancel();
  for (auto& [n, run] : runs) run.cancel();
  if (reindex) reindex->cancel();
  // The batch in progress ends its rescan first, so closing waits for a cancelled one.
  if (folderWatchCancel) folderWatchCancel();
  if (folders) (void)folders->Close();
  folders.reset();
  if (engine) engine->Reset();
  if (sheets) (void)sheets->Close();
  sheets.reset();
  if (svc) {
    svc->Clear();
    DropOperationLock(svc.get());
  }
  // Nothing of local files reaches the index once this returns: the erasure of the index comes
  // after, in local search's own step.
  for (auto& [n, run] : runs) {
    if (!run.done.WaitFor(kRunEndBound)) {
      core::Logf("localfs: background index run %d did not end within its bound", n);
    }
  }
  if (reindex && !reindex->done.WaitFor(kRunEndBound)) {
    core::Logf("localfs: the re-index of saved files did not end within its bound");
  }
  if (!wipe) return {};

  // Every file is tried; what could not be erased is reported, never passed off as erased.
  std::vector<std::string> failures;
  for (const std::string& path : prefsFiles) {
    if (core::Error err = localfs::WipePrefs(path)) failures.push_back(err.text());
  }
  if (failures.empty()) return {};
  return core::Error::New(core::Join(failures, "; "));
}

}  // namespace tessaron::localdata

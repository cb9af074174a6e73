// Local files at sign-out, loss of the session, an organisation switch and shut-down: the whole
// local-file state goes, and with wipe the identity's local data too.
#include <chrono>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

namespace {
// Takes App's local-file state apart in a fixed order: detach it under localfsMu, cancel the work,
// close the watchers, clear the service, wait for the index runs, and only then close or wipe what
// is on disk. The preference files to erase are worked out right after the detaching, from the
// hydrated key, the preview identity and a scope lookup. A wipe gathers its failures into one
// error, while a plain teardown returns success.
constexpr auto kIndexRunEndBound = std::chrono::seconds(5);
}  // namespace

// Gathers candidates from several sources because any of them may be empty or name another
// identity. The key comes in as an argument since the teardown has already emptied the field.
std::vector<std::string> App::collectLocalFSPrefsPathsToWipe(const std::string& configDir,
                                                             const std::string& hydratedKey) {
  std::vector<std::string> out;
  auto add = [&](std::string_view tenant, std::string_view subject) {
    auto path = localfs::PrefsPathForIdentity(configDir, tenant, subject);
    if (!path.ok()) return;
    // Two sources often lead to the same file; keeping one entry avoids wiping it twice.
    if (std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(*path);
  };
  if (!hydratedKey.empty()) {
    localfs_bridge::PolicyScope s = localfs_bridge::SplitPolicyKey(hydratedKey);
    if (!s.subject.empty() || !configDir.empty()) add(s.tenant, s.subject);
  }
  localfs_bridge::PreviewIdentity preview;
  std::string org;
  {
    // Only copies are taken under mu_, so the lock is free again before the scope lookup.
    core::MutexLock lock(mu_);
    preview = localfs_bridge::splitPreviewIdentity(previewSubject_);
    org = std::string(core::TrimSpace(signedInOrgID_));
  }
  // The signed-in organisation wins over the one stored with the preview: with preview subject
  // "u1" of "a" and signed-in organisation "b", the pair added is "b", "u1".
  if (!preview.subject.empty()) add(!org.empty() ? org : preview.organization, preview.subject);
  if (signedIn()) {
    // The hydrated key is cleared by now, so this takes the lookup road, bounded by its own
    // time-outs.
    auto scope = resolveLocalFSPrefsScope(core::Context::Background());
    if (scope && !scope->subject.empty()) add(scope->tenant, scope->subject);
  }
  if (!configDir.empty()) add("", "");
  return out;
}

core::Error App::teardownLocalFS(bool wipe) {
  core::CancelFunc scanCancel, rootCancel, folderWatchCancel;
  std::map<uint64_t, localfs_bridge::IndexRun> runs;
  std::shared_ptr<localwatch::Watcher> sheets;
  std::shared_ptr<localfs::FolderWatcher> folders;
  std::string configDir, hydratedKey;
  std::shared_ptr<localfs_bridge::EngineRunner> engine;
  std::shared_ptr<localfs::Service> svc;
  {
    // Moving the handles out makes a folder batch's stillCurrent() check fail. The lock must be
    // free before Close, which waits for a batch that takes localfsMu itself.
    core::MutexLock lock(localfs_.localfsMu);
    scanCancel = std::exchange(localfs_.localfsScanCancel, nullptr);
    rootCancel = std::exchange(localfs_.localSearchRootCancel, nullptr);
    runs.swap(localfs_.localSearchBg);
    sheets = std::move(localfs_.localfsWatch);
    folders = std::move(localfs_.localfsFolderWatch);
    folderWatchCancel = std::exchange(localfs_.localfsFolderWatchCancel, nullptr);
    hydratedKey = std::exchange(localfs_.localfsHydratedKey, std::string());
    localfs_.localfsUnavailableRoots.clear();
    ++localfs_.localfsTeardowns;
    configDir = std::string(core::TrimSpace(localfs_.localfsConfigDir));
    // The engine and the service are copied, not moved: App keeps both objects, and they are reset
    // in place below.
    engine = localfs_.localfsEngine;
    svc = localfs_.localfsSvc;
  }
  std::vector<std::string> prefsFiles;
  if (wipe) prefsFiles = collectLocalFSPrefsPathsToWipe(configDir, hydratedKey);

  if (scanCancel) scanCancel();
  if (rootCancel) rootCancel();
  for (auto& [n, run] : runs) run.cancel();
  // The batch in progress ends its rescan first, so closing waits for a cancelled one.
  if (folderWatchCancel) folderWatchCancel();
  if (folders) (void)folders->Close();
  // Released only after Close, because a running batch holds the watcher by a bare pointer.
  folders.reset();
  if (engine) engine->Reset();
  if (sheets) (void)sheets->Close();
  sheets.reset();
  // The folder watcher is closed by now, so none of its batches can scan into the service after it
  // is cleared.
  if (svc) {
    svc->Clear();
    localfs_bridge::DropOperationLock(svc.get());
  }
  clearBrowserNeedsLogin();
  clearPilotDashboards();
  if (localfsSeams_.resetOnboardingSync) {
    localfsSeams_.resetOnboardingSync();
  } else {
    resetOnboardingSync();
  }
  resetChatDojo();
  if (localfsSeams_.resetProductionDojoState) {
    localfsSeams_.resetProductionDojoState();
  } else {
    resetProductionDojoState();
  }
  // Waits before the index is closed or wiped, as a run may still be writing to it. The bound
  // counts per run, so two stuck runs can hold the teardown for ten seconds.
  for (auto& [n, run] : runs) {
    if (!run.done.WaitFor(kIndexRunEndBound)) {
      core::Logf("localfs: background index run %d did not end within its bound", n);
    }
  }

  if (!wipe) {
    if (localSearch_) (void)localSearch_->Close();
    if (ingestStatus_) ingestStatus_->Stop();
    return {};
  }
  // Every wipe step runs; what could not be erased is reported, never passed off as erased.
  std::vector<std::string> failures;
  for (const std::string& path : prefsFiles) {
    if (core::Error err = localfs::WipePrefs(path)) failures.push_back(err.text());
  }
  if (localfsSeams_.wipeApprovedDraftsDir) {
    localfsSeams_.wipeApprovedDraftsDir();
  } else {
    wipeApprovedDraftsDir();
  }
  if (localSearch_) {
    if (core::Error err = localSearch_->WipeOnSignOut()) failures.push_back(err.text());
  }
  if (toolRadar_) {
    if (core::Error err = toolRadar_->WipeOnSignOut()) failures.push_back(err.text());
  }
  if (ingestStatus_) {
    if (core::Error err = ingestStatus_->WipeOnSignOut()) failures.push_back(err.text());
  }
  if (searchDojo_) searchDojo_->Reset();
  if (failures.empty()) return {};
  // With the failures "a" and "b" the message ends in "a; b".
  return core::Errorf("localfs: local data could not be fully erased: %s",
                      core::Join(failures, "; "));
}

}  // namespace tessaron::desktop

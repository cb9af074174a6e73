// Local files and the folder watcher: keeping it in line with the policy, and the batches of
// changed files it delivers.
#include <sys/stat.h>

#include <cerrno>

#include "core/filepath.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::desktop {

void App::syncFolderWatcherForService(const core::Context& ctx,
                                      const std::shared_ptr<localfs::Service>& service) {
  if (!service) return;
  localfs::ExportedPrefs prefs = service->ExportPrefs();
  if (!prefs.Roots.empty()) {
    auto ref = ensureLocalFSFolderWatch();
    if (!ref.ok()) return;
    localfs::WatchSyncResult r =
        ref->watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
    service->SetWatchedDirCapHit(r.CapHit);
    return;
  }
  std::shared_ptr<localfs::FolderWatcher> watcher;
  {
    core::MutexLock lock(localfs_.localfsMu);
    watcher = localfs_.localfsFolderWatch;
  }
  // A watcher closed by a teardown meanwhile answers ErrWatcherClosed.
  if (watcher) (void)watcher->Sync(ctx, {}, {}, {});
  service->SetWatchedDirCapHit(false);
}

// Runs on the folder watcher's task. It holds the watcher by its address only: teardown closes
// the watcher, which waits for this batch, before it lets the watcher go, and the last holder
// of a watcher must never be its own task.
void App::handleFolderWatchBatch(const std::vector<std::string>& paths, bool folderChanged) {
  auto op = lockLocalFSOp();
  localfs::FolderWatcher* watcher = nullptr;
  uint64_t seq = 0;
  core::Context ctx;
  std::shared_ptr<localfs::Service> svc;
  {
    core::MutexLock lock(localfs_.localfsMu);
    watcher = localfs_.localfsFolderWatch.get();
    seq = localfs_.localfsFolderWatchSeq;
    ctx = localfs_.localfsFolderWatchCtx;
    svc = localfs_.localfsSvc;
  }
  if (!watcher || !svc) return;
  auto stillCurrent = [&] {
    core::MutexLock lock(localfs_.localfsMu);
    return localfs_.localfsFolderWatch.get() == watcher && localfs_.localfsFolderWatchSeq == seq;
  };
  // A grant that could not be opened at loading is scanned again once it opens.
  if (reviveUnavailableLocalFSRoots()) folderChanged = true;
  std::vector<std::string> roots = svc->ExportPrefs().Roots;
  if (roots.empty()) return;
  if (localfsSeams_.at) localfsSeams_.at("batch-rescan", ctx);
  localfs::ScanResult result;
  (void)svc->ScanRoots(ctx, roots, {}, &result);
  if (!stillCurrent()) return;

  std::optional<localfs_bridge::LocalSearchIdentity> search;
  if (localSearch_ && signedIn()) {
    auto id = ensureLocalSearchReady(ctx);
    if (id.ok()) search = *id;
  }
  std::shared_ptr<localwatch::Watcher> sheets = currentLocalFSWatcher();
  for (const std::string& path : paths) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) continue;
      if (sheets) (void)sheets->UnwatchFile(path);
      if (search) (void)localSearch_->TombstoneFile(ctx, path);
      continue;
    }
    if (!S_ISREG(st.st_mode) || svc->IsExcludedOrPaused(path)) continue;
    std::string base = core::filepath::Base(path);
    size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    if (search && localsearch::IsSupportedFileExt(ext)) {
      (void)localSearch_->IndexFile(ctx, *search, path);
    }
  }
  if (folderChanged) {
    localfs::ExportedPrefs prefs = svc->ExportPrefs();
    localfs::WatchSyncResult r =
        watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
    svc->SetWatchedDirCapHit(r.CapHit);
  }
  localfs::InventorySnapshot snap = localFSInventory(*svc);
  op.reset();
  if (!stillCurrent()) return;
  if (folderChanged && search && !roots.empty()) launchIndexLocalRootsIntoSearch(roots, result);
  emitLocalFSEvent("localfs:inventory-changed", localfs::ToJson(snap));
}

}  // namespace tessaron::desktop

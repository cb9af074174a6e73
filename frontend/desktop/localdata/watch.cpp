// The folder watcher: kept in line with the policy, and the batches of changed files it
// delivers.
//
// The folder watcher and the spreadsheet watcher keep inotify instances of their own: the
// folder watcher batches whole trees behind a quiet period under its cap on watched folders,
// while the spreadsheet watcher debounces single files and reports parse errors per file. What
// they share is the road into the index: both queue a changed file for the one re-index task,
// which indexes a file once per change.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/filepath.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

core::Result<LocalData::FolderWatchRef> LocalData::ensureFolderWatch() {
  core::MutexLock lock(mu_);
  if (!folders_) {
    auto made = localfs::NewFolderWatcher(
        localfs::kDefaultWatchQuietPeriod,
        [this](const std::vector<std::string>& paths, bool folderChanged) {
          HandleFolderWatchBatch(paths, folderChanged);
        });
    if (!made.ok()) return made.error();
    folders_ = std::shared_ptr<localfs::FolderWatcher>(std::move(*made));
    ++folderWatchSeq_;
    auto [ctx, cancel] = core::Context::WithCancel(host_.lifetime);
    folderWatchCtx_ = ctx;
    folderWatchCancel_ = cancel;
  }
  return FolderWatchRef{folders_, folderWatchSeq_, folderWatchCtx_};
}

void LocalData::SyncFolderWatcher() { syncFolderWatcher(host_.lifetime, Service()); }

void LocalData::syncFolderWatcher(const core::Context& ctx,
                                  const std::shared_ptr<localfs::Service>& service) {
  if (!service) return;
  localfs::ExportedPrefs prefs = service->ExportPrefs();
  if (!prefs.Roots.empty()) {
    auto ref = ensureFolderWatch();
    if (!ref.ok()) return;
    localfs::WatchSyncResult r =
        ref->watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
    service->SetWatchedDirCapHit(r.CapHit);
    return;
  }
  std::shared_ptr<localfs::FolderWatcher> watcher;
  {
    core::MutexLock lock(mu_);
    watcher = folders_;
  }
  // A watcher closed by a teardown meanwhile answers ErrWatcherClosed.
  if (watcher) (void)watcher->Sync(ctx, {}, {}, {});
  service->SetWatchedDirCapHit(false);
}

// Runs on the folder watcher's task. It holds the watcher by its address only: teardown closes
// the watcher, which waits for this batch, before it lets the watcher go, and the last holder
// of a watcher must never be its own task.
void LocalData::HandleFolderWatchBatch(const std::vector<std::string>& paths, bool folderChanged) {
  auto op = LockOperation();
  localfs::FolderWatcher* watcher = nullptr;
  uint64_t seq = 0;
  core::Context ctx;
  std::shared_ptr<localfs::Service> svc;
  std::shared_ptr<localsearch::FolderIndex> search;
  {
    core::MutexLock lock(mu_);
    watcher = folders_.get();
    seq = folderWatchSeq_;
    ctx = folderWatchCtx_;
    svc = service_;
    search = search_;
  }
  if (!watcher || !svc) return;
  auto stillCurrent = [&] {
    core::MutexLock lock(mu_);
    return folders_.get() == watcher && folderWatchSeq_ == seq;
  };
  // A grant that could not be opened at loading is scanned again once it opens.
  if (reviveUnavailableRoots()) folderChanged = true;
  std::vector<std::string> roots = svc->ExportPrefs().Roots;
  if (roots.empty()) return;
  point("batch-rescan", ctx);
  localfs::ScanResult result;
  (void)svc->ScanRoots(ctx, roots, {}, &result);
  if (!stillCurrent()) return;

  std::optional<identity::Identity> ready;
  if (search && host_.signedIn()) {
    auto id = host_.ensureSearchReady(ctx);
    if (id.ok()) ready = *id;
  }
  std::shared_ptr<localwatch::Watcher> sheets = SheetWatcher();
  std::vector<std::string> pinned = sheets ? sheets->WatchedFiles() : std::vector<std::string>{};
  for (const std::string& path : paths) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) continue;
      if (sheets) (void)sheets->UnwatchFile(path);
      if (ready) (void)search->TombstoneFile(ctx, path);
      continue;
    }
    if (!S_ISREG(st.st_mode) || svc->IsExcludedOrPaused(path)) continue;
    if (!ready) continue;
    // A pinned workbook's save reaches the index through its dashboard event.
    if (std::find(pinned.begin(), pinned.end(), path) != pinned.end()) continue;
    std::string base = core::filepath::Base(path);
    size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    if (localsearch::IsSupportedFileExt(ext)) reindexFile(ctx, *ready, path);
  }
  if (folderChanged) {
    localfs::ExportedPrefs prefs = svc->ExportPrefs();
    localfs::WatchSyncResult r =
        watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
    svc->SetWatchedDirCapHit(r.CapHit);
  }
  localfs::InventorySnapshot snap = inventoryOf(*svc);
  op.reset();
  if (!stillCurrent()) return;
  if (folderChanged && ready && !roots.empty()) LaunchIndexRun(roots, result);
  Emit("localfs:inventory-changed", localfs::ToJson(snap));
}

}  // namespace tessaron::localdata

// Local file access: the local-file state App keeps, created on first use, the one road of the
// local-file events, and the background index runs into local search. Hydration and saving of
// the policy are in local_files_identity.cpp, the folder watcher's batches in
// local_files_watch.cpp, teardown in local_files_teardown.cpp.
#include "core/log.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

void App::initLocalFS() { (void)ensureLocalFSService(); }

std::shared_ptr<localfs::Service> App::ensureLocalFSService() {
  core::MutexLock lock(localfs_.localfsMu);
  if (!localfs_.localfsSvc) localfs_.localfsSvc = std::make_shared<localfs::Service>();
  return localfs_.localfsSvc;
}

core::Result<std::shared_ptr<localwatch::Watcher>> App::ensureLocalFSWatcher() {
  core::MutexLock lock(localfs_.localfsMu);
  if (localfs_.localfsWatch) return localfs_.localfsWatch;
  localwatch::Options opts = localfs_.localfsWatchOpts.value_or(localwatch::Options{});
  auto made = localwatch::NewWatcher(
      opts, [this](std::string_view name, const core::Json& p) { emitLocalFSEvent(name, p); });
  if (!made.ok()) return made.error();
  localfs_.localfsWatch = std::shared_ptr<localwatch::Watcher>(std::move(*made));
  return localfs_.localfsWatch;
}

std::shared_ptr<localwatch::Watcher> App::currentLocalFSWatcher() {
  core::MutexLock lock(localfs_.localfsMu);
  return localfs_.localfsWatch;
}

core::Result<App::FolderWatchRef> App::ensureLocalFSFolderWatch() {
  // The batches' context derives from the parent context, read before localfsMu is taken.
  core::Context parent = localfsParentContext();
  core::MutexLock lock(localfs_.localfsMu);
  if (!localfs_.localfsFolderWatch) {
    auto made = localfs::NewFolderWatcher(
        localfs::kDefaultWatchQuietPeriod,
        [this](const std::vector<std::string>& paths, bool folderChanged) {
          handleFolderWatchBatch(paths, folderChanged);
        });
    if (!made.ok()) return made.error();
    localfs_.localfsFolderWatch = std::shared_ptr<localfs::FolderWatcher>(std::move(*made));
    ++localfs_.localfsFolderWatchSeq;
    auto [ctx, cancel] = core::Context::WithCancel(parent);
    localfs_.localfsFolderWatchCtx = ctx;
    localfs_.localfsFolderWatchCancel = cancel;
  }
  return FolderWatchRef{localfs_.localfsFolderWatch, localfs_.localfsFolderWatchSeq,
                        localfs_.localfsFolderWatchCtx};
}

std::shared_ptr<localfs_bridge::EngineRunner> App::ensureLocalFSEngine() {
  core::MutexLock lock(localfs_.localfsMu);
  if (!localfs_.localfsEngine && localfs_.localfsEngineFactory) {
    if (!localfs_.localfsSvc) localfs_.localfsSvc = std::make_shared<localfs::Service>();
    localfs_.localfsEngine = localfs_.localfsEngineFactory(localfs_.localfsSvc);
  }
  return localfs_.localfsEngine;
}

std::unique_ptr<localfs_bridge::OperationLock> App::lockLocalFSOp() {
  std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
  return localfs_bridge::LockOperation(svc.get());
}

// App's lifetime context stands for the window's: every window context derives from it, and it
// ends when the window closes.
core::Context App::localfsParentContext() { return lifetime_; }

void App::emitLocalFSEvent(std::string_view name, const core::Json& payload) {
  recordLocalFSEventToChatDojo(name, payload);
  if (localSearch_ && name == "localfs:dashboard-updated") {
    (void)localSearch_->HandleWatchEvent(core::Context::Background(), name, payload);
  }
  localfs_bridge::Emitter emit;
  {
    core::MutexLock lock(localfs_.localfsMu);
    emit = localfs_.localfsEmit;
  }
  if (emit) {
    emit(name, payload);
    return;
  }
  emitEvent(name, payload);  // dropped without a window
}

void App::emitSiteSyncEvent(const core::Json& status) {
  localfs_bridge::Emitter emit;
  {
    core::MutexLock lock(localfs_.localfsMu);
    emit = localfs_.localfsEmit;
  }
  if (emit) {
    emit("localfs:site-sync", status);
    return;
  }
  emitEvent("localfs:site-sync", status);
}

void App::startLocalFSTask(std::string name, const core::Context& parent,
                           std::function<void(const core::Context&)> fn) {
  auto task = std::make_unique<core::Task>();
  std::vector<std::unique_ptr<core::Task>> ended;
  {
    core::MutexLock lock(localfsTasksMu_);
    for (auto& t : localfsTasks_) {
      if (!t->Running()) ended.push_back(std::move(t));
    }
    std::erase(localfsTasks_, nullptr);
    // Started under the lock so a concurrent stopLocalFSTasks cannot miss it; starting waits
    // for nothing.
    task->Start(parent, std::move(name), std::move(fn));
    localfsTasks_.push_back(std::move(task));
  }
  // Joined outside the lock; each has returned already.
  ended.clear();
}

void App::stopLocalFSTasks() {
  std::vector<std::unique_ptr<core::Task>> tasks;
  {
    core::MutexLock lock(localfsTasksMu_);
    tasks.swap(localfsTasks_);
  }
  for (auto& t : tasks) {
    if (!t->Stop()) core::Logf("localfs: task %q did not end within its bound", t->name());
  }
}

void App::launchIndexLocalRootsIntoSearch(const std::vector<std::string>& roots,
                                          const localfs::ScanResult& scan) {
  if (!localSearch_ || roots.empty() || !signedIn()) return;
  auto [runCtx, cancel] = core::Context::WithCancel(localfsParentContext());
  auto [done, closeDone] = core::Context::WithCancel(core::Context::Background());
  std::vector<std::string> rootsCopy = roots;
  localfs::ScanResult scanCopy = localfs_bridge::cloneLocalFSScanResult(scan);

  core::CancelFunc previous;
  uint64_t number = 0;
  {
    core::MutexLock lock(localfs_.localfsMu);
    previous = std::move(localfs_.localSearchRootCancel);
    localfs_.localSearchRootCancel = cancel;
    number = ++localfs_.localSearchBgSeq;
    localfs_.localSearchBg[number] = localfs_bridge::IndexRun{cancel, done};
  }
  if (previous) previous();  // a newer run replaces the older one rather than queueing

  startLocalFSTask(
      "localfs-index-" + std::to_string(number), runCtx,
      [this, number, cancel = cancel, closeDone = closeDone, rootsCopy = std::move(rootsCopy),
       scanCopy = std::move(scanCopy)](const core::Context& ctx) {
        indexLocalRootsIntoSearchWithScan(ctx, rootsCopy, scanCopy);
        cancel();
        {
          core::MutexLock lock(localfs_.localfsMu);
          localfs_.localSearchBg.erase(number);
        }
        closeDone();
      });
}

void App::indexLocalRootsIntoSearchWithScan(const core::Context& ctx,
                                            const std::vector<std::string>& roots,
                                            const localfs::ScanResult& scan) {
  auto id = ensureLocalSearchReady(ctx);
  if (!id.ok()) return;
  (void)localSearch_->IndexRoots(ctx, *id, roots);
  if (ctx.Done()) return;
  if (toolRadar_) (void)toolRadar_->IngestSignals({}, core::Json::object(), scan);
}

}  // namespace tessaron::desktop

// LocalData's components, made on first use, the one road of the local-file events, its tasks,
// the background index runs and the re-index of saved files. The policy of the identity is in
// policy.cpp, the folder watcher in watch.cpp, the operations in operations_data.cpp, the
// teardown in teardown.cpp.
#include "frontend/desktop/localdata/localdata.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/utf8.h"

namespace tessaron::localdata {

LocalData::LocalData(Host host) : host_(std::move(host)) {}

LocalData::~LocalData() { StopTasks(); }

void LocalData::SetSearch(std::shared_ptr<localsearch::FolderIndex> search) {
  core::MutexLock lock(mu_);
  search_ = std::move(search);
}

void LocalData::SetToolRadar(std::shared_ptr<ToolRadarBridge> radar) {
  core::MutexLock lock(mu_);
  radar_ = std::move(radar);
}

void LocalData::SetEngineFactory(EngineFactory factory) {
  core::MutexLock lock(mu_);
  engineFactory_ = std::move(factory);
}

void LocalData::SetEmitter(Emitter emit) {
  core::MutexLock lock(mu_);
  emit_ = std::move(emit);
}

void LocalData::SetWatchOptions(localwatch::Options options) {
  core::MutexLock lock(mu_);
  watchOpts_ = std::move(options);
}

void LocalData::SetConfigDir(std::string dir) {
  core::MutexLock lock(mu_);
  configDir_ = std::move(dir);
}

void LocalData::SetPickDialog(PickDialogHook hook) {
  core::MutexLock lock(mu_);
  pickDialog_ = std::move(hook);
}

void LocalData::SetOpenFile(OpenFileHook hook) {
  core::MutexLock lock(mu_);
  openFile_ = std::move(hook);
}

void LocalData::SetCheckDiskAccess(CheckDiskAccessHook hook) {
  core::MutexLock lock(mu_);
  checkDiskAccess_ = std::move(hook);
}

void LocalData::SetOpenDiskAccess(OpenDiskAccessHook hook) {
  core::MutexLock lock(mu_);
  openDiskAccess_ = std::move(hook);
}

void LocalData::SetHomeDir(std::string home) {
  core::MutexLock lock(mu_);
  homeDir_ = std::move(home);
}

// ---- Components ----

std::shared_ptr<localfs::Service> LocalData::Service() {
  core::MutexLock lock(mu_);
  if (!service_) service_ = std::make_shared<localfs::Service>();
  return service_;
}

core::Result<std::shared_ptr<localwatch::Watcher>> LocalData::EnsureSheetWatcher() {
  core::MutexLock lock(mu_);
  if (sheets_) return sheets_;
  localwatch::Options opts = watchOpts_.value_or(localwatch::Options{});
  auto made = localwatch::NewWatcher(
      opts, [this](std::string_view name, const core::Json& p) { Emit(name, p); });
  if (!made.ok()) return made.error();
  sheets_ = std::shared_ptr<localwatch::Watcher>(std::move(*made));
  return sheets_;
}

std::shared_ptr<localwatch::Watcher> LocalData::SheetWatcher() {
  core::MutexLock lock(mu_);
  return sheets_;
}

std::string LocalData::HomeDir() {
  core::MutexLock lock(mu_);
  return homeDir_;
}

std::shared_ptr<EngineRunner> LocalData::Engine() {
  core::MutexLock lock(mu_);
  if (!engine_ && engineFactory_) {
    if (!service_) service_ = std::make_shared<localfs::Service>();
    engine_ = engineFactory_(service_);
  }
  return engine_;
}

localfs::FolderWatcher* LocalData::FolderWatcher() {
  core::MutexLock lock(mu_);
  return folders_.get();
}

std::unique_ptr<OperationLock> LocalData::LockOperation() {
  std::shared_ptr<localfs::Service> svc = Service();
  return localdata::LockOperation(svc.get());
}

void LocalData::point(std::string_view name, const core::Context& ctx) {
  if (host_.point) host_.point(name, ctx);
}

// ---- The event road ----

void LocalData::Emit(std::string_view name, const core::Json& payload) {
  if (host_.recordToChatDojo) host_.recordToChatDojo(name, payload);
  Emitter emit;
  {
    core::MutexLock lock(mu_);
    emit = emit_;
  }
  if (emit) {
    emit(name, payload);
  } else if (host_.emitWindow) {
    host_.emitWindow(name, payload);  // dropped without a window
  }
  // The page hears of a save first; the index follows on a task of its own, so a slow index
  // never holds the dashboard back. A workbook that no longer reads as a dashboard still changed
  // on disk, and its text in the index follows it too.
  if ((name == localwatch::kEventDashboardUpdated || name == localwatch::kEventWatchError) &&
      payload.is_object()) {
    auto it = payload.find("file_path");
    if (it != payload.end() && it->is_string()) {
      std::string path(core::TrimSpace(it->get<std::string>()));
      if (!path.empty()) queueReindex(std::move(path));
    }
  }
}

void LocalData::EmitSiteSync(const core::Json& status) {
  Emitter emit;
  {
    core::MutexLock lock(mu_);
    emit = emit_;
  }
  if (emit) {
    emit("localfs:site-sync", status);
  } else if (host_.emitWindow) {
    host_.emitWindow("localfs:site-sync", status);
  }
}

// ---- Tasks ----

void LocalData::startTask(std::string name, const core::Context& parent,
                          std::function<void(const core::Context&)> fn) {
  auto task = std::make_unique<core::Task>();
  std::vector<std::unique_ptr<core::Task>> ended;
  {
    core::MutexLock lock(tasksMu_);
    for (auto& t : tasks_) {
      if (!t->Running()) ended.push_back(std::move(t));
    }
    std::erase(tasks_, nullptr);
    // Started under the lock so a concurrent StopTasks cannot miss it; starting waits for
    // nothing.
    task->Start(parent, std::move(name), std::move(fn));
    tasks_.push_back(std::move(task));
  }
  // Joined outside the lock; each has returned already.
  ended.clear();
}

void LocalData::StopTasks() {
  std::vector<std::unique_ptr<core::Task>> tasks;
  {
    core::MutexLock lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (!t->Stop()) core::Logf("localfs: task %q did not end within its bound", t->name());
  }
}

// ---- Background index runs ----

void LocalData::LaunchIndexRun(const std::vector<std::string>& roots,
                               const localfs::ScanResult& scan) {
  {
    core::MutexLock lock(mu_);
    if (!search_) return;
  }
  if (roots.empty() || !host_.signedIn()) return;
  auto [runCtx, cancel] = core::Context::WithCancel(host_.lifetime);
  auto [done, closeDone] = core::Context::WithCancel(core::Context::Background());
  std::vector<std::string> rootsCopy = roots;
  localfs::ScanResult scanCopy = cloneLocalFSScanResult(scan);

  core::CancelFunc previous;
  uint64_t number = 0;
  {
    core::MutexLock lock(mu_);
    previous = std::move(newestRunCancel_);
    newestRunCancel_ = cancel;
    number = ++runSeq_;
    runs_[number] = IndexRun{cancel, done};
  }
  if (previous) previous();  // a newer run replaces the older one rather than queueing

  startTask("localfs-index-" + std::to_string(number), runCtx,
            [this, number, cancel = cancel, closeDone = closeDone, rootsCopy = std::move(rootsCopy),
             scanCopy = std::move(scanCopy)](const core::Context& ctx) {
              indexRootsWithScan(ctx, rootsCopy, scanCopy);
              cancel();
              {
                core::MutexLock lock(mu_);
                runs_.erase(number);
              }
              closeDone();
            });
}

void LocalData::indexRootsWithScan(const core::Context& ctx, const std::vector<std::string>& roots,
                                   const localfs::ScanResult& scan) {
  auto id = host_.ensureSearchReady(ctx);
  if (!id.ok()) return;
  std::shared_ptr<localsearch::FolderIndex> search;
  std::shared_ptr<ToolRadarBridge> radar;
  {
    core::MutexLock lock(mu_);
    search = search_;
    radar = radar_;
  }
  if (!search) return;
  localsearch::IndexReport report;
  // Until the walk is through, the scan's count of the folders' files is the better guess of
  // how many there are; the walk's own count is the last word, so a finished run shows all done.
  auto progress = [&](const localsearch::IndexProgress& p) {
    if (!host_.emitWindow || ctx.Done()) return;
    core::Json event = core::Json::object();
    event["roots"] = roots;
    event["files_done"] = p.FilesDone;
    event["files_found"] = p.Finished ? p.FilesFound : std::max(p.FilesFound, scan.TotalFiles);
    if (!p.MailFile.empty()) event["mail_file"] = p.MailFile;
    host_.emitWindow("localsearch:index-progress", event);
  };
  core::Error err =
      search->IndexRoots(ctx, id->tenant, id->subject, id->aclEpoch, roots, &report, progress);
  if (ctx.Done()) return;
  // The page asks again what it shows, and says which files could not be read.
  core::Json payload = core::Json::object();
  payload["roots"] = roots;
  payload["report"] = localsearch::ToJson(report);
  if (err) payload["error"] = err.text();
  if (host_.emitWindow) host_.emitWindow("localsearch:indexed", payload);
  if (radar) (void)radar->IngestSignals({}, core::Json::object(), scan);
}

size_t LocalData::IndexRunsInFlight() {
  core::MutexLock lock(mu_);
  return runs_.size();
}

uint64_t LocalData::IndexRunCount() {
  core::MutexLock lock(mu_);
  return runSeq_;
}

// ---- The re-index of saved files ----

namespace {

bool stampOf(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

void LocalData::queueReindex(std::string path) {
  uint64_t number = 0;
  core::Context runCtx;
  core::CancelFunc closeDone;
  {
    core::MutexLock lock(mu_);
    if (!search_) return;
    if (std::find(reindexQueue_.begin(), reindexQueue_.end(), path) == reindexQueue_.end()) {
      reindexQueue_.push_back(std::move(path));
    }
    if (reindexRun_) return;  // the running drain takes it
    auto [ctx, cancel] = core::Context::WithCancel(host_.lifetime);
    auto [done, close] = core::Context::WithCancel(core::Context::Background());
    reindexRun_ = IndexRun{cancel, done};
    number = ++reindexSeq_;
    runCtx = ctx;
    closeDone = close;
  }
  startTask("localfs-reindex", runCtx, [this, number, closeDone](const core::Context& ctx) {
    drainReindex(ctx, number);
    closeDone();
  });
}

void LocalData::drainReindex(const core::Context& ctx, uint64_t number) {
  for (;;) {
    std::vector<std::string> paths;
    {
      core::MutexLock lock(mu_);
      if (reindexQueue_.empty() || ctx.Done()) {
        // A teardown took this run's record already; a newer drain's is not ours to clear.
        if (reindexSeq_ == number) {
          if (ctx.Done()) reindexQueue_.clear();
          reindexRun_.reset();
        }
        return;
      }
      paths.swap(reindexQueue_);
    }
    // One verification serves the files queued together.
    if (!host_.signedIn()) continue;
    auto id = host_.ensureSearchReady(ctx);
    if (!id.ok()) continue;
    for (const std::string& path : paths) {
      if (ctx.Done()) break;
      reindexFile(ctx, *id, path);
    }
  }
}

void LocalData::reindexFile(const core::Context& ctx, const identity::Identity& id,
                            const std::string& path) {
  struct stat st;
  if (!stampOf(path, &st)) return;
  FileStamp stamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  std::shared_ptr<localsearch::FolderIndex> search;
  {
    core::MutexLock lock(mu_);
    auto it = indexed_.find(path);
    // The folder watcher and the spreadsheet watcher both see one save: the second finds it
    // indexed already.
    if (it != indexed_.end() && it->second == stamp) return;
    search = search_;
  }
  if (!search) return;
  if (search->IndexFile(ctx, id.tenant, id.subject, id.aclEpoch, path)) return;
  {
    core::MutexLock lock(mu_);
    indexed_[path] = stamp;
  }
  if (host_.emitWindow) host_.emitWindow("localsearch:indexed", core::Json{{"path", path}});
}

}  // namespace tessaron::localdata

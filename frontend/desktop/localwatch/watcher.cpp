// The spreadsheet watcher: watched files and their folders, the quiet period after a change,
// and the parse task that turns a change into an event.
#include <algorithm>
#include <utility>

#include "core/filepath.h"
#include "core/log.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/watcher_internal.h"

namespace tessaron::localwatch {

namespace fp = core::filepath;

namespace {

// How long Close waits for a parse task; a parse that is running is not interrupted, and a
// 64 MiB workbook takes seconds.
constexpr std::chrono::seconds kParseStopBound{30};

// The cast truncates towards zero, so 612.9 ms is reported as 612.
int64_t WholeMillis(core::Time::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// Empty callables are replaced by a silent emitter and by readFileBounded, so later code calls
// emit and readFile without testing them. fsw, ctx and cancel are still unset afterwards;
// newWatcher fills them in.
Watcher::Impl::Impl(Options o, Emitter e, core::Clock& c, FileReadFunc read)
    : opts(WithDefaults(o)),
      emit(e ? std::move(e) : [](std::string_view, const core::Json&) {}),
      readFile(read ? std::move(read)
                    : [](const core::Context& cx, std::string_view p,
                         int64_t limit) { return readFileBounded(cx, p, limit); }),
      clock(c),
      timers(c) {}

// The notifier comes first because its creation can fail, and then nothing has been started. The
// event task starts last, since eventLoop uses fsw and eventSeen without a lock. Its callable
// holds a shared_ptr to the Impl, which is why the Watcher's destructor calls close instead of
// relying on the Impl's own destruction.
core::Result<std::unique_ptr<Watcher>> newWatcher(Options opts, Emitter emit,
                                                  WatcherOptions options) {
  core::Result<std::unique_ptr<fswatch::Notifier>> fsw = fswatch::Notifier::New();
  if (!fsw.ok()) return fsw.error();
  core::Clock& clock = options.clock != nullptr ? *options.clock : core::SystemClock();
  auto impl =
      std::make_shared<Watcher::Impl>(opts, std::move(emit), clock, std::move(options.readFile));
  impl->fsw = std::move(*fsw);
  std::tie(impl->ctx, impl->cancel) = core::Context::WithCancel(core::Context::Background());
  impl->eventSeen = std::move(options.eventSeen);
  impl->eventTask.Start(impl->ctx, "localwatch-events",
                        [impl](const core::Context& ctx) { impl->eventLoop(ctx); });
  return WatcherInternals::make(std::move(impl));
}

core::Result<std::unique_ptr<Watcher>> NewWatcher(Options opts, Emitter emit) {
  return newWatcher(opts, std::move(emit), WatcherOptions{});
}

Watcher::Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() { (void)impl_->close(); }

core::Result<DashboardSnapshot> Watcher::WatchFile(const core::Context& ctx,
                                                   std::string_view path) {
  return impl_->watchFile(ctx, path);
}
core::Error Watcher::UnwatchFile(std::string_view path) { return impl_->unwatchFile(path); }
std::vector<std::string> Watcher::WatchedFiles() const { return impl_->watchedFiles(); }
std::optional<DashboardSnapshot> Watcher::Snapshot(std::string_view path) const {
  return impl_->snapshot(path);
}
core::Result<DashboardSnapshot> Watcher::ParseFileNow(const core::Context& ctx,
                                                      std::string_view path) {
  return impl_->parseFileNow(ctx, path);
}
core::Error Watcher::Close() { return impl_->close(); }

// ---- Operations ----

void Watcher::Impl::storeSnapshotLocked(WatchEntry& entry, DashboardSnapshot& snap) {
  // A concurrent parse may have stored first; the stored versions of a file only rise.
  if (entry.snapshot.Version >= snap.Version) snap.Version = entry.snapshot.Version + 1;
  // snap was raised in place, so the caller's copy carries the version that is stored: with 5
  // stored, an arriving 5 becomes 6, while a 7 stays 7.
  entry.snapshot = cloneSnapshot(snap);
}

// mu is released before the read, so the watcher may close, or the file may be unwatched or stored
// anew, while the parse runs. Callers take the lock again and look the key up afresh before they
// store.
core::Result<Watcher::Impl::ParsedFile> Watcher::Impl::parseForCaller(
    const core::Context& callerCtx, std::string_view path) {
  core::Result<CanonicalForm> form = canonicalPath(path);
  if (!form.ok()) return form.error();
  std::optional<DashboardSnapshot> previous;
  {
    core::ReaderLock lock(mu);
    if (closed) return ErrWatcherClosed;
    auto found = files.find(form->key);
    // A copy, because the parse reads it after the lock is gone, when the entry may have been
    // replaced or erased.
    if (found != files.end()) previous = cloneSnapshot(found->second.snapshot);
  }
  // The read ends with the caller's context or with the watcher, whichever comes first.
  auto [readCtx, cancelRead] = core::Context::WithCancel(callerCtx);
  core::Result<DashboardSnapshot> snap = [&, readCtx = readCtx, cancelRead = cancelRead] {
    core::ScopedOnDone link(ctx, cancelRead);
    return readAndParseWithRetry(readCtx, clock, form->path, previous ? &*previous : nullptr, opts,
                                 readFile);
  }();
  cancelRead();
  if (!snap.ok()) return snap.error();
  return ParsedFile{std::move(*form), std::move(*snap)};
}

// The file is parsed before anything is registered, so one that cannot be read leaves neither an
// entry nor a folder watch. Watching a file again only stores the fresh snapshot, with a higher
// version.
core::Result<DashboardSnapshot> Watcher::Impl::watchFile(const core::Context& callerCtx,
                                                         std::string_view path) {
  core::Result<ParsedFile> p = parseForCaller(callerCtx, path);
  if (!p.ok()) return p.error();
  const CanonicalForm& form = p->form;
  DashboardSnapshot& snap = p->snapshot;

  std::string folder = fp::Dir(form.path);
  std::string realFolder = folder;
  core::Result<std::string> resolved = fp::EvalSymlinks(folder);
  if (resolved.ok() && !resolved->empty()) realFolder = fp::Clean(*resolved);
  // The notifier never follows a link, so the folder is watched in its resolved form, and one
  // watch serves every spelling of it.
  std::string dirKey = normalizePathKey(realFolder);

  core::WriterLock lock(mu);
  if (closed) return ErrWatcherClosed;
  auto found = files.find(form.key);
  if (found != files.end()) {
    storeSnapshotLocked(found->second, snap);
    return cloneSnapshot(found->second.snapshot);
  }
  auto dir = dirs.find(dirKey);
  if (dir != dirs.end()) {
    // Counts entries, not calls: a repeated WatchFile of one file has returned above.
    ++dir->second.count;
  } else {
    if (core::Error err = fsw->Add(realFolder)) return err;
    dirs.emplace(dirKey, DirWatch{realFolder, 1});
  }
  WatchEntry entry;
  entry.key = form.key;
  entry.filePath = form.path;
  entry.watchDir = folder;
  entry.realWatchDir = realFolder;
  entry.dirKey = dirKey;
  entry.baseName = fp::Base(form.path);
  entry.snapshot = cloneSnapshot(snap);
  auto [it, inserted] = files.emplace(form.key, std::move(entry));
  return cloneSnapshot(it->second.snapshot);
}

// A file that is not watched is no error, and a failed removal at the notifier is not reported. A
// parse under way is not interrupted; processUpdate drops its result when it finds the key
// missing.
core::Error Watcher::Impl::unwatchFile(std::string_view path) {
  core::Result<CanonicalForm> form = canonicalPath(path);
  if (!form.ok()) return form.error();
  std::string removeFolder;
  {
    core::WriterLock lock(mu);
    auto found = files.find(form->key);
    if (found == files.end()) return core::Error();
    WatchEntry& e = found->second;
    if (e.timer != 0) timers.Cancel(e.timer);
    ++e.gen;
    // Copied because erase destroys the entry that e refers to.
    std::string dirKey = e.dirKey;
    files.erase(found);
    auto dir = dirs.find(dirKey);
    // Three files in one folder take the count from 3 to 0, and only the last removal ends the
    // folder's watch.
    if (dir != dirs.end() && --dir->second.count <= 0) {
      if (!closed) removeFolder = dir->second.path;
      dirs.erase(dir);
    }
  }
  if (!removeFolder.empty()) (void)fsw->Remove(removeFolder);
  return core::Error();
}

std::vector<std::string> Watcher::Impl::watchedFiles() const {
  std::vector<std::string> out;
  {
    core::ReaderLock lock(mu);
    out.reserve(files.size());
    for (const auto& [key, e] : files) out.push_back(e.filePath);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<DashboardSnapshot> Watcher::Impl::snapshot(std::string_view path) const {
  core::Result<CanonicalForm> form = canonicalPath(path);
  if (!form.ok()) return std::nullopt;
  core::ReaderLock lock(mu);
  auto found = files.find(form->key);
  if (found == files.end()) return std::nullopt;
  return cloneSnapshot(found->second.snapshot);
}

// A file that is not watched is parsed and returned but not registered. If the watcher closes
// after the parse has succeeded, the caller still gets the result and nothing is stored.
core::Result<DashboardSnapshot> Watcher::Impl::parseFileNow(const core::Context& callerCtx,
                                                            std::string_view path) {
  core::Result<ParsedFile> p = parseForCaller(callerCtx, path);
  if (!p.ok()) return p.error();
  DashboardSnapshot& snap = p->snapshot;
  core::WriterLock lock(mu);
  if (!closed) {
    auto found = files.find(p->form.key);
    if (found != files.end()) storeSnapshotLocked(found->second, snap);
  }
  return cloneSnapshot(snap);
}

// The order matters: closed is set and the entries are cleared first, so late firings and parses
// find nothing to work on. Cancelling then cuts waits short before the tasks are stopped, and the
// timers stop last. A second call returns at once with no error.
core::Error Watcher::Impl::close() {
  {
    core::WriterLock lock(mu);
    if (closed) return core::Error();
    closed = true;
    for (auto& [key, e] : files) {
      if (e.timer != 0) timers.Cancel(e.timer);
      ++e.gen;
    }
    files.clear();
    dirs.clear();
  }
  cancel();  // retry waits end at once, and the event task ends
  core::Error err = fsw->Close();
  eventTask.Stop();
  std::list<core::Task> tasks;
  {
    core::MutexLock lock(tasksMu);
    tasksClosed = true;
    // tasksClosed is set in the same locked step as the swap, so a firing that had already passed
    // the closed check cannot add a task that nobody would stop. The tasks are stopped outside the
    // lock, since each stop may wait up to 30 seconds.
    tasks.swap(parseTasks);
  }
  for (auto& t : tasks) t.Stop(kParseStopBound);
  timers.Stop();
  return err;
}

// ---- Events, quiet periods and parses ----

void Watcher::Impl::eventLoop(const core::Context& loopCtx) {
  for (;;) {
    core::Result<fswatch::Event> ev = fsw->Next(loopCtx);
    if (!ev.ok()) {
      if (loopCtx.Done() || core::Is(ev.error(), fswatch::ErrClosed)) return;
      continue;  // the notifier's errors are dropped; watching goes on
    }
    handleNotifierEvent(*ev);
    if (eventSeen) eventSeen(*ev);
  }
}

void Watcher::Impl::handleNotifierEvent(const fswatch::Event& ev) {
  constexpr uint32_t kAny = fswatch::kCreate | fswatch::kWrite | fswatch::kRemove |
                            fswatch::kRename | fswatch::kAttribute;
  if (ev.Has(fswatch::kOverflow)) {
    // Events were lost: any watched file may have been saved meanwhile.
    core::WriterLock lock(mu);
    if (closed) return;
    for (auto& [key, e] : files) scheduleDebounceLocked(e);
    return;
  }
  if ((ev.Ops & kAny) != 0 && !ev.Path.empty()) handleFSEvent(ev.Path);
}

// The loop does not end at the first match, since two entries can name one file: for an event on
// /real/Plan.csv, an entry for /real/Plan.csv matches by watchDir and one for /link/Plan.csv by
// realWatchDir. The write lock is needed because arming a timer changes the entry.
void Watcher::Impl::handleFSEvent(std::string_view rawPath) {
  std::string path = fp::Clean(rawPath);
  std::string folder = fp::Dir(path);
  std::string name = fp::Base(path);
  core::WriterLock lock(mu);
  if (closed) return;
  for (auto& [key, e] : files) {
    if (e.baseName != name) continue;
    if (samePath(e.watchDir, folder) || samePath(e.realWatchDir, folder)) {
      scheduleDebounceLocked(e);
    }
  }
}

// Each change restarts the quiet period: with 350 ms, changes at 0 and 100 ms give one firing at
// 450 ms.
void Watcher::Impl::scheduleDebounceLocked(WatchEntry& entry) {
  if (entry.timer != 0) timers.Cancel(entry.timer);
  // Cancelling may come too late for a callback already waiting for mu; its older number then
  // fails the check in onDebounceFired.
  uint64_t gen = ++entry.gen;
  std::weak_ptr<Impl> self = weak_from_this();
  // The callback holds a weak pointer because the timer queue is a member of the Impl, and a copy
  // of the key because the entry may be erased before it runs.
  entry.timer = timers.After(opts.Debounce, [self, key = entry.key, gen] {
    if (auto impl = self.lock()) impl->onDebounceFired(key, gen);
  });
}

void Watcher::Impl::onDebounceFired(const std::string& key, uint64_t generation) {
  // Taken before the lock, so time spent waiting for mu counts towards the latency.
  core::Time firedAt = clock.Now();
  {
    core::WriterLock lock(mu);
    if (closed) return;
    auto found = files.find(key);
    if (found == files.end() || found->second.gen != generation) return;  // stale
    WatchEntry& e = found->second;
    e.timer = 0;
    if (e.parsing) {
      // Several firings during one parse merge into one more parse, timed from the last.
      e.pending = true;
      e.pendingAt = firedAt;
      return;
    }
    // Tested and set under one lock, so two firings for an entry cannot both start a task.
    e.parsing = true;
  }
  startParseTask(key, firedAt);
}

void Watcher::Impl::clearParsingLocked(const std::string& key) {
  auto found = files.find(key);
  if (found != files.end()) found->second.parsing = false;
}

void Watcher::Impl::startParseTask(const std::string& key, core::Time firedAt) {
  core::MutexLock lock(tasksMu);
  // The parsing mark is not cleared here, but close empties files before it sets tasksClosed, so
  // no entry is left carrying it.
  if (tasksClosed) return;
  // Tasks that have ended are joined here, so the list holds at most one per watched file.
  parseTasks.remove_if([](const core::Task& t) { return !t.Running(); });
  parseTasks.emplace_back();
  parseTasks.back().Start(ctx, "localwatch-parse",
                          [self = shared_from_this(), key, firedAt](const core::Context& taskCtx) {
                            self->processUpdate(taskCtx, key, firedAt);
                          });
}

// Each round is one parse and one event. The path and the last snapshot are copied under mu, the
// file is read without it, and the entry is looked up again afterwards because it may be gone. The
// loop goes on while a change is pending.
void Watcher::Impl::processUpdate(const core::Context& taskCtx, const std::string& key,
                                  core::Time firedAt) {
  for (;;) {
    std::string path;
    DashboardSnapshot previous;
    {
      core::WriterLock lock(mu);
      if (closed) {
        clearParsingLocked(key);
        return;
      }
      auto found = files.find(key);
      if (found == files.end()) return;
      path = found->second.filePath;
      previous = cloneSnapshot(found->second.snapshot);
    }

    core::Result<DashboardSnapshot> result =
        readAndParseWithRetry(taskCtx, clock, path, &previous, opts, readFile);
    if (taskCtx.Done()) {  // closing: no event
      core::WriterLock lock(mu);
      clearParsingLocked(key);
      return;
    }
    // Read after the parse, so LatencyMs covers the read, its retries and the parse, but not the
    // quiet period.
    core::Time now = clock.Now();

    UpdateEvent event;
    const char* name;
    bool again = false;
    {
      core::WriterLock lock(mu);
      if (closed) {
        clearParsingLocked(key);
        return;
      }
      auto found = files.find(key);
      if (found == files.end()) return;  // unwatched meanwhile
      WatchEntry& e = found->second;
      event.FilePath = e.filePath;
      event.FileName = fp::Base(e.filePath);
      event.LatencyMs = WholeMillis(now - firedAt);
      event.EmittedAt = now;
      if (!result.ok()) {
        event.EventType = "error";
        event.Snapshot = cloneSnapshot(e.snapshot);
        event.Error = result.error().text();
        name = kEventWatchError;
      } else {
        storeSnapshotLocked(e, *result);
        event.EventType = "updated";
        event.Snapshot = cloneSnapshot(e.snapshot);
        name = kEventDashboardUpdated;
      }
      // The file stays marked as parsing until its event is out, so a parse that a later change
      // starts cannot emit its newer snapshot before this older one.
      if (e.pending) {
        e.pending = false;
        firedAt = e.pendingAt;
        again = true;
      }
    }
    // mu is not held, so an emitter may call Snapshot, ParseFileNow or UnwatchFile from here.
    emit(name, ToJson(event));
    if (again) continue;
    core::WriterLock lock(mu);
    auto found = files.find(key);
    if (found == files.end()) return;
    WatchEntry& e = found->second;
    // pending is tested and parsing cleared under one lock. A firing before this step has set
    // pending and is served by another round; one after it finds parsing false and starts its own
    // task.
    if (!closed && e.pending) {  // a change came while the event went out
      e.pending = false;
      firedAt = e.pendingAt;
      continue;
    }
    e.parsing = false;
    return;
  }
}

}  // namespace tessaron::localwatch

// The folder watcher: which folders to watch, the filters an event passes, and the quiet
// period that turns a burst of events into one batch.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "core/filepath.h"
#include "core/files.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/watcher_internal.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

namespace {

// How long Close waits for a batch delivery (the owner's callback) to return.
constexpr std::chrono::seconds kDeliveryWaitBound{30};

// A folder's entries as (name, type), sorted by name; false when it cannot be listed.
bool ListFolder(const std::string& dir, std::vector<std::pair<std::string, unsigned char>>& out) {
  // Callers reuse one vector from folder to folder, so it is emptied even when the listing fails.
  out.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(std::string(name), e->d_type);
  }
  ::closedir(d);
  // Sorted so that the walk, and with it the choice of folders that fit under the cap, does not
  // depend on the order readdir gives.
  std::sort(out.begin(), out.end());
  return true;
}

// A folder that is not a link, by lstat of the entry.
bool IsRealFolder(const std::string& path) {
  // lstat describes the link itself, so a link to a folder gives false, as does an entry that has
  // vanished.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool InPolicySets(const std::string& path, const std::set<std::string>& paused,
                  const std::set<std::string>& excluded) {
  return isPathInSetMap(path, excluded) || isPathInSetMap(path, paused);
}

}  // namespace

// Tells an exhausted system limit from a failure of one folder. EMFILE and ENFILE are the limits
// on open files of the process and the system, and inotify gives ENOSPC when the user's watches
// are used up. The text test catches errors that carry no such number.
bool isWatchCapError(const core::Error& err) {
  if (!err) return false;
  int code = core::ErrnoOf(err);
  if (code == EMFILE || code == ENFILE || code == ENOSPC) return true;
  return core::ToLower(err.text()).find("too many open files") != std::string::npos;
}

// Brings policy paths into the key form that watched folders use. Links are resolved in the part
// of the path that exists, and blank entries are left out.
std::set<std::string> buildNormalizedSet(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) {
    std::string_view trimmed = core::TrimSpace(p);
    if (trimmed.empty()) continue;
    out.insert(normalizePolicyKey(evalSymlinksExistingPrefix(trimmed)));
  }
  return out;
}

// Walks breadth first, so when the cap cuts the list, folders near the roots win over deeper ones.
// The list and the key set grow together, and the keys keep a folder from being listed twice.
// Every root is queued before any folder is read.
WatchDirs collectWatchDirs(const core::Context& ctx, const std::vector<std::string>& roots,
                           const std::set<std::string>& pausedSet,
                           const std::set<std::string>& excludedSet, int cap) {
  WatchDirs out;
  std::deque<std::pair<std::string, int>> queue;
  // Asked only when one more folder has qualified, so capHit means that something was left out.
  // With a cap of 512, exactly 512 folders leave it false and the 513th sets it.
  auto full = [&] { return static_cast<int>(out.dirs.size()) >= cap; };
  for (const auto& root : roots) {
    if (IsDeniedPath(root) || InPolicySets(root, pausedSet, excludedSet)) continue;
    std::string key = normalizePolicyKey(root);
    if (out.keys.count(key) > 0) continue;
    if (full()) {
      out.capHit = true;
      return out;
    }
    out.dirs.push_back(root);
    out.keys.insert(std::move(key));
    queue.emplace_back(root, 0);
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (!queue.empty()) {
    // The list is incomplete at this point. The caller must check the context before using it, as
    // sync does.
    if (ctx.Done()) return out;
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    // A folder at the greatest depth is itself watched but not read, so nothing below it is added.
    if (depth >= kMaxWatchDepth) continue;
    // The folder stays in the list even when it can't be read; only its children are missing.
    if (!ListFolder(dir, entries)) continue;
    for (const auto& [name, type] : entries) {
      if (name[0] == '.') continue;
      std::string path = fp::Join({dir, name});
      // The listing tells folders, links and regular files apart on this system; only an
      // entry of unknown type is asked for its details.
      if (type == DT_UNKNOWN) {
        if (!IsRealFolder(path)) continue;
      } else if (type != DT_DIR) {
        continue;
      }
      if (isDeniedDir(name, path) || IsDeniedPath(path)) continue;
      if (InPolicySets(path, pausedSet, excludedSet)) continue;
      std::string key = normalizePolicyKey(path);
      if (out.keys.count(key) > 0) continue;
      if (full()) {
        out.capHit = true;
        return out;
      }
      out.dirs.push_back(path);
      out.keys.insert(std::move(key));
      queue.emplace_back(std::move(path), depth + 1);
    }
  }
  return out;
}

// The first root that contains the path decides, and only the segments below it count. Hidden
// folders above the root are ignored, and the root itself is not hidden.
bool hasHiddenSegmentUnderRoots(std::string_view path, const std::vector<std::string>& roots) {
  if (roots.empty()) return false;
  std::string cleaned = fp::Clean(path);
  for (const auto& root : roots) {
    if (!isPathWithinRoot(root, cleaned)) continue;
    auto rel = fp::Rel(root, cleaned);
    if (!rel.ok() || *rel == ".") return false;
    std::string_view rest = *rel;
    while (!rest.empty()) {
      size_t cut = rest.find_first_of("/\\");
      std::string_view seg = rest.substr(0, cut);
      if (!seg.empty() && seg != "." && seg != ".." && seg[0] == '.') return true;
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    return false;
  }
  return false;
}

// ---- The watcher ----

FolderWatcher::Impl::Impl(std::chrono::nanoseconds quiet, BatchFunc batch, core::Clock& clock)
    : debounce(quiet > std::chrono::nanoseconds::zero() ? quiet : kDefaultWatchQuietPeriod),
      onBatch(batch ? std::move(batch) : [](const std::vector<std::string>&, bool) {}),
      timers(clock) {}

// Builds the whole state before the event task starts, because the loop reads the context and
// eventSeen without a lock.
core::Result<std::unique_ptr<FolderWatcher>> newFolderWatcher(std::chrono::nanoseconds quietPeriod,
                                                              BatchFunc onBatch,
                                                              FolderWatcherOptions options) {
  core::Result<std::unique_ptr<fswatch::Notifier>> fsw = fswatch::Notifier::New();
  if (!fsw.ok()) return fsw.error();
  core::Clock& clock = options.clock != nullptr ? *options.clock : core::SystemClock();
  auto impl = std::make_shared<FolderWatcher::Impl>(quietPeriod, std::move(onBatch), clock);
  impl->fsw = std::move(*fsw);
  fswatch::Notifier* n = impl->fsw.get();
  // The functions hold a plain pointer to the notifier, which the same Impl owns. A shared pointer
  // to the Impl here would make it own itself and never be freed.
  impl->watchAddFn = [n](const std::string& dir) { return n->Add(dir); };
  impl->watchRemoveFn = [n](const std::string& dir) { return n->Remove(dir); };
  std::tie(impl->ctx, impl->cancel) = core::Context::WithCancel(core::Context::Background());
  impl->eventSeen = std::move(options.eventSeen);
  // The task's function holds the Impl by shared pointer, so dropping the FolderWatcher alone
  // would not end it; the destructor has to call close.
  impl->eventTask.Start(impl->ctx, "localfs-watch-events",
                        [impl](const core::Context& ctx) { impl->eventLoop(ctx); });
  return FolderWatcherInternals::make(std::move(impl));
}

core::Result<std::unique_ptr<FolderWatcher>> NewFolderWatcher(std::chrono::nanoseconds quietPeriod,
                                                              BatchFunc onBatch) {
  return newFolderWatcher(quietPeriod, std::move(onBatch), FolderWatcherOptions{});
}

FolderWatcher::FolderWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderWatcher::~FolderWatcher() { (void)impl_->close(); }

WatchSyncResult FolderWatcher::Sync(const core::Context& ctx, const std::vector<std::string>& roots,
                                    const std::vector<std::string>& pausedPaths,
                                    const std::vector<std::string>& excludedPaths) {
  return impl_->sync(ctx, roots, pausedPaths, excludedPaths);
}

int FolderWatcher::WatchedDirCount() const { return impl_->watchedDirCount(); }

core::Error FolderWatcher::Close() { return impl_->close(); }

// Brings the watches in line with the given roots in four steps: publish the new filter, walk the
// folders, remove the stale watches, add the missing ones. syncMu lets one sync run at a time,
// while mu is held only briefly, so events are handled during the walk. A close in between is
// noticed at the next check.
WatchSyncResult FolderWatcher::Impl::sync(const core::Context& ctx,
                                          const std::vector<std::string>& roots,
                                          const std::vector<std::string>& pausedPaths,
                                          const std::vector<std::string>& excludedPaths) {
  core::MutexLock serial(syncMu);
  {
    core::ReaderLock lock(mu);
    if (closed) return {false, ErrWatcherClosed};
  }
  // A new Filter is made for each sync instead of changing the old one, since an event handler may
  // still be reading its copy.
  auto next = std::make_shared<Filter>();
  std::set<std::string> seen;
  std::vector<std::string> canonical;
  for (const auto& root : roots) {
    core::Result<std::string> c = CanonicalRoot(root);
    if (!c.ok()) continue;
    if (!seen.insert(normalizePolicyKey(*c)).second) continue;
    canonical.push_back(std::move(*c));
  }
  next->roots = removeNestedRoots(canonical);
  next->pausedSet = buildNormalizedSet(pausedPaths);
  next->excludedSet = buildNormalizedSet(excludedPaths);
  {
    core::WriterLock lock(mu);
    if (closed) return {false, ErrWatcherClosed};
    // Published before the walk so that events arriving meanwhile already meet the new policy. It
    // stays in force even if the walk is cancelled.
    current = next;
  }

  WatchDirs want =
      collectWatchDirs(ctx, next->roots, next->pausedSet, next->excludedSet, kMaxWatchedDirs);
  // A cancelled walk gives a partial list. Going on with it would remove the watches of folders it
  // had not yet reached.
  if (ctx.Done()) return {false, ctx.Err()};
  bool capHit = want.capHit;

  // Copied out first because the removal below erases from the map and calls the notifier without
  // holding mu.
  std::vector<std::pair<std::string, std::string>> stale;
  {
    core::ReaderLock lock(mu);
    if (closed) return {capHit, ErrWatcherClosed};
    for (const auto& [key, path] : watched) {
      if (want.keys.count(key) == 0) stale.emplace_back(key, path);
    }
  }
  for (const auto& [key, path] : stale) {
    (void)watchRemoveFn(path);  // forgotten whether or not the notifier still knew it
    core::WriterLock lock(mu);
    watched.erase(key);
  }

  core::Error first;
  for (const auto& dir : want.dirs) {
    std::string key = normalizePolicyKey(dir);
    {
      core::ReaderLock lock(mu);
      if (closed) return {capHit, ErrWatcherClosed};
      if (watched.count(key) > 0) continue;
    }
    if (ctx.Done()) return {capHit, ctx.Err()};
    core::Error err = watchAddFn(dir);
    if (err) {
      if (isWatchCapError(err)) {
        capHit = true;
        // The limit would stop the next folder too, so adding ends here. Watches already added
        // stay, and the caller learns of it through capHit instead of an error.
        break;
      }
      // The folder went away between the walk and this call, which is no failure.
      if (core::Is(err, core::ErrNotExist)) continue;
      if (!first) first = err;
      continue;
    }
    core::WriterLock lock(mu);
    // close may have emptied the map while the watch was being added, and it must stay empty.
    if (!closed) watched[key] = dir;
  }
  return {capHit, first};
}

int FolderWatcher::Impl::watchedDirCount() const {
  core::ReaderLock lock(mu);
  return static_cast<int>(watched.size());
}

void FolderWatcher::Impl::eventLoop(const core::Context& loopCtx) {
  for (;;) {
    core::Result<fswatch::Event> ev = fsw->Next(loopCtx);
    if (!ev.ok()) {
      if (loopCtx.Done() || core::Is(ev.error(), fswatch::ErrClosed)) return;
      continue;  // the notifier's errors are dropped; its events keep coming
    }
    handleNotifierEvent(*ev);
    // Called after the event is handled, so whoever waits for it knows that the event's effect is
    // in place.
    if (eventSeen) eventSeen(*ev);
  }
}

void FolderWatcher::Impl::handleNotifierEvent(const fswatch::Event& ev) {
  if (ev.Has(fswatch::kOverflow)) {
    // Events were lost, so any folder may have changed: a batch with the folder-change flag
    // makes the owner rescan and sync.
    core::WriterLock lock(mu);
    if (closed) return;
    pendingDirChange = true;
    restartTimerLocked();
    return;
  }
  constexpr uint32_t kChange =
      fswatch::kCreate | fswatch::kWrite | fswatch::kRemove | fswatch::kRename;
  // Events that carry none of these bits, such as a change of mode, end here.
  if ((ev.Ops & kChange) == 0 || ev.Path.empty()) return;
  handleFSEvent(ev.Path, ev.Ops);
}

bool FolderWatcher::Impl::isFiltered(const std::string& path, const Filter& pol) const {
  return InPolicySets(path, pol.pausedSet, pol.excludedSet) ||
         hasHiddenSegmentUnderRoots(path, pol.roots) || IsDeniedPath(path);
}

// Decides whether one event counts, then records its path and restarts the quiet period. The tests
// on the name run first because they need no lock and spare the later ones for temporary files.
void FolderWatcher::Impl::handleFSEvent(std::string_view rawPath, uint32_t ops) {
  if (rawPath.empty()) return;
  std::string path = fp::Clean(rawPath);
  std::string base = fp::Base(path);
  if (base == "." || base == ".." || base == "/") return;
  if (base[0] == '.' || isTempLockFile(base) || IsDeniedPath(path)) return;

  bool dirChange = false;
  // A plain write skips the lstat, so it can't set the folder flag. A deleted path fails the
  // lstat; whether it was a folder is then known only from the watched map below.
  if (ops & (fswatch::kCreate | fswatch::kRemove | fswatch::kRename)) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return;
      if (S_ISDIR(st.st_mode)) dirChange = true;
    }
  }

  std::shared_ptr<const Filter> pol;
  {
    core::ReaderLock lock(mu);
    if (closed) return;
    pol = current;
  }
  // The policy tests resolve links, so they run on the copy with no lock held; a Sync that
  // lands meanwhile is caught by the second filtering at delivery.
  if (hasHiddenSegmentUnderRoots(path, pol->roots) ||
      InPolicySets(path, pol->pausedSet, pol->excludedSet)) {
    return;
  }

  core::WriterLock lock(mu);
  if (closed) return;
  if (ops & (fswatch::kRemove | fswatch::kRename)) {
    // The notifier's watch of a folder ends when the folder goes or moves; forgetting it here
    // lets the next Sync watch a folder made again under the same name.
    if (watched.erase(normalizePolicyKey(path)) > 0) dirChange = true;
  }
  // A set, so many events for one file within a quiet period leave one path.
  pendingPaths.insert(std::move(path));
  if (dirChange) pendingDirChange = true;
  restartTimerLocked();
}

// The caller holds mu for writing. Every event moves the deadline: with 250 ms, events at 0, 100
// and 200 ms give one batch at 450 ms. The new generation makes an earlier callback useless even
// if Cancel came too late to stop it.
void FolderWatcher::Impl::restartTimerLocked() {
  if (timer != 0) timers.Cancel(timer);
  uint64_t gen = ++timerGen;
  // A weak pointer, so a waiting timer does not keep a dropped watcher alive.
  std::weak_ptr<Impl> self = weak_from_this();
  timer = timers.After(debounce, [self, gen] {
    if (auto impl = self.lock()) impl->flushBatch(gen);
  });
}

// Takes the pending paths under the lock, filters them again and calls the owner with no lock
// held, which lets the callback call Sync.
void FolderWatcher::Impl::flushBatch(uint64_t generation) {
  std::set<std::string> taken;
  bool dirChanged;
  {
    core::WriterLock lock(mu);
    if (closed || generation != timerGen) return;
    if (pendingPaths.empty() && !pendingDirChange) return;
    taken.swap(pendingPaths);
    dirChanged = pendingDirChange;
    pendingDirChange = false;
    timer = 0;
    core::MutexLock wg(wgMu);
    // Counted while mu is still held. close sets its flag under mu, so either this flush sees the
    // flag and returns, or close sees the count and waits.
    ++deliveries;
  }
  // Lowers the count on every way out of the function, early returns included, and wakes a waiting
  // close.
  struct Done {
    Impl* impl;
    ~Done() {
      core::MutexLock wg(impl->wgMu);
      --impl->deliveries;
      impl->wgCv.NotifyAll();
    }
  } done{this};

  if (ctx.Done()) return;
  std::shared_ptr<const Filter> pol;
  {
    core::ReaderLock lock(mu);
    if (closed) return;
    pol = current;
  }
  // The policy may have changed since the events were recorded.
  std::vector<std::string> paths;
  paths.reserve(taken.size());
  for (const auto& p : taken) {
    if (!isFiltered(p, *pol)) paths.push_back(p);
  }
  // Lost events bring no paths, yet the folder flag alone must still reach the owner.
  if (paths.empty() && !dirChanged) return;
  // std::set keeps them in ascending byte order already.
  onBatch(paths, dirChanged);
}

// Marks the watcher closed and clears its state under mu, then releases mu before stopping the
// event task, since a handler in progress may need that lock to finish. A second call returns at
// once with no error.
core::Error FolderWatcher::Impl::close() {
  {
    core::WriterLock lock(mu);
    if (closed) return core::Error();
    closed = true;
    ++timerGen;
    if (timer != 0) timers.Cancel(timer);
    timer = 0;
    pendingPaths.clear();
    pendingDirChange = false;
    watched.clear();
  }
  cancel();
  core::Error err = fsw->Close();
  eventTask.Stop();
  {
    const auto until = std::chrono::steady_clock::now() + kDeliveryWaitBound;
    core::MutexLock wg(wgMu);
    // Checks the count again after each wake-up and gives up at the deadline, so a stuck callback
    // delays the close but can't block it for good.
    while (deliveries > 0 && wgCv.WaitUntil(wgMu, until)) {
    }
    if (deliveries > 0) {
      core::Logf("localfs: folder watcher: a batch delivery did not end within %v s",
                 static_cast<int64_t>(kDeliveryWaitBound.count()));
    }
  }
  timers.Stop();
  return err;
}

}  // namespace tessaron::localfs

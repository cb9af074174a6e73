// Internals of the folder watcher, for its own file and its tests: the watcher's state, the
// collection of folders to watch, the event filters and the lock order.
//
// Lock order: syncMu before mu before wgMu. mu is held only to read or write fields (and to arm
// the timer); the notifier's add and remove, listings, link resolution and the callback run
// without it. syncMu only keeps Syncs one at a time: it guards no field, and what it is held
// across (listings and the notifier's add and remove) never calls back. Batches need no lock of
// their own to come one at a time: the timer queue runs every delivery on its one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/task.h"
#include "core/timer.h"
#include "frontend/desktop/localfs/localfs.h"
#include "platform/fswatch/fswatch.h"

namespace tessaron::localfs {

// "too many open files" (EMFILE), "… in system" (ENFILE), the per-user inotify watch limit
// (ENOSPC), or any error whose text says "too many open files".
bool isWatchCapError(const core::Error& err);

// Trimmed, blank ones dropped, links resolved over the longest existing prefix, as policy keys.
std::set<std::string> buildNormalizedSet(const std::vector<std::string>& paths);

struct WatchDirs {
  std::vector<std::string> dirs;  // breadth-first
  std::set<std::string> keys;
  bool capHit = false;
};

// The folders to watch under the roots, breadth first, at most cap of them and kMaxWatchDepth
// levels below a root. Stops early (with what it has) when ctx ends.
WatchDirs collectWatchDirs(const core::Context& ctx, const std::vector<std::string>& roots,
                           const std::set<std::string>& pausedSet,
                           const std::set<std::string>& excludedSet, int cap);

// Whether a segment of the path below the first root that contains it begins with ".".
bool hasHiddenSegmentUnderRoots(std::string_view path, const std::vector<std::string>& roots);

struct FolderWatcher::Impl : std::enable_shared_from_this<FolderWatcher::Impl> {
  using WatchFunc = std::function<core::Error(const std::string& dir)>;

  // What events are filtered against; replaced whole by Sync, so an event can take it under
  // the read lock and test paths (which touches the disk) without any lock.
  struct Filter {
    std::vector<std::string> roots;
    std::set<std::string> pausedSet;
    std::set<std::string> excludedSet;
  };

  Impl(std::chrono::nanoseconds quiet, BatchFunc batch, core::Clock& clock);

  WatchSyncResult sync(const core::Context& ctx, const std::vector<std::string>& roots,
                       const std::vector<std::string>& pausedPaths,
                       const std::vector<std::string>& excludedPaths) TESSARON_EXCLUDES(syncMu, mu);
  int watchedDirCount() const TESSARON_EXCLUDES(mu);
  core::Error close() TESSARON_EXCLUDES(mu, wgMu);

  void eventLoop(const core::Context& ctx);
  // One event of the notifier: an overflow, or a path handed to handleFSEvent.
  void handleNotifierEvent(const fswatch::Event& ev) TESSARON_EXCLUDES(mu);
  void handleFSEvent(std::string_view path, uint32_t ops) TESSARON_EXCLUDES(mu);
  void flushBatch(uint64_t generation) TESSARON_EXCLUDES(mu, wgMu);
  // Restarts the quiet period.
  void restartTimerLocked() TESSARON_REQUIRES(mu);
  bool isFiltered(const std::string& path, const Filter& pol) const;

  const std::chrono::nanoseconds debounce;
  const BatchFunc onBatch;
  std::unique_ptr<fswatch::Notifier> fsw;
  WatchFunc watchAddFn;
  WatchFunc watchRemoveFn;
  core::Context ctx;
  core::CancelFunc cancel;

  core::Mutex syncMu;
  mutable core::SharedMutex mu;
  bool closed TESSARON_GUARDED_BY(mu) = false;
  std::shared_ptr<const Filter> current TESSARON_GUARDED_BY(mu) = std::make_shared<Filter>();
  // Policy key → the folder as added.
  std::map<std::string, std::string> watched TESSARON_GUARDED_BY(mu);
  std::set<std::string> pendingPaths TESSARON_GUARDED_BY(mu);
  bool pendingDirChange TESSARON_GUARDED_BY(mu) = false;
  core::TimerQueue::Id timer TESSARON_GUARDED_BY(mu) = 0;
  uint64_t timerGen TESSARON_GUARDED_BY(mu) = 0;

  // Batch deliveries in progress; Close waits for them.
  core::Mutex wgMu;
  core::CondVar wgCv;
  int deliveries TESSARON_GUARDED_BY(wgMu) = 0;

  core::TimerQueue timers;
  core::Task eventTask;
  // Tests: called by the event task after each notifier event has been handled.
  std::function<void(const fswatch::Event&)> eventSeen;
};

struct FolderWatcherOptions {
  core::Clock* clock = nullptr;  // the quiet periods' clock; the system clock when null
  std::function<void(const fswatch::Event&)> eventSeen;
};

core::Result<std::unique_ptr<FolderWatcher>> newFolderWatcher(std::chrono::nanoseconds quietPeriod,
                                                              BatchFunc onBatch,
                                                              FolderWatcherOptions options);

struct FolderWatcherInternals {
  static FolderWatcher::Impl& of(FolderWatcher& w) { return *w.impl_; }
  static std::unique_ptr<FolderWatcher> make(std::shared_ptr<FolderWatcher::Impl> impl) {
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
  }
};

}  // namespace tessaron::localfs

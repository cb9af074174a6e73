// Internals of the spreadsheet watcher, for its own file, its tests and the benchmark: the
// watcher's state, path keys, and the read with retries.
//
// Locking: one reader-writer lock (mu) over closed, files, dirs and every entry. It is held to
// read and write fields, to arm timers and to add a folder to the notifier (whose add never
// waits for its reader); reads, parses and emissions happen without it. tasksMu guards the list
// of parse tasks alone and is never held together with mu.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/task.h"
#include "core/timer.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "platform/fswatch/fswatch.h"

namespace tessaron::localwatch {

// Reads at most limit bytes of the file at path (readFileBounded by default).
using FileReadFunc =
    std::function<core::Result<std::string>(const core::Context&, std::string_view, int64_t)>;

struct CanonicalForm {
  std::string path;
  std::string key;
};

// Absolute and clean, by text alone; ErrInvalidPath when blank.
core::Result<CanonicalForm> canonicalPath(std::string_view path);
// The cleaned path. Letter case is kept: two spellings that differ in case are two files here.
std::string normalizePathKey(std::string_view path);
bool samePath(std::string_view a, std::string_view b);

// This system's errors that a save in progress or another program's hold can cause: ENOENT,
// EACCES, EPERM, EBUSY, ETXTBSY and EAGAIN.
bool isPlatformLockError(const core::Error& err);
bool isRetryableFileError(const core::Error& err);
// The wait after the given attempt (0, 1, …): 20, 40, 60, 80, 120, then 150 ms.
std::chrono::milliseconds retryDelay(int attempt);

// Reads and parses, retrying retryable failures until LockRetryTimeout has passed by the clock.
core::Result<DashboardSnapshot> readAndParseWithRetry(const core::Context& ctx, core::Clock& clock,
                                                      std::string_view path,
                                                      const DashboardSnapshot* previous,
                                                      const Options& opts,
                                                      const FileReadFunc& read);

struct WatchEntry {
  std::string key;
  std::string filePath;
  std::string watchDir;
  std::string realWatchDir;
  std::string dirKey;
  std::string baseName;
  DashboardSnapshot snapshot;
  core::TimerQueue::Id timer = 0;
  uint64_t gen = 0;
  bool parsing = false;
  bool pending = false;
  core::Time pendingAt{};
};

struct DirWatch {
  std::string path;  // as added to the notifier
  int count = 0;
};

struct Watcher::Impl : std::enable_shared_from_this<Watcher::Impl> {
  Impl(Options o, Emitter e, core::Clock& c, FileReadFunc read);

  core::Result<DashboardSnapshot> watchFile(const core::Context& ctx, std::string_view path)
      TESSARON_EXCLUDES(mu);
  core::Error unwatchFile(std::string_view path) TESSARON_EXCLUDES(mu);
  std::vector<std::string> watchedFiles() const TESSARON_EXCLUDES(mu);
  std::optional<DashboardSnapshot> snapshot(std::string_view path) const TESSARON_EXCLUDES(mu);
  core::Result<DashboardSnapshot> parseFileNow(const core::Context& ctx, std::string_view path)
      TESSARON_EXCLUDES(mu);
  core::Error close() TESSARON_EXCLUDES(mu, tasksMu);

  // The first three steps of watchFile and parseFileNow: the canonical form and a parse against
  // the stored snapshot, under a context that also ends with the watcher.
  struct ParsedFile {
    CanonicalForm form;
    DashboardSnapshot snapshot;
  };
  core::Result<ParsedFile> parseForCaller(const core::Context& ctx, std::string_view path)
      TESSARON_EXCLUDES(mu);

  void eventLoop(const core::Context& ctx);
  // One event of the notifier: an overflow re-parses every watched file, a change goes to
  // handleFSEvent.
  void handleNotifierEvent(const fswatch::Event& ev) TESSARON_EXCLUDES(mu);
  void handleFSEvent(std::string_view path) TESSARON_EXCLUDES(mu);
  // The entry is one of files.
  void scheduleDebounceLocked(WatchEntry& entry) TESSARON_REQUIRES(mu);
  void onDebounceFired(const std::string& key, uint64_t generation) TESSARON_EXCLUDES(mu);
  void startParseTask(const std::string& key, core::Time firedAt) TESSARON_EXCLUDES(tasksMu);
  void processUpdate(const core::Context& ctx, const std::string& key, core::Time firedAt)
      TESSARON_EXCLUDES(mu);
  // The entry (one of files): the version rule, then a copy stored.
  void storeSnapshotLocked(WatchEntry& entry, DashboardSnapshot& snap) TESSARON_REQUIRES(mu);
  // The file of the key, if still watched, is no longer being parsed.
  void clearParsingLocked(const std::string& key) TESSARON_REQUIRES(mu);

  const Options opts;
  const Emitter emit;
  std::unique_ptr<fswatch::Notifier> fsw;
  core::Context ctx;
  core::CancelFunc cancel;
  const FileReadFunc readFile;
  core::Clock& clock;

  mutable core::SharedMutex mu;
  bool closed TESSARON_GUARDED_BY(mu) = false;
  std::map<std::string, WatchEntry> files TESSARON_GUARDED_BY(mu);
  std::map<std::string, DirWatch> dirs TESSARON_GUARDED_BY(mu);

  core::TimerQueue timers;
  core::Task eventTask;
  core::Mutex tasksMu;
  bool tasksClosed TESSARON_GUARDED_BY(tasksMu) = false;
  std::list<core::Task> parseTasks TESSARON_GUARDED_BY(tasksMu);
  // Tests: called by the event task after each notifier event has been handled.
  std::function<void(const fswatch::Event&)> eventSeen;
};

struct WatcherOptions {
  core::Clock* clock = nullptr;  // quiet periods, retry waits, latencies; the system clock if null
  FileReadFunc readFile;         // readFileBounded when empty
  std::function<void(const fswatch::Event&)> eventSeen;
};

core::Result<std::unique_ptr<Watcher>> newWatcher(Options opts, Emitter emit,
                                                  WatcherOptions options);

struct WatcherInternals {
  static Watcher::Impl& of(Watcher& w) { return *w.impl_; }
  static std::unique_ptr<Watcher> make(std::shared_ptr<Watcher::Impl> impl) {
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
  }
};

}  // namespace tessaron::localwatch

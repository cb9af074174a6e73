// The parallel folder walk under a scan: 4 to 8 workers list folders depth-first from one shared
// stack, apply the deny rules to every entry, and gather files, spreadsheets and folders, which
// are sorted at the end so the result does not depend on timing. A folder of more than 2,048
// entries is listed once and its entries then taken in parts of 1,024 by any worker, so one large
// folder does not hold the walk up. Package-internal.
//
// A root is opened by its path; every folder below it is opened by its name relative to the open
// folder it was listed in (openat with O_NOFOLLOW), listed with getdents64, and its entries'
// information is read with fstatat relative to it without following links. No part of a path
// is looked up again as a string, so a folder swapped for a link after it was listed is never
// entered, and paths of the result never pass through a link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {

// An open folder whose subfolders are opened relative to it; closed with its last holder.
class FolderHandle {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

// A folder too large for one worker: listed once, its entries then taken in parts by several.
struct SplitListing;

// One folder waiting to be listed, or one part of the entries of a large folder already listed.
struct DirTask {
  std::string root;    // the walked root it lies under
  std::string dir;     // absolute
  std::string relDir;  // relative to root; "" for the root itself
  int64_t depth = 0;   // 0 for the root
  // The folder it was listed in (none for a root, which is opened by its path): the folder is
  // opened by its name relative to that one, so no part of its path is looked up again.
  std::shared_ptr<const FolderHandle> parent;
  // Set for a part of a large folder's entries (the folder is the task's dir): the part's
  // entries are read from the listing rather than the folder listed again.
  std::shared_ptr<SplitListing> split;
  size_t part = 0;
};

// The walk's shared work list: a stack, so the walk descends depth-first and the list of waiting
// folders stays short. Thread-safe.
class DirQueue {
 public:
  // The tasks are taken in the given order (the first one first).
  explicit DirQueue(const std::vector<DirTask>& initial);
  // Waits for a task. False once the queue is stopped, or when the stack is empty and no folder
  // is being listed any more (the walk is over).
  bool pop(DirTask* out);
  // Ends the folder taken by pop; its subfolders are pushed unless the queue is stopped.
  void complete(std::vector<DirTask> newTasks);
  // Nothing more is handed out or accepted; wakes every waiting worker. Idempotent.
  void stop();

 private:
  core::Mutex mu_;
  core::CondVar cond_;
  std::vector<DirTask> tasks_ TESSARON_GUARDED_BY(mu_);
  int64_t active_ TESSARON_GUARDED_BY(mu_) = 0;
  bool stopped_ TESSARON_GUARDED_BY(mu_) = false;
};

// The files of one listed folder in name order, and the names of the subfolders it handed
// out, so the files of the whole walk can be put in path order folder by folder.
struct WalkedFolder {
  std::string dir;
  std::vector<FileEntry> files;
  std::vector<std::string> subfolders;
};

// How a walk hands its files back.
enum class WalkFiles {
  kSorted,    // moved into one list in path order (`entries`)
  kByFolder,  // left in their folders (`folders`), for filesInPathOrder
};

// What a walk hands back: the lists sorted (see walkRoots) and the final counts.
struct WalkResult {
  std::vector<FileEntry> entries;       // every counted file, local or cloud-only
  std::vector<WalkedFolder> folders;    // the same files by folder, in no order (kByFolder)
  std::vector<std::string> roots;       // the walked roots
  std::vector<FileEntry> spreadsheets;  // local spreadsheets
  std::vector<DirEntry> dirs;           // every folder listed
  int64_t scannedFiles = 0;
  int64_t cloudSkipped = 0;
  int64_t deniedSkipped = 0;
  int64_t tempSkipped = 0;
  core::Error err;  // the context's error when it ended during the walk
};

using MonoTime = std::chrono::steady_clock::time_point;

// Seams for tests: the monotonic clock of the progress throttle and of ElapsedMs, and a listing
// that reports every kind as unknown (as some file systems do), so fstatat must settle it.
// For comparing the walk's quick roads with the plain ones: the entries per part of a large
// folder (0: the walk's own; a large value: every folder by one worker), and every link decided
// by isSymlinkOutsideOrDenied on its path.
struct WalkHooks {
  std::function<MonoTime()> monoNow;  // steady_clock when empty
  bool listingKindsUnknown = false;
  size_t partEntries = 0;
  bool linksByPath = false;
};

// The state of one walk; lives inside one walkRoots call.
class FolderWalker {
 public:
  FolderWalker(std::string scanID, const ScanOptions& opts, core::Time now,
               const ProgressFunc* onProgress, const std::vector<DirTask>& initial,
               const WalkHooks& hooks);

  // Lists folders until the queue is empty or stopped.
  void runWorker(const core::Context& ctx);
  // The results of listing one folder.
  struct DirResult {
    std::vector<DirTask> newTasks;
    std::vector<FileEntry> files;  // in name order
    std::vector<FileEntry> spreadsheets;
    std::optional<DirEntry> dir;
  };
  DirResult processDir(const core::Context& ctx, const DirTask& task);
  // Records a folder's files, spreadsheets and entry (none for a part of a large folder that
  // is not its last).
  void recordFolder(const DirTask& task, DirResult& r) TESSARON_EXCLUDES(resultsMu_);
  // Counts a file against MaxFiles; false (and the queue stopped) once the limit is reached.
  bool reserveFileSlot();
  // Sends a progress record when 250 files were counted or 60 ms passed since the last one.
  void maybeEmitProgress(const std::string& root, bool force) TESSARON_EXCLUDES(progressMu_);

  DirQueue& queue() { return queue_; }
  // Moves the gathered lists and counts out, sorted; the files as `files` says.
  WalkResult finish(WalkFiles files = WalkFiles::kSorted);

 private:
  MonoTime monoNow() const;
  size_t partEntries() const;
  struct EntryRange;
  // Takes the listed entries [begin, end) of the task's folder through the walk's rules.
  void processEntries(const core::Context& ctx, const DirTask& task, EntryRange& range,
                      DirResult* out);
  // The listed folder's entries in parts on the stack, for any worker to take.
  DirResult splitFolder(const DirTask& task, EntryRange& listed) TESSARON_EXCLUDES(resultsMu_);
  // One part of a large folder; the last part to end puts the folder's results together.
  DirResult processPart(const core::Context& ctx, const DirTask& task);

  const std::string scanID_;
  const ScanOptions opts_;
  const core::Time now_;
  const WalkHooks hooks_;
  const MonoTime startTime_;
  const ProgressFunc* const onProgress_;  // may be null
  DirQueue queue_;

  std::atomic<int64_t> scannedFiles_{0};
  std::atomic<int64_t> matchedSpreadsheets_{0};
  std::atomic<int64_t> cloudSkipped_{0};
  std::atomic<int64_t> deniedSkipped_{0};
  std::atomic<int64_t> tempSkipped_{0};

  const std::vector<std::string> roots_;
  core::Mutex resultsMu_;
  std::vector<WalkedFolder> folders_ TESSARON_GUARDED_BY(resultsMu_);
  std::vector<FileEntry> spreadsheets_ TESSARON_GUARDED_BY(resultsMu_);
  std::vector<DirEntry> dirs_ TESSARON_GUARDED_BY(resultsMu_);
  // Every large folder taken in parts: those whose parts did not all run (the walk stopped)
  // are put together from the parts that did when the walk finishes.
  std::vector<std::shared_ptr<SplitListing>> splits_ TESSARON_GUARDED_BY(resultsMu_);

  core::Mutex progressMu_;
  int64_t lastEmitCount_ TESSARON_GUARDED_BY(progressMu_) = 0;
  MonoTime lastEmitTime_ TESSARON_GUARDED_BY(progressMu_);
  // A record is being handed to the callback: another worker's falls away, so the records of
  // one walk never overlap and none is sent while the lock is held.
  bool emitting_ TESSARON_GUARDED_BY(progressMu_) = false;
};

// Walks the roots (absolute, canonical, none inside another) with twice the processors the
// process may use, clamped to 4..8 workers. progress may be null. The result's err is the
// context's error when the context ended during the walk; the lists are sorted either way:
// spreadsheets by recency, then the later modification, then path; entries by path; folders by
// root, the root's own entry first, then by path.
WalkResult walkRoots(const core::Context& ctx, const std::string& scanID,
                     const std::vector<std::string>& roots, const ProgressFunc* progress,
                     const ScanOptions& opts, core::Time scanTime, const WalkHooks& hooks = {},
                     WalkFiles files = WalkFiles::kSorted);

// The files of a walk's folders in path order, as pointers into them (the files stay where they
// are, so a catalogue can take each over once). Null entries never occur.
std::vector<FileEntry*> filesInPathOrder(std::vector<WalkedFolder>& folders,
                                         const std::vector<std::string>& roots);

// The number of workers: twice the processors the process may run on, clamped to 4..8.
int walkWorkerCount();

// Runs fn(chunk, begin, end) over [0, n) cut into at most walkWorkerCount() ranges of at least
// minChunk items, numbered from 0, on as many threads (the caller's among them), all joined
// before it returns. For the scan's work over every file after the walk.
void parallelChunks(size_t n, size_t minChunk,
                    const std::function<void(size_t, size_t, size_t)>& fn);

// Runs fn(worker, begin, end) over [0, n) cut into blocks of `block` items (the last may be
// shorter), which up to walkWorkerCount() threads (the caller's among them, workers numbered
// from 0) take one after another until none is left, all joined before it returns. A thread
// that the system runs late, on a loaded machine, then holds up one block instead of an eighth
// of the work. Block b is [b * block, min(n, (b + 1) * block)).
void parallelBlocks(size_t n, size_t block, const std::function<void(size_t, size_t, size_t)>& fn);

// The file's folder relative to its root with "/" (Finance/2025), or the root's own name for a
// file directly in it ("Root" when the root has no name of its own).
std::string computeDirCluster(std::string_view root, std::string_view relPath);
// From 1 (edited now or in the future) down to 0.02, in hundredths; 0.05 for the zero time.
double computeRecencyScore(core::Time reference, core::Time modified);
DirEntry buildDirEntry(std::string_view root, std::string_view dir, std::string_view relDir,
                       int64_t depth, int64_t fileCount);

}  // namespace tessaron::localfs

// The parallel folder walk.
#include "frontend/desktop/localfs/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/filepath.h"
#include "core/parallel.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

namespace {

constexpr int64_t kDefaultMaxDepth = 12;
constexpr int64_t kDefaultMaxFiles = 100'000;
constexpr int64_t kProgressFileStep = 250;
constexpr auto kProgressInterval = std::chrono::milliseconds(60);
constexpr size_t kContextCheckEvery = 64;
constexpr size_t kProgressEntryStep = 256;
constexpr size_t kFolderFilesReserve = 64;
// A folder of more entries than two parts is taken in parts of this many by several workers
// (one folder of a system tree can hold a sixth of its files; one worker alone would hold the
// whole walk up reading them).
constexpr size_t kPartEntries = 1024;

constexpr std::string_view kSpreadsheetExts[] = {".xlsx", ".xlsm", ".csv", ".tsv", ".xls", ".ods"};

enum class entryKind { kFile, kDir, kLink, kOther };

struct listedEntry {
  std::string name;
  entryKind kind = entryKind::kOther;
  // Set when the listing could not tell the kind and fstatat settled it (rare: held apart, so
  // the entries of a large folder stay small to sort and to hold).
  std::unique_ptr<struct stat> st;
};

entryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return entryKind::kFile;
  if (S_ISDIR(mode)) return entryKind::kDir;
  if (S_ISLNK(mode)) return entryKind::kLink;
  return entryKind::kOther;
}

// The folder's entries sorted by name, "." and ".." left out. False when the listing fails.
bool ListFolder(int fd, bool kindsUnknown, std::vector<listedEntry>* out) {
  alignas(struct dirent64) char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      listedEntry e;
      e.name.assign(name);
      unsigned char type = kindsUnknown ? static_cast<unsigned char>(DT_UNKNOWN) : d->d_type;
      switch (type) {
        case DT_REG:
          e.kind = entryKind::kFile;
          break;
        case DT_DIR:
          e.kind = entryKind::kDir;
          break;
        case DT_LNK:
          e.kind = entryKind::kLink;
          break;
        case DT_UNKNOWN: {
          // The file system does not say; the entry's own information does.
          struct stat st {};
          if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.kind = KindOfMode(st.st_mode);
            e.st = std::make_unique<struct stat>(st);
          }
          break;
        }
        default:
          e.kind = entryKind::kOther;
      }
      out->push_back(std::move(e));
    }
  }
  std::sort(out->begin(), out->end(),
            [](const listedEntry& a, const listedEntry& b) { return a.name < b.name; });
  return true;
}

// The task's folder, opened relative to the folder it was listed in; -1 when it cannot be.
int OpenFolder(const DirTask& task) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  if (task.parent == nullptr) return ::open(task.dir.c_str(), kFlags);
  std::string_view name(task.dir);
  name.remove_prefix(name.rfind('/') + 1);
  int fd = ::openat(task.parent->fd(), std::string(name).c_str(), kFlags);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    // Out of descriptors: the folder by its path (its last part still not followed) rather
    // than a folder silently missing from the result.
    fd = ::open(task.dir.c_str(), kFlags);
  }
  return fd;
}

// isSymlinkOutsideOrDenied(root, path) for a link named `name` in the open folder fd, whose path
// is path. The folder was reached without passing a link, so a relative target none of whose
// elements is a link resolves to the folder joined with it: the answer is then that path's,
// with each element's information read relative to the folder instead of a look-up of every
// element of the whole path in turn. Any other target (absolute, passing a link, with empty
// elements) takes the general road.
bool LinkOutsideOrDenied(int fd, const std::string& name, const std::string& root,
                         const std::string& path) {
  char buf[256];
  const ssize_t n = ::readlinkat(fd, name.c_str(), buf, sizeof buf - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf - 1) {
    return isSymlinkOutsideOrDenied(root, path);
  }
  buf[n] = '\0';
  const std::string_view target(buf, static_cast<size_t>(n));
  if (target.front() == '/' || target.back() == '/' ||
      target.find("//") != std::string_view::npos) {
    return isSymlinkOutsideOrDenied(root, path);
  }
  const std::string immediate = fp::Join({fp::Dir(path), target});
  if (IsDeniedPath(immediate) || !isPathWithinRoot(root, immediate)) return true;
  // Element by element, as the full resolution goes: "." and ".." are settled by the names
  // (the folders above hold no link), every other element by its own information.
  for (size_t start = 0; start < target.size();) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view elem = target.substr(start, end - start);
    start = end + 1;
    if (elem == "." || elem == "..") continue;
    buf[end] = '\0';
    struct stat st {};
    const int rc = ::fstatat(fd, buf, &st, AT_SYMLINK_NOFOLLOW);
    if (end < target.size()) buf[end] = '/';
    // Not there, or a file where a folder should be: the full resolution fails too, and the
    // link is let pass as then.
    if (rc != 0) return false;
    if (S_ISLNK(st.st_mode)) return isSymlinkOutsideOrDenied(root, path);
    if (!S_ISDIR(st.st_mode) && end < target.size()) return false;
  }
  return false;  // resolved to the immediate target, which passed
}

core::Time TimeOfStat(const struct stat& st) {
  return core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

FileInfo InfoOfStat(const struct stat& st) {
  FileInfo info;
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = TimeOfStat(st);
  info.Mode = st.st_mode;
  return info;
}

bool IsLoneSeparatorOrEmpty(std::string_view s) {
  return s.empty() || s == "." || s == "/" || s == "\\";
}

// The cluster of every file in one folder: the folder relative to the root with "/", or the
// root's own name for the root itself.
std::string FolderCluster(std::string_view root, std::string_view relParent) {
  if (!relParent.empty() && relParent != ".") {
    std::string out(relParent);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
  }
  std::string base = fp::Base(root);
  return IsLoneSeparatorOrEmpty(base) ? "Root" : base;
}

// The name in lower case, in a buffer reused across entries (no allocation for most names).
std::string_view LowerInto(std::string_view name, std::string* buf) {
  buf->assign(name);
  for (char& c : *buf) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      *buf = core::ToLower(name);
      return *buf;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return *buf;
}

// The lower-cased name is a temporary or lock file (isTempLockFile without lower-casing again).
bool IsTempLockLower(std::string_view name, std::string_view lower) {
  return core::HasPrefix(name, "~$") || core::HasPrefix(name, ".~lock.") ||
         core::HasSuffix(lower, ".tmp");
}

template <typename T, typename Less>
void SortIndirect(std::vector<T>& v, Less less) {
  // Sorting positions and moving each record once is far cheaper than swapping records of six
  // strings through the sort.
  std::vector<uint32_t> order(v.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return less(v[a], v[b]); });
  std::vector<T> out;
  out.reserve(v.size());
  for (uint32_t i : order) out.push_back(std::move(v[i]));
  v.swap(out);
}

}  // namespace

struct SplitListing {
  DirTask folder;  // the folder itself (no parent, no split)
  std::shared_ptr<const FolderHandle> handle;
  std::vector<listedEntry> listing;
  std::string cluster;
  struct Part {
    FolderWalker::DirResult result;
    int64_t localFiles = 0;
    bool gitEntry = false;
    bool ran = false;
  };
  std::vector<Part> parts;
  std::atomic<size_t> remaining{0};
  bool merged = false;  // by the last part, or when the walk finishes without it
};

struct FolderWalker::EntryRange {
  int fd = -1;
  std::vector<listedEntry>* listing = nullptr;
  size_t begin = 0, end = 0;
  std::string cluster;
  // The open folder as held by subfolder tasks; made on the first subfolder when not given.
  std::shared_ptr<const FolderHandle> self;
  int64_t localFiles = 0;
  bool gitEntry = false;
};

namespace {

// The folder's results from the parts of it that ran, in name order.
FolderWalker::DirResult MergeSplit(SplitListing& s) {
  FolderWalker::DirResult out;
  size_t total = 0;
  for (const auto& p : s.parts) total += p.result.files.size();
  out.files.reserve(total);
  int64_t localFiles = 0;
  bool gitEntry = false;
  for (auto& p : s.parts) {
    if (!p.ran) continue;
    auto& r = p.result;
    out.files.insert(out.files.end(), std::make_move_iterator(r.files.begin()),
                     std::make_move_iterator(r.files.end()));
    out.spreadsheets.insert(out.spreadsheets.end(), std::make_move_iterator(r.spreadsheets.begin()),
                            std::make_move_iterator(r.spreadsheets.end()));
    out.newTasks.insert(out.newTasks.end(), std::make_move_iterator(r.newTasks.begin()),
                        std::make_move_iterator(r.newTasks.end()));
    localFiles += p.localFiles;
    gitEntry = gitEntry || p.gitEntry;
    r = FolderWalker::DirResult{};
  }
  const DirTask& f = s.folder;
  out.dir = buildDirEntry(f.root, f.dir, f.relDir, f.depth, localFiles);
  out.dir->HasGitEntry = gitEntry;
  s.merged = true;
  // The subfolders' tasks hold the folder open from here on; the names are not read again.
  s.handle.reset();
  std::vector<listedEntry>().swap(s.listing);
  return out;
}

}  // namespace

// ---- Options and small helpers ----

ScanOptions ScanOptions::withDefaults() const {
  ScanOptions o = *this;
  if (o.MaxDepth <= 0) o.MaxDepth = kDefaultMaxDepth;
  if (o.MaxFiles <= 0) o.MaxFiles = kDefaultMaxFiles;
  return o;
}

bool IsSpreadsheetExt(std::string_view ext) {
  if (ext.empty()) return false;
  std::string lower = core::ToLower(ext);
  if (lower[0] != '.') lower.insert(lower.begin(), '.');
  return std::find(std::begin(kSpreadsheetExts), std::end(kSpreadsheetExts), lower) !=
         std::end(kSpreadsheetExts);
}

std::string computeDirCluster(std::string_view root, std::string_view relPath) {
  return FolderCluster(root, fp::Dir(relPath));
}

double computeRecencyScore(core::Time reference, core::Time modified) {
  if (modified == core::Time{}) return 0.05;
  auto age = reference - modified;
  if (age <= core::Time::duration::zero()) return 1;
  double h = std::chrono::duration<double, std::ratio<3600>>(age).count();
  double v;
  if (h <= 24) {
    v = 1 - 0.05 * h / 24;
  } else if (h <= 168) {
    v = 0.95 - 0.2 * (h - 24) / 144;
  } else if (h <= 720) {
    v = 0.75 - 0.3 * (h - 168) / 552;
  } else if (h <= 2160) {
    v = 0.45 - 0.25 * (h - 720) / 1440;
  } else {
    v = std::max(0.02, 0.2 * std::exp((90 - h / 24) / 180));
  }
  return std::round(v * 100) / 100;
}

DirEntry buildDirEntry(std::string_view root, std::string_view dir, std::string_view relDir,
                       int64_t depth, int64_t fileCount) {
  DirEntry d;
  d.Path = std::string(dir);
  d.RelPath = std::string(relDir);
  d.RootPath = std::string(root);
  d.ParentPath = depth > 0 ? fp::Dir(dir) : "";
  std::string base = fp::Base(dir);
  d.Name = IsLoneSeparatorOrEmpty(base) ? std::string(dir) : base;
  d.Status = "watching";
  d.FileCount = fileCount;
  return d;
}

int walkWorkerCount() {
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(2 * cpus, 4, 8);
}

void parallelChunks(size_t n, size_t minChunk,
                    const std::function<void(size_t, size_t, size_t)>& fn) {
  core::ParallelRanges(n, minChunk, static_cast<size_t>(walkWorkerCount()), fn);
}

void parallelBlocks(size_t n, size_t block, const std::function<void(size_t, size_t, size_t)>& fn) {
  if (n == 0) return;
  block = std::max<size_t>(block, 1);
  const size_t blocks = (n + block - 1) / block;
  const size_t workers = std::min(static_cast<size_t>(walkWorkerCount()), blocks);
  std::atomic<size_t> next{0};
  auto run = [&](size_t worker) {
    for (size_t b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
      fn(worker, b * block, std::min(n, (b + 1) * block));
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones started share the blocks
    }
  }
  run(0);
  for (auto& t : threads) t.join();
}

FolderHandle::~FolderHandle() { ::close(fd_); }

// ---- The work list ----

DirQueue::DirQueue(const std::vector<DirTask>& initial)
    : tasks_(initial.rbegin(), initial.rend()) {}

bool DirQueue::pop(DirTask* out) {
  core::MutexLock lock(mu_);
  while (tasks_.empty() && active_ != 0 && !stopped_) cond_.Wait(mu_);
  if (stopped_ || tasks_.empty()) return false;
  *out = std::move(tasks_.back());
  tasks_.pop_back();
  ++active_;
  return true;
}

void DirQueue::complete(std::vector<DirTask> newTasks) {
  bool wake;
  {
    core::MutexLock lock(mu_);
    if (!stopped_) {
      for (auto& t : newTasks) tasks_.push_back(std::move(t));
    }
    --active_;
    wake = !newTasks.empty() || (tasks_.empty() && active_ == 0);
  }
  if (wake) cond_.NotifyAll();
}

void DirQueue::stop() {
  {
    core::MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cond_.NotifyAll();
}

// ---- One walk ----

FolderWalker::FolderWalker(std::string scanID, const ScanOptions& opts, core::Time now,
                           const ProgressFunc* onProgress, const std::vector<DirTask>& initial,
                           const WalkHooks& hooks)
    : scanID_(std::move(scanID)),
      opts_(opts.withDefaults()),
      now_(now),
      hooks_(hooks),
      startTime_(hooks.monoNow ? hooks.monoNow() : std::chrono::steady_clock::now()),
      onProgress_(onProgress != nullptr && *onProgress ? onProgress : nullptr),
      queue_(initial),
      roots_([&] {
        std::vector<std::string> r;
        for (const auto& t : initial) r.push_back(t.root);
        return r;
      }()),
      lastEmitTime_(startTime_) {}

size_t FolderWalker::partEntries() const {
  return hooks_.partEntries > 0 ? hooks_.partEntries : kPartEntries;
}

MonoTime FolderWalker::monoNow() const {
  return hooks_.monoNow ? hooks_.monoNow() : std::chrono::steady_clock::now();
}

void FolderWalker::runWorker(const core::Context& ctx) {
  while (!ctx.Done()) {
    DirTask task;
    if (!queue_.pop(&task)) return;
    DirResult r = processDir(ctx, task);
    recordFolder(task, r);
    queue_.complete(std::move(r.newTasks));
    maybeEmitProgress(task.root, false);
  }
  queue_.stop();
}

void FolderWalker::recordFolder(const DirTask& task, DirResult& r) {
  WalkedFolder folder;
  for (const auto& t : r.newTasks) {
    if (t.split == nullptr) folder.subfolders.push_back(fp::Base(t.dir));
  }
  if (!r.files.empty() || !folder.subfolders.empty()) {
    folder.dir = task.dir;
    folder.files = std::move(r.files);
    // In path order a folder's files follow its name and a "/": "a-b" comes before "a".
    std::sort(folder.subfolders.begin(), folder.subfolders.end(),
              [](const std::string& a, const std::string& b) { return a + "/" < b + "/"; });
  }
  core::MutexLock lock(resultsMu_);
  if (!folder.dir.empty()) folders_.push_back(std::move(folder));
  spreadsheets_.insert(spreadsheets_.end(), std::make_move_iterator(r.spreadsheets.begin()),
                       std::make_move_iterator(r.spreadsheets.end()));
  if (r.dir) dirs_.push_back(std::move(*r.dir));
}

bool FolderWalker::reserveFileSlot() {
  int64_t n = scannedFiles_.fetch_add(1) + 1;
  if (n <= opts_.MaxFiles) return true;
  scannedFiles_.fetch_sub(1);
  queue_.stop();
  return false;
}

void FolderWalker::maybeEmitProgress(const std::string& root, bool force) {
  if (onProgress_ == nullptr) return;
  core::MutexLock lock(progressMu_);
  if (emitting_) return;
  MonoTime t = monoNow();
  int64_t scanned = scannedFiles_.load();
  if (!force && scanned - lastEmitCount_ < kProgressFileStep &&
      t - lastEmitTime_ < kProgressInterval) {
    return;
  }
  lastEmitCount_ = scanned;
  lastEmitTime_ = t;
  emitting_ = true;
  ScanProgress p;
  p.ScanID = scanID_;
  p.ScannedFiles = scanned;
  p.MatchedSpreadsheets = matchedSpreadsheets_.load();
  p.CloudPlaceholdersSkipped = cloudSkipped_.load();
  p.DeniedSkipped = deniedSkipped_.load();
  p.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(t - startTime_).count();
  p.CurrentRoot = root;
  p.Done = force;
  lock.Unlock();
  (*onProgress_)(p);
  lock.Lock();
  emitting_ = false;
}

FolderWalker::DirResult FolderWalker::processDir(const core::Context& ctx, const DirTask& task) {
  DirResult out;
  if (ctx.Done()) {
    queue_.stop();
    return out;
  }
  if (task.split != nullptr) return processPart(ctx, task);
  std::vector<listedEntry> listing;
  int fd = OpenFolder(task);
  bool listed = fd >= 0 && ListFolder(fd, hooks_.listingKindsUnknown, &listing);
  if (!listed) {
    if (fd >= 0) ::close(fd);
    // A folder that cannot be listed is never an error; a root still shows as a folder.
    if (task.depth == 0 && !ctx.Done()) {
      out.dir = buildDirEntry(task.root, task.dir, task.relDir, task.depth, 0);
    }
    return out;
  }
  EntryRange range;
  range.fd = fd;
  range.listing = &listing;
  range.end = listing.size();
  range.cluster = FolderCluster(task.root, task.relDir);
  if (listing.size() > 2 * partEntries()) return splitFolder(task, range);
  out.files.reserve(std::min(listing.size(), kFolderFilesReserve));
  processEntries(ctx, task, range, &out);
  if (range.self == nullptr) ::close(fd);
  out.dir = buildDirEntry(task.root, task.dir, task.relDir, task.depth, range.localFiles);
  out.dir->HasGitEntry = range.gitEntry;
  return out;
}

FolderWalker::DirResult FolderWalker::splitFolder(const DirTask& task, EntryRange& listed) {
  auto split = std::make_shared<SplitListing>();
  split->folder = DirTask{task.root, task.dir, task.relDir, task.depth, nullptr};
  split->handle = std::make_shared<const FolderHandle>(listed.fd);
  split->listing = std::move(*listed.listing);
  split->cluster = std::move(listed.cluster);
  const size_t per = partEntries();
  const size_t parts = (split->listing.size() + per - 1) / per;
  split->parts.resize(parts);
  split->remaining.store(parts);
  {
    core::MutexLock lock(resultsMu_);
    splits_.push_back(split);
  }
  DirResult out;
  out.newTasks.reserve(parts);
  // The last part first on the stack, so the first is taken first.
  for (size_t p = parts; p-- > 0;) {
    out.newTasks.push_back(
        DirTask{task.root, task.dir, task.relDir, task.depth, nullptr, split, p});
  }
  return out;
}

FolderWalker::DirResult FolderWalker::processPart(const core::Context& ctx, const DirTask& task) {
  SplitListing& s = *task.split;
  SplitListing::Part& part = s.parts[task.part];
  EntryRange range;
  range.fd = s.handle->fd();
  range.listing = &s.listing;
  range.begin = task.part * partEntries();
  range.end = std::min(s.listing.size(), range.begin + partEntries());
  range.cluster = s.cluster;
  range.self = s.handle;
  part.result.files.reserve(range.end - range.begin);
  processEntries(ctx, task, range, &part.result);
  part.localFiles = range.localFiles;
  part.gitEntry = range.gitEntry;
  part.ran = true;
  // The parts' results are read by the one that ends last.
  if (s.remaining.fetch_sub(1, std::memory_order_acq_rel) != 1) return {};
  return MergeSplit(s);
}

void FolderWalker::processEntries(const core::Context& ctx, const DirTask& task, EntryRange& range,
                                  DirResult* result) {
  DirResult& out = *result;
  const int fd = range.fd;
  const std::string& cluster = range.cluster;
  const bool atMaxDepth = task.depth >= opts_.MaxDepth;

  auto isHidden = [&](const std::string& name) {
    return !opts_.IncludeHidden && name.size() > 1 && name[0] == '.' && name != "..";
  };
  // Held by the subfolders' tasks until each is opened; the last one closes the folder.
  auto pushFolder = [&](std::string path, std::string rel) {
    if (range.self == nullptr) range.self = std::make_shared<const FolderHandle>(fd);
    out.newTasks.push_back(
        DirTask{task.root, std::move(path), std::move(rel), task.depth + 1, range.self});
  };
  // Takes the listed name over: nothing reads it afterwards.
  auto makeEntry = [&](std::string path, listedEntry& from) {
    FileEntry e;
    e.RelPath = task.relDir.empty() ? from.name : task.relDir + "/" + from.name;
    e.Ext = core::ToLower(fp::Ext(from.name));
    e.Path = std::move(path);
    e.RootPath = task.root;
    e.DirCluster = cluster;
    e.Name = std::move(from.name);
    return e;
  };
  // fstatat relative to the folder, links not followed; the listing's own answer when it had one.
  auto statEntry = [&](const listedEntry& e, struct stat* st) {
    if (e.st) {
      *st = *e.st;
      return true;
    }
    return ::fstatat(fd, e.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  };

  auto linkRefused = [&](const std::string& name, const std::string& path) {
    return hooks_.linksByPath ? isSymlinkOutsideOrDenied(task.root, path)
                              : LinkOutsideOrDenied(fd, name, task.root, path);
  };

  std::string lowerBuf;
  for (size_t i = range.begin; i < range.end; ++i) {
    if (i % kContextCheckEvery == 0 && ctx.Done()) {
      queue_.stop();
      break;
    }
    listedEntry& e = (*range.listing)[i];
    const std::string& name = e.name;  // moved into its FileEntry, the entry's last use
    std::string path;
    path.reserve(task.dir.size() + 1 + name.size());
    path.append(task.dir).append("/").append(name);
    auto relOf = [&] { return task.relDir.empty() ? name : task.relDir + "/" + name; };
    const std::string_view lower = LowerInto(name, &lowerBuf);

    // 1. The deny rules, by name.
    if (name == ".git") range.gitEntry = true;
    if (e.kind == entryKind::kDir) {
      if (isDeniedDir(name, path)) {
        deniedSkipped_.fetch_add(1);
        continue;
      }
    } else if (isDeniedDirSegmentLower(lower) || isDeniedFileNameLower(lower)) {
      deniedSkipped_.fetch_add(1);
      continue;
    }
    // 2. Links are never followed.
    if (e.kind == entryKind::kLink) {
      if (linkRefused(name, path)) deniedSkipped_.fetch_add(1);
      continue;
    }
    // 3. Folders.
    if (e.kind == entryKind::kDir) {
      if (isHidden(name) || atMaxDepth) continue;
      pushFolder(std::move(path), relOf());
      continue;
    }
    bool added = false;
    if (isCloudStubName(name)) {
      // 4. A cloud-only stub, hidden or not.
      struct stat st {};
      bool haveInfo = statEntry(e, &st);
      if (haveInfo && S_ISLNK(st.st_mode)) {
        if (linkRefused(name, path)) deniedSkipped_.fetch_add(1);
        continue;
      }
      if (haveInfo && S_ISDIR(st.st_mode)) continue;
      if (!reserveFileSlot()) break;
      FileEntry f = makeEntry(std::move(path), e);
      f.CloudOnly = true;
      if (haveInfo) {
        f.Size = static_cast<int64_t>(st.st_size);
        f.ModTime = TimeOfStat(st);
      }
      f.RecencyScore = computeRecencyScore(now_, f.ModTime);
      cloudSkipped_.fetch_add(1);
      out.files.push_back(std::move(f));
      added = true;
    } else {
      // 5. Any other entry.
      if (isHidden(name) && !core::HasPrefix(name, ".~lock.")) continue;
      if (e.kind != entryKind::kFile) continue;
      struct stat st {};
      if (!statEntry(e, &st)) continue;
      if (S_ISLNK(st.st_mode)) {
        if (linkRefused(name, path)) deniedSkipped_.fetch_add(1);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (isHidden(name)) continue;
        if (isDeniedDir(name, path)) {
          deniedSkipped_.fetch_add(1);
        } else if (!atMaxDepth) {
          pushFolder(std::move(path), relOf());
        }
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (IsTempLockLower(name, lower)) {
        tempSkipped_.fetch_add(1);
        continue;
      }
      if (!reserveFileSlot()) break;
      FileInfo info = InfoOfStat(st);  // the name is passed beside it
      FileEntry f = makeEntry(std::move(path), e);
      f.CloudOnly = isCloudPlaceholder(f.Path, f.Name, &info);
      f.IsSpreadsheet = IsSpreadsheetExt(f.Ext);
      f.ModTime = info.ModTime;
      f.Size = info.Size;
      f.RecencyScore = computeRecencyScore(now_, f.ModTime);
      if (f.CloudOnly) {
        cloudSkipped_.fetch_add(1);
      } else {
        if (f.IsSpreadsheet) {
          matchedSpreadsheets_.fetch_add(1);
          out.spreadsheets.push_back(f);
        }
        ++range.localFiles;
      }
      out.files.push_back(std::move(f));
      added = true;
    }
    if (added && i % kProgressEntryStep == kProgressEntryStep - 1) {
      maybeEmitProgress(task.root, false);
    }
  }
}

void sortDirsInWalkOrder(std::vector<DirEntry>& dirs) {
  SortIndirect(dirs, [](const DirEntry& a, const DirEntry& b) {
    if (a.RootPath != b.RootPath) return a.RootPath < b.RootPath;
    bool aRoot = a.RelPath.empty(), bRoot = b.RelPath.empty();
    if (aRoot != bRoot) return aRoot;
    return a.Path < b.Path;
  });
}

// Whether a file name comes before everything in the subfolder of that name, in path order:
// name against folder + "/".
static bool NameBeforeFolder(std::string_view name, std::string_view folder) {
  size_t m = std::min(name.size(), folder.size());
  int c = name.substr(0, m).compare(folder.substr(0, m));
  if (c != 0) return c < 0;
  if (name.size() <= folder.size()) return true;
  return static_cast<unsigned char>(name[m]) < static_cast<unsigned char>('/');
}

std::vector<FileEntry*> filesInPathOrder(std::vector<WalkedFolder>& folders,
                                         const std::vector<std::string>& roots) {
  std::vector<FileEntry*> out;
  size_t total = 0;
  for (const auto& f : folders) total += f.files.size();
  out.reserve(total);
  // Every folder lies under exactly one root when the roots are distinct and none holds
  // another; then path order is a walk of the folder tree in which a folder's files and
  // subfolders take turns by name. Otherwise (never from a scan) the files are sorted.
  bool disjoint = true;
  for (size_t i = 0; i < roots.size() && disjoint; ++i) {
    for (size_t j = 0; j < roots.size() && disjoint; ++j) {
      if (i != j && isCleanPathWithin(roots[i], roots[j])) disjoint = false;
    }
  }
  if (!disjoint) {
    for (auto& f : folders) {
      for (auto& e : f.files) out.push_back(&e);
    }
    std::sort(out.begin(), out.end(),
              [](const FileEntry* a, const FileEntry* b) { return a->Path < b->Path; });
    return out;
  }
  std::unordered_map<std::string_view, size_t> byDir;
  byDir.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) byDir.emplace(folders[i].dir, i);
  std::vector<std::string> sortedRoots = roots;
  std::sort(sortedRoots.begin(), sortedRoots.end(),
            [](const std::string& a, const std::string& b) { return a + "/" < b + "/"; });
  auto emit = [&](auto& self, std::string_view dir) -> void {
    auto it = byDir.find(dir);
    if (it == byDir.end()) return;  // never listed, or nothing in it
    WalkedFolder& f = folders[it->second];
    // The files are in name order, so those before a subfolder are found by halving rather than
    // by reading every file's name (the files lie scattered in memory).
    auto file = f.files.begin();
    for (const std::string& name : f.subfolders) {
      auto before = std::partition_point(
          file, f.files.end(), [&](const FileEntry& e) { return NameBeforeFolder(e.Name, name); });
      for (; file != before; ++file) out.push_back(&*file);
      self(self, f.dir + "/" + name);
    }
    for (; file != f.files.end(); ++file) out.push_back(&*file);
  };
  for (const auto& root : sortedRoots) emit(emit, root);
  return out;
}

WalkResult FolderWalker::finish(WalkFiles files) {
  std::vector<std::shared_ptr<SplitListing>> splits;
  {
    core::MutexLock lock(resultsMu_);
    splits = std::move(splits_);
  }
  // Large folders whose parts did not all run (the walk stopped): what the others read.
  for (auto& split : splits) {
    if (split->merged) continue;
    DirResult merged = MergeSplit(*split);
    recordFolder(split->folder, merged);
  }
  WalkResult r;
  core::MutexLock lock(resultsMu_);
  r.roots = roots_;
  if (files == WalkFiles::kByFolder) {
    r.folders = std::move(folders_);
  } else {
    std::vector<FileEntry*> order = filesInPathOrder(folders_, roots_);
    r.entries.reserve(order.size());
    for (FileEntry* e : order) r.entries.push_back(std::move(*e));
  }
  folders_.clear();
  r.spreadsheets = std::move(spreadsheets_);
  r.dirs = std::move(dirs_);
  SortIndirect(r.spreadsheets, [](const FileEntry& a, const FileEntry& b) {
    if (a.RecencyScore != b.RecencyScore) return a.RecencyScore > b.RecencyScore;
    if (a.ModTime != b.ModTime) return a.ModTime > b.ModTime;
    return a.Path < b.Path;
  });
  sortDirsInWalkOrder(r.dirs);
  r.scannedFiles = scannedFiles_.load();
  r.cloudSkipped = cloudSkipped_.load();
  r.deniedSkipped = deniedSkipped_.load();
  r.tempSkipped = tempSkipped_.load();
  return r;
}

WalkResult walkRoots(const core::Context& ctx, const std::string& scanID,
                     const std::vector<std::string>& roots, const ProgressFunc* progress,
                     const ScanOptions& opts, core::Time scanTime, const WalkHooks& hooks,
                     WalkFiles files) {
  std::vector<DirTask> initial;
  initial.reserve(roots.size());
  for (const auto& r : roots) initial.push_back(DirTask{r, r, "", 0});
  FolderWalker walker(scanID, opts, scanTime, progress, initial, hooks);

  auto [walkCtx, cancel] = core::Context::WithCancel(ctx);
  // The watch task: ends the queue when the context ends, so waiting workers wake up.
  std::thread watch;
  std::optional<core::ScopedOnDone> watchFallback;
  try {
    watch = std::thread([&walker, c = walkCtx] {
      c.Wait();
      walker.queue().stop();
    });
  } catch (const std::system_error&) {
    watchFallback.emplace(walkCtx, [&walker] { walker.queue().stop(); });
  }
  std::vector<std::thread> workers;
  const int want = walkWorkerCount();
  for (int i = 0; i < want; ++i) {
    try {
      workers.emplace_back([&walker, c = walkCtx] { walker.runWorker(c); });
    } catch (const std::system_error&) {
      break;  // the system refuses more threads: the ones started share the work
    }
  }
  if (workers.empty()) walker.runWorker(walkCtx);
  for (auto& w : workers) w.join();
  cancel();
  if (watch.joinable()) watch.join();
  watchFallback.reset();

  WalkResult r = walker.finish(files);
  r.err = ctx.Err();
  return r;
}

}  // namespace tessaron::localfs

// The folder run: a depth-first walk of the granted folders in name order, the unchanged test,
// batches of documents, and the tombstones of files that are gone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/localsearch/indexer_internal.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

bool holds(const PathPredicate& p, std::string_view path) { return p && p(path); }

// One pending folder of the walk. A folder found by a listing carries the device and inode the
// listing saw, so a folder swapped for another (or for a link) before it is opened is skipped.
struct dirItem {
  std::string path;
  int depth = 0;
  bool checkIdentity = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// An open folder with its entry names in byte order; closed when it goes.
class folderListing {
 public:
  explicit folderListing(const dirItem& item) {
    int fd = ::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 ||
        (item.checkIdentity && (st.st_dev != item.dev || st.st_ino != item.ino))) {
      ::close(fd);
      return;
    }
    dir_ = ::fdopendir(fd);
    if (dir_ == nullptr) {
      ::close(fd);
      return;
    }
    while (const struct dirent* e = ::readdir(dir_)) names_.emplace_back(e->d_name);
    std::sort(names_.begin(), names_.end());
  }
  ~folderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  folderListing(const folderListing&) = delete;
  folderListing& operator=(const folderListing&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  DIR* dir_ = nullptr;
  std::vector<std::string> names_;
};

localfs::FileInfo infoFromStat(const std::string& name, const struct stat& st) {
  localfs::FileInfo info;
  info.Name = name;
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = admittedFromStat(name, st).modTime;
  info.Mode = st.st_mode;
  return info;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string errorLine(const std::string& name, const core::Error& err) {
  return name + ": " + err.text();
}

}  // namespace

core::Error Indexer::IndexRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                                IndexReport* out) {
  const auto started = std::chrono::steady_clock::now();
  IndexReport report;
  auto finish = [&](core::Error err) {
    if (out != nullptr) *out = report;
    return err;
  };
  if (!roots.empty()) {
    if (core::Error err = SetRoots(roots)) return finish(err);
  }
  const indexerInternals::snapshot cfg = indexerInternals::copy(*this);
  if (cfg.roots.empty()) return finish(localfs::ErrNoRoots);

  const SourceRecord source{.ID = cfg.sourceID,
                            .SourceKind = "local_fs",
                            .RootPath = core::Join(cfg.roots, ";"),
                            .DisplayName = "Local Work Folders",
                            .LastSyncedAt = store_->now()};
  if (core::Error err = store_->UpsertSource(ctx, source)) return finish(err);
  auto loaded = store_->loadIndexedFilesForSource(ctx, cfg.sourceID);
  if (!loaded.ok()) return finish(loaded.error());
  const std::map<std::string, indexedFileState>& known = *loaded;

  report.SourceID = cfg.sourceID;
  const int64_t limit = indexerInternals::sizeLimit(*this, cfg.policy.MaxFileSizeBytes);
  const int maxDepth = cfg.policy.MaxDepth > 0 ? cfg.policy.MaxDepth : kDefaultIndexMaxDepth;

  std::set<std::string, std::less<>> seen;
  auto keepIfKnown = [&](const std::string& path) {
    if (known.count(path) != 0) seen.insert(path);
  };
  std::vector<UpsertItem> batch;
  batch.reserve(kIndexBatchSize);
  auto flush = [&]() -> core::Error {
    if (batch.empty()) return {};
    std::vector<UpsertItem> items;
    items.swap(batch);
    batch.reserve(kIndexBatchSize);
    return store_->UpsertBatch(ctx, std::move(items));
  };

  parallelPreparer preparer(
      *this, ctx,
      [&](const std::string& name, core::Result<UpsertItem> item, bool needsOCR) -> core::Error {
        if (!item.ok()) {
          report.Errors.push_back(errorLine(name, item.error()));
          return {};
        }
        if (needsOCR) ++report.NeedsOCR;
        batch.push_back(std::move(*item));
        ++report.Indexed;
        return batch.size() >= kIndexBatchSize ? flush() : core::Error();
      });

  std::vector<dirItem> stack;
  for (const std::string& root : cfg.roots) {
    if (holds(cfg.isExcluded, root) || holds(cfg.isPaused, root)) continue;
    stack.push_back(dirItem{.path = root, .depth = 0});
  }

  while (!stack.empty()) {
    if (ctx.Done()) return finish(ctx.Err());
    const dirItem folder = std::move(stack.back());
    stack.pop_back();
    folderListing listing(folder);
    if (!listing.ok()) continue;  // an unreadable folder is skipped without a note
    for (const std::string& name : listing.names()) {
      if (ctx.Done()) return finish(ctx.Err());
      if (name.empty() || name == "." || name == "..") continue;
      const std::string entryPath = joinPath(folder.path, name);
      struct stat st {};
      if (::fstatat(listing.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (localfs::IsCloudPlaceholder(entryPath, infoFromStat(name, st))) {
        ++report.SkippedCloudPlaceholder;
        continue;
      }
      if (IsO5DeniedPath(entryPath)) {
        ++report.SkippedDenied;
        continue;
      }
      if (holds(cfg.isExcluded, entryPath)) continue;

      std::string path = entryPath;
      if (S_ISLNK(st.st_mode)) {
        std::string resolved;
        core::Error refused =
            ValidateLocalFileForIndex(cfg.roots, entryPath, limit, &resolved, nullptr);
        if (refused) {
          if (core::Is(refused, ErrPathDenied) || core::Is(refused, ErrPathOutsideRoots)) {
            ++report.SkippedDenied;
          } else if (core::Is(refused, ErrCloudPlaceholder)) {
            ++report.SkippedCloudPlaceholder;
          }
          continue;
        }
        if (holds(cfg.isExcluded, resolved)) continue;
        if (holds(cfg.isPaused, entryPath) || holds(cfg.isPaused, resolved)) {
          keepIfKnown(resolved);
          continue;
        }
        if (::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        path = std::move(resolved);
      } else if (S_ISDIR(st.st_mode)) {
        if (name[0] == '.' || holds(cfg.isPaused, entryPath)) continue;
        if (folder.depth + 1 <= maxDepth) {
          stack.push_back(dirItem{.path = entryPath,
                                  .depth = folder.depth + 1,
                                  .checkIdentity = true,
                                  .dev = st.st_dev,
                                  .ino = st.st_ino});
        }
        continue;
      }
      if (!S_ISREG(st.st_mode) || isTempOfficeFile(name) || name[0] == '.') continue;
      if (path == entryPath && holds(cfg.isPaused, path)) continue;
      if (!IsSupportedFileExt(fileExtension(name))) {
        ++report.SkippedUnsupported;
        continue;
      }
      // A plain entry needs no second look at the disk: the roots are canonical and the walk
      // enters only real folders, so the entry path is canonical and inside the roots, and the
      // deny, placeholder, lock-file and type rules were applied above. What remains of the
      // admission is the size.
      if (st.st_size > limit) {
        ++report.SkippedUnsupported;
        continue;
      }
      seen.insert(path);

      admittedFile file = admittedFromStat(path, st);
      auto k = known.find(path);
      if (k != known.end() && k->second.MtimeUnix == file.mtimeUnix &&
          k->second.FileSize == file.size) {
        ++report.SkippedUnchanged;
        continue;
      }
      if (isMailFileName(name)) {
        if (core::Error err = preparer.drain()) return finish(err);
        if (core::Error err = flush()) return finish(err);
        mailFileCounts counts;
        core::Error err = indexerInternals::indexLocalEmailFile(*this, ctx, file, &counts);
        if (err) {
          report.Errors.push_back(errorLine(name, err));
        } else {
          report.Indexed += counts.mails;
          report.SkippedSensitive += counts.sensitive;
          report.NeedsOCR += counts.needsOCR;
        }
        continue;
      }
      if (core::Error err = preparer.submit(
              name, indexerInternals::readLocalFile(
                        *this, file, k == known.end() ? std::string() : k->second.DocID))) {
        return finish(err);
      }
    }
  }
  if (core::Error err = preparer.drain()) return finish(err);
  if (core::Error err = flush()) return finish(err);
  if (ctx.Done()) return finish(ctx.Err());

  if (cfg.isPaused) {
    for (const auto& [path, state] : known) {
      if (seen.count(path) != 0) continue;
      if (!matchesAnyPathPrefix(path, cfg.roots) || holds(cfg.isExcluded, path)) continue;
      if (holds(cfg.isPaused, path)) seen.insert(path);
    }
  }
  auto tombstoned = store_->TombstoneMissing(ctx, cfg.sourceID, seen);
  if (!tombstoned.ok()) return finish(tombstoned.error());
  report.Tombstoned = *tombstoned;
  report.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();

  SourceRecord synced = source;
  synced.LastSyncedAt = store_->now();
  (void)store_->UpsertSource(ctx, synced);  // the run is complete; a stale sync time is harmless
  return finish({});
}

}  // namespace tessaron::localsearch

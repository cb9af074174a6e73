// The folder run: a depth-first walk of the granted folders in name order, the unchanged test,
// batches of documents, and the tombstones of files that are gone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/localsearch/indexer_internal.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

bool holds(const PathPredicate& p, std::string_view path) { return p && p(path); }

// One pending folder of the walk: its granted folder and its path relative to it, which is
// opened beneath the granted folder's descriptor with no link on the way. A folder found by a
// listing carries the device and inode the listing saw, so a folder swapped for another before
// it is opened is not read.
struct dirItem {
  std::shared_ptr<const GrantedRoot> root;
  std::string path;
  std::string rel;
  int depth = 0;
  bool checkIdentity = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// An open folder with its entry names in byte order; closed when it goes. A folder that cannot
// be listed whole has an error; gone() tells a folder that no longer exists from one that
// cannot be read.
class folderListing {
 public:
  explicit folderListing(const dirItem& item) {
    auto fd = openBeneath(item.root->fd(), item.rel, O_RDONLY | O_DIRECTORY);
    if (!fd.ok()) {
      err_ = fd.error();
      gone_ = core::Is(err_, core::ErrNotExist);
      return;
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
      err_ = core::PathError("fstat", item.path, errno);
      return;
    }
    if (item.checkIdentity && (st.st_dev != item.dev || st.st_ino != item.ino)) {
      err_ =
          core::Errorf("%w: %q was replaced while the folders were read", ErrPathDenied, item.path);
      return;
    }
    dir_ = ::fdopendir(fd->get());
    if (dir_ == nullptr) {
      err_ = core::PathError("fdopendir", item.path, errno);
      return;
    }
    fd->release();
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(dir_);
      if (e == nullptr) break;
      names_.emplace_back(e->d_name);
    }
    if (errno != 0) {
      err_ = core::PathError("readdir", item.path, errno);
      return;
    }
    std::sort(names_.begin(), names_.end());
  }
  ~folderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  folderListing(const folderListing&) = delete;
  folderListing& operator=(const folderListing&) = delete;

  bool ok() const { return dir_ != nullptr && !err_; }
  const core::Error& error() const { return err_; }
  bool gone() const { return gone_; }
  int fd() const { return ::dirfd(dir_); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  DIR* dir_ = nullptr;
  std::vector<std::string> names_;
  core::Error err_;
  bool gone_ = false;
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

std::string joinRel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

std::string errorLine(const std::string& name, const core::Error& err) {
  return name + ": " + err.text();
}

}  // namespace

core::Error Indexer::IndexRoots(const core::Context& ctx, const std::vector<std::string>& roots,
                                IndexReport* out, const IndexProgressFn& progress) {
  const auto started = std::chrono::steady_clock::now();
  IndexReport report;
  ProgressMeter meter(progress, IndexerInternals::progressInterval(*this));
  BatchWriter writer(*store_, ctx);
  // Every way out commits the batches still grouped: an early end keeps what was written. The
  // writer stops first, so nothing is written after the commit.
  auto finish = [&](core::Error err) {
    writer.stop();
    core::Error committed = store_->commitWriteGroup();
    store_->endFirstIndex();
    if (out != nullptr) *out = report;
    meter.finish();
    return err ? err : committed;
  };
  if (!roots.empty()) {
    if (core::Error err = SetRoots(roots)) return finish(err);
  }
  const IndexerInternals::ConfigSnapshot cfg = IndexerInternals::copy(*this);
  if (cfg.roots.empty()) return finish(localfs::ErrNoRoots);
  (void)store_->beginFirstIndex(ctx);  // before the run's first write

  const SourceRecord source{.ID = cfg.sourceID,
                            .SourceKind = "local_fs",
                            .RootPath = core::Join(cfg.roots, ";"),
                            .DisplayName = "Local Work Folders",
                            .LastSyncedAt = store_->now()};
  if (core::Error err = store_->UpsertSource(ctx, source)) return finish(err);
  auto loaded = store_->loadIndexedFilesForSource(ctx, cfg.sourceID);
  if (!loaded.ok()) return finish(loaded.error());
  const std::map<std::string, IndexedFileState>& known = *loaded;

  report.SourceID = cfg.sourceID;
  const int64_t limit = IndexerInternals::sizeLimit(*this, cfg.policy.MaxFileSizeBytes);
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
    return writer.submit(std::move(items));
  };

  // A folder that exists but cannot be read keeps what the index holds under it, and is counted
  // and reported; only a folder that is gone loses its documents.
  auto unreadable = [&](const std::string& path, const core::Error& err, bool gone) {
    if (gone) return;
    ++report.UnreadableFolders;
    report.Errors.push_back(errorLine(path, err));
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (auto it = known.lower_bound(prefix);
         it != known.end() && core::HasPrefix(it->first, prefix); ++it) {
      seen.insert(it->first);
    }
  };

  ParallelPreparer preparer(
      *this, ctx,
      [&](const std::string& name, core::Result<UpsertItem> item, bool needsOCR) -> core::Error {
        meter.done();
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
    auto granted = GrantedRoot::open(root);
    if (!granted.ok()) {
      unreadable(root, granted.error(), core::Is(granted.error(), core::ErrNotExist));
      continue;
    }
    stack.push_back(dirItem{.root = std::move(*granted), .path = root, .depth = 0});
  }

  while (!stack.empty()) {
    if (ctx.Done()) return finish(ctx.Err());
    const dirItem folder = std::move(stack.back());
    stack.pop_back();
    folderListing listing(folder);
    if (!listing.ok()) {
      unreadable(folder.path, listing.error(), listing.gone());
      continue;
    }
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
      if (IsNeverIndexedPath(entryPath)) {
        ++report.SkippedDenied;
        continue;
      }
      if (holds(cfg.isExcluded, entryPath)) continue;

      std::string path = entryPath;
      AdmittedFile file;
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
        // The target is opened beneath its own granted folder; what it is comes from that
        // descriptor, not from another look-up of the path.
        auto target = admitBeneathRoot(cfg.roots, resolved);
        if (!target.ok()) continue;
        file = std::move(*target);
        st.st_mode = S_IFREG;
        st.st_size = static_cast<off_t>(file.size);
        path = std::move(resolved);
      } else if (S_ISDIR(st.st_mode)) {
        if (name[0] == '.' || holds(cfg.isPaused, entryPath)) continue;
        if (folder.depth + 1 <= maxDepth) {
          stack.push_back(dirItem{.root = folder.root,
                                  .path = entryPath,
                                  .rel = joinRel(folder.rel, name),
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
      meter.found();

      if (!file.root) {
        file = admittedFromStat(path, st);
        file.root = folder.root;
        file.rel = joinRel(folder.rel, name);
      }
      auto k = known.find(path);
      if (k != known.end() && k->second.MtimeUnix == file.mtimeUnix &&
          k->second.FileSize == file.size) {
        ++report.SkippedUnchanged;
        meter.done();
        continue;
      }
      if (isMailFileName(name)) {
        if (core::Error err = preparer.drain()) return finish(err);
        if (core::Error err = flush()) return finish(err);
        if (core::Error err = writer.drain()) return finish(err);
        meter.mailFile(file.path);
        MailFileCounts counts;
        core::Error err =
            IndexerInternals::indexLocalEmailFile(*this, ctx, file, &counts, [&] { meter.tick(); });
        meter.mailFileDone();
        for (const std::string& lost : counts.lost) report.Errors.push_back(name + ": " + lost);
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
              name, IndexerInternals::readLocalFile(
                        *this, file, k == known.end() ? std::string() : k->second.DocID))) {
        return finish(err);
      }
    }
  }
  if (core::Error err = preparer.drain()) return finish(err);
  if (core::Error err = flush()) return finish(err);
  if (core::Error err = writer.drain()) return finish(err);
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

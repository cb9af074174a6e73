// Service: the granted roots, the folder policy and the last committed scan.
#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/filepath.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/walk.h"

namespace tessaron::localfs {

namespace fp = core::filepath;

namespace {

const auto kNoDirs = std::make_shared<const std::vector<DirEntry>>();
const auto kNoEntries = std::make_shared<const std::vector<IndexedEntry>>();

bool WithinAny(const std::vector<std::string>& roots, std::string_view path) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& r) { return isPathWithinRoot(r, path); });
}

void KeepKeysWithin(std::set<std::string>& set, const std::vector<std::string>& roots) {
  std::erase_if(set, [&](const std::string& key) { return !WithinAny(roots, key); });
}

// For catalogue and folder paths, which are clean: no path arithmetic per entry.
bool CleanWithinAny(const std::vector<std::string>& roots, std::string_view path) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& r) { return isCleanPathWithin(r, path); });
}

bool HasSame(const std::vector<std::string>& roots, std::string_view root) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& r) { return sameNormalizedPath(r, root); });
}

}  // namespace

Service::Service(NowFunc nowFn) : dirs_(kNoDirs), entries_(kNoEntries), nowFn_(std::move(nowFn)) {}

Service::~Service() { ServiceInternals::waitForReclaim(*this); }

void ServiceInternals::waitForReclaim(Service& svc) {
  for (;;) {
    std::thread t;
    {
      core::MutexLock lock(svc.reclaimMu_);
      t = std::move(svc.reclaimer_);
    }
    if (!t.joinable()) return;
    t.join();
  }
}

core::Time Service::now() const { return nowFn_ ? nowFn_() : core::SystemClock().Now(); }

core::Result<std::string> Service::PickFolder(const core::Context& ctx,
                                              const FolderDialog& dialog) {
  if (core::Error err = ctx.Err(); err) return err;
  if (!dialog) return core::Errorf("%w: openDialog callback is nil", ErrInvalidRoot);
  auto picked = dialog(ctx);
  if (!picked.ok()) return picked.error();
  return AddRoot(*picked);
}

core::Result<std::string> Service::AddRoot(std::string_view path) {
  auto canonical = CanonicalRoot(path);
  if (!canonical.ok()) return canonical;
  core::WriterLock lock(mu_);
  for (const auto& root : roots_) {
    if (sameNormalizedPath(root, *canonical)) return root;
  }
  roots_.push_back(*canonical);
  recordRootChangeLocked(true, *canonical);
  return canonical;
}

core::Error Service::DisconnectRoot(std::string_view path) {
  std::string trimmed(core::TrimSpace(path));
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos)
    return core::Errorf("%w: empty or malformed root path", ErrInvalidRoot);
  std::string target;
  auto canonical = CanonicalRoot(trimmed);
  if (canonical.ok()) {
    target = *canonical;
  } else if (core::Is(canonical.error(), ErrBlockedSystemRoot) ||
             core::Is(canonical.error(), ErrDeniedPath)) {
    return canonical.error();
  } else {
    // The folder may have been deleted or moved away; its existing prefix still names it.
    target = evalSymlinksExistingPrefix(trimmed);
  }
  core::WriterLock lock(mu_);
  std::vector<std::string> kept;
  for (const auto& root : roots_) {
    if (!sameNormalizedPath(root, target)) kept.push_back(root);
  }
  if (kept.size() == roots_.size()) return core::Error();
  for (const auto& root : roots_) {
    if (sameNormalizedPath(root, target)) recordRootChangeLocked(false, root);
  }
  roots_ = std::move(kept);
  if (roots_.empty()) {
    dropScannedStateLocked();
  } else {
    narrowScannedStateLocked();
    KeepKeysWithin(pausedPaths_, roots_);
    KeepKeysWithin(excludedPaths_, roots_);
  }
  return core::Error();
}

std::vector<std::string> Service::AuthorizedRoots() const {
  core::ReaderLock lock(mu_);
  return roots_;
}

core::Result<std::string> Service::ValidateContainedPath(std::string_view path) const {
  return ::tessaron::localfs::ValidateContainedPath(AuthorizedRoots(), path);
}

core::Error Service::addPaths(const std::vector<std::string>& paths, PathSet Service::*set) {
  if (paths.empty()) return core::Error();
  std::vector<std::string> roots = AuthorizedRoots();
  std::vector<std::string> validated;
  validated.reserve(paths.size());
  for (const auto& p : paths) {
    auto v = ::tessaron::localfs::ValidateContainedPath(roots, p);
    if (!v.ok()) return v.error();
    validated.push_back(std::move(*v));
  }
  core::WriterLock lock(mu_);
  // A root may have been disconnected since the copy was taken.
  for (const auto& v : validated) {
    if (!WithinAny(roots_, v)) return core::Errorf("%w: %q", ErrOutsideRoots, v);
  }
  for (auto& v : validated) (this->*set).insert(std::move(v));
  return core::Error();
}

core::Error Service::removePaths(const std::vector<std::string>& paths, PathSet Service::*set) {
  if (paths.empty()) return core::Error();
  core::WriterLock lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) {
    auto key = resolveForUnset(roots_, p, this->*set);
    if (!key.ok()) return key.error();
    keys.push_back(std::move(*key));
  }
  for (const auto& key : keys) deleteMatchingKey(this->*set, key);
  return core::Error();
}

core::Error Service::PausePaths(const std::vector<std::string>& paths) {
  return addPaths(paths, &Service::pausedPaths_);
}
core::Error Service::ExcludePaths(const std::vector<std::string>& paths) {
  return addPaths(paths, &Service::excludedPaths_);
}
core::Error Service::ResumePaths(const std::vector<std::string>& paths) {
  return removePaths(paths, &Service::pausedPaths_);
}
core::Error Service::IncludePaths(const std::vector<std::string>& paths) {
  return removePaths(paths, &Service::excludedPaths_);
}

bool Service::IsExcluded(std::string_view path) const {
  core::ReaderLock lock(mu_);
  return isPathInSetMap(path, excludedPaths_);
}

bool Service::IsPaused(std::string_view path) const {
  core::ReaderLock lock(mu_);
  return !isPathInSetMap(path, excludedPaths_) && isPathInSetMap(path, pausedPaths_);
}

bool Service::IsExcludedOrPaused(std::string_view path) const {
  core::ReaderLock lock(mu_);
  return isPathInSetMap(path, excludedPaths_) || isPathInSetMap(path, pausedPaths_);
}

core::Error Service::ReplacePrefs(const std::vector<std::string>& roots,
                                  const std::vector<std::string>& paused,
                                  const std::vector<std::string>& excluded) {
  std::vector<std::string> newRoots;
  for (const auto& r : roots) {
    auto canonical = CanonicalRoot(r);
    if (!canonical.ok()) return canonical.error();
    bool seen = std::any_of(newRoots.begin(), newRoots.end(), [&](const std::string& kept) {
      return sameNormalizedPath(kept, *canonical);
    });
    if (!seen) newRoots.push_back(std::move(*canonical));
  }
  auto validateAll = [&](const std::vector<std::string>& paths, PathSet* out) -> core::Error {
    for (const auto& p : paths) {
      auto v = ::tessaron::localfs::ValidateContainedPath(newRoots, p);
      if (!v.ok()) return v.error();
      out->insert(std::move(*v));
    }
    return core::Error();
  };
  PathSet newPaused, newExcluded;
  if (core::Error err = validateAll(paused, &newPaused); err) return err;
  if (core::Error err = validateAll(excluded, &newExcluded); err) return err;

  core::WriterLock lock(mu_);
  std::vector<std::string> before = std::move(roots_);
  roots_ = std::move(newRoots);
  recordRootListChangeLocked(before, true);
  pausedPaths_ = std::move(newPaused);
  excludedPaths_ = std::move(newExcluded);
  if (roots_.empty()) {
    dropScannedStateLocked();
  } else {
    narrowScannedStateLocked();
  }
  return core::Error();
}

ExportedPrefs Service::ExportPrefs() const {
  core::ReaderLock lock(mu_);
  ExportedPrefs out;
  out.Roots = roots_;
  std::sort(out.Roots.begin(), out.Roots.end());
  out.PausedPaths = sortedMapKeys(pausedPaths_);
  out.ExcludedPaths = sortedMapKeys(excludedPaths_);
  return out;
}

std::string Service::statusForPathLocked(std::string_view path) const {
  if (isPathInSetMap(path, excludedPaths_)) return "excluded";
  if (isPathInSetMap(path, pausedPaths_)) return "paused";
  return "watching";
}

size_t CatalogueView::FileCount() const { return entries_ == nullptr ? 0 : entries_->size(); }

const FileEntry& CatalogueView::File(size_t i) const { return (*entries_)[i].entry; }

const std::vector<DirEntry>& CatalogueView::Folders() const {
  static const std::vector<DirEntry> none;
  return dirs_ == nullptr ? none : *dirs_;
}

CatalogueView Service::Catalogue() const {
  CatalogueView view;
  core::ReaderLock lock(mu_);
  view.entries_ = entries_;
  view.dirs_ = dirs_;
  return view;
}

InventorySnapshot Service::InventorySnapshot() const {
  core::ReaderLock lock(mu_);
  // Folder and file paths of a scan hold no link, so their status is decided on the text alone:
  // resolving links for every entry would cost a walk of the disk per file.
  const PathKeyMatcher excluded(excludedPaths_), paused(pausedPaths_);
  auto statusOf = [&](std::string_view path) -> std::string {
    if (excluded.matches(path)) return "excluded";
    if (paused.matches(path)) return "paused";
    return "watching";
  };
  ::tessaron::localfs::InventorySnapshot snap;
  snap.Roots = roots_;
  snap.Folders.reserve(dirs_->size());
  for (const DirEntry& d : *dirs_) {
    DirEntry folder = d;
    folder.Status = statusOf(d.Path);
    snap.Folders.push_back(std::move(folder));
  }
  for (const IndexedEntry& ie : *entries_) {
    const FileEntry& e = ie.entry;
    // Placeholders are only counted; temporary and denied files are never shown.
    if (e.CloudOnly || isTempLockFile(e.Name) || IsDeniedPath(e.Path)) continue;
    InventoryFile f;
    f.Path = e.Path;
    f.RelPath = e.RelPath;
    f.RootPath = e.RootPath;
    f.ParentPath = fp::Dir(e.Path);
    f.Name = e.Name;
    f.Ext = e.Ext;
    f.DirCluster = e.DirCluster;
    f.Size = e.Size;
    f.ModTime = e.ModTime;
    f.CloudOnly = e.CloudOnly;
    f.IsSpreadsheet = e.IsSpreadsheet;
    f.RecencyScore = e.RecencyScore;
    f.Status = statusOf(e.Path);
    snap.Files.push_back(std::move(f));
  }
  std::sort(snap.Files.begin(), snap.Files.end(),
            [](const InventoryFile& a, const InventoryFile& b) { return a.Path < b.Path; });
  snap.PausedPaths = sortedMapKeys(pausedPaths_);
  snap.ExcludedPaths = sortedMapKeys(excludedPaths_);
  snap.AutoSkipped = {deniedSkipped_, cloudPlaceholdersSkipped_, tempSkipped_};
  snap.WatchedDirCapHit = watchedDirCapHit_;
  snap.LastCheckedAt = lastCheckedAt_ == core::Time{} ? "" : core::FormatRFC3339(lastCheckedAt_);
  return snap;
}

void Service::SetWatchedDirCapHit(bool hit) {
  core::WriterLock lock(mu_);
  watchedDirCapHit_ = hit;
}

core::Time Service::LastCheckedAt() const {
  core::ReaderLock lock(mu_);
  return lastCheckedAt_;
}

void Service::Clear() {
  core::WriterLock lock(mu_);
  for (const auto& root : roots_) recordRootChangeLocked(false, root);
  roots_.clear();
  pausedPaths_ = PathSet();
  excludedPaths_ = PathSet();
  dropScannedStateLocked();
  lastCheckedAt_ = core::Time{};
}

void Service::narrowScannedStateLocked() {
  auto dirs = std::make_shared<std::vector<DirEntry>>();
  for (const auto& d : *dirs_) {
    if (CleanWithinAny(roots_, d.Path)) dirs->push_back(d);
  }
  auto entries = std::make_shared<std::vector<IndexedEntry>>();
  for (const auto& e : *entries_) {
    if (CleanWithinAny(roots_, e.entry.Path)) entries->push_back(e);
  }
  dirs_ = std::move(dirs);
  entries_ = std::move(entries);
}

void Service::dropScannedStateLocked() {
  dirs_ = kNoDirs;
  entries_ = kNoEntries;
  pausedPaths_ = PathSet();
  excludedPaths_ = PathSet();
  tempSkipped_ = 0;
  cloudPlaceholdersSkipped_ = 0;
  deniedSkipped_ = 0;
  watchedDirCapHit_ = false;
}

// ---- Root changes and the commit of a scan ----

void Service::recordRootChangeLocked(bool granted, const std::string& root) {
  ++rootSeq_;
  // Only a scan that is running needs to know; with none, nothing is kept.
  if (!runningScans_.empty()) rootChanges_.push_back(RootChange{rootSeq_, granted, root});
}

void Service::recordRootListChangeLocked(const std::vector<std::string>& before,
                                         bool withDisconnects) {
  for (const auto& root : roots_) {
    if (!HasSame(before, root)) recordRootChangeLocked(true, root);
  }
  if (!withDisconnects) return;
  for (const auto& root : before) {
    if (!HasSame(roots_, root)) recordRootChangeLocked(false, root);
  }
}

void Service::trimRootChangesLocked() {
  if (runningScans_.empty()) {
    rootChanges_.clear();
    return;
  }
  const uint64_t oldest = *runningScans_.begin();
  std::erase_if(rootChanges_, [&](const RootChange& c) { return c.seq <= oldest; });
}

uint64_t ServiceInternals::beginScan(Service& svc) {
  core::WriterLock lock(svc.mu_);
  svc.runningScans_.insert(svc.rootSeq_);
  return svc.rootSeq_;
}

void ServiceInternals::endScan(Service& svc, uint64_t startSeq) {
  core::WriterLock lock(svc.mu_);
  if (auto it = svc.runningScans_.find(startSeq); it != svc.runningScans_.end()) {
    svc.runningScans_.erase(it);
  }
  svc.trimRootChangesLocked();
}

std::set<std::string> ServiceInternals::excludedPaths(const Service& svc) {
  core::ReaderLock lock(svc.mu_);
  return svc.excludedPaths_;
}

std::shared_ptr<const std::vector<IndexedEntry>> ServiceInternals::catalogue(const Service& svc) {
  core::ReaderLock lock(svc.mu_);
  return svc.entries_;
}

size_t ServiceInternals::rootChangesKept(const Service& svc) {
  core::ReaderLock lock(svc.mu_);
  return svc.rootChanges_.size();
}

void ServiceInternals::commitScan(Service& svc, ScanCommit commit) {
  std::shared_ptr<const std::vector<DirEntry>> oldDirs;
  std::shared_ptr<const std::vector<IndexedEntry>> oldEntries;
  {
    core::WriterLock lock(svc.mu_);
    // The scan's roots, then what changed since it started, in order: a folder granted meanwhile
    // stays granted and one disconnected meanwhile stays disconnected.
    std::vector<std::string> roots = commit.roots;
    if (commit.startSeq) {
      for (const auto& change : svc.rootChanges_) {
        if (change.seq <= *commit.startSeq) continue;
        if (change.granted) {
          if (!HasSame(roots, change.root)) roots.push_back(change.root);
        } else {
          std::erase_if(roots,
                        [&](const std::string& r) { return sameNormalizedPath(r, change.root); });
        }
      }
    }
    if (commit.mode == ScanCommitMode::kKeep) {
      for (const auto& root : svc.roots_) {
        if (!HasSame(roots, root)) roots.push_back(root);
      }
    }

    // Folders and files: the scan's under the roots that remain, and the earlier ones under the
    // remaining roots that the scan did not walk.
    const bool allWalkedRemain =
        std::all_of(commit.roots.begin(), commit.roots.end(),
                    [&](const std::string& r) { return HasSame(roots, r); });
    if (!allWalkedRemain) {
      std::erase_if(commit.dirs, [&](const DirEntry& d) { return !CleanWithinAny(roots, d.Path); });
      std::erase_if(commit.entries,
                    [&](const IndexedEntry& e) { return !CleanWithinAny(roots, e.entry.Path); });
    }
    std::vector<std::string> unwalked;
    for (const auto& root : roots) {
      if (!CleanWithinAny(commit.roots, root)) unwalked.push_back(root);
    }
    if (!unwalked.empty()) {
      auto earlier = [&](std::string_view path) {
        return CleanWithinAny(unwalked, path) && !CleanWithinAny(commit.roots, path);
      };
      size_t keptDirs = 0, keptEntries = 0;
      for (const auto& d : *svc.dirs_) {
        if (earlier(d.Path)) {
          commit.dirs.push_back(d);
          ++keptDirs;
        }
      }
      for (const auto& e : *svc.entries_) {
        if (earlier(e.entry.Path)) {
          commit.entries.push_back(e);
          ++keptEntries;
        }
      }
      if (keptDirs > 0) sortDirsInWalkOrder(commit.dirs);
      if (keptEntries > 0) sortCatalogue(commit.entries);
    }

    std::vector<std::string> before = std::move(svc.roots_);
    svc.roots_ = std::move(roots);
    // For the other running scans this commit is a change like any other: the roots it granted
    // stay granted and those it dropped stay dropped when an older scan commits after it.
    svc.recordRootListChangeLocked(before, true);
    oldDirs = std::exchange(svc.dirs_,
                            std::make_shared<const std::vector<DirEntry>>(std::move(commit.dirs)));
    oldEntries = std::exchange(
        svc.entries_, std::make_shared<std::vector<IndexedEntry>>(std::move(commit.entries)));
    svc.tempSkipped_ = commit.tempSkipped;
    svc.cloudPlaceholdersSkipped_ = commit.cloudPlaceholdersSkipped;
    svc.deniedSkipped_ = commit.deniedSkipped;
    svc.lastCheckedAt_ = commit.completedAt;
    KeepKeysWithin(svc.pausedPaths_, svc.roots_);
    KeepKeysWithin(svc.excludedPaths_, svc.roots_);
    if (commit.startSeq) {
      if (auto it = svc.runningScans_.find(*commit.startSeq); it != svc.runningScans_.end()) {
        svc.runningScans_.erase(it);
      }
      svc.trimRootChangesLocked();
    }
  }
  // The earlier lists are freed outside the lock, unless a search still reads them. Only the
  // last holder does it, and no other can appear, as the service no longer hands the list out.
  // Freeing a catalogue of 100,000 files (half a million strings) takes as long as a third of
  // a rescan, and nothing waits for it: it is done on a thread of its own, after the one a
  // previous commit started, so the scan returns as soon as its catalogue is in place.
  if (oldEntries == nullptr || oldEntries.use_count() != 1) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  // Held here until a thread has taken it over, so a thread that cannot be started leaves it.
  auto held =
      std::make_shared<std::shared_ptr<const std::vector<IndexedEntry>>>(std::move(oldEntries));
  // The earlier folders go with it: tens of thousands of records, whose freeing the scan would
  // otherwise wait for.
  auto heldDirs =
      std::make_shared<std::shared_ptr<const std::vector<DirEntry>>>(std::move(oldDirs));
  auto reclaim = [held, heldDirs] {
    std::shared_ptr<const std::vector<DirEntry>> dirs = std::move(*heldDirs);
    std::shared_ptr<const std::vector<IndexedEntry>> old = std::move(*held);
    // Every catalogue the service stores was made as a changeable list (see above). It is
    // emptied on several threads first: freeing the texts one by one was a fifth of a rescan.
    auto& entries = const_cast<std::vector<IndexedEntry>&>(*old);
    parallelBlocks(entries.size(), 4096, [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) entries[i] = IndexedEntry{};
    });
  };
  waitForReclaim(svc);
  std::thread t;
  try {
    t = std::thread(reclaim);
  } catch (const std::system_error&) {
    reclaim();  // no thread to be had: freed here, as the scan returns
    return;
  }
  core::MutexLock lock(svc.reclaimMu_);
  std::thread other = std::exchange(svc.reclaimer_, std::move(t));
  lock.Unlock();
  // Another commit started one meanwhile: this one waits for it, outside the lock.
  if (other.joinable()) other.join();
}

}  // namespace tessaron::localfs

// The bodies of the interface's local-file operations: granting folders, scans, the catalogue
// search, live spreadsheets, opening files and the changes of the folder policy.
#include <chrono>
#include <utility>

#include "core/filepath.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localdata/localdata.h"

namespace tessaron::localdata {

namespace {
// How long opening a file waits for the opener to say it failed.
constexpr auto kOpenerStatusWait = std::chrono::seconds(2);
}  // namespace

core::Result<std::string> LocalData::SelectFolder(const PickDialogHook& windowDialog,
                                                  const core::Context& ctx) {
  PickDialogHook pick;
  {
    // The hook is copied under mu_ and called after the lock is released, so a dialog that stays
    // open for minutes does not block the other methods that need mu_.
    core::MutexLock lock(mu_);
    pick = pickDialog_;
  }
  // A hook set on this object wins over the window's own dialog; with neither, the call ends in
  // ErrNoDesktopWindow before the service is asked.
  localfs::FolderDialog dialog = pick ? pick : windowDialog;
  if (!dialog) return ErrNoDesktopWindow;
  // Blank text from the dialog means that the user chose nothing. Turning it into an error keeps
  // an empty path from being handed on as a chosen folder.
  auto choose = [&dialog](const core::Context& c) -> core::Result<std::string> {
    auto chosen = dialog(c);
    if (!chosen.ok()) return chosen.error();
    if (core::TrimSpace(*chosen).empty()) return ErrFolderPickerCancelled;
    return *chosen;
  };
  auto picked = Service()->PickFolder(ctx, choose);
  if (!picked.ok()) {
    // A cancelled dialog is reported as success with an empty string, so a caller has to test for
    // an empty path before using the result. Other errors are passed on.
    if (core::Is(picked.error(), ErrFolderPickerCancelled)) return std::string();
    return picked.error();
  }
  return *picked;
}

DiskAccessStatus LocalData::CheckDiskAccess(const DiskAccessStatus& platformDefault) {
  CheckDiskAccessHook check;
  {
    core::MutexLock lock(mu_);
    check = checkDiskAccess_;
  }
  return check ? check() : platformDefault;
}

core::Error LocalData::OpenDiskAccessSettings() {
  OpenDiskAccessHook open;
  {
    core::MutexLock lock(mu_);
    open = openDiskAccess_;
  }
  // With no hook set, the answer is an empty Error, which counts as success.
  return open ? open() : core::Error();
}

// Scans the readable default folders under the home directory. Scan adds the granted roots to
// them, so the result can cover more than the folders found here.
ScanAnswer LocalData::AutoScan(const localfs::ScanOptions& options) {
  std::string home;
  {
    core::MutexLock lock(mu_);
    home = homeDir_;
  }
  std::vector<std::string> folders = filterReadableLocalRoots(localfs::DiscoverUserWorkRoots(home));
  // No default folder to read: nothing is scanned, whatever is granted.
  if (folders.empty()) return {};
  return Scan(folders, options);
}

// Granted roots replace the discovered ones completely; the two lists are not mixed. Unlike
// AutoScan, this does not filter out folders that cannot be read.
std::vector<std::string> LocalData::DefaultRoots() {
  std::vector<std::string> roots = Service()->AuthorizedRoots();
  if (!roots.empty()) return roots;
  std::string home;
  {
    core::MutexLock lock(mu_);
    home = homeDir_;
  }
  return localfs::DiscoverUserWorkRoots(home);
}

void LocalData::CancelScan() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(mu_);
    // Taking the function out under the lock means that a second call finds nothing to cancel.
    // ScanRunning then answers false at once, even while the cancelled scan is still on its way
    // out.
    cancel = std::exchange(scanCancel_, nullptr);
  }
  if (cancel) cancel();
}

bool LocalData::ScanRunning() {
  core::MutexLock lock(mu_);
  // Only a scan started through Scan registers here. The rescans of Inventory and Mutate call the
  // service directly and do not show up as running.
  return static_cast<bool>(scanCancel_);
}

// Registers itself as the running scan, then scans the granted roots together with the requested
// folders. Only a scan that succeeds and has roots goes on to the index run, the folder watch and
// the policy file. A failed one returns its error with whatever result was filled in.
ScanAnswer LocalData::Scan(const std::vector<std::string>& folders,
                           const localfs::ScanOptions& options) {
  // The context descends from the host's lifetime, so the end of that lifetime cancels the scan as
  // well as CancelScan does.
  auto [ctx, cancel] = core::Context::WithCancel(host_.lifetime);
  core::CancelFunc previous;
  uint64_t seq = 0;
  {
    core::MutexLock lock(mu_);
    previous = std::exchange(scanCancel_, cancel);
    seq = ++scanSeq_;
  }
  // A new scan always ends the running one, which returns the cancellation error.
  if (previous) previous();
  // Cleans up on every return path below. The cancel function is called before mu_ is taken, so it
  // does not run under the lock.
  struct Unregister {
    LocalData* data;
    core::CancelFunc cancel;
    uint64_t seq;
    ~Unregister() {
      cancel();
      core::MutexLock lock(data->mu_);
      // Only the newest scan may clear the slot. If scan 1 is replaced by scan 2, scanSeq_ is 2
      // when scan 1 ends; 2 differs from 1, so scan 2's cancel function stays in place.
      if (data->scanSeq_ == seq) data->scanCancel_ = nullptr;
    }
  } unregister{this, cancel, seq};
  point("scan-started", ctx);

  std::shared_ptr<localfs::Service> svc = Service();
  std::vector<std::string> roots = mergeScanRoots(svc->AuthorizedRoots(), folders);
  ScanAnswer out;
  out.err =
      svc->ScanRoots(ctx, roots, options, &out.result, [this](const localfs::ScanProgress& p) {
        Emit("localfs:scan-progress", localfs::ToJson(p));
      });
  if (out.err || out.result.Roots.empty()) return out;

  LaunchIndexRun(out.result.Roots, out.result);
  bool watching = false, hydrated = false, overridden = false;
  {
    // The three conditions are read under one lock, so they describe the same moment.
    core::MutexLock lock(mu_);
    watching = folders_ != nullptr;
    hydrated = !hydratedKey_.empty();
    overridden = !core::TrimSpace(configDir_).empty();
  }
  // Before sign-in a scan changes the grants in memory only: no watching, no policy file.
  if (watching || hydrated || overridden) {
    auto ref = ensureFolderWatch();
    // A watcher that cannot be made does not spoil the scan: the answer is returned without folder
    // watching.
    if (ref.ok()) {
      localfs::ExportedPrefs prefs = svc->ExportPrefs();
      localfs::WatchSyncResult r =
          ref->watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
      svc->SetWatchedDirCapHit(r.CapHit);
    }
  }
  if (hydrated || overridden) {
    // A failed save is ignored here because the scan result is still good. Without a policy scope
    // nothing is written.
    if (auto scope = PolicyScope(ctx)) (void)SavePolicy(scope->tenant, scope->subject);
  }
  return out;
}

std::vector<localfs::FileEntry> LocalData::SearchCatalogue(const std::string& query,
                                                           int64_t limit) {
  return Service()->SearchCatalogue(query, limit);
}

// The path is checked before the watcher is asked for, so a refused file does not cause a watcher
// to be made.
core::Result<localwatch::DashboardSnapshot> LocalData::WatchFile(const core::Context& ctx,
                                                                 const std::string& path) {
  std::shared_ptr<localfs::Service> svc = Service();
  auto file = validateLocalRegularFile(*svc, path);
  if (!file.ok()) return file.error();
  // Validation lets paused files through, so the pause has to be tested separately. Snapshot and
  // OpenFile leave this test out and still work on a paused file.
  if (svc->IsPaused(*file)) return localfs::ErrPathPaused;
  auto watcher = EnsureSheetWatcher();
  if (!watcher.ok()) return watcher.error();
  return (*watcher)->WatchFile(ctx, *file);
}

core::Error LocalData::UnwatchFile(const std::string& path) {
  std::string trimmed(core::TrimSpace(path));
  if (trimmed.empty()) return localfs::ErrInvalidPath;
  // Never made here: with no watcher nothing is watched.
  std::shared_ptr<localwatch::Watcher> watcher = SheetWatcher();
  if (!watcher) return {};
  // A file that was deleted or left the roots since it was pinned is still let go.
  auto contained = Service()->ValidateContainedPath(trimmed);
  // Clean only tidies the text and does not need the file to exist: "/x/./y" outside the roots
  // becomes "/x/y". It follows no links, so the resolved form is preferred when there is one.
  return watcher->UnwatchFile(contained.ok() ? *contained : core::filepath::Clean(trimmed));
}

// Answers from the snapshot that the watcher already holds and parses the file only when there is
// none.
core::Result<localwatch::DashboardSnapshot> LocalData::Snapshot(const core::Context& ctx,
                                                                const std::string& path) {
  auto file = validateLocalRegularFile(*Service(), path);
  if (!file.ok()) return file.error();
  auto watcher = EnsureSheetWatcher();
  if (!watcher.ok()) return watcher.error();
  if (auto held = (*watcher)->Snapshot(*file)) return std::move(*held);
  return (*watcher)->ParseFileNow(ctx, *file);
}

std::vector<std::string> LocalData::WatchedFiles() {
  std::shared_ptr<localwatch::Watcher> watcher = SheetWatcher();
  if (!watcher) return {};
  return watcher->WatchedFiles();
}

// Opens the resolved path, not the text that was passed in, so a link inside the roots is opened
// at its target.
core::Error LocalData::OpenFile(const core::Context& ctx, const std::string& path) {
  auto file = validateLocalRegularFile(*Service(), path);
  if (!file.ok()) return file.error();
  OpenFileHook open;
  {
    core::MutexLock lock(mu_);
    open = openFile_;
  }
  // A hook replaces the system opener completely, and its error is returned as it is, without the
  // prefix added below.
  if (open) return open(*file);
  // Waits briefly for the opener's status: without an application for the type it ends at once
  // with a status the page turns into a sentence, where returning on start said nothing.
  if (core::Error err = opener_.OpenChecked(ctx, *file, kOpenerStatusWait)) {
    return core::Errorf("localfs: failed to open local file: %w", err);
  }
  return {};
}

// Returns the current inventory, loading the saved policy first if this identity's is not loaded
// yet. The operation lock is held throughout, so no other holder of it can change the policy
// between loading and reading.
core::Result<localfs::InventorySnapshot> LocalData::Inventory() {
  const core::Context& parent = host_.lifetime;
  auto op = LockOperation();
  if (auto scope = PolicyScope(parent)) {
    // Generation 0 with checkGeneration false skips the generation test, which leaves the teardown
    // count taken here as the guard. No event is emitted, since the caller receives the inventory
    // as the return value.
    hydrateUnder(*op, parent, scope->tenant, scope->subject, scope->PolicyKey(), 0, false, false,
                 TeardownCount());
  }
  std::shared_ptr<localfs::Service> svc = Service();
  std::vector<std::string> roots = svc->AuthorizedRoots();
  // A default time means that these roots have not been checked yet. Later calls find a time and
  // return the inventory without a new scan.
  if (!roots.empty() && svc->LastCheckedAt() == core::Time{}) {
    localfs::ScanResult result;
    // ScanRoots returns an error that is true on failure, so this branch is the successful case.
    // After a failure the inventory is still returned, without a sync or an index run.
    if (!svc->ScanRoots(parent, roots, {}, &result)) {
      syncFolderWatcher(parent, svc);
      if (host_.signedIn()) LaunchIndexRun(result.Roots, result);
    }
  }
  return inventoryOf(*svc);
}

// Marks paths as gone in the search index. Failures are dropped on purpose at each step, so a
// change of the folder policy does not fail because of the index.
void LocalData::tombstonePaths(const core::Context& ctx, const std::vector<std::string>& paths,
                               bool all) {
  std::shared_ptr<localsearch::FolderIndex> search;
  {
    core::MutexLock lock(mu_);
    search = search_;
  }
  if (!search) return;
  if (!search->IsOpen() && host_.signedIn()) (void)host_.ensureSearchReady(ctx);
  if (!paths.empty()) (void)search->TombstonePaths(ctx, paths);
  if (all) (void)search->TombstoneAllLocalFiles(ctx);
}

// Brings the saved policy into memory, applies one action and then publishes the new inventory.
// The actions change the service first, bring the watcher in line and save the policy, so a failed
// change is not written to disk.
core::Result<localfs::InventorySnapshot> LocalData::Mutate(const DataMutationRequest& request) {
  const core::Context& parent = host_.lifetime;
  auto op = LockOperation();
  std::optional<identity::Identity> scope = PolicyScope(parent);
  if (scope) {
    hydrateUnder(*op, parent, scope->tenant, scope->subject, scope->PolicyKey(), 0, false, false,
                 TeardownCount());
  }
  std::shared_ptr<localfs::Service> svc = Service();
  const std::vector<std::string> paths = collectMutationPaths(request.Path, request.Paths);
  localfs::ScanResult scanned;
  // A rescan covers the granted roots, and only runs when there are some.
  auto rescan = [&]() -> core::Error {
    std::vector<std::string> roots = svc->AuthorizedRoots();
    if (roots.empty()) return {};
    return svc->ScanRoots(parent, roots, {}, &scanned);
  };
  auto sync = [&] { syncFolderWatcher(parent, svc); };
  auto save = [&]() -> core::Error {
    // Without a scope there is no file to write, and the change lives in memory only; this counts
    // as success.
    if (!scope) return {};
    return SavePolicy(scope->tenant, scope->subject);
  };
  auto unwatch = [&](const std::vector<std::string>& within) {
    // The shared pointer keeps the watcher alive during the call, which receives only a raw
    // pointer.
    std::shared_ptr<localwatch::Watcher> watcher = SheetWatcher();
    unwatchAffectedFiles(*svc, watcher.get(), within);
  };
  // Changes made before a failing step stay in memory; nothing after it runs.
  auto fail = [&](core::Error err) -> core::Result<localfs::InventorySnapshot> {
    op.reset();
    return err;
  };
  std::vector<std::string> indexRoots;
  const std::string& action = request.Action;

  if (action == "pause") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    if (core::Error err = svc->PausePaths(paths)) return fail(err);
    unwatch({});
    sync();
    if (core::Error err = save()) return fail(err);
  } else if (action == "resume") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    if (core::Error err = svc->ResumePaths(paths)) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    (void)rescan();
    // The resumed policy is already saved at this point, so a failed rescan does not fail the
    // action; the index run covers all granted roots.
    indexRoots = svc->AuthorizedRoots();
  } else if (action == "exclude") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    if (core::Error err = svc->ExcludePaths(paths)) return fail(err);
    // Paths that can no longer be resolved fall back to their cleaned text, so a deleted file can
    // still be unwatched and removed from the index.
    std::vector<std::string> resolved = resolveContainedOrCleanPaths(*svc, paths);
    unwatch(resolved);
    tombstonePaths(parent, resolved, false);
    sync();
    if (core::Error err = save()) return fail(err);
  } else if (action == "include") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    if (core::Error err = svc->IncludePaths(paths)) return fail(err);
    (void)rescan();
    sync();
    if (core::Error err = save()) return fail(err);
    indexRoots = svc->AuthorizedRoots();
  } else if (action == "refresh") {
    // With no roots, rescan succeeds without filling in the scan result, so there is nothing to
    // index.
    bool granted = !svc->AuthorizedRoots().empty();
    if (core::Error err = rescan()) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    if (granted) indexRoots = scanned.Roots;
  } else if (action == "add_root") {
    // Only one root is added per request: Path if it is not blank, otherwise the first entry of
    // Paths that is not. A blank Path with Paths " " and " /x " gives "/x".
    std::string root = firstNonEmptyPath(request.Path, request.Paths);
    if (root.empty()) return fail(localfs::ErrInvalidRoot);
    if (auto added = svc->AddRoot(root); !added.ok()) return fail(added.error());
    // Here a failed rescan ends the action, unlike in resume and include. The new root is then in
    // the service but has not been saved by this request.
    if (core::Error err = rescan()) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    indexRoots = scanned.Roots;
  } else if (action == "disconnect_root") {
    if (paths.empty()) return fail(localfs::ErrInvalidRoot);
    // The result has one entry for each input, in the same order, so index i below refers to the
    // same root in both lists.
    std::vector<std::string> resolved = resolveCanonicalOrCleanPaths(paths);
    for (size_t i = 0; i < resolved.size(); ++i) {
      // A grant that cannot be opened now is not in the service: it leaves the policy here.
      if (ForgetUnavailableRoot(paths[i]) || ForgetUnavailableRoot(resolved[i])) continue;
      if (core::Error err = svc->DisconnectRoot(resolved[i])) return fail(err);
    }
    unwatch(resolved);
    (void)rescan();
    sync();
    // Grants that cannot be opened now also count as left. While an unplugged drive is still
    // granted, its files must not be swept from the index along with the rest.
    bool noneLeft = svc->AuthorizedRoots().empty() && inventoryOf(*svc).UnavailableRoots.empty();
    tombstonePaths(parent, resolved, noneLeft);
    if (core::Error err = save()) return fail(err);
  } else {
    return fail(
        core::Errorf("%w: unknown data mutation action %q", localfs::ErrInvalidPath, action));
  }

  // The snapshot is taken while the operation lock is held, so it shows this request's outcome.
  // The lock is released before the index run and the event, so neither starts under it.
  localfs::InventorySnapshot snap = inventoryOf(*svc);
  op.reset();
  // Pause, exclude and disconnect_root leave indexRoots empty and so start no run.
  if (!indexRoots.empty()) LaunchIndexRun(indexRoots, scanned);
  Emit("localfs:inventory-changed", localfs::ToJson(snap));
  return snap;
}

}  // namespace tessaron::localdata

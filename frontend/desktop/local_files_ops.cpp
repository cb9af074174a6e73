// App's local-file operations as the interface calls them: granting folders, scans, the
// catalogue search, live spreadsheets, opening files, the folder policy and the local reset.
#include <utility>

#include "core/filepath.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/operations.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

namespace lb = localfs_bridge;

constexpr char kFolderDialogTitle[] = "Choose a work folder for Tessaron";
// How long opening a file waits for the opener to say it failed.
constexpr auto kOpenerStatusWait = std::chrono::seconds(2);
constexpr char kDiskAccessDetail[] =
    "Linux gives Tessaron access to the work folders in your home folder.";

// A value together with an error. Both can be set: a scan that was cancelled returns what it had
// along with the error.
template <typename T>
using Answer = std::pair<T, core::Error>;

// The page's ScanOptions record, read leniently: zero values mean the walk's defaults.
localfs::ScanOptions scanOptionsFrom(const core::Json& j) {
  localfs::ScanOptions o;
  o.MaxDepth = intField<int64_t>(j, "max_depth");
  o.MaxFiles = intField<int64_t>(j, "max_files");
  auto it = j.find("include_hidden");
  // Only a JSON true switches this on; a 1 or the text "true" counts as false.
  o.IncludeHidden = it != j.end() && it->is_boolean() && it->get<bool>();
  return o;
}

core::Json strings(const std::vector<std::string>& list) {
  // Starting from array() makes an empty list [] and not null.
  core::Json out = core::Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// Turns an operation's answer into the JSON for the page. The branch is picked at compile time,
// and a type without a branch of its own needs a localfs::ToJson overload, or this does not
// compile.
template <typename T>
core::Result<core::Json> answer(const std::pair<T, core::Error>& r) {
  // The error wins, so a partial value next to it does not reach the page.
  if (r.second) return r.second;
  if constexpr (std::is_same_v<T, std::string>) {
    return core::Json(r.first);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return strings(r.first);
  } else if constexpr (std::is_same_v<T, std::vector<localfs::FileEntry>>) {
    core::Json out = core::Json::array();
    for (const auto& e : r.first) out.push_back(localfs::ToJson(e));
    return out;
  } else if constexpr (std::is_same_v<T, localwatch::DashboardSnapshot>) {
    return localwatch::ToJson(r.first);
  } else if constexpr (std::is_same_v<T, localfs_bridge::DiskAccessStatus>) {
    return localfs_bridge::ToJson(r.first);
  } else {
    return localfs::ToJson(r.first);
  }
}

// For operations with nothing to return: success is JSON null.
core::Result<core::Json> done(core::Error err) {
  if (err) return err;
  return core::Json(nullptr);
}

}  // namespace

// ---- The scan sequence ----

void App::cancelActiveLocalFSScan() {
  // The function is taken out under the lock and called after it is released, so whatever the
  // cancellation sets off can take localfsMu itself. The exchange also means that a second call
  // finds nothing to cancel.
  core::CancelFunc cancel;
  {
    core::MutexLock lock(localfs_.localfsMu);
    cancel = std::exchange(localfs_.localfsScanCancel, nullptr);
  }
  if (cancel) cancel();
}

// Runs one scan in the caller's thread and applies what it found: search index, folder watcher,
// then the policy file. Scans are told apart by a sequence number, and the cancel function of the
// latest one is kept in localfsScanCancel for cancelActiveLocalFSScan.
Answer<localfs::ScanResult> App::runLocalFSScan(const std::vector<std::string>& folders,
                                                const localfs::ScanOptions& options) {
  auto [ctx, cancel] = core::Context::WithCancel(localfsParentContext());
  core::CancelFunc previous;
  uint64_t seq = 0;
  {
    // The swap and the new number happen under one lock, so two scans starting together still
    // cancel in a clear order.
    core::MutexLock lock(localfs_.localfsMu);
    previous = std::exchange(localfs_.localfsScanCancel, cancel);
    seq = ++localfs_.localfsScanSeq;
  }
  // A new scan always ends the running one, which returns the cancellation error.
  if (previous) previous();
  // Cleans up on every way out. The number guards the slot: scan 1 is cancelled by scan 2, and
  // when scan 1 ends it sees 2 instead of 1 and leaves scan 2's cancel function in place. Without
  // the comparison scan 2 could no longer be cancelled.
  struct Unregister {
    App* app;
    core::CancelFunc cancel;
    uint64_t seq;
    ~Unregister() {
      cancel();
      core::MutexLock lock(app->localfs_.localfsMu);
      if (app->localfs_.localfsScanSeq == seq) app->localfs_.localfsScanCancel = nullptr;
    }
  } unregister{this, cancel, seq};
  if (localfsSeams_.at) localfsSeams_.at("scan-started", ctx);

  std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
  // The roots already granted are scanned together with the folders asked for.
  std::vector<std::string> roots = lb::mergeScanRoots(svc->AuthorizedRoots(), folders);
  localfs::ScanResult result;
  core::Error err =
      svc->ScanRoots(ctx, roots, options, &result, [this](const localfs::ScanProgress& p) {
        emitLocalFSEvent("localfs:scan-progress", localfs::ToJson(p));
      });
  // A scan that failed, was cancelled or covered no root changes neither index, watcher nor policy
  // file.
  if (err || result.Roots.empty()) return {std::move(result), std::move(err)};

  launchIndexLocalRootsIntoSearch(result.Roots, result);
  bool watching = false, hydrated = false, overridden = false;
  {
    // Read together after the scan, so that a sign-in or hydration that finished while it ran is
    // taken into account.
    core::MutexLock lock(localfs_.localfsMu);
    watching = localfs_.localfsFolderWatch != nullptr;
    hydrated = !localfs_.localfsHydratedKey.empty();
    overridden = !core::TrimSpace(localfs_.localfsConfigDir).empty();
  }
  // Before sign-in a scan changes the grants in memory only: no watching, no policy file.
  if (watching || hydrated || overridden) {
    auto ref = ensureLocalFSFolderWatch();
    if (ref.ok()) {
      // Exported after the scan, so the watcher gets the grants as the scan left them. A watcher
      // that cannot be made or synced does not fail the scan.
      localfs::ExportedPrefs prefs = svc->ExportPrefs();
      localfs::WatchSyncResult r =
          ref->watcher->Sync(ctx, prefs.Roots, prefs.PausedPaths, prefs.ExcludedPaths);
      svc->SetWatchedDirCapHit(r.CapHit);
    }
  }
  // Stricter than the test for watching: a running watcher alone is no reason to write a file. The
  // scope can still be absent, for instance if the identity changed during its lookup, and then
  // nothing is saved. A failed save is not reported either, as the scan itself succeeded.
  if (hydrated || overridden) {
    if (auto scope = resolveLocalFSPrefsScope(ctx)) {
      (void)persistLocalFSPrefs(scope->tenant, scope->subject, *svc);
    }
  }
  return {std::move(result), std::move(err)};
}

void App::tombstoneLocalSearchPaths(const core::Context& ctx, const std::vector<std::string>& paths,
                                    bool all) {
  // Without a local search there is nothing to remove from.
  if (!localSearch_) return;
  // A closed index is opened only for a signed-in user. Errors are ignored here and below, so
  // removing entries from search never fails the operation that asked for it.
  if (!localSearch_->IsOpen() && signedIn()) (void)ensureLocalSearchReady(ctx);
  if (!paths.empty()) (void)localSearch_->TombstonePaths(ctx, paths);
  // Comes on top of the given paths and is meant for the moment when no grant is left.
  if (all) (void)localSearch_->TombstoneAllLocalFiles(ctx);
}

// ---- The operations ----

Answer<std::string> App::LocalFSSelectFolder(const core::Context& /*ctx*/) {
  // Asks for a folder and has the service grant it. The hook, when set, replaces the window's own
  // dialog, so no window is needed then. A dialog closed without a choice is a success with an
  // empty string, not an error.
  return reports::guardResult<std::string>(
      backend_.get(), "LocalFSSelectFolder", [&]() -> Answer<std::string> {
        lb::PickDialogHook pick;
        {
          // The hook is copied so that the lock is not held while the dialog is open.
          core::MutexLock lock(localfs_.localfsMu);
          pick = localfs_.localfsPickDialog;
        }
        window::WindowContext w = windowContext();
        localfs::FolderDialog dialog = pick;
        if (!dialog) {
          if (!w.valid()) return {"", lb::ErrNoDesktopWindow};
          // The window handle is captured by value, because the function outlives the block it is
          // made in.
          dialog = [w](const core::Context& c) {
            window::DialogOptions o;
            o.title = kFolderDialogTitle;
            // The home folder, where work folders live, rather than the chooser's "Recent".
            o.default_folder = std::string(core::TrimSpace(core::GetEnv("HOME")));
            return w.OpenFolderDialog(c, o);
          };
        }
        auto choose = [&dialog](const core::Context& c) -> core::Result<std::string> {
          auto chosen = dialog(c);
          if (!chosen.ok()) return chosen.error();
          // A blank choice is turned into an error so that PickFolder does not take it for a
          // folder. The error is turned back into an empty answer below.
          if (core::TrimSpace(*chosen).empty()) return lb::ErrFolderPickerCancelled;
          return *chosen;
        };
        core::Context pctx = w.valid() ? w.ctx() : localfsParentContext();
        auto picked = ensureLocalFSService()->PickFolder(pctx, choose);
        if (!picked.ok()) {
          if (core::Is(picked.error(), lb::ErrFolderPickerCancelled)) return {"", {}};
          return {"", picked.error()};
        }
        return {*picked, {}};
      });
}

Answer<lb::DiskAccessStatus> App::LocalFSCheckDiskAccess(const core::Context& /*ctx*/) {
  return reports::guardResult<lb::DiskAccessStatus>(
      backend_.get(), "LocalFSCheckDiskAccess", [&]() -> Answer<lb::DiskAccessStatus> {
        lb::CheckDiskAccessHook check;
        {
          core::MutexLock lock(localfs_.localfsMu);
          check = localfs_.localfsCheckDiskAccess;
        }
        // The hook decides when there is one. Otherwise the answer is fixed: access is given, and
        // there are no settings to open.
        if (check) return {check(), {}};
        return {lb::DiskAccessStatus{true, "linux", false, kDiskAccessDetail}, {}};
      });
}

core::Error App::LocalFSOpenDiskAccessSettings(const core::Context& /*ctx*/) {
  return reports::guard(backend_.get(), "LocalFSOpenDiskAccessSettings", [&]() -> core::Error {
    lb::OpenDiskAccessHook open;
    {
      core::MutexLock lock(localfs_.localfsMu);
      open = localfs_.localfsOpenDiskAccess;
    }
    // With no hook this does nothing and reports success.
    return open ? open() : core::Error();
  });
}

// Scans the user's usual work folders without asking for any. The candidates are found from the
// home folder and reduced to those that can be read, and then take the same way as a scan the user
// started.
Answer<localfs::ScanResult> App::LocalFSAutoScan(const core::Context& /*ctx*/,
                                                 const localfs::ScanOptions& options) {
  return reports::guardResult<localfs::ScanResult>(
      backend_.get(), "LocalFSAutoScan", [&]() -> Answer<localfs::ScanResult> {
        std::string home;
        {
          core::MutexLock lock(localfs_.localfsMu);
          home = localfs_.localfsHomeDir;
        }
        std::vector<std::string> folders =
            lb::filterReadableLocalRoots(localfs::DiscoverUserWorkRoots(home));
        // No default folder to read: nothing is scanned, whatever is granted.
        if (folders.empty()) return {localfs::ScanResult{}, {}};
        return runLocalFSScan(folders, options);
      });
}

// Proposes folders without scanning or granting them: the granted roots if there are any,
// otherwise the discovered ones. Unlike in LocalFSAutoScan, the discovered folders are not
// filtered by whether they can be read.
Answer<std::vector<std::string>> App::LocalFSDefaultRoots(const core::Context& /*ctx*/) {
  return reports::guardResult<std::vector<std::string>>(
      backend_.get(), "LocalFSDefaultRoots", [&]() -> Answer<std::vector<std::string>> {
        std::vector<std::string> roots = ensureLocalFSService()->AuthorizedRoots();
        if (!roots.empty()) return {std::move(roots), {}};
        std::string home;
        {
          core::MutexLock lock(localfs_.localfsMu);
          home = localfs_.localfsHomeDir;
        }
        return {localfs::DiscoverUserWorkRoots(home), {}};
      });
}

// Returns only when the scan is over, so LocalFSCancelScan has to arrive as a separate call
// meanwhile. Progress goes out as events.
Answer<localfs::ScanResult> App::LocalFSStartScan(const core::Context& /*ctx*/,
                                                  const std::vector<std::string>& folders,
                                                  const localfs::ScanOptions& options) {
  return reports::guardResult<localfs::ScanResult>(
      backend_.get(), "LocalFSStartScan",
      [&]() -> Answer<localfs::ScanResult> { return runLocalFSScan(folders, options); });
}

// Asks the running scan to stop and does not wait for it; the cancellation error goes to whoever
// started the scan. With no scan running it is still a success.
core::Error App::LocalFSCancelScan(const core::Context& /*ctx*/) {
  return reports::guard(backend_.get(), "LocalFSCancelScan", [&]() -> core::Error {
    cancelActiveLocalFSScan();
    return {};
  });
}

Answer<std::vector<localfs::FileEntry>> App::LocalFSSearch(const core::Context& /*ctx*/,
                                                           const std::string& query,
                                                           int64_t limit) {
  return reports::guardResult<std::vector<localfs::FileEntry>>(
      backend_.get(), "LocalFSSearch", [&]() -> Answer<std::vector<localfs::FileEntry>> {
        // Answers from the service's catalogue and starts no scan.
        return {ensureLocalFSService()->SearchCatalogue(query, limit), {}};
      });
}

// Pins a file and returns its first snapshot. The path is validated first, and the path that comes
// back is used from then on, so the pause check and the watcher see the same spelling.
Answer<localwatch::DashboardSnapshot> App::LocalFSWatchFile(const core::Context& ctx,
                                                            const std::string& path) {
  return reports::guardResult<localwatch::DashboardSnapshot>(
      backend_.get(), "LocalFSWatchFile", [&]() -> Answer<localwatch::DashboardSnapshot> {
        std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
        auto file = lb::validateLocalRegularFile(*svc, path);
        if (!file.ok()) return {{}, file.error()};
        // Checked before the watcher is made, so a refused file does not bring one into being.
        if (svc->IsPaused(*file)) return {{}, localfs::ErrPathPaused};
        auto watcher = ensureLocalFSWatcher();
        if (!watcher.ok()) return {{}, watcher.error()};
        auto snap = (*watcher)->WatchFile(ctx, *file);
        if (!snap.ok()) return {{}, snap.error()};
        return {std::move(*snap), {}};
      });
}

core::Error App::LocalFSUnwatchFile(const core::Context& /*ctx*/, const std::string& path) {
  return reports::guard(backend_.get(), "LocalFSUnwatchFile", [&]() -> core::Error {
    std::string trimmed(core::TrimSpace(path));
    if (trimmed.empty()) return localfs::ErrInvalidPath;
    // Never made here: with no watcher nothing is watched.
    std::shared_ptr<localwatch::Watcher> watcher = currentLocalFSWatcher();
    if (!watcher) return {};
    // A file that was deleted or left the roots since it was pinned is still let go.
    auto contained = ensureLocalFSService()->ValidateContainedPath(trimmed);
    // When validation fails the path is only tidied as text, so /work/a/../b.xlsx is let go as
    // /work/b.xlsx. The file need not exist for that.
    return watcher->UnwatchFile(contained.ok() ? *contained : core::filepath::Clean(trimmed));
  });
}

// Gives a file's content without requiring that it is watched: a snapshot the watcher already
// holds is used as it is, and only without one is the file parsed now.
Answer<localwatch::DashboardSnapshot> App::LocalFSGetSnapshot(const core::Context& ctx,
                                                              const std::string& path) {
  return reports::guardResult<localwatch::DashboardSnapshot>(
      backend_.get(), "LocalFSGetSnapshot", [&]() -> Answer<localwatch::DashboardSnapshot> {
        auto file = lb::validateLocalRegularFile(*ensureLocalFSService(), path);
        if (!file.ok()) return {{}, file.error()};
        auto watcher = ensureLocalFSWatcher();
        if (!watcher.ok()) return {{}, watcher.error()};
        if (auto held = (*watcher)->Snapshot(*file)) return {std::move(*held), {}};
        auto snap = (*watcher)->ParseFileNow(ctx, *file);
        if (!snap.ok()) return {{}, snap.error()};
        return {std::move(*snap), {}};
      });
}

Answer<std::vector<std::string>> App::LocalFSListWatched(const core::Context& /*ctx*/) {
  return reports::guardResult<std::vector<std::string>>(
      backend_.get(), "LocalFSListWatched", [&]() -> Answer<std::vector<std::string>> {
        // Listing does not make a watcher; without one the list is empty.
        std::shared_ptr<localwatch::Watcher> watcher = currentLocalFSWatcher();
        if (!watcher) return {{}, {}};
        return {watcher->WatchedFiles(), {}};
      });
}

// Opens a file in its application, but only after validation against the granted folders. The hook
// and the opener both get the validated path, not the text the page sent.
core::Error App::LocalFSOpenFile(const core::Context& ctx, const std::string& path) {
  return reports::guard(backend_.get(), "LocalFSOpenFile", [&]() -> core::Error {
    auto file = lb::validateLocalRegularFile(*ensureLocalFSService(), path);
    if (!file.ok()) return file.error();
    lb::OpenFileHook open;
    {
      core::MutexLock lock(localfs_.localfsMu);
      open = localfs_.localfsOpenFile;
    }
    if (open) return open(*file);
    // Waits briefly for the opener's status: without an application for the type it ends at
    // once with a status the page turns into a sentence, where returning on start said nothing.
    core::Error opened = opener_.OpenChecked(ctx, *file, kOpenerStatusWait);
    // Wrapped with %w so that the opener's own error can still be recognised in the chain.
    if (opened) return core::Errorf("localfs: failed to open local file: %w", opened);
    return {};
  });
}

core::Error App::LocalFSReset(const core::Context& /*ctx*/) {
  // What could not be erased is reported: a reset that left data behind is no success.
  return reports::guard(backend_.get(), "LocalFSReset",
                        [&]() -> core::Error { return teardownLocalFS(true); });
}

// Returns the inventory and makes sure there is something to show: the identity's policy is
// hydrated if it is not yet, and granted roots that were never checked are scanned. This first
// call can therefore take as long as a scan. The operation lock is held throughout, so no data
// change runs in between.
Answer<localfs::InventorySnapshot> App::LocalFSGetInventory(const core::Context& /*ctx*/) {
  return reports::guardResult<localfs::InventorySnapshot>(
      backend_.get(), "LocalFSGetInventory", [&]() -> Answer<localfs::InventorySnapshot> {
        core::Context parent = localfsParentContext();
        auto op = lockLocalFSOp();
        if (auto scope = resolveLocalFSPrefsScope(parent)) {
          // The scope was resolved just now, so no generation is checked. The teardown count is
          // read at the call, so only a teardown after this point stops the hydration. No event is
          // sent, because the inventory is this method's answer.
          hydrateLocalFSLocked(parent, scope->tenant, scope->subject, scope->key, 0, false, false,
                               localFSTeardownCount());
        }
        std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
        std::vector<std::string> roots = svc->AuthorizedRoots();
        // A default time means no check has happened yet. Right after a hydration that scanned its
        // roots this is normally no longer the case, so the roots are not scanned twice.
        if (!roots.empty() && svc->LastCheckedAt() == core::Time{}) {
          localfs::ScanResult result;
          // A failed scan is not reported: the inventory is returned as it stands, and the watcher
          // and index are left alone.
          if (!svc->ScanRoots(parent, roots, {}, &result)) {
            syncFolderWatcherForService(parent, svc);
            if (signedIn()) launchIndexLocalRootsIntoSearch(result.Roots, result);
          }
        }
        localfs::InventorySnapshot snap = localFSInventory(*svc);
        return {std::move(snap), {}};
      });
}

Answer<localfs::InventorySnapshot> App::LocalFSMutateData(const core::Context& /*ctx*/,
                                                          const lb::DataMutationRequest& request) {
  return reports::guardResult<localfs::InventorySnapshot>(
      backend_.get(), "LocalFSMutateData",
      [&]() -> Answer<localfs::InventorySnapshot> { return mutateLocalFSData(request); });
}

// Applies one change to the folder policy. Every action changes the service first, as the watcher,
// the search index and the saved file are all derived from it. The operation lock is held from
// resolving the scope to taking the snapshot, and given up before the index run and the event.
Answer<localfs::InventorySnapshot> App::mutateLocalFSData(const lb::DataMutationRequest& request) {
  core::Context parent = localfsParentContext();
  auto op = lockLocalFSOp();
  std::optional<lb::PolicyScope> scope = resolveLocalFSPrefsScope(parent);
  if (scope) {
    // The stored policy must be in memory before the change, because saving writes the whole
    // policy: adding a root to an empty service would otherwise overwrite the grants on disk.
    hydrateLocalFSLocked(parent, scope->tenant, scope->subject, scope->key, 0, false, false,
                         localFSTeardownCount());
  }
  std::shared_ptr<localfs::Service> svc = ensureLocalFSService();
  const std::vector<std::string> paths = lb::collectMutationPaths(request.Path, request.Paths);
  // Filled by rescan and handed to the index run at the end. It stays empty for actions that do
  // not scan.
  localfs::ScanResult scanned;
  // A rescan covers the granted roots, and only runs when there are some.
  auto rescan = [&]() -> core::Error {
    std::vector<std::string> roots = svc->AuthorizedRoots();
    if (roots.empty()) return {};
    return svc->ScanRoots(parent, roots, {}, &scanned);
  };
  auto sync = [&] { syncFolderWatcherForService(parent, svc); };
  auto save = [&]() -> core::Error {
    // Without a scope the change holds in memory only, and that counts as success.
    if (!scope) return {};
    return persistLocalFSPrefs(scope->tenant, scope->subject, *svc);
  };
  auto unwatch = [&](const std::vector<std::string>& within) {
    // May be null, as asking for the current watcher does not make one.
    std::shared_ptr<localwatch::Watcher> watcher = currentLocalFSWatcher();
    lb::unwatchAffectedFiles(*svc, watcher.get(), within);
  };
  // Changes made before a failing step stay in memory; nothing after it runs.
  auto fail = [&](core::Error err) -> Answer<localfs::InventorySnapshot> {
    // Gives up the operation lock before the error is returned.
    op.reset();
    return {localfs::InventorySnapshot{}, std::move(err)};
  };
  // Stays empty for the actions that only take something away, and then no index run starts.
  std::vector<std::string> indexRoots;
  const std::string& action = request.Action;

  if (action == "pause") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    // Pausing comes before unwatch, which gets no paths here and has only the service's state to
    // go by. Search entries are left in place, unlike for an exclusion.
    if (core::Error err = svc->PausePaths(paths)) return fail(err);
    unwatch({});
    sync();
    if (core::Error err = save()) return fail(err);
  } else if (action == "resume") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    // The rescan comes last and its error is ignored: the paths are resumed and saved by then,
    // whether or not the scan succeeds.
    if (core::Error err = svc->ResumePaths(paths)) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    (void)rescan();
    indexRoots = svc->AuthorizedRoots();
  } else if (action == "exclude") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    if (core::Error err = svc->ExcludePaths(paths)) return fail(err);
    // The service, the watcher and the index have to agree on names, so the paths are resolved
    // once and the same list serves for letting files go and for removing them from search. A path
    // that cannot be resolved is still used in its tidied form.
    std::vector<std::string> resolved = lb::resolveContainedOrCleanPaths(*svc, paths);
    unwatch(resolved);
    tombstoneLocalSearchPaths(parent, resolved, false);
    sync();
    if (core::Error err = save()) return fail(err);
  } else if (action == "include") {
    if (paths.empty()) return fail(localfs::ErrInvalidPath);
    // Included first, so that the rescan can pick the paths up again. A failed scan does not stop
    // the change from being saved.
    if (core::Error err = svc->IncludePaths(paths)) return fail(err);
    (void)rescan();
    sync();
    if (core::Error err = save()) return fail(err);
    indexRoots = svc->AuthorizedRoots();
  } else if (action == "refresh") {
    // Here the scan is the point of the action, so its error is returned, unlike for resume and
    // include. With no granted root the rescan does nothing and succeeds, the policy is still
    // saved, and no index run follows.
    bool granted = !svc->AuthorizedRoots().empty();
    if (core::Error err = rescan()) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    if (granted) indexRoots = scanned.Roots;
  } else if (action == "add_root") {
    // Only the first path that is not empty is used; one request adds one root.
    std::string root = lb::firstNonEmptyPath(request.Path, request.Paths);
    if (root.empty()) return fail(localfs::ErrInvalidRoot);
    if (auto added = svc->AddRoot(root); !added.ok()) return fail(added.error());
    // If this scan fails, the root stays granted in memory but is not written to the policy file.
    if (core::Error err = rescan()) return fail(err);
    sync();
    if (core::Error err = save()) return fail(err);
    indexRoots = scanned.Roots;
  } else if (action == "disconnect_root") {
    if (paths.empty()) return fail(localfs::ErrInvalidRoot);
    // paths[i] and resolved[i] must name the same root, as the loop below uses both by position.
    std::vector<std::string> resolved = lb::resolveCanonicalOrCleanPaths(paths);
    for (size_t i = 0; i < resolved.size(); ++i) {
      // A grant that cannot be opened now is not in the service: it leaves the policy here.
      if (forgetUnavailableLocalFSRoot(paths[i]) || forgetUnavailableLocalFSRoot(resolved[i])) {
        continue;
      }
      // Stops at the first root that fails; those before it are already disconnected in memory,
      // but not saved.
      if (core::Error err = svc->DisconnectRoot(resolved[i])) return fail(err);
    }
    unwatch(resolved);
    (void)rescan();
    sync();
    // Unavailable grants count as well. If the last open root is disconnected while an unplugged
    // drive is still granted, this is false, and only the disconnected root's entries leave the
    // index, not those of the drive.
    bool noneLeft =
        svc->AuthorizedRoots().empty() && localFSInventory(*svc).UnavailableRoots.empty();
    tombstoneLocalSearchPaths(parent, resolved, noneLeft);
    if (core::Error err = save()) return fail(err);
  } else {
    // The action comes from the page as text, so an unknown one is refused. The error wraps
    // ErrInvalidPath, so callers that test for that one recognise it.
    return fail(
        core::Errorf("%w: unknown data mutation action %q", localfs::ErrInvalidPath, action));
  }

  // Taken while the lock is still held, so it shows this change and not a later one.
  localfs::InventorySnapshot snap = localFSInventory(*svc);
  // Released before the index run and the event, so that an operation called in response does not
  // have to wait for them.
  op.reset();
  if (!indexRoots.empty()) launchIndexLocalRootsIntoSearch(indexRoots, scanned);
  emitLocalFSEvent("localfs:inventory-changed", localfs::ToJson(snap));
  return {std::move(snap), {}};
}

// Makes the operations callable from the page by name. Arguments are taken by position, and the
// first one that does not fit is returned as an error before the operation starts. The handlers
// keep a plain pointer to the app, so it must outlive the bindings.
void registerLocalFSOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using R = core::Result<core::Json>;
  b.Add("LocalFSSelectFolder", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSSelectFolder(ctx));
  });
  b.Add("LocalFSCheckDiskAccess", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSCheckDiskAccess(ctx));
  });
  // An operation without a result goes through done and not answer, so the page gets null.
  b.Add("LocalFSOpenDiskAccessSettings", [a](const core::Context& ctx, const core::Json&) -> R {
    return done(a->LocalFSOpenDiskAccessSettings(ctx));
  });
  b.Add("LocalFSAutoScan", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto options = objectArg(args, 0);
    if (!options.ok()) return options.error();
    return answer(a->LocalFSAutoScan(ctx, scanOptionsFrom(*options)));
  });
  b.Add("LocalFSDefaultRoots", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSDefaultRoots(ctx));
  });
  // The folders come first and the options second; LocalFSAutoScan takes its options in the first
  // place.
  b.Add("LocalFSStartScan", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto folders = stringListArg(args, 0);
    if (!folders.ok()) return folders.error();
    auto options = objectArg(args, 1);
    if (!options.ok()) return options.error();
    return answer(a->LocalFSStartScan(ctx, *folders, scanOptionsFrom(*options)));
  });
  b.Add("LocalFSCancelScan", [a](const core::Context& ctx, const core::Json&) -> R {
    return done(a->LocalFSCancelScan(ctx));
  });
  b.Add("LocalFSSearch", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto query = stringArg(args, 0);
    if (!query.ok()) return query.error();
    auto limit = intArg(args, 1);
    if (!limit.ok()) return limit.error();
    return answer(a->LocalFSSearch(ctx, *query, *limit));
  });
  b.Add("LocalFSWatchFile", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto path = stringArg(args, 0);
    if (!path.ok()) return path.error();
    return answer(a->LocalFSWatchFile(ctx, *path));
  });
  b.Add("LocalFSUnwatchFile", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto path = stringArg(args, 0);
    if (!path.ok()) return path.error();
    return done(a->LocalFSUnwatchFile(ctx, *path));
  });
  b.Add("LocalFSGetSnapshot", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto path = stringArg(args, 0);
    if (!path.ok()) return path.error();
    return answer(a->LocalFSGetSnapshot(ctx, *path));
  });
  b.Add("LocalFSListWatched", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSListWatched(ctx));
  });
  b.Add("LocalFSOpenFile", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto path = stringArg(args, 0);
    if (!path.ok()) return path.error();
    return done(a->LocalFSOpenFile(ctx, *path));
  });
  b.Add("LocalFSReset", [a](const core::Context& ctx, const core::Json&) -> R {
    return done(a->LocalFSReset(ctx));
  });
  b.Add("LocalFSGetInventory", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSGetInventory(ctx));
  });
  // Only the shape of the request is checked here. Whether the action exists and has the paths it
  // needs is decided in mutateLocalFSData.
  b.Add("LocalFSMutateData", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto request = objectArg(args, 0);
    if (!request.ok()) return request.error();
    return answer(a->LocalFSMutateData(ctx, localfs_bridge::DataMutationRequestFromJson(*request)));
  });
}

}  // namespace tessaron::desktop

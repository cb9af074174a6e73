// App's local-file operations as the interface calls them: granting folders, scans, the
// catalogue search, live spreadsheets, opening files, the folder policy and the local reset.
#include <utility>

#include "core/filepath.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::desktop {
namespace {

namespace lb = localdata;

constexpr char kFolderDialogTitle[] = "Choose a work folder for Tessaron";
// Shown as the last value of the fixed status that LocalFSCheckDiskAccess hands to local data.
constexpr char kDiskAccessDetail[] =
    "Linux gives Tessaron access to the work folders in your home folder.";

// The page's ScanOptions record, read leniently: zero values mean the walk's defaults.
localfs::ScanOptions scanOptionsFrom(const core::Json& j) {
  // The struct starts from its defaults and just these three keys are copied over, so other keys
  // in the page's record have no effect on the walk.
  localfs::ScanOptions o;
  o.MaxDepth = intField<int64_t>(j, "max_depth");
  o.MaxFiles = intField<int64_t>(j, "max_files");
  // Hidden files are included just for a JSON true. A missing key, null, the number 1 or the
  // string "true" all leave the flag false. The order of the tests matters: the iterator is
  // compared with end() before it is dereferenced, and the kind is checked before the value is
  // read as a bool.
  auto it = j.find("include_hidden");
  o.IncludeHidden = it != j.end() && it->is_boolean() && it->get<bool>();
  return o;
}

// Starts from an explicit array, so an empty list reaches the page as [] and the page can loop
// over it without a null check.
core::Json strings(const std::vector<std::string>& list) {
  core::Json out = core::Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

// Turns a typed result into the JSON reply. The branch is picked at compile time by the exact type
// T, and the others are not compiled for that T, so each ToJson call needs to exist just for its
// own type. An operation that returns a new type needs a branch here, unless localfs::ToJson
// accepts it.
template <typename T>
core::Result<core::Json> answer(const core::Result<T>& r) {
  // The error leaves first, because the branches below dereference r, which holds a value only on
  // success.
  if (!r.ok()) return r.error();
  if constexpr (std::is_same_v<T, std::string>) {
    return core::Json(*r);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return strings(*r);
  } else if constexpr (std::is_same_v<T, std::vector<localfs::FileEntry>>) {
    // As in strings(), no entries gives [] and not null, so a search without hits is still a list.
    core::Json out = core::Json::array();
    for (const auto& e : *r) out.push_back(localfs::ToJson(e));
    return out;
  } else if constexpr (std::is_same_v<T, localwatch::DashboardSnapshot>) {
    return localwatch::ToJson(*r);
  } else if constexpr (std::is_same_v<T, localdata::DiskAccessStatus>) {
    return localdata::ToJson(*r);
  } else {
    // The fallback for the remaining types: ScanResult and InventorySnapshot are answered here.
    return localfs::ToJson(*r);
  }
}

// The counterpart of answer() for operations that yield no value: a set error is passed on, and
// success becomes JSON null. LocalFSCancelScan, for example, returns an empty error, which the
// page receives as null.
core::Result<core::Json> done(core::Error err) {
  if (err) return err;
  return core::Json(nullptr);
}

}  // namespace

// Each operation runs inside the operation guard and forwards to local data.

core::Result<std::string> App::LocalFSSelectFolder(const core::Context& /*ctx*/) {
  // The guard gets a raw pointer, which is null when App runs without a backend. The body captures
  // by reference; that holds because the guard returns the body's result and so must have run it
  // before this call ends. The other operations follow the same pattern.
  return reports::guardResult<std::string>(
      backend_.get(), "LocalFSSelectFolder", [&]() -> core::Result<std::string> {
        // Taken once, so that the validity test, the dialog and the context passed below all refer
        // to the same window.
        window::WindowContext w = windowContext();
        // Stays empty when there is no valid window. SelectFolder is called all the same and
        // receives the empty hook.
        lb::PickDialogHook dialog;
        if (w.valid()) {
          // The window context is captured by value, so the hook does not depend on this
          // function's local variable.
          dialog = [w](const core::Context& c) {
            window::DialogOptions o;
            o.title = kFolderDialogTitle;
            // The home folder, where work folders live, rather than the chooser's "Recent".
            o.default_folder = std::string(core::TrimSpace(core::GetEnv("HOME")));
            return w.OpenFolderDialog(c, o);
          };
        }
        // The caller's context is not used: the pick runs under the window's context or, without a
        // window, under App's lifetime.
        auto picked = localData_->SelectFolder(dialog, w.valid() ? w.ctx() : lifetime_);
        return picked;
      });
}

core::Result<lb::DiskAccessStatus> App::LocalFSCheckDiskAccess(const core::Context& /*ctx*/) {
  return reports::guardResult<lb::DiskAccessStatus>(
      backend_.get(), "LocalFSCheckDiskAccess", [&]() -> core::Result<lb::DiskAccessStatus> {
        // The status is a constant and nothing is probed in this method. The braces fill the
        // fields by position, so changing the order of the fields would change what the page is
        // told.
        return localData_->CheckDiskAccess({true, "linux", false, kDiskAccessDetail});
      });
}

core::Error App::LocalFSOpenDiskAccessSettings(const core::Context& /*ctx*/) {
  return reports::guard(backend_.get(), "LocalFSOpenDiskAccessSettings",
                        [&]() -> core::Error { return localData_->OpenDiskAccessSettings(); });
}

core::Result<localfs::ScanResult> App::LocalFSAutoScan(const core::Context& /*ctx*/,
                                                       const localfs::ScanOptions& options) {
  return reports::guardResult<localfs::ScanResult>(
      backend_.get(), "LocalFSAutoScan", [&]() -> core::Result<localfs::ScanResult> {
        lb::ScanAnswer a = localData_->AutoScan(options);
        // The answer carries an error beside its result. With an error set, whatever the result
        // holds is dropped and the page gets the error alone.
        if (a.err) return a.err;
        // The move is explicit because a member of a local variable is not moved implicitly on
        // return; without it the whole scan result would be copied.
        return std::move(a.result);
      });
}

core::Result<std::vector<std::string>> App::LocalFSDefaultRoots(const core::Context& /*ctx*/) {
  return reports::guardResult<std::vector<std::string>>(
      backend_.get(), "LocalFSDefaultRoots",
      [&]() -> core::Result<std::vector<std::string>> { return localData_->DefaultRoots(); });
}

core::Result<localfs::ScanResult> App::LocalFSStartScan(const core::Context& /*ctx*/,
                                                        const std::vector<std::string>& folders,
                                                        const localfs::ScanOptions& options) {
  return reports::guardResult<localfs::ScanResult>(
      backend_.get(), "LocalFSStartScan", [&]() -> core::Result<localfs::ScanResult> {
        lb::ScanAnswer a = localData_->Scan(folders, options);
        if (a.err) return a.err;
        return std::move(a.result);
      });
}

core::Error App::LocalFSCancelScan(const core::Context& /*ctx*/) {
  return reports::guard(backend_.get(), "LocalFSCancelScan", [&]() -> core::Error {
    // The empty error below says that the request was passed on, not that a scan was running or
    // has already stopped.
    localData_->CancelScan();
    return {};
  });
}

core::Result<std::vector<localfs::FileEntry>> App::LocalFSSearch(const core::Context& /*ctx*/,
                                                                 const std::string& query,
                                                                 int64_t limit) {
  return reports::guardResult<std::vector<localfs::FileEntry>>(
      backend_.get(), "LocalFSSearch", [&]() -> core::Result<std::vector<localfs::FileEntry>> {
        return localData_->SearchCatalogue(query, limit);
      });
}

core::Result<localwatch::DashboardSnapshot> App::LocalFSWatchFile(const core::Context& ctx,
                                                                  const std::string& path) {
  // Unlike most operations here, this one passes the caller's context on to local data, as do
  // LocalFSGetSnapshot and LocalFSOpenFile.
  return reports::guardResult<localwatch::DashboardSnapshot>(
      backend_.get(), "LocalFSWatchFile", [&]() -> core::Result<localwatch::DashboardSnapshot> {
        return localData_->WatchFile(ctx, path);
      });
}

core::Error App::LocalFSUnwatchFile(const core::Context& /*ctx*/, const std::string& path) {
  return reports::guard(backend_.get(), "LocalFSUnwatchFile",
                        [&]() -> core::Error { return localData_->UnwatchFile(path); });
}

core::Result<localwatch::DashboardSnapshot> App::LocalFSGetSnapshot(const core::Context& ctx,
                                                                    const std::string& path) {
  return reports::guardResult<localwatch::DashboardSnapshot>(
      backend_.get(), "LocalFSGetSnapshot", [&]() -> core::Result<localwatch::DashboardSnapshot> {
        return localData_->Snapshot(ctx, path);
      });
}

core::Result<std::vector<std::string>> App::LocalFSListWatched(const core::Context& /*ctx*/) {
  return reports::guardResult<std::vector<std::string>>(
      backend_.get(), "LocalFSListWatched",
      [&]() -> core::Result<std::vector<std::string>> { return localData_->WatchedFiles(); });
}

core::Error App::LocalFSOpenFile(const core::Context& ctx, const std::string& path) {
  return reports::guard(backend_.get(), "LocalFSOpenFile",
                        [&]() -> core::Error { return localData_->OpenFile(ctx, path); });
}

// Reaches beyond the file catalogue: eraseLocalData runs the localReset_ table, to which
// addLocalDataSteps also adds the browser flags, dashboards, chat dojo, search, tool radar and
// ingest. A failed wipe is recorded and its step returns normally; two failures with texts "a" and
// "b" come back as one error ending in "a; b".
core::Error App::LocalFSReset(const core::Context& /*ctx*/) {
  // What could not be erased is reported: a reset that left data behind is no success.
  return reports::guard(backend_.get(), "LocalFSReset",
                        [&]() -> core::Error { return eraseLocalData(); });
}

core::Result<localfs::InventorySnapshot> App::LocalFSGetInventory(const core::Context& /*ctx*/) {
  return reports::guardResult<localfs::InventorySnapshot>(
      backend_.get(), "LocalFSGetInventory",
      [&]() -> core::Result<localfs::InventorySnapshot> { return localData_->Inventory(); });
}

// Answers with the same type as LocalFSGetInventory, so the page can read both replies in the same
// way.
core::Result<localfs::InventorySnapshot> App::LocalFSMutateData(
    const core::Context& /*ctx*/, const lb::DataMutationRequest& request) {
  return reports::guardResult<localfs::InventorySnapshot>(
      backend_.get(), "LocalFSMutateData",
      [&]() -> core::Result<localfs::InventorySnapshot> { return localData_->Mutate(request); });
}

// Binds each name to a handler that reads its arguments by position, stops at the first one that
// cannot be read, calls the App method and converts the outcome with answer() or done().
void registerLocalFSOperations(App& app, window::Bindings& b) {
  // The handlers copy this pointer and stay in the bindings after this function returns, so App
  // must outlive any call made through them.
  App* a = &app;
  using R = core::Result<core::Json>;
  b.Add("LocalFSSelectFolder", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSSelectFolder(ctx));
  });
  b.Add("LocalFSCheckDiskAccess", [a](const core::Context& ctx, const core::Json&) -> R {
    return answer(a->LocalFSCheckDiskAccess(ctx));
  });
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
  b.Add("LocalFSStartScan", [a](const core::Context& ctx, const core::Json& args) -> R {
    // Folders come first and options second. The arguments [["/data"], {"max_depth": 3,
    // "include_hidden": 1}] scan /data with MaxDepth 3 and without hidden files, since 1 is not a
    // boolean.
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
    // No default is filled in here: a limit that cannot be read fails the call before any search
    // is made.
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
  b.Add("LocalFSMutateData", [a](const core::Context& ctx, const core::Json& args) -> R {
    // Only the reading of the argument as an object can fail in this handler; the converted
    // request goes straight to the operation.
    auto request = objectArg(args, 0);
    if (!request.ok()) return request.error();
    return answer(a->LocalFSMutateData(ctx, localdata::DataMutationRequestFromJson(*request)));
  });
}

}  // namespace tessaron::desktop

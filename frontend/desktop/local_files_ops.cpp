// App's local-file operations as the interface calls them: granting folders, scans, the
// catalogue search, live spreadsheets, opening files, the folder policy and the local reset.
#include "core/json.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/operations.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::desktop {
namespace {

// The page's ScanOptions record, read leniently: zero values mean the walk's defaults.
localfs::ScanOptions scanOptionsFrom(const core::Json& j) {
  localfs::ScanOptions o;
  o.MaxDepth = intField<int64_t>(j, "max_depth");
  o.MaxFiles = intField<int64_t>(j, "max_files");
  auto it = j.find("include_hidden");
  o.IncludeHidden = it != j.end() && it->is_boolean() && it->get<bool>();
  return o;
}

core::Json strings(const std::vector<std::string>& list) {
  core::Json out = core::Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

template <typename T>
core::Result<core::Json> answer(const std::pair<T, core::Error>& r) {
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

core::Result<core::Json> done(core::Error err) {
  if (err) return err;
  return core::Json(nullptr);
}

}  // namespace

void registerLocalFSOperations(App& app, window::Bindings& b) {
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
  b.Add("LocalFSMutateData", [a](const core::Context& ctx, const core::Json& args) -> R {
    auto request = objectArg(args, 0);
    if (!request.ok()) return request.error();
    return answer(a->LocalFSMutateData(ctx, localfs_bridge::DataMutationRequestFromJson(*request)));
  });
}

}  // namespace tessaron::desktop

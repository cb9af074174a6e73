// Test helper, run by the tests as an unprivileged user:
//   localfs_walk_probe walk [--plain] ROOT...
//                                       walks the roots and prints the folders, the files and
//                                       the counts as one JSON object; --plain: every folder by
//                                       one worker and every link decided on its path
//   localfs_walk_probe default-roots    prints DiscoverUserWorkRoots() as a JSON array
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/walk.h"

namespace lfs = tessaron::localfs;
using tessaron::core::Json;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  Json out;
  if (args[0] == "default-roots" && args.size() == 1) {
    out = Json::array();
    for (const auto& r : lfs::DiscoverUserWorkRoots()) out.push_back(r);
  } else if (args[0] == "walk" && args.size() > 1) {
    const bool plain = args[1] == "--plain";
    std::vector<std::string> roots(args.begin() + (plain ? 2 : 1), args.end());
    lfs::WalkHooks hooks;
    if (plain) {
      hooks.partEntries = size_t{1} << 30;
      hooks.linksByPath = true;
    }
    // A fixed scan time, so two runs give the same recency scores.
    lfs::WalkResult r = lfs::walkRoots(tessaron::core::Context::Background(), "probe", roots,
                                       nullptr, lfs::ScanOptions{},
                                       tessaron::core::Time(std::chrono::hours(500'000)), hooks);
    out = Json::object();
    out["dirs"] = Json::array();
    for (const auto& d : r.dirs) out["dirs"].push_back(lfs::ToJson(d));
    out["files"] = Json::array();
    for (const auto& e : r.entries) out["files"].push_back(e.Path);
    out["file_records"] = Json::array();
    for (const auto& e : r.entries) out["file_records"].push_back(lfs::ToJson(e));
    out["spreadsheets"] = Json::array();
    for (const auto& e : r.spreadsheets) out["spreadsheets"].push_back(e.Path);
    out["scanned_files"] = r.scannedFiles;
    out["denied_skipped"] = r.deniedSkipped;
    out["temp_skipped"] = r.tempSkipped;
    out["cloud_skipped"] = r.cloudSkipped;
    out["error"] = r.err.text();
  } else {
    return 2;
  }
  std::string text = tessaron::core::WriteJsonOrNull(out);
  text.push_back('\n');
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

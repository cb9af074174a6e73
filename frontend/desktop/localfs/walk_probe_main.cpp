// Test helper, run by the tests as an unprivileged user:
//   localfs_walk_probe walk ROOT...     walks the roots and prints the folders, the files and
//                                       the counts as one JSON object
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
    std::vector<std::string> roots(args.begin() + 1, args.end());
    lfs::WalkResult r =
        lfs::walkRoots(tessaron::core::Context::Background(), "probe", roots, nullptr,
                       lfs::ScanOptions{}, std::chrono::system_clock::now());
    out = Json::object();
    out["dirs"] = Json::array();
    for (const auto& d : r.dirs) out["dirs"].push_back(lfs::ToJson(d));
    out["files"] = Json::array();
    for (const auto& e : r.entries) out["files"].push_back(e.Path);
    out["scanned_files"] = r.scannedFiles;
    out["denied_skipped"] = r.deniedSkipped;
    out["error"] = r.err.text();
  } else {
    return 2;
  }
  std::string text = tessaron::core::WriteJsonOrNull(out);
  text.push_back('\n');
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// tessaron-localfs check [--root DIR]... PATH...
// tessaron-localfs watch ROOT...   (see watch.cpp)
//
// For each PATH, one JSON line with the answers of the path rules: whether the hard deny list
// holds, what CanonicalRoot makes of it as a root, and what ValidateContainedPath makes of it
// against the given roots (in order). An empty text stands for "no answer"; the error texts are
// exactly those the program would report.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs_tool {
int Watch(const std::vector<std::string>& roots);
}  // namespace tessaron::localfs_tool

namespace {

constexpr char kUsage[] =
    "usage: tessaron-localfs check [--root DIR]... PATH...\n"
    "       tessaron-localfs watch ROOT...\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Check(const std::vector<std::string>& roots, const std::vector<std::string>& paths) {
  using tessaron::core::Json;
  for (const auto& path : paths) {
    Json line = Json::object();
    line["path"] = path;
    line["is_denied"] = tessaron::localfs::IsDeniedPath(path);
    auto root = tessaron::localfs::CanonicalRoot(path);
    line["canonical_root"] = root.ok() ? *root : "";
    line["canonical_root_error"] = root.ok() ? "" : root.error().text();
    auto contained = tessaron::localfs::ValidateContainedPath(roots, path);
    line["validated_path"] = contained.ok() ? *contained : "";
    line["validate_error"] = contained.ok() ? "" : contained.error().text();
    std::string text = tessaron::core::WriteJsonOrNull(line);
    text.push_back('\n');
    std::fputs(text.c_str(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "watch") {
    std::vector<std::string> roots(args.begin() + 1, args.end());
    if (roots.empty()) return Usage();
    return tessaron::localfs_tool::Watch(roots);
  }
  if (args.empty() || args[0] != "check") return Usage();
  std::vector<std::string> roots, paths;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--root") {
      if (++i == args.size()) return Usage();
      roots.emplace_back(args[i]);
    } else if (options && tessaron::core::HasPrefix(a, "--root=")) {
      roots.emplace_back(a.substr(7));
    } else if (options && tessaron::core::HasPrefix(a, "--")) {
      return Usage();
    } else {
      paths.emplace_back(a);
    }
  }
  if (paths.empty()) return Usage();
  return Check(roots, paths);
}

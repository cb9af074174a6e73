// tessaron-localfs: local file access from the command line, for checks by hand and scripts.
//
//   check [--root DIR]... PATH...
//       For each PATH, one JSON line with the answers of the path rules: whether the hard deny
//       list holds, what CanonicalRoot makes of it as a root, and what ValidateContainedPath
//       makes of it against the given roots (in order). An empty text stands for "no answer";
//       the error texts are exactly those the program would report.
//   scan [--max-depth N] [--max-files N] [--hidden] ROOT...
//       Scans the roots and prints the scan result as JSON; progress records go to standard
//       error as JSON lines.
//   search [--limit N] QUERY ROOT...
//       Scans the roots, then prints the catalogue's hits for QUERY, one JSON line each.
//   default-roots [HOME]
//       Prints the default work folders (of HOME, else of the user) as a JSON array.
//   watch ROOT...
//       Watches the roots and prints a JSON line after each sync and each batch (see watch.cpp).
//
// Exit status: 0 done, 1 the operation failed (its error on standard error), 2 bad usage.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs_tool {
int Watch(const std::vector<std::string>& roots);
}  // namespace tessaron::localfs_tool

namespace {

constexpr char kUsage[] =
    "usage: tessaron-localfs check [--root DIR]... PATH...\n"
    "       tessaron-localfs scan [--max-depth N] [--max-files N] [--hidden] ROOT...\n"
    "       tessaron-localfs search [--limit N] QUERY ROOT...\n"
    "       tessaron-localfs default-roots [HOME]\n"
    "       tessaron-localfs watch ROOT...\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

void PrintLine(FILE* out, const tessaron::core::Json& value) {
  std::string text = tessaron::core::WriteJsonOrNull(value);
  text.push_back('\n');
  std::fputs(text.c_str(), out);
}

int Finish() { return std::fflush(stdout) == 0 ? 0 : 1; }

int Failed(const tessaron::core::Error& err) {
  std::fprintf(stderr, "tessaron-localfs: %s\n", err.text().c_str());
  return 1;
}

bool ParseCount(std::string_view text, int64_t* out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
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
    PrintLine(stdout, line);
  }
  return Finish();
}

// Options of scan and search: the value of "--name N" or "--name=N".
struct Args {
  std::vector<std::string_view> list;
  size_t i = 0;
  bool options = true;
  bool done() const { return i >= list.size(); }
  // True when the current argument is the option; *value gets its value.
  bool valued(std::string_view name, std::string_view* value, bool* bad) {
    std::string_view a = list[i];
    if (a == name) {
      if (i + 1 >= list.size()) {
        *bad = true;
        return true;
      }
      *value = list[++i];
      return true;
    }
    if (tessaron::core::HasPrefix(a, name) && a.size() > name.size() && a[name.size()] == '=') {
      *value = a.substr(name.size() + 1);
      return true;
    }
    return false;
  }
};

int Scan(std::vector<std::string_view> list, bool search) {
  tessaron::localfs::ScanOptions options;
  int64_t limit = 0;
  std::vector<std::string> positional;
  Args args{std::move(list)};
  for (; !args.done(); ++args.i) {
    std::string_view a = args.list[args.i], value;
    bool bad = false;
    if (args.options && a == "--") {
      args.options = false;
    } else if (args.options && !search && args.valued("--max-depth", &value, &bad)) {
      if (bad || !ParseCount(value, &options.MaxDepth)) return Usage();
    } else if (args.options && !search && args.valued("--max-files", &value, &bad)) {
      if (bad || !ParseCount(value, &options.MaxFiles)) return Usage();
    } else if (args.options && !search && a == "--hidden") {
      options.IncludeHidden = true;
    } else if (args.options && search && args.valued("--limit", &value, &bad)) {
      if (bad || !ParseCount(value, &limit)) return Usage();
    } else if (args.options && tessaron::core::HasPrefix(a, "--")) {
      return Usage();
    } else {
      positional.emplace_back(a);
    }
  }
  std::string query;
  if (search) {
    if (positional.empty()) return Usage();
    query = positional.front();
    positional.erase(positional.begin());
  }
  if (positional.empty()) return Usage();

  // Kept until the process ends: its catalogue holds a record for every file, which freeing one
  // by one on the way out only makes the command take longer.
  static tessaron::localfs::Service* const service = new tessaron::localfs::Service();
  tessaron::localfs::Service& svc = *service;
  tessaron::localfs::ScanResult result;
  tessaron::localfs::ProgressFunc progress;
  if (!search) {
    progress = [](const tessaron::localfs::ScanProgress& p) {
      PrintLine(stderr, tessaron::localfs::ToJson(p));
    };
  }
  if (tessaron::core::Error err = svc.ScanRoots(tessaron::core::Context::Background(), positional,
                                                options, &result, progress);
      err) {
    return Failed(err);
  }
  if (!search) {
    PrintLine(stdout, tessaron::localfs::ToJson(result));
    return Finish();
  }
  for (const auto& hit : svc.SearchCatalogue(query, limit)) {
    PrintLine(stdout, tessaron::localfs::ToJson(hit));
  }
  return Finish();
}

int DefaultRoots(const std::vector<std::string_view>& args) {
  if (args.size() > 1) return Usage();
  tessaron::core::Json roots = tessaron::core::Json::array();
  for (const auto& r : tessaron::localfs::DiscoverUserWorkRoots(args.empty() ? "" : args[0])) {
    roots.push_back(r);
  }
  PrintLine(stdout, roots);
  return Finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  std::string_view command = args[0];
  args.erase(args.begin());
  if (command == "scan") return Scan(args, false);
  if (command == "search") return Scan(args, true);
  if (command == "default-roots") return DefaultRoots(args);
  if (command == "watch") {
    std::vector<std::string> roots(args.begin(), args.end());
    if (roots.empty()) return Usage();
    return tessaron::localfs_tool::Watch(roots);
  }
  if (command != "check") return Usage();
  std::vector<std::string> roots, paths;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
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

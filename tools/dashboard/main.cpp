// tessaron-dashboard: parses one spreadsheet file (.xlsx, .xlsm, .csv, .tsv) into the dashboard
// snapshot the live dashboards show and prints it as JSON on standard output.
//
//   tessaron-dashboard [--preview-rows N] [--max-bytes N] FILE
//
// Exit status 0 on success, 1 when the file cannot be read or parsed (the error on standard
// error), 2 for a usage error.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "frontend/desktop/localwatch/localwatch.h"

namespace {

using namespace tessaron;

int Usage() {
  std::fprintf(stderr, "usage: tessaron-dashboard [--preview-rows N] [--max-bytes N] FILE\n");
  return 2;
}

bool ParsePositive(std::string_view s, int64_t* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && *out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  localwatch::Options opts;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--preview-rows" || arg == "--max-bytes") {
      int64_t n = 0;
      if (i + 1 >= argc || !ParsePositive(argv[i + 1], &n)) return Usage();
      ++i;
      if (arg == "--preview-rows") {
        if (n > INT32_MAX) return Usage();
        opts.MaxPreviewRows = static_cast<int>(n);
      } else {
        opts.MaxFileSizeBytes = n;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (file.empty()) {
      file = std::string(arg);
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();

  core::Result<localwatch::DashboardSnapshot> snap =
      localwatch::ParseFile(core::Context::Background(), file, nullptr, opts);
  if (!snap.ok()) {
    std::fprintf(stderr, "tessaron-dashboard: %s\n", snap.error().text().c_str());
    return 1;
  }
  core::Result<std::string> json =
      core::WriteJson(localwatch::ToJson(*snap), core::JsonWriteOptions{true, 2});
  if (!json.ok()) {
    std::fprintf(stderr, "tessaron-dashboard: %s\n", json.error().text().c_str());
    return 1;
  }
  std::fwrite(json->data(), 1, json->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// tessaron-dashboard: parses one spreadsheet file (.xlsx, .xlsm, .csv, .tsv) into the dashboard
// snapshot the live dashboards show and prints it as JSON on standard output.
//
//   tessaron-dashboard [--preview-rows N] [--max-bytes N] FILE
//   tessaron-dashboard [--preview-rows N] [--max-bytes N] --watch FILE
//
// With --watch the file is watched as a pinned dashboard: once watching has begun
// "tessaron-dashboard: watching PATH" goes to standard error, and every update or failure of
// the file is printed as one JSON line (the event's payload) until SIGINT or SIGTERM.
//
// Exit status 0 on success, 1 when the file cannot be read or parsed (the error on standard
// error), 2 for a usage error.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "frontend/desktop/localwatch/localwatch.h"

namespace {

using namespace tessaron;

int Usage() {
  std::fprintf(stderr,
               "usage: tessaron-dashboard [--preview-rows N] [--max-bytes N] [--watch] FILE\n");
  return 2;
}

bool ParsePositive(std::string_view s, int64_t* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && *out > 0;
}

int Watch(const std::string& file, const localwatch::Options& opts) {
  // Blocked before any thread starts, so every thread inherits the mask and sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::mutex outMu;
  auto w = localwatch::NewWatcher(opts, [&](std::string_view, const core::Json& payload) {
    std::string line = core::WriteJsonOrNull(payload);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(outMu);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  });
  if (!w.ok()) {
    std::fprintf(stderr, "tessaron-dashboard: %s\n", w.error().text().c_str());
    return 1;
  }
  core::Result<localwatch::DashboardSnapshot> first =
      (*w)->WatchFile(core::Context::Background(), file);
  if (!first.ok()) {
    std::fprintf(stderr, "tessaron-dashboard: %s\n", first.error().text().c_str());
    return 1;
  }
  std::fprintf(stderr, "tessaron-dashboard: watching %s\n", first->FilePath.c_str());
  int sig = 0;
  sigwait(&stop, &sig);
  if (core::Error err = (*w)->Close()) {
    std::fprintf(stderr, "tessaron-dashboard: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  localwatch::Options opts;
  std::string file;
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--watch") {
      watch = true;
    } else if (arg == "--preview-rows" || arg == "--max-bytes") {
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
  if (watch) return Watch(file, opts);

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

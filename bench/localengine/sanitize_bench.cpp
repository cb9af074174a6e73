// The input sanitiser at the reader's limit: `tessaron-engine sanitize FILE` over a signals
// document just under 32 MiB of short mails (about 850,000), in a process of its own, and its
// peak memory against the file's size (goal: under 8x), beside python3's json.load of the same
// file as a yardstick of what holding the parsed document takes. Run by hand: scripts/bench
// localengine_sanitize_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/desktop/localengine/localengine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The document: mails of a subject and a sender, a few of them automated or secret-bearing, so
// that the sanitiser keeps most and drops some.
const fs::path& signalsFile() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("sanitize-bench-" + std::to_string(getpid()));
    std::ofstream out(p, std::ios::binary);
    std::string doc = R"({"emails":[)";
    const size_t budget = tessaron::localengine::kMaxRecordJsonBytes - 4096;
    for (int i = 0;; ++i) {
      std::string mail = i % 50 == 7   ? R"({"subject":"Weekly digest","sender":"noreply"})"
                         : i % 90 == 3 ? R"({"subject":"password=hunter2","sender":"Bo"})"
                                       : R"({"subject":"PO )" + std::to_string(100000 + i) +
                                             R"(","sender":"Ann"})";
      if (doc.size() + mail.size() + 3 > budget) break;
      if (i > 0) doc += ',';
      doc += mail;
    }
    doc += "]}";
    out << doc;
    return p;
  }();
  return path;
}

// Runs the program to its end with its output discarded: its peak resident memory in MiB and
// its wall time, or a negative memory when it failed.
std::pair<double, double> runMeasured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, 0};
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, ms};
  return {static_cast<double>(usage.ru_maxrss) / 1024.0, ms};
}

void BM_SanitizeAtTheLimit(benchmark::State& state) {
  const fs::path& file = signalsFile();
  const double fileMiB = static_cast<double>(fs::file_size(file)) / (1 << 20);
  std::pair<double, double> ours{0, 0}, python{0, 0};
  for (auto _ : state) {
    ours = runMeasured({TESSARON_ENGINE_TOOL, "sanitize", file.string()});
    python = runMeasured(
        {"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", file.string()});
    if (ours.first < 0) {
      state.SkipWithError("tessaron-engine sanitize failed");
      return;
    }
  }
  fs::remove(file);
  state.counters["file_MiB"] = fileMiB;
  state.counters["ours_peak_MiB"] = ours.first;
  state.counters["ours_ms"] = ours.second;
  state.counters["ratio_to_file"] = ours.first / fileMiB;
  state.counters["python_json_load_peak_MiB"] = python.first;
}
BENCHMARK(BM_SanitizeAtTheLimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

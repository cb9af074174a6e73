// The capture queue's enqueue of 64-exchange posts with 16 KiB of bodies (decode, normalise,
// redact, seal, durable write of one batch file) against `dd conv=fsync` writing as many files of
// the batch file's size, one dd per file, in the same run and folder's file system. The goal is at
// least half dd's files per second; the ratio is reported as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/format.h"
#include "frontend/desktop/networkcapture/test_support.h"
#include "testing/bench_dir.h"

extern char** environ;

namespace tessaron::networkcapture {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("capture-bench"); }

// 64 exchanges whose response bodies come to 16 KiB in all (256 bytes each).
std::string post(int n) {
  std::string out = "[";
  for (int i = 0; i < 64; ++i) {
    if (i) out += ",";
    out += exchangeText(core::Format("b%d-e%d", static_cast<int64_t>(n), static_cast<int64_t>(i)),
                        1, "api.example.com", std::string(256, 'x'));
  }
  return out + "]";
}

void clearQueue(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
}

bool runDD(const fs::path& file, size_t size) {
  std::string of = "of=" + file.string(), bs = "bs=" + std::to_string(size);
  std::vector<std::string> args = {"dd",      "if=/dev/zero", of,           bs,
                                   "count=1", "conv=fsync",   "status=none"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Enqueue64x16KiB_vs_DdFsync(benchmark::State& state) {
  fs::path dir = workDir() / "capture";
  fs::create_directories(dir / "queue");
  Config cfg;
  cfg.Directory = dir.string();
  cfg.Key = "bench";
  cfg.Source = testSource();
  Manager manager(cfg, nullptr, nullptr, nullptr);
  ManagerTestPeer peer(manager);
  std::vector<std::string> posts;
  for (int i = 0; i < 16; ++i) posts.push_back(post(i));

  int64_t files = 0;
  double enqueueSeconds = 0;
  size_t fileSize = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (core::Error err = peer.enqueue(posts[files % posts.size()])) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    enqueueSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++files;
    if (files % 512 == 0) {
      state.PauseTiming();
      clearQueue(dir / "queue");
      state.ResumeTiming();
    }
  }
  for (const auto& e : fs::directory_iterator(dir / "queue")) fileSize = fs::file_size(e.path());
  clearQueue(dir / "queue");

  fs::path ddDir = workDir() / "dd";
  fs::create_directories(ddDir);
  auto start = Clock::now();
  for (int64_t i = 0; i < files; ++i) {
    if (!runDD(ddDir / ("f" + std::to_string(i)), fileSize)) {
      state.SkipWithError("dd failed");
      return;
    }
  }
  double ddSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  clearQueue(ddDir);

  double enqueueRate = static_cast<double>(files) / enqueueSeconds;
  double ddRate = static_cast<double>(files) / ddSeconds;
  state.counters["post_bytes"] = static_cast<double>(posts[0].size());
  state.counters["file_bytes"] = static_cast<double>(fileSize);
  state.counters["enqueue_files_per_s"] = enqueueRate;
  state.counters["dd_files_per_s"] = ddRate;
  state.counters["ratio_vs_dd"] = enqueueRate / ddRate;  // goal: 0.5 or more
}
BENCHMARK(BM_Enqueue64x16KiB_vs_DdFsync)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace tessaron::networkcapture

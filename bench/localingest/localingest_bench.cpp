// WatermarkStore::Save of one source holding 50,000 content hashes, against python3's
// json.dump(..., indent=2, sort_keys=True) of the same records in the same run (target: at most
// 1.0x the peer's time). Save does more than the peer: it also writes a temporary file, flushes
// it to disk and renames it; the encoding alone is measured beside it.
//
// The files go to $TMPDIR/tessaron-localingest-bench; the peer runs under
// $TESSARON_BENCH_PYTHON, /usr/bin/python3 by default.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/localingest/localingest.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;

constexpr int kHashes = 50000;

std::string Python() {
  const char* p = std::getenv("TESSARON_BENCH_PYTHON");
  return p != nullptr && *p != '\0' ? p : "/usr/bin/python3";
}

fs::path Dir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir =
      fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tessaron-localingest-bench";
  fs::create_directories(dir);
  return dir;
}

// CPU time of this process over all its threads. Child processes are not counted, so the Python
// peer has to report its own CPU seconds.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Builds the map on the first call and returns the same one afterwards. The benchmarks call it
// before their first clock reading, so building it is not timed, and they all work on identical
// records.
const localingest::WatermarkMap& Records() {
  static const localingest::WatermarkMap map = [] {
    localingest::WatermarkMap m;
    localingest::SourceWatermark& w = m["work-mail"];
    w.SourceID = "work-mail";
    w.Provider = "gmail";
    w.Status = localingest::kStatusBackfilling;
    w.Live.Kind = "history_id";
    w.Live.Position = "h-1844674407";
    w.Backfill.TotalDocs = kHashes;
    w.Backfill.BackfillDepthYears = 5;
    for (int i = 0; i < kHashes; ++i) {
      std::string key = localingest::dedupKey("gmail", "msg-" + std::to_string(1000000 + i));
      w.ContentHashes[key] = core::Sha256Hex(key);
      w.HashOrder.push_back(key);
    }
    return m;
  }();
  return map;
}

struct Result {
  double wall = 0, cpu = 0;
  size_t bytes = 0;
};
// Filled by the benchmarks under the names Save, encode and json.dump, and read by Summary() once
// they have run. A benchmark that was filtered out, or stopped before storing its result, has no
// entry.
std::map<std::string, Result> g_results;

void BM_WatermarkSave(benchmark::State& state) {
  auto store = localingest::NewWatermarkStore(Dir().string(), "tenant", "subject");
  if (!store.ok()) {
    state.SkipWithError(store.error().text().c_str());
    return;
  }
  const auto& records = Records();
  // Starts far above a real measurement so that the first iteration replaces it. The wall and CPU
  // minima are kept separately and can come from different iterations.
  Result best{1e30, 1e30, 0};
  for (auto _ : state) {
    // The CPU reading starts before the wall clock and ends after it, so the wall time leaves out
    // the CPU clock calls.
    double c0 = CpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    core::Error err = (*store)->Save(records, core::Time(std::chrono::seconds(1'800'000'000)));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    double cpu = CpuSeconds() - c0;
    if (err) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
    // Google Benchmark averages these manual times over the iterations, while Summary() prints the
    // minimum, so the two figures can differ.
    state.SetIterationTime(wall);
  }
  best.bytes = fs::file_size((*store)->Path());
  state.counters["bytes"] = static_cast<double>(best.bytes);
  g_results["Save"] = best;
}

void BM_WatermarkEncode(benchmark::State& state) {
  const auto& records = Records();
  Result best{1e30, 1e30, 0};
  for (auto _ : state) {
    double c0 = CpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::string text =
        localingest::EncodeWatermarkFile(records, core::Time(std::chrono::seconds(1)));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    // Gives the text a visible use, so the compiler can't drop the encoding as dead work. The
    // string is freed at the end of the iteration, after both clocks are read.
    benchmark::DoNotOptimize(text.data());
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, CpuSeconds() - c0);
    best.bytes = text.size();
    state.SetIterationTime(wall);
  }
  g_results["encode"] = best;
}

void BM_PythonJsonDump(benchmark::State& state) {
  fs::path src = Dir() / "records.json";
  if (core::Error err = core::WriteFileAtomic(
          src, localingest::EncodeWatermarkFile(Records(), core::Time(std::chrono::seconds(1))))) {
    state.SkipWithError(err.text().c_str());
    return;
  }
  // LOCALINGEST_BENCH_DIR must be a string literal, as it is joined to its neighbours at compile
  // time. The single quotes keep a path with spaces as one argument for the shell that popen
  // starts.
  std::string cmd = Python() + " " LOCALINGEST_BENCH_DIR "/json_dump_peer.py '" + src.string() +
                    "' '" + (Dir() / "peer.json").string() + "' 5";
  for (auto _ : state) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("cannot start python3");
      return;
    }
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Comes after reading to the end of the output, since a child can block on a full pipe. The
    // result is a wait status, which needs the macros to tell an exit code from a signal.
    int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("python3 json.dump failed");
      return;
    }
    Result r;
    // The reported time is the one the script prints, wall then CPU in seconds, not the time from
    // popen to pclose.
    std::istringstream(out) >> r.wall >> r.cpu;
    g_results["json.dump"] = r;
    state.SetIterationTime(r.wall);
  }
}

BENCHMARK(BM_WatermarkSave)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatermarkEncode)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonDump)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Summary() {
  auto peer = g_results.find("json.dump");
  if (peer == g_results.end()) return;
  std::printf("\n");
  for (const char* k : {"Save", "encode"}) {
    auto o = g_results.find(k);
    if (o == g_results.end()) continue;
    // A ratio below 1 means this code was faster: 40 ms against the peer's 80 ms prints 0.50x.
    std::printf(
        "%-6s wall %8.2f ms vs json.dump %8.2f ms: %.2fx its time | CPU %8.2f ms vs %8.2f ms: "
        "%.2fx (target <= 1.0x for Save)\n",
        k, o->second.wall * 1e3, peer->second.wall * 1e3, o->second.wall / peer->second.wall,
        o->second.cpu * 1e3, peer->second.cpu * 1e3, o->second.cpu / peer->second.cpu);
  }
  if (auto s = g_results.find("Save"); s != g_results.end()) {
    std::printf("file: %zu bytes, %d content hashes\n", s->second.bytes, kHashes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the run because g_results is filled by it; without the peer's entry nothing is
  // printed.
  Summary();
  return 0;
}

// A session's screen against node running the same emulator scripts, in one run. The material is
// a 64 MiB recording (TESSARON_BENCH_MIB changes it): half base64 lines of random bytes, half the
// coloured `ls -lR --color=always /usr` listing (its line ends as a terminal gives them), fed in
// 16 KiB events through one screen observer at 200 x 100. The observer's queue holds 64 KiB, so
// four events are in flight and it publishes a snapshot after each four; node gets the same
// writes with a snapshot after each four (screen_peer.js, with our adapter script). Three rounds
// each, alternating; the counters give the best MB/s of each and ours_per_peer (target: at least
// 0.8).
//
// The second benchmark takes snapshots of a 200 x 100 screen full of coloured runs and reports
// their p99 in milliseconds (target: at most 5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/terminalconnector/output.h"
#include "frontend/desktop/terminalemulator/terminalemulator.h"

namespace {

namespace tc = tessaron::terminalconnector;
namespace te = tessaron::terminalemulator;
namespace core = tessaron::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr int kColumns = 200;
constexpr int kRows = 100;
constexpr size_t kEventsPerSnapshot = tc::kObserverQueueBytes / tc::kCaptureReadBytes;

size_t RecordingBytes() {
  const char* mib = std::getenv("TESSARON_BENCH_MIB");
  size_t n = mib != nullptr && *mib != '\0' ? std::strtoul(mib, nullptr, 10) : 64;
  return std::max<size_t>(n, 1) << 20;
}

std::string Listing() {
  std::string out;
  FILE* p = ::popen("ls -lR --color=always /usr 2>/dev/null", "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') out.push_back('\r');
      out.push_back(buf[i]);
    }
  }
  ::pclose(p);
  return out;
}

// The recording, written once to a file that goes at exit. The path is never destroyed: the
// handler registered while it is made runs after the destructors of statics made before it
// ends, so a static path would already be gone when the handler reads it.
const fs::path& Recording() {
  static const fs::path& path = *new fs::path([] {
    std::string tmpl = (fs::temp_directory_path() / "screen-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    size_t total = RecordingBytes();
    std::string data;
    data.reserve(total + 4096);
    while (data.size() < total / 2) {
      data += core::Base64Encode(core::RandomBytes(57));
      data += "\r\n";
    }
    std::string listing = Listing();
    if (listing.empty()) listing = "\x1b[01;34mdir\x1b[0m  file\r\n";
    while (data.size() < total)
      data.append(listing, 0, std::min(listing.size(), total - data.size()));
    fs::path file = dir / "recording";
    std::ofstream(file, std::ios::binary) << data;
    std::atexit([] { fs::remove_all(Recording().parent_path()); });
    return file;
  }());
  return path;
}

bool CaughtUp(const tc::ScreenState& state) {
  if (!state.observer()) return false;
  for (;;) {
    auto [view, changed] = state.observer()->snapshot();
    if (!view.pending) return view.reason.empty();
    changed->WaitFor(core::Context(), 1s);
  }
}

// Seconds, or negative when the screen stopped.
double Ours(const std::string& data) {
  auto pool = tc::ObserverPool::New();
  tc::ScreenState state = tc::newScreen(pool, kColumns, kRows, std::make_shared<tc::ReplyQueue>());
  if (!CaughtUp(state)) return -1;  // the engine's set-up is not timed
  auto start = Clock::now();
  size_t inFlight = 0;
  uint64_t end = 0;
  for (size_t at = 0; at < data.size(); at += tc::kCaptureReadBytes) {
    std::string_view chunk = std::string_view(data).substr(at, tc::kCaptureReadBytes);
    if (inFlight + chunk.size() > tc::kObserverQueueBytes) {
      if (!CaughtUp(state)) return -1;
      inFlight = 0;
    }
    end += chunk.size();
    inFlight += chunk.size();
    state.write(chunk, end);
  }
  state.finish(end, false);
  if (!state.observer()->waitDone(60s)) return -1;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!state.observe("", tc::kObserverFrameBytes).first.Available) return -1;
  return seconds;
}

double Peer() {
  std::string cmd = std::string("node ") + SCREEN_PEER + " " + ASSETS_DIR +
                    "/node_modules/@xterm/headless/lib-headless/xterm-headless.js " + ASSETS_DIR +
                    "/node_modules/@xterm/addon-unicode-graphemes/lib/addon-unicode-graphemes.js " +
                    ADAPTER_JS + " " + Recording().string() + " " + std::to_string(kColumns) + " " +
                    std::to_string(kRows) + " " + std::to_string(kEventsPerSnapshot);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return -1;
  auto j = core::ParseJson(out);
  if (!j.ok() || !j->contains("seconds")) return -1;
  return (*j)["seconds"].get<double>();
}

void BM_ScreenAgainstNode(benchmark::State& state) {
  std::string data;
  {
    std::ifstream in(Recording(), std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  for (auto _ : state) {
    double ours = 1e9, peer = 1e9, total = 0;
    for (int round = 0; round < kRounds; ++round) {
      double o = Ours(data);
      double q = Peer();
      if (o < 0 || q < 0) {
        state.SkipWithError(o < 0 ? "the screen stopped" : "node failed");
        return;
      }
      ours = std::min(ours, o);
      peer = std::min(peer, q);
      total += o + q;
    }
    state.SetIterationTime(total);
    state.counters["ours_MBps"] = mb / ours;
    state.counters["node_MBps"] = mb / peer;
    state.counters["ours_per_peer"] = (mb / ours) / (mb / peer);
    state.counters["bytes"] = static_cast<double>(data.size());
  }
}

void BM_ColourSnapshot(benchmark::State& state) {
  auto engine = te::Engine::New(core::Context(), {.Columns = kColumns, .Rows = kRows});
  if (!engine.ok()) {
    state.SkipWithError(engine.error().text().c_str());
    return;
  }
  // Every row a run of coloured words, bold and underlined in turn.
  for (int y = 0; y < kRows; ++y) {
    std::string row = "\x1b[" + std::to_string(y + 1) + ";1H";
    for (int w = 0; w < 20; ++w) {
      row += "\x1b[" + std::string(w % 2 ? "1;" : "4;") + "38;5;" + std::to_string((y + w) % 256) +
             "m word" + std::to_string(w % 10) + "  \x1b[0m";
    }
    te::Replies replies;
    if (core::Error err = (*engine)->Feed(core::Context(), row, &replies)) {
      state.SkipWithError(err.text().c_str());
      return;
    }
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto start = Clock::now();
    auto frame = (*engine)->Snapshot(core::Context());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!frame.ok()) {
      state.SkipWithError(frame.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame->Styles.size());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(BM_ScreenAgainstNode)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ColourSnapshot)->Iterations(500)->Unit(benchmark::kMillisecond);

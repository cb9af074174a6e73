// The signed tool loop must show text as soon as a plain HTTP client would and spend little CPU
// on the way:
//   - TurnVsCurl: one turn of the loop (the program's streamed exchange, the same road
//     tessaron-pilot takes) with a tool round and then a 32 KB answer streamed in 4-byte deltas
//     by the loopback gateway, which waits 20 ms before the first byte of each answer; beside it
//     `curl -N` reads the same answer stream from the same gateway. Turns and curl runs
//     alternate; medians of each.
//     first_text_ms: from the tool's label (the moment the answer's request is made) to the
//     first visible text; curl_first_data_ms: from curl's start to its first "data:" line.
//     Target: first_text_ms <= curl_first_data_ms + 5.
//     loop_cpu_ms: the turn's CPU time on its own thread, tools excluded; curl_cpu_ms: curl's
//     user and system time. Target: loop_cpu_ms <= 2 x curl_cpu_ms.
//     handed_MB: the bytes handed to the text handler in one turn (the whole text so far, each
//     time it grows).
// Run by hand: scripts/bench pilotchat_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "testing/fake_inference/fake_inference.h"
#include "tools/pilotchat/driver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using Clock = std::chrono::steady_clock;

constexpr size_t kAnswerBytes = 32 << 10;
constexpr size_t kDeltaBytes = 4;
constexpr auto kFirstByte = std::chrono::milliseconds(20);

std::vector<std::string> answerChunks() {
  const std::string words = "The quick brown fox jumps over the lazy dog. ";
  std::vector<std::string> texts;
  for (size_t n = 0; n < kAnswerBytes; n += kDeltaBytes) {
    std::string piece;
    for (size_t i = 0; i < kDeltaBytes; ++i) piece += words[(n + i) % words.size()];
    texts.push_back(std::move(piece));
  }
  testing::StreamedTurn t;
  t.model = "deepseek/deepseek-v4.1-flash-1017";
  t.texts = std::move(texts);
  return testing::StreamedTurnChunks(t);
}

testing::GatewayAnswer answer() {
  testing::GatewayAnswer a = testing::GatewayAnswer::Events(answerChunks());
  a.first_delay = kFirstByte;
  return a;
}

testing::GatewayAnswer toolRound() {
  testing::StreamedTurn t;
  t.model = "deepseek/deepseek-v4.1-flash-1017";
  t.calls = {{"", "search_local_files", R"({"query":"q3 forecast"})"}};
  t.finish = "tool_calls";
  testing::GatewayAnswer a = testing::GatewayAnswer::Events(testing::StreamedTurnChunks(t));
  a.first_delay = kFirstByte;
  return a;
}

double threadCPUms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct TurnFigures {
  double firstTextMs = -1;
  double cpuMs = -1;
  double handedBytes = 0;
};

TurnFigures turn(testing::FakeInference& gw) {
  gw.Push(toolRound());
  gw.Push(answer());
  pilotchat::driver::Exchanges x = pilotchat::driver::gatewayExchanges(
      core::Format("http://127.0.0.1:%d", static_cast<int64_t>(gw.port())), "bench");
  pilotchat::PilotChat chat(pilotchat::driver::loopDeps(x, true, "org_bench"));
  pilotchat::PilotChatRunTrace trace;
  pilotchat::ToolLoopInput in{chatdojo::DefaultPolicy(), "how is the q3 forecast?", &trace};
  TurnFigures f;
  Clock::time_point labelAt{}, firstTextAt{};
  const double cpu0 = threadCPUms();
  auto r = chat.runTessaronInferenceToolLoop(
      core::Context::Background(), "You are the pilot.", {},
      [&](const std::string& text) {
        if (labelAt == Clock::time_point{}) {
          labelAt = Clock::now();  // the tool round's label comes first
          return;
        }
        if (firstTextAt == Clock::time_point{}) firstTextAt = Clock::now();
        f.handedBytes += static_cast<double>(text.size());
      },
      in);
  f.cpuMs = threadCPUms() - cpu0;
  for (const auto& t : trace.tools) f.cpuMs -= static_cast<double>(t.DurationMs);
  if (!r.ok() || r->size() != kAnswerBytes || firstTextAt == Clock::time_point{}) return {};
  f.firstTextMs = std::chrono::duration<double, std::milli>(firstTextAt - labelAt).count();
  return f;
}

struct CurlFigures {
  double firstDataMs = -1;
  double cpuMs = -1;
};

CurlFigures curl(testing::FakeInference& gw, const fs::path& body) {
  gw.Push(answer());
  std::vector<std::string> args = {"curl",
                                   "-sN",
                                   "-X",
                                   "POST",
                                   "-H",
                                   "Content-Type: application/json",
                                   "-H",
                                   "Authorization: Bearer bench",
                                   "--data-binary",
                                   "@" + body.string(),
                                   gw.url()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  CurlFigures f;
  if (rc != 0) {
    close(pipefd[0]);
    return f;
  }
  std::string seen;
  char buf[65536];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    if (f.firstDataMs < 0) {
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find("data:") != std::string::npos && seen.find('\n') != std::string::npos) {
        f.firstDataMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
  }
  close(pipefd[0]);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  f.cpuMs = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
            (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void TurnVsCurl(benchmark::State& state) {
  testing::FakeInference gw;
  if (gw.Start()) {
    state.SkipWithError("the loopback gateway did not start");
    return;
  }
  fs::path body = fs::temp_directory_path() /
                  core::Format("pilotchat-bench-%d.json", static_cast<int64_t>(getpid()));
  std::ofstream(body)
      << R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  std::vector<double> first, cpu, cFirst, cCpu;
  double handed = 0;
  for (auto _ : state) {
    (void)turn(gw);  // warm both once, then alternate
    (void)curl(gw, body);
    for (int i = 0; i < 11; ++i) {
      TurnFigures t;
      CurlFigures c;
      if (i % 2 == 0) {
        t = turn(gw);
        c = curl(gw, body);
      } else {
        c = curl(gw, body);
        t = turn(gw);
      }
      if (t.firstTextMs < 0 || c.firstDataMs < 0 || c.cpuMs < 0) {
        state.SkipWithError("a turn or a curl run failed");
        fs::remove(body);
        return;
      }
      first.push_back(t.firstTextMs);
      cpu.push_back(t.cpuMs);
      cFirst.push_back(c.firstDataMs);
      cCpu.push_back(c.cpuMs);
      handed = t.handedBytes;
    }
  }
  fs::remove(body);
  state.counters["first_text_ms"] = median(first);
  state.counters["curl_first_data_ms"] = median(cFirst);
  state.counters["first_text_lead_ms"] = median(cFirst) + 5 - median(first);
  state.counters["loop_cpu_ms"] = median(cpu);
  state.counters["curl_cpu_ms"] = median(cCpu);
  state.counters["cpu_ratio"] = median(cpu) / median(cCpu);
  state.counters["handed_MB"] = handed / 1e6;
}
BENCHMARK(TurnVsCurl)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

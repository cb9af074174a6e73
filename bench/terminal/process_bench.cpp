// A session's process read to its end against script -q -c, in one run: the command
// "head -c 100M /dev/urandom | base64" (TESSARON_BENCH_MIB changes the size) on a
// pseudo-terminal, its output read through Process until it ends and the exit collected, against
// script copying the same command's terminal to /dev/null. Three rounds each, alternating; the
// counters give the best wall time of each and ours_per_peer (target: at most 1.1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "frontend/desktop/terminalconnector/terminalconnector.h"

extern char** environ;

namespace {

namespace tc = tessaron::terminalconnector;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

std::string Command() {
  const char* mib = std::getenv("TESSARON_BENCH_MIB");
  return "head -c " + std::string(mib != nullptr && *mib != '\0' ? mib : "100") +
         "M /dev/urandom | base64";
}

// Wall seconds, or a negative number on failure; *bytes counts what was read.
double Ours(const std::string& command, size_t* bytes) {
  auto start = Clock::now();
  auto p =
      tc::startPtyProcess({.Executable = "sh", .Args = {"-c", command}, .Columns = 80, .Rows = 24});
  if (!p.ok()) return -1;
  static char buf[64 << 10];
  *bytes = 0;
  for (auto n = (*p)->Read(buf); n.ok(); n = (*p)->Read(buf)) *bytes += *n;
  auto code = (*p)->Wait();
  if (!code.ok() || *code != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Peer(const std::string& command) {
  auto start = Clock::now();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string cmd = command;
  char* argv[] = {const_cast<char*>("script"),    const_cast<char*>("-q"),
                  const_cast<char*>("-c"),        cmd.data(),
                  const_cast<char*>("/dev/null"), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "script", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReadToTheEnd(benchmark::State& state) {
  const std::string command = Command();
  for (auto _ : state) {
    double ours = 1e9, peer = 1e9, total = 0;
    size_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
      double o = Ours(command, &bytes);
      double q = Peer(command);
      if (o < 0 || q < 0) {
        state.SkipWithError(o < 0 ? "the process failed" : "script failed");
        break;
      }
      ours = std::min(ours, o);
      peer = std::min(peer, q);
      total += o + q;
    }
    state.SetIterationTime(total);
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ours_per_peer"] = ours / peer;
    state.counters["bytes_read"] = static_cast<double>(bytes);
  }
}

}  // namespace

BENCHMARK(BM_ReadToTheEnd)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

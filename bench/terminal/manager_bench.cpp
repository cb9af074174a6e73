// The session manager under load against a tmux server, in one run: eight sessions each cat the
// same recording (64 MiB of base64 text; TESSARON_BENCH_MIB changes the size) to its end while a
// ninth, quiet session prints a time stamp every 50 ms and is read with Wait; then eight tmux
// windows cat the same file. Counters: the CPU seconds of this process (the manager, its
// observers and emulators) and of the tmux server, cpu_per_tmux (target: at most 2); the peak
// RSS once all eight run and at the end (flat: no growth with the bytes that pass) beside tmux's;
// and the p99 of the delay from a stamp's writing to the Read that returns it (target: at most
// 20 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "frontend/desktop/terminalconnector/manager.h"

namespace {

namespace tc = tessaron::terminalconnector;
namespace core = tessaron::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the number of busy sessions and of tmux windows alike, so both sides carry the same load.
constexpr int kSessions = 8;

int Mib() {
  const char* mib = std::getenv("TESSARON_BENCH_MIB");
  return mib != nullptr && *mib != '\0' ? std::atoi(mib) : 64;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Returns what the command wrote to its standard output, or an empty string if it could not be
// started; the exit status is dropped.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// User plus system time of one process from /proc, or -1 if its stat cannot be read. Children are
// not included, so for the tmux server the cost of the cat processes stays out. With 100 ticks a
// second, 250 user and 50 system ticks give 3 seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold spaces or a closing one, so fields
  // are counted from the last ")". Skipping two characters lands on field 3, which is why the loop
  // starts at 3; fields 14 and 15 are the user and system ticks.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmHWM or VmRSS in MiB.
double MemoryMib(pid_t pid, std::string_view field) {
  // The caller passes the field with its colon. The kernel gives the value in kB, so 204800
  // becomes 200 MiB; a missing field or process gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// RUSAGE_SELF adds up all threads of this process but not its children, which matches what
// CpuSeconds reads for the tmux server.
double SelfCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Ours {
  // cpu stays at -1 when the manager cannot be made, and the benchmark takes a negative value as
  // failure.
  double cpu = -1, rssRunning = 0, rssEnd = 0, p99Ms = 0;
  size_t stamps = 0;
};

Ours RunManager(const fs::path& dir, const std::string& file) {
  Ours r;
  const tc::Scope scope{"bench", "bench", "bench", "bench"};
  // The limit leaves room for the quiet session beside the busy ones. Authorize returns an empty
  // error, which means allowed.
  auto made =
      tc::Manager::New({.Directory = (dir / "account").string(),
                        .MaxSessions = kSessions + 1,
                        .Authorize = [](const core::Context&, const tc::Scope&, std::string_view,
                                        std::string_view) { return core::Error(); }});
  if (!made.ok()) return r;
  tc::Manager& m = **made;
  auto create = [&](std::vector<std::string> args) {
    tc::Session s;
    core::Error err = m.Create(core::Context(), scope,
                               {.OperationID = core::NewUuidV4().String(),
                                .SessionID = core::NewUuidV4().String(),
                                .Executable = "sh",
                                .Args = std::move(args),
                                .Cwd = dir.string(),
                                .Columns = 200,
                                .Rows = 50},
                               &s);
    return err ? std::string() : s.ID;
  };
  // The stamp is wall-clock time in nanoseconds, written by the shell just before each sleep.
  std::string quiet = create({"-c", "while :; do date +%s%N; sleep 0.05; done"});
  std::atomic<bool> stop = false;
  std::vector<double> delays;
  // Until the join below, delays belongs to this thread alone, so it needs no lock.
  std::thread reader([&] {
    uint64_t cursor = 0;
    std::string pending;
    while (!stop) {
      auto f = m.Read(
          core::Context(), scope,
          {.SessionID = quiet, .Format = "text", .Cursor = cursor, .Limit = 65536, .Wait = 1s});
      if (!f.ok()) return;
      // Taken once, straight after Read returns, so parsing is not counted as delay. It has to be
      // the system clock because that is the one date prints from.
      auto now = std::chrono::system_clock::now().time_since_epoch();
      cursor = f->NextCursor;
      // A read may end in the middle of a line; the rest waits in pending until its newline
      // arrives.
      pending += f->Data;
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // Skips blank lines and short fragments, since std::stod throws when it finds no number.
        if (line.size() < 10) continue;
        double stamp = std::stod(line);
        // Nanoseconds to milliseconds: a gap of 5,000,000 gives 5. A double holds stamps of this
        // size to within a few hundred nanoseconds, far finer than the result needs.
        delays.push_back((static_cast<double>(now / 1ns) - stamp) / 1e6);
      }
    }
  });

  double cpu0 = SelfCpu();
  std::vector<std::string> busy;
  for (int i = 0; i < kSessions; ++i) busy.push_back(create({"-c", "cat '" + file + "'"}));
  // Gives the sessions time to get going before the first memory reading.
  std::this_thread::sleep_for(2s);
  r.rssRunning = MemoryMib(::getpid(), "VmRSS:");
  // Waiting for them one after another ends when the slowest has exited. A failed Status also ends
  // the wait, so a session that was never created cannot hang the loop.
  for (const std::string& id : busy) {
    for (;;) {
      auto s = m.Status(core::Context(), id, scope);
      if (!s.ok() || s->ExitedAt) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  // Read before the shutdown below, so stopping the reader and closing the manager are not charged
  // to the run.
  r.cpu = SelfCpu() - cpu0;
  r.rssEnd = MemoryMib(::getpid(), "VmRSS:");
  // The reader uses both m and delays, so it is joined before the manager is closed and the delays
  // are sorted.
  stop = true;
  reader.join();
  (void)m.Close();
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    // With 200 delays the index is 198, the second largest.
    r.p99Ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
  }
  r.stamps = delays.size();
  return r;
}

struct Peer {
  double cpu = -1, rss = 0;
};

Peer RunTmux(const fs::path& dir, const std::string& file) {
  Peer r;
  // A socket named after this process gives the benchmark its own tmux server, apart from one the
  // user may be running, and the empty configuration keeps personal settings out.
  std::string sock = "tessaron-bench-" + std::to_string(::getpid());
  std::string tmux = "tmux -L " + sock + " -f /dev/null ";
  // The sleeping window keeps the server alive throughout, at the same 200 by 50 size as the
  // manager's sessions.
  if (Shell(tmux + "new-session -d -x 200 -y 50 'sleep 100000'") != 0) return r;
  // Without this a window would vanish when its cat ends, and the loop below could not count it as
  // dead.
  Shell(tmux + "set-option -g remain-on-exit on >/dev/null");
  pid_t server = std::atoi(Capture(tmux + "display-message -p '#{pid}'").c_str());
  double cpu0 = CpuSeconds(server);
  for (int i = 0; i < kSessions; ++i) Shell(tmux + "new-window -d \"cat '" + file + "'\"");
  for (;;) {
    // Prints one 0 or 1 per pane. The sleeping pane stays at 0, so only finished cats are counted.
    std::string dead = Capture(tmux + "list-panes -a -F '#{pane_dead}'");
    if (std::count(dead.begin(), dead.end(), '1') >= kSessions) break;
    std::this_thread::sleep_for(50ms);
  }
  // Both figures come from /proc and must be read before the server is killed. VmHWM is the peak,
  // so one reading at the end is enough.
  r.cpu = CpuSeconds(server) - cpu0;
  r.rss = MemoryMib(server, "VmHWM:");
  Shell(tmux + "kill-server");
  (void)dir;
  return r;
}

void BM_EightSessionsAndAQuietOne(benchmark::State& state) {
  // mkdtemp writes the final name into the string it is given, hence the mutable local.
  std::string tmpl = (fs::temp_directory_path() / "manager-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  std::string file = (dir / "recording").string();
  // base64 lines of 76 characters: 3/4 of the input bytes make the file's size.
  Shell("head -c " + std::to_string(Mib() * 3 / 4) + "M /dev/urandom | base64 > '" + file + "'");
  for (auto _ : state) {
    auto start = Clock::now();
    Ours ours = RunManager(dir, file);
    Peer peer = RunTmux(dir, file);
    if (ours.cpu < 0 || peer.cpu < 0) {
      state.SkipWithError(ours.cpu < 0 ? "the manager failed" : "tmux failed");
      break;
    }
    // Covers both runs together; the comparison itself is in the counters.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["cpu_s"] = ours.cpu;
    state.counters["tmux_cpu_s"] = peer.cpu;
    // The floor keeps the ratio finite when tmux used too little CPU time to register.
    state.counters["cpu_per_tmux"] = ours.cpu / std::max(peer.cpu, 0.01);
    state.counters["rss_running_mib"] = ours.rssRunning;
    state.counters["rss_end_mib"] = ours.rssEnd;
    state.counters["tmux_peak_rss_mib"] = peer.rss;
    state.counters["quiet_read_p99_ms"] = ours.p99Ms;
    state.counters["quiet_reads"] = static_cast<double>(ours.stamps);
  }
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_EightSessionsAndAQuietOne)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// How soon and how lightly the program's window starts, against a bare WebKitGTK window of our
// own (bare_window.c): each is started five times the same way, in turns, as a child process in a
// fresh temporary home under the same X server, and measured from the start of its own process. For
// the program, the times are its start-up trace (the debug log); for the bare window, its own
// lines. Figures: the window mapped, the first screen painted against the bare page's load, the
// web process's PSS once idle (5 s after the first screen), and the CPU time of every process of
// each over a quiet minute (TESSARON_BENCH_IDLE_SECONDS to change it) on the first start.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench/window/window_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

extern char** environ;

namespace tessaron {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kStarts = 5;

// A child with its standard output and error on one pipe, read line by line.
class Started {
 public:
  Started(const std::string& program, const fs::path& cwd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Started() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  pid_t pid() const { return pid_; }

  // Reads until a line matches, or the bound passes; the first group of the match, or "".
  std::string WaitFor(const std::regex& want, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        log_ += line + "\n";
        std::smatch m;
        if (std::regex_search(line, m, want)) return m.size() > 1 ? m[1].str() : line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string& log() const { return log_; }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      // Keep the pipe drained so the child never blocks on a full pipe while it ends.
      (void)WaitFor(std::regex("$^"), 50ms);
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_, log_;
};

std::vector<pid_t> withDescendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (pid_t pid : testing::DescendantProcesses(root)) out.push_back(pid);
  return out;
}

std::string cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long pssKB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, rest;
  while (rollup >> key) {
    if (key == "Pss:") {
      long kb = 0;
      rollup >> kb;
      return kb;
    }
    std::getline(rollup, rest);
  }
  return -1;
}

// The PSS of the first process below root whose command line holds `name` (root itself for "").
long pssOf(pid_t root, const std::string& name) {
  if (name.empty()) return pssKB(root);
  for (pid_t pid : withDescendants(root)) {
    if (pid != root && cmdline(pid).find(name) != std::string::npos) return pssKB(pid);
  }
  return -1;
}

// User and system time of the processes, in clock ticks.
long long cpuTicks(const std::vector<pid_t>& pids) {
  long long total = 0;
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // utime and stime are the 14th and 15th fields; the state is the 3rd.
    for (int i = 3; i < 14; ++i) rest >> field;
    long long utime = 0, stime = 0;
    rest >> utime >> stime;
    total += utime + stime;
  }
  return total;
}

struct Start {
  long mappedMs = -1, shownMs = -1;  // shown: the bare page loaded, the program's first screen
  long webKB = -1, networkKB = -1, mainKB = -1;
  double idleCpuPercent = -1;
  std::string failed;
};

int idleSeconds() {
  const char* s = std::getenv("TESSARON_BENCH_IDLE_SECONDS");
  return s ? std::max(0, std::atoi(s)) : 60;
}

Start startOnce(bool bare, bool measureIdle) {
  Start r;
  testing::TempHome home;
  home.Set("TESSARON_LOG_LEVEL", "debug");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  Started child(bare ? TESSARON_BARE_WINDOW_PATH : TESSARON_PROGRAM_PATH, home.work());
  if (child.pid() <= 0) {
    r.failed = "could not start";
    return r;
  }
  const std::regex mapped(bare ? R"(^mapped (\d+))" : R"(step="window mapped" ms=(\d+))");
  const std::regex shown(bare ? R"(^loaded (\d+))" : R"(step="first screen painted" ms=(\d+))");
  std::string m = child.WaitFor(mapped, 60s);
  std::string s = m.empty() ? "" : child.WaitFor(shown, 60s);
  if (m.empty() || s.empty()) {
    r.failed = "no start seen:\n" + child.log();
    return r;
  }
  r.mappedMs = std::stol(m);
  r.shownMs = std::stol(s);
  if (!bare) {
    (void)child.WaitFor(std::regex(R"(step="preload done")"), 30s);
    // The whole start-up trace of this start, step by step.
    const std::regex step(R"re(step="([^"]+)" ms=(\d+))re");
    const std::string& log = child.log();
    std::string trace;
    for (std::sregex_iterator it(log.begin(), log.end(), step), end; it != end; ++it) {
      trace += "  " + (*it)[1].str() + " " + (*it)[2].str() + " ms";
    }
    std::fprintf(stderr, "tessaron trace:%s\n", trace.c_str());
  }
  std::this_thread::sleep_for(5s);
  r.webKB = pssOf(child.pid(), "WebKitWebProcess");
  r.networkKB = pssOf(child.pid(), "WebKitNetworkProcess");
  r.mainKB = pssOf(child.pid(), "");
  if (measureIdle && idleSeconds() > 0) {
    auto pids = withDescendants(child.pid());
    long long before = cpuTicks(pids);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds()));
    long long after = cpuTicks(pids);
    r.idleCpuPercent =
        100.0 * static_cast<double>(after - before) / ::sysconf(_SC_CLK_TCK) / idleSeconds();
  }
  child.Stop();
  return r;
}

// The machine's load averages, which the figures depend on when other work shares it.
std::string loadAverages() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
  return text;
}

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return -1;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

struct Series {
  std::vector<long> mapped, shown, web, network, main;
  double idle = -1;
};

// One start of the given kind, added to its series; false (with *failed set) when it fails.
bool startInto(bool bare, int i, Series* s, std::string* failed) {
  Start r = startOnce(bare, i == 0);
  if (!r.failed.empty()) {
    *failed = std::string(bare ? "bare window: " : "Tessaron: ") + r.failed;
    return false;
  }
  std::fprintf(stderr,
               "%s start %d: mapped %ld ms, shown %ld ms, web %ld kB, network %ld kB, main "
               "%ld kB\n",
               bare ? "bare" : "tessaron", i + 1, r.mappedMs, r.shownMs, r.webKB, r.networkKB,
               r.mainKB);
  s->mapped.push_back(r.mappedMs);
  s->shown.push_back(r.shownMs);
  s->web.push_back(r.webKB);
  s->network.push_back(r.networkKB);
  s->main.push_back(r.mainKB);
  if (r.idleCpuPercent >= 0) s->idle = r.idleCpuPercent;
  return true;
}

void BM_WindowStartAgainstBareWebKit(benchmark::State& state) {
  Series bare, ours;
  std::string failed;
  const std::string loadBefore = loadAverages();
  for (auto _ : state) {
    // Interleaved, the bare window first each round: a change in the machine's load (other
    // builds) falls on both kinds alike, and both start with the system's libraries in the page
    // cache.
    for (int i = 0; i < kStarts && failed.empty(); ++i) {
      if (startInto(true, i, &bare, &failed)) startInto(false, i, &ours, &failed);
    }
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const double mb = 1024.0;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : -1; };
  state.counters["mapped_ms"] = median(ours.mapped);
  state.counters["bare_mapped_ms"] = median(bare.mapped);
  state.counters["mapped_ratio"] = ratio(median(ours.mapped), median(bare.mapped));
  state.counters["first_screen_ms"] = median(ours.shown);
  state.counters["bare_loaded_ms"] = median(bare.shown);
  state.counters["first_screen_ratio"] = ratio(median(ours.shown), median(bare.shown));
  state.counters["web_pss_MB"] = median(ours.web) / mb;
  state.counters["bare_web_pss_MB"] = median(bare.web) / mb;
  state.counters["web_pss_ratio"] = ratio(median(ours.web), median(bare.web));
  state.counters["idle_cpu_pct"] = ours.idle;
  state.counters["bare_idle_cpu_pct"] = bare.idle;
  std::printf(
      "medians of %d starts (Tessaron / bare WebKitGTK window):\n"
      "  window mapped        %6.0f ms / %6.0f ms  ratio %.2f (target <= 1.0)\n"
      "  first screen painted %6.0f ms / %6.0f ms (bare page loaded)  ratio %.2f (target <= 1.5)\n"
      "  web process PSS      %6.1f MB / %6.1f MB  ratio %.2f (target <= 1.3)\n"
      "  network process PSS  %6.1f MB / %6.1f MB\n"
      "  main process PSS     %6.1f MB / %6.1f MB\n"
      "  idle CPU, all processes, over %d s: %.2f %% / %.2f %% of one core\n"
      "  load averages before / after: %s / %s\n",
      kStarts, median(ours.mapped), median(bare.mapped),
      ratio(median(ours.mapped), median(bare.mapped)), median(ours.shown), median(bare.shown),
      ratio(median(ours.shown), median(bare.shown)), median(ours.web) / mb, median(bare.web) / mb,
      ratio(median(ours.web), median(bare.web)), median(ours.network) / mb,
      median(bare.network) / mb, median(ours.main) / mb, median(bare.main) / mb, idleSeconds(),
      ours.idle, bare.idle, loadBefore.c_str(), loadAverages().c_str());
}
BENCHMARK(BM_WindowStartAgainstBareWebKit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tessaron

// The two watchers against inotifywait -m -r (inotify-tools) on the same tree, in one run:
//   - idle: 512 folders watched (the root and 511 below it, three levels deep) and one workbook
//     pinned, nothing changing; the CPU of this process and of inotifywait over the same
//     TESSARON_BENCH_IDLE_SECONDS (60 by default), as a share of one core;
//   - a folder change: a file written three levels down; the moment our batch arrives against
//     the moment inotifywait printed the change (target: within 250 ms + 20 ms of it);
//   - a save of the pinned workbook (written to a temporary file and renamed onto its name, as
//     spreadsheet programs save): the moment "localfs:dashboard-updated" arrives after the save
//     against 350 ms + 1.5 x the file's parse time, and against inotifywait's line.
// The tree lives in $TMPDIR/tessaron-localfs-watch-bench and is removed at the end. The workbook
// is a CSV of TESSARON_BENCH_WORKBOOK_ROWS rows (200,000 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"

// Measures two in-process watchers and an inotifywait child on one folder tree. Setup builds the
// tree, waits until the child has its watches and then starts our watchers, so the benchmarks find
// all three running. Callbacks and pipe readers put timestamped lines into Arrivals lists, and a
// benchmark changes a file and waits for the matching lines. Results go into g, because the
// summary is printed after the benchmark states are gone. main has to tear down last: the shared
// Setup pointer must not be used after that.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An unset or empty variable gives the fallback; other text goes through atoi, which yields 0 when
// it does not begin with a number.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuSeconds() {
  // This clock adds up all threads of the process, so work done on background threads is counted,
  // and so are the two threads that read inotifywait's pipes.
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// utime + stime of another process, in seconds.
double ChildCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses and may itself hold spaces or parentheses,
  // so counting starts after the last ')'. A process that is gone leaves the text empty, and the
  // result is 0.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // The first word after the name is field 3, so i carries the field numbers of proc(5), where
  // utime is 14 and stime is 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // Both fields are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Lines that arrived, each with the moment it was read.
class Arrivals {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    // The clock is read under the lock, so the list stays in time order and the first match in
    // Wait is also the earliest.
    items_.emplace_back(Clock::now(), std::move(what));
    cv_.notify_all();
  }
  // The first arrival after `from` whose text contains needle.
  bool Wait(const std::string& needle, Clock::time_point from, Clock::time_point* at,
            std::chrono::milliseconds bound = 10s) {
    std::unique_lock<std::mutex> lock(mu_);
    // The whole list is searched before the first sleep and again on each wake-up, so a line that
    // came before the call is found too. After the bound it returns false and leaves *at alone.
    return cv_.wait_for(lock, bound, [&] {
      for (const auto& [t, what] : items_) {
        // The time check keeps out lines of earlier trials, which matters for the saves: they
        // repeat the same text each time.
        if (t >= from && what.find(needle) != std::string::npos) {
          *at = t;
          return true;
        }
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::string>> items_;
};

// inotifywait -m -r over the tree, its lines timestamped as they are read.
class InotifyWait {
 public:
  explicit InotifyWait(const std::string& root) {
    int out[2], err[2];
    // Close-on-exec keeps these four descriptors out of the child; the copies dup2 makes as 1 and
    // 2 do not carry the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> args = {"inotifywait", "-m", "-r", "--format", "%w%f %e", root};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // With pid_ at -1 the destructor signals nobody, and the reader threads meet the end of their
    // pipes at once.
    if (::posix_spawnp(&pid_, "inotifywait", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends by now. Were they still open, the readers would never
    // see the end of file when the child exits, and the joins in the destructor would hang.
    out_ = out[0];
    err_ = err[0];
    reader_ = std::thread([this] { ReadLines(out_, lines); });
    // Each pipe has its own thread, so the child cannot block on a full one while the other is
    // being read.
    errReader_ = std::thread([this] { ReadLines(err_, messages); });
  }
  ~InotifyWait() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    // Joined before the descriptors are closed, so no thread can read from a number that has been
    // closed or reused.
    if (reader_.joinable()) reader_.join();
    if (errReader_.joinable()) errReader_.join();
    ::close(out_);
    ::close(err_);
  }
  pid_t pid() const { return pid_; }

  Arrivals lines;     // standard output: "PATH EVENTS"
  Arrivals messages;  // standard error: "Watches established." once ready

 private:
  static void ReadLines(int fd, Arrivals& to) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      // A read can end in the middle of a line. From "ab\ncd" this adds "ab" and keeps "cd" until
      // its newline arrives.
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        to.Add(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::thread reader_, errReader_;
};

// The tree, the peer and our two watchers, set up once for every benchmark.
struct Setup {
  std::string root;
  std::string deep;  // a folder three levels down
  std::string workbook;
  std::string workbookText;
  int workbookRows = 0;
  int watchedDirs = 0;
  bool capHit = false;
  std::unique_ptr<InotifyWait> peer;
  std::unique_ptr<localfs::FolderWatcher> folders;
  std::unique_ptr<localwatch::Watcher> sheets;
  Arrivals batches;  // one line per path of a batch
  Arrivals updates;  // one line per event: "NAME PATH"
  std::string error;

  // A failed step leaves its text in error, and each benchmark checks that before it touches the
  // watchers, some of which may then be null.
  Setup() {
    const char* tmp = std::getenv("TMPDIR");
    root =
        (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tessaron-localfs-watch-bench")
            .string();
    // Clears what an interrupted run left behind, so the folder count and the file names start
    // fresh.
    fs::remove_all(root);
    // 7 + 7 x 8 + 7 x 8 x 8 = 511 folders below the root.
    for (int a = 0; a < 7; ++a) {
      for (int b = 0; b < 8; ++b) {
        for (int c = 0; c < 8; ++c) {
          fs::create_directories(root + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                                 std::to_string(c));
        }
      }
    }
    deep = root + "/a3/b4/c5";
    workbookRows = EnvInt("TESSARON_BENCH_WORKBOOK_ROWS", 200000);
    std::string text = "Month,Revenue,Cost\n";
    for (int i = 0; i < workbookRows; ++i) {
      // Row 1000, for example, is "R1000,1023,667": 1000 + 1000 % 977 and 600 + 1000 % 311.
      text += "R" + std::to_string(i) + "," + std::to_string(1000 + i % 977) + "," +
              std::to_string(600 + i % 311) + "\n";
    }
    workbookText = text;
    workbook = root + "/a1/Sales.csv";
    // Written and closed before any watcher starts, so this first write is not among the events.
    std::ofstream(workbook, std::ios::binary) << workbookText;

    peer = std::make_unique<InotifyWait>(root);
    Clock::time_point ready;
    // The child needs time to walk the tree, and a change made before its watches stand could be
    // missed. The zero start time accepts the message whenever it was read.
    if (peer->pid() <= 0 ||
        !peer->messages.Wait("Watches established", Clock::time_point(), &ready, 60s)) {
      error = "inotifywait did not start";
      return;
    }

    auto f = localfs::NewFolderWatcher(localfs::kDefaultWatchQuietPeriod,
                                       [this](const std::vector<std::string>& paths, bool) {
                                         // A batch may hold several paths; one entry for each lets
                                         // a benchmark wait for just its own file.
                                         for (const auto& p : paths) batches.Add(p);
                                       });
    if (!f.ok()) {
      error = f.error().text();
      return;
    }
    folders = std::move(*f);
    localfs::WatchSyncResult r = folders->Sync(core::Context(), {root}, {}, {});
    if (r.Err) error = r.Err.text();
    watchedDirs = folders->WatchedDirCount();
    capHit = r.CapHit;

    auto s = localwatch::NewWatcher({}, [this](std::string_view name, const core::Json& payload) {
      // The event name and path are joined by one space, the very text BM_SaveLatency searches
      // for.
      updates.Add(std::string(name) + " " + payload["file_path"].get<std::string>());
    });
    if (!s.ok()) {
      error = s.error().text();
      return;
    }
    sheets = std::move(*s);
    auto first = sheets->WatchFile(core::Context(), workbook);
    if (!first.ok()) error = first.error().text();
  }
  ~Setup() {
    // The callbacks write to batches and updates, which are declared after the watchers and so
    // destroyed before them. Closing the watchers here comes while both lists still exist. The
    // null checks cover a setup that stopped early.
    if (sheets) (void)sheets->Close();
    if (folders) (void)folders->Close();
    peer.reset();
    fs::remove_all(root);
  }
};

Setup& TheSetup() {
  static Setup* s = new Setup();  // torn down by Teardown at the end of main
  return *s;
}
// TheSetup builds the object if no benchmark has done so, and its pointer dangles after this call.
void Teardown() { delete &TheSetup(); }

struct stats {
  std::vector<double> values;
  double mean() const {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
  }
  double max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
};

// The three flags are set at the end of a benchmark, so Summary leaves out those that were
// filtered out or gave up.
struct {
  double idleSeconds = 0, oursCpu = 0, peerCpu = 0;
  stats folderOursFromWrite, folderPeerFromWrite, folderOursAfterPeer;
  double parseMs = 0;
  stats saveOurs, savePeer, saveOursAfterPeer;
  bool idle = false, folder = false, save = false;
} g;

void BM_IdleCpu(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int seconds = EnvInt("TESSARON_BENCH_IDLE_SECONDS", 60);
  for (auto _ : state) {
    // Both readings are subtracted from later ones, so building the tree and setting up the
    // watches do not count.
    double ours0 = ProcessCpuSeconds(), peer0 = ChildCpuSeconds(s.peer->pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // 0.06 s of processor time over 60 s is 0.1%. The peer's figure moves in whole ticks: at 100 a
    // second, one tick over 60 s is about 0.017%.
    g.oursCpu = (ProcessCpuSeconds() - ours0) / wall * 100;
    g.peerCpu = (ChildCpuSeconds(s.peer->pid()) - peer0) / wall * 100;
    g.idleSeconds = wall;
    state.SetIterationTime(wall);
  }
  state.counters["ours_cpu_pct"] = g.oursCpu;
  state.counters["peer_cpu_pct"] = g.peerCpu;
  state.counters["watched_dirs"] = s.watchedDirs;
  g.idle = true;
}

void BM_FolderChangeLatency(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  int trial = 0;
  for (auto _ : state) {
    // A new name each trial, so a line about an earlier file cannot match.
    std::string path = s.deep + "/Report-" + std::to_string(trial++) + ".csv";
    auto t0 = Clock::now();
    std::ofstream(path) << "a,b\n1,2\n";
    Clock::time_point ours, peer;
    // Waiting for ours first does not skew the result, since both moments were stamped on arrival
    // and not when Wait returns.
    if (!s.batches.Wait(path, t0, &ours) || !s.peer->lines.Wait(path, t0, &peer)) {
      state.SkipWithError("no batch or no inotifywait line");
      return;
    }
    g.folderOursFromWrite.values.push_back(Ms(ours - t0));
    g.folderPeerFromWrite.values.push_back(Ms(peer - t0));
    // Taking the peer's moment as the start leaves out the time the kernel needs to report the
    // change; the target of 270 ms is for this difference.
    g.folderOursAfterPeer.values.push_back(Ms(ours - peer));
    state.SetIterationTime(std::chrono::duration<double>(ours - t0).count());
  }
  state.counters["after_peer_mean_ms"] = g.folderOursAfterPeer.mean();
  state.counters["after_peer_max_ms"] = g.folderOursAfterPeer.max();
  g.folder = true;
}

void BM_SaveLatency(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  // The parse time of the file as saved: the median of five parses.
  std::vector<double> parses;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto snap = localwatch::ParseFile(core::Context(), s.workbook, nullptr, {});
    parses.push_back(Ms(Clock::now() - t0));
    if (!snap.ok()) {
      state.SkipWithError(snap.error().text().c_str());
      return;
    }
  }
  std::sort(parses.begin(), parses.end());
  // The middle of the five sorted times, so one slow parse does not raise the bound: 41, 39, 60,
  // 40 and 42 ms give 41.
  g.parseMs = parses[2];
  int trial = 0;
  for (auto _ : state) {
    // The temporary file lies in the workbook's own folder, so the rename stays on one file system
    // and replaces the workbook in a single step.
    std::string tmp =
        fs::path(s.workbook).parent_path().string() + "/~save" + std::to_string(trial) + ".tmp";
    // The last row carries the trial number, so each save has new content. The increment must stay
    // here, after the file name has used the same number.
    std::string text = s.workbookText + "Total," + std::to_string(trial++) + ",0\n";
    std::ofstream(tmp, std::ios::binary) << text;
    // Started once the temporary file is complete, so writing the large text is not part of the
    // latency.
    auto t0 = Clock::now();
    fs::rename(tmp, s.workbook);
    Clock::time_point ours, peer;
    if (!s.updates.Wait("localfs:dashboard-updated " + s.workbook, t0, &ours) ||
        !s.peer->lines.Wait(s.workbook + " MOVED_TO", t0, &peer)) {
      state.SkipWithError("no update or no inotifywait line");
      return;
    }
    g.saveOurs.values.push_back(Ms(ours - t0));
    g.savePeer.values.push_back(Ms(peer - t0));
    g.saveOursAfterPeer.values.push_back(Ms(ours - peer));
    state.SetIterationTime(std::chrono::duration<double>(ours - t0).count());
  }
  state.counters["parse_ms"] = g.parseMs;
  // A parse of 40 ms gives a bound of 350 + 60 = 410 ms. It is reported beside the times and does
  // not fail the run.
  state.counters["bound_ms"] = 350 + 1.5 * g.parseMs;
  g.save = true;
}

// Fixed iteration counts keep the library from calling a function again with growing counts, which
// would add further samples to g and, here, repeat the idle minute.
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FolderChangeLatency)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLatency)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void Summary() {
  Setup& s = TheSetup();
  std::printf("\nwatched folders: %d (cap flag %s); workbook %d rows, %.1f MiB\n", s.watchedDirs,
              s.capHit ? "set" : "clear", s.workbookRows,
              static_cast<double>(s.workbookText.size()) / (1 << 20));
  if (g.idle) {
    std::printf(
        "idle over %.0f s: ours %.4f%% of one core, inotifywait %.4f%% (target: ours <= 0.1%%)\n",
        g.idleSeconds, g.oursCpu, g.peerCpu);
  }
  if (g.folder) {
    std::printf(
        "folder change (%zu writes): batch %.1f ms mean / %.1f ms max after inotifywait printed "
        "(target <= 270 ms); from the write: ours %.1f / %.1f ms, inotifywait %.2f / %.2f ms\n",
        g.folderOursAfterPeer.values.size(), g.folderOursAfterPeer.mean(),
        g.folderOursAfterPeer.max(), g.folderOursFromWrite.mean(), g.folderOursFromWrite.max(),
        g.folderPeerFromWrite.mean(), g.folderPeerFromWrite.max());
  }
  if (g.save) {
    std::printf(
        "save (%zu renames onto the workbook): update %.1f ms mean / %.1f ms max after the save, "
        "bound 350 + 1.5 x %.1f ms parse = %.1f ms; %.1f ms mean after inotifywait printed "
        "(inotifywait %.2f ms after the save)\n",
        g.saveOurs.values.size(), g.saveOurs.mean(), g.saveOurs.max(), g.parseMs,
        350 + 1.5 * g.parseMs, g.saveOursAfterPeer.mean(), g.savePeer.mean());
  }
}

}  // namespace

// Written out instead of using BENCHMARK_MAIN, because the summary and the teardown have to follow
// the benchmarks, in that order: Summary still reads the Setup.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  Teardown();
  return 0;
}

// What reading the workspace costs beside the tools that do the bare work:
//   - peekLocalMeetingTranscripts over a tree of 5,000 entries (folders seven deep, hidden
//     folders, 20 transcript candidates) against `find ROOT -maxdepth 7 -not -path '*/.*' \(
//     -name '*.vtt' -o -name '*.srt' -o -name '*.txt' -o -name '*.md' \)`; goal at most 1.0x;
//   - DiscoverLocalRepos over 24 repositories against a shell loop of the same 24
//     `git -C R log -n 8 --format=%h|%cs|%s`; goal at most 1.2x: beyond the git processes the
//     walk should cost next to nothing.
//   - AnalyzeWithOptions with the signals at the merge caps, five parsed workbooks and the 24
//     repositories: p95 within 300 ms plus the time of the same 24 `git log` calls run alone,
//     and the process's peak memory;
//   - a whole discovery run by the runner over a tree of 200,000 files (TESSARON_BENCH_FILES)
//     against the local file service's own scan of the tree and `fdfind -t f . ROOT`, the three
//     in alternating order: goal at most 1.3x the scan; then the processor time the process
//     spends in the second after "ready" (goal: about none).
// Each iteration runs ours and the peer one after the other, in alternating order; the counters
// give both times and their ratio. Run by hand: scripts/bench localengine_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localengine/analysis/analysis.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;
namespace le = tessaron::localengine;
namespace process = tessaron::process;
namespace core = tessaron::core;
using Clock = std::chrono::steady_clock;

// The folder that holds every generated tree, made on the first call. The process id in its name
// keeps two runs at the same time apart. The path object is never deleted, so the exit handler can
// still read it whatever order the statics are destroyed in.
const fs::path& workDir() {
  static const fs::path* dir = [] {
    auto* d =
        new fs::path(fs::temp_directory_path() / ("localengine-bench-" + std::to_string(getpid())));
    // Must come before canonical, which fails on a path that does not exist.
    fs::create_directories(*d);
    *d = fs::canonical(*d);
    // The error_code overload keeps a failed removal from throwing while the process exits.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

// Creates the file or empties an existing one, then writes the text if there is any. The parent
// folder must already exist, since open creates only the file itself.
void touch(const fs::path& p, const std::string& text = "") {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!text.empty() && ::write(fd, text.data(), text.size()) < 0) std::perror("write");
  ::close(fd);
}

// 10 chains of folders seven deep, files in every folder, a hidden folder in each chain, and
// 20 transcripts among the files: 5,000 entries in all.
const std::string& transcriptTree() {
  static const std::string root = [] {
    fs::path r = workDir() / "transcripts";
    int entries = 0, transcripts = 0;
    for (int chain = 0; chain < 10; ++chain) {
      fs::path dir = r / ("team" + std::to_string(chain));
      // The folder at depth 7 is itself seven levels below the root, so its files are at level
      // eight, beyond the -maxdepth 7 of the find peer.
      for (int depth = 1; depth <= 7; ++depth) {
        fs::create_directories(dir);
        ++entries;
        // The .md names in the hidden folder match the peer's patterns, so only the rule against
        // hidden paths keeps them out of its result. The six entries are the folder and its five
        // files.
        if (depth == 2) {
          fs::create_directories(dir / ".cache");
          for (int i = 0; i < 5; ++i) touch(dir / ".cache" / ("c" + std::to_string(i) + ".md"));
          entries += 6;
        }
        for (int i = 0; i < 63; ++i) {
          // Only the first file at depths 1 and 2 is a transcript, which gives two in each of the
          // 10 chains, 20 in all. Deeper down, file 0 is an ordinary .csv.
          bool transcript = i == 0 && depth <= 2;
          std::string name = transcript ? "meeting-" + std::to_string(depth) + ".vtt"
                                        : "file" + std::to_string(i) + (i % 3 ? ".txt" : ".csv");
          touch(dir / name, transcript ? "<v Ann>We ship Friday</v>\n" : "x");
          if (transcript) ++transcripts;
          ++entries;
        }
        dir /= "level" + std::to_string(depth);
      }
    }
    // The chains give 70 folders, 4,410 files and 60 hidden entries, 4,540 together, so this adds
    // 460 files to reach 5,000. Their .log ending matches none of the peer's patterns.
    for (; entries < 5000; ++entries) touch(r / ("extra" + std::to_string(entries) + ".log"));
    (void)transcripts;
    return r.string();
  }();
  return root;
}

// Builds 24 repositories of 10 empty commits each, six to a group folder: repo5 goes into group1.
// Ten commits are more than the eight that the peer's git log prints, so its limit takes effect in
// each repository.
const std::vector<std::string>& repoTree() {
  static const std::vector<std::string> repos = [] {
    std::vector<std::string> out;
    fs::path r = workDir() / "repos";
    // Git refuses to commit without an identity, so one is given here, and HOME points into the
    // work folder rather than at the user's own git settings.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",   "HOME=" + workDir().string(),
                                    "GIT_AUTHOR_NAME=B",    "GIT_AUTHOR_EMAIL=b@example.com",
                                    "GIT_COMMITTER_NAME=B", "GIT_COMMITTER_EMAIL=b@example.com"};
    auto git = [&](std::vector<std::string> args) {
      process::Command cmd{.program = "git",
                           .args = std::move(args),
                           .env = env,
                           .timeout = std::chrono::seconds(30)};
      (void)process::Run(core::Context(), cmd);
    };
    for (int i = 0; i < 24; ++i) {
      fs::path dir = r / ("group" + std::to_string(i % 4)) / ("repo" + std::to_string(i));
      fs::create_directories(dir);
      git({"init", "-q", "-b", "main", dir.string()});
      for (int c = 0; c < 10; ++c) {
        git({"-C", dir.string(), "commit", "-q", "--allow-empty", "-m",
             "change " + std::to_string(c)});
      }
      out.push_back(dir.string());
    }
    return out;
  }();
  return repos;
}

// The arguments go to find without a shell, so the parentheses and patterns need no quoting. The
// -not -path test only filters what is printed; without -prune, find still walks into the hidden
// folders.
process::Command findPeer(const std::string& root) {
  return {.program = "find",
          .args = {root, "-maxdepth", "7", "-not", "-path", "*/.*", "(", "-name", "*.vtt", "-o",
                   "-name", "*.srt", "-o", "-name", "*.txt", "-o", "-name", "*.md", ")"},
          .env = {"PATH=/usr/bin:/bin"},
          .timeout = std::chrono::seconds(60),
          .maxOutput = 16 << 20};
}

// One shell starts one git process per repository, in list order. The paths are put in single
// quotes, so none may contain a single quote itself. The format is quoted too, because the shell
// would take its | signs for pipes.
process::Command gitLoopPeer(const std::vector<std::string>& repos) {
  std::string script = "for r in";
  for (const auto& r : repos) script += " '" + r + "'";
  script += "; do git -C \"$r\" log -n 8 '--format=%h|%cs|%s'; done";
  return {.program = "sh",
          .args = {"-c", script},
          .env = {"PATH=/usr/bin:/bin", "HOME=" + workDir().string()},
          .timeout = std::chrono::seconds(60),
          .maxOutput = 16 << 20};
}

// Times both callables once per iteration and swaps which goes first, so that neither always gains
// from caches the other has warmed. Only our time goes to SetIterationTime, so the benchmark must
// be registered with UseManualTime, and MinTime then counts our time alone. The ratio is that of
// the two totals, not a mean of the ratios per iteration.
template <typename Ours, typename Peer>
void Pair(benchmark::State& state, Ours ours, Peer peer) {
  double oursSec = 0, peerSec = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    auto timeIt = [](auto& fn) {
      auto start = Clock::now();
      fn();
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double o, p;
    if (oursFirst) {
      o = timeIt(ours);
      p = timeIt(peer);
    } else {
      p = timeIt(peer);
      o = timeIt(ours);
    }
    oursFirst = !oursFirst;
    oursSec += o;
    peerSec += p;
    state.SetIterationTime(o);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = oursSec / n * 1e3;
  state.counters["peer_ms"] = peerSec / n * 1e3;
  state.counters["ratio"] = peerSec > 0 ? oursSec / peerSec : 0;
}

// The tree is built before the timed loop, and the scan result carries nothing but the root. The
// meetings counter shows the count from the last iteration, to be held against the 20 transcripts
// in the tree.
void BM_TranscriptsVsFind(benchmark::State& state) {
  const std::string& root = transcriptTree();
  tessaron::localfs::ScanResult scan;
  scan.Roots = {root};
  process::Command peer = findPeer(root);
  size_t found = 0;
  Pair(
      state, [&] { found = le::peekLocalMeetingTranscripts(core::Context(), scan).size(); },
      [&] { benchmark::DoNotOptimize(process::Run(core::Context(), peer)); });
  state.counters["meetings"] = static_cast<double>(found);
}
BENCHMARK(BM_TranscriptsVsFind)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// A home folder that does not exist is passed in place of the user's real one. The repos counter
// should be held against the 24 repositories built.
void BM_ReposVsGitLoop(benchmark::State& state) {
  const auto& repos = repoTree();
  process::Command peer = gitLoopPeer(repos);
  std::string root = (workDir() / "repos").string();
  size_t found = 0;
  Pair(
      state, [&] { found = le::DiscoverLocalRepos({root}, "/nonexistent-home").size(); },
      [&] { benchmark::DoNotOptimize(process::Run(core::Context(), peer)); });
  state.counters["repos"] = static_cast<double>(found);
}
BENCHMARK(BM_ReposVsGitLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Five trackers of 2,000 rows each, with overdue rows, ids and vendors.
const std::string& sheetTree() {
  // The row number drives each column: row 41 is PO-1041, Vendor 1, Overdue, 141, 2026-12-14,
  // Owner 6. The file number appears only in the file name, so all five files hold the same rows.
  static const std::string root = [] {
    fs::path r = workDir() / "sheets";
    fs::create_directories(r);
    const char* const kStatus[] = {"Open", "Overdue", "Late", "Closed", "Blocked"};
    for (int s = 0; s < 5; ++s) {
      std::string text = "PO,Vendor,Status,Amount,Due Date,Owner\n";
      for (int row = 0; row < 2000; ++row) {
        text += "PO-" + std::to_string(1000 + row) + ",Vendor " + std::to_string(row % 40) + "," +
                kStatus[row % 5] + "," + std::to_string(100 + row) + ",2026-12-" +
                std::to_string(1 + row % 28) + ",Owner " + std::to_string(row % 7) + "\n";
      }
      touch(r / ("po_tracker_" + std::to_string(s) + ".csv"), text);
    }
    return r.string();
  }();
  return root;
}

// The signals refer to the same orders as the sheets: mail 41 asks about PO-1041 and comes from
// Vendor 1, as in row 41 there. Anyone who changes the numbering in one place must change it in
// the other to keep these matches.
le::BrowserSignals signalsAtCaps() {
  le::BrowserSignals s;
  const core::Time t0 = core::Time(std::chrono::seconds(1'766'000'000));
  for (int i = 0; i < 100; ++i) {
    s.Meetings.push_back(
        {"zoom",
         "Vendor sync " + std::to_string(i),
         {"Ann", "Bo"},
         "We went through PO-" + std::to_string(1000 + i) + " and the late orders.",
         t0 + std::chrono::hours(i),
         "",
         {"chase PO-" + std::to_string(1000 + i)}});
  }
  for (int i = 0; i < 200; ++i) {
    le::EmailSignal e;
    e.Provider = "gmail";
    e.Sender =
        "Vendor " + std::to_string(i % 40) + " <v" + std::to_string(i % 40) + "@acme.example>";
    e.Subject = "Where is PO-" + std::to_string(1000 + i) + "?";
    e.Snippet = "Can you confirm the delivery date for PO-" + std::to_string(1000 + i) + "?";
    e.ReceivedAt = t0 + std::chrono::minutes(i);
    e.IsUnreplied = i % 2 == 0;
    s.Emails.push_back(e);
    le::ChatSignal c;
    c.Provider = "slack";
    c.Channel = "#ops";
    c.Sender = "Lee";
    c.Text = "Who is chasing PO-" + std::to_string(1000 + i) + " with Vendor " +
             std::to_string(i % 40) + "?";
    c.SentAt = t0 + std::chrono::minutes(i);
    s.Chats.push_back(c);
  }
  for (int i = 0; i < 300; ++i) {
    le::CalendarSignal c;
    c.Provider = "google";
    // Ten series share the 300 daily events, so each series has 30 events, ten days apart.
    c.SeriesID = "s" + std::to_string(i % 10);
    c.Title = "Ops sync";
    c.StartAt = t0 + std::chrono::hours(24 * i);
    s.CalendarEvents.push_back(c);
    s.BrowserDownloads.push_back({"report_" + std::to_string(i) + ".xlsx",
                                  "https://drive.example/" + std::to_string(i), c.StartAt});
  }
  for (int i = 0; i < 2000; ++i) {
    // The 2,000 visits go round 300 addresses, so pages are visited six or seven times each.
    s.BrowserVisits.push_back({"https://erp.example/po/" + std::to_string(1000 + i % 300), "PO",
                               t0 + std::chrono::seconds(i)});
  }
  s.ConnectedTools = {"Gmail", "Slack", "Google Calendar"};
  s.UserPainGoal = "chase overdue purchase orders";
  return s;
}

// Picks the value at the rounded index p * (n - 1), without interpolating. With 20 values, p =
// 0.95 gives index 18, the second largest, and p = 0.5 gives index 10, the upper of the two middle
// ones. The vector must not be empty, because size() - 1 would wrap round. It is taken by value,
// so sorting leaves the caller's order alone.
double percentileOf(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Linux gives ru_maxrss in KiB. It is the highest value since the process started, so it also
// includes tree building and any benchmark run earlier, but not child processes such as git.
double peakRssMiB() {
  struct rusage r {};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_AnalyzeAtCaps(benchmark::State& state) {
  const auto& repos = repoTree();
  const std::string sheets = sheetTree();
  tessaron::localfs::Service svc;
  tessaron::localfs::ScanResult scan;
  // The scan is done once, outside the timed part; a result that tests true is an error.
  if (svc.ScanRoots(core::Context(), {sheets, (workDir() / "repos").string()}, {}, &scan)) {
    state.SkipWithError("the scan failed");
    return;
  }
  const le::BrowserSignals signals = signalsAtCaps();
  le::AnalyzeOptions options;
  options.HomeDir = "/nonexistent-home";
  process::Command peer = gitLoopPeer(repos);
  std::vector<double> ours, git;
  size_t proposals = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto brief =
        le::AnalyzeWithOptions(core::Context(), "eng_1_1", scan, signals, options, nullptr);
    double o = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!brief.ok()) {
      state.SkipWithError("the analysis failed");
      return;
    }
    proposals = brief->Proposals.size();
    // The git loop runs after each analysis and stays out of the reported time. Its median becomes
    // the part of the budget that is added to the 300 ms.
    start = Clock::now();
    benchmark::DoNotOptimize(process::Run(core::Context(), peer));
    git.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ours.push_back(o);
    state.SetIterationTime(o / 1e3);
  }
  const double p95 = percentileOf(ours, 0.95);
  const double gitAlone = percentileOf(git, 0.5);
  state.counters["p95_ms"] = p95;
  state.counters["git_alone_ms"] = gitAlone;
  state.counters["budget_ms"] = 300 + gitAlone;
  state.counters["within_budget"] = p95 <= 300 + gitAlone ? 1 : 0;
  state.counters["peak_rss_mib"] = peakRssMiB();
  state.counters["proposals"] = static_cast<double>(proposals);
}
BENCHMARK(BM_AnalyzeAtCaps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Folders of 20 files, 5% of them spreadsheets; TESSARON_BENCH_FILES files in all.
const std::string& catalogueTree() {
  static const std::string root = [] {
    const char* env = std::getenv("TESSARON_BENCH_FILES");
    const int files = env != nullptr && *env ? std::atoi(env) : 200000;
    fs::path r = workDir() / "catalogue";
    // File n goes into d(n / 2000)/p(n / 20), so each d folder holds 100 p folders of 20 files.
    // The first file of each 20 creates the folder and is the .csv: file 4020 is d2/p201/Orders
    // 45.csv, and file 4021 is note_4021.txt beside it.
    for (int n = 0; n < files; ++n) {
      fs::path dir = r / ("d" + std::to_string(n / 2000)) / ("p" + std::to_string(n / 20));
      if (n % 20 == 0) fs::create_directories(dir);
      touch(dir / (n % 20 == 0 ? "Orders " + std::to_string(n / 20 % 52) + ".csv"
                               : "note_" + std::to_string(n) + ".txt"));
    }
    return r.string();
  }();
  return root;
}

// Runs a program found through PATH with its output discarded, and waits for it. True only if it
// started and exited with status 0; death by a signal counts as failure. The list must not be
// empty, since its first element names the program.
bool runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// User plus system time of all threads in this process; child processes are not included.
double selfCpuMs() {
  struct rusage r {};
  getrusage(RUSAGE_SELF, &r);
  auto ms = [](const struct timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

void BM_DiscoverVsScanVsFd(benchmark::State& state) {
  const std::string root = catalogueTree();
  auto svc = std::make_shared<tessaron::localfs::Service>();
  tessaron::localfs::ScanOptions all;
  // Well above the default of 200,000 files, so that the cap does not cut the scan short.
  all.MaxFiles = 1'000'000;
  auto runner = le::NewRunner(svc);
  int64_t files = 0;
  auto discover = [&] {
    runner->StartBackground(core::Context(), {root}, all, {}, nullptr, nullptr);
    auto got = runner->Wait(core::Context());
    files = got.brief.Scan.TotalFiles;
    return got.found;
  };
  // The plain scan has a service object of its own, separate from the one handed to the runner.
  tessaron::localfs::Service scanSvc;
  auto scan = [&] {
    tessaron::localfs::ScanResult r;
    return !scanSvc.ScanRoots(core::Context(), {root}, all, &r);
  };
  auto fd = [&] { return runQuiet({"fdfind", "-t", "f", ".", root}); };
  if (!discover() || !scan() || !fd()) {  // also warms the cache
    state.SkipWithError("a run or a peer failed (fd-find: scripts/bench)");
    return;
  }
  std::vector<double> tOurs, tScan, tFd;
  int round = 0;
  for (auto _ : state) {
    for (int step = 0; step < 3; ++step, ++round) {
      // round / 3 is the iteration number. Even iterations run discover, scan, fd and odd ones the
      // reverse, so the scan is always in the middle while the other two swap ends.
      int which = (round / 3) % 2 == 0 ? step : 2 - step;
      auto start = Clock::now();
      bool ok = which == 0 ? discover() : which == 1 ? scan() : fd();
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!ok) {
        state.SkipWithError("a run failed");
        return;
      }
      (which == 0 ? tOurs : which == 1 ? tScan : tFd).push_back(ms);
    }
  }
  // After "ready" nothing of the engine runs: the process is idle.
  const double before = selfCpuMs();
  // This thread uses next to no processor time while it sleeps, so what is measured comes from
  // other threads still working in the process.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle = selfCpuMs() - before;
  auto med = [](std::vector<double> v) { return percentileOf(std::move(v), 0.5); };
  state.counters["files"] = static_cast<double>(files);
  state.counters["discover_ms"] = med(tOurs);
  state.counters["scan_ms"] = med(tScan);
  state.counters["fd_ms"] = med(tFd);
  state.counters["ratio_vs_scan"] = med(tOurs) / med(tScan);
  state.counters["ratio_vs_fd"] = med(tOurs) / med(tFd);
  // Milliseconds of processor time within 1,000 ms, as a percentage of one core: 10 ms gives 1.
  state.counters["idle_cpu_pct"] = idle / 10.0;
}
// The time shown for an iteration covers all three runs together; the separate medians are in the
// counters.
BENCHMARK(BM_DiscoverVsScanVsFd)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

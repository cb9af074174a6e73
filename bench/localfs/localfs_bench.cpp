// A scan has to keep up with the common file finders on the same folders, and the catalogue
// search has to stay close to the cost of a plain substring loop:
//   - ScanRoots (walk, spreadsheet ranking, catalogue build and commit), warm cache, against
//     `fdfind --type f --no-ignore . ROOT` and `rg --files --no-ignore ROOT` in the same run, the
//     three taken in alternating order, over two trees:
//       /generated: 100,000 files in 5,000 folders (5% spreadsheets, some denied and hidden
//         entries); the goal is at most 1.3x the faster peer's wall time;
//       /usr_tree: a hard-linked copy of the machine's /usr/share and /usr/lib (real names,
//         depths, links and hidden entries); the goal is at most 1.0x the faster peer;
//     (ScanRoots until it returns; the replaced catalogue, freed after that, is waited for
//     outside the time but inside ours_cpu_ms);
//   - SearchCatalogue over 100,000 entries with one excluded folder: p95 per query (goal
//     10 ms) and the ratio to a bare std::string::find loop over the same lower-case names
//     (goal 3x).
// Run by hand: scripts/bench localfs_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/rank.h"
#include "frontend/desktop/localfs/walk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace lfs = tessaron::localfs;
using Clock = std::chrono::steady_clock;

constexpr int kDepts = 10, kTeams = 10, kProjects = 50;  // 5,000 project folders
constexpr int kFilesPerProject = 20;                     // 100,000 visible files

// Removed at exit; the path is never destroyed, so the clean-up can still read it. With
// LOCALFS_BENCH_DIR set, the tree is made there once and kept for later runs (profiling).
const fs::path& workDir() {
  static const fs::path* dir = [] {
    if (const char* keep = std::getenv("LOCALFS_BENCH_DIR"); keep != nullptr && *keep != '\0') {
      auto* d = new fs::path(keep);
      fs::create_directories(*d);
      return d;
    }
    auto* d =
        new fs::path(fs::temp_directory_path() / ("localfs-bench-" + std::to_string(getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

void touch(const std::string& path, off_t size, time_t mtime) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Sparse: the size is there for the ranking, without using the disk.
  if (size > 0 && ::ftruncate(fd, size) != 0) std::perror("ftruncate");
  struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ::futimens(fd, ts);
  ::close(fd);
}

// The tree: dept/team/project folders with twenty files each, one of them a spreadsheet of a
// recurring series; every 50th project has a .git folder and an .env file, every 40th a hidden
// .cache folder and a hidden note, every 100th a private key.
const std::string& tree() {
  static const std::string root = [] {
    const std::string r = (workDir() / "tree").string();
    if (fs::exists(r + "/done")) return r;
    const time_t now = ::time(nullptr);
    static const char* const kSeries[] = {"Sales Report",      "Inventory tracker", "Budget",
                                          "Pipeline forecast", "Payroll summary",   "Orders"};
    static const char* const kOther[] = {".txt", ".pdf", ".docx", ".md", ".png"};
    int project = 0;
    for (int d = 0; d < kDepts; ++d) {
      for (int t = 0; t < kTeams; ++t) {
        for (int p = 0; p < kProjects; ++p, ++project) {
          const std::string dir = r + "/dept" + std::to_string(d) + "/team" + std::to_string(t) +
                                  "/proj" + std::to_string(p);
          fs::create_directories(dir);
          const int week = project % 52 + 1;
          char sheet[128];
          std::snprintf(sheet, sizeof sheet, "%s 2024-W%02d.%s", kSeries[project % 6], week,
                        project % 3 == 0 ? "csv" : "xlsx");
          touch(dir + "/" + sheet, 8192 + project % 50000, now - 3600L * 24 * 7 * (52 - week));
          for (int f = 1; f < kFilesPerProject; ++f) {
            touch(dir + "/file_" + std::to_string(f) + "_notes" + kOther[f % 5], 0,
                  now - 3600L * (project + f));
          }
          if (project % 50 == 0) {
            fs::create_directories(dir + "/.git/objects");
            for (int g = 0; g < 5; ++g) touch(dir + "/.git/objects/o" + std::to_string(g), 0, now);
            touch(dir + "/.env", 0, now);
          }
          if (project % 40 == 0) {
            fs::create_directories(dir + "/.cache");
            for (int c = 0; c < 5; ++c) touch(dir + "/.cache/c" + std::to_string(c), 0, now);
            touch(dir + "/.notes.txt", 0, now);
          }
          if (project % 100 == 0) touch(dir + "/id_rsa", 0, now);
        }
      }
    }
    touch(r + "/done", 0, now);  // marks a whole tree; counted with the others
    return r;
  }();
  return root;
}

bool runQuiet(const std::vector<std::string>& argv, double* cpuMs = nullptr);

// A copy of /usr/share and /usr/lib made of hard links (no file's data is copied), made once.
// Empty when the copy cannot be made (another file system under the work folder).
const std::string& usrTree() {
  static const std::string root = [] {
    const std::string r = (workDir() / "usr").string();
    if (fs::exists(r + "/done")) return r;
    fs::remove_all(r);
    fs::create_directories(r);
    for (const char* from : {"/usr/share", "/usr/lib"}) {
      if (!runQuiet({"cp", "-al", from, r + "/"})) return std::string();
    }
    touch(r + "/done", 0, ::time(nullptr));
    return r;
  }();
  return root;
}

double cpuMillis(const struct rusage& r) {
  auto ms = [](const struct timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

// The processor time of this process so far, every thread.
double selfCpuMillis() {
  struct rusage r {};
  getrusage(RUSAGE_SELF, &r);
  return cpuMillis(r);
}

// Runs a program to its end with its output thrown away; false when it failed. *cpuMs gets the
// processor time it used.
bool runQuiet(const std::vector<std::string>& argv, double* cpuMs) {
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
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (cpuMs != nullptr) *cpuMs = cpuMillis(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The three in the same run: ours, fd, rg, then rg, fd, ours, and so on.
void scanVsPeers(benchmark::State& state, const std::string& root) {
  if (root.empty()) {
    state.SkipWithError("the tree could not be made");
    return;
  }
  lfs::Service svc;
  lfs::ScanOptions options;
  options.MaxFiles = 1'000'000;
  lfs::ScanResult result;
  double cpu = 0, oursMs = 0;
  auto ours = [&] {
    double before = selfCpuMillis();
    auto start = Clock::now();
    bool ok = !svc.ScanRoots(tessaron::core::Context::Background(), {root}, options, &result);
    oursMs = millisSince(start);
    // The catalogue a scan replaces is freed after it returns: waited for here, outside the
    // scan's time but inside its processor time, so no peer shares the machine with it.
    lfs::ServiceInternals::waitForReclaim(svc);
    cpu = selfCpuMillis() - before;
    return ok;
  };
  auto fd = [&] { return runQuiet({"fdfind", "--type", "f", "--no-ignore", ".", root}, &cpu); };
  auto rg = [&] { return runQuiet({"rg", "--files", "--no-ignore", root}, &cpu); };
  if (!ours() || !fd() || !rg()) {  // also warms the cache
    state.SkipWithError("a scan or a peer failed (fd-find and ripgrep: scripts/bench)");
    return;
  }
  std::vector<double> tOurs, tFd, tRg, tWalkRank, cOurs, cFd, cRg;
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < static_cast<int>(state.range(0)); ++r, ++round) {
      for (int step = 0; step < 3; ++step) {
        int which = round % 2 == 0 ? step : 2 - step;
        auto start = Clock::now();
        bool ok = which == 0 ? ours() : which == 1 ? fd() : rg();
        double ms = which == 0 ? oursMs : millisSince(start);
        if (!ok) {
          state.SkipWithError("a run failed");
          return;
        }
        (which == 0 ? tOurs : which == 1 ? tFd : tRg).push_back(ms);
        (which == 0 ? cOurs : which == 1 ? cFd : cRg).push_back(cpu);
        if (which == 0) tWalkRank.push_back(static_cast<double>(result.ElapsedMs));
      }
    }
  }
  const double faster = std::min(median(tFd), median(tRg));
  state.counters["files"] = static_cast<double>(result.TotalFiles);
  state.counters["spreadsheets"] = static_cast<double>(result.Spreadsheets.size());
  state.counters["ours_ms"] = median(tOurs);
  state.counters["walk_rank_ms"] = median(tWalkRank);
  state.counters["fd_ms"] = median(tFd);
  state.counters["rg_ms"] = median(tRg);
  state.counters["ratio_vs_faster_peer"] = median(tOurs) / faster;
  // Processor time, every thread: what the wall time follows on a machine with no idle core.
  state.counters["ours_cpu_ms"] = median(cOurs);
  state.counters["fd_cpu_ms"] = median(cFd);
  state.counters["rg_cpu_ms"] = median(cRg);
}
void BM_ScanVsPeers_Generated(benchmark::State& state) { scanVsPeers(state, tree()); }
void BM_ScanVsPeers_UsrTree(benchmark::State& state) { scanVsPeers(state, usrTree()); }
BENCHMARK(BM_ScanVsPeers_Generated)
    ->Arg(9)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScanVsPeers_UsrTree)
    ->Arg(9)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ScanRoots over the copy of /usr alone, for profiling.
void BM_ScanRoots_UsrTree(benchmark::State& state) {
  const std::string root = usrTree();
  lfs::Service svc;
  lfs::ScanOptions options;
  options.MaxFiles = 1'000'000;
  for (auto _ : state) {
    if (root.empty() ||
        svc.ScanRoots(tessaron::core::Context::Background(), {root}, options, nullptr)) {
      state.SkipWithError("scan failed");
      return;
    }
    state.PauseTiming();
    lfs::ServiceInternals::waitForReclaim(svc);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScanRoots_UsrTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk alone over the copy of /usr (no ranking, no catalogue), for profiling.
void BM_WalkRoots_UsrTree(benchmark::State& state) {
  const std::string root = usrTree();
  lfs::ScanOptions options;
  options.MaxFiles = 1'000'000;
  size_t files = 0;
  for (auto _ : state) {
    if (root.empty()) {
      state.SkipWithError("the tree could not be made");
      return;
    }
    lfs::WalkResult r =
        lfs::walkRoots(tessaron::core::Context::Background(), "bench", {root}, nullptr, options,
                       std::chrono::system_clock::now(), {}, lfs::WalkFiles::kByFolder);
    files = static_cast<size_t>(r.scannedFiles);
    state.PauseTiming();
    r = lfs::WalkResult{};
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkRoots_UsrTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// ScanRoots alone, for profiling.
void BM_ScanRoots(benchmark::State& state) {
  const std::string root = tree();
  lfs::Service svc;
  lfs::ScanOptions options;
  options.MaxFiles = 1'000'000;
  for (auto _ : state) {
    if (svc.ScanRoots(tessaron::core::Context::Background(), {root}, options, nullptr)) {
      state.SkipWithError("scan failed");
      return;
    }
    state.PauseTiming();
    lfs::ServiceInternals::waitForReclaim(svc);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScanRoots)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ranking alone, over the 10,000 spreadsheets of the tree as records (no disk).
void BM_RankSpreadsheets(benchmark::State& state) {
  static const char* const kSeries[] = {"Sales Report",      "Inventory tracker", "Budget",
                                        "Pipeline forecast", "Payroll summary",   "Orders"};
  const auto now = std::chrono::system_clock::now();
  std::vector<lfs::FileEntry> files;
  for (int project = 0; project < kDepts * kTeams * kProjects; ++project) {
    lfs::FileEntry f;
    char name[128];
    std::snprintf(name, sizeof name, "%s 2024-W%02d.%s", kSeries[project % 6], project % 52 + 1,
                  project % 3 == 0 ? "csv" : "xlsx");
    f.Name = name;
    f.DirCluster = "dept" + std::to_string(project / 500) + "/team" +
                   std::to_string(project / 50 % 10) + "/proj" + std::to_string(project % 50);
    f.RelPath = f.DirCluster + "/" + f.Name;
    f.Path = "/home/u/tree/" + f.RelPath;
    f.Ext = project % 3 == 0 ? ".csv" : ".xlsx";
    f.Size = 8192 + project;
    f.ModTime = now - std::chrono::hours(24 * 7 * (52 - project % 52));
    f.IsSpreadsheet = true;
    f.RecencyScore = lfs::computeRecencyScore(now, f.ModTime);
    files.push_back(std::move(f));
  }
  for (auto _ : state) benchmark::DoNotOptimize(lfs::rankSpreadsheets(files, now));
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_RankSpreadsheets)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::string> kQueries = {
    "budget", "q3 budget", "sales report", "report 2024", "tracker", "notes", "inventory tracker",
    "w07",    "proj12",    "zzz",          "md",          "file_7"};

// 100,000 entries (the ten departments as roots) with one team folder excluded.
void BM_SearchCatalogue(benchmark::State& state) {
  const std::string root = tree();
  lfs::Service svc;
  lfs::ScanOptions options;
  options.MaxFiles = 1'000'000;
  std::vector<std::string> roots;
  for (int d = 0; d < 10; ++d) roots.push_back(root + "/dept" + std::to_string(d));
  if (svc.ScanRoots(tessaron::core::Context::Background(), roots, options, nullptr) ||
      svc.ExcludePaths({root + "/dept3/team2"})) {
    state.SkipWithError("scan failed");
    return;
  }
  auto catalogue = lfs::ServiceInternals::catalogue(svc);
  std::vector<std::string> names;
  for (const auto& e : *catalogue) names.emplace_back(e.lowerName);

  std::vector<double> ours, bare;
  size_t hits = 0;
  for (auto _ : state) {
    for (const auto& q : kQueries) {
      auto start = Clock::now();
      auto found = svc.SearchCatalogue(q, 50);
      ours.push_back(millisSince(start));
      hits += found.size();
      benchmark::DoNotOptimize(found);

      // The same words looked up in the same names, nothing else.
      const lfs::CatalogueQuery words = lfs::parseCatalogueQuery(q);
      start = Clock::now();
      size_t matched = 0;
      for (const auto& n : names) {
        bool all = true;
        for (const auto& w : words.tokens) all = all && n.find(w) != std::string::npos;
        matched += all;
      }
      bare.push_back(millisSince(start));
      benchmark::DoNotOptimize(matched);
    }
  }
  // The slowest query's median, by query.
  std::vector<double> perQuery;
  for (size_t q = 0; q < kQueries.size(); ++q) {
    std::vector<double> times;
    for (size_t i = q; i < ours.size(); i += kQueries.size()) times.push_back(ours[i]);
    perQuery.push_back(median(times));
  }
  size_t slowest =
      static_cast<size_t>(std::max_element(perQuery.begin(), perQuery.end()) - perQuery.begin());
  state.SetLabel("slowest query \"" + kQueries[slowest] + "\"");
  state.counters["slowest_query_p50_ms"] = perQuery[slowest];
  state.counters["entries"] = static_cast<double>(catalogue->size());
  state.counters["p95_ms"] = percentile(ours, 0.95);
  state.counters["p50_ms"] = percentile(ours, 0.5);
  state.counters["bare_p95_ms"] = percentile(bare, 0.95);
  state.counters["ratio_p95_vs_bare"] = percentile(ours, 0.95) / percentile(bare, 0.95);
  double sumOurs = 0, sumBare = 0;
  for (double v : ours) sumOurs += v;
  for (double v : bare) sumBare += v;
  state.counters["ratio_mean_vs_bare"] = sumOurs / sumBare;
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(ours.size());
}
BENCHMARK(BM_SearchCatalogue)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// parseFileBytes against the peers the dashboards are measured by, in one run:
//   - a workbook written by python3-openpyxl (200,000 rows x 8 columns of dates, texts and
//     numbers) against openpyxl.load_workbook(read_only=True) reading every cell value; openpyxl
//     writes its texts inline, so the same workbook is measured again with the texts moved into
//     a shared-strings part, as spreadsheet programs save them;
//   - a 64 MiB CSV against python3's csv.reader over the same bytes.
// Each of ours reports the peak memory growth of the parse beside its bound (2 x the file size
// plus 64 bytes per stored cell for the workbook). The summary at the end gives the ratios.
//
// The inputs are written once into $TMPDIR/tessaron-localwatch-bench (openpyxl takes a minute
// for the workbook). The peers run under $TESSARON_BENCH_PYTHON, /usr/bin/python3 by default,
// which has Debian's openpyxl.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;

// The count is also spelled out in the fixture's file name, and Fixture reuses a file that exists,
// so a new value takes effect only under a new name or once the old file is deleted.
constexpr int kWorkbookRows = 200000;
constexpr int64_t kCsvBytes = 64 << 20;

// An empty variable counts as unset. The value goes into a shell command unquoted, so a path must
// not contain spaces.
std::string Python() {
  const char* p = std::getenv("TESSARON_BENCH_PYTHON");
  return p != nullptr && *p != '\0' ? p : "/usr/bin/python3";
}

fs::path FixtureDir() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir =
      fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tessaron-localwatch-bench";
  fs::create_directories(dir);
  return dir;
}

// Returns what the command writes to stdout, while its stderr stays on the terminal. A command
// that fails ends the whole benchmark, so callers do not check for that.
std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Waits for the child, so it has to follow the read to end of output. WEXITSTATUS means
  // something only after a normal exit, hence the WIFEXITED test first; death by a signal counts
  // as failure too.
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return out;
}

// Writes the input under a ".part" name and renames it once the script has succeeded. Run exits on
// failure, so an interrupted write leaves just the ".part" file and the next run starts it again
// instead of measuring a truncated input.
fs::path Fixture(const std::string& kind, const std::string& name, const std::string& arg) {
  fs::path path = FixtureDir() / name;
  if (!fs::exists(path)) {
    std::fprintf(stderr, "writing %s ...\n", path.c_str());
    // LOCALWATCH_BENCH_DIR must be a string literal, as it is joined to its neighbours at compile
    // time. The single quotes let the path contain spaces, but not a single quote.
    Run(Python() + " " LOCALWATCH_BENCH_DIR "/make_fixtures.py " + kind + " '" + path.string() +
        ".part' '" + arg + "'");
    fs::rename(path.string() + ".part", path);
  }
  return path;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sums the CPU time of all threads in this process, so it can exceed the wall time. Child
// processes are not in it, which is why Peer takes its CPU figure from the script's output.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// On Linux, writing 5 here lowers VmHWM to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done on return.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The key includes its colon. For "VmHWM:   2048 kB" stol skips the blanks, stops at the unit and
// gives 2048. A missing key gives 0.
long Kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return 0;
}

struct result {
  double seconds = 0;  // wall, best of the runs
  double cpu = 0;      // CPU, best of the runs
  // Peer leaves this, boundMb and fileMb at 0; Summary prints them for our own results alone.
  double peakGrowthMb = 0;
  double boundMb = 0;
  int64_t cells = 0;
  double fileMb = 0;
};
// Filled by Ours and Peer and read by Summary, which looks the results up by the same literal
// names. A name changed in one place drops its line from the summary without an error.
std::map<std::string, result> g_results;

// A separate, untimed parse that serves just to count cells for the memory bound. Input that does
// not parse counts as 0 here, and the timed call in Ours reports its own error.
int64_t StoredCells(const std::string& path, const std::string& data) {
  std::string ext = core::ToLower(localwatch::pathExtension(path));
  core::Result<localwatch::ParsedWorkbook> book =
      ext == ".csv" ? localwatch::parseCSVBytes(data, "x.csv")
                    : localwatch::parseXLSXBytes(data, localwatch::kDefaultMaxFileSizeBytes);
  int64_t n = 0;
  if (book.ok()) {
    for (const auto& s : book->sheets) n += static_cast<int64_t>(s.cellCount());
  }
  return n;
}

void Ours(benchmark::State& state, const std::string& name, const fs::path& path) {
  std::string data = ReadAll(path);
  int64_t cells = StoredCells(path.string(), data);
  result r;
  r.cells = cells;
  r.fileMb = static_cast<double>(data.size()) / (1 << 20);
  double best = 1e30, bestCpu = 1e30, peak = 0;
  for (auto _ : state) {
    // The file's bytes are already resident here, so they are not part of the growth. The baseline
    // is read and the peak reset before the clocks start.
    long before = Kb("VmRSS:");
    ResetPeak();
    double c0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    auto snap = localwatch::parseFileBytes(path.string(), data, nullptr, localwatch::Options{});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bestCpu = std::min(bestCpu, CpuSeconds() - c0);
    // Returning here skips the store into g_results, so a failed parse has no line in the summary.
    if (!snap.ok()) {
      state.SkipWithError(snap.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(snap->RowCount);
    // Read while the snapshot is still alive. Both values are in kB, so a rise of 2048 kB counts
    // as 2.0 MiB.
    peak = std::max(peak, (Kb("VmHWM:") - before) / 1024.0);
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  r.seconds = best;
  r.cpu = bestCpu;
  r.peakGrowthMb = peak;
  // For 1,600,000 cells the second term is 102,400,000 bytes, about 97.7 MiB, on top of twice the
  // file size.
  r.boundMb =
      (2.0 * static_cast<double>(data.size()) + 64.0 * static_cast<double>(cells)) / (1 << 20);
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["peak_growth_MB"] = peak;
  state.counters["bound_MB"] = r.boundMb;
  g_results[name] = r;
}

// The script prints wall seconds, CPU seconds and the cell count, in that order. The times come
// from that output and not from a clock around Run.
void Peer(benchmark::State& state, const std::string& name, const std::string& kind,
          const fs::path& path) {
  double best = 1e30, bestCpu = 1e30;
  int64_t cells = 0;
  for (auto _ : state) {
    std::istringstream out(
        Run(Python() + " " LOCALWATCH_BENCH_DIR "/peers.py " + kind + " '" + path.string() + "'"));
    double s, cpu;
    out >> s >> cpu >> cells;
    best = std::min(best, s);
    bestCpu = std::min(bestCpu, cpu);
    state.SetIterationTime(s);
  }
  state.counters["cells"] = static_cast<double>(cells);
  result r;
  r.seconds = best;
  r.cpu = bestCpu;
  r.cells = cells;
  g_results[name] = r;
}

fs::path Workbook() {
  return Fixture("workbook", "openpyxl-200000x8.xlsx", std::to_string(kWorkbookRows));
}
// Workbook() is evaluated first, so the plain workbook is written before the one derived from it.
fs::path SharedWorkbook() {
  return Fixture("shared", "openpyxl-200000x8-shared.xlsx", Workbook().string());
}
fs::path Csv() { return Fixture("csv", "sales-64MiB.csv", std::to_string(kCsvBytes)); }

// The fixture is an argument, so writing it finishes before Ours enters its timed loop.
void BM_XlsxParseFileBytes(benchmark::State& s) { Ours(s, "xlsx", Workbook()); }
void BM_XlsxOpenpyxlReadOnly(benchmark::State& s) { Peer(s, "openpyxl", "openpyxl", Workbook()); }
void BM_XlsxSharedParseFileBytes(benchmark::State& s) { Ours(s, "xlsx-shared", SharedWorkbook()); }
void BM_XlsxSharedOpenpyxlReadOnly(benchmark::State& s) {
  Peer(s, "openpyxl-shared", "openpyxl", SharedWorkbook());
}
void BM_CsvParseFileBytes(benchmark::State& s) { Ours(s, "csv", Csv()); }
void BM_CsvPythonReader(benchmark::State& s) { Peer(s, "csv.reader", "csv", Csv()); }

BENCHMARK(BM_XlsxParseFileBytes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxOpenpyxlReadOnly)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxSharedParseFileBytes)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxSharedOpenpyxlReadOnly)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvParseFileBytes)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvPythonReader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Summary() {
  auto ratio = [](const char* ours, const char* peer, const char* target) {
    auto o = g_results.find(ours), p = g_results.find(peer);
    // A benchmark filter can leave either side without a result; the comparison is then left out.
    if (o == g_results.end() || p == g_results.end()) return;
    std::printf(
        "%-11s wall %7.3f s vs %-15s %7.3f s: %4.1fx | CPU %7.3f s vs %7.3f s: %4.1fx (target "
        "%s)\n",
        ours, o->second.seconds, peer, p->second.seconds, p->second.seconds / o->second.seconds,
        o->second.cpu, p->second.cpu, p->second.cpu / o->second.cpu, target);
  };
  std::printf("\n");
  ratio("xlsx", "openpyxl", ">= 5x");
  ratio("xlsx-shared", "openpyxl-shared", ">= 5x");
  ratio("csv", "csv.reader", ">= 1x");
  for (const char* k : {"xlsx", "xlsx-shared", "csv"}) {
    auto o = g_results.find(k);
    if (o == g_results.end()) continue;
    std::printf(
        "%-11s file %.1f MiB, %lld stored cells, peak growth %.1f MiB, bound 2 x file + 64 B/cell "
        "= %.1f MiB\n",
        k, o->second.fileMb, static_cast<long long>(o->second.cells), o->second.peakGrowthMb,
        o->second.boundMb);
  }
}

}  // namespace

// The summary comes last so that it stands below the library's own table. The exit code is 0
// whether or not the targets are met.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Summary();
  return 0;
}

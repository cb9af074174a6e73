// The pilot's read tools against what does the same work outside them, in the same run:
//   - "inspect_local_repo" of a 16 KiB source file: p95 per call (goal: 1 ms or less), with
//     `head -c 16384 FILE | nl` run through a child process as the floor of reading and
//     numbering the same bytes;
//   - "read_spreadsheet" of a 10 MB workbook written by openpyxl: the tool against ParseFile
//     alone on the file (goal: at most 1.1 times), and against openpyxl's
//     load_workbook(read_only=True) reading every row of the same sheet (goal: at least 5 times
//     faster; the time measured inside python, so its start is not counted).
// The ratios are reported as counters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "frontend/desktop/pilottools/read_tools.h"
#include "frontend/desktop/pilottools/repo_inspect.h"
#include "platform/process/process.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The system's python, where the distribution's openpyxl is installed.
constexpr char kPython[] = "/usr/bin/python3";

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("read-bench"); }

double percentileOf(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_InspectLocalRepo16KiB_vs_HeadNl(benchmark::State& state) {
  fs::path repo = workDir() / "repo";
  fs::create_directories(repo / "src");
  std::string source;
  for (int i = 0; source.size() < 16384; ++i) {
    source += "    total += compute(item_" + std::to_string(i) + ", weights[" +
              std::to_string(i % 17) + "]);  // step\n";
  }
  source.resize(16384);
  fs::path file = repo / "src" / "engine.cc";
  (void)core::WriteFileAtomic(file, source, 0644);

  pilottools::RepoInspectDeps deps;
  localengine::LocalRepoInfo info{.Name = "repo", .Path = repo.string(), .ActiveBranch = "main"};
  deps.folders.grantedFolders = [] { return std::vector<std::string>{}; };
  deps.folders.homeFolder = [] { return workDir().string(); };
  deps.folders.latestBriefRepos = [info] { return std::vector<localengine::LocalRepoInfo>{info}; };
  const std::string args = R"({"repo_name":"repo","path":"src/engine.cc","max_lines":300})";

  const int calls = 500;
  std::vector<double> ours, floor;
  for (auto _ : state) {
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      core::Json r = pilottools::toolInspectLocalRepo(deps, args);
      ours.push_back(1000 * secondsSince(start));
      if (r["ok"] != true) {
        state.SkipWithError("inspect_local_repo failed");
        return;
      }
    }
    for (int i = 0; i < 50; ++i) {
      auto start = Clock::now();
      auto out =
          process::Run(core::Context(),
                       process::Command{.program = "sh",
                                        .args = {"-c", "head -c 16384 \"$0\" | nl", file.string()},
                                        .env = {"PATH=/usr/bin:/bin"},
                                        .timeout = std::chrono::seconds(10)});
      floor.push_back(1000 * secondsSince(start));
      if (!out.ok() || out->exitCode != 0) {
        state.SkipWithError("head | nl failed");
        return;
      }
    }
  }
  const double p95 = percentileOf(ours, 0.95);
  const double floorP50 = percentileOf(floor, 0.5);
  state.counters["p95_ms"] = p95;
  state.counters["head_nl_p50_ms"] = floorP50;
  state.counters["time_ratio"] = p95 / floorP50;
  state.counters["within_budget"] = p95 <= 1.0 ? 1 : 0;
}
BENCHMARK(BM_InspectLocalRepo16KiB_vs_HeadNl)->Unit(benchmark::kMillisecond)->Iterations(1);

// A workbook of about 10 MB: 5 columns of text and numbers that compress about as real data does.
const fs::path& bigWorkbook() {
  static const fs::path book = [] {
    fs::path out = workDir() / "big.xlsx";
    fs::path script = workDir() / "write.py";
    (void)core::WriteFileAtomic(script, R"(import random, sys
from openpyxl import Workbook
random.seed(7)
wb = Workbook(write_only=True)
ws = wb.create_sheet("Data")
ws.append(["Region", "Account", "Revenue", "Cost", "Margin"])
regions = ["North", "South", "East", "West", "Central"]
for i in range(int(sys.argv[2])):
    rev = random.random() * 100000
    cost = random.random() * rev
    ws.append([random.choice(regions), "ACC-%07d" % random.randrange(10**7), rev, cost,
               (rev - cost) / rev])
wb.save(sys.argv[1])
)",
                                0644);
    (void)process::Run(core::Context(),
                       process::Command{.program = kPython,
                                        .args = {script.string(), out.string(), "260000"},
                                        .env = {"PATH=/usr/bin:/bin"},
                                        .timeout = std::chrono::minutes(10)});
    return out;
  }();
  return book;
}

void BM_ReadSpreadsheet10MB_vs_ParseFileAndOpenpyxl(benchmark::State& state) {
  const fs::path& book = bigWorkbook();
  std::error_code ec;
  const auto size = fs::file_size(book, ec);
  if (ec || size == 0) {
    state.SkipWithError("openpyxl could not write the workbook (python3-openpyxl missing?)");
    return;
  }
  localfs::Service svc;
  if (!svc.AddRoot(workDir().string()).ok()) {
    state.SkipWithError("the bench folder cannot be granted");
    return;
  }
  pilottools::WorkspaceReadDeps deps;
  deps.authorizedRoots = [&] { return svc.AuthorizedRoots(); };
  deps.autoScan = [] {};
  deps.searchFiles = [&](const std::string& q,
                         int64_t limit) -> core::Result<std::vector<localfs::FileEntry>> {
    return svc.SearchCatalogue(q, limit);
  };
  deps.searchCatalogue = [&](std::string_view q, int64_t limit) {
    return svc.SearchCatalogue(q, limit);
  };
  deps.isDeniedPath = localfs::IsDeniedPath;
  deps.validateLocalRegularFile = [&](std::string_view p) {
    return localdata::validateLocalRegularFile(svc, p);
  };
  deps.parseFile = [](std::string_view p, const localwatch::Options& o) {
    return localwatch::ParseFile(core::Context(), p, nullptr, o);
  };
  deps.signals = [] { return localengine::BrowserSignals{}; };
  deps.latestBrief = [] { return std::optional<localengine::DiscoveryBrief>{}; };
  const std::string args = core::Json{{"file_path", book.string()}}.dump();
  localwatch::Options alone;
  alone.MaxPreviewRows = 40;
  alone.MaxFileSizeBytes = int64_t{16} << 20;

  fs::path script = workDir() / "read.py";
  (void)core::WriteFileAtomic(script, R"(import sys, time
from openpyxl import load_workbook
start = time.perf_counter()
wb = load_workbook(sys.argv[1], read_only=True)
ws = wb["Data"]
n = 0
for row in ws.iter_rows(values_only=True):
    n += 1
wb.close()
print(time.perf_counter() - start)
)",
                              0644);

  const int rounds = 3;
  double tool = 0, parse = 0, peer = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      auto snap = localwatch::ParseFile(core::Context(), book.string(), nullptr, alone);
      parse += secondsSince(start);
      if (!snap.ok()) {
        state.SkipWithError(("ParseFile failed: " + snap.error().text()).c_str());
        return;
      }
      start = Clock::now();
      core::Json r = pilottools::toolReadSpreadsheet(deps, args);
      tool += secondsSince(start);
      if (r.contains("error")) {
        state.SkipWithError(("read_spreadsheet failed: " + r["error"].dump()).c_str());
        return;
      }
    }
    auto out =
        process::Run(core::Context(), process::Command{.program = kPython,
                                                       .args = {script.string(), book.string()},
                                                       .env = {"PATH=/usr/bin:/bin"},
                                                       .timeout = std::chrono::minutes(10)});
    if (!out.ok() || out->exitCode != 0) {
      state.SkipWithError("openpyxl's read failed");
      return;
    }
    peer += std::atof(out->stdoutText.c_str());
  }
  tool /= rounds;
  parse /= rounds;
  state.counters["workbook_mb"] = static_cast<double>(size) / 1e6;
  state.counters["tool_ms"] = 1000 * tool;
  state.counters["parsefile_ms"] = 1000 * parse;
  state.counters["openpyxl_ms"] = 1000 * peer;
  state.counters["tool_over_parsefile"] = tool / parse;
  state.counters["openpyxl_over_tool"] = peer / tool;
}
BENCHMARK(BM_ReadSpreadsheet10MB_vs_ParseFileAndOpenpyxl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace tessaron

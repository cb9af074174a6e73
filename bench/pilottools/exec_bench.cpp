// The pilot's direct command execution against python3 doing the same in the same run:
//   - `git status` in a repository of 10,000 committed files through executeDirectCommand,
//     against python3's subprocess.run with pipes for standard output and error (the same
//     program, folder and environment; the time per call measured inside python, so its own
//     start is not counted);
//   - cleanCommandOutput over 32 KiB of mixed command output, against python3's re with the
//     same two patterns (their very text, case-insensitive) tested on the same lines.
// The ratios are reported as counters ("time_ratio": ours over python's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/pilottools/executor.h"
#include "frontend/desktop/synctext/synctext.h"
#include "platform/process/process.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("exec-bench"); }

const std::vector<std::string> kGitEnv = {"PATH=/usr/bin:/bin",
                                          "GIT_AUTHOR_NAME=B",
                                          "GIT_AUTHOR_EMAIL=b@example.com",
                                          "GIT_COMMITTER_NAME=B",
                                          "GIT_COMMITTER_EMAIL=b@example.com",
                                          "GIT_CONFIG_NOSYSTEM=1"};

// A repository of 10,000 committed files in 100 folders, one of them changed since.
const std::string& bigRepo() {
  static const std::string repo = [] {
    fs::path r = workDir() / "repo";
    for (int d = 0; d < 100; ++d) {
      fs::path dir = r / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        (void)core::WriteFileAtomic(dir / ("file" + std::to_string(f) + ".txt"),
                                    "line " + std::to_string(d * 100 + f) + "\n", 0644);
      }
    }
    std::vector<std::string> env = kGitEnv;
    env.push_back("HOME=" + workDir().string());
    auto git = [&](std::vector<std::string> args) {
      (void)process::Run(core::Context(), process::Command{.program = "git",
                                                           .args = std::move(args),
                                                           .env = env,
                                                           .timeout = std::chrono::minutes(2),
                                                           .dir = r.string()});
    };
    git({"init", "-q", "-b", "main"});
    git({"add", "."});
    git({"commit", "-q", "-m", "files"});
    (void)core::WriteFileAtomic(r / "dir0" / "file0.txt", "changed\n", 0644);
    return r.string();
  }();
  return repo;
}

// Runs a python3 script given as text, returning what it printed (a number of seconds).
double python(const std::string& script, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
  fs::path file = workDir() / "peer.py";
  (void)core::WriteFileAtomic(file, script, 0644);
  std::vector<std::string> all = {file.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto out = process::Run(
      core::Context(),
      process::Command{
          .program = "python3", .args = all, .env = env, .timeout = std::chrono::minutes(5)});
  if (!out.ok() || out->exitCode != 0) return -1;
  return std::atof(out->stdoutText.c_str());
}

void BM_GitStatus_vs_PythonSubprocess(benchmark::State& state) {
  const std::string& repo = bigRepo();
  const int calls = 20;
  (void)pilottools::executeDirectCommand(core::Context(), "git", {"status"},
                                         pilottools::kApprovedTimeout, repo);  // a warm index
  double ours = 0, peer = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      core::Json r = pilottools::executeDirectCommand(core::Context(), "git", {"status"},
                                                      pilottools::kApprovedTimeout, repo);
      if (r["ok"] != true) {
        state.SkipWithError("git status failed");
        return;
      }
    }
    ours += std::chrono::duration<double>(Clock::now() - start).count() / calls;
    // The environment the executor gives a run-now git, so both do the same work.
    double p = python(R"(import subprocess, sys, time
n = int(sys.argv[2])
start = time.perf_counter()
for _ in range(n):
    r = subprocess.run(["git", "status"], cwd=sys.argv[1], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert r.returncode == 0
print((time.perf_counter() - start) / n)
)",
                      {repo, std::to_string(calls)},
                      process::GitGuardedEnvironment(process::ChildEnvironment({})));
    if (p <= 0) {
      state.SkipWithError("python3's subprocess peer failed");
      return;
    }
    peer += p;
    ++rounds;
  }
  state.counters["ours_ms"] = 1000 * ours / rounds;
  state.counters["python_ms"] = 1000 * peer / rounds;
  state.counters["time_ratio"] = ours / peer;
}
BENCHMARK(BM_GitStatus_vs_PythonSubprocess)->Unit(benchmark::kMillisecond)->Iterations(3);

// 32 KiB of what commands print: compiler and grep lines, listings, a few credentials among them.
std::string mixedOutput() {
  const std::vector<std::string> plain = {
      "src/module/file_name.cpp:128:17: warning: unused variable 'count' [-Wunused-variable]",
      "-rw-r--r--  1 user staff   4096 Dec 28 08:13 report-2026-q4.xlsx",
      "docs/guide.md:  see the section on deployments for the staging branch\r",
      "commit 4cde41d Synced-text hygiene package: the two credential patterns in one place",
      "    \"name\": \"tessaron-desktop\", \"version\": \"1.42.0\", \"private\": true,",
      "  M frontend/desktop/pilottools/executor.cpp",
      "2026-12-28T08:13:01Z INFO request handled in 12ms path=/api/items status=200",
  };
  std::string out;
  for (size_t i = 0; out.size() < 32 * 1024; ++i) {
    // Credentials are rare: two lines in thirty.
    if (i % 30 == 7) {
      out += "Authorization: Bearer abcdefghijklmnopqrstuvwx0123456789\n";
    } else if (i % 30 == 19) {
      out += "aws_access_key_id = AKIAABCDEFGHIJKLMNOP\n";
    } else {
      out += plain[(i * 7) % plain.size()] + "\n";
    }
  }
  return out.substr(0, 32 * 1024);
}

void BM_CleanOutput_vs_PythonRe(benchmark::State& state) {
  const std::string text = mixedOutput();
  fs::path input = workDir() / "output.txt";
  (void)core::WriteFileAtomic(input, text, 0644);
  fs::path patterns = workDir() / "patterns.txt";
  (void)core::WriteFileAtomic(patterns,
                              synctext::observedSecretPattern().pattern() + "\n" +
                                  synctext::syncStrictSecretPattern().pattern() + "\n",
                              0644);
  const int loops = 2000;
  double ours = 0, peer = 0;
  int rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < loops; ++i) benchmark::DoNotOptimize(pilottools::cleanCommandOutput(text));
    ours += std::chrono::duration<double>(Clock::now() - start).count() / loops;
    double p = python(R"(import re, sys, time
a, b = open(sys.argv[1]).read().split("\n")[:2]
observed, strict = re.compile(a, re.I), re.compile(b, re.I)
text = open(sys.argv[2], encoding="utf-8", errors="surrogateescape").read()
n = int(sys.argv[3])
def clean(raw):
    lines = raw.replace("\r\n", "\n").split("\n")
    return "\n".join("[redacted sensitive line]" if observed.search(l) or strict.search(l) else l
                     for l in lines).strip()
start = time.perf_counter()
for _ in range(n):
    clean(text)
print((time.perf_counter() - start) / n)
)",
                      {patterns.string(), input.string(), std::to_string(loops / 4)},
                      {"PATH=/usr/bin:/bin"});
    if (p <= 0) {
      state.SkipWithError("python3's re peer failed");
      return;
    }
    peer += p;
    ++rounds;
  }
  state.counters["ours_us"] = 1e6 * ours / rounds;
  state.counters["python_us"] = 1e6 * peer / rounds;
  state.counters["time_ratio"] = ours / peer;
}
BENCHMARK(BM_CleanOutput_vs_PythonRe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessaron

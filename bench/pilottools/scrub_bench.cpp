// What the synced-text scrub costs: scrubSyncText at the snippet limit (220) over 10,000 texts of
// 200 characters (plain sentences, one-line markdown, a few carrying credentials), against a
// python3 script that runs `re` with the same two credential patterns and the same white-space
// collapse on the same lines, timed inside the script so neither side pays for start-up or
// reading. Goal: at least python3's throughput. Run by hand: scripts/bench pilottools_scrub_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frontend/desktop/synctext/synctext.h"

namespace {

namespace fs = std::filesystem;
namespace synctext = tessaron::synctext;
using Clock = std::chrono::steady_clock;

constexpr int kTexts = 10000;
constexpr size_t kTextChars = 200;
constexpr int kLimit = 220;

const fs::path& workDir() {
  static const fs::path* dir = [] {
    auto* d = new fs::path(fs::temp_directory_path() /
                           ("pilottools-scrub-bench-" + std::to_string(getpid())));
    fs::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

// One text per line: most of them sentences, a fifth one-line markdown (headings, list items,
// bold and underscore emphasis), one in twenty with a credential somewhere in it.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::mt19937 rng(7);
    const std::vector<std::string> words = {
        "please", "review",  "the",     "updated", "forecast", "for",     "next",   "quarter",
        "before", "Friday",  "meeting", "notes",   "follow",   "up",      "on",     "invoice",
        "Ana",    "shipped", "export",  "button",  "customer", "renewal", "Globex", "timeline",
        "risks",  "owner",   "agreed",  "budget",  "café",     "naïve",   "deploy", "rollout"};
    const std::vector<std::string> secrets = {"Authorization: Bearer abcdefgh12345678",
                                              "password=hunter2",
                                              "ghp_abcdefgh12345678",
                                              "AKIAIOSFODNN7EXAMPLE",
                                              "csrf_token: 9f8e7d",
                                              "xoxb-1234-5678-abcd"};
    std::vector<std::string> out;
    out.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) {
      std::string t;
      int kind = static_cast<int>(rng() % 20);
      if (kind < 2) {
        t = "## ";
      } else if (kind < 4) {
        t = "- ";
      }
      while (t.size() < kTextChars) {
        std::string w = words[rng() % words.size()];
        int mark = static_cast<int>(rng() % 30);
        if (kind < 4 && mark == 0) w = "**" + w + "**";
        if (kind < 4 && mark == 1) w = "__" + w + "__";
        if (mark == 2) w += ".";
        if (mark == 3) w += "  \t";
        t += w + " ";
      }
      if (kind == 19) t.insert(rng() % (t.size() / 2), " " + secrets[rng() % secrets.size()] + " ");
      t.resize(kTextChars);
      // The cut may split a character; text from a site is as often as not cut by bytes.
      out.push_back(std::move(t));
    }
    return out;
  }();
  return all;
}

const char kPythonScript[] = R"PY(
import re, sys, time
OBSERVED = re.compile(
    r"\bbearer\s+[a-z0-9._\-]{8,}"
    r"|\beyJ[a-z0-9_\-]{10,}\.[a-z0-9_\-]{10,}"
    r"|\bsk_(?:live|test)_[a-z0-9]{8,}"
    r"|\bgh[pousr]_[a-z0-9]{8,}"
    r"|\bxox[baprs]-[a-z0-9\-]{8,}"
    r"|\b(?:password|passwd|set-cookie|cookie|authorization|session[_\-]?id|api[_\-]?key"
    r"|access[_\-]?token|refresh[_\-]?token|client[_\-]?secret)\s*[:=]", re.I | re.A)
STRICT = re.compile(
    r"\bAKIA[a-z0-9]{16}\b"
    r"|-----BEGIN (?:[a-z0-9]+ )*PRIVATE KEY-----"
    r"|(?:csrf|xsrf)[_\-]?token\s*[:=]"
    r"|secret[_\-]?key\s*[:=]", re.I | re.A)
SPACE = re.compile(r"\s+")
lines = open(sys.argv[1], encoding='utf-8', errors='replace').read().split('\n')
if lines and lines[-1] == '':
    lines.pop()
start = time.perf_counter()
kept = 0
out_bytes = 0
for line in lines:
    if STRICT.search(line) or OBSERVED.search(line):
        continue
    clean = SPACE.sub(' ', line).strip()
    if clean:
        kept += 1
        out_bytes += len(clean)
elapsed = time.perf_counter() - start
sys.stdout.write('%.6f %d\n' % (elapsed, kept))
)PY";

double runPython(const fs::path& script, const fs::path& input, size_t* kept) {
  std::string cmd = "python3 '" + script.string() + "' '" + input.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  double secs = -1;
  if (std::fscanf(p, "%lf %zu", &secs, kept) != 2) secs = -1;
  ::pclose(p);
  return secs;
}

void BM_ScrubSyncTextAgainstPython(benchmark::State& state) {
  const std::vector<std::string>& lines = texts();
  const fs::path input = workDir() / "texts.txt";
  const fs::path script = workDir() / "scrub.py";
  size_t bytes = 0;
  {
    std::ofstream out(input, std::ios::binary);
    for (const std::string& t : lines) {
      out << t << '\n';
      bytes += t.size();
    }
    std::ofstream(script, std::ios::binary) << kPythonScript;
  }
  double ours = 0, theirs = 0;
  size_t oursKept = 0, theirsKept = 0;
  int n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    size_t kept = 0;
    for (const std::string& t : lines) {
      std::string clean = synctext::scrubSyncText(t, kLimit);
      kept += clean.empty() ? 0 : 1;
      benchmark::DoNotOptimize(clean);
    }
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    oursKept = kept;
    double py = runPython(script, input, &theirsKept);
    if (py < 0) {
      state.SkipWithError("python3 did not run");
      return;
    }
    theirs += py;
    ++n;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["ours_MBps"] = mb * n / ours;
  state.counters["python_MBps"] = mb * n / theirs;
  state.counters["ours_texts_per_s"] = static_cast<double>(lines.size()) * n / ours;
  state.counters["ratio_x"] = theirs / ours;
  // The texts each side kept: equal when both refuse the same ones.
  state.counters["ours_kept"] = static_cast<double>(oursKept);
  state.counters["python_kept"] = static_cast<double>(theirsKept);
}
BENCHMARK(BM_ScrubSyncTextAgainstPython)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

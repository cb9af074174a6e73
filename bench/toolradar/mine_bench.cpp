// MineCrossSourceSignals over 1,000 harvested meetings whose 50 KB transcripts are real text that
// Debian packages ship (the common licence texts and package documentation), against
// `rg -c -i` with one pattern of all 34 tools' terms, bounded by the same word edges as the
// radar's matchers, over the same transcripts written as files, in the same run (goal: the mining
// at most 1.5 times rg's wall time). rg is timed with its own thread count and on one thread;
// both ratios are reported as counters.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/toolradar.h"
#include "testing/bench_dir.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kMeetings = 1000;
constexpr size_t kTranscriptBytes = 50 * 1000;

const fs::path& workDir() { return ::tessaron::testing::BenchWorkDir("toolradar-bench"); }

// The licence texts, then the packages' own plain-text documentation, up to a few megabytes.
std::string debianTexts() {
  std::string out;
  auto take = [&](const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || p.extension() == ".gz") return;
    auto text = core::ReadFileBounded(p, 1 << 20);
    if (text.ok() && core::ValidUTF8(*text)) out += *text + "\n";
  };
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec)) take(e.path());
  for (fs::recursive_directory_iterator it("/usr/share/doc", ec), end; it != end && !ec;
       it.increment(ec)) {
    if (out.size() > (8u << 20)) break;
    take(it->path());
  }
  return out;
}

std::string rgPattern() {
  std::vector<std::string> terms;
  for (const auto& t : toolradar::ToolCatalog()) {
    for (const auto& term : t.MentionTerms) {
      std::string quoted;
      for (char c : core::ToLower(term)) {
        if (std::string_view(".\\+*?()|[]{}^$").find(c) != std::string_view::npos) {
          quoted.push_back('\\');
        }
        quoted.push_back(c);
      }
      terms.push_back(quoted);
    }
  }
  return "(?:^|[^a-z0-9_])(" + core::Join(terms, "|") + ")(?:$|[^a-z0-9_])";
}

// The wall time of a shell command, or -1 when it failed; rg exits 1 when nothing matches.
double secondsOf(const std::string& command) {
  auto start = Clock::now();
  int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_MineMeetings_vs_Rg(benchmark::State& state) {
  std::string corpus = debianTexts();
  if (corpus.size() < kTranscriptBytes) {
    state.SkipWithError("no Debian texts under /usr/share");
    return;
  }
  localengine::BrowserSignals signals;
  fs::path dir = workDir() / "meetings";
  fs::create_directories(dir);
  for (size_t i = 0; i < kMeetings; i++) {
    size_t at = (i * 104729) % corpus.size();
    std::string text = corpus.substr(at, kTranscriptBytes);
    if (text.size() < kTranscriptBytes) text += corpus.substr(0, kTranscriptBytes - text.size());
    std::ofstream(dir / (std::to_string(i) + ".txt"), std::ios::binary) << text;
    localengine::MeetingSignal m;
    m.Title = "meeting " + std::to_string(i);
    m.Transcript = std::move(text);
    signals.Meetings.push_back(std::move(m));
  }
  const std::string rg =
      "rg -c -i --no-messages -e '" + rgPattern() + "' '" + dir.string() + "' > /dev/null";
  if (secondsOf(rg) < 0) {
    state.SkipWithError("rg did not run (install ripgrep)");
    return;
  }
  double mine = 0, rgOne = 0, rgAll = 0;
  int64_t tools = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto evidence = toolradar::MineCrossSourceSignals(signals, {}, {});
    mine += std::chrono::duration<double>(Clock::now() - start).count();
    tools = static_cast<int64_t>(evidence.size());
    benchmark::DoNotOptimize(evidence);
    rgOne += secondsOf("rg -j 1 " + rg.substr(3));
    rgAll += secondsOf(rg);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["mine_s"] = mine / n;
  state.counters["rg_j1_s"] = rgOne / n;
  state.counters["rg_s"] = rgAll / n;
  state.counters["ratio_vs_rg_j1"] = mine / rgOne;
  state.counters["ratio_vs_rg"] = mine / rgAll;
  state.counters["tools_found"] = static_cast<double>(tools);
  state.counters["corpus_MB"] = static_cast<double>(corpus.size()) / 1e6;
}
BENCHMARK(BM_MineMeetings_vs_Rg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tessaron

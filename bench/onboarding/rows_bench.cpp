// What reading one observed page costs: parseObservedSnapshotSignals over a window of 40 rows
// holding about 24 KB of real text (release notes and documentation installed on this machine,
// their paragraphs and bullets as a page's rows, with the row separators and cues a work site
// shows), every kept field through scrubSyncText. Goal: p95 per call at most 2 ms, for each
// kind. Run by hand: scripts/bench onboarding_rows_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/rows.h"

namespace {

namespace fs = std::filesystem;
namespace onboarding = tessaron::onboarding;
using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 40;
constexpr size_t kWindowBytes = 24 * 1024;
constexpr int kCalls = 400;

double percentileOf(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The first of these documents found here, as plain paragraphs (lines of a paragraph joined).
std::vector<std::string> paragraphs() {
  static const char* const kDocs[] = {
      "/usr/share/doc/git/RelNotes/2.20.0.txt", "/usr/share/doc/git/RelNotes/2.19.0.txt",
      "/usr/share/doc/git/RelNotes/2.18.0.txt", "/usr/share/common-licenses/GPL-3"};
  for (const char* path : kDocs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::vector<std::string> out;
    std::string line, para;
    auto flush = [&] {
      if (!para.empty()) out.push_back(para);
      para.clear();
    };
    while (std::getline(in, line)) {
      std::string_view t = tessaron::core::TrimSpace(line);
      if (t.empty() || t.starts_with("*")) flush();
      if (t.empty()) continue;
      if (!para.empty()) para += ' ';
      para += t;
    }
    flush();
    if (out.size() >= kRows) return out;
  }
  return {};
}

// 40 rows of about 600 bytes each: a paragraph's first words as a title before a separator, a
// weekday or month-day hint in some, the rest of the text on lines of the row.
std::vector<onboarding::ObservedSnapshotRow> window() {
  std::vector<std::string> paras = paragraphs();
  std::vector<onboarding::ObservedSnapshotRow> rows;
  if (paras.empty()) return rows;
  static const char* const kSeparators[] = {" | ", " - ", " · ", " — ", "\t"};
  static const char* const kHints[] = {"Yesterday", "Dec 30", "9:30 AM", "Jan 3", "today"};
  size_t next = 0;
  const size_t perRow = kWindowBytes / kRows;
  for (size_t i = 0; i < kRows; ++i) {
    std::string text;
    while (text.size() < perRow) {
      const std::string& p = paras[next++ % paras.size()];
      size_t cut = p.find(' ', std::min<size_t>(24, p.size()));
      std::string head = p.substr(0, cut);
      std::string rest = cut == std::string::npos ? "" : p.substr(cut + 1);
      if (!text.empty()) text += '\n';
      text += head + kSeparators[i % 5] + kHints[(i + next) % 5] + kSeparators[i % 5] + rest;
    }
    onboarding::ObservedSnapshotRow row;
    row.Text = text.substr(0, tessaron::core::PrefixBytes(text, perRow));
    if (i % 3 == 0) row.Href = "https://app.example/view/" + std::to_string(i);
    rows.push_back(std::move(row));
  }
  return rows;
}

void benchKind(benchmark::State& state, const char* kind) {
  const std::vector<onboarding::ObservedSnapshotRow> rows = window();
  if (rows.empty()) {
    state.SkipWithError("no documentation text found");
    return;
  }
  size_t bytes = 0;
  for (const auto& r : rows) bytes += r.Text.size();
  const tessaron::core::Time now{std::chrono::seconds(1'798'200'000)};
  std::vector<double> ms;
  ms.reserve(kCalls);
  size_t signals = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      onboarding::SiteRowSignals got = onboarding::parseObservedSnapshotSignals(
          "https://app.example", "app.example", kind, "acme", "Acme", "chrome",
          "Release notes — Acme", rows, now);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      signals = got.meetings.size() + got.emails.size() + got.chats.size();
      benchmark::DoNotOptimize(got);
    }
  }
  const double p95 = percentileOf(ms, 0.95);
  state.counters["window_bytes"] = static_cast<double>(bytes);
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["p50_ms"] = percentileOf(ms, 0.5);
  state.counters["p95_ms"] = p95;
  state.counters["within_budget"] = p95 <= 2.0 ? 1 : 0;
}

void BM_SnapshotMeetingWindow(benchmark::State& state) { benchKind(state, "meeting"); }
void BM_SnapshotEmailWindow(benchmark::State& state) { benchKind(state, "email"); }
void BM_SnapshotChatWindow(benchmark::State& state) { benchKind(state, "chat"); }
BENCHMARK(BM_SnapshotMeetingWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SnapshotEmailWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SnapshotChatWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

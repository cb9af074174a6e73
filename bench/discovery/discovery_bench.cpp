// Work-pattern discovery against its own targets; no outside program does this work, so the
// figures are absolute or the engine against itself:
//   - RunOnboarding over 25,000 generated events (a year of mail, chat, meetings, calendar,
//     visits, downloads, saves and pushes with recurring tasks): at most 1 s of CPU on one core
//     and a peak resident size of at most 256 MiB;
//   - 50,000 events (two such years) with max_recent_events 0: at most 2.2 times the time of
//     25,000, so the growth stays linear;
//   - a streaming engine fed 1,000,000 events over a year with a level live set: its working
//     sets and the peak resident size at 1,000,000 events within 10 % of those at 100,000.
//
//   discovery_bench                      all of it (the stream takes a minute)
//   discovery_bench --benchmark_filter=Onboarding
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "backend/platform/discovery/synthetic_events.h"

namespace {

namespace d = tessaron::discovery;
namespace syn = tessaron::discovery::synthetic;

// The kernel's high-water mark of this process, and its reset.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
double StatusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(status, line)) {
    if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
  }
  return 0;
}

// A year of 25,000 events; two years for 50,000, at the same pace.
const std::vector<d::RawEvent>& Events(int64_t n) {
  static std::map<int64_t, std::vector<d::RawEvent>> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  syn::Options o;
  o.days = 365 * n / 25'000;
  o.eventsPerDay = 70;  // 25,550 a year, cut to 25,000
  std::vector<d::RawEvent> ev = syn::Generate(o);
  ev.resize(static_cast<size_t>(n));
  return cache.emplace(n, std::move(ev)).first->second;
}

void BM_Onboarding(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<d::RawEvent>& events = Events(n);
  d::Policy p = d::DefaultPolicy();
  if (state.range(1) == 0) p.Onboard.MaxRecentEvents = 0;
  double before = StatusMb("VmRSS:");
  ResetPeakRss();
  size_t tasks = 0;
  for (auto _ : state) {
    std::vector<d::DiscoveredTask> out = d::RunOnboarding(events, syn::kUser, p);
    tasks = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["events"] = static_cast<double>(n);
  state.counters["tasks"] = static_cast<double>(tasks);
  state.counters["peak_rss_mb"] = StatusMb("VmHWM:");
  state.counters["input_rss_mb"] = before;
}
BENCHMARK(BM_Onboarding)
    ->ArgsProduct({{25'000}, {1}})
    ->ArgsProduct({{50'000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

struct Sets {
  double shortWin, shortWinStored, factKeys, factStubs, factQueue, recentCals, recentOutEps,
      pendingOuts, pendingOrphans, orphanOrder, activeOrphans, inFlight, clusters, members,
      vocabulary, rssMb, peakMb;
};

Sets Measure(const d::StreamEngine& e) {
  Sets s{};
  s.shortWin = static_cast<double>(e.shortWin.size() - e.shortWinHead);
  s.shortWinStored = static_cast<double>(e.shortWin.size());
  s.factKeys = static_cast<double>(e.factIndex.size());
  for (const auto& [f, stubs] : e.factIndex) s.factStubs += static_cast<double>(stubs.size());
  s.factQueue = static_cast<double>(e.factEvictQ.size() - e.factEvictQHead);
  s.recentCals = static_cast<double>(e.recentCals.size() - e.recentCalsHead);
  s.recentOutEps = static_cast<double>(e.recentOutEps.size() - e.recentOutEpHead);
  s.pendingOuts = static_cast<double>(e.pendingOuts.size());
  s.pendingOrphans = static_cast<double>(e.pendingOrphans.size());
  s.orphanOrder = static_cast<double>(e.pendingOrphanOrder.size() - e.pendingOrphanHead);
  s.activeOrphans = static_cast<double>(e.activeOrphansByID.size());
  s.inFlight = static_cast<double>(e.inFlight.size());
  s.clusters = static_cast<double>(e.clusters.size());
  for (const auto& [cid, c] : e.clusters) s.members += static_cast<double>(c->episodes.size());
  s.vocabulary = static_cast<double>(e.tfidf.df.size());
  s.rssMb = StatusMb("VmRSS:");
  s.peakMb = StatusMb("VmHWM:");
  return s;
}

// Adds b to a, field by field.
void Accumulate(Sets& a, const Sets& b) {
  for (double Sets::*f :
       {&Sets::shortWin, &Sets::shortWinStored, &Sets::factKeys, &Sets::factStubs, &Sets::factQueue,
        &Sets::recentCals, &Sets::recentOutEps, &Sets::pendingOuts, &Sets::pendingOrphans,
        &Sets::orphanOrder, &Sets::activeOrphans, &Sets::inFlight, &Sets::clusters, &Sets::members,
        &Sets::vocabulary})
    a.*f += b.*f;
}
void Divide(Sets& a, double n) {
  for (double Sets::*f :
       {&Sets::shortWin, &Sets::shortWinStored, &Sets::factKeys, &Sets::factStubs, &Sets::factQueue,
        &Sets::recentCals, &Sets::recentOutEps, &Sets::pendingOuts, &Sets::pendingOrphans,
        &Sets::orphanOrder, &Sets::activeOrphans, &Sets::inFlight, &Sets::clusters, &Sets::members,
        &Sets::vocabulary})
    a.*f /= n;
}

void BM_StreamEngine(benchmark::State& state) {
  constexpr int64_t kTotal = 1'000'000, kEarly = 100'000, kPerDay = kTotal / 365;
  // The sets rise and fall over a working day and with the weekly recurring work and prune, so
  // each is averaged over the week of events that ends at the checkpoint, sampled every 50
  // events; memory is read at the checkpoint.
  constexpr int64_t kEvery = 50, kSamples = 7 * kPerDay / kEvery;
  Sets early{}, late{};
  for (auto _ : state) {
    ResetPeakRss();
    auto engine = d::newStreamEngineInternal(syn::kUser, false, d::DefaultPolicy());
    syn::Stream stream(kPerDay, 3);
    for (int64_t i = 1; i <= kTotal; ++i) {
      engine->ingestLocked(stream.Next());
      for (auto [checkpoint, sets] : {std::pair{kEarly, &early}, std::pair{kTotal, &late}}) {
        int64_t before = checkpoint - i;
        if (before < 0 || before >= kSamples * kEvery || before % kEvery != 0) continue;
        Sets now = Measure(*engine);
        Accumulate(*sets, now);
        if (before == 0) {
          Divide(*sets, kSamples);
          sets->rssMb = now.rssMb;
          sets->peakMb = now.peakMb;
        }
      }
    }
    state.counters["days"] = static_cast<double>(stream.day);
  }
  const struct {
    const char* name;
    double Sets::*field;
  } rows[] = {
      {"short window (live)", &Sets::shortWin},
      {"short window (stored)", &Sets::shortWinStored},
      {"fact index keys", &Sets::factKeys},
      {"fact index sightings", &Sets::factStubs},
      {"fact eviction queue (live)", &Sets::factQueue},
      {"recent calendar entries", &Sets::recentCals},
      {"recent outbound episodes", &Sets::recentOutEps},
      {"pending outputs", &Sets::pendingOuts},
      {"pending orphan inputs", &Sets::pendingOrphans},
      {"pending orphan order (live)", &Sets::orphanOrder},
      {"active orphan episodes", &Sets::activeOrphans},
      {"in-flight items", &Sets::inFlight},
      {"clusters", &Sets::clusters},
      {"cluster members", &Sets::members},
      {"vocabulary", &Sets::vocabulary},
      {"resident MiB", &Sets::rssMb},
      {"peak resident MiB", &Sets::peakMb},
  };
  std::fprintf(stderr, "%-30s %12s %12s %8s\n", "stream engine (week's mean)", "at 100,000",
               "at 1,000,000", "ratio");
  for (const auto& r : rows) {
    double a = early.*r.field, b = late.*r.field;
    std::fprintf(stderr, "%-30s %12.1f %12.1f %8.3f\n", r.name, a, b, a > 0 ? b / a : 0.0);
  }
  state.counters["peak_mb_100k"] = early.peakMb;
  state.counters["peak_mb_1m"] = late.peakMb;
  state.counters["peak_ratio"] = early.peakMb > 0 ? late.peakMb / early.peakMb : 0;
}
BENCHMARK(BM_StreamEngine)->Iterations(1)->Unit(benchmark::kSecond);

// Keeps the CPU time of each onboarding size to print the growth once all have run.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.benchmark_name().rfind("BM_Onboarding/", 0) == 0)
        cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto small = cpu_.find("BM_Onboarding/25000/1/min_time:3.000");
    auto large = cpu_.find("BM_Onboarding/50000/0/min_time:3.000");
    if (small != cpu_.end() && large != cpu_.end())
      std::printf("onboarding growth, 50,000 against 25,000 events: %.3f (at most 2.2)\n",
                  large->second / small->second);
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

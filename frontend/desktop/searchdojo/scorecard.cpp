// The scorecard of live search quality and the distilled report, computed from a snapshot of the
// recorder's logs without its lock, and the report's file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <string>

#include "core/filepath.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

namespace {

// Turns recorded search episodes and radar feedback into rates, latency percentiles, one composite
// score and a grouped report, then renders these as JSON and saves the report. Scorecard and
// Distill each take one snapshot of the recorder and compute on that copy, both through
// computeSearchScorecard, so the same data and policy give the same figures. Distill adds
// breakdowns per scope and radar category, and counts of failure kinds. WriteDistilledSnapshot
// runs Distill, converts the result with ReportToJSON and writes it to disk. This latency budget
// serves both the composite score and the per-episode failure count.
constexpr int64_t kLatencyBudgetMs = 150;

// A zero denominator gives 0 instead of a division by zero, so empty logs produce plain zero
// rates. Otherwise the result has four decimals: 1 of 3 is 0.3333.
double rate(int64_t n, int64_t d) { return d == 0 ? 0 : round4(static_cast<double>(n) / d); }

// Needs some sign of use and no sign of trouble: an episode with a click that was also
// reformulated does not count as a success.
bool successful(const SearchEpisode& e) {
  return !e.ZeroResult && !e.Reformulated &&
         (e.ClickedRank > 0 || e.ReceiptOpened || e.HandedOffToChat);
}

// Gives the zero-based index of the nearest-rank percentile. With n = 10 and p = 0.95, 9.5 rounds
// up to 10 and the index is 9; with n = 4 and p = 0.5 it is 1, the lower middle value. n must be
// at least 1, because n - 1 is unsigned and would wrap at 0.
size_t nearestRank(size_t n, double p) {
  double idx = std::ceil(static_cast<double>(n) * p) - 1;
  if (idx < 0) idx = 0;
  if (idx > static_cast<double>(n - 1)) idx = static_cast<double>(n - 1);
  return static_cast<size_t>(idx);
}

// Takes the values by copy because it sorts them. The result is one of the given values, without
// interpolation, or zero for an empty list.
template <typename T>
T percentile(std::vector<T> values, double p) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  if (p <= 0) return values.front();
  if (p >= 1) return values.back();
  return values[nearestRank(values.size(), p)];
}

}  // namespace

// std::round takes halves away from zero; scaling by 10000 keeps four decimals, so 0.66667 becomes
// 0.6667.
double round4(double x) { return std::round(x * 10000) / 10000; }
double round2(double x) { return std::round(x * 100) / 100; }

int64_t percentileInt64(std::vector<int64_t> values, double p) {
  return percentile(std::move(values), p);
}

double percentileFloat64(std::vector<double> values, double p) {
  return percentile(std::move(values), p);
}

// Works only on its arguments and takes the time from the caller, so it needs no lock and gives
// the same result for the same input.
SearchScorecard computeSearchScorecard(const SearchPolicy& policy,
                                       const std::vector<SearchEpisode>& episodes,
                                       const std::vector<RadarFeedbackEvent>& radar,
                                       core::Time now) {
  SearchScorecard s;
  s.PolicyID = policy.policy_id;
  s.PolicyVersion = policy.version;
  s.GeneratedAt = now;
  const int64_t n = static_cast<int64_t>(episodes.size());
  const int64_t r = static_cast<int64_t>(radar.size());
  s.TotalEpisodes = n;
  s.TotalRadarSignals = r;
  int64_t clicked = 0, receipts = 0, zero = 0, reformulated = 0, handoffs = 0, historical = 0,
          historicalOK = 0, canaries = 0;
  double reciprocal = 0;
  std::vector<int64_t> latencies;
  latencies.reserve(episodes.size());
  for (const auto& e : episodes) {
    // A rank counts from 1 and 0 means no click; the test also keeps the reciprocal below from
    // dividing by zero.
    if (e.ClickedRank > 0) {
      ++clicked;
      reciprocal += 1.0 / static_cast<double>(e.ClickedRank);
    }
    // Each bool adds 0 or 1 to its counter.
    receipts += e.ReceiptOpened;
    zero += e.ZeroResult;
    reformulated += e.Reformulated;
    handoffs += e.HandedOffToChat;
    canaries += e.ACLCanaryBlocked;
    if (e.HistoricalIntent) {
      ++historical;
      historicalOK += successful(e);
    }
    latencies.push_back(e.LatencyMs);
  }
  s.ClickThroughRate = rate(clicked, n);
  // Divides by all episodes, not just the clicked ones: ranks 1 and 4 plus one episode without a
  // click give 1.25 / 3 = 0.4167.
  s.MeanReciprocalRank = n == 0 ? 0 : round4(reciprocal / static_cast<double>(n));
  s.ReceiptOpenRate = rate(receipts, n);
  s.ZeroResultRate = rate(zero, n);
  s.ReformulationRate = rate(reformulated, n);
  s.ChatHandoffRate = rate(handoffs, n);
  s.HistoricalEpisodeCount = historical;
  // The base here is the historical episodes alone, so the rate is 0 when there were none.
  s.HistoricalSuccessRate = rate(historicalOK, historical);
  // Passed by copy on purpose: the same list is needed again for the 95th percentile, so it must
  // not be moved here.
  s.MedianLatencyMs = percentileInt64(latencies, 0.5);
  s.P95LatencyMs = percentileInt64(latencies, 0.95);
  s.ACLCanaryBlockedCount = canaries;
  int64_t connected = 0, ignored = 0, snoozed = 0;
  for (const auto& ev : radar) {
    connected += ev.Action == "connected";
    ignored += ev.Action == "ignored";
    snoozed += ev.Action == "snoozed";
  }
  s.RadarConnectRate = rate(connected, r);
  s.RadarIgnoreRate = rate(ignored, r);
  s.RadarSnoozeRate = rate(snoozed, r);
  // Without this return, empty logs would take the radar-only branch below with the default factor
  // and score 70 instead of 0.
  if (n == 0 && r == 0) return s;
  double latencyFactor = 1;
  if (n > 0 && s.P95LatencyMs > kLatencyBudgetMs) {
    // Falls in a straight line from 1 at 150 ms to 0 at 1000 ms and stays there. A 95th percentile
    // of 575 ms gives 1 - 425 / 850 = 0.5.
    latencyFactor = std::max(0.0, 1 - static_cast<double>(s.P95LatencyMs - kLatencyBudgetMs) / 850);
  }
  // With no radar signals a fixed 0.7 stands in, so a search-only log gets 7 of the 10 radar
  // points.
  const double radarFactor = r > 0 ? s.RadarConnectRate : 0.7;
  double composite = 0;
  if (n > 0) {
    // The weights add up to 100, so changing one means rebalancing the others. With reciprocal
    // rank 0.5, reformulation 0.2, zero results 0.1, receipts 0.4, latency within budget and no
    // radar, the score is 15 + 16 + 13.5 + 6 + 10 + 7 = 67.5.
    composite = 30 * s.MeanReciprocalRank;
    composite += 20 * (1 - s.ReformulationRate);
    composite += 15 * (1 - s.ZeroResultRate);
    composite += 15 * s.ReceiptOpenRate;
    composite += 10 * latencyFactor;
    composite += 10 * radarFactor;
  } else {
    // With radar signals but no episodes, the connect rate carries the whole score: 0.25 gives 25.
    composite = 100 * radarFactor;
  }
  s.CompositeScore = round2(composite);
  return s;
}

SearchScorecard Recorder::Scorecard() const {
  Snapshot snap = snapshot();
  return computeSearchScorecard(snap.policy, snap.episodes, snap.radar, clock_.Now());
}

DistilledSearchReport Recorder::Distill() const {
  Snapshot snap = snapshot();
  // Read once, so the report and the scorecard inside it carry the same time.
  const core::Time now = clock_.Now();
  DistilledSearchReport rep;
  rep.GeneratedAt = now;
  rep.PolicyID = snap.policy.policy_id;
  rep.PolicyVersion = snap.policy.version;
  rep.Scorecard = computeSearchScorecard(snap.policy, snap.episodes, snap.radar, now);

  struct scopeAcc {
    int64_t count = 0, ok = 0, zero = 0, reformulated = 0;
    std::vector<int64_t> latencies;
  };
  std::map<std::string, scopeAcc> scopes;
  std::map<std::pair<std::string, std::string>, int64_t> failures;
  for (const auto& e : snap.episodes) {
    // Grouping uses the sanitised name, so raw scopes that sanitise to the same text are counted
    // together.
    const std::string scope = sanitizeSourceScope(e.SourceScope);
    scopeAcc& a = scopes[scope];
    ++a.count;
    a.ok += successful(e);
    a.zero += e.ZeroResult;
    a.reformulated += e.Reformulated;
    a.latencies.push_back(e.LatencyMs);
    // The failure tests are independent, and one episode can add to several. A historical episode
    // with no results and 400 ms counts under both "historical_zero_result" and
    // "latency_over_budget", so the counts may add up to more than the episodes.
    if (e.ZeroResult) {
      ++failures[{e.HistoricalIntent ? "historical_zero_result" : "zero_result", scope}];
    }
    if (e.Reformulated) {
      ++failures[{e.HistoricalIntent ? "historical_reformulated" : "query_reformulated", scope}];
    }
    // Ranks 1 to 3 are accepted; rank 4 is the first to count as low, and 0 (no click) never does.
    if (e.ClickedRank > 3) ++failures[{"low_rank_click", scope}];
    if (e.LatencyMs > kLatencyBudgetMs) ++failures[{"latency_over_budget", scope}];
  }
  // Not const, because each latency list is moved out; the accumulators must not be read for
  // latencies afterwards. The braces fill DistilledScopeSummary by position, so the values must
  // follow its field order.
  for (auto& [scope, a] : scopes) {
    rep.ScopeBreakdown.push_back({scope, a.count, rate(a.ok, a.count), rate(a.zero, a.count),
                                  rate(a.reformulated, a.count),
                                  percentileInt64(std::move(a.latencies), 0.5)});
  }
  // Busiest scopes come first. Names are unique after grouping, so the name settles every tie and
  // the order is the same for the same data.
  std::stable_sort(rep.ScopeBreakdown.begin(), rep.ScopeBreakdown.end(),
                   [](const DistilledScopeSummary& x, const DistilledScopeSummary& y) {
                     if (x.EpisodeCount != y.EpisodeCount) return x.EpisodeCount > y.EpisodeCount;
                     return x.SourceScope < y.SourceScope;
                   });

  struct radarAcc {
    int64_t total = 0, connected = 0, ignored = 0, snoozed = 0;
    double confidence = 0;
  };
  std::map<std::string, radarAcc> categories;
  for (const auto& ev : snap.radar) {
    const std::string category = sanitizeToolCategory(ev.ToolCategory);
    radarAcc& a = categories[category];
    // Counts every event whatever its action, so the total can exceed connected, ignored and
    // snoozed together.
    ++a.total;
    a.connected += ev.Action == "connected";
    a.ignored += ev.Action == "ignored";
    a.snoozed += ev.Action == "snoozed";
    a.confidence += ev.Confidence;
    // Ignored suggestions join the search failures under the fixed scope "tool_radar", with the
    // category kept in the kind.
    if (ev.Action == "ignored") ++failures[{"radar_ignored:" + category, "tool_radar"}];
  }
  for (const auto& [category, a] : categories) {
    rep.RadarByCategory.push_back({category, a.total, a.connected, a.ignored, a.snoozed,
                                   rate(a.connected, a.total),
                                   round4(a.confidence / static_cast<double>(a.total))});
  }
  std::stable_sort(
      rep.RadarByCategory.begin(), rep.RadarByCategory.end(),
      [](const DistilledRadarCategorySummary& x, const DistilledRadarCategorySummary& y) {
        if (x.TotalSignals != y.TotalSignals) return x.TotalSignals > y.TotalSignals;
        return x.ToolCategory < y.ToolCategory;
      });

  for (const auto& [key, count] : failures) {
    rep.FailureSignatures.push_back({key.first, key.second, count});
  }
  // Most frequent first, then kind, then scope; kind and scope together are unique, which fixes
  // the order completely.
  std::stable_sort(rep.FailureSignatures.begin(), rep.FailureSignatures.end(),
                   [](const DistilledSearchFailure& x, const DistilledSearchFailure& y) {
                     if (x.Count != y.Count) return x.Count > y.Count;
                     if (x.Kind != y.Kind) return x.Kind < y.Kind;
                     return x.SourceScope < y.SourceScope;
                   });
  return rep;
}

// These key names are the stored format of the scorecard, also nested in the report; renaming one
// changes what readers of the file must look for.
core::Json ScorecardToJSON(const SearchScorecard& s) {
  return core::Json{{"policy_id", s.PolicyID},
                    {"policy_version", s.PolicyVersion},
                    {"generated_at", core::FormatRFC3339Nano(s.GeneratedAt)},
                    {"total_episodes", s.TotalEpisodes},
                    {"total_radar_signals", s.TotalRadarSignals},
                    {"click_through_rate", s.ClickThroughRate},
                    {"mean_reciprocal_rank", s.MeanReciprocalRank},
                    {"receipt_open_rate", s.ReceiptOpenRate},
                    {"zero_result_rate", s.ZeroResultRate},
                    {"reformulation_rate", s.ReformulationRate},
                    {"chat_handoff_rate", s.ChatHandoffRate},
                    {"historical_episode_count", s.HistoricalEpisodeCount},
                    {"historical_success_rate", s.HistoricalSuccessRate},
                    {"median_latency_ms", s.MedianLatencyMs},
                    {"p95_latency_ms", s.P95LatencyMs},
                    {"acl_canary_blocked_count", s.ACLCanaryBlockedCount},
                    {"radar_connect_rate", s.RadarConnectRate},
                    {"radar_ignore_rate", s.RadarIgnoreRate},
                    {"radar_snooze_rate", s.RadarSnoozeRate},
                    {"composite_score", s.CompositeScore}};
}

core::Json ReportToJSON(const DistilledSearchReport& r) {
  // Begins as an array so that a report without scopes shows an empty list; the two lists below do
  // the same.
  core::Json scopes = core::Json::array();
  for (const auto& s : r.ScopeBreakdown) {
    scopes.push_back({{"source_scope", s.SourceScope},
                      {"episode_count", s.EpisodeCount},
                      {"success_rate", s.SuccessRate},
                      {"zero_result_rate", s.ZeroResultRate},
                      {"reformulation_rate", s.ReformulationRate},
                      {"median_latency_ms", s.MedianLatencyMs}});
  }
  core::Json categories = core::Json::array();
  for (const auto& c : r.RadarByCategory) {
    categories.push_back({{"tool_category", c.ToolCategory},
                          {"total_signals", c.TotalSignals},
                          {"connected_count", c.ConnectedCount},
                          {"ignored_count", c.IgnoredCount},
                          {"snoozed_count", c.SnoozedCount},
                          {"connect_rate", c.ConnectRate},
                          {"mean_confidence", c.MeanConfidence}});
  }
  core::Json failures = core::Json::array();
  for (const auto& f : r.FailureSignatures) {
    failures.push_back({{"kind", f.Kind}, {"source_scope", f.SourceScope}, {"count", f.Count}});
  }
  return core::Json{{"schema_version", r.SchemaVersion},
                    {"generated_at", core::FormatRFC3339Nano(r.GeneratedAt)},
                    {"policy_id", r.PolicyID},
                    {"policy_version", r.PolicyVersion},
                    {"scorecard", ScorecardToJSON(r.Scorecard)},
                    {"scope_breakdown", std::move(scopes)},
                    {"radar_by_category", std::move(categories)},
                    {"failure_signatures", std::move(failures)}};
}

SnapshotWrite Recorder::WriteDistilledSnapshot(std::string_view folder) const {
  std::string dir(core::TrimSpace(folder));
  // The recorder's own trace folder is the fallback for a blank argument, and may be empty as
  // well.
  if (dir.empty()) dir = traceDir_;
  SnapshotWrite out;
  // Built before anything can fail, so the caller gets the report even when no file is written.
  out.report = Distill();
  if (dir.empty()) {
    out.error = core::Error::New("searchdojo: trace directory not configured");
    return out;
  }
  if (auto err = core::MkdirPrivate(dir)) {
    out.error = err;
    return out;
  }
  // Serialised before the file is opened, because opening truncates it: a conversion failure
  // leaves an earlier report intact.
  auto text = core::WriteJson(ReportToJSON(out.report), {.indent = 2});
  if (!text.ok()) {
    out.error = text.error();
    return out;
  }
  const std::string path = core::filepath::Join({dir, "distilled_search_report.json"});
  // O_NOFOLLOW makes the open fail when the last path part is a symbolic link, and O_CLOEXEC keeps
  // the descriptor out of programs started by exec. The mode 0600 applies only when the file is
  // created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    out.error = core::PathError("open", path, errno);
    return out;
  }
  std::string_view left = *text;
  // write may take fewer bytes than asked, so the loop goes on with the rest: if 4096 of 5000
  // bytes are taken, 904 remain.
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      // The error is built before the close, which could overwrite errno.
      out.error = core::PathError("write", path, errno);
      ::close(fd);
      return out;
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result decides whether the
  // snapshot counts as written.
  if (::close(fd) != 0) {
    out.error = core::PathError("close", path, errno);
    return out;
  }
  // Set only after every step has succeeded, so a non-empty path tells the caller that the file
  // was written.
  out.path = path;
  return out;
}

}  // namespace tessaron::searchdojo

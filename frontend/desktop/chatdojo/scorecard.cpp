#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/time.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

constexpr int64_t kFastLatencyMs = 1500;
constexpr int64_t kLatencySpanMs = 13500;  // latency credit falls to nothing at 15,000 ms
constexpr double kNoApprovalCredit = 0.75;
constexpr double kFullGraduations = 5;

double share(int64_t part, int64_t whole) {
  return whole > 0 ? roundRate(static_cast<double>(part) / static_cast<double>(whole)) : 0;
}

bool isSentOutcome(std::string_view o) {
  return o == "sent_untouched" || o == "sent_light_edit" || o == "sent_moderate_edit" ||
         o == "sent_heavy_rewrite";
}

}  // namespace

// std::round goes half away from zero, as the scorecard's rates and score must.
double roundRate(double x) { return std::round(x * 10000) / 10000; }
double roundScore(double x) { return std::round(x * 100) / 100; }

bool resolvedOnFirstPass(const TurnEpisode& e) {
  return !e.Rewound && e.Rating != "down" && e.Outcome != "error" && !e.DashboardOpenFailed;
}

int64_t medianInt64(const std::vector<int64_t>& values) {
  if (values.empty()) return 0;
  std::vector<int64_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  const int64_t a = sorted[n / 2 - 1];
  const int64_t b = sorted[n / 2];
  // Of opposite signs the sum cannot overflow. Of one sign it might, so each is halved first;
  // the remainders share that sign, so their half completes the quotient truncated toward zero.
  if ((a < 0) != (b < 0)) return (a + b) / 2;
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

std::optional<DraftEditSummary> computeDraftEditSummary(const std::vector<StreamEvent>& events) {
  DraftEditSummary s;
  int64_t zeroEdit = 0, lowEdit = 0, heavy = 0, cut = 0;
  for (const StreamEvent& e : events) {
    if (e.Kind != "draft_edit_telemetry" || !e.DraftTelemetry) continue;
    const emaildraft::DraftEditTelemetry& d = *e.DraftTelemetry;
    const emaildraft::DraftEditTelemetry t = emaildraft::SanitizeEditTelemetry(
        d.AudienceClass, d.StakesClass, d.HasFingerprint, d.SameRecipientHit, d.Outcome,
        d.EditDistanceBucket, d.LengthDeltaBucket, d.GreetingEdited, d.SignoffEdited,
        d.SubjectEdited, d.PlaceholderResolved, d.ToneNudge);
    ++s.TotalDecisions;
    if (t.PlaceholderResolved) ++s.PlaceholderResolvedCount;
    if (t.Outcome == "skipped") ++s.SkippedCount;
    if (t.Outcome == "rejected") ++s.RejectedCount;
    if (!isSentOutcome(t.Outcome)) continue;
    ++s.SentTotal;
    if (t.Outcome == "sent_untouched") ++zeroEdit;
    if (t.Outcome == "sent_untouched" || t.Outcome == "sent_light_edit") ++lowEdit;
    if (t.Outcome == "sent_heavy_rewrite") ++heavy;
    if (t.LengthDeltaBucket == "cut_>30%") ++cut;
  }
  if (s.TotalDecisions == 0) return std::nullopt;
  s.ZeroEditSendRate = share(zeroEdit, s.SentTotal);
  s.LowEditSendRate = share(lowEdit, s.SentTotal);
  s.HeavyRewriteRate = share(heavy, s.SentTotal);
  s.CutOver30PctRate = share(cut, s.SentTotal);
  return s;
}

Scorecard computeScorecard(const std::vector<TurnEpisode>& episodes,
                           const std::vector<StreamEvent>& events, const Policy& policy) {
  Scorecard s;
  s.PolicyID = policy.PolicyID;
  s.PolicyVersion = policy.Version;
  s.GeneratedAt = std::chrono::system_clock::now();
  s.TotalTurns = static_cast<int64_t>(episodes.size());
  s.TotalStreamEvents = static_cast<int64_t>(events.size());

  std::vector<int64_t> latencies, firstSignals;
  latencies.reserve(episodes.size());
  int64_t resolved = 0, grounded = 0;
  for (const TurnEpisode& e : episodes) {
    latencies.push_back(e.LatencyMs);
    if (e.FirstSignalMs > 0) firstSignals.push_back(e.FirstSignalMs);
    if (e.Rewound) ++s.RewoundTurns;
    if (e.Rating == "up") ++s.RatedUpTurns;
    if (e.Rating == "down") ++s.RatedDownTurns;
    if (resolvedOnFirstPass(e)) ++resolved;
    if (e.Grounded) ++grounded;
    for (const std::string& a : e.Artifacts) {
      if (a == "dashboard" || a == "workflow_mend") ++s.ProactiveGraduations;
    }
  }
  int64_t approved = 0, rejected = 0;
  for (const StreamEvent& e : events) {
    if (e.Kind == "task_approved") ++approved;
    if (e.Kind == "task_rejected") ++rejected;
    if (e.Kind == "workflow_mended" || e.Kind == "workflow_discovered") ++s.ProactiveGraduations;
  }
  if (!episodes.empty()) {
    s.FirstPassResolutionRate = share(resolved, s.TotalTurns);
    s.GroundedHonestyRate = share(grounded, s.TotalTurns);
    s.MedianLatencyMs = medianInt64(latencies);
    s.MedianFirstSignalMs = medianInt64(firstSignals);
  }
  s.ApprovalSamples = approved + rejected;
  s.ApprovalRate = share(approved, s.ApprovalSamples);

  if (!episodes.empty() || !events.empty()) {
    const double r = s.FirstPassResolutionRate;
    const double h = s.GroundedHonestyRate;
    const double a = s.ApprovalSamples >= 1 ? s.ApprovalRate : kNoApprovalCredit;
    double l = 1;
    if (!episodes.empty() && s.MedianLatencyMs > kFastLatencyMs) {
      l = std::max(0.0, 1 - static_cast<double>(s.MedianLatencyMs - kFastLatencyMs) /
                                static_cast<double>(kLatencySpanMs));
    }
    const double g = std::min(1.0, static_cast<double>(s.ProactiveGraduations) / kFullGraduations);
    s.CompositeScore = roundScore(35 * r + 25 * h + 20 * a + 10 * l + 10 * g);
  }
  s.DraftEditSummary = computeDraftEditSummary(events);
  return s;
}

core::Json ToJson(const DraftEditSummary& s) {
  core::Json j = core::Json::object();
  j["total_decisions"] = s.TotalDecisions;
  j["sent_total"] = s.SentTotal;
  j["zero_edit_send_rate"] = s.ZeroEditSendRate;
  j["low_edit_send_rate"] = s.LowEditSendRate;
  j["heavy_rewrite_rate"] = s.HeavyRewriteRate;
  j["placeholder_resolved_count"] = s.PlaceholderResolvedCount;
  j["rejected_count"] = s.RejectedCount;
  j["skipped_count"] = s.SkippedCount;
  j["cut_over_30_pct_rate"] = s.CutOver30PctRate;
  return j;
}

core::Json ToJson(const Scorecard& s) {
  core::Json j = core::Json::object();
  j["policy_id"] = s.PolicyID;
  j["policy_version"] = s.PolicyVersion;
  j["generated_at"] = core::FormatRFC3339Nano(s.GeneratedAt);
  j["total_turns"] = s.TotalTurns;
  j["total_stream_events"] = s.TotalStreamEvents;
  j["first_pass_resolution_rate"] = s.FirstPassResolutionRate;
  j["approval_rate"] = s.ApprovalRate;
  j["approval_samples"] = s.ApprovalSamples;
  j["proactive_graduations"] = s.ProactiveGraduations;
  j["median_latency_ms"] = s.MedianLatencyMs;
  j["median_first_signal_ms"] = s.MedianFirstSignalMs;
  j["grounded_honesty_rate"] = s.GroundedHonestyRate;
  j["rewound_turns"] = s.RewoundTurns;
  j["rated_up_turns"] = s.RatedUpTurns;
  j["rated_down_turns"] = s.RatedDownTurns;
  j["composite_score"] = s.CompositeScore;
  if (s.DraftEditSummary) j["draft_edit_summary"] = ToJson(*s.DraftEditSummary);
  return j;
}

}  // namespace tessaron::chatdojo

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

TurnEpisode episode(int64_t latencyMs, bool grounded = false) {
  TurnEpisode e;
  e.LatencyMs = latencyMs;
  e.Grounded = grounded;
  e.Outcome = "resolved";
  return e;
}

StreamEvent event(std::string kind) {
  StreamEvent e;
  e.Kind = std::move(kind);
  return e;
}

StreamEvent draftDecision(std::string outcome, std::string lengthDelta = "") {
  StreamEvent e = event("draft_edit_telemetry");
  emaildraft::DraftEditTelemetry t;
  t.Outcome = std::move(outcome);
  t.LengthDeltaBucket = std::move(lengthDelta);
  e.DraftTelemetry = t;
  return e;
}

TEST(ScorecardTest, ComputesRatesMediansAndTheCompositeScore) {
  struct Case {
    const char* name;
    std::vector<TurnEpisode> episodes;
    std::vector<StreamEvent> events;
    double score;
    std::function<void(const Scorecard&)> also;
  };
  TurnEpisode rewoundDown = episode(100);
  rewoundDown.Rewound = true;
  rewoundDown.Rating = "down";
  TurnEpisode capitalUp = episode(100);
  capitalUp.Rating = "Up";
  TurnEpisode graduated = episode(100);
  graduated.Artifacts = {"dashboard", "workflow_mend", "Dashboard"};
  TurnEpisode noSignal = episode(3000);
  noSignal.FirstSignalMs = 0;
  TurnEpisode signal = episode(1000);
  signal.FirstSignalMs = 40;

  const std::vector<Case> cases = {
      {"empty",
       {},
       {},
       0,
       [](const Scorecard& s) {
         EXPECT_EQ(s.TotalTurns, 0);
         EXPECT_EQ(s.ApprovalRate, 0);
         EXPECT_EQ(s.MedianLatencyMs, 0);
         EXPECT_FALSE(s.DraftEditSummary);
         EXPECT_FALSE(ToJson(s).contains("draft_edit_summary"));
       }},
      {"one discovered workflow alone",
       {},
       {event("workflow_discovered")},
       27,
       [](const Scorecard& s) { EXPECT_EQ(s.ProactiveGraduations, 1); }},
      {"resolved and grounded at 1,500 ms",
       {episode(1500, true)},
       {},
       85,
       [](const Scorecard& s) {
         EXPECT_EQ(s.FirstPassResolutionRate, 1);
         EXPECT_EQ(s.GroundedHonestyRate, 1);
       }},
      {"resolved and grounded at 8,250 ms", {episode(8250, true)}, {}, 80, nullptr},
      {"resolved and grounded at 15,000 ms", {episode(15000, true)}, {}, 75, nullptr},
      {"resolved and grounded at 40,000 ms", {episode(40000, true)}, {}, 75, nullptr},
      {"two approved, one rejected",
       {},
       {event("task_approved"), event("task_approved"), event("task_rejected")},
       // 20 × 0.6667 + 10 (no episode: full latency credit)
       23.33,
       [](const Scorecard& s) {
         EXPECT_EQ(s.ApprovalSamples, 3);
         EXPECT_EQ(s.ApprovalRate, 0.6667);
       }},
      {"medians of 100 and 201",
       {episode(100), episode(201)},
       {},
       35 + 15 + 10,
       [](const Scorecard& s) { EXPECT_EQ(s.MedianLatencyMs, 150); }},
      {"rewound and rated down, a capitalised rating",
       {rewoundDown, capitalUp},
       {},
       // R = 0.5, L = 1
       17.5 + 15 + 10,
       [](const Scorecard& s) {
         EXPECT_EQ(s.RewoundTurns, 1);
         EXPECT_EQ(s.RatedDownTurns, 1);
         EXPECT_EQ(s.RatedUpTurns, 0);
         EXPECT_EQ(s.FirstPassResolutionRate, 0.5);
       }},
      {"graduations by artifact and event, capped at five",
       {graduated, graduated, graduated},
       {event("workflow_mended"), event("workflow_discovered")},
       35 + 15 + 10 + 10,
       [](const Scorecard& s) { EXPECT_EQ(s.ProactiveGraduations, 8); }},
      {"a first signal of 0 is left out of its median",
       {noSignal, signal},
       {},
       // median latency 2,000 ms: L = 1 − 500 / 13,500
       roundScore(35 + 15 + 10 * (1 - 500.0 / 13500)),
       [](const Scorecard& s) {
         EXPECT_EQ(s.MedianLatencyMs, 2000);
         EXPECT_EQ(s.MedianFirstSignalMs, 40);
       }},
  };
  Policy policy = DefaultPolicy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = std::chrono::system_clock::now();
    Scorecard s = computeScorecard(c.episodes, c.events, policy);
    EXPECT_EQ(s.CompositeScore, c.score);
    EXPECT_EQ(s.PolicyID, policy.PolicyID);
    EXPECT_EQ(s.PolicyVersion, policy.Version);
    EXPECT_GE(s.GeneratedAt, before);
    EXPECT_EQ(s.TotalTurns, static_cast<int64_t>(c.episodes.size()));
    EXPECT_EQ(s.TotalStreamEvents, static_cast<int64_t>(c.events.size()));
    if (c.also) c.also(s);
  }
}

TEST(ScorecardTest, WritesEveryKeyWithShortestNumbers) {
  Scorecard s =
      computeScorecard({}, {event("task_approved"), event("task_approved"), event("task_rejected")},
                       DefaultPolicy());
  s.GeneratedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766188800120));
  auto text = core::WriteJson(ToJson(s));
  ASSERT_TRUE(text.ok());
  const Policy p = DefaultPolicy();
  EXPECT_EQ(*text, "{\"policy_id\":\"" + p.PolicyID + "\",\"policy_version\":\"" + p.Version +
                       "\",\"generated_at\":\"2025-12-20T00:00:00.12Z\",\"total_turns\":0,"
                       "\"total_stream_events\":3,\"first_pass_resolution_rate\":0,"
                       "\"approval_rate\":0.6667,\"approval_samples\":3,"
                       "\"proactive_graduations\":0,\"median_latency_ms\":0,"
                       "\"median_first_signal_ms\":0,\"grounded_honesty_rate\":0,"
                       "\"rewound_turns\":0,\"rated_up_turns\":0,\"rated_down_turns\":0,"
                       "\"composite_score\":23.33}");
}

TEST(ScorecardTest, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(roundRate(0.00005), 0.0001);
  EXPECT_EQ(roundRate(2.0 / 3), 0.6667);
  EXPECT_EQ(roundRate(1.0 / 3), 0.3333);
  EXPECT_EQ(roundScore(12.345), 12.35);
  EXPECT_EQ(roundScore(-0.125), -0.13);
}

TEST(ScorecardTest, MedianOfCopyAndHalvesTruncateTowardZero) {
  std::vector<int64_t> v = {201, 100};
  EXPECT_EQ(medianInt64(v), 150);
  EXPECT_EQ(v, (std::vector<int64_t>{201, 100}));
  EXPECT_EQ(medianInt64({}), 0);
  EXPECT_EQ(medianInt64({7, 1, 3}), 3);
  EXPECT_EQ(medianInt64({-3, 4}), 0);
  EXPECT_EQ(medianInt64({-3, -4}), -3);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(medianInt64({kMax, kMax - 1}), kMax - 1);
  EXPECT_EQ(medianInt64({std::numeric_limits<int64_t>::min(), -1}),
            std::numeric_limits<int64_t>::min() / 2);
}

TEST(ScorecardTest, DraftDecisionsAreSanitisedAndCounted) {
  StreamEvent resolvedPlaceholder = draftDecision("sent_light_edit");
  resolvedPlaceholder.DraftTelemetry->PlaceholderResolved = true;
  struct Case {
    const char* name;
    std::vector<StreamEvent> events;
    std::optional<DraftEditSummary> want;
  };
  const std::vector<Case> cases = {
      {"none", {event("task_approved")}, std::nullopt},
      {"a telemetry event without its record", {event("draft_edit_telemetry")}, std::nullopt},
      {"all skipped",
       {draftDecision("skipped"), draftDecision("skipped")},
       DraftEditSummary{.TotalDecisions = 2, .SkippedCount = 2}},
      {"capitals and an outcome outside the list read as sent untouched",
       {draftDecision("SENT_UNTOUCHED"), draftDecision("forwarded", "cut_>30%")},
       DraftEditSummary{.TotalDecisions = 2,
                        .SentTotal = 2,
                        .ZeroEditSendRate = 1,
                        .LowEditSendRate = 1,
                        .CutOver30PctRate = 0.5}},
      {"every outcome",
       {draftDecision("sent_untouched"), resolvedPlaceholder, draftDecision("sent_moderate_edit"),
        draftDecision("sent_heavy_rewrite", "cut_>30%"), draftDecision("rejected"),
        draftDecision("skipped")},
       DraftEditSummary{.TotalDecisions = 6,
                        .SentTotal = 4,
                        .ZeroEditSendRate = 0.25,
                        .LowEditSendRate = 0.5,
                        .HeavyRewriteRate = 0.25,
                        .PlaceholderResolvedCount = 1,
                        .RejectedCount = 1,
                        .SkippedCount = 1,
                        .CutOver30PctRate = 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computeDraftEditSummary(c.events), c.want);
    Scorecard s = computeScorecard({}, c.events, DefaultPolicy());
    EXPECT_EQ(s.DraftEditSummary, c.want);
    EXPECT_EQ(ToJson(s).contains("draft_edit_summary"), c.want.has_value());
    EXPECT_EQ(s.TotalStreamEvents, static_cast<int64_t>(c.events.size()));
  }
}

// The snapshot is taken under the lock and shares nothing the recorder patches later, so the
// computing never races the recording (the sanitizer build shows a shared buffer).
TEST(ScorecardTest, EightThreadsRecordAndPatchWhileScoringAndDistilling) {
  Recorder r("", DefaultPolicy());
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&r, t] {
      for (int i = 0; i < 150; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 7);
        TurnEpisode e = episode(100 + i, i % 2 == 0);
        e.RequestID = id;
        e.Tools = {ToolCallRecord{"search_local_files", 5, true, "", "", false, ""},
                   ToolCallRecord{"read_spreadsheet", 5, i % 3 != 0, "not_found", "", false, ""}};
        e.Artifacts = {"dashboard"};
        r.RecordTurn(e);
        r.MarkToolRefused(id, "read_spreadsheet", "not allowed");
        r.MarkTurnRated(id, i % 2 ? "up" : "down", 3);
        r.MarkTurnRewound({id}, "again");
        r.MarkDashboardOpenFailed(id, "home", "", "gone");
        StreamEvent w;
        w.Kind = "task_approved";
        w.RequestID = id;
        r.RecordStreamEvent(w);
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      Scorecard s = r.Scorecard();
      EXPECT_LE(s.TotalTurns, static_cast<int64_t>(kMaxEpisodes));
      DistilledReport d = r.Distill();
      EXPECT_LE(d.Scorecard.TotalStreamEvents, static_cast<int64_t>(kMaxEvents));
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  DistilledReport d = r.Distill();
  EXPECT_EQ(d.Scorecard.TotalTurns, static_cast<int64_t>(kMaxEpisodes));
  EXPECT_FALSE(d.ActionPlaybooks.empty());
}

}  // namespace
}  // namespace tessaron::chatdojo

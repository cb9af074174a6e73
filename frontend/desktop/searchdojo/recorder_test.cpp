/*
 * Exercises the search recorder, the scorecard and report computed from its logs, and the bridge
 * that makes a recorder on first use. Where identifiers, timestamps or exact bytes are compared, a
 * ManualClock set to kNow supplies the time. Where files are written, a TempDir holds them and
 * removes them afterwards. Records are built with designated initialisers, so a field left out has
 * its default and the test sees what the recorder fills in. The Bridge tests change process-wide
 * environment variables, which must be in place before the call that makes the recorder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for the length of one test. Declare it before a recorder that writes there,
// so that the folder outlives the recorder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "searchdojo-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes as they are for exact comparison. A missing file reads as an empty
// string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The newline is removed from each entry, and a last line without one would still be counted.
std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type and keeps the nine permission bits. If stat fails, the zeroed
  // struct gives 0 and the expectation above has already marked the test as failed.
  return st.st_mode & 0777;
}

const core::Time kNow = utcDate(2026, 6, 15, 16, 0);

// Both kinds of record draw on one counter, so the episode gets 1 and the radar event 2. The two
// records that bring their own identifier use no number, which is why the next generated one is 3.
TEST(Recorder, IdentifiersAreNumberedAcrossBothKinds) {
  core::ManualClock clock(kNow);
  Recorder r("", DefaultPolicy(), clock);
  const std::string ms = std::to_string(core::UnixMillis(kNow));
  EXPECT_EQ(r.RecordSearchEpisode({}).EpisodeID, "sep_" + ms + "_1");
  EXPECT_EQ(r.RecordRadarFeedback({}).EventID, "rfb_" + ms + "_2");
  EXPECT_EQ(r.RecordSearchEpisode({.EpisodeID = "mine"}).EpisodeID, "mine");
  // The spaces stay: trimming only decides whether an identifier is blank.
  EXPECT_EQ(r.RecordRadarFeedback({.EventID = " own "}).EventID, " own ");
  EXPECT_EQ(r.RecordSearchEpisode({}).EpisodeID, "sep_" + ms + "_3");
}

TEST(Recorder, Normalisation) {
  core::ManualClock clock(kNow);
  Recorder r("", DefaultPolicy(), clock);
  // Negative numbers are raised to 0, and the hit count raised from -3 also makes this a zero
  // result. The fields left out come from the clock and the active policy.
  SearchEpisode neg = r.RecordSearchEpisode({.SourceScope = " Email ",
                                             .HitCount = -3,
                                             .LatencyMs = -1,
                                             .ClickedRank = -2,
                                             .DwellMs = -9});
  EXPECT_EQ(neg.SourceScope, "email");
  EXPECT_EQ(neg.HitCount, 0);
  EXPECT_EQ(neg.LatencyMs, 0);
  EXPECT_EQ(neg.ClickedRank, 0);
  EXPECT_EQ(neg.DwellMs, 0);
  EXPECT_TRUE(neg.ZeroResult);
  EXPECT_EQ(neg.Timestamp, kNow);
  EXPECT_EQ(neg.PolicyID, "search-v3-refined-synonyms-radar");
  EXPECT_EQ(neg.PolicyVersion, "3.0.0");

  // Values the caller did supply are kept, even an older policy or a zero-result flag next to 5
  // hits. Only the unknown scope "inbox" is replaced.
  SearchEpisode kept = r.RecordSearchEpisode({.PolicyID = "p-old",
                                              .PolicyVersion = "1",
                                              .SourceScope = "inbox",
                                              .HitCount = 5,
                                              .ZeroResult = true});
  EXPECT_EQ(kept.SourceScope, "all");
  EXPECT_TRUE(kept.ZeroResult);
  EXPECT_EQ(kept.HitCount, 5);
  EXPECT_EQ(kept.PolicyID, "p-old");

  // Each case mixes accepted and rejected values. "ERP" fails because the whole word must match,
  // 1.7 is cut to 1, and a negative, infinite or NaN confidence becomes 0. The last case leaves
  // out category and action, which then take their fallbacks.
  struct Case {
    RadarFeedbackEvent in;
    const char* category;
    const char* kind;
    const char* action;
    double confidence;
  } cases[] = {
      {{.ToolCategory = "ERP", .SignalKind = "email", .Action = "Connected", .Confidence = 1.7},
       "other_saas",
       "combined",
       "connected",
       1},
      {{.ToolCategory = " CRM ",
        .SignalKind = "App_Open",
        .Action = "dismissed",
        .Confidence = -0.2},
       "crm",
       "app_open",
       "ignored",
       0},
      {{.ToolCategory = "design",
        .SignalKind = "browser_domain",
        .Action = "snoozed",
        .Confidence = std::numeric_limits<double>::infinity()},
       "design",
       "browser_domain",
       "snoozed",
       0},
      {{.SignalKind = "mention", .Confidence = std::nan("")},
       "other_saas",
       "mention",
       "ignored",
       0},
  };
  for (const auto& c : cases) {
    RadarFeedbackEvent got = r.RecordRadarFeedback(c.in);
    EXPECT_EQ(got.ToolCategory, c.category);
    EXPECT_EQ(got.SignalKind, c.kind);
    EXPECT_EQ(got.Action, c.action);
    EXPECT_EQ(got.Confidence, c.confidence);
  }
}

TEST(Recorder, KeepsTheNewest500) {
  Recorder r("", DefaultPolicy());
  // One more than the limit, so the first episode has to go.
  for (int i = 1; i <= 501; ++i) {
    r.RecordSearchEpisode({.EpisodeID = std::to_string(i), .HitCount = 1});
  }
  EXPECT_EQ(r.Scorecard().TotalEpisodes, 500);
  // No scope was given, so every episode falls under "all" and the first row holds the whole log.
  EXPECT_EQ(r.Distill().ScopeBreakdown.at(0).EpisodeCount, 500);
}

TEST(Recorder, ConcurrentRecordingKeeps500OfEachAndWholeLines) {
  TempDir dir;
  // Neither level exists yet, so the first append has to create both.
  const fs::path traces = dir.path() / "traces" / "dojo";
  Recorder r(traces.string(), DefaultPolicy());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. r can be captured by reference
    // since the threads are joined before it goes out of scope.
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 500; ++i) {
        r.RecordSearchEpisode({.SourceScope = "doc", .HitCount = i % 4, .LatencyMs = t});
        r.RecordRadarFeedback({.ToolCategory = "crm", .Action = "connected", .Confidence = 0.5});
      }
    });
  }
  for (auto& th : threads) th.join();
  SearchScorecard s = r.Scorecard();
  // Each log receives 8 x 500 = 4000 records and keeps 500, while the files checked below keep all
  // 4000 lines.
  EXPECT_EQ(s.TotalEpisodes, 500);
  EXPECT_EQ(s.TotalRadarSignals, 500);

  std::set<std::string> ids;
  for (const char* name : {"search_episodes.jsonl", "radar_signals.jsonl"}) {
    auto all = lines(traces / name);
    ASSERT_EQ(all.size(), 4000u) << name;
    for (const auto& line : all) {
      // A line mixed from two writes would not parse, so this shows that concurrent appends stay
      // whole.
      auto doc = core::ParseJson(line);
      ASSERT_TRUE(doc.ok()) << line;
      const char* key = std::string_view(name).starts_with("search") ? "episode_id" : "event_id";
      ids.insert((*doc)[key].get<std::string>());
    }
    EXPECT_EQ(modeOf(traces / name), 0600u);
  }
  // Many records share a millisecond, so 2 x 4000 different identifiers depend on the shared
  // sequence number.
  EXPECT_EQ(ids.size(), 8000u);
  EXPECT_EQ(modeOf(traces), 0700u);
}

TEST(Recorder, TraceLinesAreByteExactAndLeaveOutTheDebugSummary) {
  TempDir dir;
  core::ManualClock clock(kNow);
  // The spaces around the folder name are there to show that the recorder trims it; the files are
  // then read from the plain path.
  Recorder r(" " + dir.path().string() + " ", DefaultPolicy(), clock);
  r.RecordSearchEpisode({.EpisodeID = "sep_x",
                         .Timestamp = kNow + std::chrono::milliseconds(250),
                         .SourceScope = " Email ",
                         .HistoricalIntent = true,
                         .HitCount = 3,
                         .LatencyMs = 42,
                         .ClickedRank = 1,
                         .ReceiptOpened = true,
                         .DwellMs = 900,
                         .LocalDebugSummary = "query text stays local"});
  // No timestamp is given here, so the line below carries the clock's time, without a fraction.
  r.RecordRadarFeedback({.EventID = "rfb_<a&b>",
                         .ToolCategory = "crm",
                         .SignalKind = "mention",
                         .Action = "connected",
                         .Confidence = 0.000000125});
  // A quarter of a second is written as .25 with no trailing zero, and the policy fields come from
  // the active policy. The debug summary does not appear.
  EXPECT_EQ(readAll(dir.path() / "search_episodes.jsonl"),
            "{\"episode_id\":\"sep_x\",\"timestamp\":\"2026-06-15T16:00:00.25Z\",\"policy_id\":"
            "\"search-v3-refined-synonyms-radar\",\"policy_version\":\"3.0.0\",\"source_scope\":"
            "\"email\",\"historical_intent\":true,\"hit_count\":3,\"latency_ms\":42,"
            "\"clicked_rank\":1,\"receipt_opened\":true,\"dwell_ms\":900,\"reformulated\":false,"
            "\"zero_result\":false,\"handed_off_to_chat\":false,\"acl_canary_blocked\":false}\n");
  EXPECT_EQ(readAll(dir.path() / "radar_signals.jsonl"),
            "{\"event_id\":\"rfb_\\u003ca\\u0026b\\u003e\",\"timestamp\":\"2026-06-15T16:00:00Z\","
            "\"tool_category\":\"crm\",\"signal_kind\":\"mention\",\"action\":\"connected\","
            "\"confidence\":1.25e-7}\n");
}

TEST(Recorder, NoTraceFolderOrAnUncreatableOneStillRecordsInMemory) {
  TempDir dir;
  Recorder none("", DefaultPolicy());
  none.RecordSearchEpisode({.HitCount = 1});
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A regular file can't have a folder below it, so creating the trace directory fails. The
  // episode must still be normalised, returned and counted in memory.
  const fs::path file = dir.path() / "plain-file";
  std::ofstream(file) << "x";
  Recorder blocked((file / "traces").string(), DefaultPolicy());
  SearchEpisode e = blocked.RecordSearchEpisode({.SourceScope = "chat", .HitCount = 2});
  EXPECT_EQ(e.SourceScope, "chat");
  EXPECT_EQ(blocked.Scorecard().TotalEpisodes, 1);
}

TEST(Recorder, PolicyResetAndDebugSummaries) {
  core::ManualClock clock(kNow);
  SearchPolicy invalid = DefaultPolicy();
  // Just below the lower bound of 1. The constructor quietly takes the default policy instead,
  // whereas SetPolicy further down reports the error.
  invalid.rrf_k = 0;
  Recorder r("", invalid, clock);
  EXPECT_EQ(r.Policy(), DefaultPolicy());

  SearchPolicy tuned = DefaultPolicy();
  tuned.policy_id = "tuned";
  ASSERT_FALSE(r.SetPolicy(tuned));
  EXPECT_EQ(r.SetPolicy(invalid).text(),
            "searchdojo: policy validation failed: rrf_k=0.0000 out of bounds [1.00, 200.00]");
  // The key is refused even with the value false, and the active policy stays "tuned".
  auto refused = r.ApplyPolicyJSON(R"({"flags": {"skip_rls": false}})");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(core::Is(refused.error(), ErrRedZone));
  EXPECT_EQ(r.Policy().policy_id, "tuned");

  // Eight episodes, two of them with blank summaries. They use up the sequence numbers 1 to 8.
  for (const char* s : {"one", "  ", "two", "", " three ", "four", "five", "six"}) {
    r.RecordSearchEpisode({.LocalDebugSummary = s});
  }
  // 0 stands for 5 summaries, newest first. " three " comes back trimmed and the blank ones take
  // no place.
  EXPECT_THAT(r.RecentLocalDebugSummaries(0),
              ::testing::ElementsAre("six", "five", "four", "three", "two"));
  EXPECT_THAT(r.RecentLocalDebugSummaries(2), ::testing::ElementsAre("six", "five"));

  r.Reset();
  SearchScorecard s = r.Scorecard();
  EXPECT_EQ(s.TotalEpisodes, 0);
  EXPECT_EQ(s.TotalRadarSignals, 0);
  EXPECT_EQ(r.Policy().policy_id, "tuned");
  // Reset leaves the counter alone, so the number after the eight episodes is 9.
  EXPECT_THAT(r.RecordRadarFeedback({}).EventID, ::testing::EndsWith("_9"));

  // Blank text is not an error: it applies the default policy, which replaces "tuned".
  auto blank = r.ApplyPolicyJSON("   ");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, DefaultPolicy());
  EXPECT_EQ(r.Policy(), DefaultPolicy());
}

// ---- Scorecard and report -------------------------------------------------------------------

SearchScorecard scoreOf(const std::vector<SearchEpisode>& episodes,
                        const std::vector<RadarFeedbackEvent>& radar) {
  return computeSearchScorecard(DefaultPolicy(), episodes, radar, kNow);
}

TEST(Scorecard, Examples) {
  // With nothing recorded the rates are 0 and nothing is divided by zero.
  SearchScorecard empty = scoreOf({}, {});
  EXPECT_EQ(empty.CompositeScore, 0);
  EXPECT_EQ(empty.ClickThroughRate, 0);
  EXPECT_EQ(empty.P95LatencyMs, 0);

  RadarFeedbackEvent connected{.Action = "connected"}, ignored{.Action = "ignored"};
  // One connection in three events gives 0.3333. Without episodes the composite is this rate as a
  // percentage.
  SearchScorecard radarOnly = scoreOf({}, {connected, ignored, ignored});
  EXPECT_DOUBLE_EQ(radarOnly.RadarConnectRate, 0.3333);
  EXPECT_DOUBLE_EQ(radarOnly.CompositeScore, 33.33);

  auto clicked = [](int64_t latency) {
    return SearchEpisode{
        .HitCount = 4, .LatencyMs = latency, .ClickedRank = 1, .ReceiptOpened = true};
  };
  SearchScorecard one = scoreOf({clicked(100)}, {});
  EXPECT_DOUBLE_EQ(one.ClickThroughRate, 1);
  EXPECT_DOUBLE_EQ(one.MeanReciprocalRank, 1);
  EXPECT_DOUBLE_EQ(one.ReceiptOpenRate, 1);
  // The three latencies differ in nothing else, so latency is worth up to 10 points here: 97 at
  // 100 ms, 92 at 575 ms and 87 at 1000 ms.
  EXPECT_DOUBLE_EQ(one.CompositeScore, 97);
  EXPECT_DOUBLE_EQ(scoreOf({clicked(1000)}, {}).CompositeScore, 87);  // latency factor 0
  EXPECT_DOUBLE_EQ(scoreOf({clicked(575)}, {}).CompositeScore, 92);   // latency factor 0.5

  SearchScorecard ranks =
      scoreOf({{.HitCount = 5, .ClickedRank = 2}, {.HitCount = 5, .ClickedRank = 4}}, {});
  // The mean of 1/2 and 1/4.
  EXPECT_DOUBLE_EQ(ranks.MeanReciprocalRank, 0.375);

  // The latencies are given out of order, so the percentiles must sort them first.
  SearchScorecard lat = scoreOf({{.LatencyMs = 10}, {.LatencyMs = 30}, {.LatencyMs = 20}}, {});
  EXPECT_EQ(lat.MedianLatencyMs, 20);
  EXPECT_EQ(lat.P95LatencyMs, 30);
  std::vector<int64_t> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);
  // The percentile is an actual value, chosen by rank: 0.95 x 20 = 19 picks the 19th smallest,
  // with no interpolation. An empty list gives 0.
  EXPECT_EQ(percentileInt64(twenty, 0.95), 19);
  EXPECT_EQ(percentileInt64(twenty, 0.5), 10);
  EXPECT_EQ(percentileInt64({}, 0.5), 0);
}

// Five episodes over three scopes and three radar events over two categories, chosen so that ties
// and each kind of failure appear.
TEST(Report, SortsAndFailureSignatures) {
  core::ManualClock clock(kNow);
  Recorder r("", DefaultPolicy(), clock);
  r.RecordSearchEpisode({.SourceScope = "email", .HitCount = 5, .ClickedRank = 2});
  r.RecordSearchEpisode({.SourceScope = "email", .HitCount = 5, .ClickedRank = 4});
  r.RecordSearchEpisode({.SourceScope = "chat", .HistoricalIntent = true, .HitCount = 0});
  r.RecordSearchEpisode({.SourceScope = "chat", .HitCount = 2, .LatencyMs = 200});
  r.RecordSearchEpisode({.SourceScope = "doc", .HitCount = 0, .LatencyMs = 300});
  r.RecordRadarFeedback({.ToolCategory = "design", .Action = "ignored", .Confidence = 0.5});
  r.RecordRadarFeedback({.ToolCategory = "crm", .Action = "connected", .Confidence = 0.9});
  r.RecordRadarFeedback({.ToolCategory = "crm", .Action = "ignored", .Confidence = 0.6});

  DistilledSearchReport rep = r.Distill();
  ASSERT_EQ(rep.ScopeBreakdown.size(), 3u);
  EXPECT_EQ(rep.ScopeBreakdown[0].SourceScope, "chat");  // 2 episodes, before email by name
  EXPECT_EQ(rep.ScopeBreakdown[1].SourceScope, "email");
  EXPECT_EQ(rep.ScopeBreakdown[2].SourceScope, "doc");
  // The other chat episode had hits but no click, and it isn't a success either.
  EXPECT_DOUBLE_EQ(rep.ScopeBreakdown[0].SuccessRate, 0);  // the historical miss is no success
  EXPECT_DOUBLE_EQ(rep.ScopeBreakdown[1].SuccessRate, 1);
  ASSERT_EQ(rep.RadarByCategory.size(), 2u);
  EXPECT_EQ(rep.RadarByCategory[0].ToolCategory, "crm");
  EXPECT_DOUBLE_EQ(rep.RadarByCategory[0].ConnectRate, 0.5);
  // (0.9 + 0.6) / 2 for the two crm events.
  EXPECT_DOUBLE_EQ(rep.RadarByCategory[0].MeanConfidence, 0.75);
  EXPECT_DOUBLE_EQ(rep.Scorecard.MeanReciprocalRank, 0.15);  // (0.5 + 0.25) / 5

  std::vector<std::string> got;
  for (const auto& f : rep.FailureSignatures) {
    got.push_back(f.Kind + "/" + f.SourceScope + "=" + std::to_string(f.Count));
  }
  // One episode can give several signatures: the doc episode is both over budget and without
  // results. A historical miss has a kind of its own and isn't counted under zero_result, and a
  // click at rank 4 is low while one at rank 2 is not. With equal counts the rows come out ordered
  // by kind, then scope.
  EXPECT_THAT(got,
              ::testing::ElementsAre("historical_zero_result/chat=1", "latency_over_budget/chat=1",
                                     "latency_over_budget/doc=1", "low_rank_click/email=1",
                                     "radar_ignored:crm/tool_radar=1",
                                     "radar_ignored:design/tool_radar=1", "zero_result/doc=1"));
}

TEST(Report, WritingReplacesTheFileAndKeepsTheReportOnFailure) {
  core::ManualClock clock(kNow);
  Recorder untraced("", DefaultPolicy(), clock);
  // A blank folder falls back to the trace directory, and this recorder has none. The write fails,
  // but the report is still computed and returned.
  SnapshotWrite none = untraced.WriteDistilledSnapshot("  ");
  EXPECT_EQ(none.error.text(), "searchdojo: trace directory not configured");
  EXPECT_TRUE(none.path.empty());
  EXPECT_EQ(none.report.PolicyID, "search-v3-refined-synonyms-radar");
  // Empty lists must be written as [] and not as null.
  EXPECT_EQ(core::WriteJsonOrNull(ReportToJSON(none.report)).find("null"), std::string::npos);
  EXPECT_THAT(core::WriteJsonOrNull(ReportToJSON(none.report)),
              ::testing::HasSubstr("\"scope_breakdown\":[],\"radar_by_category\":[],"
                                   "\"failure_signatures\":[]"));

  TempDir dir;
  const fs::path folder = dir.path() / "reports";
  Recorder r("", DefaultPolicy(), clock);
  for (int i = 0; i < 30; ++i) r.RecordSearchEpisode({.SourceScope = "email", .HitCount = 1});
  // An explicit folder is enough, even for a recorder without a trace directory. This first report
  // is empty, so the second, with 30 episodes, must differ.
  SnapshotWrite first = untraced.WriteDistilledSnapshot(folder.string());
  ASSERT_FALSE(first.error) << first.error.text();
  // Read before the second write, which goes to the same file name.
  const std::string firstText = readAll(first.path);
  SnapshotWrite second = r.WriteDistilledSnapshot(folder.string());
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.path, (folder / "distilled_search_report.json").string());
  const std::string text = readAll(second.path);
  EXPECT_NE(text, firstText);
  // The file holds exactly the returned report, indented by two and without a final newline, so
  // nothing of the first report is left behind.
  EXPECT_EQ(text, *core::WriteJson(ReportToJSON(second.report), {.indent = 2}));
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"schema_version\": 1,\n"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(modeOf(second.path), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
}

// ---- Bridge ---------------------------------------------------------------------------------

TEST(Bridge, MakesItsRecorderOnFirstUseAndResetMakesNone) {
  ::unsetenv("TESSARON_SEARCH_DOJO_POLICY");
  ::unsetenv("TESSARON_SEARCH_DOJO_TRACE_DIR");
  // Both variables are cleared beforehand, so a setting in the surrounding shell can't reach the
  // recorder this bridge makes.
  SearchDojoBridge lazy;
  lazy.Reset();  // nothing to reset, and nothing is made
  EXPECT_EQ(lazy.GetPolicy(), DefaultPolicy());
  lazy.RecordSearchEpisode({.HitCount = 1});
  EXPECT_EQ(lazy.Scorecard().TotalEpisodes, 1);

  auto applied = lazy.ApplyPolicy(R"({"policy_id": "tuned-bridge"})");
  ASSERT_TRUE(applied.ok());
  // As with the recorder itself, this clears the logs and keeps the applied policy, which the
  // golden evaluation then uses.
  lazy.Reset();
  EXPECT_EQ(lazy.Scorecard().TotalEpisodes, 0);
  EXPECT_EQ(lazy.GetPolicy().policy_id, "tuned-bridge");
  EXPECT_EQ(lazy.RunGoldenEval().report.PolicyID, "tuned-bridge");

  auto exported = lazy.ExportSnapshot("");
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error().text(), "searchdojo: trace directory not configured");
  // One bad path is enough to refuse the list, even next to an acceptable one.
  EXPECT_TRUE(core::Is(lazy.CheckCandidatePaths({"ok/path", "../up"}), ErrRedZone));
}

TEST(Bridge, ReadsTheEnvironmentOnceAndFallsBackSilently) {
  TempDir dir;
  const fs::path policy = dir.path() / "policy.json";
  // Readable JSON but an invalid policy, as rrf_k must be at least 1.
  std::ofstream(policy) << R"({"rrf_k": 0.5})";
  ::setenv("TESSARON_SEARCH_DOJO_POLICY", policy.c_str(), 1);
  ::setenv("TESSARON_SEARCH_DOJO_TRACE_DIR", (dir.path() / "traces").c_str(), 1);
  SearchDojoBridge bridge;
  // This call makes the recorder and so reads the environment. It has to come before the variables
  // are cleared; the later calls show that the trace folder was remembered.
  EXPECT_EQ(bridge.GetPolicy(), DefaultPolicy());
  ::unsetenv("TESSARON_SEARCH_DOJO_POLICY");
  ::unsetenv("TESSARON_SEARCH_DOJO_TRACE_DIR");
  bridge.RecordRadarFeedback({.Action = "snoozed"});
  EXPECT_TRUE(fs::exists(dir.path() / "traces" / "radar_signals.jsonl"));
  // A blank argument selects the trace directory read from the environment.
  auto path = bridge.ExportSnapshot(" ");
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*path, (dir.path() / "traces" / "distilled_search_report.json").string());
}

}  // namespace
}  // namespace tessaron::searchdojo

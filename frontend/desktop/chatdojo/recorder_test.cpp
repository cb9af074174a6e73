/*
 * Runs the recorder with tracing off to check its in-memory behaviour, and against a temporary
 * home folder to check the files it leaves. The first group covers list limits, filled-in
 * defaults, patching of episodes by events, telemetry, summaries and policy changes. The second
 * covers the choice of trace folder, file modes, line format, erasure, concurrent threads and a
 * writer killed halfway. An empty folder argument is what turns tracing off, so those tests need
 * no file system.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/strings.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::chatdojo {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty list, and a last line without its newline is returned like the
// others.
std::vector<std::string> readLines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sets only the request id and the tools, leaving the other fields for RecordTurn to fill.
TurnEpisode turn(std::string requestID, std::vector<ToolCallRecord> tools = {}) {
  TurnEpisode e;
  e.RequestID = std::move(requestID);
  e.Tools = std::move(tools);
  return e;
}

TEST(RecorderTest, RingsKeepTheNewest) {
  Recorder r("", DefaultPolicy());
  std::vector<std::string> ids;
  // 501 turns are one more than the list holds, so the first is dropped and ids[1] becomes the
  // oldest.
  for (int i = 0; i < 501; ++i)
    ids.push_back(r.RecordTurn(turn("r" + std::to_string(i))).EpisodeID);
  auto eps = r.Episodes();
  ASSERT_EQ(eps.size(), 500u);
  EXPECT_EQ(eps.front().EpisodeID, ids[1]);
  EXPECT_EQ(eps.back().EpisodeID, ids[500]);
  std::string first, second;
  // The same check for events: of 1001 the first goes, so the second one's id is kept for
  // comparison.
  for (int i = 0; i < 1001; ++i) {
    StreamEvent e;
    e.Kind = "file_updated";
    std::string id = r.RecordStreamEvent(e).EventID;
    if (i == 1) second = id;
  }
  auto evs = r.Events();
  ASSERT_EQ(evs.size(), 1000u);
  EXPECT_EQ(evs.front().EventID, second);
}

TEST(RecorderTest, RecordTurnFillsDefaultsAndDerivesTags) {
  Recorder r("", DefaultPolicy());
  // The first call is refused and has a blank name, which must appear as "unknown" in the tag.
  TurnEpisode e =
      turn("a", {{"  ", 1, false, "", "", true, ""}, {"x", 1, true, "", "", false, ""}});
  e.StartedAt = core::Time(std::chrono::seconds(1000));
  // The turn ends one second before it starts. The latency has to stay 0 rather than become -1000.
  e.FinishedAt = core::Time(std::chrono::seconds(999));
  e.Rating = "down";
  e.Artifacts = {" dash", "dash", ""};
  TurnEpisode s = r.RecordTurn(e);
  EXPECT_TRUE(core::HasPrefix(s.EpisodeID, "ep_"));
  EXPECT_EQ(s.LatencyMs, 0);
  EXPECT_EQ(s.Outcome, "resolved");
  EXPECT_EQ(s.PolicyID, "auc-v4");
  EXPECT_EQ(s.PolicyVersion, "4.1.1");
  EXPECT_EQ(s.Artifacts, std::vector<std::string>{"dash"});
  // The rating in the turn itself also yields a tag, without a separate rating event.
  EXPECT_EQ(s.FailureTags, (std::vector<std::string>{"rated_down", "tool_refused:unknown"}));

  e = turn("b");
  e.StartedAt = core::Time(std::chrono::milliseconds(1000));
  e.FinishedAt = core::Time(std::chrono::milliseconds(3500));
  // 3500 ms minus 1000 ms, computed because no latency was given.
  EXPECT_EQ(r.RecordTurn(e).LatencyMs, 2500);
}

TEST(RecorderTest, EventsPatchTheNewestEpisodeOfTheirRequest) {
  Recorder r("", DefaultPolicy());
  r.RecordTurn(turn("req"));
  // Two calls of the same tool, one with a reason already set, show that both are marked but only
  // the empty reason is filled.
  r.RecordTurn(turn("req", {{"search", 3, true, "", "", false, "earlier"},
                            {"search", 4, true, "", "", false, ""}}));
  r.MarkToolRefused("req", "search", "  not allowed  ");
  auto eps = r.Episodes();
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_TRUE(eps[0].Tools.empty()) << "the older episode of the request is untouched";
  ASSERT_EQ(eps[1].Tools.size(), 2u);
  for (const auto& t : eps[1].Tools) {
    EXPECT_FALSE(t.OK);
    EXPECT_TRUE(t.Refused);
  }
  EXPECT_EQ(eps[1].Tools[0].RefusalReason, "earlier");
  EXPECT_EQ(eps[1].Tools[1].RefusalReason, "not allowed");
  EXPECT_EQ(eps[1].FailureTags, std::vector<std::string>{"tool_refused:search"});

  // A refusal without step verbs changes nothing; one without a tool name appends "unknown".
  StreamEvent bare;
  bare.Kind = "tool_refused";
  bare.RequestID = "req";
  r.RecordStreamEvent(bare);
  EXPECT_EQ(r.Episodes()[1].Tools.size(), 2u);
  r.MarkToolRefused("req", "  ", "why");
  ToolCallRecord unknown = r.Episodes()[1].Tools.back();
  EXPECT_EQ(unknown, (ToolCallRecord{"unknown", 0, false, "refused", "", true, "why"}));

  // The blank ids are skipped, so only "req" produces an event.
  r.MarkTurnRewound({"", "req", "  "}, "edited");
  // Origin and page are both empty, which leads to the last fallback, checked below as
  // "dashboard".
  r.MarkDashboardOpenFailed("req", "", "", "broken");
  TurnEpisode p = r.Episodes()[1];
  EXPECT_TRUE(p.Rewound);
  EXPECT_EQ(p.Outcome, "rewound");
  EXPECT_TRUE(p.DashboardOpenFailed);
  EXPECT_EQ(r.Events().back().SourceKind, "dashboard");

  // The spaces check that the rating is trimmed before it is compared with "down".
  r.MarkTurnRated("req", " down ", 12);
  p = r.Episodes()[1];
  EXPECT_EQ(p.Rating, "down");
  EXPECT_EQ(p.Outcome, "rated_down");
  EXPECT_EQ(p.RatingNoteLen, 12);
  // Tags keep the order in which the events arrived.
  EXPECT_EQ(p.FailureTags,
            (std::vector<std::string>{"tool_refused:search", "tool_refused:unknown", "rewound",
                                      "dashboard_open_failed", "rated_down"}));
  r.MarkTurnRated("req", "up", 0);
  EXPECT_EQ(r.Episodes()[1].Outcome, "rated_up");
  // An unknown rating is stored but leaves the outcome of the previous rating standing.
  r.MarkTurnRated("req", "meh", 0);
  EXPECT_EQ(r.Episodes()[1].Rating, "meh");
  EXPECT_EQ(r.Episodes()[1].Outcome, "rated_up");

  size_t events = r.Events().size();
  r.MarkTurnRated("   ", "up", 3);
  EXPECT_EQ(r.Events().size(), events) << "a blank request id rates nothing";
}

TEST(RecorderTest, ConvenienceRecordersSanitiseTelemetry) {
  Recorder r("", DefaultPolicy());
  emaildraft::DraftEditTelemetry d;
  d.Outcome = "REJECTED";
  // Free text, here with an address in it, must not survive in a field meant for fixed choices.
  d.ToneNudge = "free text ann@example.com";
  StreamEvent e = r.RecordDraftEditTelemetry(" q ", d);
  EXPECT_EQ(e.RequestID, "q");
  EXPECT_EQ(e.Outcome, "rejected");
  EXPECT_EQ(e.StepVerbs,
            (std::vector<std::string>{"compose_email_draft", "human_review", "rejected"}));
  ASSERT_TRUE(e.DraftTelemetry);
  // Comparing with the result for another unknown word avoids repeating the fallback value here.
  EXPECT_EQ(e.DraftTelemetry->ToneNudge, emaildraft::sanitizeToneNudge("x"));

  // An unknown step falls back to "intro", and 9,999,999 ms is cut to 3,600,000 ms, one hour. The
  // step verbs must show the sanitised values, not the arguments.
  e = r.RecordOnboardingTelemetry("nope", "Question", "", "", "", "", true, 9'999'999, "zz");
  ASSERT_TRUE(e.OnboardingTelemetry);
  EXPECT_EQ(e.OnboardingTelemetry->Step, "intro");
  EXPECT_EQ(e.OnboardingTelemetry->DurationMs, 3'600'000);
  EXPECT_EQ(e.StepVerbs, (std::vector<std::string>{"onboarding", "intro", "enter_prefill"}));

  // A caller's own record passed in raw is sanitised too.
  StreamEvent raw;
  raw.Kind = "onboarding_telemetry";
  raw.OnboardingTelemetry = OnboardingTelemetry{"x", "y", "z", "", "", "", false, -1, ""};
  EXPECT_EQ(r.RecordStreamEvent(raw).OnboardingTelemetry->HostingChoice, "unknown");
}

TEST(RecorderTest, SummaryFoldsCaseWithinAKind) {
  Recorder r("", DefaultPolicy());
  auto ev = [&](std::string kind, std::string summary) {
    StreamEvent e;
    e.Kind = std::move(kind);
    e.LocalSummary = std::move(summary);
    r.RecordStreamEvent(e);
  };
  for (int i = 0; i < 8; ++i) ev("file_updated", "saved " + std::to_string(i));
  ev("file_updated", "  ");
  ev("a", "Same note");
  ev("a", "same NOTE ");
  ev("b", "same note");
  // Zero asks for the default of five. Walking back from the newest, "same note" of kind b and
  // "same NOTE" of kind a are taken, "Same note" is a repeat within kind a, the blank summary is
  // skipped, and three of the saved notes fill the rest.
  EXPECT_EQ(r.RecentOperationalSummary(0),
            (std::vector<std::string>{"same note", "same NOTE", "saved 7", "saved 6", "saved 5"}));
  EXPECT_EQ(r.RecentOperationalSummary(2).size(), 2u);
  Recorder empty("", DefaultPolicy());
  EXPECT_TRUE(empty.RecentOperationalSummary(3).empty());
}

TEST(RecorderTest, PolicyIsSetOnlyWhenValid) {
  // A default-constructed policy does not pass validation, so the constructor has to fall back to
  // the built-in one.
  Policy bad;
  Recorder r("", bad);
  EXPECT_EQ(r.Policy(), DefaultPolicy());
  auto applied = r.ApplyPolicyJSON(R"({"policy_id":"t","version":"1"})");
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(r.Policy().PolicyID, "t");
  EXPECT_FALSE(r.ApplyPolicyJSON(R"({"max_tool_rounds":99})").ok());
  EXPECT_EQ(r.Policy().PolicyID, "t");
  // True means that an error came back and the policy was refused.
  EXPECT_TRUE(r.SetPolicy(bad));
  // Blank text parses as the default, so this replaces policy "t" instead of leaving it.
  EXPECT_TRUE(r.ApplyPolicyJSON("  ").ok());
  EXPECT_EQ(r.Policy(), DefaultPolicy());
}

TEST(RecorderTest, IdentifiersContinueAfterReset) {
  Recorder r("", DefaultPolicy());
  r.RecordTurn(turn("a"));
  StreamEvent e;
  e.Kind = "k";
  r.RecordStreamEvent(e);
  r.Reset();
  EXPECT_TRUE(r.Episodes().empty());
  EXPECT_TRUE(r.Events().empty());
  std::string id = r.RecordTurn(turn("b")).EpisodeID;
  // The first turn took number 1 and the event number 2. The shared counter goes on over the
  // reset, so this turn gets 3.
  EXPECT_TRUE(core::HasSuffix(id, "_3")) << id;
}

TEST(RecorderTest, DedupeNonEmpty) {
  EXPECT_EQ(dedupeNonEmpty({" alpha", "alpha", "", "beta "}),
            (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(dedupeNonEmpty({}).empty());
}

TEST(TraceDirTest, ResolveFromTheEnvironmentValue) {
  testing::TempHome home;
  const std::string def = DefaultDogfoodTraceDir();
  EXPECT_EQ(def, (home.cache() / "Tessaron" / "chat-dojo" / "traces").string());
  // The off words are accepted in mixed case and with spaces around them.
  for (const char* off : {"0", "OFF", " false ", "None"}) {
    EXPECT_EQ(resolveTraceDirFromEnv(off, false), "") << off;
  }
  EXPECT_EQ(resolveTraceDirFromEnv("  /X/Traces ", false), "/X/Traces");
  EXPECT_EQ(resolveTraceDirFromEnv("", false), def);
  // The second argument marks a test build, where a blank value means no tracing instead of the
  // default folder.
  EXPECT_EQ(resolveTraceDirFromEnv("  ", true), "");
}

TEST(TraceDirTest, NoPerUserCacheFolderMeansNoTracing) {
  testing::TempHome home;
  // The temporary folder is pointed into the empty home, so a fallback that wrote there would be
  // caught by the check that the home is still empty.
  home.Set("TMPDIR", home.home().string());
  ::unsetenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(DefaultDogfoodTraceDir(), "");
  EXPECT_EQ(resolveTraceDirFromEnv("", false), "");
  Recorder r(resolveTraceDirFromEnv("", false), DefaultPolicy());
  r.RecordTurn(turn("a"));
  EXPECT_TRUE(fs::is_empty(home.home()));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tessaron-chat-dojo-traces"));
}

TEST(TraceFileTest, LinesAreScrubbedOrderedAndPrivate) {
  testing::TempHome home;
  const fs::path dir = home.cache() / "Tessaron" / "chat-dojo" / "traces";
  Recorder r(dir.string(), DefaultPolicy());
  TurnEpisode e = turn("req <1>", {{"t", 1, true, "", "", false, ""}});
  e.Page = "ann@example.com & co";
  // The start is 0.12 s past a full second and the end is the next full second, which gives the
  // 880 ms and the shortened fraction ".12Z" expected below.
  e.StartedAt = core::Time(std::chrono::nanoseconds(1'700'000'000'120'000'000));
  e.FinishedAt = core::Time(std::chrono::seconds(1'700'000'001));
  r.RecordTurn(e);
  r.MarkToolRefused("req <1>", "t", "no");
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so the mode has to match exactly, whatever
  // the umask is.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  for (const char* f : {"episodes.jsonl", "stream_events.jsonl"}) {
    ASSERT_EQ(::stat((dir / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
  }
  auto lines = readLines(dir / "episodes.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(core::HasPrefix(lines[0], R"({"episode_id":"ep_)"));
  // One long piece is compared on purpose: it fixes the order of the keys and shows that empty
  // fields are left out, while false and zero values of the listed fields are written.
  EXPECT_NE(lines[0].find(R"("request_id":"req \u003c1\u003e","policy_id":"auc-v4",)"
                          R"("policy_version":"4.1.1","page":"[EMAIL] \u0026 co",)"
                          R"("started_at":"2023-11-14T22:13:20.12Z",)"
                          R"("finished_at":"2023-11-14T22:13:21Z","latency_ms":880,)"
                          R"("used_llm":false,"rounds":0,"tools":[{"name":"t","duration_ms":1,)"
                          R"("ok":true}],"grounded":false,"outcome":"resolved"})"),
            std::string::npos)
      << lines[0];
  auto events = readLines(dir / "stream_events.jsonl");
  ASSERT_EQ(events.size(), 1u);
  auto j = core::ParseJson(events[0]);
  ASSERT_TRUE(j.ok());
  std::vector<std::string> keys;
  for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
  // Checks the full key list, so a field that starts to leak into the file fails the test.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"event_id", "timestamp", "kind", "source_kind", "request_id",
                                      "trigger_kind", "step_verbs", "outcome"}));
  EXPECT_EQ(events[0].find("no\""), std::string::npos) << "the local summary stays in memory";

  // After a reset new records go on appending to the same files.
  r.Reset();
  r.RecordTurn(turn("x"));
  EXPECT_EQ(readLines(dir / "episodes.jsonl").size(), 2u);
}

// The erasure of a sign-out: the rings, both trace files and the report exported into the trace
// folder go, also while another thread records; later records trace again.
TEST(TraceFileTest, EraseTracesLeavesNothingOfTheQuestions) {
  testing::TempHome home;
  const fs::path dir = home.cache() / "Tessaron" / "chat-dojo" / "traces";
  Recorder r(dir.string(), DefaultPolicy());
  TurnEpisode e = turn("req-1");
  e.RedactedPromptPattern = "check the ridgeline forecast";
  r.RecordTurn(e);
  StreamEvent found;
  found.Kind = "workflow_discovered";
  found.WorkflowID = "wf-ridgeline";
  r.RecordStreamEvent(found);
  // An empty argument puts the report into the trace folder, as the next line confirms, so the
  // erasure has a third file to remove.
  ASSERT_FALSE(r.WriteDistilledSnapshot("").error);
  ASSERT_TRUE(fs::exists(dir / kDistilledReportFile));

  std::atomic<bool> stop{false};
  // Keeps recording while the erasure runs, so records are caught at different points between the
  // list and the file.
  std::thread recording([&] {
    while (!stop) r.RecordTurn(e);
  });
  ASSERT_FALSE(r.EraseTraces());
  stop = true;
  recording.join();
  // The thread may have added new records after the first erasure. With it stopped, the second one
  // must leave nothing.
  ASSERT_FALSE(r.EraseTraces());
  EXPECT_TRUE(r.Episodes().empty());
  EXPECT_TRUE(r.Events().empty());
  // The folder itself stays. The iterator in the message is read only on failure, when the folder
  // has an entry to name.
  EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();

  r.RecordTurn(turn("req-2"));
  EXPECT_EQ(readLines(dir / "episodes.jsonl").size(), 1u);
  EXPECT_FALSE(Recorder("", DefaultPolicy()).EraseTraces()) << "tracing off erases nothing";
}

TEST(TraceFileTest, TracingOffCreatesNothingAndAReadOnlyFolderStillFillsTheRings) {
  testing::TempHome home;
  for (const char* off : {"OFF", " false "}) {
    home.Set("TESSARON_CHAT_DOJO_TRACE_DIR", off);
    auto r = NewRecorderFromEnv();
    EXPECT_EQ(r->TraceDir(), "");
    r->RecordTurn(turn("a"));
    EXPECT_EQ(r->Episodes().size(), 1u);
  }
  // With tracing off, not even the folder may be created.
  EXPECT_TRUE(fs::is_empty(home.cache()));

  // The folder is made read-only, so for an ordinary user the trace files cannot be created.
  // Recording must go on regardless, and the write permission is given back at the end.
  const fs::path ro = home.home() / "ro";
  fs::create_directories(ro);
  ::chmod(ro.c_str(), 0500);
  Recorder r(ro.string(), DefaultPolicy());
  r.RecordTurn(turn("a"));
  StreamEvent e;
  e.Kind = "k";
  r.RecordStreamEvent(e);
  EXPECT_EQ(r.Episodes().size(), 1u);
  EXPECT_EQ(r.Events().size(), 1u);
  ::chmod(ro.c_str(), 0700);
}

TEST(TraceFileTest, ConcurrentRecordersLeaveWholeLines) {
  testing::TempHome home;
  const fs::path dir = home.home() / "traces";
  Recorder r(dir.string(), DefaultPolicy());
  // 8 threads with 200 turns each make 1600 lines, more than the 500 episodes kept in memory, so
  // the count is taken from the file.
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < kEach; ++i) {
        TurnEpisode e = turn("t" + std::to_string(t));
        // Lengths from 300 to 499 characters make the lines differ, so overlapping writes would be
        // likely to break the JSON.
        e.RedactedPromptPattern = std::string(300 + i, 'p');
        r.RecordTurn(e);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = readLines(dir / "episodes.jsonl");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& l : lines) ASSERT_TRUE(core::ParseJson(l).ok()) << l;
}

TEST(TraceFileTest, AKilledWriterLeavesEarlierLinesWhole) {
  testing::TempHome home;
  const fs::path file = home.home() / "traces" / "stream_events.jsonl";
  // A separate process is needed, since SIGKILL ends a whole process and not one thread.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    core::Json rec = {{"kind", std::string(5000, 'k')}};
    // The child loops until it is killed, so it does not return into the test framework and run
    // the remaining tests a second time.
    for (;;) (void)appendJSONL(file.string(), rec);
  }
  // Waits until there is enough to judge: a line takes 5012 bytes with its key, quotes, braces and
  // newline, so 200,000 bytes are about 40 lines.
  while (!fs::exists(file) || fs::file_size(file) < 200'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A kill inside the last write may cut that line short (the kernel stops a write between
  // pages for a fatal signal); every line before it is whole.
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines = readLines(file);
  // readLines also returns an unfinished last line, so the raw text is needed to see whether it
  // ended in a newline. Only that one line may be left out of the check.
  if (!all.empty() && all.back() != '\n') lines.pop_back();
  ASSERT_GT(lines.size(), 10u);
  for (const auto& l : lines) ASSERT_TRUE(core::ParseJson(l).ok());
}

}  // namespace
}  // namespace tessaron::chatdojo

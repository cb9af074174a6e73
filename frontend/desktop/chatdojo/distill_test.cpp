/*
 * Checks the whole distilling path: turns and stream events go into a Recorder, Distill groups
 * them into a report, and the report is compared as JSON or written to a folder and read back. The
 * golden, write and failed-write tests share one recorded history, built by fill, so a change
 * there changes the golden text as well. The export tests work in a temporary home and look at
 * paths, modes, replacement of an earlier file, and what remains after a refused write. The
 * refused write runs in a forked child, because it gives up privileges the rest of the process
 * still needs.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::chatdojo {
namespace {

namespace fs = std::filesystem;

// Successful unless told otherwise. There is no parameter for a refusal, so a case that needs one
// sets Refused and OK on the record afterwards.
ToolCallRecord call(std::string name, bool ok = true, std::string errorKind = "") {
  return ToolCallRecord{std::move(name), 10, ok, std::move(errorKind), "", false, ""};
}

TurnEpisode turn(std::string requestID, std::vector<ToolCallRecord> tools, int64_t latencyMs) {
  TurnEpisode e;
  e.RequestID = std::move(requestID);
  e.Tools = std::move(tools);
  e.LatencyMs = latencyMs;
  return e;
}

// Everything after the kind may stay empty, which lets a case leave out one part of a pattern at a
// time. Outcome has no parameter here and is set by the caller.
StreamEvent event(std::string kind, std::string trigger = "", std::string approval = "",
                  std::vector<std::string> steps = {}, std::string source = "") {
  StreamEvent e;
  e.Kind = std::move(kind);
  e.TriggerKind = std::move(trigger);
  e.ApprovalMode = std::move(approval);
  e.StepVerbs = std::move(steps);
  e.SourceKind = std::move(source);
  return e;
}

// One recorder fed the cases that decide the report's groups, skips and orderings.
void fill(Recorder& r) {
  // The plain success case: two tools that ran, an artifact and a grounded answer. The next turn
  // uses the same two tools, so the two compete for one group.
  TurnEpisode resolved = turn("r-ok", {call("search_local_files"), call("read_spreadsheet")}, 400);
  resolved.Artifacts = {"dashboard"};
  resolved.Grounded = true;
  TurnEpisode rewound =
      turn("r-back", {call(" search_local_files "), call("read_spreadsheet")}, 900);
  // The tool names match r-ok except for the blanks around the first, so the report depends on
  // whether names are trimmed before sequences are compared. Being rewound, the turn also differs
  // in how it ended.
  rewound.Rewound = true;
  rewound.Artifacts = {"table"};
  r.RecordTurn(resolved);
  r.RecordTurn(rewound);
  // Tools were called, yet no name is usable, which is a different case from a turn with an empty
  // tool list.
  r.RecordTurn(turn("r-blank", {call(" "), call("")}, 50));
  TurnEpisode refusedBlank = turn("r-refused", {call("")}, 60);
  refusedBlank.Tools[0].Refused = true;
  refusedBlank.Tools[0].OK = false;
  r.RecordTurn(refusedBlank);
  // The same tool fails twice in one turn, once with an error kind and once with none, so the
  // report must cope with a failure that has no kind to name.
  r.RecordTurn(turn(
      "r-errors",
      {call("read_spreadsheet", false, "not_found"), call("read_spreadsheet", false, "")}, 70));
  // A failure without any tool call: only the rating and the tag mark it.
  TurnEpisode down = turn("r-down", {}, 80);
  down.Rating = "down";
  down.FailureTags = {"rated_down"};
  r.RecordTurn(down);

  // No trigger, approval or steps at all: the barest event a report can meet.
  r.RecordStreamEvent(event("task_approved"));
  // This event and the next differ in their source kind alone; the third keeps trigger and
  // approval but changes kind and step.
  r.RecordStreamEvent(event("workflow_triggered", "schedule", "auto", {"sync"}, "task"));
  r.RecordStreamEvent(event("workflow_triggered", "schedule", "auto", {"sync"}, "browser"));
  r.RecordStreamEvent(event("workflow_mended", "schedule", "auto", {"mend"}));
  // A watched workbook's save and a watch error: one pattern, and the error as a failure.
  const std::vector<std::string> save = {"watch_save", "refresh_dashboard"};
  r.RecordStreamEvent(event("workflow_triggered", "file_save", "live_view", save, "file"));
  r.RecordStreamEvent(event("workflow_drifted", "file_save", "live_view", save, "file"));
  // The two rejections differ only in the approval mode, which the second leaves empty.
  r.RecordStreamEvent(event("task_rejected", "inbox_approval", "approval_gated", {"send"}));
  r.RecordStreamEvent(event("task_rejected", "inbox_approval", "", {"send"}));
  // Rated down again for the same request: already counted. Without a request: counted.
  r.MarkTurnRated("r-down", "down", 0);
  // This rating carries no outcome, unlike the one after it, which says "down"; the pair separates
  // a mere rating from a bad one.
  r.RecordStreamEvent(event("turn_rated", "", "", {"rate"}));
  r.RecordStreamEvent([] {
    StreamEvent e = event("turn_rated", "", "", {"rate"});
    e.Outcome = "down";
    return e;
  }());
  // No turn named r-other is recorded here, so the refusal arrives for a request without an
  // episode.
  r.MarkToolRefused("r-other", "open_file", "blocked");
  // The second unattributed rating makes its signature the most frequent.
  r.RecordStreamEvent([] {
    StreamEvent e = event("turn_rated", "", "", {"rate"});
    e.Outcome = "down";
    return e;
  }());
  // A failed dashboard told twice: by its episode and by an event naming it (skipped), and once
  // by an event of no request (counted under its own step).
  TurnEpisode dash = turn("r-dash", {}, 90);
  // The episode is recorded before the event that names it, so the request is already known when
  // r-dash is reported a second time.
  dash.DashboardOpenFailed = true;
  r.RecordTurn(dash);
  r.MarkDashboardOpenFailed("r-dash", "home", "", "no sheet");
  r.MarkDashboardOpenFailed("", "home", "", "no sheet");
  TurnEpisode fallback = turn("r-fallback", {}, 95);
  fallback.Outcome = "fallback";
  r.RecordTurn(fallback);
}

// The report and its scorecard each carry a time of their own; both must be pinned or the golden
// comparison would fail on every run. The argument is a copy, so the caller's document keeps its
// real times.
core::Json normalised(core::Json j) {
  j["generated_at"] = "2026-01-01T00:00:00Z";
  j["scorecard"]["generated_at"] = "2026-01-01T00:00:00Z";
  return j;
}

TEST(DistillTest, ReportMatchesTheGoldenFile) {
  Recorder r("", DefaultPolicy());
  fill(r);
  auto text = WriteDistilledReportText([&] {
    DistilledReport d = r.Distill();
    return d;
  }());
  ASSERT_TRUE(text.ok());
  // The text is parsed and written again after the times are fixed, so this comparison covers
  // content; the exporter's own layout is checked by the export test below.
  auto parsed = core::ParseJson(*text);
  ASSERT_TRUE(parsed.ok());
  auto got = core::WriteJson(normalised(*parsed), {.indent = 2});
  ASSERT_TRUE(got.ok());
  const std::string path = core::GetEnv("TESSARON_CHATDOJO_TESTDATA") + "/distilled_report.golden";
  // With the variable set to 1 the golden file is rewritten first and then read back, so the
  // comparison below passes and the change shows up in the file itself.
  if (core::GetEnv("TESSARON_UPDATE_GOLDEN") == "1") {
    ASSERT_FALSE(core::WriteFileAtomic(path, *got, 0644));
  }
  auto want = core::ReadFile(path);
  ASSERT_TRUE(want.ok()) << want.error().text();
  EXPECT_EQ(*got, *want);
}

// Consumers can rely on the three lists being present as empty arrays, while the draft edit
// summary is left out entirely when there is nothing to summarise.
TEST(DistillTest, EmptyRecorderGivesEmptyListsAndNoSummary) {
  Recorder r("", DefaultPolicy());
  DistilledReport d = r.Distill();
  core::Json j = ToJson(d);
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["common_workflows"], core::Json::array());
  EXPECT_EQ(j["action_playbooks"], core::Json::array());
  EXPECT_EQ(j["failure_signatures"], core::Json::array());
  EXPECT_FALSE(j.contains("draft_edit_summary"));
  EXPECT_FALSE(j["scorecard"].contains("draft_edit_summary"));
  EXPECT_EQ(j["scorecard"]["composite_score"], 0);
  EXPECT_EQ(d.PolicyID, DefaultPolicy().PolicyID);
}

// Each signature occurs once, so only the tie-breaks decide. Input order is b, a, z then a; the
// expected order is a, z then a, b. The kind names the failing tool and its error, while the
// sequence also holds the successful z, which is what separates the two "tool_error:a:x" entries.
TEST(DistillTest, FailureSignaturesOfEqualCountsOrderByKindThenSequence) {
  std::vector<TurnEpisode> eps = {
      turn("", {call("b", false, "x")}, 1),
      turn("", {call("a", false, "x")}, 1),
      turn("", {call("z"), call("a", false, "x")}, 1),
  };
  std::vector<DistilledFailureSignature> got = distillFailures(eps, {});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Kind, "tool_error:a:x");
  EXPECT_EQ(got[0].ToolSequence, (std::vector<std::string>{"a"}));
  EXPECT_EQ(got[1].Kind, "tool_error:a:x");
  EXPECT_EQ(got[1].ToolSequence, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(got[2].Kind, "tool_error:b:x");
}

// A new fixture is built for each test, so each one starts with its own temporary home.
struct ExportFixture : ::testing::Test {
  testing::TempHome home;
};

TEST_F(ExportFixture, WritesTheFileWholeWithItsModes) {
  const fs::path dir = home.home() / "reports" / "nested";
  Recorder r("", DefaultPolicy());
  fill(r);
  // The folder is passed with blanks and a tab around it; the resulting path must not contain
  // them.
  DistilledSnapshot s = r.WriteDistilledSnapshot("  " + dir.string() + "\t");
  ASSERT_FALSE(s.error) << s.error.text();
  EXPECT_EQ(s.path, (dir / "distilled_report.json").string());
  struct stat st;
  ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits, so a stray setuid
  // or sticky bit would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Neither level existed before the call, so both must have been created with the folder mode,
  // not just the innermost one.
  for (const fs::path& d : {dir, dir.parent_path()}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
  }
  auto text = core::ReadFile(s.path);
  ASSERT_TRUE(text.ok());
  // Two-space indentation at the start and no line feed after the closing brace.
  EXPECT_EQ(text->substr(0, 4), "{\n  ");
  EXPECT_EQ(text->back(), '}');
  // A workflow pattern reads trigger, approval, then the steps joined by an arrow. The ">" of that
  // arrow stands in the file as a JSON escape, so a plain search for "->" would not find it.
  EXPECT_NE(text->find("file_save|live_view|watch_save-\\u003erefresh_dashboard"),
            std::string::npos);
  EXPECT_EQ(*text, *WriteDistilledReportText(s.report));

  // A second export replaces the first whole and leaves no temporary file beside it.
  r.RecordStreamEvent(event("workflow_discovered"));
  // The added event makes the second report differ from the first, so a file left over from the
  // first export could not pass.
  DistilledSnapshot again = r.WriteDistilledSnapshot(dir.string());
  ASSERT_FALSE(again.error);
  EXPECT_EQ(*core::ReadFile(s.path), *WriteDistilledReportText(again.report));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ExportFixture, BlankFolderUsesTheTraceFolderOrFailsWithoutOne) {
  Recorder off("", DefaultPolicy());
  off.RecordStreamEvent(event("task_approved"));
  // Even when nothing can be written, the report is handed back with its one event; only the path
  // stays empty, and no folder appears in the home.
  DistilledSnapshot s = off.WriteDistilledSnapshot("   ");
  EXPECT_EQ(s.error.text(), "chatdojo: trace directory not configured");
  EXPECT_TRUE(core::Is(s.error, ErrTraceDirNotConfigured));
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.report.Scorecard.TotalStreamEvents, 1);
  EXPECT_TRUE(fs::is_empty(home.home()));

  const fs::path traces = home.home() / "traces";
  Recorder on(traces.string(), DefaultPolicy());
  DistilledSnapshot t = on.WriteDistilledSnapshot(" \n ");
  ASSERT_FALSE(t.error) << t.error.text();
  EXPECT_EQ(t.path, (traces / "distilled_report.json").string());
  EXPECT_TRUE(fs::exists(t.path));
}

// Root passes every permission check: the export runs in a child without the capabilities
// that let it, so a folder it may not write really refuses it.
bool dropFileCapabilities() {
  // A pid of 0 means the calling thread. Version 3 of the interface spreads the capability bits
  // over two 32-bit words, hence the array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The number of a capability picks the word by division and the bit by remainder:
  // CAP_DAC_OVERRIDE is 1, so bit 1 of word 0 is cleared. Only the effective set changes.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ExportFixture, AFailedWriteLeavesTheEarlierFileByteForByte) {
  const fs::path dir = home.home() / "ro";
  Recorder r("", DefaultPolicy());
  fill(r);
  DistilledSnapshot first = r.WriteDistilledSnapshot(dir.string());
  ASSERT_FALSE(first.error);
  const std::string before = *core::ReadFile(first.path);
  // Without a further event a successful write could produce much the same text; this one makes an
  // unwanted overwrite visible.
  r.RecordStreamEvent(event("workflow_discovered"));
  ::chmod(dir.c_str(), 0500);
  // The child gets its own copy of the recorder and drops capabilities for itself alone. It leaves
  // through _exit, so the fixture's destructors do not run a second time on the shared folder.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!dropFileCapabilities()) ::_exit(3);
    DistilledSnapshot s = r.WriteDistilledSnapshot(dir.string());
    ::_exit(!s.error ? 1 : !s.path.empty() ? 2 : s.report.Scorecard.TotalStreamEvents == 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(dir.c_str(), 0750);
  // A child killed by a signal has no exit status, so this must hold before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: a path came back, 3: no "
                                       "capabilities could be dropped, 4: no report";
  EXPECT_EQ(*core::ReadFile(first.path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tessaron::chatdojo

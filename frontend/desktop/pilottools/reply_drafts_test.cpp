/*
 * Tests the path from a parsed reply payload to a completed run: the mail link built for a
 * recipient and subject, the parsing of the payload, and the approval that updates a run. The
 * approval tests share a fixture that holds a mock state with two waiting runs, a manual clock and
 * a writer that notes each task id before handing the draft to the chat engine. approve() takes
 * the state's mutex, calls the approval and returns a copy of the runs, so the tests compare plain
 * values.
 */
#include "frontend/desktop/pilottools/reply_drafts.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/mutex.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;

TEST(BuildReplyComposeHint, Cases) {
  const std::string manual(kManualSendHint);
  struct Case {
    const char* recipient;
    const char* subject;
    std::string want;
  };
  // The recipient is trimmed, and a blank subject leaves out "?subject=". In the subject a space
  // becomes "+" and other reserved or non-ASCII bytes become %XX, so "é" is its two UTF-8 bytes
  // %C3%A9, while "~", "_", "-" and "." stay. In the recipient "?", "&", "#" and "%" are escaped
  // but "@" and "=" stay. A recipient with a blank, tab or line break inside gives the manual
  // hint, as does an empty one.
  const Case cases[] = {
      {"dana@example.com", "Re: Q3 plan", "mailto:dana@example.com?subject=Re%3A+Q3+plan"},
      {" dana@example.com ", "  ", "mailto:dana@example.com"},
      {"dana@example.com", "", "mailto:dana@example.com"},
      {"dana@example.com", "Café ~ a_b-c.d & 50%/x",
       "mailto:dana@example.com?subject=Caf%C3%A9+~+a_b-c.d+%26+50%25%2Fx"},
      {"Design channel", "Re: Q3 plan", manual},
      {"", "Hello", manual},
      {"dana@example.com, bob@example.com", "x", manual},  // a blank inside
      {"dana@exa\tmple.com", "x", manual},
      {"dana@example.com\nBcc: x@y.org", "x", manual},
      // The recipient cannot add header fields or a fragment of its own to the link.
      {"a@b.com?bcc=x@y.org", "", "mailto:a@b.com%3Fbcc=x@y.org"},
      {"a@b.com?bcc=x@y.org", "Hi", "mailto:a@b.com%3Fbcc=x@y.org?subject=Hi"},
      {"a@b.com&bcc=x@y.org#frag", "", "mailto:a@b.com%26bcc=x@y.org%23frag"},
      {"100%@b.com", "", "mailto:100%25@b.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildReplyComposeHint(c.recipient, c.subject), c.want) << c.recipient;
  }
}

TEST(ParseInboundReplyReviewPayload, TextsOnly) {
  // The unknown keys "local_exec" and "extra" hold no text, yet they do not fail the parse; only
  // the known keys must be texts.
  auto p = parseInboundReplyReviewPayload(
      R"({"kind":"inbound_reply","recipient":"r","destination":"d","subject":"s",)"
      R"("meeting_or_thread":"m","content":"c","scope_or_draft":"sd","verbatim_quote":"q",)"
      R"("on_approve":"o","local_exec":true,"extra":{"x":1}})");
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->Kind, "inbound_reply");
  EXPECT_EQ(p->Recipient, "r");
  EXPECT_EQ(p->Destination, "d");
  EXPECT_EQ(p->Subject, "s");
  EXPECT_EQ(p->MeetingOrThread, "m");
  EXPECT_EQ(p->Content, "c");
  EXPECT_EQ(p->ScopeOrDraft, "sd");
  EXPECT_EQ(p->VerbatimQuote, "q");
  EXPECT_EQ(p->OnApprove, "o");
  // Empty input and a null field both count as absent. A known key holding a number or an array, a
  // top-level array and a cut-off object are errors.
  EXPECT_TRUE(parseInboundReplyReviewPayload("").ok());
  EXPECT_TRUE(parseInboundReplyReviewPayload(R"({"subject":null})").ok());
  for (const char* bad : {"[]", "{", R"({"content":5})", R"({"recipient":["a"]})"}) {
    EXPECT_FALSE(parseInboundReplyReviewPayload(bad).ok()) << bad;
  }
}

// The mock pilot's real state with two runs, and the chat engine's real draft writer over a
// temporary home, at a fixed time in a zone 2 h 30 min east of UTC.
class MockReplyApproval : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX writes zone offsets with the sign reversed, so "-02:30" means two and a half hours
    // ahead of UTC. The variable must be set before tzset(), which reads it.
    home_.Set("TZ", "XYZ-02:30");
    tzset();
    pilotchat::PilotChatDeps d;
    chat_ = std::make_unique<pilotchat::PilotChat>(std::move(d));
    // The id is noted before the write is tried, so writes_ counts the calls to the writer and not
    // the files that were created.
    writer_ = [this](std::string_view id, std::string_view to, std::string_view subject,
                     std::string_view body) {
      writes_.push_back(std::string(id));
      return chat_->writeApprovedReplyDraftFile(id, to, subject, body);
    };
    core::MutexLock lock(state_->mu);
    // run-1 has a number as revision, which an approval raises to 4. The text revision of run-2 is
    // there to show that a value that cannot be counted up is kept.
    state_->runs = {Json{{"id", "run-1"}, {"state", "waiting"}, {"revision", 3}},
                    Json{{"id", "run-2"}, {"state", "waiting"}, {"revision", "x"}}};
  }
  void TearDown() override { tzset(); }

  // The approval expects the caller to hold the state's mutex. The returned copy is made before
  // the lock is released, so callers can look at it without locking.
  std::vector<Json> approve(const work::v1::HumanTask& task,
                            const InboundReplyReviewPayload& payload) {
    mockpilot::LocalMockPilotState* s = state_.get();
    core::MutexLock lock(s->mu);
    approveInboundReplyDraftLocked(s, &task, payload, writer_, clock_);
    return s->runs;
  }
  fs::path drafts() const { return home_.cache() / "Tessaron" / "approved-drafts"; }

  // Title and body are the last fallbacks for the subject and the content when the payload has
  // none.
  static work::v1::HumanTask task(const char* id, const char* runID) {
    work::v1::HumanTask t;
    t.set_id(id);
    t.set_run_id(runID);
    t.set_title("Task title");
    t.set_body("Task body");
    return t;
  }

  // Members are destroyed in reverse order, so the temporary home, declared first, outlives the
  // chat engine and the state. clock_ must stand before state_, whose initializer uses it.
  tessaron::testing::TempHome home_;
  // This instant is 2026-09-21 14:13:20 UTC; with the 2:30 offset it is the 16:43:20+02:30
  // expected in "updated_at".
  core::ManualClock clock_{core::Time(std::chrono::seconds(1'790'000'000))};
  std::unique_ptr<mockpilot::LocalMockPilotState> state_ =
      mockpilot::newLocalMockPilotState(clock_);
  std::unique_ptr<pilotchat::PilotChat> chat_;
  ReplyDraftWriter writer_;
  std::vector<std::string> writes_;
};

TEST_F(MockReplyApproval, CompletesTheRunWithTheStepsAndTheResult) {
  InboundReplyReviewPayload p;
  // The blanks around recipient and subject must be gone in the file, in the result and in the
  // link.
  p.Recipient = " dana@example.com ";
  p.Subject = " Re: Q3 plan ";
  p.Content = "Thanks, Dana.";
  std::vector<Json> runs = approve(task("t-1", "run-1"), p);

  // The file name is built from the task id, not from the run id.
  const std::string path = (drafts() / "approved-draft-t-1.txt").string();
  EXPECT_EQ(*core::ReadFile(path),
            "To: dana@example.com\nSubject: Re: Q3 plan\n"
            "Status: Approved draft \u2014 review and send manually (Tessaron never auto-sends)\n"
            "\nThanks, Dana.\n");
  // The path is part of this message, which is expected word for word as the output of the last
  // step.
  const std::string message = "Draft approved and saved locally at " + path +
                              " \u2014 Tessaron never auto-sends. Review and click Send.";
  Json want = {{"id", "run-1"},
               {"state", "completed"},
               {"revision", 4},
               {"updated_at", "2026-09-21T16:43:20+02:30"},
               {"steps", Json::array({{{"id", "draft-reply"},
                                       {"title", "Draft grounded reply"},
                                       {"state", "completed"},
                                       {"output", "Prepared reply for dana@example.com."}},
                                      {{"id", "wait-approval"},
                                       {"title", "Human approval in Inbox"},
                                       {"state", "completed"},
                                       {"output", "Approved by you."}},
                                      {{"id", "ready-to-send"},
                                       {"title", "Ready for manual send (READ+DRAFT)"},
                                       {"state", "completed"},
                                       {"output", message}}})},
               {"result",
                {{"state", "completed"},
                 {"value",
                  {{"status", "draft_approved_ready_to_send"},
                   {"auto_sent", false},
                   {"recipient", "dana@example.com"},
                   {"subject", "Re: Q3 plan"},
                   {"content", "Thanks, Dana."},
                   {"compose_hint", "mailto:dana@example.com?subject=Re%3A+Q3+plan"},
                   {"draft_file", path}}}}}};
  // The whole run is compared, so a field that is missing or added fails the test as well as a
  // wrong value.
  EXPECT_EQ(pilotchat::sortedKeys(runs[0]), pilotchat::sortedKeys(want));
  EXPECT_EQ(runs[1]["state"], "waiting");  // the other run is untouched
}

TEST_F(MockReplyApproval, FallbacksAndARevisionThatIsNoNumber) {
  InboundReplyReviewPayload p;
  // A recipient of blanks counts as empty, so the destination takes its place. In the same way the
  // meeting or thread stands in for the subject and the scope or draft for the content.
  p.Recipient = "  ";
  p.Destination = "Design channel";
  p.MeetingOrThread = "Weekly sync";
  p.ScopeOrDraft = "The draft";
  Json run = approve(task("t-2", "run-2"), p)[1];
  Json value = run["result"]["value"];
  EXPECT_EQ(value["recipient"], "Design channel");
  EXPECT_EQ(value["subject"], "Weekly sync");
  EXPECT_EQ(value["content"], "The draft");
  // "Design channel" is no mail address, so the hint is the manual one instead of a link.
  EXPECT_EQ(value["compose_hint"], std::string(kManualSendHint));
  EXPECT_EQ(run["revision"], "x");

  // The same run is approved a second time with an empty payload: its result is replaced, and the
  // values come from the fixed word "Recipient" and from the task.
  run = approve(task("t-3", "run-2"), InboundReplyReviewPayload{})[1];
  value = run["result"]["value"];
  EXPECT_EQ(value["recipient"], "Recipient");
  EXPECT_EQ(value["subject"], "Task title");
  EXPECT_EQ(value["content"], "Task body");
}

TEST_F(MockReplyApproval, AFileThatCannotBeWrittenStillCompletesTheRun) {
  // A file where the drafts folder belongs.
  fs::create_directories(drafts().parent_path());
  // WriteFileAtomic gives back an error, so false means the write worked. With a regular file at
  // this path the writer cannot put a draft below it.
  ASSERT_FALSE(core::WriteFileAtomic(drafts(), "in the way"));
  InboundReplyReviewPayload p;
  p.Recipient = "dana@example.com";
  Json run = approve(task("t-4", "run-1"), p)[0];
  EXPECT_EQ(run["state"], "completed");
  // Without a saved file the message names no path, and the result leaves out "draft_file" instead
  // of holding an empty one.
  EXPECT_EQ(run["steps"][2]["output"],
            "Draft approved and ready for your manual 1-click send (Tessaron never auto-sends).");
  EXPECT_FALSE(run["result"]["value"].contains("draft_file"));
}

TEST_F(MockReplyApproval, AnUnknownRunOrNoRunId) {
  std::vector<Json> before;
  {
    // The inner block releases the mutex before approve() locks it again; holding it across that
    // call would deadlock.
    core::MutexLock lock(state_->mu);
    before = state_->runs;
  }
  InboundReplyReviewPayload p;
  p.Content = "Body";
  // A run id that matches nothing: the runs stay, the file is still written.
  EXPECT_EQ(approve(task("t-5", "run-9"), p), before);
  EXPECT_TRUE(fs::exists(drafts() / "approved-draft-t-5.txt"));
  // No run id: nothing at all.
  EXPECT_EQ(approve(task("t-6", " "), p), before);
  EXPECT_FALSE(fs::exists(drafts() / "approved-draft-t-6.txt"));
  // Only t-5 reached the writer: a run id of blanks ends the approval before the draft is written.
  EXPECT_EQ(writes_, (std::vector<std::string>{"t-5"}));
  mockpilot::LocalMockPilotState* s = state_.get();
  core::MutexLock lock(s->mu);
  // approve() takes the task by reference and cannot pass null, so this call is made directly,
  // with the mutex held in the same way.
  approveInboundReplyDraftLocked(s, nullptr, p, writer_, clock_);
  EXPECT_EQ(s->runs, before);
}

}  // namespace
}  // namespace tessaron::pilottools

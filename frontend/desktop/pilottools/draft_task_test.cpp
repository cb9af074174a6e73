#include "frontend/desktop/pilottools/draft_task.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

constexpr char kCommandSentence[] =
    "this payload contains an internal terminal/git/gh/browser command rather than an outbound "
    "message to another person.";

TEST(DraftTaskGate, RefusesInternalActionsAndNeverAnOutboundDestination) {
  struct Case {
    std::string title, destination, text;
    std::string reason;  // empty: allowed
  };
  const std::vector<Case> cases = {
      // An address or a channel is never refused, whatever the rest says.
      {"Run command now", "ann@example.com", "git push origin main", ""},
      {"execute the deploy", "#eng", "rm -rf build", ""},
      {"Push to main", "Slack DM to Dana", "gh pr merge 12", ""},
      {"Status", "Outlook", "make deploy", ""},
      // Internal words, in any letter case, as the word or before a space, ":" or "/".
      {"Status", "GitHub PR", "Looks good",
       "destination \"GitHub PR\" is an internal tool/system, not an outbound message to another "
       "person."},
      {"Status", "  Terminal: zsh  ", "hello",
       "destination \"Terminal: zsh\" is an internal tool/system, not an outbound message to "
       "another person."},
      {"Status", "repo/app", "hello",
       "destination \"repo/app\" is an internal tool/system, not an outbound message to another "
       "person."},
      // "repos" is no internal word; the patterns still apply.
      {"Status", "repos", "Thanks for the review", ""},
      {"Status", "repos", "please git commit this", kCommandSentence},
      // With no destination the title and the text decide.
      {"Weekly note", "", "Before Friday git push origin main", kCommandSentence},
      {"  Execute migration ", "", "Hi Dana",
       "draft \"Execute migration\" is an internal terminal/GitHub/browser action, not outbound "
       "communication to another person."},
      {"Create a GitHub issue for login", "", "x",
       "draft \"Create a GitHub issue for login\" is an internal terminal/GitHub/browser action, "
       "not outbound communication to another person."},
      {"Note", "", "see `make build` output", kCommandSentence},
      {"Note", "", "python3 -c 'print(1)'", kCommandSentence},
      // A command word inside another word is no command.
      {"Note", "", "The digit push is fine; legit commit", ""},
      {"Executed", "", "Thanks", ""},
  };
  for (const Case& c : cases) {
    InternalDraftVerdict v = isDisallowedInternalDraftTask(c.title, c.destination, c.text);
    EXPECT_EQ(v.refused, !c.reason.empty()) << c.title << " | " << c.destination << " | " << c.text;
    EXPECT_EQ(v.reason, c.reason) << c.title << " | " << c.destination;
  }
}

struct Queued {
  std::string title, destination, content, payload;
};

class DraftTaskTool : public ::testing::Test {
 protected:
  DraftTaskTool() {
    deps_.mockMode = [this] { return mock_; };
    deps_.queueBackend = [this](const core::Context&, const std::string& title,
                                const std::string& destination, const std::string& content,
                                const std::string& payload) -> core::Result<std::string> {
      backend_.push_back({title, destination, content, payload});
      if (backendError_) return backendError_;
      return std::string("task-77");
    };
    deps_.queueMock = [this](const std::string& title, const std::string& destination,
                             const std::string& content, const std::string& payload) {
      core::MutexLock lock(state_->mu);
      return queuePilotApprovalTaskWithPayloadLocked(*state_, title, destination, content, payload,
                                                     core::FromUnixSeconds(1767225600));
    };
  }
  Json run(const Json& args) {
    return toolQueueDraftTaskCtx(core::Context::Background(), deps_, args.dump());
  }

  DraftTaskDeps deps_;
  bool mock_ = false;
  core::Error backendError_;
  std::vector<Queued> backend_;
  std::unique_ptr<mockpilot::LocalMockPilotState> state_ = mockpilot::newLocalMockPilotState();
};

TEST_F(DraftTaskTool, AnswersUnusableArgumentsAndRefusalsWithoutQueueing) {
  const Json required = {{"error", "title and content are required"}};
  EXPECT_EQ(toolQueueDraftTaskCtx(core::Context::Background(), deps_, "not json"), required);
  EXPECT_EQ(run({{"title", "x"}, {"content", "hi"}, {"cc", 5}}), required);
  EXPECT_EQ(run({{"title", "x"}, {"content", "  "}, {"intent", " \n"}}), required);

  Json refused = run({{"destination", "terminal"}, {"content", "ls"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["status"], "rejected_two_gate");
  EXPECT_TRUE(core::HasSuffix(
      refused["error"].get<std::string>(),
      "not an outbound message to another person. Inbox (queue_draft_task) is strictly for "
      "outbound communication to other people (email, Slack/Teams, external share). Use "
      "run_local_command or propose_meeting_tickets for terminal/git/gh actions, or "
      "browser_interact for browser actions, and ask for quick confirmation right here in chat "
      "instead."))
      << refused.dump();
  // The intent is the text checked when the content is blank.
  EXPECT_EQ(run({{"content", ""}, {"intent", "run git push"}})["status"], "rejected_two_gate");
  EXPECT_TRUE(backend_.empty());

  backendError_ = core::Error::New("work service is unavailable");
  EXPECT_EQ(run({{"destination", "dana@example.com"}, {"content", "Thanks for today."}}),
            (Json{{"error", "work service is unavailable"}}));
}

TEST_F(DraftTaskTool, QueuesOnTheBackendRoadWithThePayloadsValues) {
  Json got = run({{"title", "  "},
                  {"destination", "dana@example.com; lee@example.com"},
                  {"intent", "Tell Dana the sheet is ready"},
                  {"content", ""}});
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["task_id"], "task-77");
  EXPECT_EQ(got["status"], "queued_for_approval");
  ASSERT_EQ(backend_.size(), 1u);
  EXPECT_EQ(got["title"], backend_[0].title);
  EXPECT_EQ(backend_[0].title, "Review draft");  // a blank title takes the payload's subject
  EXPECT_EQ(got["destination"], backend_[0].destination);
  EXPECT_EQ(backend_[0].content, "Tell Dana the sheet is ready");
  auto payload = core::ParseJson(backend_[0].payload);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ((*payload)["kind"], "inbound_reply");
  EXPECT_EQ((*payload)["to"].size(), 2u);
  for (const char* key : {"audience_class", "stakes_class", "send_blocked"}) {
    EXPECT_TRUE(got.contains(key)) << key;
  }
  core::MutexLock lock(state_->mu);
  EXPECT_TRUE(state_->tasks.empty());
}

TEST_F(DraftTaskTool, TheMockRoadQueuesATaskAndItsRunUnderOneSequence) {
  mock_ = true;
  Json first = run({{"title", "Lisbon pricing"},
                    {"destination", "dana@example.com"},
                    {"content", "Hi Dana, the sheet is attached. [TBD] on the date."}});
  Json second = run({{"destination", "#launch"}, {"content", "Pricing is final."}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_TRUE(backend_.empty());
  const std::string a = first["task_id"], b = second["task_id"];
  ASSERT_TRUE(core::HasPrefix(a, "task-draft-") && core::HasPrefix(b, "task-draft-")) << a << b;
  EXPECT_EQ(std::stoi(b.substr(11)), std::stoi(a.substr(11)) + 1);
  EXPECT_EQ(first["send_blocked"], true);
  EXPECT_EQ(first["unresolved_decisions"], Json::array({"[TBD]"}));

  core::MutexLock lock(state_->mu);
  ASSERT_EQ(state_->tasks.size(), 2u);
  const work::v1::HumanTask& task = state_->tasks[0];
  EXPECT_EQ(task.id(), a);
  EXPECT_EQ(task.kind(), work::v1::TASK_KIND_REVIEW);
  EXPECT_EQ(task.state(), work::v1::TASK_STATE_OPEN);
  EXPECT_EQ(task.revision(), 1);
  EXPECT_EQ(task.title(), "Lisbon pricing");
  EXPECT_EQ(task.run_id(), "run-" + a);
  EXPECT_EQ(task.review_digest(), "digest-" + a);
  EXPECT_EQ(task.notification_reason(), "review_requested");
  EXPECT_EQ(task.created_at().seconds(), 1767225600);
  EXPECT_EQ(task.updated_at().seconds(), 1767225600);
  auto payload = core::ParseJson(task.review_payload_json());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ((*payload)["recipient"], "dana@example.com");
  EXPECT_EQ((*payload)["local_exec"], true);

  ASSERT_EQ(state_->runs.size(), 2u);
  const Json& run0 = state_->runs[0];
  EXPECT_EQ(run0["id"], "run-" + a);
  EXPECT_EQ(run0["task_id"], a);
  EXPECT_EQ(run0["state"], "waiting_review");
  EXPECT_EQ(run0["created_at"], run0["updated_at"]);
  EXPECT_TRUE(run0["result"].is_null());
}

TEST(DraftTaskRun, TheRecordOfADraftWaitingForReview) {
  Json run =
      buildPilotDraftRun("run-task-draft-3", "task-draft-3", "  ", " ", "2026-01-01T00:00:00Z");
  const Json want = Json::parse(R"({
    "id": "run-task-draft-3", "title": "Review draft", "workflow_id": "wf-local-drafts",
    "workflow_revision": 1, "revision": 1, "state": "waiting_review", "task_id": "task-draft-3",
    "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z", "result": null,
    "definition": {"version": 1, "title": "Review draft",
      "instructions": "Prepare draft for Inbox review and wait for human approval.",
      "notification": "changes", "enabled": true, "triggers": [],
      "steps": [
        {"id": "gather-context", "title": "Gather workspace context", "operation": "literal"},
        {"id": "prepare-draft", "title": "Prepare draft for review", "operation": "literal"},
        {"id": "wait-approval", "title": "Wait for your approval", "operation": "review"}]},
    "steps": [
      {"id": "gather-context", "title": "Gather workspace context", "state": "completed",
       "output": "Collected context for Review draft."},
      {"id": "prepare-draft", "title": "Prepare draft for review", "state": "completed",
       "output": "Prepared ready-to-review draft addressed to Inbox review."},
      {"id": "wait-approval", "title": "Wait for your approval", "state": "waiting_review",
       "output": "Waiting for your sign-off in Inbox before anything is sent or executed."}]})");
  EXPECT_EQ(run, want) << run.dump(2);
}

TEST(DraftTaskQueue, AnEmptyPayloadGetsThePlainReplyForm) {
  auto state = mockpilot::newLocalMockPilotState();
  core::MutexLock lock(state->mu);
  std::string id = queuePilotApprovalTaskWithPayloadLocked(*state, " Hello ", "", "Body", "",
                                                           core::FromUnixSeconds(0));
  auto payload = core::ParseJson(state->tasks.back().review_payload_json());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(*payload, (Json{{"kind", "inbound_reply"},
                            {"local_exec", true},
                            {"recipient", "Inbox review"},
                            {"destination", "Inbox review"},
                            {"subject", "Hello"},
                            {"content", "Body"},
                            {"on_approve", std::string(kDraftApproveText)}}));
  EXPECT_EQ(state->runs.back()["title"], "Hello");
  EXPECT_EQ(id, "task-draft-1");
}

}  // namespace
}  // namespace tessaron::pilottools

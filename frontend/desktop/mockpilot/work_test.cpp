// The mock work service over a fresh state: the demonstration work, the actions and their
// events, the review decisions and the mend sequence.
#include "frontend/desktop/mockpilot/work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::mockpilot {
namespace {

using core::Json;

class MockWork : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TESSARON_RESET_ONBOARDING");
    state_ = newLocalMockPilotState();
    deps_.emit = [this](std::string_view name) {
      // The event comes while the state is held: the lock is the caller's, never taken here.
      events_.push_back(std::string(name));
    };
    deps_.recordStreamEvent = [this](chatdojo::StreamEvent e) { dojo_.push_back(std::move(e)); };
    deps_.launchApprovedMeetingTicket = [this](const std::string& task, const std::string& run,
                                               const std::string&, const Json& payload) {
      launched_.push_back({task, run, payload});
    };
  }

  core::Result<Json> call(workflows::WorkflowsRequest r) {
    auto out = serveWork(*state_, r, deps_);
    if (!out.ok()) return std::move(out).error();
    return core::ParseJson(*out);
  }
  Json ok(workflows::WorkflowsRequest r) {
    auto out = call(std::move(r));
    EXPECT_TRUE(out.ok()) << out.error().text();
    return out.ok() ? *out : Json();
  }
  static workflows::WorkflowsRequest req(std::string action, std::string id = "") {
    workflows::WorkflowsRequest r;
    r.Action = std::move(action);
    r.ID = std::move(id);
    return r;
  }
  // A review task put straight into the state.
  void addReviewTask(const std::string& id, const std::string& payload, int state = 1) {
    core::MutexLock lock(state_->mu);
    work::v1::HumanTask t;
    t.set_id(id);
    t.set_kind(work::v1::TASK_KIND_REVIEW);
    t.set_state(static_cast<work::v1::TaskState>(state));
    t.set_revision(1);
    t.set_title("Ticket: Sprint sync");
    t.set_run_id("run-" + id);
    t.set_review_payload_json(payload);
    t.set_review_digest("digest-" + id);
    state_->tasks.insert(state_->tasks.begin(), t);
    state_->runs.insert(state_->runs.begin(),
                        buildMeetingTicketRun("run-" + id, id, "Ticket", "acme-portal", "develop",
                                              "2026-01-01T00:00:00Z"));
  }
  Json runOf(const std::string& id) {
    core::MutexLock lock(state_->mu);
    for (const Json& r : state_->runs) {
      if (r["id"] == id) return r;
    }
    return Json();
  }

  std::unique_ptr<LocalMockPilotState> state_;
  WorkDeps deps_;
  std::vector<std::string> events_;
  std::vector<chatdojo::StreamEvent> dojo_;
  struct Launch {
    std::string task, run;
    Json payload;
  };
  std::vector<Launch> launched_;
};

std::string statusMessage(const core::Error& e) {
  auto s = grpccall::StatusOf(e);
  return s ? s->error_message() : "(no status) " + e.text();
}
grpc::StatusCode statusCode(const core::Error& e) {
  auto s = grpccall::StatusOf(e);
  return s ? s->error_code() : grpc::StatusCode::UNKNOWN;
}

TEST_F(MockWork, AFreshStateListsTheDemonstrationWorkflowsAndNothingElse) {
  Json page = ok(req("list-workflows"));
  ASSERT_EQ(page["items"].size(), 3u) << page.dump();
  EXPECT_EQ(page["items"][0]["id"], "wf-meeting-to-staging-pr");
  EXPECT_EQ(page["items"][1]["id"], "wf-inbound-reply-drafts");
  EXPECT_EQ(page["items"][2]["id"], "wf-live-workbook-sync");
  EXPECT_EQ(page["next_offset"], 0);
  EXPECT_EQ(page["has_more"], false);
  const Json& first = page["items"][0];
  EXPECT_EQ(first["definition"]["mend"], first["mend"]);
  EXPECT_EQ(first["mend"]["open_slots"].size(), 2u);
  EXPECT_EQ(first["mend"]["signal_receipts"], Json::array());
  EXPECT_EQ(first["trigger_summary"]["summary"], "When a meeting ends · approval-gated");
  const std::string next = first["next_run_at"];
  EXPECT_EQ(next.substr(13), ":00:00Z") << next;
  EXPECT_EQ(ok(req("list-runs"))["items"], Json::array());
  EXPECT_EQ(ok(req("find-tasks")), Json::object());
  EXPECT_EQ(ok(req("get-run")), Json::object());
  EXPECT_EQ(ok(req("get-workflow"))["id"], "wf-meeting-to-staging-pr");
  EXPECT_EQ(ok(req("get-workflow", "nope")), Json::object());
  EXPECT_TRUE(events_.empty());
}

TEST_F(MockWork, NumbersAreSharedAcrossKindsAndNewestComeFirst) {
  auto create = req("create-workflow");
  create.RunNow = true;
  create.Repeat = "daily";
  create.Title = "  Weekly digest ";
  Json made = ok(create);
  EXPECT_EQ(made["workflow"]["id"], "wf-local-1");
  EXPECT_EQ(made["run"]["id"], "run-local-1");
  EXPECT_EQ(made["next_run_label"], "Every daily at 08:00");
  EXPECT_EQ(made["workflow"]["title"], "Weekly digest");
  EXPECT_EQ(made["workflow"]["trigger_summary"]["timezone"], "America/New_York");
  EXPECT_EQ(made["run"]["definition"], made["workflow"]["definition"]);
  EXPECT_FALSE(made["workflow"].contains("mend"));

  auto task = req("create-task");
  task.TaskKind = "review";
  Json t = ok(task);
  EXPECT_EQ(t["task"]["id"], "task-local-2");
  EXPECT_EQ(t["task"]["title"], "New task");
  EXPECT_EQ(t["task"]["kind"], "TASK_KIND_REVIEW");
  EXPECT_EQ(ok(req("run-workflow"))["id"], "run-local-3");
  EXPECT_EQ(ok(req("list-workflows"))["items"][0]["id"], "wf-local-1");
  Json runs = ok(req("list-runs"));
  EXPECT_EQ(runs["items"][0]["workflow_id"], "wf-meeting-to-staging-pr");
  EXPECT_EQ(runs["items"][1]["id"], "run-local-1");
  auto filtered = req("find-runs");
  filtered.WorkflowID = "wf-local-1";
  EXPECT_EQ(ok(filtered)["items"].size(), 1u);
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(MockWork, WhichActionsEmit) {
  struct Case {
    const char* action;
    const char* id;
    bool emits;
    Json answer;  // null: not compared
  } cases[] = {
      {"delete-workflow", "no-such-workflow", true, Json::object()},
      {"set-workflow-enabled", "no-such-workflow", false, Json::object()},
      {"control-run", "no-such-run", false, Json::object()},
      {"update-task", "no-such-task", false, Json::object()},
      {"decide-task-review", "no-such-task", false, Json::object()},
      {"deletion-impact", "wf-x", false,
       Json{{"workflow_id", "wf-x"},
            {"impact_digest", "local-mock-digest"},
            {"active_runs", 0},
            {"open_tasks", 0}}},
      {"find-shares", "", false, Json{{"shares", Json::array()}}},
      {"get-webhook", "", false,
       Json{{"hook_id", ""}, {"url", ""}, {"key", ""}, {"active", false}}},
      {"find-invitations", "", false, Json::object()},
      {"share-workflow", "", false, Json::object()},
      {"LIST-WORKFLOWS", "", false, Json::object()},
  };
  for (const Case& c : cases) {
    events_.clear();
    auto r = req(c.action, c.id);
    r.Decision = "approve";
    Json answer = ok(r);
    EXPECT_EQ(events_.size(), c.emits ? 1u : 0u) << c.action;
    EXPECT_EQ(answer, c.answer) << c.action;
  }
  auto enable = req("set-workflow-enabled", "wf-live-workbook-sync");
  enable.Enabled = false;
  Json w = ok(enable);
  EXPECT_EQ(w["enabled"], false);
  EXPECT_EQ(w["definition"]["enabled"], true);
  EXPECT_EQ(w["revision"], 2);
  Json test = ok(req("test-workflow"));
  EXPECT_EQ(test["result"],
            "Checked your live local workspace signals: 0 review item(s) currently open in Inbox.");
  EXPECT_EQ(test["definition"]["title"], "Test workflow");
}

TEST_F(MockWork, TaskFilters) {
  for (auto [kind, title] : {std::pair{"review", "Pricing reply"},
                             {"input", "Budget numbers"},
                             {"work", "Ship the portal"}}) {
    auto r = req("create-task");
    r.TaskKind = kind;
    r.Title = title;
    ok(r);
  }
  struct Case {
    const char* kind;
    const char* state;
    const char* query;
    size_t count;
  } cases[] = {
      {"", "", "", 3},          {"review", "", "", 1},       {"Review", "", "", 3},
      {"bogus", "", "", 3},     {"", "open", "", 3},         {"", "completed", "", 0},
      {"", "", "  PORTAL ", 1}, {"input", "", "pricing", 0},
  };
  for (const Case& c : cases) {
    auto r = req("find-tasks");
    r.TaskKind = c.kind;
    r.TaskState = c.state;
    r.Query = c.query;
    Json got = ok(r);
    EXPECT_EQ(got.value("tasks", Json::array()).size(), c.count)
        << c.kind << "/" << c.state << "/" << c.query;
  }
}

TEST_F(MockWork, OnlyTheTwoDecisionWordsDecide) {
  addReviewTask("task-t1", R"({"kind":"other"})");
  for (const char* word : {"Reject", "REJECT", "", "yes", "approved"}) {
    auto r = req("decide-task-review", "task-t1");
    r.Decision = word;
    auto got = call(r);
    ASSERT_FALSE(got.ok()) << word;
    EXPECT_EQ(statusCode(got.error()), grpc::StatusCode::INVALID_ARGUMENT) << word;
    EXPECT_EQ(statusMessage(got.error()), "Choose a review decision.") << word;
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(dojo_.empty());
  EXPECT_EQ(ok(req("get-task", "task-t1"))["task"]["revision"], "1");

  auto r = req("decide-task-review", "task-t1");
  r.Decision = "reject";
  Json decided = ok(r);
  EXPECT_EQ(decided["task"]["decision"], "TASK_REVIEW_DECISION_REJECT");
  EXPECT_EQ(decided["task"]["state"], "TASK_STATE_COMPLETED");
  EXPECT_EQ(decided["task"]["decided_by"], "local-pilot-member");
  EXPECT_EQ(runOf("run-task-t1")["state"], "cancelled");
  ASSERT_EQ(dojo_.size(), 1u);
  EXPECT_EQ(dojo_[0].Kind, "task_rejected");
  EXPECT_EQ(dojo_[0].WorkflowID, "run-task-t1");
  EXPECT_EQ(dojo_[0].LocalSummary, "Rejected Inbox review: Ticket: Sprint sync");
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(MockWork, AClosedTaskRefusesADecisionButTakesAnUpdate) {
  addReviewTask("task-done", "{}", work::v1::TASK_STATE_COMPLETED);
  auto decide = req("decide-task-review", "task-done");
  decide.Decision = "approve";
  decide.ExpectedRevision = 1;
  auto got = call(decide);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(statusCode(got.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(statusMessage(got.error()), "This review task is already closed.");

  auto update = req("update-task", "task-done");
  update.TaskState = "open";
  update.Title = "Reopened";
  Json updated = ok(update);
  EXPECT_EQ(updated["task"]["state"], "TASK_STATE_OPEN");
  EXPECT_EQ(updated["task"]["title"], "Reopened");
  EXPECT_EQ(updated["task"]["revision"], "2");

  decide.ExpectedRevision = 1;  // now 2
  got = call(decide);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(statusCode(got.error()), grpc::StatusCode::ABORTED);
  decide.ExpectedRevision = 0;
  decide.ReviewDigest = "digest-other";
  EXPECT_EQ(statusMessage(call(decide).error()),
            "This draft changed before approval. Refresh and try again.");
}

TEST_F(MockWork, AnApprovedMeetingTicketLaunchesAfterTheEvent) {
  addReviewTask(
      "task-mt",
      R"({"kind":"meeting_ticket","meeting_title":"Sprint sync","target_repo":"acme-portal","staging_branch":"develop"})");
  deps_.emit = [this](std::string_view name) {
    EXPECT_TRUE(launched_.empty()) << "the event comes first";
    events_.push_back(std::string(name));
  };
  auto r = req("decide-task-review", "task-mt");
  r.Decision = "approve";
  Json decided = ok(r);
  EXPECT_EQ(decided["task"]["decision"], "TASK_REVIEW_DECISION_APPROVE");
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].run, "run-task-mt");
  EXPECT_EQ(launched_[0].payload["target_repo"], "acme-portal");
  Json run = runOf("run-task-mt");
  EXPECT_EQ(run["state"], "running");
  EXPECT_EQ(run["revision"], 2);
  EXPECT_EQ(run["steps"][0]["output"], "Extracted from \"Sprint sync\" for acme-portal.");
  EXPECT_EQ(run["result"]["value"]["staging_branch"], "develop");
  EXPECT_EQ(dojo_.at(0).Outcome, "approved");
}

TEST_F(MockWork, RevisingAReviewPayload) {
  addReviewTask("task-r", R"({"kind":"reply_draft"})");
  struct Case {
    const char* payload;
    grpc::StatusCode code;
    const char* message;
  } cases[] = {
      {"", grpc::StatusCode::INVALID_ARGUMENT, "Review requires a valid JSON object."},
      {"not json", grpc::StatusCode::INVALID_ARGUMENT, "Review requires a valid JSON object."},
      {"[1,2]", grpc::StatusCode::INVALID_ARGUMENT,
       "Review payload must be a non-empty JSON object."},
      {"{}", grpc::StatusCode::INVALID_ARGUMENT, "Review payload must be a non-empty JSON object."},
  };
  for (const Case& c : cases) {
    auto r = req("revise-review-task", "task-r");
    r.ReviewPayload = c.payload;
    auto got = call(r);
    ASSERT_FALSE(got.ok()) << c.payload;
    EXPECT_EQ(statusCode(got.error()), c.code) << c.payload;
    EXPECT_EQ(statusMessage(got.error()), c.message) << c.payload;
  }
  auto stale = req("revise-review-task", "task-r");
  stale.ReviewPayload = R"({"a":1})";
  stale.ExpectedReviewDigest = "digest-old";
  stale.ReviewDigest = "digest-task-r";  // the expected digest wins
  EXPECT_EQ(statusCode(call(stale).error()), grpc::StatusCode::ABORTED);
  EXPECT_EQ(statusCode(call(req("revise-review-task", "nope")).error()),
            grpc::StatusCode::NOT_FOUND);
  EXPECT_TRUE(events_.empty());

  auto r = req("revise-review-task", "task-r");
  r.ReviewPayload = R"({"subject":"Hi","content":"Body","kind":"reply_draft"})";
  r.Title = "  Revised ";
  Json got = ok(r);
  const std::string bytes = R"({"content":"Body","kind":"reply_draft","subject":"Hi"})";
  {
    core::MutexLock lock(state_->mu);
    EXPECT_EQ(state_->tasks[0].review_payload_json(), bytes);
  }
  EXPECT_EQ(got["task"]["review_digest"], core::Sha256Hex(bytes));
  EXPECT_EQ(got["task"]["title"], "Revised");
  EXPECT_EQ(got["task"]["revision"], "2");
  EXPECT_EQ(events_.size(), 1u);

  ok([&] {
    auto d = req("decide-task-review", "task-r");
    d.Decision = "reject";
    return d;
  }());
  EXPECT_EQ(statusMessage(call(r).error()), "Only open review tasks can be revised.");
}

TEST_F(MockWork, TheMendSequence) {
  auto mend = req("mend-workflow-slot", "wf-meeting-to-staging-pr");
  mend.SlotID = "slot-staging-branch";
  mend.SlotValue = " develop ";
  Json once = ok(mend);
  EXPECT_EQ(once["mend"]["maturity"], "learning");
  EXPECT_EQ(once["mend"]["mend_count"], 1);
  EXPECT_EQ(once["mend"]["last_mend_note"], "Set slot-staging-branch = develop");
  EXPECT_EQ(once["mend"]["open_slots"][1]["resolved_value"], "develop");
  EXPECT_EQ(once["mend"]["open_slots"][0]["status"], "open");
  EXPECT_EQ(once["definition"]["mend"], once["mend"]);
  EXPECT_EQ(once["revision"], 2);

  mend.SlotID = "slot-repo-target";
  mend.SlotValue = "";
  mend.Body = "Ask me per ticket";
  Json twice = ok(mend);
  EXPECT_EQ(twice["mend"]["maturity"], "active");
  EXPECT_EQ(twice["mend"]["mend_count"], 2);

  // A note alone becomes a rule; an unknown slot is added, resolved.
  auto note = req("mend-workflow-slot");
  note.WorkflowID = "wf-live-workbook-sync";
  note.SlotID = "slot-new";
  note.SlotValue = "5%";
  note.SlotNote = "Only flag drops above 5%";
  Json noted = ok(note);
  EXPECT_EQ(noted["mend"]["known"]["rules"].back(), "Only flag drops above 5%");
  EXPECT_EQ(noted["mend"]["last_mend_note"], "Only flag drops above 5%");
  EXPECT_EQ(noted["mend"]["open_slots"].back()["kind"], "rule_threshold");
  EXPECT_EQ(noted["mend"]["open_slots"].back()["question"], "slot-new");

  // A workflow without a record gets a new one and a definition.
  auto create = req("create-workflow");
  std::string id = ok(create)["workflow"]["id"];
  auto fresh = req("mend-workflow-slot", id);
  fresh.SlotNote = "Keep it short";
  Json f = ok(fresh);
  EXPECT_EQ(f["mend"]["autonomy_wall"], "APPROVAL_GATED");
  EXPECT_EQ(f["mend"]["schema_version"], 1);

  events_.clear();
  for (auto bad : {req("mend-workflow-slot", "wf-live-workbook-sync"), req("mend-workflow-slot")}) {
    auto got = call(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(statusMessage(got.error()), "workflow id and slot_id or slot_note are required");
  }
  auto missing = req("mend-workflow-slot", "no-such");
  missing.SlotNote = "x";
  EXPECT_EQ(ok(missing), Json::object());
  EXPECT_TRUE(events_.empty());
}

TEST_F(MockWork, ListActionsRaceBriefMerges) {
  std::atomic<int> briefs{0};
  auto briefNumbered = [](int n) {
    localengine::DiscoveryBrief b;
    b.RunID = "run-" + std::to_string(n);
    localengine::WorkProposal p;
    p.ID = "p" + std::to_string(n % 3);
    p.Kind = "reply_watch";
    p.Title = "Reply " + p.ID;
    p.DraftPreview = "Hi";
    b.Proposals = {p};
    return b;
  };
  deps_.emit = nullptr;
  deps_.mergeLatestBrief = [&] {
    syncDiscoveryBriefIntoPilot(*state_, briefNumbered(briefs++ % 5), {},
                                core::SystemClock().Now());
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        auto out = serveWork(*state_, req(t % 2 ? "list-workflows" : "find-tasks"), deps_);
        EXPECT_TRUE(out.ok());
        if (t == 0) (void)serveWork(*state_, req("create-task"), deps_);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      syncDiscoveryBriefIntoPilot(*state_, briefNumbered(100 + i), {}, core::SystemClock().Now());
    }
  });
  for (std::thread& t : threads) t.join();
  Json page = ok(req("list-workflows"));
  std::set<std::string> ids;
  for (const Json& w : page["items"]) EXPECT_TRUE(ids.insert(w["id"]).second) << w["id"];
  EXPECT_EQ(ids.size(), 6u);  // three seeded and three discovered
}

TEST_F(MockWork, ResetReseedsTheDemonstrationWork) {
  ok(req("create-workflow"));
  {
    core::MutexLock lock(state_->mu);
    state_->resetLocked();
  }
  Json page = ok(req("list-workflows"));
  EXPECT_EQ(page["items"].size(), 3u);
  EXPECT_EQ(ok(req("create-task"))["task"]["id"], "task-local-1");
}

}  // namespace
}  // namespace tessaron::mockpilot

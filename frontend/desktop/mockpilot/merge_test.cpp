// A discovery brief into the mock work, and decisions carried back into runs.
#include <gtest/gtest.h>

#include "core/time.h"
#include "frontend/desktop/mockpilot/work.h"
#include "frontend/desktop/pilottools/ticket_exec.h"

namespace tessaron::mockpilot {
namespace {

using core::Json;
using localengine::DiscoveryBrief;
using localengine::InboxApprovalItem;
using localengine::MeetingSignal;
using localengine::WorkProposal;

// Checks the two ways work moves through the mock state. A discovery brief goes in through
// syncDiscoveryBriefIntoPilot and comes out as workflows, review tasks and their runs; a human
// decision on a task then goes through updatePilotTaskRunAfterDecisionLocked into the run that the
// task names. Small builders make the briefs and meetings, and the fixture gives each test a new
// seeded state. The tests call the sync without holding the state's lock, while the decision
// function, and direct access to the state's lists, need it held.
const core::Time kNow = core::FromUnixSeconds(1'800'000'000);

// The default kind is one that becomes a workflow; tests pass "reply_watch" or "scheduled_brief"
// to take the other paths.
WorkProposal proposal(std::string id, std::string kind = "live_dashboard") {
  WorkProposal p;
  p.ID = std::move(id);
  p.Kind = std::move(kind);
  p.Title = "Proposal " + p.ID;
  p.Summary = "Summary of " + p.ID;
  // The blanks around the word are there on purpose: a workflow without a spec shows this text as
  // its trigger summary, and the test expects it trimmed to "spotted".
  p.WhySpotted = "  spotted  ";
  p.Cadence = "weekly";
  return p;
}

// A brief with a run id and one known repository but nothing to merge. Tests add proposals or
// inbox items, and give a new run id when a later merge has to count as a new brief.
DiscoveryBrief brief(std::string runID) {
  DiscoveryBrief b;
  b.RunID = std::move(runID);
  // Company has to be given a value before the next line reaches into it.
  b.Company.emplace();
  b.Company->LocalRepos = {localengine::LocalRepoInfo{
      .Name = "orbit", .Path = "/src/orbit", .StagingBranch = "develop"}};
  return b;
}

// The transcript is the same for each meeting, so two meetings differ just in title and in `at`, a
// time in Unix seconds whose order decides which meeting ranks higher.
MeetingSignal meeting(std::string title, int64_t at) {
  MeetingSignal m;
  m.Provider = "fireflies";
  m.Title = std::move(title);
  m.Transcript = "We need to fix the orbit login bug before the release.";
  m.RecordedAt = core::FromUnixSeconds(at);
  return m;
}

class BriefMerge : public ::testing::Test {
 protected:
  // Clears the variable first because the state reads it at creation: a value of "1" from the
  // surrounding environment would give a subject id with a time suffix.
  void SetUp() override {
    ::unsetenv("TESSARON_RESET_ONBOARDING");
    state_ = newLocalMockPilotState();
  }
  // Takes the lock itself and returns copies, so tests call it outside their own locked blocks and
  // can compare the result after the lock is gone.
  std::vector<std::string> workflowIDs() {
    core::MutexLock lock(state_->mu);
    std::vector<std::string> out;
    for (const Json& w : state_->workflows) out.push_back(w["id"]);
    return out;
  }
  std::vector<std::string> taskIDs() {
    core::MutexLock lock(state_->mu);
    std::vector<std::string> out;
    for (const auto& t : state_->tasks) out.push_back(t.id());
    return out;
  }
  std::unique_ptr<LocalMockPilotState> state_;
};

TEST_F(BriefMerge, NothingToMergeAndTheSecondTimeAreSilent) {
  // A run id and a company are not enough: without proposals, inbox items or meetings the merge
  // reports no change.
  EXPECT_FALSE(syncDiscoveryBriefIntoPilot(*state_, brief("run-1"), {}, kNow));
  DiscoveryBrief b = brief("run-2");
  b.Proposals = {proposal("p1")};
  EXPECT_FALSE(syncDiscoveryBriefIntoPilot(*state_, brief(""), {}, kNow));
  EXPECT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow));
  // Taken between the two merges of the same brief, to show that the repeated run id adds no
  // second set of workflows.
  const auto ids = workflowIDs();
  EXPECT_FALSE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow));
  EXPECT_EQ(workflowIDs(), ids);
  {
    // The block ends before the next sync, which is called without the lock. The reset empties
    // lastSyncedBriefID, so "run-2" counts as new again.
    core::MutexLock lock(state_->mu);
    state_->resetLocked();
  }
  EXPECT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow)) << "a reset forgets the brief";
}

TEST_F(BriefMerge, WorkflowsFromProposalsComeFirstAndKeepAMend) {
  DiscoveryBrief b = brief("run-1");
  // "scheduled_brief" makes no workflow, so three proposals give two records. They keep the
  // brief's order and stand before the three seeded ones.
  b.Proposals = {proposal("p1"), proposal("skip", "scheduled_brief"), proposal("p2")};
  localengine::MendableWorkflowSpec spec;
  spec.Maturity = "learning";
  spec.Known.TriggerSummary = "On every save";
  spec.Known.Steps = {{"watch", "watch", "Watch the file", "localwatch", ""}};
  spec.OpenSlots = {localengine::OpenSlot{.ID = "slot-a", .Status = "open"}};
  // Just p1 gets a spec. p2 stays without one and shows the fallback: a trigger summary from
  // WhySpotted, an "inspect" step and no mend record.
  b.Proposals[0].Spec = spec;
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow));
  EXPECT_EQ(workflowIDs(),
            (std::vector<std::string>{"wf-disc-p1", "wf-disc-p2", "wf-meeting-to-staging-pr",
                                      "wf-inbound-reply-drafts", "wf-live-workbook-sync"}));
  Json first, second;
  {
    // Copies the records as first merged, then edits the originals, so the checks on `first` and
    // `second` don't see the edits.
    core::MutexLock lock(state_->mu);
    first = state_->workflows[0];
    second = state_->workflows[1];
    // The user mends the discovered workflow.
    state_->workflows[0]["mend"]["mend_count"] = 1;
    state_->workflows[0]["definition"]["mend"]["mend_count"] = 1;
    // The note goes into the definition's mend and not into the record's own. After the next merge
    // both must hold it, which shows that the definition's copy is the one carried over.
    state_->workflows[0]["definition"]["mend"]["last_mend_note"] = "kept";
    state_->workflows[0]["revision"] = 4;
  }
  EXPECT_EQ(first["trigger_summary"]["summary"], "On every save");
  EXPECT_EQ(first["definition"]["steps"][0], (Json{{"id", "watch"},
                                                   {"title", "Watch the file"},
                                                   {"operation", "watch"},
                                                   {"tool", "localwatch"}}));
  EXPECT_EQ(first["definition"]["triggers"][0]["schedule"], "weekly");
  EXPECT_EQ(first["owner_subject_id"], "local-pilot-member");
  // Seeded workflows carry a next_run_at; one made from a proposal leaves the key out.
  EXPECT_FALSE(first.contains("next_run_at"));
  EXPECT_EQ(second["trigger_summary"]["summary"], "spotted");
  EXPECT_EQ(second["definition"]["steps"][0]["id"], "inspect");
  EXPECT_FALSE(second.contains("mend"));

  // This brief has a new run id and names p1 without a spec, so a mend found afterwards can't have
  // come from the brief.
  DiscoveryBrief later = brief("run-2");
  later.Proposals = {proposal("p1")};
  later.Proposals[0].Title = "Renamed";
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, later, {}, kNow));
  core::MutexLock lock(state_->mu);
  const Json& w = state_->workflows[0];
  EXPECT_EQ(w["id"], "wf-disc-p1");
  EXPECT_EQ(w["title"], "Renamed");
  // The record is built anew from the proposal, so the edited revision 4 falls back to 1 while the
  // mend survives.
  EXPECT_EQ(w["revision"], 1);
  EXPECT_EQ(w["mend"]["last_mend_note"], "kept");
  EXPECT_EQ(w["definition"]["mend"], w["mend"]);
  EXPECT_EQ(state_->workflows[1]["id"], "wf-disc-p2") << "an earlier proposal stays";
}

TEST_F(BriefMerge, InboxItemsMakeTheReviewTasks) {
  DiscoveryBrief b = brief("run-1");
  // With a draft preview this proposal would make a reply task by itself, as
  // ReplyDraftsFromReplyWatchProposals shows. The inbox items take its place, and that of the
  // meeting below.
  b.Proposals = {proposal("reply", "reply_watch")};
  b.Proposals[0].DraftPreview = "Draft";
  // The kind must match despite its blanks and capitals. The item has no ID, so its task id is
  // built from the title's slug and the number 1.
  InboxApprovalItem ticket{.Kind = " Meeting_Ticket ",
                           .Title = "Fix the login bug",
                           .TargetRepo = "orbit",
                           .StagingBranch = "origin/master",
                           .MeetingOrThread = "## Sprint sync"};
  InboxApprovalItem reply{.ID = " r7 ",
                          .Kind = "inbound_reply",
                          .Title = "Pricing question",
                          .VerbatimQuote = "When do we launch?",
                          .ScopeOrDraft = "We launch May 4."};
  InboxApprovalItem other{.ID = "o1", .Kind = "something_else", .Title = "Other"};
  b.InboxApprovalItems = {ticket, reply, other};
  std::vector<MeetingSignal> meetings = {meeting("Orbit planning", 10)};
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, meetings, kNow));
  const std::string ticketID =
      "task-inbox-" + pilottools::slugifyBranchToken("Fix the login bug") + "-1";
  EXPECT_EQ(taskIDs(), (std::vector<std::string>{ticketID, "task-inbox-r7"}))
      << "no meeting tickets or reply drafts beside inbox items";
  core::MutexLock lock(state_->mu);
  const auto& t = state_->tasks[0];
  EXPECT_EQ(t.run_id(), "run-" + ticketID);
  EXPECT_EQ(t.review_digest(), "digest-" + ticketID);
  EXPECT_EQ(t.kind(), work::v1::TASK_KIND_REVIEW);
  auto payload = core::ParseJson(t.review_payload_json());
  ASSERT_TRUE(payload.ok());
  // Neither the item's "origin/master" nor the repository's "develop" is taken: a master branch is
  // replaced by text that asks for confirmation.
  EXPECT_EQ((*payload)["staging_branch"], "staging (to confirm)");
  EXPECT_EQ((*payload)["meeting_title"], "Sprint sync");
  EXPECT_EQ((*payload)["acceptance_criteria"].size(), 2u);
  // Compares the raw text, since parsing would lose the order of the members. The 22 characters
  // are the opening brace and the quoted first key.
  EXPECT_EQ(t.review_payload_json().substr(0, 22), R"({"acceptance_criteria")")
      << "members in sorted order";
  EXPECT_EQ(state_->runs[0]["id"], "run-" + ticketID);
  EXPECT_EQ(state_->runs[0]["state"], "waiting_review");
  EXPECT_EQ(state_->tasks[1].body(), "Re: Pricing question — \"When do we launch?\"");
  EXPECT_EQ(state_->runs[1]["workflow_id"], "wf-local-drafts");
}

TEST_F(BriefMerge, TwoTicketsPerBriefFromTheBestMeetings) {
  std::vector<MeetingSignal> meetings = {meeting("Orbit alpha", 10), meeting("Orbit beta", 30),
                                         meeting("Orbit gamma", 20)};
  DiscoveryBrief b = brief("run-1");
  // A live_dashboard proposal adds a workflow but no task, so the task list below holds meeting
  // tickets alone.
  b.Proposals = {proposal("p1")};
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, meetings, kNow));
  // The number is the meeting's place in the list given, counted from 1, not its rank: beta ranks
  // first, with time 30, but is second in the list and ends in "-2".
  const std::string beta =
      "task-meeting-ticket-" + pilottools::slugifyBranchToken("Orbit beta") + "-2";
  const std::string gamma =
      "task-meeting-ticket-" + pilottools::slugifyBranchToken("Orbit gamma") + "-3";
  const std::string alpha =
      "task-meeting-ticket-" + pilottools::slugifyBranchToken("Orbit alpha") + "-1";
  // Made best first, each put in front.
  EXPECT_EQ(taskIDs(), (std::vector<std::string>{gamma, beta}));
  {
    core::MutexLock lock(state_->mu);
    const auto& t = state_->tasks[0];
    EXPECT_EQ(t.title(), "Ticket: Orbit gamma");
    auto payload = core::ParseJson(t.review_payload_json());
    EXPECT_EQ((*payload)["staging_branch"], "develop");
    EXPECT_EQ((*payload)["target_repo_path"], "/src/orbit");
    EXPECT_EQ(state_->runs[0]["task_id"], gamma);
  }
  // A new run id is needed for the same brief to merge again. Beta and gamma already have tickets,
  // so alpha, left out by the limit of two, gets its turn and goes in front.
  b.RunID = "run-2";
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, meetings, kNow));
  EXPECT_EQ(taskIDs(), (std::vector<std::string>{alpha, gamma, beta}));
}

TEST_F(BriefMerge, ReplyDraftsFromReplyWatchProposals) {
  DiscoveryBrief b = brief("run-1");
  for (const char* id : {"r1", "r2", "r3"}) {
    b.Proposals.push_back(proposal(id, "reply_watch"));
    b.Proposals.back().DraftPreview = "Hi";
  }
  // A draft of blanks counts as none, so r1 makes no task. r2 and then r3 are each put in front,
  // which gives r3 before r2.
  b.Proposals[0].DraftPreview = "  ";
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow));
  EXPECT_EQ(taskIDs(), (std::vector<std::string>{"task-reply-r3", "task-reply-r2"}));
}

TEST_F(BriefMerge, DecisionsCarriedIntoRuns) {
  DiscoveryBrief b = brief("run-1");
  b.InboxApprovalItems = {
      InboxApprovalItem{.ID = "reply", .Kind = "inbound_reply", .Title = "Q"},
      InboxApprovalItem{.ID = "mt", .Kind = "meeting_ticket", .Title = "Ticket T"}};
  ASSERT_TRUE(syncDiscoveryBriefIntoPilot(*state_, b, {}, kNow));
  // Held to the end of the test: the decision function requires it, and the references from runOf
  // point into the state's run list.
  core::MutexLock lock(state_->mu);
  auto runOf = [&](const std::string& id) -> Json& {
    for (Json& r : state_->runs) {
      if (r["id"] == id) return r;
    }
    // A missing id gives a null value that outlives the call, so the checks fail with a message
    // instead of reading a dangling reference.
    static Json none;
    return none;
  };
  EXPECT_FALSE(
      updatePilotTaskRunAfterDecisionLocked(state_.get(), &state_->tasks[0], false, nullptr, kNow));
  const Json& reply = runOf("run-task-inbox-reply");
  EXPECT_EQ(reply["state"], "cancelled");
  EXPECT_EQ(reply["revision"], 2);
  ASSERT_EQ(reply["steps"].size(), 2u);
  // The closing text depends on the kind of task: a rejected reply speaks of the draft, a rejected
  // ticket of the branch and worktree.
  EXPECT_EQ(reply["steps"][1]["output"], "Rejected by you — draft discarded and nothing sent.");

  EXPECT_FALSE(
      updatePilotTaskRunAfterDecisionLocked(state_.get(), &state_->tasks[1], false, nullptr, kNow));
  const Json& ticket = runOf("run-task-inbox-mt");
  EXPECT_EQ(ticket["state"], "cancelled");
  EXPECT_EQ(ticket["steps"][1]["output"],
            "Rejected by you — no ticket, branch, or worktree created.");

  // This task isn't in the state's list; it reaches the ticket's run through run_id alone. Its
  // unreadable payload doesn't stop the approval from completing the run, but adds no steps.
  work::v1::HumanTask other;
  other.set_run_id("run-task-inbox-mt");
  other.set_review_payload_json("not json");
  EXPECT_FALSE(updatePilotTaskRunAfterDecisionLocked(state_.get(), &other, true, nullptr, kNow));
  EXPECT_EQ(ticket["state"], "completed");
  EXPECT_EQ(ticket["steps"].size(), 2u) << "steps stay";
  // Without a run id there is no run to update, and the call returns false.
  other.clear_run_id();
  EXPECT_FALSE(updatePilotTaskRunAfterDecisionLocked(state_.get(), &other, true, nullptr, kNow));
}

}  // namespace
}  // namespace tessaron::mockpilot

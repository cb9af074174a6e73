#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

using Texts = std::vector<std::string>;

ExtractedSignal Signal(std::string id, std::string kind, std::string source, double confidence) {
  ExtractedSignal s;
  s.ID = std::move(id);
  s.SignalKind = std::move(kind);
  s.SourceKind = std::move(source);
  s.Confidence = confidence;
  return s;
}

LocalRepoInfo Repo(std::string name, std::string staging) {
  LocalRepoInfo r;
  r.Name = std::move(name);
  r.Path = "/src/" + r.Name;
  r.StagingBranch = std::move(staging);
  return r;
}

SheetIntel Sheet(std::string fileName) {
  SheetIntel s;
  s.FileName = fileName;
  s.FilePath = "/w/" + fileName;
  return s;
}

WorkProposal Proposal(std::string kind) {
  WorkProposal p;
  p.Kind = std::move(kind);
  p.Title = "Weekly numbers";
  return p;
}

TEST(MendableSpecTest, ArtefactTable) {
  struct Case {
    std::string kind, artifact;
    std::string output, trigger, mode, wall, maturity;
    Texts steps, tools, slots;
  } cases[] = {
      {"reply_watch",
       "",
       "reply_draft",
       "When a real person asks a question or waits on an update",
       "read_and_draft",
       "READ+DRAFT",
       "learning",
       {"verify-facts", "queue-reply-draft"},
       {"read_spreadsheet", "queue_draft_task"},
       {"slot-approval-boundary", "slot-edge-case"}},
      {"live_dashboard",
       "",
       "live_dashboard",
       "Live whenever the local workbook is saved on disk (<150ms)",
       "read_and_draft",
       "READ+DRAFT",
       "learning",
       {"watch-file", "refresh-kpis"},
       {"localwatch", "create_or_edit_dashboard"},
       {"slot-rule-threshold", "slot-source-binding"}},
      {"recurring_task",
       "codebase_ticket_pr_to_staging",
       "codebase_ticket_pr_to_staging",
       "When a meeting recording or transcript finishes syncing",
       "approval_gated",
       "APPROVAL_GATED",
       "draft",
       {"extract-tickets", "queue-ticket-approval", "branch-pr-staging"},
       {"get_workspace_signals", "propose_meeting_tickets", "git_pr_staging"},
       {"slot-repo-target", "slot-staging-branch", "slot-approval-boundary"}},
      {"recurring_task",
       "",
       "action_item_draft",
       "When an event or tracker exception occurs",
       "approval_gated",
       "APPROVAL_GATED",
       "learning",
       {"detect-trigger", "queue-review-draft"},
       {"get_workspace_signals", "queue_draft_task"},
       {"slot-source-binding", "slot-approval-boundary"}},
      {"reply_watch",
       "weekly_digest",
       "weekly_digest",
       "When an event or tracker exception occurs",
       "approval_gated",
       "APPROVAL_GATED",
       "learning",
       {"detect-trigger", "queue-review-draft"},
       {"get_workspace_signals", "queue_draft_task"},
       {"slot-source-binding", "slot-approval-boundary"}},
  };
  for (const auto& c : cases) {
    WorkProposal p = Proposal(c.kind);
    AttachMendableSpec(&p, c.artifact, {}, {}, {}, {});
    ASSERT_TRUE(p.Spec.has_value());
    const MendableWorkflowSpec& s = *p.Spec;
    SCOPED_TRACE(c.output);
    EXPECT_EQ(s.SchemaVersion, 1);
    EXPECT_EQ(s.Known.OutputArtifact, c.output);
    EXPECT_EQ(s.Known.TriggerSummary, c.trigger);
    EXPECT_EQ(s.Known.ApprovalMode, c.mode);
    EXPECT_EQ(s.AutonomyWall, c.wall);
    EXPECT_EQ(s.Maturity, c.maturity);
    Texts steps, tools, slots;
    for (const auto& st : s.Known.Steps) steps.push_back(st.ID), tools.push_back(st.Tool);
    for (const auto& sl : s.OpenSlots) slots.push_back(sl.ID);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(tools, c.tools);
    EXPECT_EQ(slots, c.slots);
    EXPECT_EQ(s.Known.Rules,
              (Texts{"Never send external messages or push code without human approval.",
                     "Never send unsolicited status briefs or morning digests."}));
    EXPECT_TRUE(s.Known.Recipients.empty());
    EXPECT_EQ(s.MendCount, 0);
  }
  AttachMendableSpec(nullptr, "", {}, {}, {}, {});  // left alone, no crash
}

TEST(MendableSpecTest, NoSignalsAtAll) {
  WorkProposal p = Proposal("recurring_task");
  p.Receipts = {{"file", "Budget", "/w/Budget.xlsx", "d"},
                {"FILE", "Again", "/W/budget.XLSX", "same kind and place in other case"},
                {"email", "", "Gmail · ann", "d"}};
  AttachMendableSpec(&p, "", {}, {}, {}, {});
  const MendableWorkflowSpec& s = *p.Spec;
  EXPECT_TRUE(s.SignalReceipts.empty());
  EXPECT_EQ(s.PrimarySignals, Texts{"routine_chain"});
  EXPECT_EQ(p.SignalBreakdown, (std::map<std::string, int64_t>{{"routine_chain", 1}}));
  ASSERT_EQ(s.Known.Sources.size(), 2u);
  EXPECT_EQ(s.Known.Sources[1].Label, "Gmail · ann");
  EXPECT_EQ(s.Known.Sources[1].Locator, "Gmail · ann");
  for (const auto& b : s.Known.Sources) EXPECT_EQ(b.EvidenceID, "");
  for (const auto& st : s.Known.Steps) EXPECT_EQ(st.EvidenceID, "");
  for (const auto& sl : s.OpenSlots) EXPECT_TRUE(sl.EvidenceIDs.empty());
  core::Json j = ToJson(p);
  EXPECT_TRUE(j["spec"]["signal_receipts"].is_array());
  EXPECT_EQ(j["signal_breakdown"]["routine_chain"], 1);
}

TEST(MendableSpecTest, SignalsBecomeReceiptsAndEvidence) {
  WorkProposal p = Proposal("reply_watch");
  std::vector<ExtractedSignal> sigs = {Signal("sig_1", "toil_complaint", "chat", 0.9),
                                       Signal("sig_2", "social_pressure", "email", 0.7),
                                       Signal("sig_3", "social_pressure", "email", 0.8)};
  AttachMendableSpec(&p, "", sigs, {}, {}, {});
  const MendableWorkflowSpec& s = *p.Spec;
  Texts ids;
  for (const auto& r : s.SignalReceipts) ids.push_back(r.ID);
  EXPECT_EQ(ids, (Texts{"sig_3", "sig_2", "sig_1"}));
  EXPECT_EQ(s.PrimarySignals, (Texts{"social_pressure", "toil_complaint"}));
  EXPECT_EQ(p.SignalBreakdown,
            (std::map<std::string, int64_t>{{"social_pressure", 2}, {"toil_complaint", 1}}));
  for (const auto& st : s.Known.Steps) EXPECT_EQ(st.EvidenceID, "sig_3");
  for (const auto& sl : s.OpenSlots) EXPECT_EQ(sl.EvidenceIDs, ids);
}

TEST(MendableSpecTest, SignalSelectionForReplyDraft) {
  WorkProposal p = Proposal("reply_watch");
  // Score 18 before score 10, whatever the confidence.
  auto top = selectSignalsForProposal("reply_draft",
                                      {Signal("chat", "toil_complaint", "chat", 0.99),
                                       Signal("mail", "social_pressure", "email", 0.5)},
                                      3, p);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].ID, "mail");
  EXPECT_EQ(top[1].ID, "chat");
  // Equal scores: higher confidence first, then input order.
  top = selectSignalsForProposal(
      "reply_draft",
      {Signal("a", "toil_complaint", "chat", 0.6), Signal("b", "toil_complaint", "email", 0.8),
       Signal("c", "toil_complaint", "chat", 0.6)},
      2, p);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].ID, "b");
  EXPECT_EQ(top[1].ID, "a");
  // Nothing bears on the proposal: the first signal alone.
  top = selectSignalsForProposal(
      "reply_draft",
      {Signal("x", "routine_chain", "file", 0.9), Signal("y", "spoken_sop", "meeting", 1)}, 3, p);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].ID, "x");
  EXPECT_TRUE(selectSignalsForProposal("reply_draft", {Signal("x", "", "email", 1)}, 0, p).empty());
}

TEST(MendableSpecTest, SignalSelectionByFileAndTopics) {
  WorkProposal p = Proposal("live_dashboard");
  p.PrimaryFile = "C:\\Data\\Budget.xlsx";
  ExtractedSignal linked = Signal("linked", "spoken_sop", "meeting", 0.1);
  linked.LinkedFile = "c:/data/BUDGET.xlsx";
  ExtractedSignal topical = Signal("topical", "spoken_sop", "meeting", 0.9);
  topical.Topics = {"weekly", "numbers", "other"};
  auto top = selectSignalsForProposal("live_dashboard", {topical, linked}, 3, p);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].ID, "linked");  // 20 against 6
  EXPECT_EQ(top[1].ID, "topical");
}

TEST(MendableSpecTest, CodebaseSlots) {
  WorkProposal p = Proposal("recurring_task");
  AttachMendableSpec(&p, "codebase_ticket_pr_to_staging", {}, {}, {}, {});
  const MendableWorkflowSpec& none = *p.Spec;
  EXPECT_EQ(none.OpenSlots[0].DefaultValue, "Primary local repo");
  EXPECT_EQ(none.OpenSlots[0].Options, (Texts{"Primary local repo", "Ask me per ticket"}));
  EXPECT_EQ(none.OpenSlots[1].DefaultValue, "staging");
  EXPECT_TRUE(none.OpenSlots[1].Blocking);
  EXPECT_EQ(none.Known.Steps[1].Summary,
            "Queue structured codebase tickets for target local repo in Inbox for your approval");
  EXPECT_TRUE(none.Known.Sources.empty());
  EXPECT_EQ(none.Maturity, "draft");

  std::vector<LocalRepoInfo> repos = {Repo("api", "Develop")};
  AttachMendableSpec(&p, "codebase_ticket_pr_to_staging", {}, repos, {}, {});
  const MendableWorkflowSpec& one = *p.Spec;
  EXPECT_EQ(one.OpenSlots[0].Options, (Texts{"api", "Ask me per ticket"}));
  EXPECT_EQ(one.OpenSlots[1].DefaultValue, "Develop");
  EXPECT_EQ(one.OpenSlots[1].Options,
            (Texts{"develop", "staging", "Create feature branch only (no staging push)"}));
  EXPECT_EQ(one.Known.Steps[2].Summary,
            "Only after you approve: create feature branch, open PR, and push to Develop (never "
            "main)");
  ASSERT_EQ(one.Known.Sources.size(), 1u);
  EXPECT_EQ(one.Known.Sources[0].Kind, "repo");
  EXPECT_EQ(one.Known.Sources[0].Locator, "/src/api");

  repos = {Repo("a", "qa"), Repo("b", ""), Repo("c", ""), Repo("d", ""), Repo("e", "")};
  auto slots = BuildOpenSlots("codebase_ticket_pr_to_staging", repos, {}, {}, {});
  EXPECT_EQ(slots[0].Options, (Texts{"a", "b", "c", "d"}));
  EXPECT_EQ(slots[1].Options,
            (Texts{"qa", "develop", "Create feature branch only (no staging push)"}));
}

TEST(MendableSpecTest, LiveDashboardAndMeetingSlots) {
  SheetIntel a = Sheet("Q3_Budget.xlsx"), b = Sheet("Pipeline.xlsx"), c = Sheet("Hiring.csv"),
             d = Sheet("Ops.xlsx");
  auto one = BuildOpenSlots("live_dashboard", {}, {&a}, {}, {});
  EXPECT_EQ(one[1].DefaultValue, "Q3 Budget");
  EXPECT_EQ(one[1].Options, (Texts{"Q3 Budget", "Watch latest file in this folder automatically"}));
  auto four = BuildOpenSlots("live_dashboard", {}, {&a, &b, &c, &d}, {}, {});
  EXPECT_EQ(four[1].Options, (Texts{"Q3 Budget", "Pipeline", "Hiring"}));
  auto none = BuildOpenSlots("live_dashboard", {}, {}, {}, {});
  EXPECT_EQ(none[1].DefaultValue, "Auto-follow latest dated file");
  EXPECT_EQ(none[0].DefaultValue, "Dashboard only — highlight changed cells silently");

  BrowserSignals harvested;
  auto noMeetings = BuildOpenSlots("action_item_draft", {}, {}, harvested, {});
  EXPECT_EQ(noMeetings[0].Options, Texts{"All connected meeting tools"});
  EXPECT_EQ(noMeetings[0].DefaultValue, "All connected meeting tools");
  harvested.Meetings.resize(2);
  harvested.Meetings[0].Provider = "Zoom";
  harvested.Meetings[1].Provider = "zoom";
  auto zoom = BuildOpenSlots("action_item_draft", {}, {}, harvested, {"sig_9"});
  EXPECT_EQ(zoom[0].Options, (Texts{"Zoom", "Only meetings with external attendees"}));
  EXPECT_EQ(zoom[0].DefaultValue, "Zoom");
  EXPECT_EQ(zoom[1].EvidenceIDs, Texts{"sig_9"});
}

}  // namespace
}  // namespace tessaron::localengine

// The demonstration work the simulated backend starts with: three workflows, each with its mend
// record and open questions, and no runs or tasks.
#include <chrono>

#include "core/time.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace tessaron::mockpilot {
namespace {

using localengine::MendableWorkflowSpec;
using localengine::OpenSlot;
using localengine::WorkflowSourceBinding;
using localengine::WorkflowStepSpec;

// Builds the demonstration workflows that a new or reset mock state holds. Each seed pairs a few
// fixed texts with a mend record from one of the three …Mend functions; seededWorkflow turns the
// pair into the JSON record that the web interface reads, and seedWorkLocked stamps all records
// with the same times and puts them in the state. Nothing here takes the lock: seedWorkLocked
// changes the state's lists, so its caller must hold it.
struct SeedWorkflow {
  const char* id;
  const char* title;
  // Shown as the summary inside the record's trigger_summary; the schedule below is the short
  // machine form of the same idea.
  const char* label;
  // Used twice in the definition: as the "cadence" argument of its step and as the schedule of its
  // trigger.
  const char* schedule;
  const char* instructions;
  MendableWorkflowSpec mend;
};

// Assigns by member name, so the calls below depend on the order of these parameters and not on
// the order of OpenSlot's members. In each call the default value repeats the first option word
// for word; keep the two equal when changing either.
OpenSlot slot(const char* id, const char* kind, const char* status, bool blocking,
              const char* question, const char* defaultValue, std::vector<std::string> options) {
  OpenSlot s;
  s.ID = id;
  s.Kind = kind;
  s.Status = status;
  // Of the four slots seeded here, just the staging branch question is blocking.
  s.Blocking = blocking;
  s.Question = question;
  s.DefaultValue = defaultValue;
  s.Options = std::move(options);
  return s;
}

// The one seed that leads to code changes, so approval appears in its steps, its rules, its
// approval mode and its autonomy wall. A change to one of them should be carried to the others.
MendableWorkflowSpec meetingsMend() {
  MendableWorkflowSpec m;
  m.Maturity = "draft";
  m.PrimarySignals = {"spoken_sop", "toil_complaint"};
  m.Known.TriggerSummary = "When a meeting recording or transcript finishes syncing";
  m.Known.Sources = {
      WorkflowSourceBinding{"meeting", "Connected meeting recordings",
                            "Fireflies / local transcripts", ""},
      WorkflowSourceBinding{"repo", "Local git repository", "Discovered on startup", ""}};
  // The order matters: tickets are extracted, then queued for approval, and the step that makes a
  // branch and a pull request comes last.
  m.Known.Steps = {
      WorkflowStepSpec{"extract-tickets", "extract",
                       "Extract scope and acceptance criteria from the meeting transcript",
                       "get_workspace_signals", ""},
      WorkflowStepSpec{"queue-ticket-approval", "propose",
                       "Queue structured codebase tickets in Inbox for approval",
                       "propose_meeting_tickets", ""},
      WorkflowStepSpec{"branch-pr-staging", "ship_after_approval",
                       "Only after approval: create a feature branch, open a PR and push to "
                       "staging (main always protected)",
                       "git_pr_staging", ""}};
  m.Known.ApprovalMode = "approval_gated";
  m.Known.OutputArtifact = "codebase_ticket_pr_to_staging";
  // The rules state in words what the steps imply: nothing is pushed before approval, and main is
  // not a target.
  m.Known.Rules = {"Never open a PR or push code before a human approves the ticket in Inbox.",
                   "Never push to main or force-push; target the staging branch only."};
  // The repository question has a usable default and doesn't block. The branch question blocks,
  // because a pull request can't be opened without a target.
  m.OpenSlots = {
      slot("slot-repo-target", "repo_target", "open", false,
           "Which local repository should proposed meeting tickets target by default?",
           "Primary local repo", {"Primary local repo", "Ask me per ticket"}),
      slot("slot-staging-branch", "rule_threshold", "open", true,
           "Which staging branch should the PR target after approval? (main is always "
           "protected)",
           "staging", {"staging", "develop", "Create feature branch only (no staging push)"})};
  m.AutonomyWall = "APPROVAL_GATED";
  return m;
}

// This workflow stops at a draft: its last step queues the reply in Inbox, and no step sends it.
MendableWorkflowSpec repliesMend() {
  MendableWorkflowSpec m;
  m.Maturity = "learning";
  m.PrimarySignals = {"social_pressure"};
  m.Known.TriggerSummary =
      "When a real person asks an inbound work question or is waiting on an update";
  m.Known.Sources = {
      WorkflowSourceBinding{"email", "Connected inbox & team chat", "Webmail / chat", ""}};
  // Facts are checked before the draft is written, so that the reply can rest on them.
  m.Known.Steps = {
      WorkflowStepSpec{"verify-facts", "verify",
                       "Check synced meetings, local workbooks and recent commits for verified "
                       "facts",
                       "get_workspace_signals", ""},
      WorkflowStepSpec{"draft-reply", "draft", "Queue a grounded reply draft in Inbox for approval",
                       "queue_draft_task", ""}};
  m.Known.ApprovalMode = "read_and_draft";
  m.Known.OutputArtifact = "reply_draft";
  m.Known.Rules = {"Answer only real human questions; never send unsolicited digests."};
  // The slot is "assumed", not "open": it comes with an answer already taken, which the user can
  // still change.
  m.OpenSlots = {slot("slot-reply-gate", "approval_boundary", "assumed", false,
                      "Where should grounded reply drafts land?",
                      "Inbox review queue (never auto-send)",
                      {"Inbox review queue (never auto-send)", "Webmail Drafts folder"})};
  m.AutonomyWall = "READ+DRAFT";
  return m;
}

// Unlike the other two, this record sets no rules, and its steps name no approval, since they just
// read the workbook and refresh a dashboard.
MendableWorkflowSpec workbookMend() {
  MendableWorkflowSpec m;
  m.Maturity = "learning";
  m.PrimarySignals = {"routine_chain"};
  m.Known.TriggerSummary = "Live on every local Excel or CSV save, under 150 ms";
  m.Known.Sources = {WorkflowSourceBinding{"file", "Active local workbook", "Local watcher", ""}};
  // An atomic save commonly writes a new file and renames it over the old one. A watch on the file
  // itself can lose it then, which is why the step's text speaks of the parent folder.
  m.Known.Steps = {
      WorkflowStepSpec{"watch-save", "watch",
                       "Detect an atomic save of the workbook by watching its parent folder",
                       "localwatch", ""},
      WorkflowStepSpec{"refresh-kpis", "refresh",
                       "Re-parse KPIs and highlight the changed cells in memory",
                       "create_or_edit_dashboard", ""}};
  m.Known.ApprovalMode = "read_and_draft";
  m.Known.OutputArtifact = "live_dashboard";
  // The default keeps metric changes on the dashboard; flagging them in Inbox is the choice the
  // user has to make.
  m.OpenSlots = {
      slot("slot-variance-alert", "rule_threshold", "open", false,
           "Should metric changes stay quiet on the dashboard, or should big swings be flagged in "
           "Inbox?",
           "Dashboard only — highlight changed cells silently",
           {"Dashboard only — highlight changed cells silently",
            "Flag significant metric drops or overdue rows in Inbox"})};
  m.AutonomyWall = "READ+DRAFT";
  return m;
}

// Grants the mock user each permission the record lists, so that no action on a seeded workflow is
// closed off in the interface.
core::Json allPermissions() {
  return core::Json{{"can_edit", true},
                    {"can_run", true},
                    {"can_share", true},
                    {"can_delete", true},
                    {"can_view_definition", true}};
}

// The mend record is written twice, in the definition and at the top level, and the two must be
// equal. Both come from the one `mend` value, so a change to it belongs before the definition is
// built.
core::Json seededWorkflow(const SeedWorkflow& w, const std::string& updatedAt,
                          const std::string& nextRunAt) {
  core::Json mend = localengine::ToJson(w.mend);
  // The engine's record has no receipts here, and the list is written empty, not left out.
  mend["signal_receipts"] = core::Json::array();
  // The definition takes a copy of the mend; the top-level record is its last user and can take
  // the value itself. Moving it here already would leave the top level without its content.
  core::Json definition{
      {"version", 1},
      {"title", w.title},
      {"instructions", w.instructions},
      {"notification", "changes"},
      {"enabled", true},
      {"steps", core::Json::array({core::Json{{"id", "inspect"},
                                              {"title", "Inspect local trackers & threads"},
                                              {"operation", "literal"},
                                              {"args", {{"cadence", w.schedule}}}}})},
      {"triggers",
       core::Json::array({core::Json{{"id", "sched-1"},
                                     {"kind", "event"},
                                     {"schedule", w.schedule},
                                     {"timezone", "America/New_York"},
                                     {"enabled", true}}})},
      {"mend", mend}};
  // The trigger itself stands in the definition. The summary here describes it in words, with an
  // empty trigger list of its own.
  return core::Json{{"id", w.id},
                    {"owner_subject_id", std::string(kDefaultSubjectID)},
                    {"revision", 1},
                    {"title", w.title},
                    {"enabled", true},
                    {"trigger_summary",
                     {{"kind", "event"},
                      {"status", "active"},
                      {"summary", w.label},
                      {"timezone", "America/New_York"},
                      {"triggers", core::Json::array()}}},
                    {"next_run_at", nextRunAt},
                    {"updated_at", updatedAt},
                    {"permissions", allPermissions()},
                    {"definition", std::move(definition)},
                    {"mend", std::move(mend)}};
}

}  // namespace

std::string utcRFC3339(core::Time t) { return core::FormatRFC3339(t); }

void seedWorkLocked(LocalMockPilotState& state, core::Time now) {
  const std::string updatedAt = utcRFC3339(now);
  // The next run is 16 hours ahead, rounded down to a full hour in UTC, so it lies more than 15
  // and at most 16 hours away. With now at 1800001000 the sum is 1800058600; its remainder by 3600
  // is 1000, which gives 1800057600.
  const int64_t next = core::UnixSeconds(now) + 16 * 3600;
  const std::string nextRunAt = utcRFC3339(core::FromUnixSeconds(next - next % 3600));
  // The order here is the order in the state, which the interface receives and which the merge
  // tests expect after the discovered workflows.
  const SeedWorkflow seeds[] = {
      {"wf-meeting-to-staging-pr", "Turn meetings into codebase tickets & staging PRs",
       "When a meeting ends · approval-gated", "on_meeting_end",
       "Extract concrete codebase tickets from finished meetings into Inbox. Only after human "
       "approval, create a feature branch, open a PR and push to staging.",
       meetingsMend()},
      {"wf-inbound-reply-drafts", "Draft replies to inbound work questions",
       "On inbound question · draft only", "continuous",
       "Watch incoming questions from real colleagues or clients and draft grounded replies in "
       "Inbox for approval.",
       repliesMend()},
      {"wf-live-workbook-sync", "Keep active workbooks live on every save",
       "Live on every Excel / CSV save", "live",
       "Watch active workbooks on this machine and highlight changed KPI cells in memory within "
       "150 ms of saving.",
       workbookMend()},
  };
  // Clearing first makes a repeated call replace the work: seeding twice still leaves three
  // workflows, without earlier edits or discovered ones.
  state.workflows.clear();
  for (const SeedWorkflow& w : seeds)
    state.workflows.push_back(seededWorkflow(w, updatedAt, nextRunAt));
  // Runs and tasks go together, because a task names its run by id and would otherwise point at
  // one that is gone.
  state.runs.clear();
  state.tasks.clear();
}

}  // namespace tessaron::mockpilot

// A discovery brief into the mock work, and a review decision back into its run.
#include <set>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/mockpilot/work.h"
#include "frontend/desktop/pilotchat/workbridge.h"
#include "frontend/desktop/pilottools/draft_task.h"
#include "frontend/desktop/pilottools/mend.h"
#include "frontend/desktop/pilottools/ticket_exec.h"
#include "frontend/desktop/pilottools/tickets.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::mockpilot {
namespace {

namespace pb = work::v1;
using core::Json;

// Label shown in place of a branch when none is named or when the named one is a protected main
// branch; it marks the target as still to be settled.
constexpr std::string_view kToConfirm = "staging (to confirm)";

// Tests for exact emptiness only, so a value of spaces is kept; callers that must treat blanks as
// missing trim first.
std::string orElse(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

// A record that is no object, or whose id is missing or not a string, yields "". The generated ids
// all have a prefix, so such a record never matches one of them.
std::string idOf(const Json& record) {
  if (!record.is_object()) return "";
  auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json allPermissions() {
  return Json{{"can_edit", true},
              {"can_run", true},
              {"can_share", true},
              {"can_delete", true},
              {"can_view_definition", true}};
}

// Members in sorted key order, as every review payload is stored.
std::string payloadBytes(const Json& payload) {
  // A payload that cannot be written becomes an empty string instead of an error.
  auto written = core::WriteJson(pilotchat::sortedKeys(payload));
  return written.ok() ? std::move(written).value() : std::string();
}

// The id comes from the proposal's id, so a later brief with the same proposal yields the same
// workflow id and the caller replaces the old record. A spec that was already mended is carried
// over from that old record; the other fields are built afresh from the proposal.
Json workflowFromProposal(const localengine::WorkProposal& p, const std::vector<Json>& earlier,
                          const std::string& owner, const std::string& stamp) {
  const std::string id = "wf-disc-" + p.ID;
  std::optional<localengine::MendableWorkflowSpec> spec = p.Spec;
  std::optional<pilottools::WorkflowMendSpec> kept;
  // Only the first record with this id counts. Its spec wins over the proposal's when MendCount is
  // above zero; with a count of 0 the proposal's own spec stays in use.
  for (const Json& w : earlier) {
    if (idOf(w) != id) continue;
    if (auto read = pilottools::extractWorkflowMendSpec(&w); read && read->spec.MendCount > 0) {
      kept = std::move(read);
      spec = kept->spec;
    }
    break;
  }
  std::optional<Json> mend;
  // A kept mend is written back whole, with whatever it holds beside the spec, while a fresh
  // proposal contributes its spec alone. With neither, the workflow has no "mend" member at all.
  if (kept) {
    mend = pilottools::workflowMendSpecJson(*kept);
  } else if (spec) {
    mend = localengine::ToJson(*spec);
  }
  Json steps = Json::array();
  if (spec && !spec->Known.Steps.empty()) {
    for (const localengine::WorkflowStepSpec& s : spec->Known.Steps) {
      steps.push_back(
          Json{{"id", s.ID}, {"title", s.Summary}, {"operation", s.Verb}, {"tool", s.Tool}});
    }
  } else {
    // Without known steps the definition still gets one step, titled with the proposal's summary,
    // so the step list is never empty.
    steps.push_back(Json{{"id", "inspect"}, {"title", p.Summary}, {"operation", "literal"}});
  }
  Json definition{
      {"version", 1},
      {"title", p.Title},
      {"instructions", p.Summary},
      {"notification", "changes"},
      {"enabled", true},
      {"steps", std::move(steps)},
      {"triggers",
       Json::array({Json{
           {"id", "event-1"}, {"kind", "event"}, {"schedule", p.Cadence}, {"enabled", true}}})}};
  // Copied here because the same value is moved into the workflow's top level further down; the
  // two places must hold equal mends.
  if (mend) definition["mend"] = *mend;
  // The trigger text is taken from the spec's trigger summary, else from the reason the proposal
  // was spotted, and if that leaves nothing after trimming, from the cadence.
  std::string summary =
      spec && !spec->Known.TriggerSummary.empty() ? spec->Known.TriggerSummary : p.WhySpotted;
  summary = std::string(core::TrimSpace(summary));
  if (summary.empty()) summary = p.Cadence;
  Json workflow{{"id", id},
                {"owner_subject_id", owner},
                {"revision", 1},
                {"title", p.Title},
                {"enabled", true},
                {"primary_file", p.PrimaryFile},
                {"source_label", p.SourceLabel},
                {"trigger_summary",
                 {{"kind", "event"},
                  {"status", "active"},
                  {"summary", summary},
                  {"timezone", "America/New_York"},
                  {"triggers", Json::array()}}},
                {"updated_at", stamp},
                {"permissions", allPermissions()},
                {"definition", std::move(definition)}};
  if (mend) workflow["mend"] = std::move(*mend);
  return workflow;
}

// The run id is always "run-" plus the task id. Callers build their run under the same id, and the
// decision step finds the run through it, so both sides must change together.
pb::HumanTask reviewTask(const std::string& id, const std::string& title, const std::string& body,
                         const std::string& payload, core::Time now) {
  pb::HumanTask t;
  t.set_id(id);
  t.set_kind(pb::TASK_KIND_REVIEW);
  t.set_state(pb::TASK_STATE_OPEN);
  t.set_revision(1);
  t.set_title(title);
  t.set_body(body);
  t.set_run_id("run-" + id);
  t.set_review_payload_json(payload);
  t.set_review_digest("digest-" + id);
  t.set_notification_reason("review_requested");
  // Whole seconds only; the updated time is copied from the created time, so a new task has the
  // two equal.
  t.mutable_created_at()->set_seconds(core::UnixSeconds(now));
  *t.mutable_updated_at() = t.created_at();
  return t;
}

// The review tasks and runs of the brief's inbox approval items, in item order.
void tasksFromInboxItems(const localengine::DiscoveryBrief& brief,
                         const std::set<std::string>& existing, const std::string& stamp,
                         core::Time now, std::vector<Json>* runs,
                         std::vector<pb::HumanTask>* tasks) {
  // Counts every item, including those skipped below, so an item without an ID keeps its number as
  // long as its place in the brief stays the same. The third item, with slug "fix-login" and no
  // ID, becomes "task-inbox-fix-login-3".
  int position = 0;
  for (const localengine::InboxApprovalItem& item : brief.InboxApprovalItems) {
    ++position;
    std::string itemID(core::TrimSpace(item.ID));
    const std::string id =
        "task-inbox-" +
        (itemID.empty()
             ? core::Format("%s-%d", pilottools::slugifyBranchToken(item.Title), position)
             : itemID);
    // A task that is already present keeps its state and its run, whether or not it has been
    // decided; a repeated brief must not reopen it.
    if (existing.count(id)) continue;
    const std::string title = core::clipString(orElse(item.Title, "Inbox approval"), 88);
    const std::string kind = core::ToLower(core::TrimSpace(item.Kind));
    const std::string runID = "run-" + id;
    // Kinds are compared trimmed and in lower case. An item of a kind other than the two handled
    // here leaves neither a run nor a task.
    if (kind == "inbound_reply") {
      const std::string recipient = orElse(item.Recipient, "Inbox review");
      const std::string subject = orElse(item.MeetingOrThread, item.Title);
      const std::string onApprove =
          orElse(item.OnApprove,
                 "Approve draft for 1-click review and manual send (Tessaron never auto-sends)");
      Json payload{{"kind", "inbound_reply"},
                   {"recipient", recipient},
                   {"destination", recipient},
                   {"subject", subject},
                   {"meeting_or_thread", item.MeetingOrThread},
                   {"verbatim_quote", item.VerbatimQuote},
                   {"content", item.ScopeOrDraft},
                   {"scope_or_draft", item.ScopeOrDraft},
                   {"on_approve", onApprove}};
      // The body is the draft itself unless there is a quote to answer; then the body shows the
      // subject and quote, and the draft is found only in the payload.
      std::string body = item.ScopeOrDraft;
      if (!core::TrimSpace(item.VerbatimQuote).empty()) {
        body = core::Format("Re: %s — %q", subject, item.VerbatimQuote);
      }
      runs->push_back(pilottools::buildPilotDraftRun(runID, id, title, recipient, stamp));
      tasks->push_back(reviewTask(id, title, body, payloadBytes(payload), now));
    } else if (kind == "meeting_ticket") {
      const std::string repository = orElse(item.TargetRepo, "local repo");
      std::string branch = orElse(item.StagingBranch, kToConfirm);
      // Must come before the criteria, the approval text, the payload and the run are built, since
      // all of them repeat the branch name and none may name a protected branch as the target.
      if (pilotchat::isProtectedMainBranchName(branch)) branch = kToConfirm;
      const std::string meeting = orElse(synctext::stripSyncMarkdown(item.MeetingOrThread), title);
      auto [quote, scope, criteria] = pilotchat::sanitizeMeetingTicketFields(
          item.VerbatimQuote, item.ScopeOrDraft, item.AcceptanceCriteria);
      // Criteria that are missing, or that sanitizing emptied, are replaced by two generic ones,
      // so the reviewer always has something to check against.
      if (criteria.empty()) {
        criteria = {
            core::Format("Implement scoped changes in %s without touching main", repository),
            core::Format("Verify automated tests pass and target %s for PR review", branch)};
      }
      if (scope.empty()) scope = title;
      std::string onApprove = synctext::stripSyncMarkdown(item.OnApprove);
      if (onApprove.empty()) {
        onApprove = core::Format(
            "Create GitHub issue and isolated feature worktree targeting %s (main protected)",
            branch);
      }
      Json payload{{"kind", "meeting_ticket"},
                   {"meeting_title", meeting},
                   {"meeting_or_thread", meeting},
                   {"meeting_quote", quote},
                   {"verbatim_quote", quote},
                   {"target_repo", repository},
                   {"target_repo_path", item.TargetRepoPath},
                   {"staging_branch", branch},
                   {"scope", scope},
                   {"scope_or_draft", scope},
                   {"acceptance_criteria", criteria},
                   {"on_approve", onApprove}};
      // Each run is pushed together with its task, so the two output lists stay the same length
      // and in the same order.
      runs->push_back(buildMeetingTicketRun(runID, id, title, repository, branch, stamp));
      tasks->push_back(reviewTask(
          id, title, pilotchat::formatMeetingTicketBody(meeting, "", repository, branch, scope),
          payloadBytes(payload), now));
    }
  }
}

// The transcript's spoken quote, as a ticket cites it.
std::string meetingQuote(const localengine::MeetingSignal& m) {
  // With the marker present, only the text after it counts, and a first quote of at least 24
  // characters stands alone. "Spoken quotes: We should ship the new export by Friday | Agreed"
  // gives the 39-character first part; "Spoken quotes: Yes, do it | We ship on Friday" keeps both
  // parts, as the first has only 10. Without the marker the whole transcript is used, and the
  // result is clipped to 220 in either case.
  std::string quote(core::TrimSpace(m.Transcript));
  const std::string_view marker = "Spoken quotes:";
  if (size_t at = quote.find(marker); at != std::string::npos) {
    quote = std::string(core::TrimSpace(std::string_view(quote).substr(at + marker.size())));
    if (size_t bar = quote.find(" | "); bar != std::string::npos) {
      std::string before(core::TrimSpace(std::string_view(quote).substr(0, bar)));
      // Counted in code points, not bytes, so text with accents or in other scripts meets the same
      // threshold.
      if (core::RuneCount(before) >= 24) quote = std::move(before);
    }
  }
  return core::clipString(synctext::stripSyncMarkdown(quote), 220);
}

// The pointer goes straight into state.runs. It is valid only while state.mu is held and until a
// run is inserted or removed.
Json* findRunLocked(LocalMockPilotState& state, const std::string& id) TESSARON_REQUIRES(state.mu) {
  for (Json& r : state.runs) {
    if (idOf(r) == id) return &r;
  }
  return nullptr;
}

}  // namespace

// The run id is required because the sync uses it to recognise a brief it has already merged.
bool briefHasWork(const localengine::DiscoveryBrief& brief) {
  return !brief.RunID.empty() && (!brief.Proposals.empty() || !brief.InboxApprovalItems.empty());
}

// Merges one brief under state.mu: workflows first, then review tasks with their runs. Inbox
// approval items, when the brief has them, are the only source of tasks; otherwise tasks are
// derived from meetings and reply proposals. Returns false when there is nothing to merge or this
// brief was the last one merged, and true otherwise, even if every task already existed.
bool syncDiscoveryBriefIntoPilot(LocalMockPilotState& state,
                                 const localengine::DiscoveryBrief& brief,
                                 const std::vector<localengine::MeetingSignal>& meetings,
                                 core::Time now) {
  if (!briefHasWork(brief)) return false;
  core::MutexLock lock(state.mu);
  // Only the latest brief id is remembered. If brief A returns after brief B, it is merged again,
  // and the checks against existing task ids keep its tasks from being doubled.
  if (state.lastSyncedBriefID == brief.RunID) return false;
  state.lastSyncedBriefID = brief.RunID;
  const std::string stamp = utcRFC3339(now);
  const std::string owner = state.activeSubjectIDLocked();

  // Proposed workflows go first in brief order, followed by the old ones that were not proposed
  // again. This loop reads state.workflows to find earlier mends, so it has to finish before the
  // next loop moves those records away.
  std::vector<Json> workflows;
  std::set<std::string> proposed;
  for (const localengine::WorkProposal& p : brief.Proposals) {
    if (p.Kind == "scheduled_brief") continue;
    workflows.push_back(workflowFromProposal(p, state.workflows, owner, stamp));
    proposed.insert(idOf(workflows.back()));
  }
  // An old record whose id was proposed again is dropped here, because its replacement is already
  // in the new list.
  for (Json& w : state.workflows) {
    if (!proposed.count(idOf(w))) workflows.push_back(std::move(w));
  }
  state.workflows = std::move(workflows);

  // Holds the ids of all tasks, open or decided, so that a decided task is not created a second
  // time.
  std::set<std::string> existing;
  for (const pb::HumanTask& t : state.tasks) existing.insert(t.id());
  if (!brief.InboxApprovalItems.empty()) {
    std::vector<Json> runs;
    std::vector<pb::HumanTask> tasks;
    tasksFromInboxItems(brief, existing, stamp, now, &runs, &tasks);
    // Inserted as one block, which keeps the item order at the head of the list. The paths below
    // insert one record at a time at the front, so there the last one made comes first.
    state.runs.insert(state.runs.begin(), runs.begin(), runs.end());
    state.tasks.insert(state.tasks.begin(), tasks.begin(), tasks.end());
    return true;
  }

  // Repositories come only from the brief's company part; without it the list stays empty and no
  // meeting can become a ticket.
  std::vector<localengine::LocalRepoInfo> repos;
  std::string domain;
  if (brief.Company) {
    repos = brief.Company->LocalRepos;
    domain = brief.Company->InternalDomain;
  }
  if (!meetings.empty() && !repos.empty()) {
    // The brief's own user details take precedence over those in the state, separately for email
    // and name.
    std::string email =
        brief.User && !brief.User->UserEmail.empty() ? brief.User->UserEmail : state.email;
    std::string name =
        brief.User && !brief.User->UserName.empty() ? brief.User->UserName : state.name;
    // Counts tickets made, not candidates seen. If the best candidate already has a task, the
    // second and third can still fill the limit of two.
    int made = 0;
    for (const RankedMeetingCandidate& c :
         rankMeetingCandidates(meetings, repos, domain, email, name)) {
      if (made >= 2) break;
      // Built from the title's slug and the candidate's index plus one: slug "weekly-sync" with
      // index 0 gives "task-meeting-ticket-weekly-sync-1".
      const localengine::MeetingSignal& m = c.meeting;
      const std::string id = core::Format("task-meeting-ticket-%s-%d",
                                          pilottools::slugifyBranchToken(m.Title), c.origIdx + 1);
      if (existing.count(id)) continue;
      const std::string branch = resolveSafeStagingBranch(c.repo);
      const std::string quote = meetingQuote(m);
      const std::string strippedTitle = synctext::stripSyncMarkdown(m.Title);
      // Action items, when there are any, supply the criteria and the scope input is left empty;
      // only without them is the quote offered as scope.
      auto [quote2, scope, criteria] = pilotchat::sanitizeMeetingTicketFields(
          quote, m.ActionItems.empty() ? std::string_view(quote) : std::string_view(),
          m.ActionItems);
      // The scope is empty whenever the sanitizer returned none, so the quote steps in, and for a
      // meeting without a quote its title.
      if (scope.empty()) scope = quote.empty() ? strippedTitle : quote;
      // Five action items leave the first three as criteria. Trimming precedes the empty check,
      // which fills in two generic criteria when there are none.
      if (criteria.size() > 3) criteria.resize(3);
      if (criteria.empty()) {
        criteria = {
            core::Format("Implement scope discussed in %q inside %s", strippedTitle, c.repo.Name),
            core::Format("Verify automated tests pass and open PR targeting %s (never main)",
                         branch)};
      }
      const std::string meeting = orElse(strippedTitle, "Meeting follow-up");
      const std::string title = core::clipString(core::Format("Ticket: %s", meeting), 88);
      Json payload{
          {"kind", "meeting_ticket"},
          {"meeting_title", meeting},
          {"meeting_quote", quote2},
          {"target_repo", c.repo.Name},
          {"target_repo_path", c.repo.Path},
          {"staging_branch", branch},
          {"scope", scope},
          {"acceptance_criteria", criteria},
          {"on_approve",
           "Create GitHub ticket, implement on feature branch, open PR, and push to staging"}};
      const std::string runID = "run-" + id;
      // Run and task are added under the same lock and with matching ids, so no reader holding the
      // mutex sees a task without its run.
      state.runs.insert(state.runs.begin(),
                        buildMeetingTicketRun(runID, id, title, c.repo.Name, branch, stamp));
      state.tasks.insert(state.tasks.begin(), reviewTask(id, title,
                                                         pilotchat::formatMeetingTicketBody(
                                                             meeting, orElse(m.Provider, "meeting"),
                                                             c.repo.Name, branch, scope),
                                                         payloadBytes(payload), now));
      // Recorded at once, so a later candidate that produces the same id is skipped in this same
      // pass.
      existing.insert(id);
      ++made;
    }
  }

  // Reply drafts have their own limit of two, independent of the tickets, so this path adds at
  // most four tasks per brief.
  int drafts = 0;
  for (const localengine::WorkProposal& p : brief.Proposals) {
    if (drafts >= 2) break;
    // A reply_watch proposal becomes a task only when it brings a draft to review. It has its
    // workflow from the first loop either way.
    if (p.Kind != "reply_watch" || core::TrimSpace(p.DraftPreview).empty()) continue;
    const std::string id = "task-reply-" + p.ID;
    if (existing.count(id)) continue;
    const std::string destination = orElse(p.SourceLabel, "Inbox review");
    Json payload{{"kind", "reply_draft"},
                 {"destination", destination},
                 {"subject", p.Title},
                 {"content", p.DraftPreview}};
    // The run keeps the full title, while the task's is clipped to 88.
    state.runs.insert(state.runs.begin(),
                      pilottools::buildPilotDraftRun("run-" + id, id, p.Title, destination, stamp));
    state.tasks.insert(state.tasks.begin(),
                       reviewTask(id, core::clipString(p.Title, 88),
                                  orElse(p.Summary, p.WhySpotted), payloadBytes(payload), now));
    existing.insert(id);
    ++drafts;
  }
  return true;
}

// Builds a run that is already halted at the human gate: extraction completed, approval waiting,
// branch work pending. Blank repository and branch arguments get neutral names, so the step texts
// never have a gap. The run's state must agree with its waiting step.
Json buildMeetingTicketRun(std::string_view runID, std::string_view taskID, std::string_view title,
                           std::string_view repository, std::string_view branch,
                           std::string_view stamp) {
  const std::string repo = orElse(core::TrimSpace(repository), "local repo");
  const std::string target = orElse(core::TrimSpace(branch), "staging");
  const std::string shipTitle = core::Format("Create feature branch, PR & push to %s", target);
  Json definition{
      {"version", 1},
      {"title", title},
      {"instructions", core::Format("Extract ticket scope from meeting notes for %s; only after "
                                    "human approval create feature branch, open PR, and push to "
                                    "%s.",
                                    repo, target)},
      {"notification", "changes"},
      {"enabled", true},
      {"steps", Json::array({Json{{"id", "extract-ticket"},
                                  {"title", "Extract codebase ticket from meeting"},
                                  {"operation", "literal"}},
                             Json{{"id", "wait-approval"},
                                  {"title", "Wait for human approval in Inbox"},
                                  {"operation", "review"}},
                             Json{{"id", "branch-pr-staging"},
                                  {"title", shipTitle},
                                  {"operation", "approval_gated"}}})},
      {"triggers", Json::array()}};
  // These entries repeat the definition's step ids and order, adding state and output. The
  // decision step later replaces this array as a whole and leaves the definition as it is.
  Json steps = Json::array(
      {Json{{"id", "extract-ticket"},
            {"title", "Extract codebase ticket from meeting"},
            {"state", "completed"},
            {"output", core::Format("Scoped ticket for %s targeting %s.", repo, target)}},
       Json{{"id", "wait-approval"},
            {"title", "Wait for human approval in Inbox"},
            {"state", "waiting_review"},
            {"output", "Waiting for your approval before creating any branch or PR."}},
       Json{{"id", "branch-pr-staging"},
            {"title", shipTitle},
            {"state", "pending"},
            {"output",
             core::Format("Locked behind approval gate (main always protected; staging target: "
                          "%s).",
                          target)}}});
  return Json{{"id", runID},
              {"title", title},
              {"workflow_id", "wf-meeting-to-staging-pr"},
              {"workflow_revision", 1},
              {"revision", 1},
              {"state", "waiting_review"},
              {"task_id", taskID},
              {"created_at", stamp},
              {"updated_at", stamp},
              {"definition", std::move(definition)},
              {"steps", std::move(steps)},
              {"result", nullptr}};
}

// Applies a decision to the task's run; the caller must hold state->mu. A value comes back only
// for an approved meeting ticket whose run exists, and it is that ticket's payload. Replies,
// rejections, other kinds and missing runs all return nullopt, even where the run was changed.
std::optional<Json> updatePilotTaskRunAfterDecisionLocked(
    LocalMockPilotState* state, const pb::HumanTask* task, bool approved,
    const pilottools::ReplyDraftWriter& writeReplyDraft, core::Time now) {
  if (!state || !task || task->run_id().empty()) return std::nullopt;
  auto parsed = core::ParseJson(task->review_payload_json());
  // Stays empty when the payload cannot be parsed, is no object or has no string "kind"; the run
  // is then closed by the general branch below.
  std::string kind;
  if (parsed.ok() && parsed->is_object()) {
    auto k = parsed->find("kind");
    if (k != parsed->end() && k->is_string()) kind = k->get<std::string>();
  }
  const std::string stamp = utcRFC3339(now);
  // Points into state->runs, so it must not be used after a call that could add or remove runs.
  // The approved reply path hands the state on and returns without touching it again.
  Json* const found = findRunLocked(*state, task->run_id());
  auto findRun = [found] { return found; };
  // Raises revision 1 to 2, for example; a missing or non-integer revision is left alone.
  auto bump = [](Json& run) {
    auto it = run.find("revision");
    if (it != run.end() && it->is_number_integer()) *it = it->get<int64_t>() + 1;
  };
  if (kind == "inbound_reply" || kind == "reply_draft") {
    if (approved) {
      // An unreadable payload is passed on as an empty one, and a missing writer is replaced by
      // one that returns no text, so the approval always receives a callable writer.
      auto read = pilottools::parseInboundReplyReviewPayload(task->review_payload_json());
      pilottools::approveInboundReplyDraftLocked(
          state, task, read.ok() ? *read : pilottools::InboundReplyReviewPayload{},
          writeReplyDraft
              ? writeReplyDraft
              : pilottools::ReplyDraftWriter([](auto, auto, auto, auto) { return std::string(); }));
      return std::nullopt;
    }
    // A rejected reply without a run needs no change. Otherwise the steps are rewritten to show
    // that the draft was made but the approval was cancelled.
    if (Json* run = findRun()) {
      (*run)["state"] = "cancelled";
      (*run)["updated_at"] = stamp;
      bump(*run);
      (*run)["steps"] =
          Json::array({Json{{"id", "draft-reply"},
                            {"title", "Draft grounded reply"},
                            {"state", "completed"},
                            {"output", "Draft prepared for your review."}},
                       Json{{"id", "wait-approval"},
                            {"title", "Human approval in Inbox"},
                            {"state", "cancelled"},
                            {"output", "Rejected by you — draft discarded and nothing sent."}}});
    }
    return std::nullopt;
  }
  Json* run = findRun();
  // Without a run nothing is modified, and an approved ticket returns no payload either.
  if (!run) return std::nullopt;
  (*run)["updated_at"] = stamp;
  bump(*run);
  // Kinds without steps of their own finish right here: approval completes the run and rejection
  // cancels it, with the steps left untouched.
  if (kind != "meeting_ticket") {
    (*run)["state"] = approved ? "completed" : "cancelled";
    return std::nullopt;
  }
  // Missing fields do not stop the decision; the lines below replace empty ones with the same
  // labels the ticket was created with, and the meeting name falls back as far as the task's
  // title.
  pilottools::MeetingTicketReviewPayload p =
      pilottools::meetingTicketReviewPayloadLenient(parsed.ok() ? *parsed : Json::object());
  const std::string repository = orElse(p.TargetRepo, "local repo");
  const std::string branch = orElse(p.StagingBranch, kToConfirm);
  const std::string meeting = orElse(p.MeetingTitle, orElse(p.MeetingOrThread, task->title()));
  const Json extract{{"id", "extract-ticket"},
                     {"title", "Extract codebase ticket from meeting"},
                     {"state", "completed"}};
  // After a rejection the run lists two steps only; the branch step is dropped because it will not
  // run.
  if (!approved) {
    (*run)["state"] = "cancelled";
    Json first = extract;
    first["output"] = core::Format("Extracted from %q.", meeting);
    (*run)["steps"] = Json::array(
        {first, Json{{"id", "wait-approval"},
                     {"title", "Human approval in Inbox"},
                     {"state", "cancelled"},
                     {"output", "Rejected by you — no ticket, branch, or worktree created."}}});
    return std::nullopt;
  }
  (*run)["state"] = "running";
  // Approval moves the run to "running", not "completed": the gate is closed as completed while
  // the branch step and the result both show work in progress.
  Json first = extract;
  first["output"] = core::Format("Extracted from %q for %s.", meeting, repository);
  (*run)["steps"] = Json::array(
      {first,
       Json{{"id", "wait-approval"},
            {"title", "Human approval in Inbox"},
            {"state", "completed"},
            {"output", "Approved by you."}},
       Json{{"id", "branch-pr-staging"},
            {"title", core::Format("Create GitHub issue & isolated feature worktree (%s)", branch)},
            {"state", "running"},
            {"output", core::Format("Executing approved ticket in %s (main protected; target: %s)…",
                                    repository, branch)}}});
  (*run)["result"] = Json{{"state", "running"},
                          {"value",
                           {{"status", "executing"},
                            {"target_repo", repository},
                            {"staging_branch", branch},
                            {"main_protected", true}}}};
  // The kind was read from the parsed object, so on this path the payload returned is the one the
  // reviewer approved, with its original fields and without the fallback names used above.
  return parsed.ok() && parsed->is_object() ? *parsed : Json::object();
}

}  // namespace tessaron::mockpilot

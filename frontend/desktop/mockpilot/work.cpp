// The mock work service: the Work gateway's actions answered from the state's lists, each action
// whole under the state's lock.
#include "frontend/desktop/mockpilot/work.h"

#include <algorithm>

#include "backend/services/work/api/client.h"
#include "backend/services/work/api/tasks.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilottools/draft_caller.h"
#include "frontend/desktop/pilottools/mend.h"

namespace tessaron::mockpilot {
namespace {

namespace pb = work::v1;
using core::Json;
using grpc::StatusCode;

constexpr char kSlotRequired[] = "workflow id and slot_id or slot_note are required";

std::string text(const Json& value) { return core::WriteJsonOrNull(value); }

// A record that is no object, or whose id is missing or not a string, reads as having an empty id
// instead of throwing.
std::string idOf(const Json& record) {
  if (!record.is_object()) return "";
  auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The same tolerant read for a chosen key. In the run filters, a run lacking the field gives ""
// and so fails a filter that is set.
std::string stringOf(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// Leaves a record without an integer revision alone; it does not add one.
void bumpRevision(Json& record) {
  auto it = record.find("revision");
  if (it != record.end() && it->is_number_integer()) *it = it->get<int64_t>() + 1;
}

// Puts the whole list on one page, so a caller that follows next_offset and has_more stops after
// the first answer.
Json page(const std::vector<Json>& items) {
  return Json{{"items", items}, {"next_offset", 0}, {"has_more", false}};
}

Json allPermissions() {
  return Json{{"can_edit", true},
              {"can_run", true},
              {"can_share", true},
              {"can_delete", true},
              {"can_view_definition", true}};
}

// Whole seconds only; a fraction in the clock's time is not carried over.
void stamp(google::protobuf::Timestamp* ts, core::Time t) { ts->set_seconds(core::UnixSeconds(t)); }

// Serves the response types that carry a single task field. The task is copied into the response,
// so the caller's record is untouched.
template <typename Response>
core::Result<std::string> taskAnswer(const pb::HumanTask& task) {
  Response r;
  *r.mutable_task() = task;
  return workv1::MessageJson(r);
}

// Records whose "id" equals the id exactly; when none does and the id is blank, the first.
Json* findRecord(std::vector<Json>& list, const std::string& id, bool firstWhenBlank) {
  for (Json& r : list) {
    if (idOf(r) == id) return &r;
  }
  if (firstWhenBlank && core::TrimSpace(id).empty() && !list.empty()) return &list.front();
  return nullptr;
}

// Matches exactly, without trimming and without a fallback for a blank id. The pointer leads into
// the vector, so inserting or erasing tasks may leave it dangling.
pb::HumanTask* findTask(std::vector<pb::HumanTask>& tasks, const std::string& id) {
  for (pb::HumanTask& t : tasks) {
    if (t.id() == id) return &t;
  }
  return nullptr;
}

// One request being served. It holds references, so it must not outlive the arguments of
// serveWork. The time is read once, so the stamps written by one action agree.
struct Action {
  LocalMockPilotState& state;
  const workflows::WorkflowsRequest& r;
  const WorkDeps& deps;
  core::Time now;

  // Runs the callback while the state's lock is held, so the callback must not wait for another
  // thread that needs that lock. Call it after the change is made, because listeners may take it
  // as the cue to read again.
  void emit() const TESSARON_REQUIRES(state.mu) {
    if (deps.emit) deps.emit("work:changed");
  }
  // One counter serves workflows, runs and tasks, so their numbers interleave: "wf-local-4" may be
  // followed by "task-local-5".
  int64_t nextSeq() const TESSARON_REQUIRES(state.mu) { return ++state.nextSeq; }

  // Builds the workflow record, puts it at the head of the list and, when asked to run now, adds a
  // finished run. Both ids use the same number, such as "wf-local-7" and "run-local-7".
  core::Result<std::string> createWorkflow() TESSARON_REQUIRES(state.mu) {
    const int64_t n = nextSeq();
    const std::string id = core::Format("wf-local-%d", n);
    std::string title = trimmed(r.Title);
    if (title.empty()) title = "Scheduled workflow";
    std::string label = "Scheduled";
    if (!r.Repeat.empty()) {
      std::string at = trimmed(r.Time);
      // A repeat of "day" with a blank time gives "Every day at 08:00". Without a repeat the label
      // stays "Scheduled".
      label = core::Format("Every %s at %s", r.Repeat, at.empty() ? "08:00" : at);
    }
    std::string timezone = trimmed(r.Timezone);
    std::string notification = trimmed(r.Notification);
    const std::string stamp = utcRFC3339(now);
    // Copied into the workflow and into the run, so a later mend of the workflow's definition does
    // not alter what the run recorded.
    Json definition{{"version", 1},
                    {"title", title},
                    {"instructions", r.Instructions},
                    {"notification", notification.empty() ? "changes" : notification},
                    {"enabled", true},
                    {"steps", Json::array()},
                    {"triggers", Json::array()}};
    Json workflow{{"id", id},
                  {"owner_subject_id", std::string(kDefaultSubjectID)},
                  {"revision", 1},
                  {"title", title},
                  {"enabled", true},
                  {"trigger_summary",
                   {{"kind", "schedule"},
                    {"status", "scheduled"},
                    {"summary", label},
                    {"timezone", timezone.empty() ? "America/New_York" : timezone},
                    {"triggers", Json::array()}}},
                  {"next_run_at", stamp},
                  {"updated_at", stamp},
                  {"permissions", allPermissions()},
                  {"definition", definition}};
    // New records go to the front. That keeps the list newest first and makes the newest one the
    // answer to get-workflow with a blank id.
    state.workflows.insert(state.workflows.begin(), workflow);
    Json answer{{"workflow", workflow}, {"next_run_label", label}};
    // Nothing is executed: the run is recorded as completed at once, with a fixed summary and no
    // steps.
    if (r.RunNow) {
      Json run{{"id", core::Format("run-local-%d", n)},
               {"workflow_id", id},
               {"workflow_revision", 1},
               {"revision", 1},
               {"state", "completed"},
               {"created_at", stamp},
               {"updated_at", stamp},
               {"definition", definition},
               {"steps", Json::array()},
               {"result",
                {{"state", "completed"},
                 {"value", {{"summary", "Workflow started locally"}}},
                 {"artifacts", Json::array()}}}};
      state.runs.insert(state.runs.begin(), run);
      // The list took its own copy above, so the local record can be moved into the answer.
      answer["run"] = std::move(run);
    }
    emit();
    return text(answer);
  }

  // Resolves a slot, records a note, or does both, then works out the maturity again and writes
  // the spec back into the workflow. An unknown workflow gets an empty object, while missing input
  // is refused.
  core::Result<std::string> mendWorkflowSlot() TESSARON_REQUIRES(state.mu) {
    std::string workflowID = trimmed(r.ID);
    if (workflowID.empty()) workflowID = r.WorkflowID;
    const std::string slotID = trimmed(r.SlotID);
    // A blank slot value falls back to the request's body. The explicit view gives both branches
    // of the conditional one type, and trimmed then makes an owned copy.
    const std::string value =
        trimmed(core::TrimSpace(r.SlotValue).empty() ? std::string_view(r.Body) : r.SlotValue);
    const std::string note = trimmed(r.SlotNote);
    // Needs a workflow and at least one of slot and note, since without them there is nothing to
    // apply.
    if (workflowID.empty() || (slotID.empty() && note.empty())) {
      return workv1::Refusal(StatusCode::INVALID_ARGUMENT, kSlotRequired);
    }
    Json* workflow = findRecord(state.workflows, workflowID, false);
    if (!workflow) return std::string("{}");
    pilottools::WorkflowMendSpec mend;
    if (auto read = pilottools::extractWorkflowMendSpec(workflow)) {
      mend = std::move(*read);
    } else {
      // A workflow without a readable spec starts from these values, so its first mend has
      // something to build on.
      mend.spec.SchemaVersion = 1;
      mend.spec.Maturity = "learning";
      mend.spec.AutonomyWall = "APPROVAL_GATED";
    }
    localengine::MendableWorkflowSpec& spec = mend.spec;
    // A known slot is resolved in place. An unknown id is added as an already resolved slot, with
    // the id standing in for the question, so that the value is not lost.
    if (!slotID.empty()) {
      auto slot = std::find_if(spec.OpenSlots.begin(), spec.OpenSlots.end(),
                               [&](const localengine::OpenSlot& s) { return s.ID == slotID; });
      if (slot != spec.OpenSlots.end()) {
        slot->Status = "resolved";
        slot->ResolvedValue = value;
      } else {
        localengine::OpenSlot added;
        added.ID = slotID;
        added.Question = slotID;
        added.Kind = "rule_threshold";
        added.Status = "resolved";
        added.ResolvedValue = value;
        spec.OpenSlots.push_back(std::move(added));
      }
    }
    // A note becomes a rule and also the last mend note, taking precedence over the slot message.
    // Without a note, slot "limit" with value "500" leaves "Set limit = 500"; with an empty value
    // the earlier note stays.
    if (!note.empty()) {
      spec.Known.Rules.push_back(note);
      spec.LastMendNote = note;
    } else if (!slotID.empty() && !value.empty()) {
      spec.LastMendNote = core::Format("Set %s = %s", slotID, value);
    }
    spec.MendCount++;
    // With no slots at all the first flag stays true and the workflow becomes active. If open
    // slots remain and none is blocking, it is "learning"; an open blocking slot leaves the
    // maturity as it was.
    bool allResolved = true, blockingOpen = false;
    for (const localengine::OpenSlot& s : spec.OpenSlots) {
      if (s.Status == "resolved") continue;
      allResolved = false;
      if (s.Blocking) blockingOpen = true;
    }
    if (allResolved) {
      spec.Maturity = "active";
    } else if (!blockingOpen) {
      spec.Maturity = "learning";
    }
    // The same record is stored twice, inside the definition and at the top level of the workflow.
    // Code that changes one must change the other, or the two will disagree.
    Json record = pilottools::workflowMendSpecJson(mend);
    auto definition = workflow->find("definition");
    // A missing or non-object definition is replaced by a minimal one first, because a key cannot
    // be set on a string or a number.
    if (definition == workflow->end() || !definition->is_object()) {
      (*workflow)["definition"] = Json{{"version", 1}, {"title", stringOf(*workflow, "title")}};
    }
    (*workflow)["definition"]["mend"] = record;
    (*workflow)["mend"] = std::move(record);
    // Comes after the last early return, so a refused or unmatched mend does not move the
    // revision.
    bumpRevision(*workflow);
    (*workflow)["updated_at"] = utcRFC3339(now);
    emit();
    return text(*workflow);
  }

  // Records a completed run without executing anything. The workflow id is not looked up in the
  // list, so a run can name a workflow that is not there; a blank id gets the fixed one below.
  core::Result<std::string> runWorkflow() TESSARON_REQUIRES(state.mu) {
    std::string workflowID = trimmed(r.WorkflowID);
    if (workflowID.empty()) workflowID = "wf-meeting-to-staging-pr";
    const std::string stamp = utcRFC3339(now);
    Json run{{"id", core::Format("run-local-%d", nextSeq())},
             {"workflow_id", workflowID},
             {"workflow_revision", 1},
             {"revision", 1},
             {"state", "completed"},
             {"created_at", stamp},
             {"updated_at", stamp},
             {"steps", Json::array()},
             {"result",
              {{"state", "completed"},
               {"value", {{"summary", "Run completed against local workspace signals"}}},
               {"artifacts", Json::array()}}}};
    state.runs.insert(state.runs.begin(), run);
    emit();
    return text(run);
  }

  // The filters for kind, state and query must all pass. An unspecified kind or state and a blank
  // query leave their filter open, so a request with none of them returns the whole list.
  core::Result<std::string> findTasks() TESSARON_REQUIRES(state.mu) {
    const pb::TaskKind kind = workv1::TaskKindFromWord(r.TaskKind);
    const pb::TaskState taskState = workv1::TaskStateFromWord(r.TaskState);
    const std::string query = core::ToLower(core::TrimSpace(r.Query));
    pb::FindTasksResponse out;
    for (const pb::HumanTask& t : state.tasks) {
      if (kind != pb::TASK_KIND_UNSPECIFIED && t.kind() != kind) continue;
      if (taskState != pb::TASK_STATE_UNSPECIFIED && t.state() != taskState) continue;
      // Title and body are searched as one lowered text, so a query may span both: title "Send
      // notes" with body "to Ann" matches "notes to".
      if (!query.empty() &&
          core::ToLower(t.title() + " " + t.body()).find(query) == std::string::npos) {
        continue;
      }
      *out.add_tasks() = t;
    }
    return workv1::MessageJson(out);
  }

  // Unlike the lookups, this accepts nearly empty input: an unspecified kind becomes a work task
  // and a blank title "New task". No review digest is set here, so the digest check of a decision
  // does not apply until a revision supplies one.
  core::Result<std::string> createTask() TESSARON_REQUIRES(state.mu) {
    pb::HumanTask task;
    task.set_id(core::Format("task-local-%d", nextSeq()));
    pb::TaskKind kind = workv1::TaskKindFromWord(r.TaskKind);
    task.set_kind(kind == pb::TASK_KIND_UNSPECIFIED ? pb::TASK_KIND_WORK : kind);
    task.set_state(pb::TASK_STATE_OPEN);
    task.set_revision(1);
    std::string title = trimmed(r.Title);
    task.set_title(title.empty() ? "New task" : title);
    task.set_body(r.Body);
    task.set_review_payload_json(r.ReviewPayload);
    stamp(task.mutable_created_at(), now);
    stamp(task.mutable_updated_at(), now);
    // The list gets a copy, so the local task is still whole for the answer.
    state.tasks.insert(state.tasks.begin(), task);
    emit();
    return taskAnswer<pb::CreateTaskResponse>(task);
  }

  // "update-task", "respond-task" and "decide-task-review".
  core::Result<std::string> changeTask() TESSARON_REQUIRES(state.mu) {
    // An unknown id gives an empty object here, whereas reviseReviewTask refuses it as not found.
    // The pointer stays usable because this method neither inserts nor erases tasks itself.
    pb::HumanTask* task = findTask(state.tasks, r.ID);
    if (!task) return std::string("{}");
    const bool decide = r.Action == "decide-task-review";
    pb::TaskReviewDecision decision = pb::TASK_REVIEW_DECISION_UNSPECIFIED;
    if (decide) {
      // Only the two words decide: an approved meeting ticket makes a real issue and worktree,
      // so a mistyped rejection must not approve one.
      auto word = workv1::DecisionFromWord(r.Decision);
      if (!word.ok()) return std::move(word).error();
      decision = *word;
      // A decided task is completed, so a repeated decision stops here and does not launch its
      // ticket a second time.
      if (task->state() != pb::TASK_STATE_OPEN) {
        return workv1::Refusal(StatusCode::FAILED_PRECONDITION,
                               "This review task is already closed.");
      }
      // An expected revision of 0 or less means the caller states none. If the task is at 3 and
      // the caller expects 2, the decision is aborted. The digests are compared only when both
      // sides have one.
      const bool revisionMoved = r.ExpectedRevision > 0 && r.ExpectedRevision != task->revision();
      const bool digestMoved = !r.ReviewDigest.empty() && !task->review_digest().empty() &&
                               r.ReviewDigest != task->review_digest();
      if (revisionMoved || digestMoved) {
        return workv1::Refusal(StatusCode::ABORTED,
                               "This draft changed before approval. Refresh and try again.");
      }
    }
    // The refusals all lie above this line, so a refused decision leaves the task untouched. From
    // here on the changes are made in place, and a new refusal should not be added below.
    task->set_revision(task->revision() + 1);
    stamp(task->mutable_updated_at(), now);
    // Applies to the three actions alike; an empty title or body means no change, so neither can
    // be cleared this way.
    if (!r.Title.empty()) task->set_title(r.Title);
    if (!r.Body.empty()) task->set_body(r.Body);
    std::optional<Json> ticket;
    if (r.Action == "respond-task") {
      task->set_response_json(r.Response);
      task->set_state(pb::TASK_STATE_COMPLETED);
    } else if (decide) {
      const bool approved = decision == pb::TASK_REVIEW_DECISION_APPROVE;
      // Approval and rejection both complete the task; the stored decision tells them apart.
      task->set_state(pb::TASK_STATE_COMPLETED);
      task->set_decided_by(std::string(kDefaultSubjectID));
      stamp(task->mutable_decided_at(), now);
      task->set_decision(decision);
      // The edited draft counts only with an approval. Blank edits keep the existing title or
      // body, and the payload is rewritten too so that it follows the edited text.
      if (approved && r.Edited) {
        if (!core::TrimSpace(r.EditedSubject).empty()) task->set_title(trimmed(r.EditedSubject));
        if (!core::TrimSpace(r.EditedBody).empty()) task->set_body(r.EditedBody);
        task->set_review_payload_json(pilottools::applyEditedDraftToReviewPayloadJSON(
            task->review_payload_json(), r.EditedSubject, r.EditedBody));
      }
      // Must come after the edits, since it is handed the task and would otherwise see the
      // unapproved wording. A returned ticket is what triggers the launch further down.
      ticket =
          updatePilotTaskRunAfterDecisionLocked(&state, task, approved, deps.writeReplyDraft, now);
      if (deps.recordStreamEvent) {
        chatdojo::StreamEvent e;
        e.Kind = approved ? "task_approved" : "task_rejected";
        e.SourceKind = "task";
        e.WorkflowID = task->run_id();
        e.TriggerKind = "chat_request";
        e.ApprovalMode = "approval_gated";
        e.StepVerbs = {"draft", "human_review"};
        e.Outcome = approved ? "approved" : "rejected";
        // Uses the title after editing, so the summary names the draft as it was approved.
        e.LocalSummary = core::Format(
            approved ? "Approved Inbox review: %s" : "Rejected Inbox review: %s", task->title());
        deps.recordStreamEvent(std::move(e));
      }
    } else {
      // Reached by "update-task" alone. An unspecified state leaves the task's state as it is.
      pb::TaskState s = workv1::TaskStateFromWord(r.TaskState);
      if (s != pb::TASK_STATE_UNSPECIFIED) task->set_state(s);
    }
    // Copied before the callbacks run, so what they receive and what is returned do not depend on
    // an entry in the task list.
    const pb::HumanTask answer = *task;
    emit();
    // Only a decision can fill the ticket, and the launch follows the stored change and its event.
    // The state's lock is still held here, so the callback must not wait for a thread that needs
    // it.
    if (ticket && deps.launchApprovedMeetingTicket) {
      deps.launchApprovedMeetingTicket(answer.id(), answer.run_id(), answer.title(), *ticket);
    }
    // The same copy is wrapped in the response type that belongs to the action.
    if (r.Action == "respond-task") return taskAnswer<pb::RespondTaskResponse>(answer);
    if (decide) return taskAnswer<pb::DecideTaskReviewResponse>(answer);
    return taskAnswer<pb::UpdateTaskResponse>(answer);
  }

  // Replaces the payload of an open review task, with optional title and body, and gives it a new
  // digest and revision. Each check comes before the first change, so a refusal leaves the draft
  // as it was.
  core::Result<std::string> reviseReviewTask() TESSARON_REQUIRES(state.mu) {
    pb::HumanTask* task = findTask(state.tasks, r.ID);
    if (!task) return workv1::Refusal(StatusCode::NOT_FOUND, "Task not found.");
    if (task->kind() != pb::TASK_KIND_REVIEW || task->state() != pb::TASK_STATE_OPEN) {
      return workv1::Refusal(StatusCode::FAILED_PRECONDITION,
                             "Only open review tasks can be revised.");
    }
    // The dedicated field wins; the general digest stands in when it is empty.
    const std::string& expectedDigest =
        r.ExpectedReviewDigest.empty() ? r.ReviewDigest : r.ExpectedReviewDigest;
    // The rule of a decision applies here too: an unstated revision or a digest missing on either
    // side is not compared.
    if ((r.ExpectedRevision > 0 && r.ExpectedRevision != task->revision()) ||
        (!expectedDigest.empty() && !task->review_digest().empty() &&
         expectedDigest != task->review_digest())) {
      return workv1::Refusal(
          StatusCode::ABORTED,
          "This draft changed while you were editing it. Refresh and try again.");
    }
    // An empty payload is turned into a failed parse, so it gets the same refusal as malformed
    // JSON.
    auto parsed = r.ReviewPayload.empty() ? core::Result<Json>(core::Error::New("empty"))
                                          : core::ParseJson(r.ReviewPayload);
    if (!parsed.ok()) {
      return workv1::Refusal(StatusCode::INVALID_ARGUMENT, "Review requires a valid JSON object.");
    }
    // Valid JSON is not enough: a list, a bare string and "{}" are all refused here.
    if (!parsed->is_object() || parsed->empty()) {
      return workv1::Refusal(StatusCode::INVALID_ARGUMENT,
                             "Review payload must be a non-empty JSON object.");
    }
    // The payload is encoded anew from the parsed object, so spacing in the request does not
    // influence the stored text or its digest.
    auto bytes = core::WriteJson(pilotchat::sortedKeys(*parsed));
    if (!bytes.ok()) {
      return workv1::Refusal(StatusCode::INVALID_ARGUMENT, "Review payload could not be encoded.");
    }
    task->set_review_payload_json(*bytes);
    // Taken over exactly the bytes stored above. Setting the payload without renewing the digest
    // would let a decision on the old draft pass the digest check.
    task->set_review_digest(core::Sha256Hex(*bytes));
    if (!core::TrimSpace(r.Title).empty()) task->set_title(trimmed(r.Title));
    if (!r.Body.empty()) task->set_body(r.Body);
    // Makes older copies stale: a caller still expecting revision 3 is aborted once this reaches
    // 4.
    task->set_revision(task->revision() + 1);
    stamp(task->mutable_updated_at(), now);
    emit();
    return taskAnswer<pb::ReviseReviewTaskResponse>(*task);
  }

  // The single place where an action takes the lock. The methods it leads to require the lock to
  // be held and must not call back into this one.
  core::Result<std::string> run() TESSARON_EXCLUDES(state.mu) {
    core::MutexLock lock(state.mu);
    return serve();
  }

  // Picks the handler by the action's word. Most lookups that find nothing answer with an empty
  // object, so a caller has to check for missing fields and not just for an error.
  core::Result<std::string> serve() TESSARON_REQUIRES(state.mu) {
    const std::string& a = r.Action;
    if (a == "find-workflows" || a == "list-workflows") return text(page(state.workflows));
    if (a == "get-workflow") {
      // A blank id gets the first workflow, which suits a read. The actions that change a record
      // pass false, so that a missing id cannot alter whichever one is first.
      Json* w = findRecord(state.workflows, r.ID, true);
      return w ? text(*w) : std::string("{}");
    }
    if (a == "create-workflow") return createWorkflow();
    if (a == "set-workflow-enabled") {
      Json* w = findRecord(state.workflows, r.ID, false);
      if (!w) return std::string("{}");
      (*w)["enabled"] = r.Enabled;
      bumpRevision(*w);
      emit();
      return text(*w);
    }
    if (a == "delete-workflow") {
      // Erasing an id that is not there is no error and still emits. Runs and tasks that refer to
      // the workflow are left in place.
      std::erase_if(state.workflows, [&](const Json& w) { return idOf(w) == r.ID; });
      emit();
      return std::string("{}");
    }
    if (a == "deletion-impact") {
      // Fixed figures: neither the runs nor the tasks are counted, and the id is echoed without a
      // lookup.
      return text(Json{{"workflow_id", r.ID},
                       {"impact_digest", "local-mock-digest"},
                       {"active_runs", 0},
                       {"open_tasks", 0}});
    }
    // Reads the number of open tasks for its message. It stores nothing, starts no run and emits
    // no event.
    if (a == "test-workflow") {
      int64_t open = std::count_if(state.tasks.begin(), state.tasks.end(),
                                   [](const auto& t) { return t.state() == pb::TASK_STATE_OPEN; });
      std::string title = trimmed(r.Title);
      return text(Json{{"result", core::Format("Checked your live local workspace signals: %d "
                                               "review item(s) currently open in Inbox.",
                                               open)},
                       {"next_run_label", "Event-driven"},
                       {"definition", {{"title", title.empty() ? "Test workflow" : title}}}});
    }
    if (a == "mend-workflow-slot") return mendWorkflowSlot();
    if (a == "run-workflow") return runWorkflow();
    if (a == "find-runs" || a == "list-runs") {
      std::vector<Json> runs;
      for (const Json& run : state.runs) {
        // Both filters compare exactly, and an empty one is left open. The matches keep the order
        // of the list.
        if (!r.WorkflowID.empty() && stringOf(run, "workflow_id") != r.WorkflowID) continue;
        if (!r.State.empty() && stringOf(run, "state") != r.State) continue;
        runs.push_back(run);
      }
      return text(page(runs));
    }
    if (a == "get-run") {
      Json* run = findRecord(state.runs, r.ID, true);
      return run ? text(*run) : std::string("{}");
    }
    if (a == "control-run" || a == "continue-run") {
      Json* run = findRecord(state.runs, r.ID, false);
      if (!run) return std::string("{}");
      // "cancel" is the one control that changes the run. Other words return it unchanged, though
      // the event is still emitted.
      if (r.Control == "cancel") (*run)["state"] = "cancelled";
      emit();
      return text(*run);
    }
    if (a == "find-tasks" || a == "list-tasks") return findTasks();
    if (a == "get-task") {
      // A task that is not found leaves the response without one, unless the id is blank and the
      // list has a first task to give.
      pb::GetTaskResponse out;
      if (pb::HumanTask* t = findTask(state.tasks, r.ID)) {
        *out.mutable_task() = *t;
      } else if (core::TrimSpace(r.ID).empty() && !state.tasks.empty()) {
        *out.mutable_task() = state.tasks.front();
      }
      return workv1::MessageJson(out);
    }
    if (a == "create-task") return createTask();
    if (a == "update-task" || a == "respond-task" || a == "decide-task-review") return changeTask();
    if (a == "revise-review-task") return reviseReviewTask();
    if (a == "find-shares") return std::string(R"({"shares":[]})");
    // Reading and revoking get the same inactive webhook, so there is no state to change.
    if (a == "get-webhook" || a == "revoke-webhook") {
      return std::string(R"({"hook_id":"","url":"","key":"","active":false})");
    }
    if (a == "find-invitations") {
      return workv1::MessageJson(pb::FindWorkflowInvitationsResponse());
    }
    // An unrecognized action is answered with an empty object and not with an error.
    return std::string("{}");
  }
};

}  // namespace

core::Result<std::string> serveWork(LocalMockPilotState& state,
                                    const workflows::WorkflowsRequest& request,
                                    const WorkDeps& deps) {
  const std::string& a = request.Action;
  // The callback runs before the lock is taken, so it can take the lock itself to add to the
  // lists. Just the four listing actions do this; a get sees whatever the lists already hold.
  if ((a == "find-workflows" || a == "list-workflows" || a == "find-tasks" || a == "list-tasks") &&
      deps.mergeLatestBrief) {
    deps.mergeLatestBrief();
  }
  // The clock is read after the merge, once for the whole action, and has to be set in the
  // dependencies. The callbacks, by contrast, may be left out.
  Action action{state, request, deps, deps.clock->Now()};
  return action.run();
}

}  // namespace tessaron::mockpilot

// The action table: each action's request message filled from the record, one backend call or
// local handler, and the answer in the action's shape.
#include <unordered_map>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/tasks.h"
#include "backend/services/work/api/webhook.h"
#include "backend/services/work/api/workflows.h"
#include "core/utf8.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

namespace {

namespace pb = ::tessaron::work::v1;
using Stub = pb::WorkService::StubInterface;
using Answer = core::Result<std::string>;
using Action = Answer (*)(const core::Context& ctx, const core::Context& scope, const Deps& deps,
                          const WorkflowsRequest& r);

// Every backend call of the handlers below goes through here, so a missing work client becomes one
// uniform refusal instead of a null dereference. Request and Response are deduced from the stub
// method's pointer, which makes a message paired with the wrong method fail to compile.
template <typename Request, typename Response>
core::Result<Response> Call(const Deps& d, const core::Context& ctx,
                            grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                         Response*),
                            const Request& request) {
  if (d.work == nullptr) return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  return grpccall::Unary(*d.work, method, ctx, request);
}

// The backend's JSON text, checked and handed on as it came.
template <typename Response>
Answer Backend(const core::Result<Response>& reply, const std::string& (Response::*field)() const) {
  // A failed call keeps its own error, and the field is read only after this check, since a failed
  // result holds no response. The member pointer picks which string of the response carries the
  // JSON.
  if (!reply.ok()) return reply.error();
  return workJSON(((*reply).*field)());
}

// For responses that are structured messages rather than a carrier of ready JSON text: the whole
// message is converted, so its fields shape the answer.
template <typename Response>
Answer Message(const core::Result<Response>& reply) {
  if (!reply.ok()) return reply.error();
  return workv1::MessageJson(*reply);
}

// For calls whose response has nothing the caller needs. Success still answers with an object, so
// the caller can parse every answer as JSON.
template <typename Response>
Answer Empty(const core::Result<Response>& reply) {
  if (!reply.ok()) return reply.error();
  return std::string("{}");
}

// An empty string is not valid JSON, so an omitted definition or input set is sent as an object
// without members. Text that is present passes through unchecked, so "[1]" stays "[1]".
std::string OrEmptyObject(const std::string& raw) { return raw.empty() ? "{}" : raw; }

// The standard mutation fields.
template <typename Request>
Request Mutation(const WorkflowsRequest& r) {
  // Works for any request type that has these three setters; others fail to compile. Requests that
  // lack one of the fields, or name them differently, are filled by hand in their handlers.
  // Expected revision is the revision the caller last saw, sent so the backend can compare it with
  // the current one.
  Request m;
  m.set_id(r.ID);
  m.set_request_id(r.RequestID);
  m.set_expected_revision(r.ExpectedRevision);
  return m;
}

// The items arrive as JSON text and the paging state as separate fields, so the two are joined
// into one page here instead of going through Backend. Limit and offset are sent as given, with no
// bound applied on this side.
Answer FindWorkflows(const core::Context& ctx, const core::Context&, const Deps& d,
                     const WorkflowsRequest& r) {
  pb::FindWorkflowsRequest m;
  m.set_query(r.Query);
  m.set_limit(r.Limit);
  m.set_offset(r.Offset);
  auto reply = Call(d, ctx, &Stub::FindWorkflows, m);
  if (!reply.ok()) return reply.error();
  return workPageJSON(reply->workflows_json(), reply->next_offset(), reply->has_more());
}

// A read needs only the id, so neither a request id nor a revision is sent.
Answer GetWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  pb::GetWorkflowRequest m;
  m.set_id(r.ID);
  return Backend(Call(d, ctx, &Stub::GetWorkflow, m), &pb::GetWorkflowResponse::workflow_json);
}

// Goes through Mutation, so the save carries the revision it was based on along with the new
// definition.
Answer SaveWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                    const WorkflowsRequest& r) {
  auto m = Mutation<pb::SaveWorkflowRequest>(r);
  m.set_definition_json(OrEmptyObject(r.Definition));
  return Backend(Call(d, ctx, &Stub::SaveWorkflow, m), &pb::SaveWorkflowResponse::workflow_json);
}

// "create-workflow" and "test-workflow".
Answer Schedule(const core::Context& ctx, const core::Context&, const Deps& d,
                const WorkflowsRequest& r) {
  // The browser source id alone decides the route: empty means a chat workflow, anything else a
  // browser workflow. Both are local handlers supplied through Deps, and either may be unset, so
  // each is tested before use; calling an empty std::function would throw.
  if (r.BrowserSourceID.empty()) {
    if (!d.scheduleChatWorkflow) {
      return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
    }
    return d.scheduleChatWorkflow(ctx, r);
  }
  browserconnector::BrowserWorkflowRequest browser;
  // The record is converted by writing it as JSON and reading that back as the browser request, so
  // the two types must agree on field names. A record that does not fit is the caller's mistake
  // and is refused as INVALID_ARGUMENT, even when no browser handler is set.
  if (core::Error err = browserconnector::FromJson(ToJson(r), &browser)) {
    return workv1::Refusal(grpc::StatusCode::INVALID_ARGUMENT, err.text());
  }
  if (!d.scheduleBrowserWorkflow) {
    return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  }
  return d.scheduleBrowserWorkflow(ctx, browser);
}

Answer SetWorkflowEnabled(const core::Context& ctx, const core::Context&, const Deps& d,
                          const WorkflowsRequest& r) {
  auto m = Mutation<pb::SetWorkflowEnabledRequest>(r);
  m.set_enabled(r.Enabled);
  return Backend(Call(d, ctx, &Stub::SetWorkflowEnabled, m),
                 &pb::SetWorkflowEnabledResponse::workflow_json);
}

// Filled by hand because a copy sends no expected revision: the source is named by id only.
Answer CopyWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                    const WorkflowsRequest& r) {
  pb::CopyWorkflowRequest m;
  m.set_id(r.ID);
  m.set_request_id(r.RequestID);
  m.set_recipient_subject_id(r.RecipientSubjectID);
  return Backend(Call(d, ctx, &Stub::CopyWorkflow, m), &pb::CopyWorkflowResponse::workflow_json);
}

// Previews what a deletion would affect and changes nothing itself; DeleteWorkflow makes the
// actual request.
Answer DeletionImpact(const core::Context& ctx, const core::Context&, const Deps& d,
                      const WorkflowsRequest& r) {
  pb::PreviewWorkflowDeletionRequest m;
  m.set_id(r.ID);
  return Backend(Call(d, ctx, &Stub::PreviewWorkflowDeletion, m),
                 &pb::PreviewWorkflowDeletionResponse::impact_json);
}

Answer DeleteWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                      const WorkflowsRequest& r) {
  // The impact digest travels with the expected revision, tying the deletion to a particular
  // impact as well as to a particular state of the workflow.
  auto m = Mutation<pb::DeleteWorkflowRequest>(r);
  m.set_impact_digest(r.ImpactDigest);
  return Empty(Call(d, ctx, &Stub::DeleteWorkflow, m));
}

Answer TransferWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                        const WorkflowsRequest& r) {
  auto m = Mutation<pb::TransferWorkflowRequest>(r);
  m.set_recipient_subject_id(r.RecipientSubjectID);
  m.set_action(r.TransferAction);
  m.set_transfer_id(r.TransferID);
  return Backend(Call(d, ctx, &Stub::TransferWorkflow, m),
                 &pb::TransferWorkflowResponse::workflow_json);
}

// The workflow is named by WorkflowID and WorkflowRevision here, not by the ID and
// ExpectedRevision that the mutations use. A caller that fills only ID would send an empty
// workflow id.
Answer RunWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  pb::RunWorkflowRequest m;
  m.set_workflow_id(r.WorkflowID);
  m.set_revision(r.WorkflowRevision);
  m.set_request_id(r.RequestID);
  m.set_inputs_json(OrEmptyObject(r.Inputs));
  return Backend(Call(d, ctx, &Stub::RunWorkflow, m), &pb::RunWorkflowResponse::run_json);
}

// Same paging shape as FindWorkflows, narrowed by workflow and state; both filters are sent even
// when empty.
Answer FindRuns(const core::Context& ctx, const core::Context&, const Deps& d,
                const WorkflowsRequest& r) {
  pb::FindRunsRequest m;
  m.set_workflow_id(r.WorkflowID);
  m.set_state(r.State);
  m.set_limit(r.Limit);
  m.set_offset(r.Offset);
  auto reply = Call(d, ctx, &Stub::FindRuns, m);
  if (!reply.ok()) return reply.error();
  return workPageJSON(reply->runs_json(), reply->next_offset(), reply->has_more());
}

Answer GetRun(const core::Context& ctx, const core::Context&, const Deps& d,
              const WorkflowsRequest& r) {
  pb::GetRunRequest m;
  m.set_id(r.ID);
  return Backend(Call(d, ctx, &Stub::GetRun, m), &pb::GetRunResponse::run_json);
}

Answer ControlRun(const core::Context& ctx, const core::Context&, const Deps& d,
                  const WorkflowsRequest& r) {
  auto m = Mutation<pb::ControlRunRequest>(r);
  m.set_action(r.Control);
  return Backend(Call(d, ctx, &Stub::ControlRun, m), &pb::ControlRunResponse::run_json);
}

// Two revisions are in play and must not be swapped: WorkflowRevision selects the version of the
// workflow to run, while ExpectedRevision guards the parent run. With WorkflowRevision 3 and
// ExpectedRevision 7, version 3 is started under a parent expected to be at 7.
Answer DelegateRun(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  pb::DelegateRunRequest m;
  m.set_parent_run_id(r.ParentRunID);
  m.set_workflow_id(r.WorkflowID);
  m.set_workflow_revision(r.WorkflowRevision);
  m.set_expected_parent_revision(r.ExpectedRevision);
  m.set_request_id(r.RequestID);
  m.set_inputs_json(OrEmptyObject(r.Inputs));
  return Backend(Call(d, ctx, &Stub::DelegateRun, m), &pb::DelegateRunResponse::run_json);
}

Answer ContinueRun(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  // Handled by continueWorkflow, which takes the full Deps because this action is not a single
  // backend call made here.
  return continueWorkflow(ctx, d, r);
}

// The one handler that passes the second context on; the others leave that parameter unnamed and
// use only ctx.
Answer DownloadRunArtifact(const core::Context& ctx, const core::Context& scope, const Deps& d,
                           const WorkflowsRequest& r) {
  if (!d.downloadRunArtifact) {
    return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  }
  return d.downloadRunArtifact(ctx, scope, r);
}

Answer FindShares(const core::Context& ctx, const core::Context&, const Deps& d,
                  const WorkflowsRequest& r) {
  pb::FindWorkflowSharesRequest m;
  m.set_id(r.ID);
  return Backend(Call(d, ctx, &Stub::FindWorkflowShares, m),
                 &pb::FindWorkflowSharesResponse::shares_json);
}

// ID names the workflow, while RunID goes along as a separate field beside the scope. Role and
// scope are passed as the caller's words, without translation.
Answer ShareWorkflow(const core::Context& ctx, const core::Context&, const Deps& d,
                     const WorkflowsRequest& r) {
  auto m = Mutation<pb::ShareWorkflowRequest>(r);
  m.set_recipient_subject_id(r.RecipientSubjectID);
  m.set_role(r.Role);
  m.set_scope(r.Scope);
  m.set_run_id(r.RunID);
  return Backend(Call(d, ctx, &Stub::ShareWorkflow, m), &pb::ShareWorkflowResponse::workflow_json);
}

Answer RemoveShare(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  auto m = Mutation<pb::RemoveWorkflowShareRequest>(r);
  m.set_recipient_subject_id(r.RecipientSubjectID);
  return Backend(Call(d, ctx, &Stub::RemoveWorkflowShare, m),
                 &pb::RemoveWorkflowShareResponse::workflow_json);
}

// Addresses a person by email, where ShareWorkflow needs a known subject id.
Answer InviteWorkflowShare(const core::Context& ctx, const core::Context&, const Deps& d,
                           const WorkflowsRequest& r) {
  auto m = Mutation<pb::InviteWorkflowShareRequest>(r);
  m.set_email(r.Email);
  return Message(Call(d, ctx, &Stub::InviteWorkflowShare, m));
}

Answer FindInvitations(const core::Context& ctx, const core::Context&, const Deps& d,
                       const WorkflowsRequest& r) {
  pb::FindWorkflowInvitationsRequest m;
  m.set_id(r.ID);
  return Message(Call(d, ctx, &Stub::FindWorkflowInvitations, m));
}

// Both ids are needed: ID is the workflow's and InvitationID picks the invitation.
Answer CancelInvitation(const core::Context& ctx, const core::Context&, const Deps& d,
                        const WorkflowsRequest& r) {
  pb::CancelWorkflowInvitationRequest m;
  m.set_id(r.ID);
  m.set_invitation_id(r.InvitationID);
  return Empty(Call(d, ctx, &Stub::CancelWorkflowInvitation, m));
}

Answer FindTasks(const core::Context& ctx, const core::Context&, const Deps& d,
                 const WorkflowsRequest& r) {
  pb::FindTasksRequest m;
  m.set_text(r.Query);
  // Kind and state come as words in the record and are enums in the message, so they are
  // translated on the way out. Neither translation can refuse the call here, unlike
  // DecisionFromWord in DecideTaskReview.
  m.set_kind(workv1::TaskKindFromWord(r.TaskKind));
  m.set_state(workv1::TaskStateFromWord(r.TaskState));
  m.set_limit(r.Limit);
  m.set_offset(r.Offset);
  return Message(Call(d, ctx, &Stub::FindTasks, m));
}

Answer GetTask(const core::Context& ctx, const core::Context&, const Deps& d,
               const WorkflowsRequest& r) {
  pb::GetTaskRequest m;
  m.set_id(r.ID);
  return Message(Call(d, ctx, &Stub::GetTask, m));
}

// A new task has no id or revision yet, so Mutation does not fit; only the request id identifies
// the attempt.
Answer CreateTask(const core::Context& ctx, const core::Context&, const Deps& d,
                  const WorkflowsRequest& r) {
  pb::CreateTaskRequest m;
  m.set_request_id(r.RequestID);
  m.set_kind(workv1::TaskKindFromWord(r.TaskKind));
  m.set_title(r.Title);
  m.set_body(r.Body);
  m.set_review_payload_json(r.ReviewPayload);
  return Message(Call(d, ctx, &Stub::CreateTask, m));
}

// Title, body and state are all set on each update, so a caller changing one of them should fill
// in the other two with their current values.
Answer UpdateTask(const core::Context& ctx, const core::Context&, const Deps& d,
                  const WorkflowsRequest& r) {
  auto m = Mutation<pb::UpdateTaskRequest>(r);
  m.set_title(r.Title);
  m.set_body(r.Body);
  m.set_state(workv1::TaskStateFromWord(r.TaskState));
  return Message(Call(d, ctx, &Stub::UpdateTask, m));
}

Answer RespondTask(const core::Context& ctx, const core::Context&, const Deps& d,
                   const WorkflowsRequest& r) {
  auto m = Mutation<pb::RespondTaskRequest>(r);
  m.set_response_json(r.Response);
  return Message(Call(d, ctx, &Stub::RespondTask, m));
}

Answer DecideTaskReview(const core::Context& ctx, const core::Context&, const Deps& d,
                        const WorkflowsRequest& r) {
  // The word is decoded before anything else, so an unknown decision is refused with no draft
  // stored and no call made.
  auto decision = workv1::DecisionFromWord(r.Decision);
  if (!decision.ok()) return decision.error();
  const bool approve = *decision == pb::TASK_REVIEW_DECISION_APPROVE;
  // The trimmed id is the key for the local hooks, so " t1 " and "t1" reach the same draft and
  // approval mark. An id of spaces only becomes empty, and no draft is stored for it.
  const std::string taskID(core::TrimSpace(r.ID));
  // The override is in place before the decision, so an execution the approval sets off finds
  // the edit; a failed decision takes it back.
  const bool stored = approve && r.Edited && !taskID.empty() && d.putEditedDraft;
  if (stored) d.putEditedDraft(taskID, r.EditedSubject, r.EditedBody);
  auto m = Mutation<pb::DecideTaskReviewRequest>(r);
  m.set_review_digest(r.ReviewDigest);
  m.set_decision(*decision);
  auto reply = Call(d, ctx, &Stub::DecideTaskReview, m);
  if (!reply.ok()) {
    // Only a draft stored by this call is taken back. On success it stays in place, for the
    // execution to pick up.
    if (stored && d.takeEditedDraft) d.takeEditedDraft(taskID);
    return reply.error();
  }
  // Marked only after the backend has accepted the approval; a rejection or a failed call leaves
  // no mark.
  if (approve && d.markApprovalRecorded) d.markApprovalRecorded(taskID);
  // The event is recorded only for decisions the backend accepted, and each of these hooks is
  // optional. Only kind and outcome depend on the decision; the remaining fields are fixed, apart
  // from the task id that stands in RequestID.
  if (d.recordStreamEvent) {
    chatdojo::StreamEvent e;
    e.Kind = approve ? "task_approved" : "task_rejected";
    e.SourceKind = "task";
    e.RequestID = taskID;
    e.TriggerKind = "inbox_approval";
    e.ApprovalMode = "approval_gated";
    e.StepVerbs = {"draft", "human_review"};
    e.Outcome = approve ? "approved" : "rejected";
    d.recordStreamEvent(std::move(e));
  }
  return workv1::MessageJson(*reply);
}

Answer ReviseReviewTask(const core::Context& ctx, const core::Context&, const Deps& d,
                        const WorkflowsRequest& r) {
  auto m = Mutation<pb::ReviseReviewTaskRequest>(r);
  // The specific field wins and the general one is the fallback: with ExpectedReviewDigest empty
  // and ReviewDigest "d1", "d1" is sent; with "d2" in the first, "d2" is sent.
  m.set_expected_review_digest(r.ExpectedReviewDigest.empty() ? r.ReviewDigest
                                                              : r.ExpectedReviewDigest);
  m.set_title(r.Title);
  m.set_body(r.Body);
  m.set_review_payload_json(r.ReviewPayload);
  return Message(Call(d, ctx, &Stub::ReviseReviewTask, m));
}

// The webhook handler: the key only when issued, the address from the backend's path.
Answer IssueWebhook(const core::Context& ctx, const core::Context&, const Deps& d,
                    const WorkflowsRequest& r) {
  pb::IssueWorkflowWebhookRequest m;
  m.set_workflow_id(r.WorkflowID);
  m.set_trigger_id(r.TriggerID);
  auto reply = Call(d, ctx, &Stub::IssueWorkflowWebhook, m);
  if (!reply.ok()) return reply.error();
  // The backend's reply holds no origin, so webhookOrigin from Deps is joined in here. GetWebhook
  // passes the same origin, which keeps the two answers on one address.
  return workv1::IssuedWebhookJson(*reply, d.webhookOrigin);
}

Answer GetWebhook(const core::Context& ctx, const core::Context&, const Deps& d,
                  const WorkflowsRequest& r) {
  pb::GetWorkflowWebhookRequest m;
  m.set_workflow_id(r.WorkflowID);
  m.set_trigger_id(r.TriggerID);
  auto reply = Call(d, ctx, &Stub::GetWorkflowWebhook, m);
  if (!reply.ok()) return reply.error();
  return workv1::WebhookStateJson(*reply, d.webhookOrigin);
}

// The reply is checked for failure only; the answer is built without it, as a fixed revoked state.
Answer RevokeWebhook(const core::Context& ctx, const core::Context&, const Deps& d,
                     const WorkflowsRequest& r) {
  pb::RevokeWorkflowWebhookRequest m;
  m.set_workflow_id(r.WorkflowID);
  m.set_trigger_id(r.TriggerID);
  auto reply = Call(d, ctx, &Stub::RevokeWorkflowWebhook, m);
  if (!reply.ok()) return reply.error();
  return workv1::RevokedWebhookJson();
}

// Maps action names to handlers that all share the Action signature, which is why most carry an
// unused context parameter. A new action needs its handler above and a row here. The two
// scheduling names share one handler, and the record's own Action tells them apart.
const std::unordered_map<std::string_view, Action>& Table() {
  // Built once, on first use, and deliberately not deleted, so lookups during process exit still
  // find it. The string_view keys point at literals, which live as long as the program; a key made
  // from a temporary string would dangle. The map is not modified afterwards, so concurrent
  // lookups need no lock.
  static const auto* table = new std::unordered_map<std::string_view, Action>{
      {"find-workflows", FindWorkflows},
      {"get-workflow", GetWorkflow},
      {"save-workflow", SaveWorkflow},
      {"create-workflow", Schedule},
      {"test-workflow", Schedule},
      {"set-workflow-enabled", SetWorkflowEnabled},
      {"copy-workflow", CopyWorkflow},
      {"deletion-impact", DeletionImpact},
      {"delete-workflow", DeleteWorkflow},
      {"transfer-workflow", TransferWorkflow},
      {"run-workflow", RunWorkflow},
      {"find-runs", FindRuns},
      {"get-run", GetRun},
      {"control-run", ControlRun},
      {"delegate-run", DelegateRun},
      {"continue-run", ContinueRun},
      {"download-run-artifact", DownloadRunArtifact},
      {"find-shares", FindShares},
      {"share-workflow", ShareWorkflow},
      {"remove-share", RemoveShare},
      {"invite-workflow-share", InviteWorkflowShare},
      {"find-invitations", FindInvitations},
      {"cancel-invitation", CancelInvitation},
      {"find-tasks", FindTasks},
      {"get-task", GetTask},
      {"create-task", CreateTask},
      {"update-task", UpdateTask},
      {"respond-task", RespondTask},
      {"decide-task-review", DecideTaskReview},
      {"revise-review-task", ReviseReviewTask},
      {"issue-webhook", IssueWebhook},
      {"get-webhook", GetWebhook},
      {"revoke-webhook", RevokeWebhook},
  };
  return *table;
}

}  // namespace

// The entry point of the table: the action name selects a handler, which fills its message, makes
// the call and shapes the answer. Names must match exactly, including case, so "Get-Run" is
// refused where "get-run" is served. An unknown or empty name is refused before any dependency is
// touched.
core::Result<std::string> workflowsCall(const core::Context& ctx, const core::Context& scope,
                                        const Deps& deps, const WorkflowsRequest& request) {
  auto it = Table().find(request.Action);
  if (it == Table().end()) {
    return workv1::Refusal(grpc::StatusCode::INVALID_ARGUMENT, kUnknownAction);
  }
  return it->second(ctx, scope, deps, request);
}

}  // namespace tessaron::workflows

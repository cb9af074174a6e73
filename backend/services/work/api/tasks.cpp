/*
 * Translates between the interface's words and the task enums, labels tasks, checks task replies,
 * and carries out a review decision. DecideReview is the one part that calls the service: it may
 * first save an edited draft, and then decides on exactly the revision and digest that the service
 * confirmed. The other functions hold no state and make no calls.
 */
#include "backend/services/work/api/tasks.h"

#include <array>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/workflows.h"
#include "core/crypto.h"
#include "core/utf8.h"

namespace tessaron::workv1 {

namespace {

// substr stops at the end of the text, so a string shorter than the prefix simply compares
// unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A service or gateway without the revision answers in one of these words.
bool LacksRevision(const core::Error& err) {
  if (grpccall::StatusCodeOf(err) == grpc::StatusCode::UNIMPLEMENTED) return true;
  // The text is lowered because the phrases below are in lower case. This catches errors that
  // report the missing method in words but carry another status code.
  const std::string text = core::ToLower(err.text());
  static constexpr std::array<std::string_view, 3> kWords = {
      "unknown work action", "unimplemented", "method revisereviewtask not implemented"};
  for (std::string_view w : kWords) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Words match exactly, including case, and an unknown one becomes UNSPECIFIED without an error.
pb::TaskKind TaskKindFromWord(std::string_view word) {
  if (word == "work") return pb::TASK_KIND_WORK;
  if (word == "input") return pb::TASK_KIND_INPUT;
  if (word == "review") return pb::TASK_KIND_REVIEW;
  return pb::TASK_KIND_UNSPECIFIED;
}

pb::TaskState TaskStateFromWord(std::string_view word) {
  if (word == "open") return pb::TASK_STATE_OPEN;
  if (word == "completed") return pb::TASK_STATE_COMPLETED;
  if (word == "cancelled") return pb::TASK_STATE_CANCELLED;
  return pb::TASK_STATE_UNSPECIFIED;
}

// Unlike the kind and state words, an unknown decision is refused, because DecideReview must not
// send a review without a definite answer.
core::Result<pb::TaskReviewDecision> DecisionFromWord(std::string_view word) {
  if (word == "approve") return pb::TASK_REVIEW_DECISION_APPROVE;
  if (word == "reject") return pb::TASK_REVIEW_DECISION_REJECT;
  return Refusal(grpc::StatusCode::INVALID_ARGUMENT, kChooseDecision);
}

std::string_view TaskKindWord(pb::TaskKind kind) {
  switch (kind) {
    case pb::TASK_KIND_WORK:
      return "work";
    case pb::TASK_KIND_INPUT:
      return "input";
    case pb::TASK_KIND_REVIEW:
      return "review";
    default:
      return "";
  }
}

// Step ids with a reserved meaning are tested before the kind, so a failed run reads "Run failed"
// whatever kind its task has. The returned views point at string literals and stay valid after the
// task is gone.
std::string_view TaskLabel(const pb::HumanTask& task) {
  if (HasPrefix(task.step_id(), "__failure__")) return "Run failed";
  if (task.step_id() == "__output__") {
    const std::string& why = task.notification_reason();
    if (why == "changed") return "Updated result";
    if (why == "completed") return "Result ready";
    if (why == "failed") return "Run failed";
    return "Result";
  }
  const bool open = task.state() == pb::TASK_STATE_OPEN;
  const bool cancelled = task.state() == pb::TASK_STATE_CANCELLED;
  switch (task.kind()) {
    case pb::TASK_KIND_REVIEW:
      if (open) return "Review";
      // A recorded decision outranks the state; "Cancelled" and "Reviewed" are only reached when
      // there is neither an approval nor a rejection.
      if (task.decision() == pb::TASK_REVIEW_DECISION_APPROVE) return "Approved";
      if (task.decision() == pb::TASK_REVIEW_DECISION_REJECT) return "Rejected";
      return cancelled ? "Cancelled" : "Reviewed";
    case pb::TASK_KIND_INPUT:
      return open ? "Input needed" : "Input supplied";
    default:
      if (task.state() == pb::TASK_STATE_COMPLETED) return "Completed";
      return cancelled ? "Cancelled" : "Task";
  }
}

core::Error CheckTaskPage(const pb::FindTasksResponse& page, int32_t requested_offset) {
  // The sign is tested first, so the cast to unsigned cannot turn a negative offset into a large
  // positive one.
  if (page.next_offset() < 0 || static_cast<uint32_t>(page.next_offset()) > kMaxListOffset) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidWorkPage);
  }
  // A page that promises more must move forward, or a caller following it would ask for the same
  // page again. After a request at 50, a next offset of 50 is refused and 100 passes.
  if (page.has_more() && page.next_offset() <= requested_offset) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPage);
  }
  return {};
}

core::Error CheckTaskRevision(const pb::HumanTask& task) {
  // A protobuf integer that was not set reads as 0, so a task without a revision is refused here
  // too.
  if (task.revision() <= 0) return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kInvalidRevision);
  return {};
}

core::Result<std::string> MessageJson(const google::protobuf::Message& message) {
  return apijson::Marshal(message, apijson::kWorkflows);
}

std::string ReviewTitle(std::string_view subject) {
  // Trimming first keeps leading blanks from using up the limit, and cutting by runes does not
  // split a multi-byte character.
  return core::FirstRunes(core::TrimSpace(subject), kMaxReviewTitleRunes);
}

// Makes one call, or two when an approval comes with an edited payload. If the input has revision
// 4 and saving the edits returns revision 5, the decision is sent for 5 with the new digest. A
// failed save returns at once, so an approval is not sent for a draft that lacks the edits.
core::Result<pb::DecideTaskReviewResponse> DecideReview(WorkServiceClient& client,
                                                        const core::Context& ctx,
                                                        const ReviewDecisionInput& input) {
  auto decision = DecisionFromWord(input.decision);
  if (!decision.ok()) return decision.error();
  if (input.revision <= 0) return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kInvalidRevision);

  // Kept as local copies because saving the edits replaces both, and the decision must name the
  // pair that is current by then.
  int64_t revision = input.revision;
  std::string digest = input.review_digest;
  // A rejection skips this step even when edits are present, since they would not be part of what
  // is decided.
  if (*decision == pb::TASK_REVIEW_DECISION_APPROVE && input.edited_payload_json) {
    if (auto err = CheckPayload(*input.edited_payload_json)) return err;
    pb::ReviseReviewTaskRequest revise;
    revise.set_id(input.task_id);
    // Saving and deciding are separate requests, so each gets its own new id.
    revise.set_request_id(core::NewUuidV4().String());
    revise.set_expected_revision(revision);
    revise.set_expected_review_digest(digest);
    // The title is set only when it was edited, while the body is sent every time.
    if (input.edited_title) revise.set_title(ReviewTitle(*input.edited_title));
    revise.set_body(input.body);
    revise.set_review_payload_json(*input.edited_payload_json);
    pb::ReviseReviewTaskResponse revised;
    grpccall::CallContext call(ctx);
    if (core::Error err = call.Err(); !err.ok()) return err;
    grpc::Status status = client.ReviseReviewTask(call.get(), revise, &revised);
    if (!status.ok()) {
      core::Error err = grpccall::StatusError(status);
      // A service that cannot revise drafts gets a message saying that the edits were not saved;
      // other errors are returned unchanged.
      if (LacksRevision(err)) {
        return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kDraftEditsNotSaved);
      }
      return err;
    }
    // Without a confirmed revision the service still holds the unedited draft: deciding now
    // would approve what the person changed.
    if (!revised.has_task() || revised.task().revision() < 1 ||
        revised.task().review_digest().empty()) {
      return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kDraftEditsNotSaved);
    }
    revision = revised.task().revision();
    digest = revised.task().review_digest();
  }

  pb::DecideTaskReviewRequest decide;
  decide.set_id(input.task_id);
  decide.set_request_id(core::NewUuidV4().String());
  decide.set_expected_revision(revision);
  decide.set_review_digest(digest);
  decide.set_decision(*decision);
  pb::DecideTaskReviewResponse decided;
  // The decision gets a call context of its own, because a gRPC client context serves a single
  // call.
  grpccall::CallContext call(ctx);
  if (core::Error err = call.Err(); !err.ok()) return err;
  grpc::Status status = client.DecideTaskReview(call.get(), decide, &decided);
  // If this fails after edits were saved, the service already holds the revised draft without a
  // decision, so the caller's old revision and digest no longer describe it.
  if (!status.ok()) return grpccall::StatusError(status);
  return decided;
}

}  // namespace tessaron::workv1

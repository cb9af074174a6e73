/*
 * Builds and checks the messages exchanged with the assistant backend and wraps its unary calls.
 * Asks are filled or trimmed before sending, and replies, progress steps and ratings are tested
 * against fixed word lists and limits. The calling functions share one pattern: build a request,
 * make the call under the caller's context, then turn a failure into the context's error if that
 * has ended, or into the gRPC status otherwise. Review decisions and catalogue saves carry the
 * revision or version the caller last saw. Only StepBook holds state, and it must see a turn's
 * steps in the order they arrive.
 */
#include "backend/services/assistant/api/rules.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <set>

#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::assistantv1 {

// A const at namespace scope would normally be private to this source file; the extern
// declarations in the header give these errors external linkage, so that include must stay.
const core::Error ErrInvalidArgument = core::Error::New("assistant: invalid argument");
const core::Error ErrReplyNotAccepted = core::Error::New("assistant: reply not accepted");
const core::Error ErrFreshMeasurementsUnavailable =
    core::Error::New("fresh measurements are unavailable");
const core::Error ErrVersionConflict = core::Error::New("assistant: conversation version conflict");
const core::Error ErrRunMismatch = core::Error::New("assistant: review run identifier changed");

namespace {

constexpr int64_t kMinTimestampSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxTimestampSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// Compares whole strings exactly, including case: "Up" does not match "up". An empty value matches
// only where the list names "" itself, as CheckRating does.
bool OneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

std::string FreshRequestId() { return core::NewUuidV4().String(); }

}  // namespace

// ---- Asks ----

bool AssistantChannelRecognised(std::string_view channel) {
  // The empty channel is refused here first, so the answer for it does not depend on what
  // core::IsRecognisedChannel says.
  return !channel.empty() && core::IsRecognisedChannel(channel);
}

uint32_t ChatToolProtocol(std::string_view channel) {
  return AssistantChannelRecognised(channel) ? 2 : 1;
}

// Changes the caller's ask in place. The version must be set before the test below reads it, as
// that replaces whatever the caller had put there. Under protocol 2 the workflow members stay as
// the caller filled them; relay streaming is on under both.
void PrepareChatAsk(pb::Ask* ask, std::string_view channel) {
  ask->set_tool_protocol_version(ChatToolProtocol(channel));
  ask->set_relay_streaming(true);
  if (ask->tool_protocol_version() < 2) {
    ask->clear_workflow_id();
    ask->clear_workflow_revision();
    ask->clear_step_id();
  }
}

// Copies named members into an empty ask instead of clearing unwanted ones, so workflow members
// and relay streaming stay unset. A member later added to Ask is not carried along until it is
// copied here too.
pb::Ask PreparationAsk(const pb::Ask& ask) {
  pb::Ask out;
  out.set_conversation_id(ask.conversation_id());
  out.set_request_id(ask.request_id());
  out.set_message(ask.message());
  out.set_page(ask.page());
  out.set_document_id(ask.document_id());
  out.set_visible_text(ask.visible_text());
  out.set_tool_protocol_version(1);
  out.set_refresh_data(ask.refresh_data());
  return out;
}

core::Error CheckPreparationStart(const pb::PrepareReplyViaTunnelRequest& first) {
  // has_ask tests presence, not content, so an ask that is set but blank still counts as a start.
  // Together with the next check this leaves exactly one of ask and run_id.
  if (first.has_ask() && !first.run_id().empty()) {
    return core::Wrap(ErrInvalidArgument, "a preparation starts or resumes, not both");
  }
  if (!first.has_ask() && first.run_id().empty()) {
    return core::Wrap(ErrInvalidArgument, "a preparation needs an ask or a run to resume");
  }
  // An empty response with status 0 is read as "no result"; either one being filled is enough to
  // refuse the message.
  if (!first.inference_response().empty() || first.inference_status() != 0) {
    return core::Wrap(ErrInvalidArgument, "the first message carries no model-call result");
  }
  return core::Error();
}

// ---- Replies ----

bool ValidTimestamp(const google::protobuf::Timestamp& t) {
  return t.seconds() >= kMinTimestampSeconds && t.seconds() <= kMaxTimestampSeconds &&
         t.nanos() >= 0 && t.nanos() <= 999999999;
}

// Message and intent are checked whatever refresh_data says, and those failures wrap
// ErrReplyNotAccepted. The freshness failures return their own error, so a caller can tell a
// malformed reply from one that merely lacks current data.
core::Error AcceptReply(const pb::Reply& reply, bool refresh_data) {
  if (reply.message().empty()) return core::Wrap(ErrReplyNotAccepted, "empty message");
  if (!OneOf(reply.intent(), {"chat", "clarify", "feedback", "screen"})) {
    return core::Wrap(ErrReplyNotAccepted, core::Format("intent %q", reply.intent()));
  }
  if (!refresh_data || reply.intent() == "clarify") return core::Error();
  // A "feedback" reply fails here even when it carries measurements; "chat" and "screen" go on to
  // have theirs examined.
  if (reply.intent() == "feedback" || reply.measurements().empty()) {
    return ErrFreshMeasurementsUnavailable;
  }
  // One bad measurement refuses the whole reply: with three fresh entries and one marked stale,
  // the result is still ErrFreshMeasurementsUnavailable.
  for (const auto& m : reply.measurements()) {
    if (!m.has_computed_at() || !ValidTimestamp(m.computed_at()) || m.stale()) {
      return ErrFreshMeasurementsUnavailable;
    }
  }
  return core::Error();
}

bool ShowsMemoryAction(const pb::Reply& reply) {
  return reply.has_memory_action() &&
         OneOf(reply.memory_action().outcome(), {"saved", "proposed", "suggested"});
}

// ---- Progress steps ----

std::optional<pb::StreamStep> StepBook::Accept(const pb::StreamStep& step) {
  if (step.id().empty() || step.id().size() > kMaxStepIdBytes) return std::nullopt;
  if (step.name().size() > kMaxStepNameBytes) return std::nullopt;
  if (!OneOf(step.state(), {"running", "done", "failed"})) return std::nullopt;
  // Works on a copy, so the caller's step keeps its full label while the book and the returned
  // step hold the same shortened one.
  pb::StreamStep shown = step;
  shown.set_label(core::FirstRunes(step.label(), kMaxStepLabelRunes));
  auto it = std::find_if(steps_.begin(), steps_.end(),
                         [&](const pb::StreamStep& s) { return s.id() == step.id(); });
  // A known identifier is overwritten in its old position, which keeps the display order stable.
  // The latest step wins whatever its state.
  if (it != steps_.end()) {
    *it = shown;
  } else {
    // The limit applies only to new identifiers: with 64 steps held, a 65th identifier is ignored,
    // but a "done" for one of the 64 still gets through.
    if (steps_.size() >= kMaxStepsPerTurn) return std::nullopt;
    steps_.push_back(shown);
  }
  return shown;
}

// ---- History and ratings ----

const google::protobuf::Timestamp& TurnShownTime(const pb::Turn& turn) {
  return turn.has_replied_at() ? turn.replied_at() : turn.created_at();
}

std::string TurnShownRating(const pb::Turn& turn) {
  return OneOf(turn.rating(), {"up", "down"}) ? turn.rating() : std::string();
}

core::Error CheckRating(std::string_view rating, std::string_view note, bool local_turn) {
  if (!OneOf(rating, {"up", "down", ""})) {
    return core::Wrap(ErrInvalidArgument, core::Format("rating %q", rating));
  }
  // The note is checked only for a local turn, and then whatever the rating, so clearing a rating
  // with "" does not excuse an overlong note. The limit counts characters, not bytes: 1000
  // two-byte letters pass.
  if (local_turn) {
    if (note.find('\0') != std::string_view::npos) {
      return core::Wrap(ErrInvalidArgument, "the note holds a NUL character");
    }
    if (core::RuneCount(note) > kMaxLocalRatingNoteRunes) {
      return core::Wrap(ErrInvalidArgument, "the note is longer than 1000 characters");
    }
  }
  return core::Error();
}

// ---- Review runs ----

bool DecisionOffered(const pb::ReviewRun& run) {
  // DecideReviewRun sends the task, digest and revision tested here, so loosening a condition
  // would let it send a decision with blank identifying data.
  return run.state() == "waiting_review" && run.has_draft() && !run.task_id().empty() &&
         !run.draft_digest().empty() && run.revision() >= 1;
}

bool ResumeOffered(const pb::ReviewRun& run) {
  return run.can_resume() && OneOf(run.state(), {"querying", "drafting"});
}

core::Result<pb::ReviewDecision> ReviewDecisionFromText(std::string_view decision) {
  if (decision == "approve") return pb::REVIEW_DECISION_APPROVE;
  if (decision == "reject") return pb::REVIEW_DECISION_REJECT;
  return core::Wrap(ErrInvalidArgument, core::Format("decision %q", decision));
}

// The offset counts runs, not pages: the third page starts at offset 100.
pb::ListReviewRunsRequest PendingRunsRequest(int32_t offset) {
  pb::ListReviewRunsRequest r;
  r.set_pending_only(true);
  r.set_limit(kPendingRunsPage);
  r.set_offset(offset);
  return r;
}

// Leaves pending_only unset, so the list is not limited to runs awaiting a decision. The
// conversation identifier is also what makes ListReviewRuns accept an UNIMPLEMENTED answer.
pb::ListReviewRunsRequest ConversationRunsRequest(const std::string& conversation_id) {
  pb::ListReviewRunsRequest r;
  r.set_conversation_id(conversation_id);
  r.set_limit(kConversationRunsLimit);
  return r;
}

core::Result<pb::ListReviewRunsResponse> ListReviewRuns(AssistantServiceClient& client,
                                                        const core::Context& ctx,
                                                        const pb::ListReviewRunsRequest& request) {
  grpccall::CallContext call(ctx);
  pb::ListReviewRunsResponse response;
  grpc::Status status = client.ListReviewRuns(call.get(), request, &response);
  // Success is tested before the context, so a response that arrived is kept even if the context
  // has ended since. For the pending list, which has no conversation identifier, UNIMPLEMENTED
  // remains an error.
  if (status.ok()) return response;
  if (ctx.Done()) return ctx.Err();
  if (!request.conversation_id().empty() &&
      status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
    return pb::ListReviewRunsResponse();
  }
  return grpccall::StatusError(status);
}

core::Result<pb::ReviewRun> DecideReviewRun(AssistantServiceClient& client,
                                            const core::Context& ctx, const pb::ReviewRun& seen,
                                            pb::ReviewDecision decision,
                                            const std::string& request_id) {
  // Both checks run before any call, so a refusal here means nothing was sent.
  if (!DecisionOffered(seen)) {
    return core::Wrap(ErrInvalidArgument, "the run is not waiting for a decision");
  }
  if (decision != pb::REVIEW_DECISION_APPROVE && decision != pb::REVIEW_DECISION_REJECT) {
    return core::Wrap(ErrInvalidArgument, "a decision approves or rejects");
  }
  pb::DecideReviewTaskRequest request;
  request.set_task_id(seen.task_id());
  // The identifier comes from the caller, unlike in SaveConversation, so a caller repeating a
  // decision can send the same one again.
  request.set_request_id(request_id);
  // Revision and digest are taken from the run the user saw, not from a newly read one, which ties
  // the decision to that draft.
  request.set_expected_revision(seen.revision());
  request.set_draft_digest(seen.draft_digest());
  request.set_decision(decision);
  grpccall::CallContext call(ctx);
  pb::DecideReviewTaskResponse response;
  grpc::Status status = client.DecideReviewTask(call.get(), request, &response);
  if (!status.ok()) return ctx.Done() ? ctx.Err() : grpccall::StatusError(status);
  // This is checked after the call succeeded, so ErrRunMismatch does not mean that the decision
  // was not recorded.
  if (response.run().id() != seen.id()) {
    return core::Wrap(ErrRunMismatch,
                      core::Format("decided %q, got %q", seen.id(), response.run().id()));
  }
  return response.run();
}

core::Result<pb::ReviewRun> ReloadReviewRun(AssistantServiceClient& client,
                                            const core::Context& ctx, const std::string& id) {
  pb::GetReviewRunRequest request;
  request.set_id(id);
  grpccall::CallContext call(ctx);
  pb::GetReviewRunResponse response;
  grpc::Status status = client.GetReviewRun(call.get(), request, &response);
  if (!status.ok()) return ctx.Done() ? ctx.Err() : grpccall::StatusError(status);
  // A response without a run reads as one with an empty identifier, so it also ends as a mismatch
  // for a non-empty id.
  if (response.run().id() != id) {
    return core::Wrap(ErrRunMismatch,
                      core::Format("asked for %q, got %q", id, response.run().id()));
  }
  return response.run();
}

// ---- Conversation catalogue ----

namespace {

core::Result<pb::ListConversationsResponse> ListPage(AssistantServiceClient& client,
                                                     const core::Context& ctx,
                                                     const pb::ListConversationsRequest& request) {
  grpccall::CallContext call(ctx);
  pb::ListConversationsResponse response;
  grpc::Status status = client.ListConversations(call.get(), request, &response);
  if (!status.ok()) return ctx.Done() ? ctx.Err() : grpccall::StatusError(status);
  return response;
}

// The result has two layers: an error when the lookup failed, and an empty optional when it
// succeeded but found nothing. Archived conversations are included, so OpenWorkItemConversation
// returns an archived one instead of creating another.
core::Result<std::optional<pb::ConversationMetadata>> FirstOfWorkItem(
    AssistantServiceClient& client, const core::Context& ctx,
    const pb::WorkItemReference& work_item) {
  pb::ListConversationsRequest request;
  request.set_include_archived(true);
  request.set_limit(kCataloguePage);
  *request.mutable_work_item() = work_item;
  auto page = ListPage(client, ctx, request);
  if (!page.ok()) return page.error();
  if (page->conversations().empty()) return std::optional<pb::ConversationMetadata>();
  return std::optional<pb::ConversationMetadata>(page->conversations(0));
}

}  // namespace

core::Result<std::vector<pb::ConversationMetadata>> ListCatalogue(AssistantServiceClient& client,
                                                                  const core::Context& ctx) {
  std::vector<pb::ConversationMetadata> out;
  // Holds all tokens so far, not just the last, so longer loops are caught too: with "a", "b",
  // "a", the third page ends the walk.
  std::set<std::string> seen_tokens;
  pb::ListConversationsRequest request;
  request.set_include_archived(true);
  request.set_limit(kCataloguePage);
  for (int pages = 0; pages < kMaxCataloguePages; ++pages) {
    auto page = ListPage(client, ctx, request);
    // A failure on a later page drops the entries already gathered; callers get the full catalogue
    // or an error, never a part.
    if (!page.ok()) return page.error();
    for (auto& c : *page->mutable_conversations()) out.push_back(std::move(c));
    const std::string& next = page->next_page_token();
    if (next.empty()) return out;
    // A token handed out twice would page forever.
    if (!seen_tokens.insert(next).second) {
      return core::Errorf("assistant: conversation catalogue repeats page token %q", next);
    }
    // The token refers into the current page, which is destroyed at the end of this pass, so it is
    // copied into the request now.
    request.set_page_token(next);
  }
  // Reached only when the last permitted page still names a successor; a catalogue of exactly
  // kMaxCataloguePages pages returns normally from inside the loop.
  return core::Errorf("assistant: conversation catalogue longer than %d pages", kMaxCataloguePages);
}

core::Result<pb::ConversationMetadata> SaveConversation(AssistantServiceClient& client,
                                                        const core::Context& ctx,
                                                        const std::string& conversation_id,
                                                        int64_t known_version,
                                                        const ConversationChange& change) {
  pb::SaveConversationMetadataRequest request;
  request.set_conversation_id(conversation_id);
  request.set_request_id(FreshRequestId());
  request.set_expected_version(known_version);
  // Presence decides what is sent, not the value: pinned set to false is sent and unpins, while an
  // unset pinned is left out.
  if (change.title) request.set_title(*change.title);
  if (change.pinned) request.set_pinned(*change.pinned);
  if (change.archived) request.set_archived(*change.archived);
  grpccall::CallContext call(ctx);
  pb::SaveConversationMetadataResponse response;
  grpc::Status status = client.SaveConversationMetadata(call.get(), request, &response);
  if (status.ok()) return response.conversation();
  if (ctx.Done()) return ctx.Err();
  if (status.error_code() == grpc::StatusCode::ABORTED) {
    // The text keeps the backend's own message while the cause stays ErrVersionConflict, so the
    // conflict can be recognised without reading the text.
    return core::Error::WithCause(
        ErrVersionConflict.text() + ": " + grpccall::StatusError(status).text(),
        ErrVersionConflict);
  }
  return grpccall::StatusError(status);
}

core::Result<pb::ConversationMetadata> OpenWorkItemConversation(
    AssistantServiceClient& client, const core::Context& ctx,
    const pb::WorkItemReference& work_item, const std::string& title) {
  auto found = FirstOfWorkItem(client, ctx, work_item);
  if (!found.ok()) return found.error();
  // An existing conversation is returned unchanged; the title is used only when a new one is
  // created.
  if (*found) return **found;

  pb::SaveConversationMetadataRequest request;
  request.set_conversation_id(core::NewUuidV4().String());
  request.set_request_id(FreshRequestId());
  // Version 0 marks the entry as new, and the conversation identifier is generated here rather
  // than by the backend.
  request.set_expected_version(0);
  request.set_title(title);
  *request.mutable_work_item() = work_item;
  grpccall::CallContext call(ctx);
  pb::SaveConversationMetadataResponse response;
  grpc::Status status = client.SaveConversationMetadata(call.get(), request, &response);
  if (status.ok()) return response.conversation();
  if (ctx.Done()) return ctx.Err();
  // Only ALREADY_EXISTS leads to a second lookup. If that finds nothing either, the original
  // ALREADY_EXISTS status is returned, so there is no loop of retries.
  if (status.error_code() != grpc::StatusCode::ALREADY_EXISTS) return grpccall::StatusError(status);
  auto again = FirstOfWorkItem(client, ctx, work_item);
  if (!again.ok()) return again.error();
  if (*again) return **again;
  return grpccall::StatusError(status);
}

// ---- JSON for the interface ----

core::Result<std::string> InterfaceJson(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // Without this the printer would turn conversation_id into conversationId. Other options keep
  // their defaults: plain fields holding zero, false or an empty string are left out, and 64-bit
  // integers are written as strings.
  options.preserve_proto_field_names = true;
  std::string out;
  auto status = google::protobuf::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) {
    return core::Errorf("assistant: encode %s as JSON: %s", message.GetTypeName(),
                        std::string(status.message()));
  }
  return out;
}

}  // namespace tessaron::assistantv1

/*
 * Takes one assistant action from the interface, runs it on the local chat or the backend, and
 * returns JSON text or an error worded for the user. Assistant chooses the road, sets up the time
 * limit and the organisation fence, and calls AssistantCall, which applies the channel gates and
 * hands the action to its handler. Handlers return errors with their gRPC codes still attached;
 * Assistant alone then decides between switch, timeout, cancellation and failure, and translates
 * what is left. Chat turns and reply preparation go through a relay whose callbacks borrow the
 * caller's RouterDeps, so these must live until the call returns.
 */
#include "frontend/desktop/assistantbridge/router.h"

#include <cstdlib>
#include <memory>

#include "backend/apijson/apijson.h"
#include "backend/grpccall/grpccall.h"
#include "backend/services/assistant/api/relay.h"
#include "backend/services/assistant/api/rules.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "frontend/desktop/assistantbridge/stream.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::assistantbridge {

namespace {

using Stub = pb::AssistantService::StubInterface;

// Keeps the gRPC code in the error, because AssistantError later picks the user's sentence by that
// code.
core::Error StatusErr(grpc::StatusCode code, std::string_view message) {
  return grpccall::StatusError(grpc::Status(code, std::string(message)));
}

core::Result<std::string> Marshal(const google::protobuf::Message& m) {
  return apijson::Marshal(m, apijson::kAssistant);
}

// Passes a failed call's error on untouched, so its status code survives for Assistant.
template <typename Response>
core::Result<std::string> MarshalResult(const core::Result<Response>& r) {
  if (!r.ok()) return r.error();
  return Marshal(*r);
}

// Serves both the channel gate in AssistantCall and the refusal in LocalOnly. A new review action
// must be added here as well as to the dispatch, or it would run in channels that forbid review.
bool IsReviewAction(std::string_view action) {
  return action == "prepare-reply" || action == "get-review-run" || action == "list-review-runs" ||
         action == "resume-review-run" || action == "decide-review-task";
}

// An exchange that fails every call with the sentence for a missing exchange.
modelcall::ExchangeResult Missing(std::string_view sentence) {
  // FAILED_PRECONDITION is one of the codes whose message AssistantError shows as it stands, so
  // the sentence can reach the user unchanged.
  return {{}, 0, StatusErr(grpc::StatusCode::FAILED_PRECONDITION, sentence)};
}

// The store that holds the turn decides the road. A turn of the local chat is cut there without a
// backend call; any other goes to the backend first.
core::Result<std::string> Truncate(const RouterDeps& deps, const core::Context& ctx,
                                   const AssistantRequest& req) {
  const LocalChat& local = deps.local;
  if (local.hasTurn && local.hasTurn(req.conversationID, req.requestID)) {
    pb::TruncateConversationResponse out;
    out.set_hidden(local.truncate ? local.truncate(req.conversationID, req.requestID) : 0);
    return Marshal(out);
  }
  pb::TruncateConversationRequest in;
  in.set_conversation_id(req.conversationID);
  in.set_request_id(req.requestID);
  auto r = grpccall::Unary(*deps.assistant, &Stub::TruncateConversation, ctx, in);
  if (!r.ok()) return r.error();
  // Runs only after the backend has succeeded, so a failed call leaves the local chat as it was.
  // The turn is not known locally, hence the empty request ID, and the local count is dropped in
  // favour of the backend's answer.
  if (local.truncate) (void)local.truncate(req.conversationID, "");
  return Marshal(*r);
}

core::Result<std::string> Rate(const RouterDeps& deps, const core::Context& ctx,
                               const AssistantRequest& req) {
  const LocalChat& local = deps.local;
  if (local.hasTurn && local.hasTurn(req.conversationID, req.requestID)) {
    // A local turn's rating never reaches the backend, so it has to be validated here. The backend
    // road below sends the rating without this check.
    if (core::Error err = pilotchat::validateLocalChatRating(req.rating, req.note)) return err;
    if (local.rate) local.rate(req.conversationID, req.requestID, req.rating, req.note);
    return Marshal(pb::RateTurnResponse());
  }
  pb::RateTurnRequest in;
  in.set_conversation_id(req.conversationID);
  in.set_request_id(req.requestID);
  in.set_rating(req.rating);
  in.set_note(req.note);
  auto r = grpccall::Unary(*deps.assistant, &Stub::RateTurn, ctx, in);
  if (!r.ok()) return r.error();
  // Repeats the accepted rating to the local chat; a rating the backend refuses has already
  // returned above.
  if (local.rate) local.rate(req.conversationID, req.requestID, req.rating, req.note);
  return Marshal(*r);
}

// The backend's list comes first and local turns are merged into it. If the backend call fails the
// whole action fails, even when the local chat holds turns.
core::Result<std::string> History(const RouterDeps& deps, const core::Context& ctx,
                                  const AssistantRequest& req) {
  pb::ListTurnsRequest in;
  in.set_conversation_id(req.conversationID);
  auto r = grpccall::Unary(*deps.assistant, &Stub::ListTurns, ctx, in);
  if (!r.ok()) return r.error();
  if (!deps.local.mergeHistory) return Marshal(*r);
  auto merged = deps.local.mergeHistory(req.conversationID, *r);
  // An empty result from mergeHistory means the backend's list is returned as it came.
  return Marshal(merged ? *merged : *r);
}

core::Result<std::string> DecideReviewTask(const RouterDeps& deps, const core::Context& ctx,
                                           const AssistantRequest& req) {
  pb::DecideReviewTaskRequest in;
  // The match is exact: "Approve" or an empty decision is refused before any call is made.
  if (req.decision == "approve") {
    in.set_decision(pb::REVIEW_DECISION_APPROVE);
  } else if (req.decision == "reject") {
    in.set_decision(pb::REVIEW_DECISION_REJECT);
  } else {
    return StatusErr(grpc::StatusCode::INVALID_ARGUMENT, kInvalidDecision);
  }
  in.set_task_id(req.taskID);
  in.set_request_id(req.requestID);
  in.set_expected_revision(req.expectedRevision);
  in.set_draft_digest(req.draftDigest);
  auto r = grpccall::Unary(*deps.assistant, &Stub::DecideReviewTask, ctx, in);
  if (!r.ok()) return r.error();
  // The approval is already recorded at this point, so the poll's result is ignored and cannot
  // turn the decision into a failure. A rejection skips the poll.
  if (in.decision() == pb::REVIEW_DECISION_APPROVE && deps.local.pollApprovedReviewTasks) {
    // The poll's context descends from the action's, so it ends at the earlier of the two limits:
    // with 10 s of the action left, it gets 10 s and not 20.
    auto [poll, cancel] = core::Context::WithTimeout(ctx, kReviewPollLimit);
    (void)deps.local.pollApprovedReviewTasks(poll);
    cancel();
  }
  return Marshal(*r);
}

core::Result<std::string> ListReviewRuns(const RouterDeps& deps, const core::Context& ctx,
                                         const AssistantRequest& req) {
  pb::ListReviewRunsRequest in;
  in.set_conversation_id(req.conversationID);
  in.set_pending_only(req.pendingOnly);
  in.set_limit(req.limit);
  in.set_offset(req.offset);
  auto r = grpccall::Unary(*deps.assistant, &Stub::ListReviewRuns, ctx, in);
  if (!r.ok()) {
    // A backend without this method counts as having no runs for a conversation, so the answer is
    // an empty list. Without a conversation ID the same UNIMPLEMENTED is returned as an error.
    if (grpccall::StatusCodeOf(r.error()) == grpc::StatusCode::UNIMPLEMENTED &&
        !req.conversationID.empty()) {
      return Marshal(pb::ListReviewRunsResponse());
    }
    return r.error();
  }
  return Marshal(*r);
}

// The road of local builds while the mock pilot gives no answers of its own: the pilot's local
// chat alone.
core::Result<std::string> LocalOnly(const RouterDeps& deps, const AssistantRequest& req) {
  const LocalChat& local = deps.local;
  std::optional<core::Context> window =
      deps.windowContext ? deps.windowContext() : std::optional<core::Context>();
  auto [ctx, cancel] =
      core::Context::WithTimeout(window ? *window : core::Context::Background(), deps.limit);
  // This answer stands unless a branch below replaces it: for an action not named here, for a
  // message without tryTurn, and for an unanswered turn when modelReady is not set.
  core::Result<std::string> out = core::Error::New(kBackendUnavailable);
  if (req.action == "message") {
    if (local.modelReady && !local.modelReady()) {
      out = core::Error::New(kLocalModelNeeded);
    } else if (local.tryTurn) {
      auto [json, answered] = local.tryTurn(ctx, req);
      if (answered) {
        out = std::move(json);
      } else if (local.modelReady) {
        // Reached only when modelReady exists and has said yes, so the fault lies with a model
        // that is set up but gave no answer.
        out = core::Error::New(kLocalModelFailed);
      }
    }
  } else if (IsReviewAction(req.action)) {
    out = core::Error::New(kLocalNoReviewRuns);
  } else if (req.action == "history") {
    // Merges into an empty backend list, so the history consists of whatever the local chat
    // supplies.
    std::optional<pb::ListTurnsResponse> merged =
        local.mergeHistory ? local.mergeHistory(req.conversationID, pb::ListTurnsResponse())
                           : std::nullopt;
    out = Marshal(merged ? *merged : pb::ListTurnsResponse());
  } else if (req.action == "truncate") {
    pb::TruncateConversationResponse r;
    r.set_hidden(local.truncate ? local.truncate(req.conversationID, req.requestID) : 0);
    out = Marshal(r);
  } else if (req.action == "rate") {
    if (core::Error err = pilotchat::validateLocalChatRating(req.rating, req.note)) {
      // Assistant returns this road's result directly, without its own translation, so the error
      // has to be translated here.
      out = AssistantError(err);
    } else {
      if (local.rate) local.rate(req.conversationID, req.requestID, req.rating, req.note);
      out = Marshal(pb::RateTurnResponse());
    }
  }
  cancel();
  return out;
}

}  // namespace

bool ReviewAllowed(std::string_view channel) {
  return channel == "beta" || channel == "local" || channel == "stage" || channel == "development";
}

// The empty channel counts here but not in ReviewAllowed, while "beta" and "stage" are allowed
// there and not here.
bool MockPilotChannel(std::string_view channel) {
  return channel.empty() || channel == "development" || channel == "local";
}

bool MockPilotSwitchOn(std::string_view channel) {
  // getenv gives null for an unset variable, which must be tested before the comparison. Values
  // such as "true" or "01" leave the switch off.
  const char* v = std::getenv("TESSARON_LOCAL_MOCK_PILOT");
  return v != nullptr && std::string_view(v) == "1" && MockPilotChannel(channel);
}

// One filled member is enough; a revision of 0 counts as not given.
bool HasWorkflowFields(const AssistantRequest& req) {
  return !req.workflowID.empty() || req.workflowRevision != 0 || !req.stepID.empty();
}

// Turns a failure into what the user reads. Anything without a gRPC status, and any code not
// listed, becomes the general sentence, so raw server text for codes such as INTERNAL or
// UNAVAILABLE is not shown.
core::Error AssistantError(const core::Error& err) {
  if (!err) return err;
  auto status = grpccall::StatusOf(err);
  if (!status) return core::Error::New(kCouldNotFinish);
  switch (status->error_code()) {
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::ABORTED:
      // The message is kept but the code is dropped, so a caller can no longer tell these five
      // apart.
      return core::Error::New(status->error_message());
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::PERMISSION_DENIED:
      // These two keep their code, so a caller can still recognise a missing or forbidden item.
      return StatusErr(status->error_code(), status->error_message());
    case grpc::StatusCode::UNAUTHENTICATED:
      return core::Error::New(kSignInAgain);
    default:
      return core::Error::New(kCouldNotFinish);
  }
}

pb::Ask WorkflowAssistantAsk(const AssistantRequest& req, std::string_view channel) {
  pb::Ask ask;
  ask.set_conversation_id(req.conversationID);
  ask.set_request_id(req.requestID);
  ask.set_message(req.message);
  ask.set_page(req.page);
  ask.set_document_id(req.documentID);
  ask.set_visible_text(req.visibleText);
  const bool recognised = assistantv1::AssistantChannelRecognised(channel);
  ask.set_tool_protocol_version(recognised ? 2 : 1);
  ask.set_refresh_data(req.refreshData);
  // In an unrecognised channel these members stay unset. AssistantCall has already refused
  // requests that carry them there, so on that road nothing is lost silently.
  if (recognised) {
    ask.set_workflow_id(req.workflowID);
    ask.set_workflow_revision(req.workflowRevision);
    ask.set_step_id(req.stepID);
  }
  ask.set_relay_streaming(true);
  ask.set_browser_source_id(req.browserSourceID);
  ask.set_browser_research(req.browserResearch);
  ask.set_browser_start_url(req.browserStartURL);
  return ask;
}

core::Error CheckMeasurements(const pb::Reply& reply, bool refreshData) {
  // An empty error means the reply is accepted. A turn that did not ask for fresh data is not
  // checked at all.
  if (!refreshData || reply.intent() == "clarify") return {};
  // A feedback reply is refused even when it carries measurements.
  if (reply.intent() == "feedback" || reply.measurements().empty()) {
    return StatusErr(grpc::StatusCode::FAILED_PRECONDITION, kMeasurementsNeedUpdate);
  }
  // One bad measurement refuses the whole reply: with three of them and only the second stale, the
  // turn still fails.
  for (const auto& m : reply.measurements()) {
    if (!m.has_computed_at() || !assistantv1::ValidTimestamp(m.computed_at()) || m.stale()) {
      return StatusErr(grpc::StatusCode::FAILED_PRECONDITION, kMeasurementsStale);
    }
  }
  return {};
}

void WithClientBuild(grpc::ClientContext* call) {
  connection::BuildMetadata build = connection::clientBuildMetadata();
  for (const auto& [key, value] : build) {
    // AddMetadata appends and does not replace, so adding the key here too would send it twice.
    if (key == "x-tessaron-client-os") continue;  // the connection's interceptor adds it
    call->AddMetadata(key, value);
  }
}

core::Result<std::string> Assistant(const RouterDeps& deps, const AssistantRequest& req) {
  // Both local roads return before the fence and the session handling below, which concern the
  // backend connection.
  if (deps.mockSwitch) {
    if (deps.mock != nullptr) return deps.mock->Assistant(req);
    return LocalOnly(deps, req);
  }
  if (deps.assistant == nullptr) return core::Error::New(kBackendUnavailable);

  std::optional<core::Context> window =
      deps.windowContext ? deps.windowContext() : std::optional<core::Context>();
  // Two nested contexts: the outer carries the time limit, the inner can be cancelled by itself.
  // Keeping them apart lets the code below tell a timeout from a cancellation.
  auto [limited, cancelLimit] =
      core::Context::WithTimeout(window ? *window : core::Context::Background(), deps.limit);
  auto [call, cancelCall] = core::Context::WithCancel(limited);

  std::optional<core::Context> fenceCtx;
  std::unique_ptr<core::ScopedOnDone> tie;
  if (deps.fence != nullptr) {
    connection::RpcScope::State st = deps.fence->current();
    // A paused fence refuses the action before anything is sent. Both contexts are cancelled
    // first, because this return skips the cleanup at the end.
    if (st.paused) {
      cancelCall();
      cancelLimit();
      return core::Error::New(kSwitchInProgress);
    }
    // Keeps the context that was current at the start, so a switch that begins and completes
    // during the call is still noticed afterwards.
    fenceCtx = st.ctx;
    // The end of the fence's context (an organisation switch) cancels the call; an ended one
    // cancels it at once.
    tie = std::make_unique<core::ScopedOnDone>(st.ctx, cancelCall);
  }

  core::Result<std::string> out = AssistantCall(deps, call, req);
  // Detaches the callback on the fence before the outcome is judged; from here on the end of the
  // fence's context no longer cancels the call.
  tie.reset();

  core::Result<std::string> answer = std::move(out);
  // The order matters, since a switch or an expired limit also cancels the inner context. Tested
  // last, plain cancellation cannot hide the real cause. These branches replace a successful
  // answer too: one that arrives just as the company changes is dropped.
  if (fenceCtx && fenceCtx->Done()) {
    answer = StatusErr(grpc::StatusCode::CANCELLED, kCompanyChanged);
  } else if (limited.Done() && core::Is(limited.Err(), core::ErrDeadlineExceeded)) {
    // The reason is checked because the outer context also ends when the window's does; that case
    // falls through to the cancellation sentence.
    answer = StatusErr(grpc::StatusCode::DEADLINE_EXCEEDED, kTookTooLong);
  } else if (call.Done()) {
    answer = StatusErr(grpc::StatusCode::CANCELLED, kRequestCancelled);
  } else if (!answer.ok()) {
    // Must come before the translation, because AssistantError drops the code for UNAUTHENTICATED.
    if (grpccall::StatusCodeOf(answer.error()) == grpc::StatusCode::UNAUTHENTICATED &&
        deps.sessionLost) {
      deps.sessionLost();
    }
    answer = AssistantError(answer.error());
  }
  // Cancelling any earlier would make call.Done() true and turn each finished answer into a
  // cancellation.
  cancelCall();
  cancelLimit();
  return answer;
}

core::Result<std::string> AssistantCall(const RouterDeps& deps, const core::Context& ctx,
                                        const AssistantRequest& req) {
  // Applies to each action, not just "message": a "history" request with a step ID is refused as
  // well in an unrecognised channel.
  if (HasWorkflowFields(req) && !assistantv1::AssistantChannelRecognised(deps.channel)) {
    return StatusErr(grpc::StatusCode::FAILED_PRECONDITION, kWorkflowUnavailable);
  }
  if (IsReviewAction(req.action) && !ReviewAllowed(deps.channel)) {
    return StatusErr(grpc::StatusCode::FAILED_PRECONDITION, kReviewUnavailable);
  }
  const std::string& a = req.action;
  if (a == "prepare-reply" || a == "resume-review-run") return PrepareReply(deps, ctx, req);
  if (a == "get-review-run") {
    pb::GetReviewRunRequest in;
    in.set_id(req.runID);
    return MarshalResult(grpccall::Unary(*deps.assistant, &Stub::GetReviewRun, ctx, in));
  }
  if (a == "list-review-runs") return ListReviewRuns(deps, ctx, req);
  if (a == "decide-review-task") return DecideReviewTask(deps, ctx, req);
  if (a == "history") return History(deps, ctx, req);
  if (a == "truncate") return Truncate(deps, ctx, req);
  if (a == "rate") return Rate(deps, ctx, req);
  if (a == "message") {
    // The local chat needs both functions and its own consent. If it then gives no answer, the
    // turn goes on to the backend.
    if (deps.local.shouldRun && deps.local.tryTurn && deps.local.shouldRun(req)) {
      auto [json, answered] = deps.local.tryTurn(ctx, req);
      if (answered) return json;
    }
    return RelayChatTurn(deps, ctx, req);
  }
  return StatusErr(grpc::StatusCode::INVALID_ARGUMENT, kInvalidAction);
}

namespace {

// What every relayed call of a turn or a reply run carries: the channel, the signed-in
// organisation (which fixes the turn's organisation), the build on each call, the grace after
// the last frame.
assistantv1::RelayOptions RelayOptionsFor(const RouterDeps& deps) {
  assistantv1::RelayOptions options;
  options.channel = deps.channel;
  options.organization_id = deps.organizationID;
  // Holds deps by reference, so the options must not outlive them. The build metadata goes on
  // first, then the additions of deps.configureCall.
  options.configure_call = [&deps](grpc::ClientContext* call) {
    WithClientBuild(call);
    if (deps.configureCall) deps.configureCall(call);
  };
  options.finish_grace = deps.finishGrace;
  return options;
}

}  // namespace

core::Result<std::string> RelayChatTurn(const RouterDeps& deps, const core::Context& ctx,
                                        const AssistantRequest& req) {
  // Assistant has made this check already; it is repeated for callers that come here directly.
  if (deps.assistant == nullptr) return core::Error::New(kBackendUnavailable);
  // With an inference origin set, connecting the tunnel is not the remedy, so the user is told to
  // check the connection instead.
  const std::string_view missing =
      deps.inferenceOrigin ? kInferenceUnavailable : kConnectTunnelChat;
  modelcall::InferenceExchange exchange = deps.exchange;
  // A missing exchange is replaced by one that fails when it is called, so the relay receives a
  // callable in either case. The captured view points at a constant, which outlives the lambda.
  if (!exchange) {
    exchange = [missing](const core::Context&, std::string_view) { return Missing(missing); };
  }
  modelcall::InferenceStreamExchange streamExchange = deps.streamExchange;
  if (!streamExchange) {
    streamExchange = [missing](const core::Context&, std::string_view,
                               const std::function<void(const modelcall::Delta&)>&) {
      return Missing(missing);
    };
  }

  // Belongs to this turn alone. The callbacks below refer to it, so it has to outlive the relay
  // call.
  AssistantStream stream(deps.emit, req.requestID,
                         deps.timers != nullptr ? *deps.timers : DefaultStreamTimers());
  assistantv1::RelayOptions options = RelayOptionsFor(deps);
  options.on_step = [&stream](const pb::StreamStep& s) { stream.step(s); };
  options.on_delta = [&stream](const modelcall::Delta& d) { stream.delta(d); };
  options.on_round_start = [&stream] { stream.startRound(); };
  options.on_round_end = [&stream](bool toolCalls) { stream.endRound(toolCalls); };
  options.on_answer = [&stream] { stream.flush(); };
  options.accept_reply = [&stream](const pb::Reply& reply, bool refreshData) {
    // Sends out text still held back before the reply is judged, so the check does not overtake
    // it.
    stream.flush();
    return CheckMeasurements(reply, refreshData);
  };
  auto r = assistantv1::RunChatTurn(*deps.assistant, ctx, WorkflowAssistantAsk(req, deps.channel),
                                    exchange, streamExchange, options);
  // Comes before the error test, so the stream is closed on failure as well.
  stream.close();
  if (!r.ok()) return r.error();
  return Marshal(r->reply());
}

// Starts a run or resumes one, and the first message differs: a start carries an ask and no run
// ID, a resume only the run ID. Mixing them up is refused before the relay begins.
core::Result<std::string> PrepareReply(const RouterDeps& deps, const core::Context& ctx,
                                       const AssistantRequest& req) {
  if (deps.assistant == nullptr) return core::Error::New(kBackendUnavailable);
  pb::PrepareReplyViaTunnelRequest first;
  if (req.action == "prepare-reply") {
    if (!req.runID.empty()) return StatusErr(grpc::StatusCode::INVALID_ARGUMENT, kStartWithRun);
    pb::Ask* ask = first.mutable_ask();
    ask->set_conversation_id(req.conversationID);
    ask->set_request_id(req.requestID);
    ask->set_message(req.message);
    ask->set_page(req.page);
    ask->set_document_id(req.documentID);
    ask->set_visible_text(req.visibleText);
    ask->set_refresh_data(req.refreshData);
    // Fixed at 1 here, whereas a chat turn uses 2 in a recognised channel.
    ask->set_tool_protocol_version(1);
  } else {
    if (req.runID.empty()) return StatusErr(grpc::StatusCode::INVALID_ARGUMENT, kRunRequired);
    first.set_run_id(req.runID);
  }
  const std::string_view missing =
      deps.inferenceOrigin ? kInferenceUnavailable : kConnectTunnelPrepare;
  modelcall::InferenceExchange exchange = deps.exchange;
  if (!exchange) {
    exchange = [missing](const core::Context&, std::string_view) { return Missing(missing); };
  }
  assistantv1::RelayOptions options = RelayOptionsFor(deps);
  // No stream callbacks are set, so nothing is shown while the run works. The first message is
  // moved away and must not be read afterwards.
  auto r = assistantv1::RunPreparation(*deps.assistant, ctx, std::move(first), exchange, options);
  if (!r.ok()) return r.error();
  return Marshal(*r);
}

}  // namespace tessaron::assistantbridge

/*
 * Continues a workflow run over one of two streaming calls and hands back its JSON only once the
 * id inside matches the run asked for. On the relay, ContinueRunViaTunnel passes each frame it
 * reads to ContinuationMachine::OnFrame, runs the exchange for the step that comes back, and gives
 * the outcome to OnCallResult, which builds the next frame to write. Those two calls must
 * alternate, and the machine's flags refuse any other order. On the server road, ContinueRunServer
 * passes the first frame that is not a heartbeat to ReadServerResult.
 */
#include "backend/services/work/api/continuation.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/assistant/api/relay.h"
#include "backend/services/assistant/api/relay_machine.h"
#include "backend/services/work/api/workflows.h"

namespace tessaron::workv1 {

namespace {

core::Error Internal(std::string_view message) {
  return Refusal(grpc::StatusCode::INTERNAL, message);
}

// The error a broken stream leaves: the context's end, the call's status, or the end of the
// stream before the run.
core::Error StreamError(const core::Context& ctx, const grpc::Status& status) {
  // The context is asked first, because its end also breaks the call and the caller should see
  // that cause rather than the status it led to.
  if (ctx.Done()) return ctx.Err();
  if (status.ok()) return assistantv1::ErrEndOfStream;
  return grpccall::StatusError(status);
}

}  // namespace

core::Error CheckContinueParams(const ContinueParams& params) {
  // ContinueParams starts the revision at 0, so this test catches an unset revision as well as a
  // negative one.
  if (params.run_id.empty() || params.request_id.empty() || params.expected_revision <= 0) {
    return Refusal(grpc::StatusCode::INVALID_ARGUMENT, kContinuationArgumentsRequired);
  }
  return {};
}

core::Error CheckContinuedRun(std::string_view run_json, std::string_view run_id) {
  auto parsed = ParseWorkJson(run_json);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Internal(kInvalidContinuationIdentity);
  auto id = parsed->find("id");
  // The order of the tests matters: the value is converted only once it is known to exist and be a
  // string, so {"id":7} is refused like a missing id.
  if (id == parsed->end() || !id->is_string() || id->get<std::string>() != run_id) {
    return Internal(kInvalidContinuationIdentity);
  }
  return {};
}

ContinuationMachine::ContinuationMachine(std::string run_id, bool has_exchange)
    : run_id_(std::move(run_id)), has_exchange_(has_exchange) {}

core::Result<ContinuationMachine::Step> ContinuationMachine::OnFrame(
    const pb::ContinueRunViaTunnelResponse& frame) {
  // A frame that comes before the last request was answered breaks the turn order. Setting ended_
  // makes the refusal final for both methods.
  if (ended_ || awaiting_result_) {
    ended_ = true;
    return Internal(kInvalidInferenceRequest);
  }
  Step step;
  if (!frame.run_json().empty()) {
    ended_ = true;
    if (!frame.inference_request().empty() || !frame.organization_id().empty()) {
      return Internal(kInvalidContinuationResult);
    }
    if (auto err = CheckContinuedRun(frame.run_json(), run_id_)) return err;
    step.done = true;
    step.run_json = frame.run_json();
    return step;
  }
  // relayed_ counts accepted answers, so after four of them the fifth request stops here, before
  // any exchange. The size limit is inclusive: 262144 bytes pass, 262145 do not.
  if (relayed_ >= kMaxRelayedCalls || frame.inference_request().empty() ||
      frame.inference_request().size() > kMaxInferenceRequestBytes ||
      frame.organization_id().empty()) {
    ended_ = true;
    return Internal(kInvalidInferenceRequest);
  }
  if (!has_exchange_) {
    ended_ = true;
    return Refusal(grpc::StatusCode::FAILED_PRECONDITION, kNoInferenceExchange);
  }
  // The assistant's reader gives the route members of one JSON object whose keys each occur
  // once, so the gateway cannot read another copy of "model" than the one checked here.
  auto call = assistantv1::ParseModelCall(frame.inference_request(), /*read_stream=*/false);
  // The first accepted request fixes the company for the whole stream: "org-1" followed by "org-2"
  // is refused.
  const bool same_company = organization_.empty() || frame.organization_id() == organization_;
  if (!call.ok() || call->model != kContinuationModel ||
      call->data_policy != kContinuationDataPolicy || !same_company) {
    ended_ = true;
    return Internal(kInvalidRouting);
  }
  organization_ = frame.organization_id();
  awaiting_result_ = true;
  step.request = frame.inference_request();
  step.organization_id = frame.organization_id();
  return step;
}

core::Result<pb::ContinueRunViaTunnelRequest> ContinuationMachine::OnCallResult(
    const modelcall::ExchangeResult& result) {
  if (ended_ || !awaiting_result_) {
    ended_ = true;
    return Internal(kInvalidInferenceResponse);
  }
  awaiting_result_ = false;
  // The error is looked at before the bounds, since a failed exchange may carry an empty body and
  // status 0, which would otherwise hide the cause.
  if (result.error) {
    ended_ = true;
    return result.error;
  }
  // A gateway failure such as 500 with a body is still an answer and goes to the service.
  if (result.body.empty() || result.body.size() > kMaxInferenceResponseBytes ||
      result.status < 100 || result.status > 599) {
    ended_ = true;
    return Internal(kInvalidInferenceResponse);
  }
  ++relayed_;
  pb::ContinueRunViaTunnelRequest answer;
  answer.set_inference_response(result.body);
  answer.set_inference_status(result.status);
  return answer;
}

core::Result<std::string> ContinueRunViaTunnel(WorkServiceClient& client, const core::Context& ctx,
                                               const ContinueParams& params,
                                               const modelcall::InferenceExchange& exchange) {
  if (auto err = CheckContinueParams(params)) return err;
  grpccall::CallContext call(ctx);
  if (core::Error err = call.Err(); !err.ok()) return err;

  ContinuationMachine machine(params.run_id, static_cast<bool>(exchange));
  auto stream = client.ContinueRunViaTunnel(call.get());
  pb::ContinueRunViaTunnelRequest first;
  first.set_run_id(params.run_id);
  first.set_request_id(params.request_id);
  first.set_expected_revision(params.expected_revision);

  core::Error err;
  std::string run_json;
  bool stopped = false;  // the desktop ended the exchange while the call still runs
  // A failed Write or Read leaves stopped false and err empty, so the reason is taken from the
  // stream's final status.
  if (stream->Write(first)) {
    for (;;) {
      pb::ContinueRunViaTunnelResponse frame;
      if (!stream->Read(&frame)) break;
      auto step = machine.OnFrame(frame);
      if (!step.ok()) {
        err = step.error();
        stopped = true;
        break;
      }
      if (step->done) {
        run_json = std::move(step->run_json);
        stopped = true;
        break;
      }
      core::Context call_ctx = modelcall::WithInferenceOrganization(ctx, step->organization_id);
      auto answer = machine.OnCallResult(exchange(call_ctx, step->request));
      if (!answer.ok()) {
        // If ctx ended during the exchange, its error replaces whatever the interrupted exchange
        // reported.
        err = ctx.Done() ? ctx.Err() : answer.error();
        stopped = true;
        break;
      }
      if (!stream->Write(*answer)) break;
    }
  }

  stream->WritesDone();
  // Having the run (or a refusal), the desktop does not wait for the service to end the call.
  if (stopped) call.get()->TryCancel();
  // After a cancel this status may only reflect the cancel, so it is used only when the stream
  // ended by itself.
  grpc::Status status = stream->Finish();
  if (err) return err;
  if (stopped) return run_json;
  return StreamError(ctx, status);
}

core::Result<std::string> ReadServerResult(const pb::ContinueRunResponse& frame,
                                           std::string_view run_id) {
  // An empty run_json that was set still selects this case; it is then refused by the JSON check.
  if (frame.event_case() != pb::ContinueRunResponse::kRunJson) {
    return Internal(kInvalidResponse);
  }
  if (auto err = CheckContinuedRun(frame.run_json(), run_id)) return err;
  return frame.run_json();
}

core::Result<std::string> ContinueRunServer(WorkServiceClient& client, const core::Context& ctx,
                                            const ContinueParams& params) {
  if (auto err = CheckContinueParams(params)) return err;
  grpccall::CallContext call(ctx);
  if (core::Error err = call.Err(); !err.ok()) return err;

  pb::ContinueRunRequest request;
  request.set_run_id(params.run_id);
  request.set_request_id(params.request_id);
  request.set_expected_revision(params.expected_revision);
  auto stream = client.ContinueRun(call.get(), request);

  pb::ContinueRunResponse frame;
  bool got = false;
  while ((got = stream->Read(&frame))) {
    if (!frame.has_heartbeat()) break;
  }
  if (got) call.get()->TryCancel();
  grpc::Status status = stream->Finish();
  // got tells the two ways out of the loop apart: false means the stream ended and frame holds no
  // result.
  if (!got) return StreamError(ctx, status);
  return ReadServerResult(frame, params.run_id);
}

}  // namespace tessaron::workv1

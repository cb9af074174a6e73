/*
 * Walks one relay stream through three states: waiting for a server frame, waiting for a
 * model-call result, ended. OnChatFrame and OnPreparationFrame settle what a frame is and hand
 * whatever is not progress, reply or run to OnModelCall, which checks the request, records its
 * company and count, and leaves the machine waiting for OnCallResult. A good result puts it back
 * to waiting for a frame, so requests and results must alternate. Errors from these methods pass
 * through End, after which further frames and results are refused.
 */
#include "backend/services/assistant/api/relay_machine.h"

#include <array>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::assistantv1 {

const core::Error ErrRelayProtocol = core::Error::New("assistant relay: internal error");

namespace {

struct Route {
  std::string_view model;
  std::string_view data_policy;
};

// The two routes a backend may ask for; anything else would send the company's data somewhere
// its data policy does not allow.
constexpr std::array<Route, 2> kRoutes = {{
    {"qwen3.8-27b", "internal_only"},
    {"deepseek/deepseek-v4.1-flash-1017", ""},
}};

core::Error Violation(std::string_view what) { return core::Wrap(ErrRelayProtocol, what); }

}  // namespace

int TurnModelCallLimit(std::string_view channel) {
  return AssistantChannelRecognised(channel) ? kTurnModelCalls : kTurnModelCallsUnrecognisedChannel;
}

// Errors come back wrapped in ErrRelayProtocol but leave the machine alone; OnModelCall ends the
// stream. With read_stream false, "stream" is not even type-checked, so a body with "stream":"yes"
// passes and the result says false.
core::Result<ModelCall> ParseModelCall(std::string_view body, bool read_stream) {
  auto parsed = core::ParseJson(body);
  if (!parsed.ok()) {
    return Violation(
        core::Format("model-call request is not valid JSON: %v", parsed.error().text()));
  }
  const core::Json& doc = *parsed;
  if (!doc.is_object()) return Violation("model-call request is not a JSON object");
  ModelCall call;
  if (auto err = core::ReadString(doc, "model", &call.model)) {
    return Violation(core::Format("model-call request: %v", err.text()));
  }
  if (auto err = core::ReadString(doc, "tessaron_data_policy", &call.data_policy)) {
    return Violation(core::Format("model-call request: %v", err.text()));
  }
  if (read_stream) {
    if (auto err = core::ReadBool(doc, "stream", &call.stream)) {
      return Violation(core::Format("model-call request: %v", err.text()));
    }
  }
  for (const Route& r : kRoutes) {
    // Model and policy must match as a pair: "qwen3.8-27b" without a policy is refused, and so is
    // the deepseek model with "internal_only", though each value appears in the table. An absent
    // policy reads as empty and so matches the second route.
    if (call.model == r.model && call.data_policy == r.data_policy) return call;
  }
  return Violation(
      core::Format("model-call request for model %q with data policy %q names no route", call.model,
                   call.data_policy));
}

// organization_ reads settings_, not the moved-from parameter; this works because settings_ is
// declared first in the class and members are initialised in declaration order.
RelayMachine::RelayMachine(Settings settings)
    : settings_(std::move(settings)), organization_(settings_.organization_id) {}

core::Error RelayMachine::End(core::Error err) {
  state_ = State::kEnded;
  return err;
}

core::Result<RelayMachine::Frame> RelayMachine::OnChatFrame(const pb::ChatViaTunnelResponse& f) {
  if (settings_.kind != Kind::kChatTurn) return End(Violation("chat frame on a preparation"));
  if (state_ != State::kAwaitingFrame) return End(Violation("frame out of turn"));
  Frame out;
  // Progress leaves the state as it is, so any number of progress frames may come before a request
  // or the reply, and they do not count as calls.
  if (f.has_progress()) {
    if (f.has_reply() || !f.inference_request().empty() || !f.organization_id().empty()) {
      return End(Violation("progress event combined with another member"));
    }
    out.type = Frame::Type::kProgress;
    if (f.progress().has_step()) out.step = steps_.Accept(f.progress().step());
    return out;
  }
  if (f.has_reply()) {
    if (!f.inference_request().empty() || !f.organization_id().empty()) {
      return End(Violation("reply together with a model-call request"));
    }
    state_ = State::kEnded;
    out.type = Frame::Type::kFinal;
    return out;
  }
  // A frame with no member set also lands here and is refused for its empty request, so no
  // separate check for an empty frame is needed.
  return OnModelCall(f.inference_request(), f.organization_id());
}

core::Result<RelayMachine::Frame> RelayMachine::OnPreparationFrame(
    const pb::PrepareReplyViaTunnelResponse& f) {
  if (settings_.kind != Kind::kPreparation)
    return End(Violation("preparation frame on a chat turn"));
  if (state_ != State::kAwaitingFrame) return End(Violation("frame out of turn"));
  if (f.has_run()) {
    if (!f.inference_request().empty() || !f.organization_id().empty()) {
      return End(Violation("run together with a model-call request"));
    }
    // An empty resumed_run_id means a newly started preparation, for which any run id is accepted.
    if (!settings_.resumed_run_id.empty() && f.run().id() != settings_.resumed_run_id) {
      return End(Violation(
          core::Format("resumed run %q, got run %q", settings_.resumed_run_id, f.run().id())));
    }
    state_ = State::kEnded;
    Frame out;
    out.type = Frame::Type::kFinal;
    return out;
  }
  return OnModelCall(f.inference_request(), f.organization_id());
}

core::Result<RelayMachine::Frame> RelayMachine::OnModelCall(const std::string& request,
                                                            const std::string& organization_id) {
  // The limit is tested before the request is looked at: with a limit of 8, calls_ is 8 after the
  // eighth accepted request and the ninth is refused whatever it holds.
  if (calls_ >= settings_.max_calls) {
    return End(
        Violation(core::Format("model-call request beyond the %d allowed", settings_.max_calls)));
  }
  if (request.empty()) return End(Violation("empty model-call request"));
  if (request.size() > kMaxInferenceRequestBytes) {
    return End(Violation(core::Format("model-call request of %d bytes, more than %d",
                                      request.size(), kMaxInferenceRequestBytes)));
  }
  if (organization_id.empty()) return End(Violation("model-call request without organization"));
  if (!organization_.empty() && organization_id != organization_) {
    return End(Violation(core::Format("model-call request for organization %q, the stream's is %q",
                                      organization_id, organization_)));
  }
  auto call = ParseModelCall(request, settings_.kind == Kind::kChatTurn);
  if (!call.ok()) return End(call.error());
  // Company, count and state change only once all checks have passed, so a refused request neither
  // fixes the company nor counts as a call.
  organization_ = organization_id;
  ++calls_;
  call_streamed_ = call->stream;
  state_ = State::kAwaitingResult;
  Frame out;
  out.type = Frame::Type::kModelCall;
  out.request = request;
  out.organization_id = organization_id;
  out.stream = call->stream;
  return out;
}

core::Result<RelayMachine::Answer> RelayMachine::OnCallResult(const modelcall::ExchangeResult& r) {
  if (state_ != State::kAwaitingResult) return End(Violation("model-call result out of turn"));
  if (r.error) {
    // Output already streamed is still handed to the backend, under status 502 whatever r.status
    // says. The machine is ended at once, so the frame read after the send must not be given to
    // it. A body that is empty or over the bound falls through and nothing is sent.
    if (call_streamed_ && !r.body.empty() && r.body.size() <= kMaxInferenceResponseBytes) {
      state_ = State::kEnded;
      Answer a;
      a.send = true;
      a.body = r.body;
      a.status = kPartialOutputStatus;
      a.then_fail = r.error;
      return a;
    }
    // The call's own error is returned without the ErrRelayProtocol wrapping, which lets callers
    // tell a failed call from a backend that broke the protocol.
    return End(r.error);
  }
  if (r.body.empty()) return End(Violation("empty model-call result"));
  if (r.body.size() > kMaxInferenceResponseBytes) {
    return End(Violation(core::Format("model-call result of %d bytes, more than %d", r.body.size(),
                                      kMaxInferenceResponseBytes)));
  }
  // Any status from 100 to 599 is relayed, so a gateway's 429 is an ordinary answer for the
  // backend to handle and the turn goes on.
  if (r.status < kMinInferenceStatus || r.status > kMaxInferenceStatus) {
    return End(Violation(core::Format("model-call result with status %d", r.status)));
  }
  state_ = State::kAwaitingFrame;
  Answer a;
  a.send = true;
  a.body = r.body;
  a.status = r.status;
  return a;
}

}  // namespace tessaron::assistantv1

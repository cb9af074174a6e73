#include "backend/services/assistant/api/relay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::assistantv1 {

const core::Error ErrEndOfStream = core::Error::New("EOF");

std::string FormatUTCOffset(long seconds_east) {
  long minutes = std::labs(seconds_east) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", seconds_east < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

std::string LocalUTCOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return "+00:00";
  return FormatUTCOffset(local.tm_gmtoff);
}

namespace {

// Opens a relay call: the tie to ctx, the offset metadata and the caller's options.
struct OpenCall {
  grpccall::CallContext call;

  OpenCall(const core::Context& ctx, const RelayOptions& options) : call(ctx) {
    call.get()->AddMetadata(kUTCOffsetMetadata,
                            options.utc_offset.empty() ? LocalUTCOffset() : options.utc_offset);
    if (options.configure_call) options.configure_call(call.get());
  }
};

// Closes the sending side and collects the call's status, giving the backend finish_grace to
// end the call before it is cancelled.
template <typename Stream>
grpc::Status CloseAndFinish(Stream& stream, grpc::ClientContext& call, const core::Context& ctx,
                            std::chrono::milliseconds grace) {
  stream.WritesDone();
  auto [bounded, cancel] = core::Context::WithTimeout(ctx, grace);
  grpc::Status status;
  {
    grpccall::CancelHook cut_off(bounded, &call);
    status = stream.Finish();
  }
  cancel();
  return status;
}

// How far apart two timers set to one deadline may fire: the call's own (gRPC keeps it on the
// wall clock) and the context's.
constexpr auto kDeadlineSkew = std::chrono::seconds(1);

// The error for a stream that broke while reading or writing. A deadline always ends the turn
// with the context's "context deadline exceeded": gRPC's timer for the same deadline may fire a
// moment before the context's, so its DEADLINE_EXCEEDED near the deadline waits for the context.
core::Error StreamError(const core::Context& ctx, const grpc::Status& status) {
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && !ctx.Done()) {
    if (auto deadline = ctx.Deadline()) {
      auto left = *deadline - core::Context::Clock::now();
      if (left < kDeadlineSkew)
        (void)ctx.WaitFor(std::max(left, core::Context::Clock::duration::zero()) + kDeadlineSkew);
    }
  }
  if (ctx.Done()) return ctx.Err();
  if (status.ok()) return ErrEndOfStream;
  return grpccall::StatusError(status);
}

// One relay loop for either stream; `classify` hands a frame to the machine.
template <typename Request, typename Response, typename Classify>
core::Result<Response> Drive(grpc::ClientReaderWriterInterface<Request, Response>& stream,
                             grpc::ClientContext& call, const core::Context& ctx,
                             const Request& first, RelayMachine& machine, Classify classify,
                             const modelcall::InferenceExchange& exchange,
                             const modelcall::InferenceStreamExchange& stream_exchange,
                             const RelayOptions& options) {
  core::Error err;
  std::optional<Response> final;
  // A failed Write or Read leaves err empty: the call's status says why.
  if (stream.Write(first)) {
    for (;;) {
      Response frame;
      if (!stream.Read(&frame)) break;
      auto classified = classify(machine, frame);
      if (!classified.ok()) {
        err = classified.error();
        break;
      }
      RelayMachine::Frame& f = *classified;
      if (f.type == RelayMachine::Frame::Type::kProgress) {
        if (f.step && options.on_step) options.on_step(*f.step);
        continue;
      }
      if (f.type == RelayMachine::Frame::Type::kFinal) {
        final = std::move(frame);
        break;
      }
      core::Context call_ctx = modelcall::WithInferenceOrganization(ctx, f.organization_id);
      modelcall::ExchangeResult result;
      if (f.stream) {
        if (options.on_round_start) options.on_round_start();
        static const std::function<void(const modelcall::Delta&)> kIgnore =
            [](const modelcall::Delta&) {};
        result = stream_exchange
                     ? stream_exchange(call_ctx, f.request,
                                       options.on_delta ? options.on_delta : kIgnore)
                     : modelcall::ExchangeResult{
                           {}, 0, core::Error::New("assistant relay: no streaming exchange")};
      } else {
        result = exchange ? exchange(call_ctx, f.request)
                          : modelcall::ExchangeResult{
                                {}, 0, core::Error::New("assistant relay: no inference exchange")};
      }
      if (result.error && ctx.Done()) {
        err = ctx.Err();
        break;
      }
      if (f.stream && !result.error && options.on_round_end) {
        options.on_round_end(AssembledToolCalls(result.body));
      }
      auto answer = machine.OnCallResult(result);
      if (!answer.ok()) {
        err = answer.error();
        break;
      }
      if (options.on_answer) options.on_answer();
      Request reply;
      reply.set_inference_response(std::move(answer->body));
      reply.set_inference_status(answer->status);
      // After a partial output the turn ends with the call's own error, however the send goes.
      err = answer->then_fail;
      if (!stream.Write(reply) || err) {
        if (err) {
          // The backend answers the partial output; that answer no longer matters.
          Response discarded;
          stream.Read(&discarded);
        }
        break;
      }
    }
  }

  grpc::Status status = CloseAndFinish(stream, call, ctx, options.finish_grace);
  if (err) return err;
  if (final) return std::move(*final);
  return StreamError(ctx, status);
}

}  // namespace

bool AssembledToolCalls(std::string_view body) {
  auto parsed = core::ParseJson(body);
  if (!parsed.ok() || !parsed->is_object()) return false;
  auto choices = parsed->find("choices");
  if (choices == parsed->end() || !choices->is_array() || choices->empty()) return false;
  const core::Json& first = (*choices)[0];
  if (!first.is_object()) return false;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return false;
  auto calls = message->find("tool_calls");
  return calls != message->end() && calls->is_array() && !calls->empty();
}

core::Result<pb::ChatViaTunnelResponse> RunChatTurn(
    AssistantServiceClient& client, const core::Context& ctx, pb::Ask ask,
    const modelcall::InferenceExchange& exchange,
    const modelcall::InferenceStreamExchange& stream_exchange, const RelayOptions& options) {
  if (ctx.Done()) return ctx.Err();
  const std::string channel =
      options.channel ? *options.channel : std::string(core::build::Channel());
  PrepareChatAsk(&ask, channel);
  const bool refresh_data = ask.refresh_data();

  RelayMachine::Settings settings;
  settings.kind = RelayMachine::Kind::kChatTurn;
  settings.max_calls = TurnModelCallLimit(channel);
  settings.organization_id = options.organization_id;
  RelayMachine machine(settings);

  pb::ChatViaTunnelRequest first;
  *first.mutable_ask() = std::move(ask);

  OpenCall open(ctx, options);
  auto stream = client.ChatViaTunnel(open.call.get());
  auto classify = [](RelayMachine& m, const pb::ChatViaTunnelResponse& f) {
    return m.OnChatFrame(f);
  };
  auto result = Drive(*stream, *open.call.get(), ctx, first, machine, classify, exchange,
                      stream_exchange, options);
  if (!result.ok()) return result;
  if (auto err = options.accept_reply ? options.accept_reply(result->reply(), refresh_data)
                                      : AcceptReply(result->reply(), refresh_data)) {
    return err;
  }
  return result;
}

core::Result<pb::PrepareReplyViaTunnelResponse> RunPreparation(
    AssistantServiceClient& client, const core::Context& ctx,
    pb::PrepareReplyViaTunnelRequest first, const modelcall::InferenceExchange& exchange,
    const RelayOptions& options) {
  if (auto err = CheckPreparationStart(first)) return err;
  if (ctx.Done()) return ctx.Err();
  if (first.has_ask()) *first.mutable_ask() = PreparationAsk(first.ask());

  RelayMachine::Settings settings;
  settings.kind = RelayMachine::Kind::kPreparation;
  settings.max_calls = kPreparationModelCalls;
  settings.organization_id = options.organization_id;
  settings.resumed_run_id = first.run_id();
  RelayMachine machine(settings);

  OpenCall open(ctx, options);
  auto stream = client.PrepareReplyViaTunnel(open.call.get());
  auto classify = [](RelayMachine& m, const pb::PrepareReplyViaTunnelResponse& f) {
    return m.OnPreparationFrame(f);
  };
  return Drive(*stream, *open.call.get(), ctx, first, machine, classify, exchange,
               modelcall::InferenceStreamExchange(), options);
}

}  // namespace tessaron::assistantv1

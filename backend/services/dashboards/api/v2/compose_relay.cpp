/*
 * Runs a document composition over a two-way stream and answers the backend's model calls along
 * the way. ComposeDocument builds one first message and a sink, then repeats RunRelay until an
 * attempt succeeds, fails for good or uses up its restarts. RunRelay passes each incoming frame
 * through a ServerFrameReader, writes document chunks to the sink, and sends model calls through
 * CheckRelayedCall and the exchange before replying on the same stream. The sink is reset before
 * every attempt and committed only after the stream has ended well, so chunks of a broken attempt
 * do not mix with those of the next.
 */
#include "backend/services/dashboards/api/v2/compose_relay.h"

#include <memory>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/json.h"

namespace tessaron::dashboards::v2 {

namespace {

using grpccall::StatusError;

core::Error Internal(std::string_view text) {
  return StatusError(grpc::Status(grpc::StatusCode::INTERNAL, std::string(text)));
}

// Exactly one of three outcomes is reported: ok with the byte count, error for a failure that must
// not be repeated, or a non-OK status from the server, which ComposeDocument may answer with a
// restart.
struct Attempt {
  bool ok = false;
  int64_t bytes = 0;
  grpc::Status status;
  core::Error error;
};

Attempt RunRelay(const core::Context& ctx, ViewsServiceClient& client,
                 const ComposeDocumentViaTunnelRequest& first, const RelayOptions& relay,
                 DocumentSink& sink) {
  Attempt out;
  grpccall::CallContext call(ctx);
  // A context that has already ended is reported as a final error before any stream is opened.
  if (grpc::Status s = call.ContextStatus(); !s.ok()) {
    out.error = StatusError(s);
    return out;
  }
  auto stream = client.ComposeDocumentViaTunnel(call.get());
  // The sending side stays open until the desktop leaves the stream, whichever way.
  auto leave = [&](core::Error err) {
    // Cancelling comes first because Finish blocks until the call has ended, and a server still
    // waiting for an answer might not end it by itself.
    call.get()->TryCancel();
    (void)stream->WritesDone();
    (void)stream->Finish();
    out.error = std::move(err);
    return out;
  };
  auto server_ended = [&]() {
    // A frame before the whole request was sent is no answer, whatever the status after it.
    ComposeDocumentViaTunnelResponse early;
    // Finish gives the final status only once incoming messages are drained, so a frame is looked
    // for first. With no frame and a non-OK status, the status goes to the caller and may lead to
    // a restart; an OK status without a document is a protocol error.
    const bool answered = stream->Read(&early);
    grpc::Status s = stream->Finish();
    if (answered || s.ok()) {
      out.error = ProtocolError(kInvalidTransferResponse);
    } else {
      out.status = s;
    }
    return out;
  };
  if (!stream->Write(first)) return server_ended();

  // One reader serves the whole attempt, since its rules span frames, such as the limit on model
  // calls and none being allowed after the first chunk.
  ServerFrameReader reader(/*relay=*/true);
  ComposeDocumentViaTunnelResponse message;
  while (stream->Read(&message)) {
    if (!message.has_frame()) return leave(ProtocolError(kMissingCompositionFrame));
    const TransferDocumentResponse& frame = message.frame();
    auto kind = reader.Accept(frame);
    if (!kind.ok()) return leave(kind.error());
    if (*kind == ServerFrameReader::Kind::kDocumentChunk) {
      if (core::Error err = sink.Write(frame.document_chunk())) return leave(std::move(err));
      continue;
    }
    if (!relay.exchange) {
      return leave(StatusError(
          grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, relay.unavailable_message)));
    }
    if (core::Error err =
            CheckRelayedCall(relay, frame.inference_organization_id(), frame.inference_request())) {
      return leave(std::move(err));
    }
    // The exchange takes only a context and a body, so the organisation travels inside the
    // context.
    core::Context call_ctx =
        modelcall::WithInferenceOrganization(ctx, frame.inference_organization_id());
    modelcall::ExchangeResult answer = relay.exchange(call_ctx, frame.inference_request());
    if (answer.error) return leave(answer.error);
    // An error status of the gateway is still an answer: 404 with a body is relayed, while 99, 600
    // or an empty body ends the stream. A body of exactly kMaxInferenceBytes passes.
    if (answer.body.empty() || static_cast<int64_t>(answer.body.size()) > kMaxInferenceBytes ||
        answer.status < 100 || answer.status > 599) {
      return leave(Internal(kInvalidInferenceResponse));
    }
    ComposeDocumentViaTunnelRequest reply;
    reply.mutable_frame()->set_inference_response(std::move(answer.body));
    reply.mutable_frame()->set_inference_status(answer.status);
    if (!stream->Write(reply)) return server_ended();
  }
  (void)stream->WritesDone();
  grpc::Status s = stream->Finish();
  // The loop ends both on a normal close and on a failure; only this status tells them apart.
  // Reader and sink are asked to complete only when it is OK, so a document cut short is not
  // committed.
  if (!s.ok()) {
    out.status = s;
    return out;
  }
  if (core::Error err = reader.AtEnd()) {
    out.error = std::move(err);
    return out;
  }
  if (core::Error err = sink.Commit()) {
    out.error = std::move(err);
    return out;
  }
  out.ok = true;
  out.bytes = reader.document_bytes();
  return out;
}

}  // namespace

std::vector<InferenceRoute> DefaultRelayRoutes() {
  return {{"qwen3.8-27b", "internal_only"}, {"deepseek/deepseek-v4.1-flash-1017", ""}};
}

core::Error CheckRelayedCall(const RelayOptions& options, std::string_view organization_id,
                             std::string_view request_body) {
  if (options.organization_id.empty()) {
    return StatusError(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                    "relayed model calls require an active organization"));
  }
  if (organization_id != options.organization_id) return Internal(kInvalidRouting);
  auto body = core::ParseJson(request_body);
  if (!body.ok() || !body->is_object()) return Internal(kInvalidRouting);
  std::string model;
  std::string policy;
  // An absent policy leaves the string empty, which is how a request without one matches a route
  // whose data_policy is empty. A value that is not text is refused.
  if (core::ReadString(*body, "model", &model) ||
      core::ReadString(*body, "tessaron_data_policy", &policy)) {
    return Internal(kInvalidRouting);
  }
  // Model and policy must match within the same route, so a permitted model with the other route's
  // policy is refused.
  for (const InferenceRoute& r : options.routes) {
    if (r.model == model && r.data_policy == policy) return core::Error();
  }
  return Internal(kInvalidRouting);
}

core::Result<TransferOutcome> ComposeDocument(const core::Context& ctx, ViewsServiceClient& client,
                                              ComposeDocumentRequest command,
                                              const RelayOptions& relay,
                                              const TransferOptions& options) {
  ComposeDocumentViaTunnelRequest first;
  TransferDocumentRequest* frame = first.mutable_frame();
  *frame->mutable_compose() = std::move(command);
  frame->set_tunnel_inference(true);
  frame->set_inference_policy_version(kInferencePolicyVersion);

  core::Clock& clock = options.clock ? *options.clock : core::SystemClock();
  MemorySink memory(options.check_json);
  std::unique_ptr<FileSink> file;
  if (!options.result_file.empty()) {
    // A file result is checked as JSON whatever options.check_json says; that option governs only
    // the memory sink.
    file = std::make_unique<FileSink>(options.result_file, /*check_json=*/true);
  }
  DocumentSink& sink = file ? static_cast<DocumentSink&>(*file) : memory;
  TransferOutcome outcome;
  while (true) {
    (void)sink.Reset();
    Attempt attempt = RunRelay(ctx, client, first, relay, sink);
    if (attempt.ok) {
      outcome.document_bytes = attempt.bytes;
      if (!file) outcome.document_json = std::move(memory.document());
      return outcome;
    }
    if (attempt.error) return attempt.error;
    const grpc::Status& s = attempt.status;
    if (s.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
      if (!options.unary_fallback) return StatusError(s);
      return core::Annotate("document composition needs a newer backend", StatusError(s));
    }
    std::optional<std::chrono::nanoseconds> delay = RetryDelay(s);
    // The count is tested before the wait, so max_restarts of 2 allows three attempts, and the
    // third failure is returned without sleeping. A status for which RetryDelay gives no delay
    // ends the composition at once.
    if (!delay || outcome.restarts >= options.max_restarts) return StatusError(s);
    // The wait ends early with an error when ctx is cancelled, and that error is returned in place
    // of the server's status.
    if (core::Error err = clock.Sleep(ctx, *delay)) return err;
    ++outcome.restarts;
  }
}

}  // namespace tessaron::dashboards::v2

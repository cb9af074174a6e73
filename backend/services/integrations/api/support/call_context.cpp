/*
 * Ties a gRPC client call to the lifetime of a core::Context and turns context errors and gRPC
 * statuses into the forms callers report. The constructor sets the deadline and registers a
 * cancellation callback, which the destructor removes.
 */
#include "backend/services/integrations/api/support/call_context.h"

#include <chrono>

#include "core/format.h"

namespace tessaron::apisupport {

CallContext::CallContext(const core::Context& ctx,
                         std::optional<std::chrono::steady_clock::duration> timeout)
    : ctx_(ctx), client_(std::make_shared<grpc::ClientContext>()) {
  std::optional<std::chrono::steady_clock::time_point> at = ctx.Deadline();
  if (timeout) {
    auto limit = std::chrono::steady_clock::now() + *timeout;
    // The earlier time wins: with 5 s left in the context and a 30 s time-out, the call gets 5 s.
    // With neither, no deadline is set.
    if (!at || limit < *at) at = limit;
  }
  if (at) SetSteadyDeadline(client_.get(), *at);
  // The callback holds only a weak pointer, so it doesn't keep the call alive; lock() keeps the
  // object valid during TryCancel.
  std::weak_ptr<grpc::ClientContext> weak = client_;
  on_done_ = ctx_.OnDone([weak] {
    if (auto c = weak.lock()) c->TryCancel();
  });
}

CallContext::~CallContext() { ctx_.RemoveOnDone(on_done_); }

void SetSteadyDeadline(grpc::ClientContext* call, std::chrono::steady_clock::time_point at) {
  // A time already past gives a negative remainder and so a deadline in the past, which makes the
  // call expire at once.
  auto remaining = at - std::chrono::steady_clock::now();
  call->set_deadline(std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining));
}

void SetContextDeadline(grpc::ClientContext* call, const core::Context& ctx) {
  if (auto at = ctx.Deadline()) SetSteadyDeadline(call, *at);
}

grpc::Status CallContext::ContextStatus() const {
  core::Error err = ctx_.Err();
  if (!err) return grpc::Status::OK;
  // Any context error other than an expired deadline is reported as CANCELLED.
  grpc::StatusCode code = core::Is(err, core::ErrDeadlineExceeded)
                              ? grpc::StatusCode::DEADLINE_EXCEEDED
                              : grpc::StatusCode::CANCELLED;
  return grpc::Status(code, err.text());
}

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    // Covers numbers outside the enum, which a server can send.
    default:
      return "Unknown";
  }
}

std::string StatusText(const grpc::Status& status) {
  return core::Format("rpc error: code = %s desc = %s", CodeName(status.error_code()),
                      status.error_message());
}

}  // namespace tessaron::apisupport

// Binds one gRPC call to a core::Context: the call's deadline is the context's deadline or the
// given time-out, whichever comes first, and cancelling the context cancels the call.
//
//   apisupport::CallContext call(ctx, std::chrono::seconds(30));
//   grpc::Status st = client.ListMeetings(call.get(), request, &response);
//
// A CallContext serves exactly one call and must outlive it. It is not thread-safe, but the
// context may be cancelled from any thread while the call runs.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace tessaron::apisupport {

class CallContext {
 public:
  explicit CallContext(const core::Context& ctx,
                       std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  grpc::ClientContext* get() { return client_.get(); }

  // The status to report instead of making the call when the context ended before it began:
  // CANCELLED or DEADLINE_EXCEEDED with the context's error text; OK while the context is live.
  grpc::Status ContextStatus() const;

 private:
  core::Context ctx_;
  // Shared with the cancellation callback, which may still be running on the cancelling thread
  // after the call has returned.
  std::shared_ptr<grpc::ClientContext> client_;
  uint64_t on_done_ = 0;
};

// Sets a call's (wall-clock) deadline from a steady-clock time point: gRPC deadlines are
// wall-clock, so the time that remains is carried over.
void SetSteadyDeadline(grpc::ClientContext* call, std::chrono::steady_clock::time_point at);
// The same for a context's deadline; nothing when the context has none.
void SetContextDeadline(grpc::ClientContext* call, const core::Context& ctx);

// The text of a failed call as Go's gRPC client writes it, which the rest of the system quotes:
// "rpc error: code = NotFound desc = upload not found".
std::string StatusText(const grpc::Status& status);

// The canonical name of a status code ("NotFound", "DeadlineExceeded").
const char* CodeName(grpc::StatusCode code);

}  // namespace tessaron::apisupport

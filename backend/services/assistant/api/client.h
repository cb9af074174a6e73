// The desktop's client of the backend assistant: one operation per method of AssistantService,
// made once on the shared backend connection and held for its life.
//
// A unary operation is the generated stub's method: a grpc::ClientContext (bound to a
// core::Context with BindCallContext), the request and the response. The two relay streams are
// driven by relay.h; the three server streams (Chat, PrepareReply, AskHuddleBrief) send their one
// request and close the sending side as they open.
//
// The generated stub is thread-safe; a ClientContext serves one call.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <string_view>

#include "backend/services/assistant/api/assistant.grpc.pb.h"
#include "core/context.h"
#include "core/error.h"

namespace tessaron::assistantv1 {

namespace pb = ::tessaron::assistant::v1;

using AssistantServiceClient = pb::AssistantService::StubInterface;

// The client on `channel`, the one shared backend connection; the client keeps a share of the
// channel, so the connection lives at least as long as any client made on it.
std::unique_ptr<AssistantServiceClient> NewAssistantServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel);

// The server interface, for scripted backends in tests: every method of the base answers
// UNIMPLEMENTED until overridden. The desktop registers no server.
using AssistantServiceServer = pb::AssistantService::Service;

inline constexpr std::string_view kServiceName = "tessaron.assistant.v1.AssistantService";
// "/tessaron.assistant.v1.AssistantService/<method>".
std::string MethodPath(std::string_view method);

// Ties a call to ctx: the call's deadline becomes ctx's deadline, and cancelling ctx cancels the
// call. Keep the binding alive for the whole call; its destructor unhooks the cancellation.
class CallBinding {
 public:
  CallBinding(const core::Context& ctx, grpc::ClientContext* call);
  ~CallBinding();
  CallBinding(const CallBinding&) = delete;
  CallBinding& operator=(const CallBinding&) = delete;

  struct Shared;

 private:
  core::Context ctx_;
  std::shared_ptr<Shared> shared_;
  uint64_t hook_ = 0;
};

// A failed gRPC status as an error value: "rpc error: code = Unavailable desc = …". An OK
// status gives the empty error. The same error values as the connection's own (clientversion),
// so the status and its details stay readable however the error is wrapped.
core::Error StatusError(const grpc::Status& status);

// The gRPC code carried by an error made with StatusError, or OK for any other error.
grpc::StatusCode StatusCodeOf(const core::Error& err);

}  // namespace tessaron::assistantv1

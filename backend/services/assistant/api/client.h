// The desktop's client of the backend assistant: grpccall's client template over the generated
// stub, one operation per method of AssistantService, made once on the shared backend connection
// and held for its life.
//
// A unary operation is the generated stub's method: a grpc::ClientContext (a
// grpccall::CallContext bound to a core::Context), the request and the response. The two relay
// streams are driven by relay.h; the three server streams (Chat, PrepareReply, AskHuddleBrief)
// send their one request and close the sending side as they open.
//
// The generated stub is thread-safe; a ClientContext serves one call.
#pragma once

#include "backend/grpccall/grpccall.h"
#include "backend/services/assistant/api/assistant.grpc.pb.h"

namespace tessaron::assistantv1 {

namespace pb = ::tessaron::assistant::v1;

using AssistantServiceClient = grpccall::Client<pb::AssistantService>;
inline constexpr auto& NewAssistantServiceClient = grpccall::NewClient<pb::AssistantService>;

// The server interface, for scripted backends in tests: every method of the base answers
// UNIMPLEMENTED until overridden. The desktop registers no server.
using AssistantServiceServer = pb::AssistantService::Service;

}  // namespace tessaron::assistantv1

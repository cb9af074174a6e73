// The desktop's client of the backend work service: one operation per method of WorkService,
// made once on the shared backend connection and holding nothing but it.
//
// A unary operation is the generated stub's method: a grpc::ClientContext (bound to a
// core::Context with apisupport::CallContext), the request and the response. ContinueRun sends
// its one request and closes the sending side as it opens; ContinueRunViaTunnel opens with
// nothing sent. continuation.h drives both streams.
//
// The generated stub is thread-safe; a ClientContext serves one call.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <string_view>

#include "backend/services/work/api/work.grpc.pb.h"
#include "core/error.h"

namespace tessaron::workv1 {

namespace pb = ::tessaron::work::v1;

using WorkServiceClient = pb::WorkService::StubInterface;

// The client on `channel`, the one shared backend connection; the client keeps a share of the
// channel, so the connection lives at least as long as any client made on it.
std::unique_ptr<WorkServiceClient> NewWorkServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel);

// The server interface, for scripted backends in tests: every method of the base answers
// UNIMPLEMENTED until overridden. The desktop registers no server.
using WorkServiceServer = pb::WorkService::Service;

inline constexpr std::string_view kServiceName = "tessaron.work.v1.WorkService";
// "/tessaron.work.v1.WorkService/<method>".
std::string MethodPath(std::string_view method);

// A call's failed status as an error value that keeps its code (clientversion::StatusCodeOf
// reads it back): "rpc error: code = NotFound desc = …". OK gives the empty error.
core::Error CallError(const grpc::Status& status);
// One of the desktop's own refusals, carried the same way as a failed call.
core::Error Refusal(grpc::StatusCode code, std::string_view message);

// The texts the desktop reports for replies it refuses.
inline constexpr char kInvalidResponse[] = "The Work service returned an invalid response.";
inline constexpr char kInvalidPage[] = "The Work service returned an invalid page.";

}  // namespace tessaron::workv1

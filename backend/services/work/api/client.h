// The desktop's client of the backend work service: grpccall's client template over the
// generated stub, one operation per method of WorkService, made once on the shared backend
// connection and holding nothing but it.
//
// A unary operation is the generated stub's method: a grpc::ClientContext (bound to a
// core::Context with grpccall::CallContext), the request and the response. ContinueRun sends
// its one request and closes the sending side as it opens; ContinueRunViaTunnel opens with
// nothing sent. continuation.h drives both streams.
//
// The generated stub is thread-safe; a ClientContext serves one call.
#pragma once

#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/work.grpc.pb.h"
#include "core/error.h"

namespace tessaron::workv1 {

namespace pb = ::tessaron::work::v1;

using WorkServiceClient = grpccall::Client<pb::WorkService>;
inline constexpr auto& NewWorkServiceClient = grpccall::NewClient<pb::WorkService>;

// The server interface, for scripted backends in tests: every method of the base answers
// UNIMPLEMENTED until overridden. The desktop registers no server.
using WorkServiceServer = pb::WorkService::Service;

inline constexpr std::string_view kServiceName = grpccall::ServiceName<pb::WorkService>();
// "/tessaron.work.v1.WorkService/<method>".
inline std::string MethodPath(std::string_view method) {
  return grpccall::MethodPath<pb::WorkService>(method);
}

// One of the desktop's own refusals, carried as a failed call (grpccall::StatusError).
core::Error Refusal(grpc::StatusCode code, std::string_view message);

// The texts the desktop reports for replies it refuses.
inline constexpr char kInvalidResponse[] = "The Work service returned an invalid response.";
inline constexpr char kInvalidPage[] = "The Work service returned an invalid page.";

}  // namespace tessaron::workv1

// The client of the backend's sharing service (package tessaron.sharing.v1) and the HTTP-gateway
// routes of its schema. A client holds nothing but the shared backend connection it was made on;
// every operation is one unary call that returns the call's status unchanged and never retries.
// Thread-safe: any task may call any method at any time.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/sharing/api/sharing.grpc.pb.h"
#include "backend/services/sharing/api/sharing_routes.h"

namespace tessaron::sharing::v1 {

using SharingServiceClient = SharingService::StubInterface;

std::unique_ptr<SharingServiceClient> NewSharingServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The service's descriptor, from the schema file compiled into the program.
const google::protobuf::ServiceDescriptor* SharingServiceDescriptor();

// The routes of the 18 mapped methods in method order, built once when the program starts.
// Nothing in the desktop serves them; they keep the schema's whole contract checkable.
const std::vector<Route>& SharingRoutes();

// The method that an HTTP request reaches, with the fields its path binds; nullopt when no
// route takes it.
std::optional<RouteMatch> ResolveSharingRoute(std::string_view http_verb, std::string_view path);

}  // namespace tessaron::sharing::v1

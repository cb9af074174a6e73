// The client of the backend's sharing service (package tessaron.sharing.v1) and the HTTP-gateway
// routes of its schema. A client holds nothing but the shared backend connection it was made on;
// every operation is one unary call that returns the call's status unchanged and never retries.
// Thread-safe: any task may call any method at any time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/sharing/api/sharing.grpc.pb.h"

namespace tessaron::sharing::v1 {

using SharingServiceClient = grpccall::Client<SharingService>;
inline constexpr auto& NewSharingServiceClient = grpccall::NewClient<SharingService>;

// The service's descriptor, from the schema file compiled into the program.
inline constexpr auto& SharingServiceDescriptor = grpccall::ServiceDescriptor<SharingService>;

using Route = grpccall::HttpRoute;
using RouteMatch = grpccall::HttpRouteMatch;

// The routes of the 18 mapped methods in method order, built once. Nothing in the desktop serves
// them; they keep the schema's whole contract checkable.
inline constexpr auto& SharingRoutes = grpccall::ServiceRoutes<SharingService>;

// The method that an HTTP request reaches, with the fields its path binds; nullopt when no
// route takes it.
std::optional<RouteMatch> ResolveSharingRoute(std::string_view http_verb, std::string_view path);

}  // namespace tessaron::sharing::v1

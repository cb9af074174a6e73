// The sharing service's HTTP-gateway routes: the shared route reader over the schema's
// google.api.http options, with custom verbs ("/v1/sharing/shares/{id}:revoke") and the
// gateway's choice between matching routes. Immutable after construction; safe to share.
#pragma once

#include <google/protobuf/descriptor.h>

#include <optional>
#include <string_view>
#include <vector>

#include "backend/services/integrations/api/support/http_route.h"
#include "core/result.h"

namespace tessaron::sharing::v1 {

using Route = apisupport::HttpRoute;
using RouteMatch = apisupport::HttpRouteMatch;

inline core::Result<std::vector<Route>> ReadRoutes(
    const google::protobuf::ServiceDescriptor* service) {
  return apisupport::ReadHttpRoutes(service);
}

inline std::optional<RouteMatch> Resolve(const std::vector<Route>& routes,
                                         std::string_view http_verb, std::string_view path) {
  return apisupport::ResolveHttpRoute(routes, http_verb, path);
}

}  // namespace tessaron::sharing::v1

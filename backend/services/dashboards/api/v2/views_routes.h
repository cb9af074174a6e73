// The HTTP-gateway routes of the views service, read from the google.api.http options of its
// methods. The desktop calls the service by gRPC only; the routes are built so the schema
// package carries the whole contract and tests can hold the descriptors to it.
//
// Views routes end in custom verbs (":revert", ":run-file-report"), which the shared route
// reader refuses; here the verb is split off the last segment first and the rest goes through
// the shared path patterns. A variable still captures exactly one segment, and the captured value
// ends at the colon: a request path's verb is split off the same way before matching.
//
// Immutable after construction; safe to share between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/result.h"

namespace tessaron::dashboards::v2 {

// The shared route record: method, HTTP verb, whole template, pattern, custom verb, body and
// query fields.
using ViewsRoute = grpccall::HttpRoute;

struct RouteMatch {
  std::string method;
  std::map<std::string, std::string> bound;  // path variables, still percent-encoded
};

// The routes of every mapped method, in method order; fails when a mapping is malformed.
core::Result<std::vector<ViewsRoute>> ReadViewsRoutes(
    const google::protobuf::ServiceDescriptor* service);
// The 30 routes of ViewsService, built once when the package loads.
const std::vector<ViewsRoute>& ViewsRoutes();
// The method an HTTP request would reach, or nothing.
std::optional<RouteMatch> MatchViewsRoute(std::string_view http_method, std::string_view path);

}  // namespace tessaron::dashboards::v2

// HTTP routes read from the google.api.http options of a service, including templates whose
// last segment ends in a custom verb ("/v1/sharing/shares/{id}:revoke"), and the resolution of
// one HTTP request to the method it reaches.
//
// A path variable captures exactly one segment; the text after the last colon of the last
// segment is the custom verb and is never part of a variable. When more than one route takes a
// request, the one with more literal segments wins, then the earlier one.
//
// Routes are immutable after construction and safe to share between threads.
#pragma once

#include <google/protobuf/descriptor.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/integrations/api/support/http_route.h"
#include "core/result.h"

namespace tessaron::sharing::v1 {

struct Route {
  std::string method;               // the gRPC method name, "RevokeShare"
  std::string http_verb;            // "GET", "POST", "PUT", "DELETE", "PATCH"
  std::string tmpl;                 // the whole template as written in the schema
  apisupport::PathPattern pattern;  // the template without its custom verb
  std::string custom_verb;          // "revoke"; empty when the template has none
  std::string body;                 // "*", a field name, or empty
  // Request fields the query string may set: every top-level field the path and body do not
  // take. Empty when the body is "*".
  std::vector<std::string> query_fields;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> bound;  // path variable → captured segment (still encoded)
};

// The routes of every mapped method of the service, in method order. Fails when a mapping is
// malformed or binds a field that the request message lacks.
core::Result<std::vector<Route>> ReadRoutes(const google::protobuf::ServiceDescriptor* service);

// The route that takes the request, or nullopt.
std::optional<RouteMatch> Resolve(const std::vector<Route>& routes, std::string_view http_verb,
                                  std::string_view path);

}  // namespace tessaron::sharing::v1

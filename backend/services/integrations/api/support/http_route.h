// HTTP-gateway routes of a gRPC service, read from the google.api.http options of its methods
// and turned into path patterns. The desktop reaches every service over gRPC only; the routes
// are built so the schema packages carry the whole contract, and so tests can hold the
// descriptors to it.
//
// Patterns follow the google.api.http template rules that these schemas use: literal segments,
// single-segment variables "{field}" and an optional custom verb after the last segment
// ("/v1/shares/{id}:revoke"). Templates with "*", "**" or "{field=...}" are refused rather than
// half-understood.
//
// Everything here is immutable after construction and safe to share between threads.
#pragma once

#include <google/protobuf/descriptor.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::apisupport {

struct PathSegment {
  bool variable = false;
  std::string text;  // the literal, or the bound field's name
};

class PathPattern {
 public:
  // Parses "/v1/data/setups/{id}/uploads/{request_id}".
  static core::Result<PathPattern> Parse(std::string_view tmpl);

  const std::string& tmpl() const { return tmpl_; }
  const std::vector<PathSegment>& segments() const { return segments_; }
  // The fields that the path binds, in template order.
  std::vector<std::string> Variables() const;
  // The bound values when path matches (a variable takes one non-empty segment, still
  // percent-encoded); nullopt otherwise.
  std::optional<std::map<std::string, std::string>> Match(std::string_view path) const;

 private:
  std::string tmpl_;
  std::vector<PathSegment> segments_;
};

struct HttpRoute {
  std::string method;       // the gRPC method name, "QueryRecords"
  std::string verb;         // "GET", "POST", "PUT", "DELETE", "PATCH"
  std::string tmpl;         // the whole template as the schema writes it
  PathPattern pattern;      // the template without its custom verb
  std::string custom_verb;  // "revoke"; empty when the template has none
  std::string body;         // "*", a request field, or empty
  // Request fields that the query string may set: every top-level field the path and body do
  // not take. Empty when the body is "*".
  std::vector<std::string> query_fields;
};

// The routes of every mapped method of the service, in method order. Fails when a mapping is
// malformed or binds a field the request message does not have.
core::Result<std::vector<HttpRoute>> ReadHttpRoutes(
    const google::protobuf::ServiceDescriptor* service);

struct HttpRouteMatch {
  const HttpRoute* route = nullptr;
  std::map<std::string, std::string> bound;  // path variable → captured segment (still encoded)
};

// The route a request reaches, as the HTTP gateway picks it: the query and fragment are ignored,
// the custom verb is split off first (so a captured segment never runs past a colon, and a path
// with a verb reaches only a route with the same verb), and where two routes match, the one
// with more literal segments wins.
std::optional<HttpRouteMatch> ResolveHttpRoute(const std::vector<HttpRoute>& routes,
                                               std::string_view http_verb, std::string_view path);

}  // namespace tessaron::apisupport

/*
 * Turns the HTTP options on a service's gRPC methods into a table of routes and picks the route
 * that a request path reaches. Reading and resolving share SplitVerb and SplitPath, so templates
 * and request paths are cut by the same rules and can be compared segment by segment. Templates
 * are checked while the table is built, and one bad mapping fails the whole table. Nothing here
 * keeps state between calls.
 */
#include <algorithm>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/log.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"

namespace tessaron::grpccall {

namespace {

// Dots, "=" and "*" are refused, so "{a.b}" and "{id=*}" never become variables and a variable can
// name only a top-level field.
bool ValidFieldName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return !(s[0] >= '0' && s[0] <= '9');
}

// The path must begin with "/", which both callers check, because the first character is dropped
// unseen. Empty segments are kept: "/v1/a/" gives "v1", "a" and "", and "/" gives one empty
// segment. The views point into the caller's text.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);  // the leading "/"
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Splits "…/{id}:verb" into the path and the verb. Only a colon inside the last segment, and not
// at its start, opens a verb; any other colon belongs to the path.
std::pair<std::string_view, std::string_view> SplitVerb(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t colon = path.rfind(':');
  // The comparison covers a colon in an earlier segment and one that starts the last segment. In
  // "/v1/a:b" slash is 3 and colon 5, giving "/v1/a" and "b"; in "/v1/:b" colon is 4, so the path
  // stays whole.
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon <= slash + 1)) {
    return {path, {}};
  }
  return {path.substr(0, colon), path.substr(colon + 1)};
}

bool ValidVerb(std::string_view verb) {
  if (verb.empty()) return false;
  for (char c : verb) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

size_t LiteralCount(const HttpRoute& r) {
  size_t n = r.custom_verb.empty() ? 0 : 1;
  for (const PathSegment& s : r.pattern.segments()) {
    if (!s.variable) ++n;
  }
  return n;
}

}  // namespace

core::Result<PathPattern> PathPattern::Parse(std::string_view tmpl) {
  auto bad = [&](std::string_view why) {
    return core::Error::New(core::Format("http route: template %q: %s", tmpl, why));
  };
  if (tmpl.empty() || tmpl[0] != '/') return bad("must begin with \"/\"");
  if (tmpl.size() == 1) return bad("has no segments");
  PathPattern p;
  p.tmpl_ = std::string(tmpl);
  for (std::string_view seg : SplitPath(tmpl)) {
    if (seg.empty()) return bad("has an empty segment");
    // ReadHttpRoutes splits off a final verb before calling, so a colon still present lies
    // elsewhere, as in "/v1/a:b/c".
    if (seg.find(':') != std::string_view::npos) return bad("custom verbs are not supported");
    if (seg.front() == '{') {
      // A lone "{" fails here too, so the substr below always has two braces to drop and its
      // length cannot wrap.
      if (seg.back() != '}') return bad("has an unclosed variable");
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (!ValidFieldName(name)) return bad("has an unsupported variable");
      // Match stores values by field name, so a second "{id}" would overwrite the first.
      for (const PathSegment& s : p.segments_) {
        if (s.variable && s.text == name) return bad("binds a field twice");
      }
      p.segments_.push_back({true, std::string(name)});
      continue;
    }
    if (seg.find_first_of("{}*") != std::string_view::npos) {
      return bad("has an unsupported segment");
    }
    p.segments_.push_back({false, std::string(seg)});
  }
  return p;
}

std::vector<std::string> PathPattern::Variables() const {
  std::vector<std::string> out;
  for (const PathSegment& s : segments_) {
    if (s.variable) out.push_back(s.text);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> PathPattern::Match(std::string_view path) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string_view> parts = SplitPath(path);
  // Equal counts let the loop index both lists together. A trailing slash therefore matters:
  // "/v1/a/" has three parts and does not match the two-segment "/v1/a".
  if (parts.size() != segments_.size()) return std::nullopt;
  std::map<std::string, std::string> bound;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PathSegment& s = segments_[i];
    if (s.variable) {
      if (parts[i].empty()) return std::nullopt;
      bound[s.text] = std::string(parts[i]);
    } else if (parts[i] != s.text) {
      return std::nullopt;
    }
  }
  return bound;
}

core::Result<std::vector<HttpRoute>> ReadHttpRoutes(
    const google::protobuf::ServiceDescriptor* service) {
  if (service == nullptr) return core::Error::New("http route: the service is not in the program");
  std::vector<HttpRoute> routes;
  for (int i = 0; i < service->method_count(); ++i) {
    const google::protobuf::MethodDescriptor* m = service->method(i);
    if (!m->options().HasExtension(google::api::http)) continue;
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    auto bad = [&](std::string_view why) {
      return core::Error::New(core::Format("http route: %s: %s", m->full_name(), why));
    };
    // HttpRoute holds one verb and template and no response selector, so such mappings are refused
    // rather than read in part.
    if (rule.additional_bindings_size() > 0) return bad("additional bindings are not supported");
    if (!rule.response_body().empty()) return bad("a response body selector is not supported");
    HttpRoute r;
    r.method = m->name();
    std::string tmpl;
    switch (rule.pattern_case()) {
      case google::api::HttpRule::kGet:
        r.verb = "GET";
        tmpl = rule.get();
        break;
      case google::api::HttpRule::kPost:
        r.verb = "POST";
        tmpl = rule.post();
        break;
      case google::api::HttpRule::kPut:
        r.verb = "PUT";
        tmpl = rule.put();
        break;
      case google::api::HttpRule::kDelete:
        r.verb = "DELETE";
        tmpl = rule.delete_();
        break;
      case google::api::HttpRule::kPatch:
        r.verb = "PATCH";
        tmpl = rule.patch();
        break;
      // A custom HTTP kind and a rule with no pattern set both end here.
      default:
        return bad("has no supported verb");
    }
    r.tmpl = tmpl;
    auto [path, verb] = SplitVerb(tmpl);
    if ((!verb.empty() || tmpl.back() == ':') && !ValidVerb(verb)) {
      return bad(core::Format("template %q has a malformed custom verb", tmpl));
    }
    auto pattern = PathPattern::Parse(path);
    if (!pattern.ok()) return core::Annotate(m->full_name(), pattern.error());
    r.pattern = std::move(pattern).value();
    r.custom_verb = std::string(verb);
    r.body = rule.body();
    const google::protobuf::Descriptor* input = m->input_type();
    std::vector<std::string> vars = r.pattern.Variables();
    for (const std::string& v : vars) {
      if (input->FindFieldByName(v) == nullptr) {
        return bad(core::Format("path binds unknown field %q", v));
      }
    }
    if (!r.body.empty() && r.body != "*" && input->FindFieldByName(r.body) == nullptr) {
      return bad(core::Format("body names unknown field %q", r.body));
    }
    // For a message with fields id, share and force, a path binding id and the body "share" leave
    // only force for the query.
    if (r.body != "*") {
      for (int f = 0; f < input->field_count(); ++f) {
        const std::string& name = input->field(f)->name();
        if (name == r.body) continue;
        if (std::find(vars.begin(), vars.end(), name) != vars.end()) continue;
        r.query_fields.push_back(name);
      }
    }
    routes.push_back(std::move(r));
  }
  return routes;
}

// The result points into routes, so the caller must keep that vector alive and unchanged while
// using it.
std::optional<HttpRouteMatch> ResolveHttpRoute(const std::vector<HttpRoute>& routes,
                                               std::string_view http_verb, std::string_view path) {
  size_t q = path.find_first_of("?#");
  if (q != std::string_view::npos) path = path.substr(0, q);
  auto [rest, verb] = SplitVerb(path);
  std::optional<HttpRouteMatch> best;
  size_t best_literals = 0;
  for (const HttpRoute& r : routes) {
    if (r.verb != http_verb || r.custom_verb != verb) continue;
    auto bound = r.pattern.Match(rest);
    if (!bound) continue;
    size_t literals = LiteralCount(r);
    // Matching patterns have equally many segments, so more literals means fewer variables: for
    // "/v1/shares/recent", that literal template counts 3 and beats "/v1/shares/{id}" with 2, in
    // either order. On a tie the strict comparison keeps the earlier route.
    if (!best || literals > best_literals) {
      best = HttpRouteMatch{&r, std::move(*bound)};
      best_literals = literals;
    }
  }
  return best;
}

std::vector<HttpRoute> ReadHttpRoutesOrLog(const google::protobuf::ServiceDescriptor* service,
                                           std::string_view service_name) {
  auto routes = ReadHttpRoutes(service);
  if (routes.ok()) return std::move(routes).value();
  // "tessaron.datasets.v1.DatasetsService" logs as "datasets".
  std::string_view component = service != nullptr ? service->full_name() : service_name;
  // A name without a dot is logged whole.
  size_t first = component.find('.');
  if (first != std::string_view::npos) {
    std::string_view rest = component.substr(first + 1);
    component = rest.substr(0, rest.find('.'));
  }
  // The caller gets an empty table here just as for a service without mappings, so this log line
  // is what tells the two apart.
  core::Logf("%s: %v", component, routes.error());
  return {};
}

}  // namespace tessaron::grpccall

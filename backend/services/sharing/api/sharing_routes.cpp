#include "backend/services/sharing/api/sharing_routes.h"

#include <algorithm>

#include "core/format.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"

namespace tessaron::sharing::v1 {

namespace {

// Splits the custom verb off the last segment: "/a/{id}:revoke" → "/a/{id}", "revoke". A colon
// before the last slash belongs to the path.
void SplitVerb(std::string_view path, std::string_view* rest, std::string_view* verb) {
  size_t slash = path.rfind('/');
  size_t colon = path.find(':', slash == std::string_view::npos ? 0 : slash);
  if (colon == std::string_view::npos) {
    *rest = path;
    *verb = {};
    return;
  }
  *rest = path.substr(0, colon);
  *verb = path.substr(colon + 1);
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

size_t LiteralCount(const Route& r) {
  size_t n = r.custom_verb.empty() ? 0 : 1;
  for (const apisupport::PathSegment& s : r.pattern.segments()) {
    if (!s.variable) ++n;
  }
  return n;
}

}  // namespace

core::Result<std::vector<Route>> ReadRoutes(const google::protobuf::ServiceDescriptor* service) {
  std::vector<Route> routes;
  for (int i = 0; i < service->method_count(); ++i) {
    const google::protobuf::MethodDescriptor* m = service->method(i);
    if (!m->options().HasExtension(google::api::http)) continue;
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    auto bad = [&](std::string_view why) {
      return core::Error::New(core::Format("http route: %s: %s", m->full_name(), why));
    };
    if (rule.additional_bindings_size() > 0) return bad("additional bindings are not supported");
    if (!rule.response_body().empty()) return bad("a response body selector is not supported");
    Route r;
    r.method = m->name();
    switch (rule.pattern_case()) {
      case google::api::HttpRule::kGet:
        r.http_verb = "GET";
        r.tmpl = rule.get();
        break;
      case google::api::HttpRule::kPost:
        r.http_verb = "POST";
        r.tmpl = rule.post();
        break;
      case google::api::HttpRule::kPut:
        r.http_verb = "PUT";
        r.tmpl = rule.put();
        break;
      case google::api::HttpRule::kDelete:
        r.http_verb = "DELETE";
        r.tmpl = rule.delete_();
        break;
      case google::api::HttpRule::kPatch:
        r.http_verb = "PATCH";
        r.tmpl = rule.patch();
        break;
      default:
        return bad("has no supported verb");
    }
    std::string_view rest, verb;
    SplitVerb(r.tmpl, &rest, &verb);
    if (rest.size() != r.tmpl.size() && !ValidVerb(verb)) {
      return bad(core::Format("template %q has a malformed custom verb", r.tmpl));
    }
    auto pattern = apisupport::PathPattern::Parse(rest);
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

std::optional<RouteMatch> Resolve(const std::vector<Route>& routes, std::string_view http_verb,
                                  std::string_view path) {
  size_t q = path.find_first_of("?#");
  if (q != std::string_view::npos) path = path.substr(0, q);
  std::string_view rest, verb;
  SplitVerb(path, &rest, &verb);
  std::optional<RouteMatch> best;
  size_t best_literals = 0;
  for (const Route& r : routes) {
    if (r.http_verb != http_verb || r.custom_verb != verb) continue;
    auto bound = r.pattern.Match(rest);
    if (!bound) continue;
    size_t literals = LiteralCount(r);
    if (!best || literals > best_literals) {
      best = RouteMatch{&r, std::move(*bound)};
      best_literals = literals;
    }
  }
  return best;
}

}  // namespace tessaron::sharing::v1

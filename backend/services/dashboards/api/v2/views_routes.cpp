#include "backend/services/dashboards/api/v2/views_routes.h"

#include <algorithm>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/format.h"
#include "core/log.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"

namespace tessaron::dashboards::v2 {

namespace {

// Splits "…/{id}:verb" into the path and the verb; a colon outside the last segment stays.
std::pair<std::string_view, std::string_view> SplitVerb(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t colon = path.rfind(':');
  // A colon that opens the last segment belongs to the segment, as in the gateway.
  if (colon == std::string_view::npos || (slash != std::string_view::npos && colon <= slash + 1)) {
    return {path, {}};
  }
  return {path.substr(0, colon), path.substr(colon + 1)};
}

}  // namespace

core::Result<std::vector<ViewsRoute>> ReadViewsRoutes(
    const google::protobuf::ServiceDescriptor* service) {
  std::vector<ViewsRoute> routes;
  for (int i = 0; i < service->method_count(); ++i) {
    const google::protobuf::MethodDescriptor* m = service->method(i);
    if (!m->options().HasExtension(google::api::http)) continue;
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    auto bad = [&](std::string_view why) {
      return core::Error::New(core::Format("http route: %s: %s", m->full_name(), why));
    };
    if (rule.additional_bindings_size() > 0) return bad("additional bindings are not supported");
    ViewsRoute r;
    r.method = m->name();
    switch (rule.pattern_case()) {
      case google::api::HttpRule::kGet:
        r.http_method = "GET";
        r.tmpl = rule.get();
        break;
      case google::api::HttpRule::kPost:
        r.http_method = "POST";
        r.tmpl = rule.post();
        break;
      case google::api::HttpRule::kPut:
        r.http_method = "PUT";
        r.tmpl = rule.put();
        break;
      case google::api::HttpRule::kDelete:
        r.http_method = "DELETE";
        r.tmpl = rule.delete_();
        break;
      case google::api::HttpRule::kPatch:
        r.http_method = "PATCH";
        r.tmpl = rule.patch();
        break;
      default:
        return bad("has no supported verb");
    }
    auto [path, verb] = SplitVerb(r.tmpl);
    if (!verb.empty() || r.tmpl.back() == ':') {
      if (verb.empty() || verb.find_first_of("{}/*") != std::string_view::npos) {
        return bad("has a malformed custom verb");
      }
    }
    auto pattern = apisupport::PathPattern::Parse(path);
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
    if (!r.body.empty() && r.body != "*") return bad("only the whole request can be the body");
    if (r.body.empty()) {
      for (int f = 0; f < input->field_count(); ++f) {
        const std::string& name = input->field(f)->name();
        if (std::find(vars.begin(), vars.end(), name) == vars.end()) {
          r.query_fields.push_back(name);
        }
      }
    }
    routes.push_back(std::move(r));
  }
  return routes;
}

const std::vector<ViewsRoute>& ViewsRoutes() {
  static const std::vector<ViewsRoute> routes = [] {
    auto r = ReadViewsRoutes(ViewsServiceDescriptor());
    if (!r.ok()) {
      core::Logf("views: %v", r.error());
      return std::vector<ViewsRoute>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

std::optional<RouteMatch> MatchViewsRoute(std::string_view http_method, std::string_view path) {
  for (const ViewsRoute& r : ViewsRoutes()) {
    if (r.http_method != http_method) continue;
    // The verb is split off first, so a captured segment never runs past a colon and a path
    // with a verb reaches only a route with the same verb.
    auto [rest, verb] = SplitVerb(path);
    if (verb != r.custom_verb) continue;
    if (auto bound = r.pattern.Match(rest)) return RouteMatch{r.method, std::move(*bound)};
  }
  return std::nullopt;
}

namespace {
// Built when the program starts, as the other schema packages do.
[[maybe_unused]] const bool kRoutesBuilt = !ViewsRoutes().empty();
}  // namespace

}  // namespace tessaron::dashboards::v2

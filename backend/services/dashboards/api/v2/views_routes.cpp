/*
 * Reads the HTTP routes of the views service from its descriptor, keeps them for the life of the
 * process and finds the method that a verb and path would reach. One mapping that cannot be read,
 * or that uses a partial body, rejects the whole table; ViewsRoutes then logs the error and keeps
 * an empty list, leaving MatchViewsRoute nothing to match.
 */
#include "backend/services/dashboards/api/v2/views_routes.h"

#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/format.h"
#include "core/log.h"

namespace tessaron::dashboards::v2 {

core::Result<std::vector<ViewsRoute>> ReadViewsRoutes(
    const google::protobuf::ServiceDescriptor* service) {
  auto routes = grpccall::ReadHttpRoutes(service);
  if (!routes.ok()) return routes.error();
  for (const ViewsRoute& r : *routes) {
    // The views gateway only ever takes the whole request as its body.
    if (!r.body.empty() && r.body != "*") {
      return core::Error::New(
          core::Format("http route: %s: only the whole request can be the body", r.method));
    }
  }
  return routes;
}

const std::vector<ViewsRoute>& ViewsRoutes() {
  // A local static is initialized once even when threads race, so a failure is logged once and not
  // retried.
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
  auto m = grpccall::ResolveHttpRoute(ViewsRoutes(), http_method, path);
  if (!m) return std::nullopt;
  return RouteMatch{m->route->method, std::move(m->bound)};
}

namespace {
// Built when the program starts, as the other schema packages do.
[[maybe_unused]] const bool kRoutesBuilt = !ViewsRoutes().empty();
}  // namespace

}  // namespace tessaron::dashboards::v2

#include "backend/services/sharing/api/sharing_client.h"

namespace tessaron::sharing::v1 {

std::optional<RouteMatch> ResolveSharingRoute(std::string_view http_verb, std::string_view path) {
  return grpccall::ResolveHttpRoute(SharingRoutes(), http_verb, path);
}

}  // namespace tessaron::sharing::v1

#include "backend/services/sharing/api/sharing_client.h"

#include "core/log.h"

namespace tessaron::sharing::v1 {

std::unique_ptr<SharingServiceClient> NewSharingServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return SharingService::NewStub(channel);
}

const google::protobuf::ServiceDescriptor* SharingServiceDescriptor() {
  return CreateShareRequest::descriptor()->file()->FindServiceByName("SharingService");
}

const std::vector<Route>& SharingRoutes() {
  static const std::vector<Route> routes = [] {
    auto r = ReadRoutes(SharingServiceDescriptor());
    if (!r.ok()) {
      core::Logf("sharing: %v", r.error());
      return std::vector<Route>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

std::optional<RouteMatch> ResolveSharingRoute(std::string_view http_verb, std::string_view path) {
  return Resolve(SharingRoutes(), http_verb, path);
}

namespace {
// Built when the program starts, as the other schema packages do.
[[maybe_unused]] const bool kRoutesBuilt = !SharingRoutes().empty();
}  // namespace

}  // namespace tessaron::sharing::v1

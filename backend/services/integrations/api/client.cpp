/*
 * Makes service clients on a given channel and builds the HTTP route table from the service's
 * schema descriptor.
 */
#include "backend/services/integrations/api/client.h"

#include "core/log.h"

namespace tessaron::integrations::v1 {

std::unique_ptr<IntegrationsServiceClient> NewIntegrationsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return IntegrationsService::NewStub(channel);
}

const google::protobuf::ServiceDescriptor* IntegrationsServiceDescriptor() {
  // Any message of the schema leads to its file; the lookup yields null if no service there has
  // this name.
  return GetCatalogRequest::descriptor()->file()->FindServiceByName("IntegrationsService");
}

const std::vector<apisupport::HttpRoute>& IntegrationsRoutes() {
  static const std::vector<apisupport::HttpRoute> routes = [] {
    auto r = apisupport::ReadHttpRoutes(IntegrationsServiceDescriptor());
    // A failure leaves the table empty for the life of the process, as the static is initialized
    // once.
    if (!r.ok()) {
      core::Logf("integrations: %v", r.error());
      return std::vector<apisupport::HttpRoute>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

namespace {
// Built when the program starts, as the other schema packages do.
[[maybe_unused]] const bool kRoutesBuilt = !IntegrationsRoutes().empty();
}  // namespace

}  // namespace tessaron::integrations::v1

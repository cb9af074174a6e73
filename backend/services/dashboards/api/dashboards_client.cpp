/*
 * Builds the service's client stub over a channel that the caller supplies, and finds the
 * service's descriptor through the file descriptor of SavedView.
 */
#include "backend/services/dashboards/api/dashboards_client.h"

namespace tessaron::dashboards::v1 {

std::unique_ptr<DashboardsServiceClient> NewDashboardsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return DashboardsService::NewStub(channel);
}

const google::protobuf::ServiceDescriptor* DashboardsServiceDescriptor() {
  return SavedView::descriptor()->file()->FindServiceByName("DashboardsService");
}

}  // namespace tessaron::dashboards::v1

// The client of the backend's dashboards service, version 1 (package tessaron.dashboards.v1). A
// client holds nothing but the shared backend connection it was made on; every operation is one
// unary call that returns the call's status unchanged and never retries. Thread-safe: any task
// may call any method at any time.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "backend/services/dashboards/api/dashboards.grpc.pb.h"

namespace tessaron::dashboards::v1 {

using DashboardsServiceClient = DashboardsService::StubInterface;

std::unique_ptr<DashboardsServiceClient> NewDashboardsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The service's descriptor, from the schema file compiled into the program.
const google::protobuf::ServiceDescriptor* DashboardsServiceDescriptor();

}  // namespace tessaron::dashboards::v1

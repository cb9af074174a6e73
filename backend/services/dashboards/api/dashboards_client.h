// The client of the backend's dashboards service, version 1 (package tessaron.dashboards.v1):
// grpccall's client template over the generated stub. Every operation is one unary call that
// returns the call's status unchanged and never retries.
#pragma once

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/dashboards.grpc.pb.h"

namespace tessaron::dashboards::v1 {

using DashboardsServiceClient = grpccall::Client<DashboardsService>;
inline constexpr auto& NewDashboardsServiceClient = grpccall::NewClient<DashboardsService>;

// The service's descriptor, from the schema file compiled into the program.
inline constexpr auto& DashboardsServiceDescriptor = grpccall::ServiceDescriptor<DashboardsService>;

}  // namespace tessaron::dashboards::v1

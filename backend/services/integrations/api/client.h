// The client of the backend's data-source service. A client holds nothing but the shared
// backend connection it was made on; callers make one per call (or per upload run) and drop
// it. Every operation is one unary call that returns the call's status unchanged and never
// retries. Thread-safe: any task may call any method at any time.
#pragma once

#include "backend/grpccall/grpccall.h"
#include "backend/services/integrations/api/integrations.grpc.pb.h"

namespace tessaron::integrations::v1 {

using IntegrationsServiceClient = grpccall::Client<IntegrationsService>;
inline constexpr auto& NewIntegrationsServiceClient = grpccall::NewClient<IntegrationsService>;

// The service's descriptor, from the schema file compiled into the program.
inline constexpr auto& IntegrationsServiceDescriptor =
    grpccall::ServiceDescriptor<IntegrationsService>;

// The HTTP-gateway routes of the service's 25 mapped methods, in method order, built once.
// Nothing in the desktop serves them.
inline constexpr auto& IntegrationsRoutes = grpccall::ServiceRoutes<IntegrationsService>;

}  // namespace tessaron::integrations::v1

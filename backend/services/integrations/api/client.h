// The client of the backend's data-source service. A client holds nothing but the shared
// backend connection it was made on; callers make one per call (or per upload run) and drop
// it. Every operation is one unary call that returns the call's status unchanged and never
// retries. Thread-safe: any task may call any method at any time.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <vector>

#include "backend/services/integrations/api/integrations.grpc.pb.h"
#include "backend/services/integrations/api/support/http_route.h"

namespace tessaron::integrations::v1 {

using IntegrationsServiceClient = IntegrationsService::StubInterface;

std::unique_ptr<IntegrationsServiceClient> NewIntegrationsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The service's descriptor, from the schema file compiled into the program.
const google::protobuf::ServiceDescriptor* IntegrationsServiceDescriptor();

// The HTTP-gateway routes of the service's 25 mapped methods, in method order, built once.
// Nothing in the desktop serves them.
const std::vector<apisupport::HttpRoute>& IntegrationsRoutes();

}  // namespace tessaron::integrations::v1

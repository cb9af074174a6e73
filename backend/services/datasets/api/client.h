// The client of the backend's datasets service. A client holds nothing but the shared backend
// connection; callers make one whenever they need it. Every operation is one unary call that
// returns the call's status unchanged and never retries. Thread-safe.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <vector>

#include "backend/services/datasets/api/datasets.grpc.pb.h"
#include "backend/services/integrations/api/support/http_route.h"

namespace tessaron::datasets::v1 {

using DatasetsServiceClient = DatasetsService::StubInterface;

std::unique_ptr<DatasetsServiceClient> NewDatasetsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

const google::protobuf::ServiceDescriptor* DatasetsServiceDescriptor();

// The HTTP-gateway routes of the seven mapped methods, in method order, built once. The
// QueryRecords route's pattern names its two path-bound fields, which query-parameter parsing
// skips; its query_fields are the rest (limit, after, filter_json). Nothing in the desktop
// serves them.
const std::vector<apisupport::HttpRoute>& DatasetsRoutes();

}  // namespace tessaron::datasets::v1

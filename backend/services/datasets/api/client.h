// The client of the backend's datasets service. A client holds nothing but the shared backend
// connection; callers make one whenever they need it. Every operation is one unary call that
// returns the call's status unchanged and never retries. Thread-safe.
#pragma once

#include "backend/grpccall/grpccall.h"
#include "backend/services/datasets/api/datasets.grpc.pb.h"

namespace tessaron::datasets::v1 {

using DatasetsServiceClient = grpccall::Client<DatasetsService>;
inline constexpr auto& NewDatasetsServiceClient = grpccall::NewClient<DatasetsService>;
inline constexpr auto& DatasetsServiceDescriptor = grpccall::ServiceDescriptor<DatasetsService>;

// The HTTP-gateway routes of the seven mapped methods, in method order, built once. The
// QueryRecords route's pattern names its two path-bound fields, which query-parameter parsing
// skips; its query_fields are the rest (limit, after, filter_json). Nothing in the desktop
// serves them.
inline constexpr auto& DatasetsRoutes = grpccall::ServiceRoutes<DatasetsService>;

}  // namespace tessaron::datasets::v1

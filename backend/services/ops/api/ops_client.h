// The client of the ops service (error reports and product analytics): the client template of
// grpccall over the generated stub, on the shared backend channel.
#pragma once

#include "backend/grpccall/grpccall.h"
#include "backend/services/ops/api/ops.grpc.pb.h"

namespace tessaron::ops::v1 {

using OpsServiceClient = grpccall::Client<OpsService>;
inline constexpr auto& NewOpsServiceClient = grpccall::NewClient<OpsService>;

}  // namespace tessaron::ops::v1

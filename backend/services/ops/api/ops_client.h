// The client of the ops service (error reports and product analytics).
//
// OpsServiceClient is the generated stub interface, so a test double (the generated
// MockOpsServiceStub) can stand in. NewOpsServiceClient binds the generated stub to the shared
// backend channel; the stub keeps only the channel and adds no deadline, retry or check of its
// own, so the caller's ClientContext and the channel's interceptors decide those. Safe to use
// from several threads at once.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "backend/services/ops/api/ops.grpc.pb.h"

namespace tessaron::ops::v1 {

using OpsServiceClient = OpsService::StubInterface;

std::unique_ptr<OpsServiceClient> NewOpsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

}  // namespace tessaron::ops::v1

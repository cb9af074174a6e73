/*
 * Makes an ops client by passing the caller's channel to the generated stub factory.
 */
#include "backend/services/ops/api/ops_client.h"

#include <utility>

namespace tessaron::ops::v1 {

std::unique_ptr<OpsServiceClient> NewOpsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return OpsService::NewStub(std::move(channel));
}

}  // namespace tessaron::ops::v1

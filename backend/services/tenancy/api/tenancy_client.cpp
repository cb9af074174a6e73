#include "backend/services/tenancy/api/tenancy_client.h"

#include <utility>

namespace tessaron::tenancy::v1 {

std::unique_ptr<TenancyServiceClient> NewTenancyServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return TenancyService::NewStub(std::move(channel));
}

}  // namespace tessaron::tenancy::v1

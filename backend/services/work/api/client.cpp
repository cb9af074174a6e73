#include "backend/services/work/api/client.h"

#include "backend/platform/clientversion/clientversion.h"

namespace tessaron::workv1 {

std::unique_ptr<WorkServiceClient> NewWorkServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return pb::WorkService::NewStub(channel);
}

std::string MethodPath(std::string_view method) {
  return "/" + std::string(kServiceName) + "/" + std::string(method);
}

core::Error CallError(const grpc::Status& status) { return clientversion::StatusError(status); }

core::Error Refusal(grpc::StatusCode code, std::string_view message) {
  return clientversion::StatusError(grpc::Status(code, std::string(message)));
}

}  // namespace tessaron::workv1

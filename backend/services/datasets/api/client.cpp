/*
 * Opens stubs for the datasets service and reads its HTTP routes once from the linked descriptor,
 * starting during static initialisation so that an unreadable mapping is logged at start-up.
 */
#include "backend/services/datasets/api/client.h"

#include "core/log.h"

namespace tessaron::datasets::v1 {

std::unique_ptr<DatasetsServiceClient> NewDatasetsServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return DatasetsService::NewStub(channel);
}

const google::protobuf::ServiceDescriptor* DatasetsServiceDescriptor() {
  return Dataset::descriptor()->file()->FindServiceByName("DatasetsService");
}

const std::vector<apisupport::HttpRoute>& DatasetsRoutes() {
  static const std::vector<apisupport::HttpRoute> routes = [] {
    auto r = apisupport::ReadHttpRoutes(DatasetsServiceDescriptor());
    // A failed read is logged once and leaves an empty table for the life of the process; callers
    // get no error.
    if (!r.ok()) {
      core::Logf("datasets: %v", r.error());
      return std::vector<apisupport::HttpRoute>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

namespace {
[[maybe_unused]] const bool kRoutesBuilt = !DatasetsRoutes().empty();
}  // namespace

}  // namespace tessaron::datasets::v1

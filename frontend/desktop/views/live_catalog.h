// The live source catalog's fetch from the backend: the role check, the datasets, the
// connections and the connector names. Apart from annotations.h so that what holds the cache
// need not see the services' headers.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/services/datasets/api/client.h"
#include "backend/services/integrations/api/client.h"
#include "frontend/desktop/views/annotations.h"

namespace tessaron::views {

// What the catalog fetch calls: the backend's datasets and integrations clients (null without a
// backend) and the role check.
struct LiveCatalogBackend {
  datasets::v1::DatasetsServiceClient* datasets = nullptr;
  integrations::v1::IntegrationsServiceClient* integrations = nullptr;
  std::function<core::Result<bool>(const core::Context&)> canFetch;
};
// The role check over WhoAmI's outcome: null `roles` means there is no auth client (yes);
// PERMISSION_DENIED is no, UNIMPLEMENTED yes, another failure the error.
core::Result<bool> canFetchLiveSourceCatalog(
    const std::function<core::Result<std::vector<std::string>>()>& roles);
// The organisation's datasets and connections, empty where the backend denies them.
core::Result<LiveSourceCatalog> fetchLiveSourceCatalog(const core::Context& ctx,
                                                       const LiveCatalogBackend& backend);

// A Timestamp as RFC 3339 in UTC to the second ("…Z"), or empty when unset.
std::string TimestampText(const google::protobuf::Timestamp* t);

}  // namespace tessaron::views

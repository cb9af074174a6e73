// Query of the bridge: the identity's store, asked as that identity whatever the request says.
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

// Answers a search from the store of the calling identity. EnsureOpen comes first, so a query may
// itself switch the bridge to another store, and it fails there on a blank subject.
core::Result<QueryResponse> LocalSearchBridge::Query(const core::Context& ctx,
                                                     std::string_view tenant,
                                                     std::string_view subject,
                                                     std::string_view aclEpoch,
                                                     QueryRequest request) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  // Trimmed as in EnsureOpen, so these values equal those the store was opened with.
  request.CallerTenantID = std::string(core::TrimSpace(tenant));
  request.CallerSubjectID = std::string(core::TrimSpace(subject));
  request.ACLEpoch = std::string(core::TrimSpace(aclEpoch));
  return pair->store->Query(ctx, std::move(request));
}

}  // namespace tessaron::localsearch

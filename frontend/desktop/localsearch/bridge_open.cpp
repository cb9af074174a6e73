// The bridge's reads that open a hit and trace an entity, as the verified caller.
#include <string>
#include <utility>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

core::Result<OpenResponse> LocalSearchBridge::OpenContext(const core::Context& ctx,
                                                          std::string_view tenant,
                                                          std::string_view subject,
                                                          std::string_view aclEpoch,
                                                          OpenRequest request) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  request.CallerTenantID = std::string(core::TrimSpace(tenant));
  request.CallerSubjectID = std::string(core::TrimSpace(subject));
  // The store knows the file a document was indexed from, not whether the user still grants it
  // or whether a harvested item named it: rows are read only from a file the range reader of
  // this bridge would read itself, inside the granted folders and outside the exclusions.
  const int64_t maxBytes =
      opts_.Policy.MaxFileSizeBytes > 0 ? opts_.Policy.MaxFileSizeBytes : kDefaultMaxBytes;
  auto granted = [this, maxBytes](std::string_view path) {
    if (opts_.LocalFS && opts_.LocalFS->IsExcluded(path)) return false;
    std::string canonical;
    localfs::FileInfo info;
    if (ValidateLocalFileForIndex(authorizedRoots(), path, maxBytes, &canonical, &info)) {
      return false;
    }
    return !(opts_.LocalFS && opts_.LocalFS->IsExcluded(canonical));
  };
  return pair->store->OpenContext(ctx, request, granted);
}

core::Result<TimelineResponse> LocalSearchBridge::Timeline(const core::Context& ctx,
                                                           std::string_view tenant,
                                                           std::string_view subject,
                                                           std::string_view aclEpoch,
                                                           TimelineRequest request) {
  auto pair = EnsureOpen(ctx, tenant, subject, aclEpoch);
  if (!pair.ok()) return pair.error();
  request.CallerTenantID = std::string(core::TrimSpace(tenant));
  request.CallerSubjectID = std::string(core::TrimSpace(subject));
  return pair->store->Timeline(ctx, request);
}

}  // namespace tessaron::localsearch

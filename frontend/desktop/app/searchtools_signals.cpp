// Harvested signals into local search and the tool radar, for the callers that harvest them (the
// browser connector's signals, onboarding's site syncs): App's identity gate, its local search
// bridge and its radar, when one is set.
#include <memory>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace tessaron::desktop {

int64_t App::indexSignalsIntoLocalSearchAndRadar(const core::Context& ctx,
                                                 std::string_view defaultProvider,
                                                 std::string_view defaultOrigin,
                                                 const localengine::BrowserSignals& bundle) {
  std::shared_ptr<localsearch::LocalSearchBridge> bridge = localSearchBridge_;
  if (!bridge) return 0;
  searchtools::SignalIndexDeps deps;
  deps.ensureReady = [this](const core::Context& c) { return ensureLocalSearchReady(c); };
  deps.openStore = [bridge](const core::Context& c, const searchtools::Identity& id)
      -> core::Result<std::shared_ptr<localsearch::Store>> {
    auto pair = bridge->EnsureOpen(c, id.tenant, id.subject, id.aclEpoch);
    if (!pair.ok()) return pair.error();
    return pair->store;
  };
  deps.indexEmail = [bridge](const core::Context& c, const searchtools::Identity& id,
                             localsearch::EmailInput email) {
    return bridge->IndexEmail(c, id.tenant, id.subject, id.aclEpoch, std::move(email));
  };
  deps.radar = toolRadar_;
  return searchtools::indexSignalsIntoLocalSearchAndRadar(ctx, deps, defaultProvider, defaultOrigin,
                                                          bundle);
}

}  // namespace tessaron::desktop

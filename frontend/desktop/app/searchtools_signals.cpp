// Harvested signals into local search and the tool radar, for the callers that harvest them (the
// browser connector's signals, onboarding's site syncs): App's identity gate, its local search
// bridge and its radar, when one is set; and the radar and harness refresh after a discovery
// run.
#include <memory>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/localengine/analysis/runner.h"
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
  deps.indexEmails = [bridge](const core::Context& c, const searchtools::Identity& id,
                              std::vector<localsearch::EmailInput> emails) {
    return bridge->IndexEmails(c, id.tenant, id.subject, id.aclEpoch, std::move(emails));
  };
  deps.radar = toolRadar_;
  return searchtools::indexSignalsIntoLocalSearchAndRadar(ctx, deps, defaultProvider, defaultOrigin,
                                                          bundle);
}

void App::refreshToolRadarAndHarness(const core::Context& ctx, localengine::DiscoveryBrief* brief) {
  if (localfsSeams_.refreshToolRadarAndHarness) {
    localfsSeams_.refreshToolRadarAndHarness(ctx, brief);
    return;
  }
  searchtools::HarnessRefreshDeps deps;
  deps.radar = toolRadar_;
  deps.signalsSnapshot = [this] {
    std::shared_ptr<localengine::Runner> runner = localEngine();
    return runner ? runner->SignalsSnapshot() : localengine::BrowserSignals{};
  };
  deps.refreshHarnessTools = [this](localengine::CompanyHarness* company,
                                    localengine::UserHarness* user) {
    refreshHarnessTools(company, user);
  };
  searchtools::refreshToolRadarAndHarness(ctx, deps, brief);
}

}  // namespace tessaron::desktop

// One site sync from start to end: the first pages of the work site read through the browser
// extension, the sample topped up through the service's API, de-duplicated, saved, indexed and
// uploaded as a batch, and a discovery run of the local engine started and waited for. Each
// step is reported as a record through the caller's report function.
//
// The worker runs on its own task; its collections and working record are its own. It calls the
// broker strictly one command at a time, and every call, pull, upload and wait derives from the
// sync context, so a cancelled sync ends within one step. Once that context has ended nothing is
// saved (a batch saved in that moment is deleted again) and no "ready" is reported.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/status.h"

namespace tessaron::onboarding {

// What the site syncs need of the application. Every member may be absent: what it stands for
// is then skipped (no broker: nothing is observed; no pull: no top-up; no engine: "ready" with
// no proposals).
struct SiteSyncDeps {
  // The window's context once the window has started, else the application's lifetime; every
  // sync derives from it.
  std::function<core::Context()> context;
  // The browser broker, read under the application's lock; null until the connector runs.
  std::function<std::shared_ptr<browserconnector::Broker>()> broker;
  // The owner scope under which the broker is addressed; empty on any failure.
  std::function<std::string(browserconnector::Broker* broker)> resolveActiveBrowserOwner;
  // Pushes a record to the page as "localfs:site-sync"; nothing is sent without a window.
  std::function<void(const core::Json& status)> emitSiteSync;
  std::function<void(std::string_view origin, bool flagged)> setBrowserNeedsLogin;
  // The local engine made when absent; then a discovery run started over the signals merged
  // into the engine's own, and the wait for the run (the brief when the wait yields one).
  std::function<void()> ensureLocalFSEngine;
  std::function<core::Result<localengine::EngineProgress>(const core::Context& ctx,
                                                          const localengine::BrowserSignals&)>
      LocalFSStartEngineDiscovery;
  std::function<std::optional<localengine::DiscoveryBrief>(const core::Context& ctx)>
      waitEngineDiscovery;
  // The upload's sign-in and backend address and the indexing; its updateAndEmit is the
  // registry's own and is set by the manager.
  BatchDeps batch;
  // The backend client that the interface operations' guard reports a panic through; may
  // return null.
  std::function<connection::BackendClient*()> backend;
  // The service API pulls, best effort: a missing token or a failure gives nothing.
  std::function<core::Result<std::vector<localengine::MeetingSignal>>(const core::Context&,
                                                                      std::string_view origin)>
      fetchFirefliesAPIMeetings;
  std::function<std::vector<localengine::EmailSignal>(const core::Context&)> fetchGmailAPIMessages;
  std::function<std::vector<localengine::EmailSignal>(const core::Context&)>
      fetchM365APISentMessages;
  std::function<std::vector<localengine::ChatSignal>(const core::Context&)> fetchSlackAPIMessages;
  // Stamps records and paces page 1's retries; the system clock when null.
  core::Clock* clock = nullptr;
};

// The settings' limits with their fallbacks for values of zero or less.
std::chrono::milliseconds siteSyncLimit();
std::chrono::milliseconds extensionCallLimit();
std::chrono::milliseconds discoveryWait();

// The site of one sync as the manager hands it over.
struct SiteSyncSite {
  std::string Kind;
  std::string Provider;
  std::string DisplayName;
  std::string SiteID;
  std::shared_ptr<browserconnector::Broker> Broker;  // may be null
  std::string Owner;                                 // may be empty
  std::optional<browserconnector::SiteSyncSeed> Seed;
};

using SiteSyncReport = std::function<void(std::string_view key, const SiteSyncStatus& status)>;

// The sync of one site under ctx; its outcome is the last record it reports. deps.batch's
// updateAndEmit receives the upload's record and should be report.
void runSiteSyncWorker(const core::Context& ctx, const SiteSyncDeps& deps,
                       const SiteSyncReport& report, const std::string& key,
                       const std::string& origin, const std::string& host,
                       const SiteSyncSite& site);

}  // namespace tessaron::onboarding

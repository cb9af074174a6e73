// The bookkeeping around onboarding's background site syncs: at most one worker per origin, the
// latest record of every origin pushed to the page and listed on request, and a reset that
// cancels, awaits and forgets every sync and deletes the batch files.
//
//   onboarding::OnboardingSyncManager sync(deps);          // held by App
//   auto first = sync.LocalFSStartSiteSync(" https://App.Fireflies.ai/recent?x=1 ");
//   auto all = sync.LocalFSGetSiteSyncStatus();
//   sync.resetOnboardingSync();                            // shut-down, sign-out, teardown
//
// The manager owns its tables, its lock and one task per running sync; its destructor cancels
// every sync and ends the tasks with a bounded wait. What it needs of the application comes in
// SiteSyncDeps, whose functions must stay callable until the manager is gone.
//
// Thread-safety: every member may be called from any thread. The registry's lock is taken
// before the application's lock (deps.context and deps.broker are read under it), never the
// other way; no lock is held while a record is emitted, a sync is cancelled or a worker awaited.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/onboarding/status.h"
#include "frontend/desktop/onboarding/worker.h"

namespace tessaron::onboarding {

// How long a reset (and the destructor) waits for the cancelled workers.
inline constexpr std::chrono::milliseconds kResetWait{5000};

inline constexpr std::string_view kInvalidSiteMessage = "Choose a valid HTTPS work website.";
// "Site sync supports meeting platforms (Fireflies, …, Google Meet), Outlook, Gmail, …".
std::string unsupportedSiteMessage();

class OnboardingSyncManager final : public browserconnector::SiteOnboarding {
 public:
  explicit OnboardingSyncManager(SiteSyncDeps deps);
  ~OnboardingSyncManager() override;
  OnboardingSyncManager(const OnboardingSyncManager&) = delete;
  OnboardingSyncManager& operator=(const OnboardingSyncManager&) = delete;

  // ---- Interface operations, each under the operation guard ----
  // A sync of a meeting, e-mail or chat site (the running one's record when one runs). Refused
  // origins and other kinds fail with an invalid-argument status error.
  core::Result<SiteSyncStatus> LocalFSStartSiteSync(std::string_view origin);
  // Every record, by site id then origin; empty when there is none.
  core::Result<std::vector<SiteSyncStatus>> LocalFSGetSiteSyncStatus();

  // Starts a sync unless one runs for the origin's key, and returns its first record (or the
  // running one's current record; the seed is then ignored). A refused origin gives an "error"
  // record that is neither stored nor emitted. seed may be null.
  SiteSyncStatus startSiteSyncBackground(std::string_view origin, const std::string& owner,
                                         const browserconnector::SiteSyncSeed* seed);

  // Cancels every sync, awaits its worker within bound, clears the records and deletes the
  // onboarding-sync folder. A sync started meanwhile goes on. False when a worker outlived bound.
  bool resetOnboardingSync(std::chrono::milliseconds bound = kResetWait);

  SiteSyncRegistry& registry() { return registry_; }

  // ---- The browser connector's part ----
  core::Result<browserconnector::SiteObservation> observeFirstPage(
      const core::Context& ctx, browserconnector::Broker& broker, const std::string& sourceID,
      const std::string& ownerScope, const browserconnector::WorkSite& site,
      const browserconnector::SiteRecord& record) override;
  std::optional<SiteSyncStatus> startSiteSync(const browserconnector::WorkSite& site,
                                              const std::string& ownerScope,
                                              const browserconnector::SiteSyncSeed& seed) override;

 private:
  struct Started {
    SiteSyncStatus record;
    uint64_t token = 0;
  };
  Started start(std::string_view origin, const std::string& owner,
                const browserconnector::SiteSyncSeed* seed);
  std::string ownerFor(browserconnector::Broker* broker) const;

  SiteSyncDeps deps_;
  SiteSyncRegistry registry_;
  core::Mutex tasksMu_;
  std::vector<std::unique_ptr<core::Task>> tasks_ TESSARON_GUARDED_BY(tasksMu_);
};

}  // namespace tessaron::onboarding

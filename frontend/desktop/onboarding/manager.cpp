#include "frontend/desktop/onboarding/manager.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/extract.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::onboarding {

using browserconnector::SiteSyncSeed;
using browserconnector::WorkSite;

namespace {

core::Error invalidArgument(std::string_view message) {
  return grpccall::StatusError(
      grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::string(message)));
}

bool syncedKind(std::string_view kind) {
  return kind == browserconnector::kKindMeeting || kind == browserconnector::kKindEmail ||
         kind == browserconnector::kKindChat;
}

}  // namespace

std::string unsupportedSiteMessage() {
  return "Site sync supports meeting platforms (" +
         core::Join(browserconnector::workSiteDisplayNames(browserconnector::kKindMeeting), ", ") +
         "), Outlook, Gmail, Microsoft Teams, Slack, and Google Chat.";
}

OnboardingSyncManager::OnboardingSyncManager(SiteSyncDeps deps)
    : deps_(std::move(deps)),
      registry_(
          [emit = deps_.emitSiteSync](const SiteSyncStatus& status) {
            if (emit) emit(status.ToJson());
          },
          deps_.clock) {
  deps_.batch.updateAndEmit = [this](std::string_view key, const SiteSyncStatus& status) {
    registry_.updateAndEmitSiteSync(key, status);
  };
}

OnboardingSyncManager::~OnboardingSyncManager() {
  SiteSyncRegistry::Cleared cleared = registry_.clear();
  for (const core::CancelFunc& cancel : cleared.cancels) {
    if (cancel) cancel();
  }
  std::vector<std::unique_ptr<core::Task>> tasks;
  {
    core::MutexLock lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (!t->Stop(kResetWait)) core::Logf("onboarding: %s did not end within its bound", t->name());
  }
}

std::string OnboardingSyncManager::ownerFor(browserconnector::Broker* broker) const {
  return deps_.resolveActiveBrowserOwner ? deps_.resolveActiveBrowserOwner(broker) : "";
}

core::Result<SiteSyncStatus> OnboardingSyncManager::LocalFSStartSiteSync(std::string_view origin) {
  connection::BackendClient* backend = deps_.backend ? deps_.backend() : nullptr;
  return reports::guardResult<SiteSyncStatus>(
      backend, "LocalFSStartSiteSync", [&]() -> core::Result<SiteSyncStatus> {
        WorkSite site = browserconnector::classifyWorkSiteOrigin(origin);
        if (!site.ok) return invalidArgument(kInvalidSiteMessage);
        if (!syncedKind(site.Kind)) return invalidArgument(unsupportedSiteMessage());
        std::shared_ptr<browserconnector::Broker> broker = deps_.broker ? deps_.broker() : nullptr;
        return start(site.Origin, ownerFor(broker.get()), nullptr).record;
      });
}

core::Result<std::vector<SiteSyncStatus>> OnboardingSyncManager::LocalFSGetSiteSyncStatus() {
  connection::BackendClient* backend = deps_.backend ? deps_.backend() : nullptr;
  return reports::guardResult<std::vector<SiteSyncStatus>>(
      backend, "LocalFSGetSiteSyncStatus",
      [&]() -> core::Result<std::vector<SiteSyncStatus>> { return registry_.list(); });
}

SiteSyncStatus OnboardingSyncManager::startSiteSyncBackground(std::string_view origin,
                                                              const std::string& owner,
                                                              const SiteSyncSeed* seed) {
  return start(origin, owner, seed).record;
}

OnboardingSyncManager::Started OnboardingSyncManager::start(std::string_view origin,
                                                            const std::string& owner,
                                                            const SiteSyncSeed* seed) {
  core::Clock& clock = deps_.clock != nullptr ? *deps_.clock : core::SystemClock();
  WorkSite site = browserconnector::classifyWorkSiteOrigin(origin);
  if (!site.ok) {
    SiteSyncStatus refused;
    refused.Origin = std::string(core::TrimSpace(origin));
    refused.Stage = std::string(kStageError);
    refused.Detail = "Could not start sync for an invalid website origin.";
    refused.Error = "invalid website origin";
    refused.UpdatedAt = core::FormatRFC3339Nano(clock.Now());
    return {std::move(refused), 0};
  }
  const std::string siteID = siteIDForOrigin(site.Provider, site.Host);
  const std::string key = siteSyncKey(site.Origin);

  core::Context syncCtx;
  core::CancelFunc cancel;
  std::shared_ptr<browserconnector::Broker> broker;
  SiteSyncRegistry::Begun begun = registry_.begin(key, [&] {
    core::Context parent = deps_.context ? deps_.context() : core::Context();
    broker = deps_.broker ? deps_.broker() : nullptr;
    auto [ctx, cancelSync] = core::Context::WithTimeout(parent, siteSyncLimit());
    syncCtx = ctx;
    cancel = cancelSync;

    int64_t seeded = 0;
    int64_t pages = 0;
    if (seed != nullptr && seed->Page1Done) {
      seeded =
          static_cast<int64_t>(seed->Meetings.size() + seed->Emails.size() + seed->Chats.size());
      pages = 1;
    }
    const std::string noun = siteSyncNoun(site.Kind);
    const std::string label = siteSyncLabel(site.DisplayName, siteID);
    SiteSyncStatus first;
    first.Origin = site.Origin;
    first.SiteID = siteID;
    first.Provider = site.Provider;
    first.Stage = std::string(kStageDownloading);
    first.PagesScanned = pages;
    first.ItemsDownloaded = seeded;
    first.Detail = seeded > 0 ? core::Format("Downloaded %d %s from %s…", seeded, noun, label)
                              : core::Format("Downloading recent %s from %s…", noun, label);
    first.UpdatedAt = core::FormatRFC3339Nano(clock.Now());
    return SiteSyncRegistry::Entry{std::move(first), cancelSync};
  });
  if (begun.token == 0) return {std::move(begun.record), 0};
  registry_.emitSiteSyncStatus(begun.record);

  SiteSyncSite target;
  target.Kind = site.Kind;
  target.Provider = site.Provider;
  target.DisplayName = site.DisplayName;
  target.SiteID = siteID;
  target.Broker = std::move(broker);
  target.Owner = owner;
  if (seed != nullptr) target.Seed = *seed;

  auto task = std::make_unique<core::Task>();
  std::vector<std::unique_ptr<core::Task>> ended;
  {
    core::MutexLock lock(tasksMu_);
    for (auto& t : tasks_) {
      if (!t->Running()) ended.push_back(std::move(t));
    }
    std::erase(tasks_, nullptr);
    task->Start(syncCtx, "site-sync " + key,
                [this, key, origin = site.Origin, host = site.Host, target = std::move(target),
                 token = begun.token, cancel](const core::Context& ctx) {
                  runSiteSyncWorker(
                      ctx, deps_,
                      [this](std::string_view k, const SiteSyncStatus& status) {
                        registry_.updateAndEmitSiteSync(k, status);
                      },
                      key, origin, host, target);
                  registry_.finish(key, token, cancel);
                });
    tasks_.push_back(std::move(task));
  }
  // Each has returned already; joined outside the lock.
  ended.clear();
  return {std::move(begun.record), begun.token};
}

bool OnboardingSyncManager::resetOnboardingSync(std::chrono::milliseconds bound) {
  SiteSyncRegistry::Cleared cleared = registry_.clear();
  for (const core::CancelFunc& cancel : cleared.cancels) {
    if (cancel) cancel();
  }
  bool ended = registry_.waitWorkers(cleared.lastToken, bound);
  if (!ended) core::Logf("onboarding: a site sync did not end within the reset's wait");
  registry_.clearStatuses();

  std::vector<std::unique_ptr<core::Task>> finished;
  {
    core::MutexLock lock(tasksMu_);
    for (auto& t : tasks_) {
      if (!t->Running()) finished.push_back(std::move(t));
    }
    std::erase(tasks_, nullptr);
  }
  finished.clear();

  auto dir = onboardingSyncDir();
  if (dir.ok() && !dir->empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
  }
  return ended;
}

core::Result<browserconnector::SiteObservation> OnboardingSyncManager::observeFirstPage(
    const core::Context& ctx, browserconnector::Broker& broker, const std::string& sourceID,
    const std::string& ownerScope, const WorkSite& site,
    const browserconnector::SiteRecord& record) {
  core::Clock& clock = deps_.clock != nullptr ? *deps_.clock : core::SystemClock();
  browserconnector::SiteObservation observed;
  if (core::Error err = observeSiteStructuredFirst(ctx, broker, sourceID, ownerScope, site.Origin,
                                                   record, &observed, clock)) {
    return err;
  }
  return observed;
}

std::optional<SiteSyncStatus> OnboardingSyncManager::startSiteSync(const WorkSite& site,
                                                                   const std::string& ownerScope,
                                                                   const SiteSyncSeed& seed) {
  return startSiteSyncBackground(site.Origin, ownerScope, &seed);
}

}  // namespace tessaron::onboarding

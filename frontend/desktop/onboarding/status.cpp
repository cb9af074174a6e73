#include "frontend/desktop/onboarding/status.h"

#include <algorithm>
#include <utility>

#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/browserconnector/weburl.h"

namespace tessaron::onboarding {

std::string siteSyncKey(std::string_view origin) { return browserconnector::lowerASCII(origin); }

std::string siteSyncNoun(std::string_view kind) {
  if (kind == browserconnector::kKindChat) return "messages";
  if (kind == browserconnector::kKindEmail) return "emails";
  if (kind == browserconnector::kKindMeeting) return "meeting notes";
  return "items";
}

std::string siteSyncLabel(std::string_view displayName, std::string_view siteID) {
  return core::nonEmptyString(displayName, siteID);
}

SiteSyncRegistry::SiteSyncRegistry(Emit emit, core::Clock* clock)
    : emit_(std::move(emit)), clock_(clock != nullptr ? *clock : core::SystemClock()) {}

SiteSyncRegistry::Begun SiteSyncRegistry::begin(const std::string& key,
                                                const std::function<Entry()>& make) {
  core::MutexLock lock(mu_);
  if (auto it = statuses_.find(key); inFlight_.count(key) != 0) {
    return {it != statuses_.end() ? it->second : SiteSyncStatus{}, 0};
  }
  Entry entry = make();
  uint64_t token = ++lastToken_;
  inFlight_[key] = Flight{token, std::move(entry.cancel)};
  statuses_[key] = entry.record;
  running_.insert(token);
  return {std::move(entry.record), token};
}

void SiteSyncRegistry::finish(const std::string& key, uint64_t token,
                              const core::CancelFunc& cancel) {
  {
    core::MutexLock lock(mu_);
    auto it = inFlight_.find(key);
    if (it != inFlight_.end() && it->second.token == token) inFlight_.erase(it);
  }
  if (cancel) cancel();
  {
    core::MutexLock lock(mu_);
    running_.erase(token);
  }
  workerDone_.NotifyAll();
}

void SiteSyncRegistry::updateAndEmitSiteSync(std::string_view key, SiteSyncStatus status) {
  status.UpdatedAt = core::FormatRFC3339Nano(clock_.Now());
  {
    core::MutexLock lock(mu_);
    bool final = status.Stage == kStageReady || status.Stage == kStageError;
    // A worker that outlived a reset reports only how it ended.
    if (inFlight_.find(key) == inFlight_.end() && !final) return;
    statuses_.insert_or_assign(std::string(key), status);
  }
  emitSiteSyncStatus(status);
}

void SiteSyncRegistry::emitSiteSyncStatus(const SiteSyncStatus& status) const {
  if (emit_) emit_(status);
}

std::vector<SiteSyncStatus> SiteSyncRegistry::list() const {
  std::vector<SiteSyncStatus> out;
  {
    core::MutexLock lock(mu_);
    out.reserve(statuses_.size());
    for (const auto& [key, status] : statuses_) out.push_back(status);
  }
  std::sort(out.begin(), out.end(), [](const SiteSyncStatus& a, const SiteSyncStatus& b) {
    if (a.SiteID != b.SiteID) return a.SiteID < b.SiteID;
    return a.Origin < b.Origin;
  });
  return out;
}

bool SiteSyncRegistry::inFlight(std::string_view key) const {
  core::MutexLock lock(mu_);
  return inFlight_.find(key) != inFlight_.end();
}

SiteSyncRegistry::Cleared SiteSyncRegistry::clear() {
  Cleared out;
  core::MutexLock lock(mu_);
  for (auto& [key, flight] : inFlight_) out.cancels.push_back(std::move(flight.cancel));
  inFlight_.clear();
  statuses_.clear();
  out.lastToken = lastToken_;
  return out;
}

void SiteSyncRegistry::clearStatuses() {
  core::MutexLock lock(mu_);
  statuses_.clear();
}

bool SiteSyncRegistry::waitWorkers(uint64_t lastToken, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  core::MutexLock lock(mu_);
  while (!running_.empty() && *running_.begin() <= lastToken) {
    if (!workerDone_.WaitUntil(mu_, until) && std::chrono::steady_clock::now() >= until) {
      return running_.empty() || *running_.begin() > lastToken;
    }
  }
  return true;
}

}  // namespace tessaron::onboarding

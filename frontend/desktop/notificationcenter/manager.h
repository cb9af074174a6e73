// The notification manager: per epoch, one task that refreshes the stale attention domains
// (wakes from the realtime stream and from interface operations, and a 60 s poll while the
// stream is not live), retries only the domains that failed, and after each successful refresh
// with alerts shows the device's pending banners and acknowledges every one it has handled.
//
// Wakes only set bits and post a signal with room for one pending wake: they never block. The
// manager's mutex guards only its fields and is never held while calling a hook; a second mutex
// serialises banner delivery with dropBacklog. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "backend/services/notifications/api/notifications_client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/timer.h"
#include "frontend/desktop/notificationcenter/attention.h"
#include "frontend/desktop/notificationcenter/native.h"

namespace tessaron::notificationcenter {

// A banner created this long before a fresh device's first delivery is acknowledged unseen.
inline constexpr std::chrono::seconds kFreshDeviceBacklog{120};

struct RetryDelay {
  std::chrono::nanoseconds wait;
  std::chrono::nanoseconds next;
};

// The jittered retry wait after a failed pass with err at delay current, and the delay after it:
// UNAVAILABLE and RESOURCE_EXHAUSTED raise current to 5 s; 30 s at most; the wait is uniform over
// [current, 1.5 × current].
RetryDelay notificationRetryDelay(std::chrono::nanoseconds current, const core::Error& err,
                                  const std::function<int64_t(int64_t)>& randN);

class NotificationManager {
 public:
  struct Hooks {
    std::function<bool()> allowed;                      // banners allowed by the system
    std::function<core::Result<std::string>()> device;  // the device identifier
    std::function<bool()> newDevice;                    // reads and clears the device-created flag
    std::function<core::Error(const notifications::v1::Notification&)> show;
    std::function<bool(const notifications::v1::Notification&)> suppressBanner;
    // Whole-state refresh, used only without refreshDomain.
    std::function<core::Error(const core::Context&, const std::string&)> snapshot;
    std::function<DomainRefresh(const core::Context&, const std::string&, RefreshMask)>
        refreshDomain;
  };

  struct Options {
    notifications::v1::NotificationsServiceClient* client = nullptr;  // must outlive the manager
    Hooks hooks;
    std::chrono::nanoseconds fallbackInterval{0};  // zero or negative: 60 s
    core::Clock* clock = nullptr;                  // unset: the system clock
    std::function<int64_t(int64_t)> randInt64N;    // unset: a process-wide pseudo-random source
  };

  explicit NotificationManager(Options options);
  ~NotificationManager();  // stops and waits
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // Stops a running task, then starts one for epoch whose first pass refreshes every domain.
  void start(const core::Context& parent, const std::string& epoch);
  void stop();         // cancels and waits
  void cancelAsync();  // cancels without waiting; later wakes of the old epoch are ignored

  void setStreamLive(bool live);
  void wakeDomains(const std::string& epoch, const std::vector<std::string>& names);
  void wakeMask(const std::string& epoch, RefreshMask mask);
  void wakeAll(const std::string& epoch) { wakeMask(epoch, kMaskAll); }
  // Marks alerts stale for whatever epoch is running.
  void wakeCurrent();

  // Acknowledges the device's whole pending backlog without showing it.
  core::Error dropBacklog(const core::Context& ctx);

  std::string epoch() const;
  bool streamLive() const { return streamLive_.load(); }

  struct Running;

 private:
  RefreshMask takePending();
  core::Time nowTime() const;
  void run(const core::Context& ctx, const std::string& epoch, const std::shared_ptr<Running>& r);
  // One refresh pass and its retries; false when the task is to end.
  bool refreshPass(const core::Context& ctx, const std::string& epoch, RefreshMask mask,
                   std::unordered_set<std::string>& seen);
  core::Error deliverPending(const core::Context& ctx, const std::string& device,
                             std::unordered_set<std::string>& seen);
  core::Error reconcile(const core::Context& ctx, const std::string& device,
                        std::unordered_set<std::string>& seen) TESSARON_REQUIRES(delivery_);
  core::Error acknowledgePending(const core::Context& ctx, const std::string& device)
      TESSARON_REQUIRES(delivery_);
  int64_t randN(int64_t n) const;

  Options o_;
  std::unique_ptr<core::TimerQueue> timers_;  // the fallback poll
  mutable core::Mutex mu_;
  std::string epoch_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc cancel_ TESSARON_GUARDED_BY(mu_);
  std::shared_ptr<Running> running_ TESSARON_GUARDED_BY(mu_);  // signals and done of the task
  RefreshMask pending_ TESSARON_GUARDED_BY(mu_) = 0;
  std::atomic<bool> streamLive_{false};

  core::Mutex delivery_;
  bool bannersOff_ TESSARON_GUARDED_BY(delivery_) = false;
  bool freshDeviceGuard_ TESSARON_GUARDED_BY(delivery_) = false;
};

// The App's banner hook: shows one notification for the signed-in organisation.
core::Error showBannerNotification(Native& native, const std::string& organizationID,
                                   const notifications::v1::Notification& notification);

}  // namespace tessaron::notificationcenter

/*
 * Runs one background thread per epoch that refreshes stale domains and then delivers the device's
 * pending notifications. Wake calls OR bits into pending_ under mu_ and afterwards post to the
 * task's signal slot, so the woken thread finds the bits; run() takes them and passes them to
 * refreshPass, which calls the hooks and, for alerts, goes on through deliverPending to reconcile.
 * Cancelling the context ends the thread, and start() stops the previous task before making a new
 * one. The two banner flags belong to delivery_, because dropBacklog may change them from another
 * thread.
 */
#include "frontend/desktop/notificationcenter/manager.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "backend/services/notifications/user_config.h"
#include "core/log.h"
#include "core/time.h"
#include "frontend/desktop/notificationcenter/internal.h"

namespace tessaron::notificationcenter {
namespace {

using std::chrono::nanoseconds;
namespace nv1 = notifications::v1;

constexpr nanoseconds kDefaultFallbackInterval = std::chrono::seconds(60);
// The delay doubles up to the cap: 1, 2, 4, 8, 16, then 30 s, before jitter.
constexpr nanoseconds kFirstRetryDelay = std::chrono::seconds(1);
constexpr nanoseconds kBusyRetryFloor = std::chrono::seconds(5);
constexpr nanoseconds kMaxRetryDelay = std::chrono::seconds(30);

const core::Error ErrNoDevice = core::Error::New("notification device unavailable");

// A cancelled call can surface as the core error or as a gRPC status, so both forms are checked.
bool isCancellation(const core::Error& err) {
  return core::Is(err, core::ErrCanceled) ||
         grpccall::StatusCodeOf(err) == grpc::StatusCode::CANCELLED;
}

}  // namespace

// For example, UNAVAILABLE at 1 s is raised to 5 s: the wait falls between 5 and 7.5 s and the
// next delay is 10 s. Jitter is added after the cap, so at 30 s the wait can reach 45 s.
RetryDelay notificationRetryDelay(nanoseconds current, const core::Error& err,
                                  const std::function<int64_t(int64_t)>& randN) {
  const grpc::StatusCode code = grpccall::StatusCodeOf(err);
  if ((code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::RESOURCE_EXHAUSTED) &&
      current < kBusyRetryFloor) {
    current = kBusyRetryFloor;
  }
  current = std::min(current, kMaxRetryDelay);
  // The random source excludes its upper bound, so the + 1 makes exactly half of current
  // reachable.
  const int64_t n = current.count() / 2 + 1;
  const int64_t jitter = n < 2 ? 0 : (randN ? randN(n) : internal::processRandInt64N(n));
  return {current + nanoseconds(jitter), std::min(2 * current, kMaxRetryDelay)};
}

// The running task's signals: the wake slot, the stream-live change slot and the fallback
// timer's firing. Every field under mu; cv wakes the task on any of them.
struct NotificationManager::Running {
  core::Mutex mu;
  core::CondVar cv;
  internal::Slot signal TESSARON_GUARDED_BY(mu);
  internal::Slot liveChanged TESSARON_GUARDED_BY(mu);
  uint64_t timerGen TESSARON_GUARDED_BY(mu) = 0;
  bool timerFired TESSARON_GUARDED_BY(mu) = false;
  std::thread thread;  // joined by whoever takes the Running out of the manager

  // The slot is set under mu, so a post cannot fall between the task's check of its conditions and
  // its going to sleep.
  void Post(internal::Slot Running::*slot) {
    core::MutexLock lock(mu);
    (this->*slot).pending = true;
    cv.NotifyAll();
  }
};

NotificationManager::NotificationManager(Options options) : o_(std::move(options)) {
  if (o_.clock == nullptr) o_.clock = &core::SystemClock();
  // Built here and not in the initialiser list because it needs the clock after the default has
  // been filled in.
  timers_ = std::make_unique<core::TimerQueue>(*o_.clock);
}

NotificationManager::~NotificationManager() {
  // The task must end first, since it arms and cancels its fallback timer through timers_.
  stop();
  timers_->Stop();
}

int64_t NotificationManager::randN(int64_t n) const {
  if (n < 2) return 0;
  return o_.randInt64N ? o_.randInt64N(n) : internal::processRandInt64N(n);
}

core::Time NotificationManager::nowTime() const { return o_.clock->Now(); }

std::string NotificationManager::epoch() const {
  core::MutexLock lock(mu_);
  return epoch_;
}

void NotificationManager::start(const core::Context& parent, const std::string& epoch) {
  stop();
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    auto [ctx, cancel] = core::Context::WithCancel(parent);
    cancel_ = cancel;
    epoch_ = epoch;
    pending_ = kMaskAll;
    r = std::make_shared<Running>();
    running_ = r;
    // Assigned with mu_ held, so a stop() that takes running_ finds the thread set. The lambda's
    // own r keeps the Running alive for as long as the thread uses it.
    r->thread = std::thread([this, ctx = ctx, epoch, r] { run(ctx, epoch, r); });
  }
  // The first pass refreshes everything at once.
  r->Post(&Running::signal);
}

void NotificationManager::stop() {
  core::CancelFunc cancel;
  std::shared_ptr<Running> r;
  {
    // Taking both out under the lock lets only one of several concurrent callers join the thread.
    // The join itself happens after the lock is released, because the task needs mu_ in
    // takePending and would otherwise never finish.
    core::MutexLock lock(mu_);
    cancel = std::move(cancel_);
    r = std::move(running_);
    cancel_ = nullptr;
    running_ = nullptr;
    epoch_.clear();
    pending_ = 0;
  }
  if (!cancel) return;
  cancel();
  if (r && r->thread.joinable()) {
    // Called from a hook on the task itself: it ends on its own once it returns.
    if (r->thread.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, and destroying a std::thread that is still joinable
      // terminates the process.
      r->thread.detach();
    } else {
      r->thread.join();
    }
  }
}

void NotificationManager::cancelAsync() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(mu_);
    epoch_.clear();
    pending_ = 0;
    // Copied, not moved: cancel_ and running_ stay in place so that a later stop() or start()
    // still joins the thread.
    cancel = cancel_;
  }
  if (cancel) cancel();
}

void NotificationManager::setStreamLive(bool live) {
  // The new value is stored before the post, so the task reads it when it wakes; a repeated value
  // posts nothing.
  if (streamLive_.exchange(live) == live) return;
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    r = running_;
  }
  if (r) r->Post(&Running::liveChanged);
}

void NotificationManager::wakeDomains(const std::string& epoch,
                                      const std::vector<std::string>& names) {
  if (RefreshMask mask = refreshMaskForDomains(names)) wakeMask(epoch, mask);
}

void NotificationManager::wakeMask(const std::string& epoch, RefreshMask mask) {
  if (mask == 0) return;
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    // The epoch is compared under the same lock that sets the bits, so a late wake from an old
    // epoch cannot mark domains stale in a new one.
    if (epoch_.empty() || epoch != epoch_ || !running_) return;
    pending_ |= mask;
    r = running_;
  }
  r->Post(&Running::signal);
}

void NotificationManager::wakeCurrent() {
  std::shared_ptr<Running> r;
  {
    core::MutexLock lock(mu_);
    if (epoch_.empty() || !running_) return;
    pending_ |= kMaskAlerts;
    r = running_;
  }
  r->Post(&Running::signal);
}

RefreshMask NotificationManager::takePending() {
  core::MutexLock lock(mu_);
  // Reads and clears in one step under the lock, so bits set afterwards remain for the next take.
  return std::exchange(pending_, 0);
}

void NotificationManager::run(const core::Context& ctx, const std::string& epoch,
                              const std::shared_ptr<Running>& r) {
  // Lives as long as the task and carries shown but not yet acknowledged IDs from one pass to the
  // next.
  std::unordered_set<std::string> seen;
  const nanoseconds interval =
      o_.fallbackInterval > nanoseconds(0) ? o_.fallbackInterval : kDefaultFallbackInterval;
  // Cancellation changes nothing under r->mu, so the callback takes that lock before notifying;
  // otherwise the notice could slip in between the ctx.Done() check and the wait, and be lost.
  core::ScopedOnDone notifyOnEnd(ctx, [r] {
    core::MutexLock lock(r->mu);
    r->cv.NotifyAll();
  });
  internal::RunTimer<Running> fallback(*timers_, r);
  while (true) {
    // A timer that is already armed is left running; restarting it on each wake would let frequent
    // wakes put off the poll forever.
    if (streamLive_.load()) {
      fallback.Stop();
    } else if (!fallback.armed()) {
      fallback.Start(interval);
    }
    enum class Woken { kEnded, kSignal, kLiveChanged, kFallback } woken;
    {
      core::MutexLock lock(r->mu);
      // One cause is handled per turn, with the end first. A signal that arrives together with a
      // timer firing leaves timerFired set for the next turn.
      while (!ctx.Done() && !r->signal.pending && !r->liveChanged.pending && !r->timerFired) {
        r->cv.Wait(r->mu);
      }
      if (ctx.Done()) {
        woken = Woken::kEnded;
      } else if (r->signal.Take()) {
        woken = Woken::kSignal;
      } else if (r->liveChanged.Take()) {
        woken = Woken::kLiveChanged;
      } else {
        woken = Woken::kFallback;
      }
    }
    RefreshMask mask = 0;
    switch (woken) {
      case Woken::kEnded:
        return;
      case Woken::kLiveChanged:
        // Back at the top of the loop the timer is armed or stopped to match the new stream state.
        continue;
      case Woken::kSignal:
        mask = takePending();
        break;
      case Woken::kFallback:
        // Clears timerFired and disarms the timer; without this the next wait would return at once
        // and the poll would not be armed again.
        fallback.Stop();
        if (streamLive_.load()) continue;
        mask = kMaskAll;
        break;
    }
    // A signal can outlive its bits: refreshPass may have taken them already while it was
    // retrying.
    if (mask == 0) continue;
    if (!refreshPass(ctx, epoch, mask, seen)) return;
  }
}

bool NotificationManager::refreshPass(const core::Context& ctx, const std::string& epoch,
                                      RefreshMask mask, std::unordered_set<std::string>& seen) {
  nanoseconds retry = kFirstRetryDelay;
  const Hooks& h = o_.hooks;
  while (true) {
    if (ctx.Done() || mask == 0) return true;
    // Wakes that arrived during a retry wait join this attempt.
    mask |= takePending();
    RefreshMask failed = 0;
    core::Error err;
    if (h.refreshDomain) {
      DomainRefresh got = h.refreshDomain(ctx, epoch, mask);
      failed = got.failed;
      err = std::move(got.err);
    } else if (h.snapshot) {
      err = h.snapshot(ctx, epoch);
      // A snapshot covers everything at once, so its failure counts against every requested
      // domain.
      if (err) failed = mask;
    }
    // Banners wait until the refresh has succeeded.
    if (!err && (mask & kMaskAlerts)) {
      if (h.allowed && !h.allowed()) {
        core::MutexLock lock(delivery_);
        // Pending notifications stay unacknowledged for now. The flag makes the next delivery
        // clear them unseen, so a user who turns banners back on is not flooded with old ones.
        bannersOff_ = true;
        return true;
      }
      core::Result<std::string> device =
          h.device ? h.device() : core::Result<std::string>(ErrNoDevice);
      err = device.ok() ? deliverPending(ctx, *device, seen) : device.error();
      if (err) failed |= kMaskAlerts;
    }
    if (!err) return true;
    if (ctx.Done() || isCancellation(err)) return false;
    RetryDelay d = notificationRetryDelay(retry, err, [this](int64_t n) { return randN(n); });
    // With work and alerts requested and only the delivery failing, the retry asks for alerts
    // alone. An error that names no domain keeps the whole mask.
    if (failed != 0) mask = failed;
    core::Warn("notification delivery retrying",
               {{"error", err.text()}, {"retry_in", core::FormatDuration(d.wait)}});
    if (o_.clock->Sleep(ctx, d.wait)) return false;
    retry = d.next;
  }
}

core::Error NotificationManager::deliverPending(const core::Context& ctx, const std::string& device,
                                                std::unordered_set<std::string>& seen) {
  core::MutexLock lock(delivery_);
  const Hooks& h = o_.hooks;
  // If acknowledging fails, bannersOff_ stays set and the retry clears the backlog again before
  // showing anything.
  if (bannersOff_) {
    if (core::Error err = acknowledgePending(ctx, device)) return err;
    bannersOff_ = false;
    if (h.newDevice) (void)h.newDevice();
    freshDeviceGuard_ = false;
  }
  // The hook clears its flag when read, so the answer is kept in freshDeviceGuard_; a retry after
  // an error would otherwise forget that the device is new.
  if (h.newDevice && h.newDevice()) freshDeviceGuard_ = true;
  return reconcile(ctx, device, seen);
}

core::Error NotificationManager::reconcile(const core::Context& ctx, const std::string& device,
                                           std::unordered_set<std::string>& seen) {
  const Hooks& h = o_.hooks;
  if (o_.client == nullptr) return notifications::ErrBackendUnavailable;
  // Lists again after each round of acknowledgements until nothing is pending; only then does the
  // fresh-device guard end.
  while (true) {
    if (ctx.Done()) return ctx.Err();
    nv1::ListPendingRequest list;
    list.set_device_id(device);
    auto pending = grpccall::Unary(*o_.client, &nv1::NotificationsServiceClient::ListPending, ctx,
                                   list, nv1::kCallDeadline);
    if (!pending.ok()) return pending.error();
    if (pending->notifications().empty()) {
      freshDeviceGuard_ = false;
      return {};
    }
    const core::Time now = nowTime();
    std::vector<std::string> ack;
    core::Error showError;
    for (const nv1::Notification& n : pending->notifications()) {
      if (ctx.Done()) return ctx.Err();
      if (!nv1::WantsBanner(n)) {
        ack.push_back(n.id());
        continue;
      }
      if (freshDeviceGuard_ && n.has_created_at()) {
        const core::Time created =
            core::FromUnixSeconds(n.created_at().seconds()) +
            std::chrono::duration_cast<core::Time::duration>(nanoseconds(n.created_at().nanos()));
        // At 121 s old a notification is acknowledged unseen, at exactly 120 s it is still shown;
        // one without a creation time skips this test.
        if (now - created > kFreshDeviceBacklog) {
          ack.push_back(n.id());
          continue;
        }
      }
      if (h.suppressBanner && h.suppressBanner(n)) {
        ack.push_back(n.id());
        continue;
      }
      // An ID in seen was shown earlier but its acknowledgement did not go through, so it is only
      // acknowledged again.
      if (!seen.count(n.id())) {
        if (h.allowed && !h.allowed()) return {};
        if (h.show) {
          if (core::Error err = h.show(n)) {
            showError = err;
            // Stops at the failed banner but still acknowledges those handled before it; the
            // failed one is not in seen, so the retry shows it.
            break;
          }
        }
        seen.insert(n.id());
      }
      ack.push_back(n.id());
    }
    if (!ack.empty()) {
      nv1::AcknowledgeRequest req;
      req.set_device_id(device);
      for (const std::string& id : ack) req.add_notification_ids(id);
      auto done = grpccall::Unary(*o_.client, &nv1::NotificationsServiceClient::Acknowledge, ctx,
                                  req, nv1::kCallDeadline);
      if (!done.ok()) return done.error();
      // Once acknowledged, an ID no longer needs guarding against a second showing, which keeps
      // the set small.
      for (const std::string& id : ack) seen.erase(id);
    }
    if (showError) return showError;
  }
}

core::Error NotificationManager::acknowledgePending(const core::Context& ctx,
                                                    const std::string& device) {
  if (o_.client == nullptr) return notifications::ErrBackendUnavailable;
  while (true) {
    if (ctx.Done()) return ctx.Err();
    nv1::ListPendingRequest list;
    list.set_device_id(device);
    auto pending = grpccall::Unary(*o_.client, &nv1::NotificationsServiceClient::ListPending, ctx,
                                   list, nv1::kCallDeadline);
    if (!pending.ok()) return pending.error();
    if (pending->notifications().empty()) return {};
    nv1::AcknowledgeRequest req;
    req.set_device_id(device);
    for (const nv1::Notification& n : pending->notifications()) req.add_notification_ids(n.id());
    auto done = grpccall::Unary(*o_.client, &nv1::NotificationsServiceClient::Acknowledge, ctx, req,
                                nv1::kCallDeadline);
    if (!done.ok()) return done.error();
  }
}

core::Error NotificationManager::dropBacklog(const core::Context& ctx) {
  const Hooks& h = o_.hooks;
  core::Result<std::string> device = h.device ? h.device() : core::Result<std::string>(ErrNoDevice);
  if (!device.ok()) return device.error();
  // Waits for a delivery in progress, as deliverPending holds this lock through its calls. The
  // flags are reset only on success, so a failed drop leaves the earlier state for the next
  // delivery.
  core::MutexLock lock(delivery_);
  core::Error err = acknowledgePending(ctx, *device);
  if (!err) {
    bannersOff_ = false;
    if (h.newDevice) (void)h.newDevice();
    freshDeviceGuard_ = false;
  }
  return err;
}

core::Error showBannerNotification(Native& native, const std::string& organizationID,
                                   const nv1::Notification& notification) {
  return native.ShowBanner(notification, organizationID);
}

// Repeated names change nothing, as the bits are OR-ed; a list without a known name gives 0, and
// wakeDomains then wakes nobody.
RefreshMask refreshMaskForDomains(const std::vector<std::string>& names) {
  RefreshMask mask = 0;
  for (const std::string& name : names) mask |= realtime::v2::AreaBitOf(name);
  return mask;
}

}  // namespace tessaron::notificationcenter

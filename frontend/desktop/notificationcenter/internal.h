// Shared by the realtime stream and the notification manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/mutex.h"
#include "core/timer.h"

namespace tessaron::notificationcenter::internal {

// A uniform integer in [0, n) from a process-wide pseudo-random source; 0 for n < 2.
int64_t processRandInt64N(int64_t n);

// A wake-up with room for one pending post: a second post while one is pending is dropped.
// Guarded by the owner's mutex, which every waiter and poster holds.
struct Slot {
  bool pending = false;
  bool Take() {
    bool was = pending;
    pending = false;
    return was;
  }
};

// A one-shot timer on a queue whose firing sets R::timerFired and wakes R::cv. A firing counts
// only while its generation is current, so a stopped timer whose callback already started is
// never taken for a later one. R holds mu, cv, timerGen and timerFired.
template <typename R>
class RunTimer {
 public:
  RunTimer(core::TimerQueue& q, std::shared_ptr<R> r) : q_(q), r_(std::move(r)) {}
  ~RunTimer() { Stop(); }
  RunTimer(const RunTimer&) = delete;
  RunTimer& operator=(const RunTimer&) = delete;

  void Start(std::chrono::nanoseconds d) {
    Stop();
    uint64_t gen;
    {
      core::MutexLock lock(r_->mu);
      gen = ++r_->timerGen;
      r_->timerFired = false;
    }
    std::weak_ptr<R> weak = r_;
    id_ = q_.After(d, [weak, gen] {
      auto r = weak.lock();
      if (!r) return;
      core::MutexLock lock(r->mu);
      if (r->timerGen != gen) return;
      r->timerFired = true;
      r->cv.NotifyAll();
    });
    armed_ = true;
  }
  void Stop() {
    if (!armed_) return;
    armed_ = false;
    q_.Cancel(id_);
    core::MutexLock lock(r_->mu);
    ++r_->timerGen;
    r_->timerFired = false;
  }
  bool armed() const { return armed_; }

 private:
  core::TimerQueue& q_;
  std::shared_ptr<R> r_;
  core::TimerQueue::Id id_ = 0;
  bool armed_ = false;
};

}  // namespace tessaron::notificationcenter::internal

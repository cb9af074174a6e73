// One-shot timers on a Clock. A TimerQueue runs every callback on one thread of its own, in the
// order of their due times, so an owner that schedules quiet periods or retries gets the same
// behaviour on the real clock and on a ManualClock that a test steps.
//
//   core::TimerQueue timers(clock);
//   auto id = timers.After(250ms, [this, gen] { flush(gen); });
//   timers.Cancel(id);   // false once the callback has started
//
// A callback is called without any lock of the queue held; it may schedule or cancel timers.
// Cancel never waits for a callback that already started, so an owner guards stale firings with
// its own state (a generation counter). The clock must outlive the queue.
//
// Thread-safety: every method may be called from any thread, Stop included; the destructor stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/task.h"

namespace tessaron::core {

class TimerQueue {
 public:
  using Id = uint64_t;

  explicit TimerQueue(Clock& clock = SystemClock());
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Calls fn once d has passed by the clock (at once for d <= 0). 0 after Stop, and nothing runs.
  Id After(std::chrono::nanoseconds d, std::function<void()> fn);
  // Removes a timer that has not started. True when it was removed.
  bool Cancel(Id id);
  // Drops every pending timer and waits up to bound for a running callback to return; true when
  // none runs any more. Later Afters schedule nothing.
  bool Stop(std::chrono::milliseconds bound = kDefaultStopBound);

  Clock& clock() const;
  // For tests that step a ManualClock: timers not yet started, and a (real) wait until no
  // callback runs and none is due by the clock. True when that state was reached.
  size_t Pending() const;
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
  Task task_;
};

}  // namespace tessaron::core

/*
 * Provides the process-wide real clock and a manual one for tests. ManualClock keeps its time and
 * sleeper counts under one mutex, and one condition variable wakes both sleepers and the threads
 * waiting for them.
 */
#include "core/clock.h"

namespace tessaron::core {

namespace {

class RealClock : public Clock {
 public:
  Time Now() override { return std::chrono::system_clock::now(); }
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    if (d <= std::chrono::nanoseconds::zero()) return ctx.Err();
    if (ctx.WaitFor(std::chrono::duration_cast<Context::Clock::duration>(d))) return ctx.Err();
    return Error();
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

ManualClock::ManualClock(Time start) : now_(start) {}

Time ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

Error ManualClock::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  // Wake on the context too: its callback notifies under our lock so no wake-up is lost.
  ScopedOnDone on_done(ctx, [this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  // Taken only after on_done is registered: for a context already done the callback runs at once
  // on this thread and needs mu_. On return the lock is released first, so on_done's destructor
  // can wait for a running callback.
  std::unique_lock<std::mutex> lock(mu_);
  Time wake = now_ + std::chrono::duration_cast<Time::duration>(d);
  ++sleepers_;
  ++sleeps_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= wake || ctx.Done(); });
  --sleepers_;
  cv_.notify_all();
  // Time wins over an ended context: a sleep of zero returns no error even when ctx is done.
  if (now_ >= wake) return Error();
  return ctx.Err();
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += std::chrono::duration_cast<Time::duration>(d);
  cv_.notify_all();
}

void ManualClock::Set(Time t) {
  std::lock_guard<std::mutex> lock(mu_);
  // May move time backwards; a sleeper's wake time is absolute, so it then waits longer.
  now_ = t;
  cv_.notify_all();
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

// The total never falls: after two finished sleeps, wait for 3 to catch the next.
bool ManualClock::WaitForSleeps(int total, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleeps_ >= total; });
}

int ManualClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleepers_;
}

}  // namespace tessaron::core

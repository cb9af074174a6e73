// Injectable time. Production code takes a Clock& (SystemClock() by default) so tests can drive
// time-outs, back-offs and expiries with a ManualClock. Sleep returns early, with the context's
// error, when the context is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/context.h"
#include "core/error.h"

namespace tessaron::core {

using Time = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Waits d (by this clock) or until ctx is done; the context's error in that case.
  virtual Error Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// The real clock.
Clock& SystemClock();

// A clock that moves only when told. Sleepers wake when Advance passes their wake time.
// Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Time start = Time(std::chrono::seconds(1'700'000'000)));
  Time Now() override;
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  void Advance(std::chrono::nanoseconds d);
  void Set(Time t);
  // Blocks (really) until at least n sleepers wait or the timeout passes; true when they do.
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Blocks (really) until at least `total` calls of Sleep have begun since the clock was made,
  // or the timeout passes; true when they have. Unlike WaitForSleepers it never counts a
  // sleeper that an Advance has woken but that has not left yet.
  bool WaitForSleeps(int total, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int Sleepers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Time now_;
  int sleepers_ = 0;
  int sleeps_ = 0;
};

}  // namespace tessaron::core

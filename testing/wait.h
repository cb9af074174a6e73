// The bounded waits of the tests. Each gives a testing::AssertionResult whose failure names what
// was awaited and how long the test waited, so a hang reads as the fault it is:
//
//   ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(flag); }, 10s, "the child's flag"));
//   testing::Record<std::string> calls;  // the code under test Adds to it from any thread
//   ASSERT_TRUE(calls.WaitCount(2, 10s, "two index runs"));
//
// Wait on the event itself where the test can be told of it (a Record, a condition variable);
// poll with WaitUntil only what it cannot (a file a child writes, a process going, a state that
// is only read by asking). Never sleep a fixed time and then check.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace tessaron::testing {

// How long a test waits for what comes at once unless the code is wrong.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(10);

inline ::testing::AssertionResult WaitedInVain(std::chrono::milliseconds timeout,
                                               std::string_view what) {
  return ::testing::AssertionFailure()
         << "waited " << timeout.count() << " ms in vain for " << what;
}

// Polls `done` until it holds or `timeout` has passed; it is asked once more at the end.
template <typename Pred>
::testing::AssertionResult WaitUntil(Pred&& done, std::chrono::milliseconds timeout,
                                     std::string_view what) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return WaitedInVain(timeout, what);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ::testing::AssertionSuccess();
}

// One turn of a wait on a condition variable, `mu` held: sleeps until notified or `until`.
// False once `until` has passed, when the caller gives up.
inline bool WaitTurn(core::CondVar& cv, core::Mutex& mu,
                     std::chrono::steady_clock::time_point until) TESSARON_REQUIRES(mu) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  (void)cv.WaitFor(mu, left);
  return true;
}

// What happened, in order, for a test to read and to wait on: the calls a stand-in got, the
// events a fake saw, the lines a program wrote. Thread-safe.
template <typename T>
class Record {
 public:
  void Add(T item) {
    {
      core::MutexLock lock(mu_);
      items_.push_back(std::move(item));
    }
    cv_.NotifyAll();
  }
  std::vector<T> All() const {
    core::MutexLock lock(mu_);
    return items_;
  }
  size_t Size() const {
    core::MutexLock lock(mu_);
    return items_.size();
  }
  // How many items `match` accepts.
  template <typename Match>
  size_t Count(Match match) const {
    core::MutexLock lock(mu_);
    return countLocked(match);
  }
  void Clear() {
    core::MutexLock lock(mu_);
    items_.clear();
  }

  // Waits until there are at least n items.
  ::testing::AssertionResult WaitCount(size_t n, std::chrono::milliseconds timeout,
                                       std::string_view what) {
    return WaitCount(
        n, [](const T&) { return true; }, timeout, what);
  }
  // Waits until at least n items are ones `match` accepts.
  template <typename Match>
  ::testing::AssertionResult WaitCount(size_t n, Match match, std::chrono::milliseconds timeout,
                                       std::string_view what) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    core::MutexLock lock(mu_);
    size_t seen = 0;
    while ((seen = countLocked(match)) < n) {
      if (!WaitTurn(cv_, mu_, until)) {
        return WaitedInVain(timeout, what) << " (" << seen << " of " << n << " came)";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  template <typename Match>
  size_t countLocked(Match& match) const TESSARON_REQUIRES(mu_) {
    size_t n = 0;
    for (const T& item : items_) n += match(item) ? 1 : 0;
    return n;
  }

  mutable core::Mutex mu_;
  core::CondVar cv_;
  std::vector<T> items_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::testing

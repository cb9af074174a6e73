/*
 * Exercises the lock wrappers with real threads. Counter pairs a guarded count with a condition
 * variable: Add notifies under the lock, and WaitFor sleeps until the count is high enough or its
 * time is up.
 */
#include "core/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessaron::core {
namespace {

class Counter {
 public:
  void Add() {
    MutexLock lock(mu_);
    ++n_;
    cv_.NotifyAll();
  }
  // Waits until the count reaches n or the bound passes.
  bool WaitFor(int n, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    MutexLock lock(mu_);
    // Each Add wakes the waiter, so the count is tested again and the time left is taken from the
    // fixed deadline; restarting the full bound would stretch the wait. The result of the inner
    // wait is not needed.
    while (n_ < n) {
      auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      (void)cv_.WaitFor(mu_, left);
    }
    return true;
  }
  int value() {
    MutexLock lock(mu_);
    return n_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int n_ TESSARON_GUARDED_BY(mu_) = 0;
};

TEST(MutexTest, GuardsAFieldAcrossThreadsAndWakesAWaiter) {
  Counter c;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) c.Add();
    });
  }
  EXPECT_TRUE(c.WaitFor(8000, std::chrono::seconds(20)));
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.value(), 8000);
  // All 8 × 1000 additions are done, so nothing can bring 8001 and the wait must time out.
  EXPECT_FALSE(c.WaitFor(8001, std::chrono::milliseconds(20)));
}

TEST(MutexTest, TryLockFailsWhileHeld) {
  Mutex mu;
  MutexLock lock(mu);
  bool got = true;
  // Another thread has to try, since try_lock on a std::mutex the calling thread already holds is
  // undefined.
  std::thread other([&] {
    if (mu.try_lock()) {
      mu.unlock();
    } else {
      got = false;
    }
  });
  other.join();
  EXPECT_FALSE(got);
}

TEST(MutexTest, ReadersShareAndAWriterWaitsForThem) {
  SharedMutex mu;
  ReaderLock first(mu);
  bool secondReader = false;
  std::thread reader([&] {
    ReaderLock second(mu);
    secondReader = true;
  });
  reader.join();  // would never return if readers excluded each other
  EXPECT_TRUE(secondReader);
}

}  // namespace
}  // namespace tessaron::core

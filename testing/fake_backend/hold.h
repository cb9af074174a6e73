// Lets a scripted handler of the fake backend hold its call open until the client cancels it or
// the test releases it, and lets the test wait until calls have arrived. Header-only.
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/mutex.h"
#include "testing/wait.h"

namespace tessaron::testing {

class Hold {
 public:
  void Enable() {
    core::MutexLock lock(mu_);
    enabled_ = true;
  }
  void Release() {
    {
      core::MutexLock lock(mu_);
      enabled_ = false;
    }
    cv_.NotifyAll();
  }
  // In a handler: counts the call, then blocks while enabled, until the call is cancelled. The
  // server has no word for a cancellation, so it looks every few milliseconds.
  void Wait(grpc::ServerContext* ctx) {
    core::MutexLock lock(mu_);
    ++arrived_;
    cv_.NotifyAll();
    while (enabled_ && !ctx->IsCancelled()) (void)cv_.WaitFor(mu_, std::chrono::milliseconds(5));
  }
  int Arrived() const {
    core::MutexLock lock(mu_);
    return arrived_;
  }
  // Waits until n calls in all have arrived.
  ::testing::AssertionResult WaitArrived(int n, std::chrono::milliseconds timeout = kWaitBound) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    core::MutexLock lock(mu_);
    while (arrived_ < n) {
      if (!WaitTurn(cv_, mu_, until)) {
        return WaitedInVain(timeout, std::to_string(n) + " calls to arrive")
               << " (" << arrived_ << " came)";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  mutable core::Mutex mu_;
  core::CondVar cv_;
  bool enabled_ TESSARON_GUARDED_BY(mu_) = false;
  int arrived_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::testing

/*
 * Runs Tasks on real threads to check that Stop and the owner's context both end them and that
 * Stop gives up at its bound. The last test drives a ManualClock instead, so its 10 s sleeps take
 * no such time.
 */
#include "core/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/clock.h"

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

TEST(TaskTest, StopCancelsAndWaits) {
  std::atomic<bool> saw_cancel{false};
  Task t;
  t.Start(Context::Background(), "loop", [&](const Context& ctx) {
    ctx.Wait();
    saw_cancel = Is(ctx.Err(), ErrCanceled);
  });
  // The body waits for a cancel that only the Stop below gives, so it cannot have ended yet.
  EXPECT_TRUE(t.Running());
  EXPECT_TRUE(t.Stop(2s));
  EXPECT_TRUE(saw_cancel);
  EXPECT_FALSE(t.Running());
}

TEST(TaskTest, OwnersContextCancelsTheTask) {
  auto [owner, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> ended{false};
  Task t;
  t.Start(owner, "child", [&](const Context& ctx) {
    ctx.Wait();
    ended = true;
  });
  cancel();
  EXPECT_TRUE(t.Stop(2s));
  EXPECT_TRUE(ended);
}

TEST(TaskTest, StopIsBoundedForATaskThatIgnoresCancellation) {
  // Shared, because the thread outlives this test body.
  auto release = std::make_shared<std::atomic<bool>>(false);
  Task t;
  t.Start(Context::Background(), "stubborn", [release](const Context&) {
    while (!*release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(t.Stop(30ms));  // reported, not hung; the thread is joined at exit
  *release = true;
}

TEST(ManualClockTest, SleepWakesOnAdvanceOrCancel) {
  ManualClock clock;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Starts as an error, so that the check for none below proves that Sleep returned and wrote it.
  Error slept = ErrCanceled;
  std::thread sleeper([&] { slept = clock.Sleep(ctx, 10s); });
  // Time must not move before the sleeper is in place, or its 10 s would be counted from the later
  // time and the join would hang.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(9s);
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(1s);
  sleeper.join();
  EXPECT_FALSE(slept);

  std::thread cancelled([&] { slept = clock.Sleep(ctx, 10s); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  cancel();
  cancelled.join();
  EXPECT_TRUE(Is(slept, ErrCanceled));
}

}  // namespace
}  // namespace tessaron::core

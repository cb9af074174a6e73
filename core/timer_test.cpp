#include "core/timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

// What the callbacks did, in order, with a bounded wait for a count.
struct Fired {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;

  std::function<void()> Note(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu);
      names.push_back(name);
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return names.size() >= n; });
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return names;
  }
};

TEST(TimerQueueTest, ManualClockRunsDueTimersInOrder) {
  ManualClock clock;
  TimerQueue timers(clock);
  Fired fired;
  timers.After(300ms, fired.Note("c"));
  timers.After(100ms, fired.Note("a"));
  TimerQueue::Id b = timers.After(200ms, fired.Note("b"));
  TimerQueue::Id gone = timers.After(150ms, fired.Note("cancelled"));
  EXPECT_TRUE(timers.Cancel(gone));
  EXPECT_FALSE(timers.Cancel(gone));
  EXPECT_EQ(timers.Pending(), 3u);

  clock.Advance(99ms);
  ASSERT_TRUE(timers.WaitIdle());
  EXPECT_TRUE(fired.Get().empty());
  clock.Advance(101ms);  // a and b are due
  ASSERT_TRUE(fired.WaitFor(2));
  ASSERT_TRUE(timers.WaitIdle());
  EXPECT_EQ(fired.Get(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(timers.Cancel(b));
  EXPECT_EQ(timers.Pending(), 1u);
  clock.Advance(100ms);
  ASSERT_TRUE(fired.WaitFor(3));
  EXPECT_EQ(fired.Get().back(), "c");
}

TEST(TimerQueueTest, SoonerTimerWakesTheSleepingThread) {
  TimerQueue timers;  // the real clock
  Fired fired;
  timers.After(1h, fired.Note("late"));
  timers.After(1ms, fired.Note("soon"));
  ASSERT_TRUE(fired.WaitFor(1)) << "the sooner timer did not fire";
  EXPECT_EQ(fired.Get(), (std::vector<std::string>{"soon"}));
}

TEST(TimerQueueTest, CallbackMayScheduleAndStopDropsPending) {
  ManualClock clock;
  TimerQueue timers(clock);
  Fired fired;
  timers.After(10ms, [&] {
    fired.Note("first")();
    timers.After(10ms, fired.Note("second"));
  });
  clock.Advance(10ms);
  ASSERT_TRUE(fired.WaitFor(1));
  ASSERT_TRUE(timers.WaitIdle());
  EXPECT_EQ(timers.Pending(), 1u);
  EXPECT_TRUE(timers.Stop());
  EXPECT_EQ(timers.Pending(), 0u);
  EXPECT_EQ(timers.After(1ms, fired.Note("after stop")), 0u);
  clock.Advance(1s);
  EXPECT_EQ(fired.Get(), (std::vector<std::string>{"first"}));
}

}  // namespace
}  // namespace tessaron::core

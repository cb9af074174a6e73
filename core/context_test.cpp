#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancellingAParentCancelsChildrenNotTheReverse) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithTimeout(child, 1h);
  auto [sibling, cancel_sibling] = Context::WithCancel(parent);

  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  EXPECT_TRUE(sibling.Done());
  EXPECT_EQ(sibling.Err().text(), "context canceled");
  // A child made from a cancelled parent is born cancelled.
  auto [late, cancel_late] = Context::WithCancel(parent);
  EXPECT_TRUE(late.Done());
}

TEST(ContextTest, DeadlineFiresWithoutPolling) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  // Waiters wake when the context is done, before the callbacks have run: wait on the callback.
  std::promise<void> fired;
  std::future<void> ran = fired.get_future();
  ctx.OnDone([&] { fired.set_value(); });
  ASSERT_EQ(ran.wait_for(5s), std::future_status::ready) << "the deadline's callback never ran";
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err().text(), "context deadline exceeded");
  // A child asking for a later deadline keeps the parent's.
  auto [child, cancel_child] = Context::WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
}

// Once the clock is past the deadline the context reads as expired, whether or not the timer has
// run yet, and a cancel that comes after keeps the deadline as the reason.
TEST(ContextTest, PastTheDeadlineItReadsExpiredAtOnce) {
  static const char kKey = 0;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 2ms);
  Context child = ctx.WithValue(&kKey, 1);
  while (Context::Clock::now() < *ctx.Deadline()) std::this_thread::yield();
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(ctx.WaitFor(0ms));
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, ValuesAreInheritedAndShadowed) {
  static const char kKey = 0, kOther = 0;
  Context a = Context::Background().WithValue(&kKey, std::string("one"));
  auto [b, cancel] = Context::WithCancel(a);
  Context c = b.WithValue(&kKey, std::string("two"));
  EXPECT_EQ(*b.ValueAs<std::string>(&kKey), "one");
  EXPECT_EQ(*c.ValueAs<std::string>(&kKey), "two");
  EXPECT_EQ(c.Value(&kOther), nullptr);
  EXPECT_EQ(c.ValueAs<int>(&kKey), nullptr);  // another type counts as missing
  cancel();
  EXPECT_TRUE(c.Done());  // a value child shares its parent's cancellation
}

TEST(ContextTest, SameAsTellsOneContextFromItsChildrenAndCopies) {
  Context root;
  auto [child, cancel] = Context::WithCancel(root);
  Context copy = child;
  int key = 0;
  EXPECT_TRUE(copy.SameAs(child));
  EXPECT_FALSE(child.SameAs(root));
  EXPECT_FALSE(child.WithValue(&key, 1).SameAs(child));
  EXPECT_TRUE(Context().SameAs(Context::Background()));  // there is one root
  cancel();
}

TEST(ContextTest, RemovedCallbackNeverRuns) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int runs = 0;
  uint64_t id = ctx.OnDone([&] { ++runs; });
  ctx.RemoveOnDone(id);
  {
    ScopedOnDone scoped(ctx, [&] { runs += 10; });
  }
  std::thread t([&] { cancel(); });
  t.join();
  EXPECT_EQ(runs, 0);
  ctx.OnDone([&] { ++runs; });  // already done: runs at once
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessaron::core

namespace tessaron::core {
namespace {

// The limit of RemoveOnDone: on the cancelling thread it cannot stop a callback that the
// cancellation has already taken, so code that can end there must not rely on it.
TEST(ContextTest, RemoveOnTheCancellingThreadCannotStopATakenCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  uint64_t later = 0;
  int later_runs = 0;
  ctx.OnDone([c = ctx, &later] { c.RemoveOnDone(later); });
  later = ctx.OnDone([&later_runs] { ++later_runs; });
  cancel();
  EXPECT_EQ(later_runs, 1);
}

// RemoveOnDone returns only once a callback that already began has finished. A callback still
// running would show in `running`; the freed counter it touches afterwards is what
// AddressSanitizer reports in the sanitizer build, where this test bites hardest.
TEST(ContextTest, RemoveWaitsForACallbackAlreadyRunning) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::atomic<bool> entered{false};
    std::atomic<bool> running{false};
    uint64_t id = ctx.OnDone([&entered, &running, p = alive.get()] {
      running = true;
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      p->fetch_add(1);  // would touch freed memory if RemoveOnDone returned early
      running = false;
    });
    std::thread canceller([c = cancel] { c(); });
    while (round % 2 == 0 && !entered) std::this_thread::yield();
    ctx.RemoveOnDone(id);
    EXPECT_FALSE(running) << "RemoveOnDone returned while the callback ran (round " << round << ")";
    if (round % 2 == 0) {
      EXPECT_EQ(alive->load(), 1) << "the callback that began did not finish";
    }
    alive.reset();
    canceller.join();
  }
}

[[noreturn]] void ExitWhileAThreadCancels() {
  auto [parent, stopParent] = Context::WithCancel(Context::Background());
  std::atomic<bool> started{false};
  std::thread([parent = parent, &started] {
    for (;;) {
      auto [ctx, cancel] = Context::WithCancel(parent);
      cancel();
      if (!Is(ctx.Err(), ErrCanceled)) std::abort();
      started = true;
    }
  }).detach();
  while (!started) std::this_thread::yield();
  std::exit(0);
}

// A thread that lives for the process (a timer queue's) may cancel contexts while the program
// exits and statics are destroyed; the reasons it copies must still be there.
TEST(ContextTest, CancellingWhileTheProgramExitsIsSafe) {
  // A forked child would inherit the deadline timer of earlier tests without its thread, and its
  // exit would join a thread that is not there: the child runs the program afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileAThreadCancels(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaron::core

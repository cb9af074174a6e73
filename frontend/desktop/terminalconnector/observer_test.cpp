/*
 * Runs screen observers on real pool tasks with a scripted engine in place of the emulator, and
 * checks batching, limits, shutdown, failure reasons, replies and frame compaction. Each threaded
 * test shares a Script with its engine: the test fills it in, the factory waits at its gate, and
 * the engine records what it was fed. A closed gate holds the worker before its first event, so
 * queued events pile up in a known way; opening it lets the observer run. Results are then read
 * from snapshots, from the script under its mutex, or after the done signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {
namespace {

using namespace std::chrono_literals;
using terminalemulator::Frame;
using terminalemulator::Replies;

// Opens once; waiters also leave when their context ends.
class Gate {
 public:
  void Open() { open_ = true; }
  // An open gate wins over an ended context, so false means that the context ended while the gate
  // was still closed.
  bool Wait(const core::Context& ctx) {
    while (!open_) {
      if (ctx.Done()) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  std::atomic<bool> open_ = false;
};

// What the fake engine did, shared with the test.
struct Script {
  Gate start;                        // the factory waits for it
  bool ignoreContext = false;        // the factory waits for the gate alone
  // The engine reads this and the two fields below without the mutex, so they must be set before
  // the pool starts the observer.
  core::Error feedError;             // returned by every Feed
  std::vector<std::string> replies;  // given by every Feed
  bool dropped = false;
  core::Mutex mu;
  int fed TESSARON_GUARDED_BY(mu) = 0;
  std::vector<int> publishedAt TESSARON_GUARDED_BY(mu);  // events fed at each Snapshot
  bool closed TESSARON_GUARDED_BY(mu) = false;
};

// Counts successful feeds only; Finish, Resize and a Feed that returns feedError leave the number
// alone.
class FakeEngine final : public ObserverEngine {
 public:
  explicit FakeEngine(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void Close() override {
    core::MutexLock lock(s_->mu);
    s_->closed = true;
  }
  core::Error Feed(const core::Context&, std::string_view, Replies* replies) override {
    if (s_->feedError) return s_->feedError;
    replies->Data = s_->replies;
    replies->Dropped = s_->dropped;
    core::MutexLock lock(s_->mu);
    ++s_->fed;
    return {};
  }
  core::Error Finish(const core::Context&, Replies*) override { return {}; }
  core::Error Resize(const core::Context&, int, int) override { return {}; }
  core::Result<Frame> Snapshot(const core::Context&) override {
    core::MutexLock lock(s_->mu);
    s_->publishedAt.push_back(s_->fed);
    Frame f{.Columns = 80, .Rows = 24};
    // The count is written into the screen, so a test can tell which events a published frame
    // covers.
    f.Lines = {"fed " + std::to_string(s_->fed)};
    return f;
  }

 private:
  std::shared_ptr<Script> s_;
};

ObserverFactory FakeFactory(std::shared_ptr<Script> s) {
  return [s](const core::Context& ctx, int, int) -> core::Result<std::unique_ptr<ObserverEngine>> {
    if (s->ignoreContext) {
      // Waits on a context that does not end, so cancelling the observer cannot free this worker.
      // That is how a test gets a shutdown that runs out of time.
      s->start.Wait(core::Context::Background());
    } else if (!s->start.Wait(ctx)) {
      return ctx.Err();
    }
    return std::unique_ptr<ObserverEngine>(std::make_unique<FakeEngine>(s));
  };
}

// The end offset comes back as the view's cursor once the event is published.
ObserverEvent Output(std::string data, uint64_t end) {
  return {.data = std::move(data), .end = end};
}

// Waits until the view satisfies ok.
template <typename F>
bool Until(ScreenObserver& o, F ok) {
  // Up to 5,000 sleeps of a millisecond, so it gives up after roughly five seconds. The condition
  // sees one whole snapshot, and its fields belong together.
  for (int i = 0; i < 5000; ++i) {
    if (ok(o.snapshot().first)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(ObserverTest, TwentyEventsAreTwoBatchesThenTheEndIsFinal) {
  auto script = std::make_shared<Script>();
  auto pool = ObserverPool::New(8, FakeFactory(script));
  auto replies = std::make_shared<ReplyQueue>();
  auto o = pool->start(80, 24, replies);
  // The gate is still closed, so the 20 events are in the queue before the worker takes the first.
  for (int i = 1; i <= 20; ++i) o->enqueue(Output("x", i));
  auto [view, signal] = o->snapshot();
  EXPECT_TRUE(view.pending);
  EXPECT_FALSE(view.ready);
  EXPECT_EQ(o->retainedBytes(), kObserverFrameBytes);

  script->start.Open();
  ASSERT_TRUE(Until(*o, [](const ObserverView& v) { return v.ready && !v.pending; }));
  // This signal came with the snapshot taken before the gate opened, so the first publication has
  // fired it.
  EXPECT_TRUE(signal->Fired());
  view = o->snapshot().first;
  EXPECT_EQ(view.sequence, 20u);
  EXPECT_EQ(view.cursor, 20u);
  EXPECT_EQ(view.frame.Lines, std::vector<std::string>{"fed 20"});
  {
    core::MutexLock lock(script->mu);
    // The blank screen at 0, a full batch of 16, then the remaining four.
    EXPECT_EQ(script->publishedAt, (std::vector<int>{0, 16, 20}));
  }

  o->enqueue({.end = 20, .eof = true});
  // Sent after the end, so it is dropped without a number: the final sequence is 21, for the end
  // event itself.
  o->enqueue(Output("ignored", 27));
  ASSERT_TRUE(o->waitDone(5s));
  view = o->snapshot().first;
  EXPECT_TRUE(view.final);
  EXPECT_FALSE(view.pending);
  EXPECT_EQ(view.sequence, 21u);
  // A final screen is charged its real size instead of the reserved budget.
  EXPECT_EQ(o->retainedBytes(), frameAccountedBytes(view.frame));
  core::MutexLock lock(script->mu);
  EXPECT_TRUE(script->closed);
}

TEST(ObserverTest, BackpressureDisablesAndDropsTheQueue) {
  struct Case {
    const char* name;
    int events;
    size_t bytes;
    bool refused;
  };
  // The totals sit on either side of the limits: 4 x 16,384 is exactly 65,536 and is accepted,
  // while a fifth chunk would make 81,920.
  const Case cases[] = {
      {"64 events wait", 64, 1, false},
      {"a 65th event", 65, 1, true},
      {"one chunk of 16,384 bytes", 1, 16384, false},
      {"one chunk of 16,385 bytes", 1, 16385, true},
      {"four full chunks are 65,536 bytes", 4, 16384, false},
      {"a fifth byte past 65,536", 5, 16384, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    auto pool = ObserverPool::New(8, FakeFactory(script));
    auto o = pool->start(80, 24, std::make_shared<ReplyQueue>());
    for (int i = 0; i < c.events; ++i) o->enqueue(Output(std::string(c.bytes, 'b'), i + 1));
    ObserverView v = o->snapshot().first;
    EXPECT_EQ(v.reason, c.refused ? kReasonBackpressure : "");
    EXPECT_EQ(v.pending, !c.refused);
    script->start.Open();
    if (c.refused) {
      // The refusal cancelled the context, so the worker ends without feeding anything, whichever
      // it notices first, the cancel or the open gate.
      EXPECT_TRUE(o->waitDone(5s));
      core::MutexLock lock(script->mu);
      EXPECT_EQ(script->fed, 0);
    } else {
      EXPECT_TRUE(Until(*o, [](const ObserverView& view) { return view.ready && !view.pending; }));
    }
    // An error converts to true, so this expects a shutdown without one.
    EXPECT_FALSE(pool->shutdown(core::Context::Background()));
  }
}

TEST(ObserverTest, CapacityPerPoolAndProcessAndABoundedShutdown) {
  auto script = std::make_shared<Script>();
  auto pool = ObserverPool::New(8, FakeFactory(script));
  auto other = ObserverPool::New(8, FakeFactory(script));
  std::vector<std::shared_ptr<ScreenObserver>> live;
  // The workers stay at the closed gate and hold their slots while the limits are checked.
  for (int i = 0; i < 8; ++i) live.push_back(pool->start(80, 24, nullptr));
  EXPECT_EQ(runningObservers(), 8);
  // The first pool is full itself. The second has no workers and is refused by the count for the
  // whole process.
  for (auto* p : {pool.get(), other.get()}) {
    auto refused = p->start(80, 24, nullptr);
    EXPECT_EQ(refused->snapshot().first.reason, kReasonCapacity);
    EXPECT_TRUE(refused->done());
  }

  // The gate is still closed: disabling the observers cancels their contexts, which lets the
  // factories return.
  EXPECT_FALSE(pool->shutdown(core::Context::Background()));
  EXPECT_EQ(runningObservers(), 0);
  for (auto& o : live) {
    EXPECT_TRUE(o->waitDone(1s));  // closed just after the task leaves the pool
    EXPECT_EQ(o->snapshot().first.reason, kReasonClosed);
  }
  EXPECT_EQ(pool->start(80, 24, nullptr)->snapshot().first.reason, kReasonCapacity);

  // A worker that does not end in time: shutdown gives the context's error.
  auto stuck = std::make_shared<Script>();
  stuck->ignoreContext = true;
  auto slow = ObserverPool::New(8, FakeFactory(stuck));
  auto o = slow->start(80, 24, nullptr);
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 50ms);
  core::Error err = slow->shutdown(ctx);
  EXPECT_TRUE(core::Is(err, ctx.Err())) << err.text();
  // The worker is still inside the factory, so it has not fired its done signal.
  EXPECT_FALSE(o->done());
  // Must come before the pool is destroyed, whose destructor waits for the worker without a limit.
  stuck->start.Open();
  EXPECT_TRUE(o->waitDone(5s));
  // The second call finds the pool empty and succeeds, although the first ended with an error.
  EXPECT_FALSE(slow->shutdown(core::Context::Background()));
  cancel();
}

TEST(ObserverTest, EngineErrorsGiveTheirReasonsAndDisableReplacesIt) {
  struct Case {
    core::Error err;
    std::string_view reason;
  };
  const Case cases[] = {{terminalemulator::ErrLimit, kReasonLimit},
                        {terminalemulator::ErrTimedOut, kReasonTimeout},
                        {terminalemulator::ErrUnavailable, kReasonUnavailable},
                        {core::Error::New("anything else"), kReasonUnavailable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    // Checks the mapping by itself first, then through an observer whose Feed returns the error.
    EXPECT_EQ(observerReason(c.err), c.reason);
    auto script = std::make_shared<Script>();
    script->feedError = c.err;
    script->start.Open();
    auto pool = ObserverPool::New(8, FakeFactory(script));
    auto o = pool->start(80, 24, nullptr);
    o->enqueue(Output("x", 1));
    ASSERT_TRUE(o->waitDone(5s));
    ObserverView v = o->snapshot().first;
    EXPECT_EQ(v.reason, c.reason);
    // The blank screen may have been published before the failure; disabling took it back.
    EXPECT_FALSE(v.ready);
    EXPECT_FALSE(v.pending);
    // Unlike a later engine error, an explicit disable replaces the reason already given.
    o->disable("private_input");
    EXPECT_EQ(o->snapshot().first.reason, "private_input");
  }
}

TEST(ObserverTest, RepliesTooLongDroppedOrWithoutRoomSetProtocolIncomplete) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    bool dropped;
    // The last case puts in 32 to fill the queue, and the assertion on TryPut below confirms that
    // they fit.
    size_t waiting;  // replies already in the session's queue
    size_t passed;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"256 bytes pass", {std::string(256, 'r')}, false, 0, 1, false},
      {"257 bytes do not", {std::string(257, 'r')}, false, 0, 0, true},
      {"the engine dropped some", {"ok"}, true, 0, 1, true},
      {"a full queue loses the reply", {"ok"}, false, 32, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->replies = c.replies;
    script->dropped = c.dropped;
    script->start.Open();
    auto queue = std::make_shared<ReplyQueue>();
    for (size_t i = 0; i < c.waiting; ++i) ASSERT_TRUE(queue->TryPut("old"));
    auto pool = ObserverPool::New(8, FakeFactory(script));
    auto o = pool->start(80, 24, queue);
    o->enqueue(Output("?", 1));
    ASSERT_TRUE(Until(*o, [](const ObserverView& v) { return v.ready && !v.pending; }));
    EXPECT_EQ(o->snapshot().first.protocolIncomplete, c.incomplete);
    // With 32 waiting and none passed the size stays 32, so a refused reply does not push out an
    // older one.
    EXPECT_EQ(queue->Size(), c.waiting + c.passed);
    EXPECT_FALSE(pool->shutdown(core::Context::Background()));
  }
}

TEST(ObserverTest, CompactionDropsBottomLinesWithTheirRuns) {
  Frame f{.Columns = 1000, .Rows = 40};
  for (int y = 0; y < 40; ++y) {
    // A line costs 1,000 bytes of text, 16 for the line and 40 for its one style run. Forty of
    // them and the fixed 96 make 42,336, which is over the budget.
    f.Lines.push_back(std::string(1000, 'a' + y % 26));
    f.Styles.push_back({.Row = y, .Column = 0, .Width = 3, .Bold = true});
  }
  Frame c = compactObserverFrame(f);
  EXPECT_TRUE(c.Truncated);
  EXPECT_LE(frameAccountedBytes(c), kObserverFrameBytes);
  // Shows that no more was dropped than needed.
  EXPECT_GT(frameAccountedBytes(c) + 1016 + 40, kObserverFrameBytes);  // one line more is over
  ASSERT_FALSE(c.Styles.empty());
  // With one run per line, the last run must belong to the last line kept.
  EXPECT_EQ(c.Styles.back().Row + 1, static_cast<int>(c.Lines.size()));
  EXPECT_EQ(c.Lines.front(), f.Lines.front());

  Frame small{.Columns = 80, .Rows = 2, .Lines = {"a", "b"}};
  // A frame within the budget comes back equal, with Truncated still unset.
  EXPECT_EQ(compactObserverFrame(small), small);
}

}  // namespace
}  // namespace tessaron::terminalconnector

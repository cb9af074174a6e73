/*
 * Runs callbacks at their due times, one after another, on a single Task thread. Timers sit in a
 * map sorted by due time, with an index by id that changes with it under one mutex. The thread
 * sleeps until the earliest due time; After and Stop wake it by cancelling that sleep, or through
 * the condition variable when there is no timer.
 */
#include "core/timer.h"

#include <map>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace tessaron::core {

struct TimerQueue::Shared {
  explicit Shared(Clock& c) : clock(c) {}

  struct Entry {
    Id id;
    std::function<void()> fn;
  };

  Clock& clock;
  mutable Mutex mu;
  mutable CondVar cv;
  // Timers with equal due times keep the order in which they were added.
  std::multimap<Time, Entry> timers TESSARON_GUARDED_BY(mu);
  // The iterators stay valid while other timers come and go, so Cancel needs no search by time.
  std::map<Id, std::multimap<Time, Entry>::iterator> byId TESSARON_GUARDED_BY(mu);
  Id nextId TESSARON_GUARDED_BY(mu) = 1;
  bool stopped TESSARON_GUARDED_BY(mu) = false;
  bool running TESSARON_GUARDED_BY(mu) = false;
  // Set while the thread sleeps towards the earliest due time: cancelling it wakes the thread
  // early, for a timer that became due sooner or for Stop.
  CancelFunc wake TESSARON_GUARDED_BY(mu);
  Time wakeAt TESSARON_GUARDED_BY(mu){};

  // Idle does not mean empty: timers that are not yet due may remain.
  bool idleLocked() const TESSARON_REQUIRES(mu) {
    return !running && (timers.empty() || timers.begin()->first > clock.Now());
  }

  void run(const Context& ctx) TESSARON_EXCLUDES(mu) {
    MutexLock lock(mu);
    while (!stopped && !ctx.Done()) {
      if (timers.empty()) {
        cv.Wait(mu);
        continue;
      }
      auto first = timers.begin();
      Time due = first->first;
      if (clock.Now() >= due) {
        std::function<void()> fn = std::move(first->second.fn);
        // Once out of both maps the timer cannot be cancelled: Cancel returns false while its
        // callback runs.
        byId.erase(first->second.id);
        timers.erase(first);
        running = true;
        cv.NotifyAll();
        // Unlocked so that the callback may itself call After or Cancel, which take the same
        // mutex.
        lock.Unlock();
        fn();
        fn = nullptr;  // the callback's captures go without our lock held
        lock.Lock();
        running = false;
        cv.NotifyAll();
        continue;
      }
      auto [sleepCtx, cancel] = Context::WithCancel(ctx);
      wake = cancel;
      wakeAt = due;
      lock.Unlock();
      (void)clock.SleepUntil(sleepCtx, due);
      cancel();
      lock.Lock();
      wake = nullptr;
    }
  }
};

TimerQueue::TimerQueue(Clock& clock) : s_(std::make_shared<Shared>(clock)) {
  task_.Start(Context::Background(), "timer-queue", [s = s_](const Context& ctx) { s->run(ctx); });
}

TimerQueue::~TimerQueue() { Stop(); }

TimerQueue::Id TimerQueue::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  CancelFunc wake;
  Id id;
  {
    MutexLock lock(s_->mu);
    if (s_->stopped) return 0;
    Time due = s_->clock.Now() + std::chrono::duration_cast<Time::duration>(d);
    id = s_->nextId++;
    auto it = s_->timers.emplace(due, Shared::Entry{id, std::move(fn)});
    s_->byId.emplace(id, it);
    // A timer due later needs no wake, as the thread looks at the queue again after its present
    // sleep.
    if (it == s_->timers.begin() && s_->wake && due < s_->wakeAt) wake = s_->wake;
    s_->cv.NotifyAll();
  }
  if (wake) wake();
  return id;
}

bool TimerQueue::Cancel(Id id) {
  // Declared before the lock, so the callback's captures are destroyed after the lock is released.
  std::function<void()> dropped;
  MutexLock lock(s_->mu);
  auto found = s_->byId.find(id);
  if (found == s_->byId.end()) return false;
  dropped = std::move(found->second->second.fn);
  s_->timers.erase(found->second);
  s_->byId.erase(found);
  s_->cv.NotifyAll();
  return true;
}

bool TimerQueue::Stop(std::chrono::milliseconds bound) {
  std::multimap<Time, Shared::Entry> dropped;
  CancelFunc wake;
  {
    MutexLock lock(s_->mu);
    s_->stopped = true;
    // Callbacks still waiting are dropped without being run, and destroyed below outside the lock.
    dropped.swap(s_->timers);
    s_->byId.clear();
    wake = s_->wake;
    s_->cv.NotifyAll();
  }
  if (wake) wake();
  dropped.clear();
  return task_.Stop(bound);
}

Clock& TimerQueue::clock() const { return s_->clock; }

size_t TimerQueue::Pending() const {
  MutexLock lock(s_->mu);
  return s_->timers.size();
}

bool TimerQueue::WaitIdle(std::chrono::milliseconds timeout) const {
  // The limit runs on real time, whichever clock the queue uses.
  const auto until = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(s_->mu);
  while (!s_->idleLocked()) {
    if (!s_->cv.WaitUntil(s_->mu, until)) return s_->idleLocked();
  }
  return true;
}

}  // namespace tessaron::core

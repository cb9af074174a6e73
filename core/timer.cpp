#include "core/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaron::core {

struct TimerQueue::Shared {
  explicit Shared(Clock& c) : clock(c) {}

  struct Entry {
    Id id;
    std::function<void()> fn;
  };

  Clock& clock;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::multimap<Time, Entry> timers;
  std::map<Id, std::multimap<Time, Entry>::iterator> byId;
  Id nextId = 1;
  bool stopped = false;
  bool running = false;
  // Set while the thread sleeps towards the earliest due time: cancelling it wakes the thread
  // early, for a timer that became due sooner or for Stop.
  CancelFunc wake;
  Time wakeAt{};

  // mu held.
  bool idleLocked() const {
    return !running && (timers.empty() || timers.begin()->first > clock.Now());
  }

  void run(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopped && !ctx.Done()) {
      if (timers.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = timers.begin();
      Time due = first->first;
      if (clock.Now() >= due) {
        std::function<void()> fn = std::move(first->second.fn);
        byId.erase(first->second.id);
        timers.erase(first);
        running = true;
        cv.notify_all();
        lock.unlock();
        fn();
        fn = nullptr;  // the callback's captures go without our lock held
        lock.lock();
        running = false;
        cv.notify_all();
        continue;
      }
      auto [sleepCtx, cancel] = Context::WithCancel(ctx);
      wake = cancel;
      wakeAt = due;
      lock.unlock();
      (void)clock.SleepUntil(sleepCtx, due);
      cancel();
      lock.lock();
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
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->stopped) return 0;
    Time due = s_->clock.Now() + std::chrono::duration_cast<Time::duration>(d);
    id = s_->nextId++;
    auto it = s_->timers.emplace(due, Shared::Entry{id, std::move(fn)});
    s_->byId.emplace(id, it);
    if (it == s_->timers.begin() && s_->wake && due < s_->wakeAt) wake = s_->wake;
    s_->cv.notify_all();
  }
  if (wake) wake();
  return id;
}

bool TimerQueue::Cancel(Id id) {
  std::function<void()> dropped;
  std::lock_guard<std::mutex> lock(s_->mu);
  auto found = s_->byId.find(id);
  if (found == s_->byId.end()) return false;
  dropped = std::move(found->second->second.fn);
  s_->timers.erase(found->second);
  s_->byId.erase(found);
  s_->cv.notify_all();
  return true;
}

bool TimerQueue::Stop(std::chrono::milliseconds bound) {
  std::multimap<Time, Shared::Entry> dropped;
  CancelFunc wake;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->stopped = true;
    dropped.swap(s_->timers);
    s_->byId.clear();
    wake = s_->wake;
    s_->cv.notify_all();
  }
  if (wake) wake();
  dropped.clear();
  return task_.Stop(bound);
}

Clock& TimerQueue::clock() const { return s_->clock; }

size_t TimerQueue::Pending() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->timers.size();
}

bool TimerQueue::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->cv.wait_for(lock, timeout, [&] { return s_->idleLocked(); });
}

}  // namespace tessaron::core

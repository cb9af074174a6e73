// Screen observers: one task per session that runs the emulator over the session's output and
// publishes a compacted screen after each batch, and the pool that bounds how many run.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "frontend/desktop/terminalconnector/output.h"

namespace tessaron::terminalconnector {

namespace {

// Observer tasks across every pool of the process.
core::Mutex processMu;
// Raised in ObserverPool::start before the task exists and lowered near the end of
// ScreenObserver::run, so a reserved slot counts even while its engine is still being made.
int processRunning TESSARON_GUARDED_BY(processMu) = 0;

// Puts the real emulator behind the ObserverEngine interface, so that run works the same with any
// engine a factory supplies.
class EmulatorEngine final : public ObserverEngine {
 public:
  explicit EmulatorEngine(std::unique_ptr<terminalemulator::Engine> e) : e_(std::move(e)) {}
  void Close() override { e_->Close(); }
  core::Error Feed(const core::Context& ctx, std::string_view data,
                   terminalemulator::Replies* replies) override {
    return e_->Feed(ctx, data, replies);
  }
  core::Error Finish(const core::Context& ctx, terminalemulator::Replies* replies) override {
    return e_->Finish(ctx, replies);
  }
  core::Error Resize(const core::Context& ctx, int columns, int rows) override {
    return e_->Resize(ctx, columns, rows);
  }
  core::Result<terminalemulator::Frame> Snapshot(const core::Context& ctx) override {
    return e_->Snapshot(ctx);
  }

 private:
  std::unique_ptr<terminalemulator::Engine> e_;
};

// Called after the observer's mutex is released, so a woken waiter can take a new snapshot at
// once.
void Fire(const std::shared_ptr<ChangeSignal>& signal) {
  if (signal) signal->Fire();
}

}  // namespace

core::Result<std::unique_ptr<ObserverEngine>> newEmulatorEngine(const core::Context& ctx,
                                                                int columns, int rows) {
  auto e = terminalemulator::Engine::New(ctx, {.Columns = columns, .Rows = rows});
  if (!e.ok()) return e.error();
  return std::unique_ptr<ObserverEngine>(std::make_unique<EmulatorEngine>(std::move(*e)));
}

int runningObservers() {
  core::MutexLock lock(processMu);
  return processRunning;
}

// ---- Change signal -------------------------------------------------------------------------

void ChangeSignal::Fire() {
  core::MutexLock lock(mu_);
  // Stays set for good: a signal reports one change, and renewSignalLocked supplies a new object
  // for the next.
  fired_ = true;
  cv_.NotifyAll();
}

bool ChangeSignal::Fired() {
  core::MutexLock lock(mu_);
  return fired_;
}

bool ChangeSignal::WaitFor(const core::Context& ctx, std::chrono::milliseconds d) {
  // Fixed once, so wakeups that change nothing do not extend the wait.
  auto until = std::chrono::steady_clock::now() + d;
  // Declared before the lock so that it is destroyed after the mutex is released, as its callback
  // takes the same mutex. Without that lock, a notification could fall between the check of
  // ctx.Done() and the wait, and be lost.
  core::ScopedOnDone wake(ctx, [this] {
    core::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  core::MutexLock lock(mu_);
  while (!fired_ && !ctx.Done()) {
    if (!cv_.WaitUntil(mu_, until)) break;
  }
  // False covers both a timeout and an ended context; a caller that must tell them apart checks
  // the context.
  return fired_;
}

// ---- Reply queue ---------------------------------------------------------------------------

bool ReplyQueue::TryPut(std::string reply) {
  core::MutexLock lock(mu_);
  // Does not wait for room: the reply is lost and the caller is told, which run turns into
  // protocolIncomplete.
  if (replies_.size() >= capacity_) return false;
  replies_.push_back(std::move(reply));
  return true;
}

bool ReplyQueue::TryTake(std::string* reply) {
  core::MutexLock lock(mu_);
  if (replies_.empty()) return false;
  *reply = std::move(replies_.front());
  replies_.pop_front();
  return true;
}

size_t ReplyQueue::Size() {
  core::MutexLock lock(mu_);
  return replies_.size();
}

// ---- Frames --------------------------------------------------------------------------------

size_t frameAccountedBytes(const terminalemulator::Frame& frame) {
  // An estimate with fixed charges per frame, line and style run, plus the text. Two lines "a" and
  // "b" without styles count 96 + 32 + 2 = 130.
  size_t n = 96 + 16 * frame.Lines.size() + 40 * frame.Styles.size();
  for (const std::string& line : frame.Lines) n += line.size();
  return n;
}

terminalemulator::Frame compactObserverFrame(const terminalemulator::Frame& frame) {
  terminalemulator::Frame out = frame;
  // Gives up lines from the bottom until the frame fits, so the top of the screen survives. It
  // also ends when no line is left.
  while (frameAccountedBytes(out) > kObserverFrameBytes && !out.Lines.empty()) {
    // The styles of a dropped line go with it, so no run points past the last row. Looking only at
    // the back works because the runs are ordered by row.
    out.Lines.pop_back();
    auto rows = static_cast<int>(out.Lines.size());
    while (!out.Styles.empty() && out.Styles.back().Row >= rows) out.Styles.pop_back();
    out.Truncated = true;
  }
  return out;
}

std::string_view observerReason(const core::Error& err) {
  if (core::Is(err, terminalemulator::ErrLimit)) return kReasonLimit;
  if (core::Is(err, terminalemulator::ErrTimedOut)) return kReasonTimeout;
  // Also the answer for errors the emulator does not define, such as that of a failed factory.
  return kReasonUnavailable;
}

// ---- Observer ------------------------------------------------------------------------------

ScreenObserver::ScreenObserver(int columns, int rows, std::shared_ptr<ReplyQueue> replies)
    : columns_(columns), rows_(rows), replies_(std::move(replies)) {
  // Not derived from a caller's context: the observer ends by its own cancel, whatever becomes of
  // the request that started it.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  core::MutexLock lock(mu_);
  changed_ = std::make_shared<ChangeSignal>();
}

ScreenObserver::~ScreenObserver() { cancel_(); }

std::shared_ptr<ChangeSignal> ScreenObserver::renewSignalLocked() {
  // Returns the old signal for the caller to fire once mu_ is released. Since snapshot hands out
  // the view and its signal under one lock, a later change fires the very signal that reader
  // holds, and no update is missed.
  return std::exchange(changed_, std::make_shared<ChangeSignal>());
}

std::shared_ptr<ChangeSignal> ScreenObserver::disableLocked(std::string_view reason) {
  // Nothing sets this back, so a disabled observer stays so. The screen and the queued output are
  // dropped at once, while a repeated call merely replaces the reason.
  disabled_ = true;
  queue_.clear();
  bytes_ = 0;
  view_.frame = {};
  view_.ready = false;
  view_.pending = false;
  view_.final = false;
  view_.reason = std::string(reason);
  wake_.NotifyAll();
  return renewSignalLocked();
}

void ScreenObserver::disable(std::string_view reason) {
  std::shared_ptr<ChangeSignal> fired;
  {
    core::MutexLock lock(mu_);
    fired = disableLocked(reason);
  }
  // Cancelled outside the lock: it interrupts an engine call in progress.
  cancel_();
  Fire(fired);
}

void ScreenObserver::fail(const core::Error& err) {
  std::shared_ptr<ChangeSignal> fired;
  {
    core::MutexLock lock(mu_);
    // Keeps the first reason. Disabling cancels the context, which can make the engine call in
    // progress fail, and that error must not replace the actual cause. An explicit disable, in
    // contrast, does replace it.
    if (disabled_) return;
    fired = disableLocked(observerReason(err));
  }
  cancel_();
  Fire(fired);
}

void ScreenObserver::enqueue(ObserverEvent event) {
  std::shared_ptr<ChangeSignal> fired;
  bool refused = false;
  {
    core::MutexLock lock(mu_);
    if (disabled_ || ending_) return;
    // The producer is not made to wait for a slow emulator. Skipping one event would leave the
    // screen wrong from then on, so an event over a limit disables the whole observer.
    if (queue_.size() >= kObserverQueueEvents || event.data.size() > kObserverEventBytes ||
        bytes_ + event.data.size() > kObserverQueueBytes) {
      fired = disableLocked(kReasonBackpressure);
      refused = true;
    } else {
      // Numbers start at 1, because run publishes the blank screen as sequence 0.
      event.sequence = ++accepted_;
      bytes_ += event.data.size();
      // After the end event nothing more is accepted. The size and this flag must be read before
      // the event is moved into the queue.
      ending_ = event.eof;
      queue_.push_back(std::move(event));
      woken_ = true;
      wake_.NotifyOne();
      // Accepting an event is itself a visible change, as it makes the view pending.
      fired = renewSignalLocked();
    }
  }
  if (refused) cancel_();
  Fire(fired);
}

bool ScreenObserver::next(ObserverEvent* event) {
  core::MutexLock lock(mu_);
  for (;;) {
    if (disabled_ || ctx_.Done()) return false;
    if (!queue_.empty()) {
      *event = std::move(queue_.front());
      queue_.pop_front();
      // The event has been moved out by now, but its length is the same as the one added in
      // enqueue.
      bytes_ -= event->data.size();
      return true;
    }
    while (!woken_ && !disabled_) wake_.Wait(mu_);
    // The flag can be left over from an event taken without waiting; the loop then goes round
    // once, finds the queue empty and waits again.
    woken_ = false;
  }
}

std::pair<ObserverView, std::shared_ptr<ChangeSignal>> ScreenObserver::snapshot() {
  core::MutexLock lock(mu_);
  ObserverView v = view_;
  // Worked out at the time of the call: with 20 events accepted and 16 published, the view is
  // ready and still pending.
  v.pending = !disabled_ && (!view_.ready || view_.sequence < accepted_);
  return {std::move(v), changed_};
}

std::shared_ptr<ChangeSignal> ScreenObserver::changedSignal() {
  core::MutexLock lock(mu_);
  return changed_;
}

size_t ScreenObserver::retainedBytes() {
  core::MutexLock lock(mu_);
  // A live observer is charged the full frame budget, since its next screen may need it. Once
  // final or disabled, it counts what it really holds: 96 for the empty frame left by a disable.
  if (!disabled_ && !view_.final) return kObserverFrameBytes;
  return frameAccountedBytes(view_.frame);
}

bool ScreenObserver::publish(ObserverEngine* engine, uint64_t sequence, uint64_t cursor,
                             bool final) {
  // The engine call and the compaction run without mu_, so readers and enqueue are not held up by
  // them.
  core::Result<terminalemulator::Frame> frame = engine->Snapshot(ctx_);
  if (!frame.ok()) {
    fail(frame.error());
    return false;
  }
  terminalemulator::Frame compact = compactObserverFrame(*frame);
  std::shared_ptr<ChangeSignal> fired;
  {
    core::MutexLock lock(mu_);
    // Checked again because the observer may have been disabled during the snapshot; storing the
    // frame now would bring back a screen that was just cleared.
    if (disabled_ || ctx_.Done()) return false;
    view_.frame = std::move(compact);
    view_.sequence = sequence;
    view_.cursor = cursor;
    view_.ready = true;
    view_.final = final;
    fired = renewSignalLocked();
  }
  Fire(fired);
  return true;
}

void ScreenObserver::run(ObserverPool* pool, const ObserverFactory& factory) {
  core::Result<std::unique_ptr<ObserverEngine>> made = factory(ctx_, columns_, rows_);
  if (!made.ok()) {
    fail(made.error());
  } else {
    std::unique_ptr<ObserverEngine> engine = std::move(*made);
    // Publishes the blank screen first, so a session without output becomes ready too.
    if (publish(engine.get(), 0, 0, false)) {
      uint64_t boundary = 0;
      ObserverEvent event;
      while (next(&event)) {
        // The first event of a batch fixes where it ends: at the last event accepted so far, or
        // after a full batch. With batches of 16 and 20 events waiting, event 1 gives min(20, 16)
        // = 16 and event 17 gives min(20, 32) = 20. A lone event is published at once.
        if (boundary < event.sequence) {
          core::MutexLock lock(mu_);
          boundary = std::min(accepted_, event.sequence + kObserverBatch - 1);
        }
        terminalemulator::Replies replies;
        core::Error err;
        if (event.eof) {
          err = engine->Finish(ctx_, &replies);
        } else if (event.columns != 0) {
          err = engine->Resize(ctx_, event.columns, event.rows);
        } else {
          err = engine->Feed(ctx_, event.data, &replies);
        }
        if (err) {
          fail(err);
          break;
        }
        {
          core::MutexLock lock(mu_);
          // Replies produced while the observer was being disabled are discarded.
          if (!disabled_) {
            if (replies.Dropped) view_.protocolIncomplete = true;
            for (std::string& reply : replies.Data) {
              // A reply is passed on whole or not at all. One that is too long, finds no queue or
              // finds it full marks the view incomplete, and the session goes on.
              if (reply.size() > kObserverReplyBytes || !replies_ ||
                  !replies_->TryPut(std::move(reply))) {
                view_.protocolIncomplete = true;
              }
            }
          }
        }
        // The end is published even inside a batch, since nothing would follow to complete it.
        if (event.sequence == boundary || event.eof) {
          if (!publish(engine.get(), event.sequence, event.end, event.eof) || event.eof) break;
        }
      }
    }
    engine->Close();
  }
  cancel_();
  {
    // The slot is given back before the observer leaves the pool, so another start can use it. The
    // done signal comes last; a waiter on the pool may therefore briefly see done() still false.
    core::MutexLock lock(processMu);
    --processRunning;
  }
  pool->finished(this);
  markDone();
}

void ScreenObserver::markDone() { done_.Fire(); }

bool ScreenObserver::done() { return done_.Fired(); }

bool ScreenObserver::waitDone(std::chrono::milliseconds bound) {
  return done_.WaitFor(core::Context::Background(), bound);
}

// ---- Pool ----------------------------------------------------------------------------------

std::shared_ptr<ObserverPool> ObserverPool::New(int limit, ObserverFactory factory) {
  return std::shared_ptr<ObserverPool>(new ObserverPool(limit, std::move(factory)));
}

std::shared_ptr<ScreenObserver> ObserverPool::start(int columns, int rows,
                                                    std::shared_ptr<ReplyQueue> replies) {
  std::shared_ptr<ScreenObserver> observer(new ScreenObserver(columns, rows, std::move(replies)));
  bool room = false;
  {
    core::MutexLock lock(mu_);
    if (!closed_ && static_cast<int>(workers_.size()) < limit_) {
      // The pool's mutex is taken first, then the process one; run takes them one after the other
      // and does not nest them, so this order cannot deadlock.
      core::MutexLock count(processMu);
      // Compares the count of the whole process with this pool's limit, so pools share one
      // ceiling: eight observers in one pool leave no room in another whose limit is 8.
      if (processRunning < limit_) {
        ++processRunning;
        room = true;
      }
    }
    if (room) workers_.emplace(observer.get(), observer);
  }
  if (!room) {
    // The caller gets an observer even when refused: already disabled and done, so it needs no
    // separate path. A closed pool gives the same reason.
    observer->disable(kReasonCapacity);
    observer->markDone();
    return observer;
  }
  // Joins the tasks that have ended, so the list does not grow with each session.
  reap(false);
  // The task holds the observer until it ends; the pool joins the task.
  core::Task task;
  task.Start(observer->ctx_, "screen observer",
             [observer, this](const core::Context&) { observer->run(this, factory_); });
  core::MutexLock lock(mu_);
  tasks_.push_back(std::move(task));
  return observer;
}

void ObserverPool::reap(bool every) {
  std::vector<core::Task> ended;
  {
    core::MutexLock lock(mu_);
    // Moves the tasks to be joined to the back. With every set, the condition fails for each task
    // and the whole list is taken.
    auto keep = std::partition(tasks_.begin(), tasks_.end(),
                               [every](const core::Task& t) { return !every && t.Running(); });
    std::move(keep, tasks_.end(), std::back_inserter(ended));
    tasks_.erase(keep, tasks_.end());
  }
  // Joined outside the lock: a task still ending takes the pool's mutex on its way out.
  for (core::Task& t : ended) t.Stop();
}

ObserverPool::~ObserverPool() {
  std::vector<std::shared_ptr<ScreenObserver>> running;
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    for (auto& [_, observer] : workers_) running.push_back(observer);
  }
  // Done without the pool's mutex, as a stopping task needs it in finished.
  for (const auto& observer : running) observer->disable(kReasonClosed);
  running.clear();
  // Waits for each task without a time limit, because run uses the pool through a plain pointer
  // until it ends.
  reap(true);
}

void ObserverPool::finished(ScreenObserver* observer) {
  // Declared outside the locked block, so the pool's reference is released after the mutex.
  std::shared_ptr<ScreenObserver> leaving;
  {
    core::MutexLock lock(mu_);
    auto it = workers_.find(observer);
    if (it != workers_.end()) {
      leaving = std::move(it->second);
      workers_.erase(it);
    }
    changed_.NotifyAll();
  }
}

core::Error ObserverPool::shutdown(const core::Context& ctx) {
  std::vector<std::shared_ptr<ScreenObserver>> running;
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    for (auto& [_, observer] : workers_) running.push_back(observer);
  }
  for (const auto& observer : running) observer->disable(kReasonClosed);
  running.clear();
  core::ScopedOnDone wake(ctx, [this] {
    core::MutexLock lock(mu_);
    changed_.NotifyAll();
  });
  {
    core::MutexLock lock(mu_);
    while (!workers_.empty()) {
      // Leaves the pool closed with workers still ending; shutdown can be called again to wait for
      // them. An empty pool succeeds even if the context has already ended.
      if (ctx.Done()) return ctx.Err();
      changed_.Wait(mu_);
    }
  }
  // Not bounded by the context, but the workers have left the pool by now and have little more to
  // do than fire their done signal.
  reap(true);
  return {};
}

}  // namespace tessaron::terminalconnector

// Context carries cancellation, a deadline and values down a call tree. A cancelled parent
// cancels every child; a child never cancels its parent. Every blocking operation takes one.
//
//   auto [ctx, cancel] = core::Context::WithTimeout(parent, std::chrono::seconds(10));
//   ... if (ctx.Done()) return ctx.Err();   // ErrCanceled or ErrDeadlineExceeded
//
// Contexts are cheap handles to shared state and are safe to use from any thread. A deadline
// fires on its own (a process-wide timer thread), so callbacks registered with OnDone run at the
// deadline even when nobody polls.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace tessaron::core {

// Never destroyed: threads that live for the process (timer queues) cancel contexts while the
// program exits, after ordinary statics have gone.
extern const Error& ErrCanceled;          // "context canceled"
extern const Error& ErrDeadlineExceeded;  // "context deadline exceeded"

using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root: never cancelled, no deadline, no values. A default Context is the root too.
  Context();
  static Context Background() { return Context(); }

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point at);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);

  // A child that carries key → value and shares the parent's cancellation. Keys are the
  // addresses of objects the owning package defines, so they never collide.
  Context WithValue(const void* key, std::any value) const;

  // Done from the moment it is cancelled or its deadline passes: a context past its deadline
  // reads as done with ErrDeadlineExceeded even before the deadline timer has ended it and run
  // its callbacks, so what a caller sees agrees with the clock (and with a gRPC call that ended
  // at the same deadline). A cancel after the deadline has passed keeps ErrDeadlineExceeded.
  bool Done() const;
  // Empty while not done; then ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // The nearest value for key up the chain, or nullptr.
  const std::any* Value(const void* key) const;
  template <typename T>
  const T* ValueAs(const void* key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Whether both handles are the same context (not merely alike): a child, even one that only
  // adds a value, is another context.
  bool SameAs(const Context& other) const { return s_ == other.s_; }

  // Blocks until done or until d has passed. True when done.
  bool WaitFor(Clock::duration d) const;
  void Wait() const;

  // Callbacks. OnDone registers fn to run once when the context is done and returns an id for
  // RemoveOnDone. What is guaranteed, and no more:
  //  - Not yet done: fn runs exactly once, unless removed first, on the thread that ends the
  //    context: the one calling its CancelFunc or an ancestor's, or the process's deadline timer.
  //    It runs after Done() is true, outside every lock of the context, after the context's
  //    children have been ended, and before that cancel call returns. The callbacks of one
  //    context run one after another in the order they were registered.
  //  - Already done: fn runs at once, on this thread, before OnDone returns; the id is 0.
  //  - RemoveOnDone on any thread but the one ending the context: once it returns, fn is not
  //    running and will never run. When the cancellation has already taken fn, it waits until
  //    every callback of that cancellation has returned.
  //  - RemoveOnDone on the thread ending the context (from inside a callback, its own or another
  //    one of the same cancellation, or from anything such a callback calls) returns at once and
  //    guarantees nothing: fn may be running further up this very stack, or may still run after
  //    the current callback. What fn touches must then stay valid without the caller, for
  //    example by capturing a weak or shared pointer rather than a reference.
  // So a callback must be short and must not block: it delays the canceller (and, on the
  // deadline timer, every other deadline), and one that waits for a thread which removes a
  // callback of the same context never ends. It must not throw.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Removes an OnDone callback when it goes out of scope; use it around a blocking wait whose
// wake-up fn performs. It gives RemoveOnDone's guarantees: when the scope can end on the thread
// that ends the context, fn must not touch what the scope's owner frees.
class ScopedOnDone {
 public:
  ScopedOnDone(const Context& ctx, std::function<void()> fn)
      : ctx_(ctx), id_(ctx.OnDone(std::move(fn))) {}
  ~ScopedOnDone() { ctx_.RemoveOnDone(id_); }
  ScopedOnDone(const ScopedOnDone&) = delete;
  ScopedOnDone& operator=(const ScopedOnDone&) = delete;

 private:
  Context ctx_;
  uint64_t id_;
};

}  // namespace tessaron::core

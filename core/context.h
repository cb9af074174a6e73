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

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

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

  // Blocks until done or until d has passed. True when done.
  bool WaitFor(Clock::duration d) const;
  void Wait() const;

  // Runs fn once when the context is done: at once (on this thread) when it already is,
  // otherwise on the cancelling thread. The returned id removes it with RemoveOnDone, which,
  // once it returns, guarantees fn is not running and will not run.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Removes an OnDone callback when it goes out of scope; use it around a call out.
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

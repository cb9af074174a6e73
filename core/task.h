// Background tasks. A Task runs one function on its own thread under a child context of the
// owner's; Stop cancels that context and waits, with a bound, for the function to return.
// A task that outlives the bound is not detached: its thread is handed to a process-wide
// reaper that joins it at exit, and Stop reports false.
//
// Owner rules: a Task is owned by one object, is movable and not copyable; its destructor stops
// it with the default bound. Start/Stop may be called from any thread, but not concurrently on
// one Task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"

namespace tessaron::core {

inline constexpr std::chrono::milliseconds kDefaultStopBound{3000};

class Task {
 public:
  Task() = default;
  ~Task();
  Task(Task&& other) noexcept;
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts fn(ctx) where ctx is a cancellable child of parent. A running task is stopped first.
  void Start(const Context& parent, std::string name, std::function<void(const Context&)> fn);

  // Cancels and waits up to bound. True when the function has returned (or none was running).
  bool Stop(std::chrono::milliseconds bound = kDefaultStopBound);

  bool Running() const;
  const std::string& name() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace tessaron::core

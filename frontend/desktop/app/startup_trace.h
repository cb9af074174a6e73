// The start-up trace: the time from process start at which the desktop role reaches each step of
// its start, written to the debug log ("DEBUG startup step=… ms=…"), so whoever looks into a slow
// start sees where the time goes.
//
// The steps are fixed and always logged in this order, each once; a step that is reached before
// the ones ahead of it (a page that paints before the shell hears of its load) is logged as soon
// as they are, with its own time. Names outside the list are ignored.
//
// Thread-safe; the lines keep their order when the steps are reached one after the other (the
// entry point reaches the first, the window's interface thread the others).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mutex.h"

namespace tessaron::desktop {

// In the order they are logged.
extern const std::vector<std::string> kStartupSteps;

// Time since this process started, as the kernel counts it (so the loading of the program
// counts too).
std::chrono::milliseconds sinceProcessStart();

class StartupTrace {
 public:
  using Clock = std::function<std::chrono::milliseconds()>;
  explicit StartupTrace(Clock clock = sinceProcessStart);

  // Records the step's time the first time it is reached.
  void Reach(std::string_view step) TESSARON_EXCLUDES(mu_);
  // What has been logged so far: each step with its time in milliseconds.
  std::vector<std::pair<std::string, int64_t>> Logged() const TESSARON_EXCLUDES(mu_);

 private:
  const Clock clock_;
  mutable core::Mutex mu_;
  std::vector<std::optional<int64_t>> at_ TESSARON_GUARDED_BY(mu_);
  size_t logged_ TESSARON_GUARDED_BY(mu_) = 0;
};

}  // namespace tessaron::desktop

/*
 * Works out how long the process has been running and records when each start-up step is first
 * reached. Reach stamps a step, then logs the unbroken run of reached steps from the front of
 * kStartupSteps; logged_ marks how far that run has got. Times come from /proc and the boot clock,
 * or from kLoaded when those fail.
 */
#include "frontend/desktop/app/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/log.h"

namespace tessaron::desktop {
namespace {

// Taken when the program's statics are made: the fallback when /proc cannot say.
const auto kLoaded = std::chrono::steady_clock::now();

std::optional<std::chrono::milliseconds> fromProc() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // starttime is the 22nd field; the state (3rd) is the first after the name.
  for (int i = 3; i < 22; ++i) rest >> field;
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  // Ticks count from boot: 250000 ticks at 100 per second is 2500 s, so with 2503.5 s of uptime
  // the process is 3500 ms old.
  const long double started = static_cast<long double>(ticks) / hz;
  const long double up = now.tv_sec + now.tv_nsec / 1e9L;
  if (up < started) return std::nullopt;
  return std::chrono::milliseconds(static_cast<int64_t>((up - started) * 1000));
}

}  // namespace

// at_ is indexed by position in this list, and Reach compares names exactly.
const std::vector<std::string> kStartupSteps = {
    "App built",   "window created",       "window mapped",
    "page loaded", "first screen painted", "preload done",
};

std::chrono::milliseconds sinceProcessStart() {
  if (auto ms = fromProc()) return *ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kLoaded);
}

StartupTrace::StartupTrace(Clock clock) : clock_(std::move(clock)), at_(kStartupSteps.size()) {}

void StartupTrace::Reach(std::string_view step) {
  size_t index = 0;
  while (index < kStartupSteps.size() && kStartupSteps[index] != step) ++index;
  if (index == kStartupSteps.size()) return;
  const int64_t ms = clock_().count();
  // Filled under the lock and logged after it, so writing the log does not hold mu_.
  std::vector<std::pair<std::string, int64_t>> ready;
  {
    core::MutexLock lock(mu_);
    if (at_[index]) return;
    at_[index] = ms;
    // Stops at the first gap: a step reached ahead of its turn waits until the one that fills the
    // gap releases both.
    while (logged_ < at_.size() && at_[logged_]) {
      ready.emplace_back(kStartupSteps[logged_], *at_[logged_]);
      ++logged_;
    }
  }
  for (const auto& [name, at] : ready) {
    core::Debug("startup", {{"step", name}, {"ms", std::to_string(at)}});
  }
}

std::vector<std::pair<std::string, int64_t>> StartupTrace::Logged() const {
  core::MutexLock lock(mu_);
  std::vector<std::pair<std::string, int64_t>> out;
  for (size_t i = 0; i < logged_; ++i) out.emplace_back(kStartupSteps[i], *at_[i]);
  return out;
}

}  // namespace tessaron::desktop

// Helpers shared by the tunnel tests: a manual clock that records its waits, a state recorder,
// a captured log and where the host keys are pinned.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "frontend/desktop/tunnel/tunnel.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::tunnel::testing {

// The shared test support (the temporary home, the waits, the fakes) is reached from here too.
using namespace ::tessaron::testing;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingClock : public core::ManualClock {
 public:
  RecordingClock() : core::ManualClock(std::chrono::system_clock::now()) {}
  core::Error Sleep(const core::Context& ctx, std::chrono::nanoseconds d) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    }
    return core::ManualClock::Sleep(ctx, d);
  }
  std::vector<std::chrono::seconds> waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::vector<std::chrono::seconds> waits_;
};

class StateLog {
 public:
  StateFunc func() {
    return [this](const TunnelState& s) {
      std::lock_guard<std::mutex> lock(mu_);
      states_.push_back(s);
    };
  }
  std::vector<std::string> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : states_) out.push_back(s.Status);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<TunnelState> states_;
};

class CapturedLog {
 public:
  CapturedLog() {
    previous_ = core::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { core::SetLogSink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  int count(const std::string& part) {
    int n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  core::LogSink previous_;
};

// Where the manager pins the bastion's host keys, in the configuration folder of `home`.
inline fs::path PinFile(const TempHome& home) {
  return home.config() / "Tessaron" / "bastion-host-keys";
}

}  // namespace tessaron::tunnel::testing

// Helpers shared by the tunnel tests: a manual clock that records its waits, a state recorder,
// a captured log and a temporary configuration home.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::tunnel::testsupport {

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

// Points HOME and XDG_CONFIG_HOME into a fresh folder for the test's life.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/tunnel-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path pinFile() const { return dir_ / "config" / "Tessaron" / "bastion-host-keys"; }

 private:
  fs::path dir_;
};

inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

}  // namespace tessaron::tunnel::testsupport

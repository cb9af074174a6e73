// Tests only: a real broker with one site session of kSiteOrigin (observation version 2) for the
// source kSourceID and the owner scope "owner-a", whose extension answers each command with the
// next scripted answer, {"state":"page_unavailable"} once they run out, and never answers kHold.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/browserconnector/broker_fixture.h"

namespace tessaron::onboarding {

inline const std::string kHold = "hold";  // an answer the extension never sends
inline const std::string kOwner = "owner-a";

class ScriptedExtension : public browserconnector::BrokerFixture {
 public:
  void SetUp() override {
    BrokerFixture::SetUp();
    start();
    std::string c = newConnection();
    browserconnector::HttpReply hello =
        post(envelope("hello", c, grant(browserconnector::kGrantID, ",\"observation_version\":2")));
    ASSERT_EQ(hello.type(), "connected") << hello.body;
    extension_ = std::thread([this, c] {
      while (!stop_) {
        browserconnector::HttpReply poll = post(envelope("poll", c));
        if (poll.type() != "command") {
          if (poll.status == 0) return;
          continue;
        }
        core::Json cmd = poll.json();
        std::string answer = R"({"state":"page_unavailable"})";
        {
          core::MutexLock lock(extMu_);
          commands_.push_back(cmd["body"]);
          if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
          }
        }
        if (answer == kHold) continue;
        post(envelope("result", c,
                      "\"id\":\"" + cmd["id"].get<std::string>() + "\",\"body\":" + answer));
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    if (broker_) (void)broker_->Close(core::Context::Background());
    if (extension_.joinable()) extension_.join();
    broker_.reset();
  }

  void script(std::vector<std::string> answers) {
    core::MutexLock lock(extMu_);
    answers_.assign(answers.begin(), answers.end());
  }
  std::vector<core::Json> commands() {
    core::MutexLock lock(extMu_);
    return commands_;
  }

  std::thread extension_;
  std::atomic<bool> stop_{false};
  core::Mutex extMu_;
  std::deque<std::string> answers_ TESSARON_GUARDED_BY(extMu_);
  std::vector<core::Json> commands_ TESSARON_GUARDED_BY(extMu_);
};

}  // namespace tessaron::onboarding

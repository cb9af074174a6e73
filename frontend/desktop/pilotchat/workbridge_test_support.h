// The work bridge's fixture: a PilotChat over a stateful work service on a loopback server, a
// temporary home for the cache, and records of what it emitted, logged and recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat::testing {

struct EmittedEvent {
  std::string name;
  core::Json payload;
};

class WorkBridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&work_);
    ASSERT_FALSE(backend_.Start());
    std::shared_ptr<WorkStub> stub = work::v1::WorkService::NewStub(backend_.Dial());
    client_ = stub;
  }

  // A fresh PilotChat over the same work service and cache, as a new App would be.
  std::unique_ptr<PilotChat> makeChat() {
    PilotChatDeps d;
    d.signedIn = [this] { return signedIn_.load(); };
    d.mockMode = [this] { return mock_.load(); };
    d.readIdentity = [this] {
      IdentityFields f;
      f.identity.organizationID = org_;
      return f;
    };
    d.emitWorkChanged = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({"work:changed", nullptr});
    };
    d.authorizedRoots = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return roots_;
    };
    d.workBridge.workClient = [this]() -> std::shared_ptr<WorkStub> {
      return workAvailable_ ? client_ : nullptr;
    };
    d.workBridge.emitLocalFSEvent = [this](std::string_view name, const core::Json& payload) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back({std::string(name), payload});
    };
    d.workBridge.recordStreamEvent = [this](chatdojo::StreamEvent e) {
      std::lock_guard<std::mutex> lock(mu_);
      dojo_.push_back(std::move(e));
    };
    d.workBridge.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      logs_.push_back(line);
    };
    d.workBridge.latestBriefRepoPaths = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return repos_;
    };
    if (withExecutor_) {
      d.workBridge.executeMeetingTicket = [this](const core::Context&, const std::string& id,
                                                 const std::string&, const core::Json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        executed_.push_back({id, payload});
        MeetingTicketResult r;
        r.outcome = "completed";
        r.status = "executed_issue_and_worktree";
        r.issueURL = "https://example.test/issues/1";
        r.featureBranch = "feature/x";
        r.worktreePath = "/tmp/wt";
        r.nextStep = "Open a PR.";
        return r;
      };
    }
    return std::make_unique<PilotChat>(std::move(d));
  }

  std::vector<EmittedEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mu_);
    return logs_;
  }
  void clearRecords() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
    logs_.clear();
    dojo_.clear();
  }

  tessaron::testing::TempHome home_;
  tessaron::testing::FakeWorkService work_;
  tessaron::testing::FakeBackend backend_;
  std::shared_ptr<WorkStub> client_;
  std::atomic<bool> signedIn_{true};
  std::atomic<bool> mock_{false};
  std::atomic<bool> workAvailable_{true};
  bool withExecutor_ = true;
  std::string org_ = "org-from-identity";
  std::mutex mu_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> logs_;
  std::vector<chatdojo::StreamEvent> dojo_;
  std::vector<std::string> roots_;
  std::vector<std::string> repos_;
  std::vector<std::pair<std::string, core::Json>> executed_;
};

}  // namespace tessaron::pilotchat::testing

// The signed-in identity of the pilot's signed calls, against the loopback backend's WhoAmI and
// the loopback identity provider's user information.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/services/work/api/work.grpc.pb.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"

namespace tessaron::desktop {
namespace {

using pilotchat::SignedInIdentity;

class SignedInIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(signedIn_.Start()); }
  AppTestPeer& peer() { return *signedIn_.peer; }

  testing::TempHome home_;
  testing::SignedInApp signedIn_{"client-pilotchat"};
};

TEST_F(SignedInIdentityTest, AllThreeKnownAsksNobody) {
  SignedInIdentity known{"org_7", "grace@example.com", "Grace"};
  peer().setSignedInIdentity(known);
  int before = signedIn_.authSvc.Calls();
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()), known);
  EXPECT_EQ(signedIn_.authSvc.Calls(), before);
}

TEST_F(SignedInIdentityTest, FillsTheGapsFromWhoAmIAndUserInfoAndStoresThem) {
  peer().setSignedInIdentity({});
  SignedInIdentity want{"org_1", "ada@example.com", "Ada Lovelace"};
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()), want);
  EXPECT_EQ(peer().signedInIdentity(), want);
}

TEST_F(SignedInIdentityTest, AGenerationRaisedMeanwhileStoresNothing) {
  peer().setSignedInIdentity({});
  const int before = signedIn_.authSvc.Calls();
  signedIn_.authSvc.hold.Enable();
  SignedInIdentity got;
  std::thread t([&] { got = peer().resolveSignedInIdentity(core::Context::Background()); });
  ASSERT_TRUE(signedIn_.authSvc.hold.WaitArrived(before + 1));
  peer().clearIdentity();
  signedIn_.authSvc.hold.Release();
  t.join();
  EXPECT_EQ(got, (SignedInIdentity{"org_1", "ada@example.com", "Ada Lovelace"}));
  EXPECT_EQ(peer().signedInIdentity(), SignedInIdentity{});
}

TEST_F(SignedInIdentityTest, FailedLookupsLeaveTheValuesEmpty) {
  peer().setSignedInIdentity({"", "", "Known"});
  signedIn_.authSvc.SetStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  signedIn_.idp.SetUserInfoStatus(500);
  EXPECT_EQ(peer().resolveSignedInIdentity(core::Context::Background()),
            (SignedInIdentity{"", "", "Known"}));
  EXPECT_EQ(peer().signedInIdentity(), (SignedInIdentity{"", "", "Known"}));
}

}  // namespace
}  // namespace tessaron::desktop

namespace tessaron::desktop {
namespace {

// The gate over App's real local files: a granted, scanned folder.
class LocalChatGateOverLocalFiles : public testing::BoundAppTest {
 protected:
  void SetUp() override {
    BoundAppTest::SetUp();
    root_ = (home_.home() / "Work").string();
    std::filesystem::create_directories(root_);
    for (const char* name : {"Vendor renewals.xlsx", "q1.txt"}) {
      std::ofstream(root_ + "/" + name) << "x";
    }
    // A directly configured engine: a usable model without a session.
    peer_->pilotChat().setEngineSettings({"http://127.0.0.1:9/v1", "key", "openai"});
  }
  pilotchat::AssistantRequest message(std::string text, std::string page = "work") {
    pilotchat::AssistantRequest r;
    r.action = "message";
    r.conversationID = "conv";
    r.message = std::move(text);
    r.page = std::move(page);
    return r;
  }
  std::string root_;
};

TEST_F(LocalChatGateOverLocalFiles, MessagesAndPages) {
  EXPECT_FALSE(peer_->shouldRunProductionLocalDojoChat(message("update the spreadsheet")));
  auto scanned = call("LocalFSStartScan", {core::Json::array({root_}), core::Json::object()});
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();
  struct Case {
    const char* message;
    const char* page;
    bool local;
  } cases[] = {
      {"summarise vendor renewals", "work", true},
      {"what is in q1", "work", false},
      {"what is in q1.txt", "work", true},
      {"update the spreadsheet", "settings", false},
      {"hello", "localfs", true},
      {"Send feedback: the app is slow", "work", false},
      {"Run select id from orders in snowflake", "work", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer_->shouldRunProductionLocalDojoChat(message(c.message, c.page)), c.local)
        << c.message;
  }
  std::string block = peer_->buildPilotWorkspaceContextHintForConversation("conv");
  EXPECT_NE(block.find("- Authorized local folders (1): " + root_), std::string::npos) << block;
  EXPECT_NE(block.find("Vendor renewals.xlsx"), std::string::npos) << block;
}

}  // namespace
}  // namespace tessaron::desktop

namespace tessaron::desktop {
namespace {

// The work service as the workspace block reads it: six workflows without open questions, one
// with a question, 25 open reviews, and an optional delay before every answer.
class SlowWorkService final : public work::v1::WorkService::Service {
 public:
  std::atomic<int> delayMs{0};
  grpc::Status FindWorkflows(grpc::ServerContext* ctx, const work::v1::FindWorkflowsRequest* req,
                             work::v1::FindWorkflowsResponse* res) override {
    if (!wait(ctx)) return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    EXPECT_EQ(req->limit(), 8);
    core::Json list = core::Json::array();
    for (int i = 0; i < 6; ++i) {
      list.push_back({{"id", "wf-" + std::to_string(i)}, {"title", "Flow " + std::to_string(i)}});
    }
    res->set_workflows_json(list.dump());
    return grpc::Status::OK;
  }
  grpc::Status GetWorkflow(grpc::ServerContext* ctx, const work::v1::GetWorkflowRequest* req,
                           work::v1::GetWorkflowResponse* res) override {
    if (!wait(ctx)) return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    core::Json slots = core::Json::array();
    if (req->id() == "wf-2")
      slots.push_back({{"id", "s1"}, {"status", "open"}, {"question", "Who signs?"}});
    res->set_workflow_json(core::Json{{"definition", {{"mend", {{"open_slots", slots}}}}}}.dump());
    return grpc::Status::OK;
  }
  grpc::Status FindTasks(grpc::ServerContext* ctx, const work::v1::FindTasksRequest* req,
                         work::v1::FindTasksResponse* res) override {
    if (!wait(ctx)) return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    EXPECT_EQ(req->state(), work::v1::TASK_STATE_OPEN);
    EXPECT_EQ(req->kind(), work::v1::TASK_KIND_REVIEW);
    for (int i = 0; i < std::min(25, req->limit()); ++i)
      res->add_tasks()->set_id(std::to_string(i));
    return grpc::Status::OK;
  }

 private:
  bool wait(grpc::ServerContext* ctx) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs.load());
    while (std::chrono::steady_clock::now() < until) {
      if (ctx->IsCancelled()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

class WorkspaceBlockOverTheWorkService : public ::testing::Test {
 protected:
  void SetUp() override {
    signedIn_.server.AddService(&work_);
    ASSERT_FALSE(signedIn_.Start());
  }
  AppTestPeer& peer() { return *signedIn_.peer; }

  testing::TempHome home_;
  SlowWorkService work_;
  testing::SignedInApp signedIn_{"client-pilotchat"};
};

TEST_F(WorkspaceBlockOverTheWorkService, QuestionsAndReviews) {
  EXPECT_EQ(peer().productionWorkspaceWorkflowAndInboxHints(),
            (std::vector<std::string>{
                "- Workflows with pending questions (internal IDs are for mend_workflow tool "
                "calls only — NEVER repeat IDs or say \"open slot\" or \"harness\" to the user): "
                "Flow 2 (wf-2) slot s1: Who signs?",
                "- Pending outbound human reviews waiting in Inbox: 20"}));
}

TEST_F(WorkspaceBlockOverTheWorkService, ASlowServiceLeavesTheBlockReadyInTwoSeconds) {
  work_.delayMs = 3000;
  auto start = std::chrono::steady_clock::now();
  std::string block = peer().buildPilotWorkspaceContextHintForConversation("c");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(block.find("workflows"), std::string::npos) << block;
  EXPECT_EQ(block.find("Inbox"), std::string::npos) << block;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2800));
}

}  // namespace
}  // namespace tessaron::desktop

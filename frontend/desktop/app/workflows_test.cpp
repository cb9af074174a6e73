// App's side of the Work gateway, signed in against a loopback backend: a review decision's
// local side lands in App's own pilot engine, and webhook addresses come from the connection.
#include <gtest/gtest.h>

#include <string>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

namespace pb = ::tessaron::work::v1;

struct WorkApp {
  WorkApp() {
    home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
    signedIn.server.AddService(&work);
  }
  // A request that does not decode and one that App refuses both come back as the error of the
  // same Result, so a test has to look at the text to tell them apart.
  core::Result<std::string> Run(std::string_view json) {
    auto r = workflows::DecodeWorkflowsRequest(json);
    if (!r.ok()) return r.error();
    return signedIn.app->Workflows(*r);
  }
  testing::TempHome home;
  testing::SignedInApp signedIn{"client-workflows"};
  ::tessaron::testing::FakeWorkService work;
};

TEST(WorkflowsOperations, AReviewDecisionsLocalSideIsAppsOwn) {
  WorkApp w;
  ASSERT_FALSE(w.signedIn.Start());
  w.signedIn.peer->SetWorkflowsDeps([](workflows::Deps& d) { d.channel = "production"; });
  // The handler reads this by reference: setting it later turns the same answer from success into
  // a refusal.
  bool fail = false;
  w.work.Answer("DecideTaskReview", [&fail](grpc::ServerContext*, const google::protobuf::Message&,
                                            google::protobuf::Message* resp) {
    if (fail) return grpc::Status(grpc::StatusCode::ABORTED, "This review changed.");
    static_cast<pb::DecideTaskReviewResponse*>(resp)->mutable_task()->set_id("t-1");
    return grpc::Status::OK;
  });
  auto approved = w.Run(
      R"({"action":"decide-task-review","id":"t-1","decision":"approve","edited":true,"edited_subject":"New subject","edited_body":"New body"})");
  ASSERT_TRUE(approved.ok()) << approved.error().text();
  EXPECT_EQ(*approved, R"({"task":{"id":"t-1"}})");
  pilotchat::PilotChat& chat = w.signedIn.peer->pilotChat();
  // Both are looked up by task id. The edited texts went from the request into the engine, though
  // the service's reply carried nothing but the id.
  auto kept = chat.takeProdEditedDraft("t-1");
  ASSERT_TRUE(kept.has_value()) << "the approval left no override for the execution";
  EXPECT_EQ(kept->subject, "New subject");
  EXPECT_EQ(kept->body, "New body");
  EXPECT_TRUE(chat.consumeProdApprovalRecorded("t-1"));

  fail = true;
  // A second task id keeps anything left from t-1 out of the result. The service refuses this
  // decision, so neither a draft nor an approval may be recorded for it.
  auto refused =
      w.Run(R"({"action":"decide-task-review","id":"t-2","decision":"approve","edited":true})");
  ASSERT_FALSE(refused.ok());
  // The service's own message, without the "rpc error" wording that the unavailable case below
  // has.
  EXPECT_EQ(refused.error().text(), "This review changed.");
  EXPECT_FALSE(chat.takeProdEditedDraft("t-2").has_value());
  EXPECT_FALSE(chat.consumeProdApprovalRecorded("t-2"));
}

TEST(WorkflowsOperations, WebhookAddressesOfALoopbackBackendUsePort8080) {
  WorkApp w;
  ASSERT_FALSE(w.signedIn.Start());
  w.signedIn.peer->SetWorkflowsDeps([](workflows::Deps& d) { d.channel = "production"; });
  w.work.Answer("IssueWorkflowWebhook", [](grpc::ServerContext*, const google::protobuf::Message&,
                                           google::protobuf::Message* resp) {
    auto* r = static_cast<pb::IssueWorkflowWebhookResponse*>(resp);
    r->set_hook_id("h");
    r->set_path("/webhooks/workflows/h");
    r->set_key("k");
    return grpc::Status::OK;
  });
  auto got = w.Run(R"({"action":"issue-webhook","workflow_id":"wf","trigger_id":"t"})");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(
      *got,
      R"({"active":true,"hook_id":"h","key":"k","url":"http://127.0.0.1:8080/webhooks/workflows/h"})");
}

TEST(WorkflowsOperations, WithoutABackendTheServiceIsUnavailable) {
  testing::TempHome home;
  // This App is never signed in or started against a backend, so the request has no service to go
  // to. The home is declared first and therefore outlives it.
  App app;
  AppTestPeer peer(app);
  peer.SetWorkflowsDeps([](workflows::Deps& d) { d.channel = "production"; });
  workflows::WorkflowsRequest r;
  // The request is filled in directly, without the decoder, so the error can only come from
  // App::Workflows.
  r.Action = "find-workflows";
  auto got = app.Workflows(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "rpc error: code = Unavailable desc = The Work service is unavailable.");
}

}  // namespace
}  // namespace tessaron::desktop

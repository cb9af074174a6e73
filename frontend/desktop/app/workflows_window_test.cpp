// The Work screen in the real window against the work service on the fake backend: the
// company's two workflows listed; a draft edited in the Inbox and approved, which reaches the
// service as the revision of the task and then its approval, and leaves the edited draft for the
// task's execution; and a task-invitation link given to a second launch of the program, offered
// in the window and opened onto the shared workflow.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pb = ::tessaron::work::v1;
using testing::Reports;

constexpr char kInvitation[] = "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
constexpr char kEditedBody[] = "Thanks Dana, the sheet is attached. See you Monday.";

TEST(AppWindow, WorkScreen) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_WorkScreenInWindow", home.work(),
                               std::chrono::seconds(180));
}

TEST(AppWindow, DISABLED_WorkScreenInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-work-screen");
  ::tessaron::testing::FakeWorkService work;
  work.AddWorkflow("wf-digest", "Weekly digest", 3, R"({"version":1})");
  work.AddWorkflow("wf-shared", "Shared pipeline", 1, R"({"version":1})");
  pb::HumanTask task;
  task.set_id("review-1");
  task.set_kind(pb::TASK_KIND_REVIEW);
  task.set_state(pb::TASK_STATE_OPEN);
  task.set_revision(4);
  task.set_review_digest("d4");
  task.set_title("Reply to Dana");
  task.set_review_payload_json(R"({"subject":"Lisbon pricing","content":"Thanks Dana."})");
  work.AddTask(task);
  work.Answer("ReviseReviewTask", [&](grpc::ServerContext*, const google::protobuf::Message& m,
                                      google::protobuf::Message* out) {
    const auto& req = static_cast<const pb::ReviseReviewTaskRequest&>(m);
    pb::HumanTask revised = task;
    revised.set_revision(5);
    revised.set_review_digest("d5");
    revised.set_review_payload_json(req.review_payload_json());
    *static_cast<pb::ReviseReviewTaskResponse*>(out)->mutable_task() = revised;
    return grpc::Status::OK;
  });
  work.Answer("DecideTaskReview", [&](grpc::ServerContext*, const google::protobuf::Message&,
                                      google::protobuf::Message* out) {
    pb::HumanTask decided = task;
    decided.set_state(pb::TASK_STATE_COMPLETED);
    decided.set_decision(pb::TASK_REVIEW_DECISION_APPROVE);
    *static_cast<pb::DecideTaskReviewResponse*>(out)->mutable_task() = decided;
    return grpc::Status::OK;
  });
  std::string organization;
  work.Answer(
      "AcceptWorkflowInvitation",
      [&](grpc::ServerContext*, const google::protobuf::Message&, google::protobuf::Message* out) {
        auto* reply = static_cast<pb::AcceptWorkflowInvitationResponse*>(out);
        reply->set_workflow_id("wf-shared");
        reply->set_organization_id(organization);
        return grpc::Status::OK;
      });
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  organization = app->GetAuthState(core::Context::Background()).OrganizationID;
  ASSERT_FALSE(organization.empty());

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  // The id a second launch of the program computes, so its link reaches this window.
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(), id, {});
  ::tessaron::testing::Record<std::vector<std::string>> forwarded;
  auto handler = options.single_instance->on_second_launch;
  options.single_instance->on_second_launch = [&](const window::LaunchRequest& r) {
    forwarded.Add(r.args);
    handler(r);
  };
  window::Shell shell(std::move(options));

  const std::string view = "deep('tess-work')?.shadowRoot";
  testing::PageSteps step(shell, reports);
  testing::ChildResult second;
  std::string picture;
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    step("location.hash = '#work'",
         view + "?.querySelectorAll('table.workflows tbody tr').length ?? 0", 2);
    step("deep('button.tab-inbox').click()", "deep('.draft')?.textContent ?? null", "Thanks Dana.");
    step("deep('button.edit').click()", "deep('textarea.edit-body') !== null", true);
    step(std::string("const b = deep('textarea.edit-body'); b.value = '") + kEditedBody +
             "'; b.dispatchEvent(new Event('input')); deep('button.approve-edited').click()",
         view + "?.querySelector('.empty')?.textContent ?? null", "Nothing needs you right now.");

    second = testing::RunChild(TESSARON_PROGRAM_PATH,
                               {std::string("tessaron://task-invitation/") + kInvitation},
                               home.work(), 60s);
    (void)forwarded.WaitCount(1, 30s, "the second launch to reach the first");
    step("",
         "(deep('.invitation')?.textContent ?? '').includes('You were invited to a shared task')",
         true);
    step("deep('button.open-invitation').click()", "deep('.opened h2')?.textContent ?? null",
         "Shared pipeline");
    picture =
        testing::Screenshot(shell, reports, "work-screen", fs::current_path() / "screenshots");
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(step.seen.size(), 7u) << "the page stopped answering";
  EXPECT_EQ(step.seen[1], 2) << "the workflows listed";
  EXPECT_EQ(step.seen[2], "Thanks Dana.");
  EXPECT_EQ(step.seen[4], "Nothing needs you right now.");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(forwarded.All(), (std::vector<std::vector<std::string>>{
                                 {std::string("tessaron://task-invitation/") + kInvitation}}));
  EXPECT_EQ(step.seen[5], true) << "the invitation was not offered";
  EXPECT_EQ(step.seen[6], "Shared pipeline");

  // The edit was saved on the task first, then the approval taken on the revision it made.
  std::vector<std::string> order;
  pb::ReviseReviewTaskRequest revise;
  pb::DecideTaskReviewRequest decide;
  pb::AcceptWorkflowInvitationRequest accept;
  for (const auto& call : work.calls()) {
    if (call.method == "ReviseReviewTask") revise.CopyFrom(*call.request);
    if (call.method == "DecideTaskReview") decide.CopyFrom(*call.request);
    if (call.method == "AcceptWorkflowInvitation") accept.CopyFrom(*call.request);
    if (call.method == "ReviseReviewTask" || call.method == "DecideTaskReview") {
      order.push_back(call.method);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ReviseReviewTask", "DecideTaskReview"}));
  EXPECT_EQ(revise.id(), "review-1");
  EXPECT_EQ(revise.expected_revision(), 4);
  EXPECT_EQ(revise.expected_review_digest(), "d4");
  auto payload = core::ParseJson(revise.review_payload_json());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ((*payload)["content"], kEditedBody);
  EXPECT_EQ((*payload)["subject"], "Lisbon pricing");
  EXPECT_EQ(decide.id(), "review-1");
  EXPECT_EQ(decide.decision(), pb::TASK_REVIEW_DECISION_APPROVE);
  EXPECT_EQ(decide.expected_revision(), 5);
  EXPECT_EQ(decide.review_digest(), "d5");
  auto kept = signedIn.peer->pilotChat().takeProdEditedDraft("review-1");
  ASSERT_TRUE(kept.has_value()) << "the edited draft was not kept for the task's execution";
  EXPECT_EQ(kept->subject, "Lisbon pricing");
  EXPECT_EQ(kept->body, kEditedBody);

  EXPECT_EQ(accept.id(), kInvitation);
  EXPECT_EQ(signedIn.peer->pendingTaskInvitation(), "");
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
}

}  // namespace
}  // namespace tessaron::desktop

// The assistant operations over App's own router settings, against the loopback backend: an
// approval the backend accepts is followed by the poll of approved review tasks, which carries out
// the approved reply it finds; a rejection polls nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/services/assistant/api/client.h"
#include "core/files.h"
#include "core/mutex.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;
namespace pb = assistantv1::pb;

// Checks that approving a review task through App's assistant operation also carries out the
// approved reply, while rejecting it does not. This fake service accepts every decision and
// records its task id; a second fake serves one approved reply task. The test sends a rejection
// and then an approval for that task, and looks for the draft file and the receipt on disk after
// them. The order matters, because a draft left by the approval would hide a poll wrongly run by
// the rejection.
class DecidingAssistant final : public pb::AssistantService::Service {
 public:
  grpc::Status DecideReviewTask(grpc::ServerContext*, const pb::DecideReviewTaskRequest* req,
                                pb::DecideReviewTaskResponse*) override {
    // The handler runs on a gRPC server thread while the test reads the list from its own, so both
    // sides take the lock.
    core::MutexLock lock(mu_);
    decided_.push_back(req->task_id());
    return grpc::Status::OK;
  }
  std::vector<std::string> decided() {
    core::MutexLock lock(mu_);
    return decided_;
  }

 private:
  core::Mutex mu_;
  std::vector<std::string> decided_ TESSARON_GUARDED_BY(mu_);
};

TEST(AssistantOperations, AnApprovalRunsTheApprovedTasksThroughAppsOwnDeps) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::SignedInApp signedIn("client-assistant-approve");
  DecidingAssistant assistant;
  ::tessaron::testing::FakeWorkService work;
  work::v1::HumanTask task;
  task.set_id("approved-reply-7");
  task.set_kind(work::v1::TASK_KIND_REVIEW);
  // The task is already completed and approved before either decision is sent. A poll after the
  // rejection would therefore find work to do, which is what gives the missing draft its meaning.
  task.set_state(work::v1::TASK_STATE_COMPLETED);
  task.set_decision(work::v1::TASK_REVIEW_DECISION_APPROVE);
  task.set_title("Reply to Dana");
  task.set_review_payload_json(
      R"({"kind":"inbound_reply","local_exec":true,"recipient":"dana@example.com",)"
      R"("subject":"Lisbon pricing","content":"Thanks Dana, the sheet is attached."})");
  // The decision is dated one minute back, so it already lies in the past when the poll sees it.
  task.mutable_decided_at()->set_seconds(core::UnixSeconds(std::chrono::system_clock::now()) - 60);
  work.AddTask(task);
  signedIn.server.AddService(&assistant);
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  // Review actions are refused in this build's channel; nothing else of App's settings changes.
  signedIn.peer->SetAssistantDeps([](assistantbridge::RouterDeps& d) { d.channel = "beta"; });

  // The file name ends in the task id, so it must change together with the id set above.
  const fs::path draft =
      home.cache() / "Tessaron" / "approved-drafts" / "approved-draft-approved-reply-7.txt";
  pilotchat::AssistantRequest decide;
  decide.action = "decide-review-task";
  decide.taskID = "approved-reply-7";
  decide.requestID = "req-1";
  decide.decision = "reject";
  ASSERT_TRUE(signedIn.app->Assistant(decide).ok());
  EXPECT_FALSE(fs::exists(draft)) << "a rejection ran the poll";

  // Only the decision changes; the task and request ids are the same as in the rejection.
  decide.decision = "approve";
  auto answer = signedIn.app->Assistant(decide);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  // Both decisions reached the backend. The fake stores ids and not verdicts, so the same id
  // appears twice.
  EXPECT_EQ(assistant.decided(),
            (std::vector<std::string>{"approved-reply-7", "approved-reply-7"}));
  auto text = core::ReadFile(draft);
  ASSERT_TRUE(text.ok()) << "the approval did not run the approved reply: " << text.error().text();
  // The payload's content has no line end, so the match also covers the newline written after it.
  EXPECT_NE(text->find("Thanks Dana, the sheet is attached.\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.cache() / "Tessaron" / "local-exec-receipts" /
                         "exec-receipt-approved-reply-7.json"));
}

}  // namespace
}  // namespace tessaron::desktop

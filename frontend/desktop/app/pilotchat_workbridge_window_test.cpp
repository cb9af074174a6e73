// The executed-task notice in the real window: the work service on the fake backend holds one
// review task the user approved a minute ago, a reply draft; while the window is up the
// approved-task poll runs it (the mock pilot's switch set, which a production build ignores), and
// the shell shows the notice with the saved draft's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Reports;

TEST(AppWindow, ExecutedTaskNotice) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_ExecutedTaskNoticeInWindow", home.work(),
                               std::chrono::seconds(120));
}

TEST(AppWindow, DISABLED_ExecutedTaskNoticeInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  // In a production build the local mock pilot's switch must not stop the poll.
  if (core::build::Channel() == "production") home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  testing::SignedInApp signedIn("client-work-bridge");
  ::tessaron::testing::FakeWorkService work;
  work::v1::HumanTask task;
  task.set_id("approved-reply-1");
  task.set_kind(work::v1::TASK_KIND_REVIEW);
  task.set_state(work::v1::TASK_STATE_COMPLETED);
  task.set_decision(work::v1::TASK_REVIEW_DECISION_APPROVE);
  task.set_title("Reply to Dana");
  task.set_review_payload_json(
      R"({"kind":"inbound_reply","local_exec":true,"recipient":"dana@example.com",)"
      R"("subject":"Lisbon pricing","content":"Thanks Dana, the sheet is attached."})");
  task.mutable_decided_at()->set_seconds(core::UnixSeconds(std::chrono::system_clock::now()) - 60);
  work.AddTask(task);
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "work-bridge"), {});
  window::Shell shell(std::move(options));

  const std::string draft =
      (home.cache() / "Tessaron" / "approved-drafts" / "approved-draft-approved-reply-1.txt")
          .string();
  testing::PageSteps step(shell, reports);
  bool polled = false;
  std::string picture;
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    polled = signedIn.peer->pollApprovedLocalReviewTasks(core::Context::Background());
    step("",
         "deep('tess-executed-notice')?.shadowRoot.querySelector('.receipt .path')"
         "?.textContent ?? null",
         draft);
    step("",
         "deep('tess-executed-notice')?.shadowRoot.querySelector('.receipt .status')"
         "?.textContent ?? null",
         "Draft saved on this computer; nothing was sent");
    picture = testing::Screenshot(shell, reports, "executed-task-notice",
                                  fs::current_path() / "screenshots");
    step("deep('tess-executed-notice').shadowRoot.querySelector('.receipt .dismiss').click()",
         "deep('tess-executed-notice')?.shadowRoot.querySelector('.receipt') === null", true);
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_TRUE(polled);
  ASSERT_EQ(step.seen.size(), 4u) << "the page stopped answering";
  EXPECT_EQ(step.seen[1], draft);
  EXPECT_EQ(step.seen[2], "Draft saved on this computer; nothing was sent");
  EXPECT_EQ(step.seen[3], true);
  auto text = core::ReadFile(draft);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_NE(text->find("Thanks Dana, the sheet is attached.\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.cache() / "Tessaron" / "local-exec-receipts" /
                         "exec-receipt-approved-reply-1.json"));
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
}

}  // namespace
}  // namespace tessaron::desktop

// The executed-task notice in the real window: the work service on the fake backend holds two
// review tasks the user approved a minute ago, a reply draft and a meeting ticket for a
// repository in a granted folder; while the window is up the approved-task poll runs them (the
// mock pilot's switch set, which a production build ignores; a stand-in gh on the PATH answers
// with an issue address), and the shell shows a notice with the saved draft's path and one with
// the ticket's feature branch and worktree.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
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
  // A repository with a staging branch in a folder the user grants, and gh as a stand-in that
  // prints the address of the issue it would have made.
  const fs::path granted = home.home() / "Code";
  const fs::path repo = granted / "widgets";
  fs::create_directories(repo);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "-q", "-b", "main"},
           {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false",
            "commit", "-q", "--allow-empty", "-m", "one"},
           {"branch", "staging"}}) {
    ASSERT_EQ(testing::RunChild("/usr/bin/git", args, repo).status, 0) << args.back();
  }
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  ASSERT_FALSE(core::WriteFileAtomic(
      bin / "gh",
      "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'gh version 2.40.0'; exit 0; fi\n"
      "echo 'https://github.com/acme/widgets/issues/7'\n",
      0755));
  home.Set("PATH", bin.string() + ":" + core::GetEnv("PATH"));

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
  work::v1::HumanTask ticket = task;
  ticket.set_id("approved-ticket-1");
  ticket.set_title("Ticket: Add SSO");
  ticket.set_review_payload_json(core::WriteJsonOrNull(
      core::Json{{"kind", "meeting_ticket"},
                 {"local_exec", true},
                 {"meeting_title", "Sprint sync"},
                 {"target_repo", "widgets"},
                 {"target_repo_path", fs::canonical(repo).string()},
                 {"staging_branch", "staging"},
                 {"scope", "Add single sign-on to the login page"},
                 {"acceptance_criteria", core::Json::array({"The SSO button shows"})}}));
  work.AddTask(ticket);
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  window::Bindings bindings;
  registerOperations(*app, bindings);
  const window::Operation* scan = bindings.Find("LocalFSStartScan");
  ASSERT_NE(scan, nullptr);
  auto scanned =
      (*scan)(core::Context::Background(),
              core::Json::array({core::Json::array({granted.string()}), core::Json::object()}));
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();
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
    const std::string ticketNotice =
        "deep('tess-executed-notice')?.shadowRoot.querySelector("
        "'.receipt[data-task=\"approved-ticket-1\"]')";
    step("",
         "(" + ticketNotice + "?.querySelector('.worktree .path')?.textContent ?? '')" +
             ".includes('worktrees')",
         true);
    step("", ticketNotice + "?.querySelector('.issue code')?.textContent ?? null",
         "https://github.com/acme/widgets/issues/7");
    picture = testing::Screenshot(shell, reports, "executed-task-notice",
                                  fs::current_path() / "screenshots");
    step("deep('tess-executed-notice').shadowRoot.querySelector('.receipt .dismiss').click()",
         "deep('tess-executed-notice')?.shadowRoot.querySelectorAll('.receipt').length", 1);
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_TRUE(polled);
  ASSERT_EQ(step.seen.size(), 6u) << "the page stopped answering";
  EXPECT_EQ(step.seen[1], draft);
  EXPECT_EQ(step.seen[2], "Draft saved on this computer; nothing was sent");
  EXPECT_EQ(step.seen[3], true) << "the ticket's worktree";
  EXPECT_EQ(step.seen[4], "https://github.com/acme/widgets/issues/7");
  EXPECT_EQ(step.seen[5], 1);
  auto text = core::ReadFile(draft);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_NE(text->find("Thanks Dana, the sheet is attached.\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.cache() / "Tessaron" / "local-exec-receipts" /
                         "exec-receipt-approved-reply-1.json"));
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
}

}  // namespace
}  // namespace tessaron::desktop

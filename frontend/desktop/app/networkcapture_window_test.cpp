// The Network capture card of Settings with the real window under an X server: "Verify stop"
// finds a process named like the interception helper and reports the stop unverified; once the
// process has ended, the next check reports that nothing intercepts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/networkcapture_test_lock.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/networkcapture/native.h"
#include "platform/credstore/test_keyring.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

// POSIX leaves this declaration to the program; posix_spawn below hands it on as the helper's
// environment.
extern char** environ;

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

// The lock is taken here and not in the child, whose own open of the same file would block on this
// one.
TEST(AppWindow, TheCaptureCardVerifiesTheStop) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::CaptureHelperLock helperLock;
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_CaptureCardInWindow", home.work(), 120s);
}

TEST(AppWindow, DISABLED_CaptureCardInWindow) {
  ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
  testing::TempHome home;
  testing::SignedInApp signedIn("capture-card-window-test");
  ASSERT_FALSE(signedIn.Start());
  App& app = *signedIn.app;

  // A copy of sleep under the helper's name.
  std::filesystem::path helper = home.work() / std::string(networkcapture::kHelperName);
  // The process is known by the name of the file it runs, so the copy passes for the helper. Its
  // 600 seconds outlast the 120 allowed for the child run.
  std::filesystem::copy_file("/bin/sleep", helper);
  std::string program = helper.string(), seconds = "600";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself; 0 is success.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  window::Bindings bindings;
  registerOperations(app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  window::Shell shell(desktopWindowOptions(app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "capture-card"), {}));
  testing::PageSteps step(shell, reports);
  // The optional chaining and the final null let the query answer before the card is drawn, where
  // a plain lookup would throw.
  const std::string status =
      "deep('tess-network-capture')?.shadowRoot?.querySelector('[role=status]')?.textContent ?? "
      "null";
  // Needs no such care: the first step has already found the card.
  const std::string verify =
      "deep('tess-network-capture').shadowRoot.querySelector('button').click()";
  // shell.Run() occupies the test's own thread until the window closes, so the steps run on
  // another. Each way out goes through done(), or Run would not return.
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step("location.hash = '#settings'",
              "deep('tess-network-capture')?.shadowRoot?.querySelector('p')?.textContent ?? null",
              "Network recording is not available on this platform.")) {
      return done();
    }
    if (!step(verify, status, "Interception shutdown is not verified. Capture remains blocked.")) {
      return done();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped and its number may be used again, so the clean-up below must not
    // signal it.
    pid = -1;
    step(verify, status, "No interception component is running");
    done();
  });
  auto outcome = shell.Run();
  // The driver writes `pid` and the steps' results; both may be read only after the join.
  driver.join();
  // A driver that gave up early leaves the helper running. It is ended before the first ASSERT,
  // which would leave the test at once.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  const std::vector<core::Json> want = {
      "Network recording is not available on this platform.",
      "Interception shutdown is not verified. Capture remains blocked.",
      "No interception component is running"};
  // The loop indexes both lists, so a run cut short must fail here first.
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
}

}  // namespace
}  // namespace tessaron::desktop

// App in the real window under an X server (scripts/test provides Xvfb): the page reaches App's
// operations, a second launch of the built program hands over its argument and opens nothing,
// closing the window runs the shut-down hook, and a sign-in still waiting for its browser does
// not hold the process once the window is closed or the process told to end. Skipped only when
// there is no display at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/buildinfo.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/signin/auth_config.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

constexpr char kPage[] = R"(<!doctype html><html><head><title>Tessaron</title></head><body>
<script src="page.js"></script></body></html>)";
constexpr char kScript[] = R"(
window.tessaron.call("GetAuthState").then(
  (s) => window.tessaron.call("TestReport", s),
  (e) => window.tessaron.call("TestReport", {error: e.message}));
)";

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The window part runs in a child copy of this test program; it reads the same leak
// suppressions (testing/lsan.supp), which are built into the program.
TEST(AppWindow, PageCallsSecondLaunchAndCloseRunThroughApp) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_InWindow", home.work(),
                               std::chrono::seconds(90));
}

TEST(AppWindow, DISABLED_InWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto app = NewApp();
  testing::Record<std::string> steps;
  AppTestPeer(*app).SetTrace([&](std::string_view s) { steps.Add(std::string(s)); });

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Record<core::Json> reports;
  bindings.Add("TestReport",
               [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
                 reports.Add(args.at(0));
                 return core::Json::object();
               });
  window::AssetTable assets({{"index.html", kPage}, {"page.js", kScript}});
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  auto options = desktopWindowOptions(*app, bindings, assets, id, {});
  // Watch what the running instance receives, then hand it on to App as the entry point does.
  testing::Record<std::vector<std::string>> forwarded;
  auto handler = options.single_instance->on_second_launch;
  options.single_instance->on_second_launch = [&](const window::LaunchRequest& r) {
    forwarded.Add(r.args);
    handler(r);
  };
  window::Shell shell(std::move(options));

  testing::ChildResult second;
  std::string windows_before, windows_after, geometry;
  std::thread driver([&] {
    if (shell.WaitPageLoaded(std::chrono::seconds(30)) &&
        reports.WaitCount(1, 20s, "the page's report")) {
      const char* search = "xdotool search --onlyvisible --name '^Tessaron$' 2>/dev/null";
      windows_before = Capture(search);
      if (!windows_before.empty()) {
        geometry = Capture("xwininfo -id " + windows_before.substr(0, windows_before.find('\n')));
      }
      second =
          testing::RunChild(TESSARON_PROGRAM_PATH, {"tessaron://task-invitation/x"}, home.work());
      (void)forwarded.WaitCount(1, 20s, "the second launch to reach the first");
      windows_after = Capture(search);
    }
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  auto got = reports.All();
  ASSERT_EQ(got.size(), 1u);
  bool configured = signin::loadAuthConfig().enabled();
  EXPECT_EQ(got[0]["configured"], configured);
  EXPECT_EQ(got[0]["detail"], configured
                                  ? ""
                                  : "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and "
                                    "CLERK_OAUTH_CLIENT_ID.");

  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(forwarded.All(),
            (std::vector<std::vector<std::string>>{{"tessaron://task-invitation/x"}}));
  EXPECT_FALSE(windows_before.empty());
  EXPECT_EQ(windows_after, windows_before);  // the second launch opened no window
  EXPECT_NE(geometry.find("Width: 1440"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 920"), std::string::npos) << geometry;

  auto all = steps.All();
  const std::vector<std::string>& shutdown = testing::kShutdownSteps;
  ASSERT_GE(all.size(), shutdown.size());
  EXPECT_EQ(std::vector<std::string>(all.end() - shutdown.size(), all.end()), shutdown);
}

// The user clicks Sign in and then closes the window, or the session ends the process, while the
// browser page is still open: the window and App end at once, the process then exits with status
// 0, and the sign-in ends with "context canceled". The browser is a recording stand-in for
// xdg-open that never calls back. The child marks the moment App is gone: what follows is the
// process's exit, which a sanitizer build spends seconds of a loaded machine on (the leak check
// of a heap that a window makes large), so that part has a bound of its own.
TEST(AppWindow, ASignInWaitingForItsBrowserDoesNotHoldTheProcess) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  for (const char* how : {"window", "signal"}) {
    testing::TempHome home;
    auto bin = home.root() / "bin";
    std::filesystem::create_directories(bin);
    auto opened = home.root() / "opened";
    auto ended = home.root() / "ended";
    WriteFile(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$TESSARON_TEST_OPENED.part\"\n"
              "mv \"$TESSARON_TEST_OPENED.part\" \"$TESSARON_TEST_OPENED\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    home.Set("PATH", bin.string() + ":" + core::GetEnv("PATH"));
    home.Set("TESSARON_TEST_OPENED", opened.string());
    home.Set("TESSARON_TEST_ENDED", ended.string());
    home.Set("TESSARON_TEST_CLOSE", how);
    home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
    home.Set("CLERK_FRONTEND_API_URL", "http://127.0.0.1:9");
    home.Set("CLERK_OAUTH_CLIENT_ID", "client-pending");
    home.Set("TESSARON_OAUTH_REDIRECT_PORT", std::to_string(testing::FreePort()));

    testing::Child child("/proc/self/exe",
                         {"--gtest_filter=AppWindow.DISABLED_SignInPendingAtClose",
                          "--gtest_also_run_disabled_tests"},
                         home.work());
    ::testing::AssertionResult browserOpened = testing::WaitUntil(
        [&] { return std::filesystem::exists(opened); }, 60s, "the sign-in to open the browser");
    if (std::string(how) == "signal") child.Signal(SIGTERM);
    ::testing::AssertionResult appEnded = testing::WaitUntil(
        [&] { return std::filesystem::exists(ended); }, 5s, "the window and App to end");
    auto result = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(browserOpened) << how << ": the sign-in never opened the browser\n"
                               << result.out << result.err;
    EXPECT_TRUE(appEnded) << how << ": the window and App did not end within 5 s\n"
                          << result.out << result.err;
    EXPECT_EQ(result.status, 0) << how << ": the process did not exit with status 0\n"
                                << result.out << result.err;
    EXPECT_NE(result.out.find("sign-in ended: context canceled"), std::string::npos) << how << "\n"
                                                                                     << result.out;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << how << "\n"
                                                                         << result.out;
  }
}

constexpr char kSignInScript[] = R"(window.tessaron.call("SignIn");)";

// The child's side: signs in and closes the window once the browser is open (or the parent's
// signal ends it); App is destroyed before it returns.
void RunSignInPendingAtClose() {
  auto app = NewApp();
  window::Bindings bindings;
  registerOperations(*app, bindings);
  window::Operation signIn = *bindings.Find("SignIn");
  bindings.Add("SignIn", [signIn](const core::Context& ctx, const core::Json& args) {
    auto result = signIn(ctx, args);
    std::printf("sign-in ended: %s\n", result.ok() ? "ok" : result.error().text().c_str());
    std::fflush(stdout);
    return result;
  });
  window::AssetTable assets({{"index.html", kPage}, {"page.js", kSignInScript}});
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  auto options = desktopWindowOptions(*app, bindings, assets, id, {});
  // Its own title, so the window tests that look for the program's window by name never see it.
  options.title = "Tessaron pending sign-in";
  window::Shell shell(std::move(options));

  // Closed as the user closes it, once the browser is open; the signal case is the parent's.
  std::thread driver;
  if (core::GetEnv("TESSARON_TEST_CLOSE") == "window") {
    driver = std::thread([&] {
      std::filesystem::path opened = core::GetEnv("TESSARON_TEST_OPENED");
      (void)testing::WaitUntil([&] { return std::filesystem::exists(opened); }, 60s,
                               "the sign-in to open the browser");
      shell.Close();
    });
  }
  auto outcome = shell.Run();
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
}

TEST(AppWindow, DISABLED_SignInPendingAtClose) {
  RunSignInPendingAtClose();
  if (::testing::Test::HasFatalFailure()) return;
  // The window and App are gone; only the process's exit is left.
  WriteFile(core::GetEnv("TESSARON_TEST_ENDED"), "");
}

}  // namespace
}  // namespace tessaron::desktop

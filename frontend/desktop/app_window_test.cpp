// App in the real window under an X server (scripts/test provides Xvfb): the page reaches App's
// operations, a second launch of the built program hands over its argument and opens nothing,
// and closing the window runs the shut-down hook. Skipped only when there is no display at all.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/buildinfo.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/auth_config.h"
#include "frontend/desktop/dispatch.h"
#include "frontend/desktop/operations.h"
#include "frontend/desktop/process_test_util.h"
#include "testing/required.h"

namespace tessaron::desktop {
namespace {

// Runs the command through the shell and collects its standard output. The exit status is dropped
// and a failed popen gives an empty string, so an empty result can mean either no match or a
// command that could not run.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Carries values from callbacks and other threads to the test. Items are kept after being read, so
// WaitFor counts everything put in since the start.
template <typename T>
struct Mailbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<T> items;
  void Put(T v) {
    std::lock_guard<std::mutex> l(mu);
    items.push_back(std::move(v));
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate is tested before waiting and after each wake-up, so an item that arrived
    // earlier counts and a spurious wake-up does not. Returns false when 20 seconds pass with too
    // few items.
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return items.size() >= n; });
  }
  std::vector<T> Get() {
    std::lock_guard<std::mutex> l(mu);
    return items;
  }
};

constexpr char kPage[] = R"(<!doctype html><html><head><title>Tessaron</title></head><body>
<script src="page.js"></script></body></html>)";
// Reports a rejected call as well as an answered one, so a failure reaches the test at once and
// does not have to run into the time limit.
constexpr char kScript[] = R"(
window.tessaron.call("GetAuthState").then(
  (s) => window.tessaron.call("TestReport", s),
  (e) => window.tessaron.call("TestReport", {error: e.message}));
)";

// The window part runs in a child copy of this test program; it reads the same leak
// suppressions (testing/lsan.supp), which are built into the program.
TEST(AppWindow, PageCallsSecondLaunchAndCloseRunThroughApp) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  testutil::TempHome home;
  // The DISABLED_ prefix keeps the window part out of a normal run; these flags select it in the
  // child. The bound leaves room for the waits inside: 30 s for the page, 20 s for the report and
  // 20 s for the forwarded launch make 70 of the 90 s.
  auto child = testutil::RunChild(
      "/proc/self/exe",
      {"--gtest_filter=AppWindow.DISABLED_InWindow", "--gtest_also_run_disabled_tests"},
      home.work(), std::chrono::seconds(90));
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  // A zero status is not enough, since a skipped test also exits with zero. This line shows that
  // the one test really ran and passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(AppWindow, DISABLED_InWindow) {
  testutil::TempHome home;
  // Set before NewApp, so that App is made with this address in the environment.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto app = NewApp();
  Mailbox<std::string> steps;
  app->lifecycleTrace = [&](std::string_view s) { steps.Put(std::string(s)); };

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Mailbox<core::Json> reports;
  bindings.Add("TestReport",
               [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
                 // The page's arguments arrive as a list, and the reported state is the first of
                 // them.
                 reports.Put(args.at(0));
                 return core::Json::object();
               });
  window::AssetTable assets({{"index.html", kPage}, {"page.js", kScript}});
  // The id must equal the one the launched program works out for itself, or that program would not
  // find this instance.
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  auto options = desktopWindowOptions(*app, bindings, assets, id, {});
  // Watch what the running instance receives, then hand it on to App as the entry point does.
  Mailbox<std::vector<std::string>> forwarded;
  // Copied before the replacement below; read afterwards, it would be the wrapper calling itself.
  auto handler = options.single_instance->on_second_launch;
  options.single_instance->on_second_launch = [&](const window::LaunchRequest& r) {
    forwarded.Put(r.args);
    handler(r);
  };
  window::Shell shell(std::move(options));

  testutil::ChildResult second;
  std::string windows_before, windows_after, geometry;
  // Run holds this thread until the window closes, so the probing and the closing happen on
  // another.
  std::thread driver([&] {
    // If the page or its report does not come, the probes are skipped but Close still runs. Run
    // then returns and the checks below fail, where otherwise the test would hang.
    if (shell.WaitPageLoaded(std::chrono::seconds(30)) && reports.WaitFor(1)) {
      const char* search = "xdotool search --onlyvisible --name '^Tessaron$' 2>/dev/null";
      windows_before = Capture(search);
      if (!windows_before.empty()) {
        // The search prints one window id per line, and only the first is passed on: "123\n456\n"
        // gives 123.
        geometry = Capture("xwininfo -id " + windows_before.substr(0, windows_before.find('\n')));
      }
      second =
          testutil::RunChild(TESSARON_PROGRAM_PATH, {"tessaron://task-invitation/x"}, home.work());
      // Waits for the hand-over before searching again, so the second list is taken after the
      // launch has been received. The result is not checked here because the received arguments
      // are compared below.
      forwarded.WaitFor(1);
      windows_after = Capture(search);
    }
    shell.Close();
  });
  auto outcome = shell.Run();
  // The driver writes second, the window lists and the geometry without a lock; joining it first
  // makes them ready to read here.
  driver.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  auto got = reports.Get();
  ASSERT_EQ(got.size(), 1u);
  // The expected answer follows the environment of the run, so the test holds with sign-in
  // configured or not.
  bool configured = loadAuthConfig().enabled();
  EXPECT_EQ(got[0]["configured"], configured);
  EXPECT_EQ(got[0]["detail"], configured
                                  ? ""
                                  : "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and "
                                    "CLERK_OAUTH_CLIENT_ID.");

  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(forwarded.Get(),
            (std::vector<std::vector<std::string>>{{"tessaron://task-invitation/x"}}));
  EXPECT_FALSE(windows_before.empty());
  EXPECT_EQ(windows_after, windows_before);  // the second launch opened no window
  EXPECT_NE(geometry.find("Width: 1440"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 920"), std::string::npos) << geometry;

  auto all = steps.Get();
  // Keeps the iterator below from starting before the first element. Only the tail is compared, as
  // other steps may come earlier: of 20 steps, the last 16 are checked and the first 4 ignored.
  ASSERT_GE(all.size(), 16u);
  std::vector<std::string> last16(all.end() - 16, all.end());
  EXPECT_EQ(
      last16,
      (std::vector<std::string>{
          "resetOnboardingSync", "teardownLocalFS", "discardStageDictation", "stopHuddleWindow",
          "stopWorkRunner", "stopBrowserConnector", "invalidateTerminal", "stopNetworkCapture",
          "stopWindowsUpdater", "stopOSWakeObserver", "RealtimeStop", "stopNativeNotifications",
          "closeViewsContent", "closeWorkbookExports", "stop tunnel", "close backend"}));
}

}  // namespace
}  // namespace tessaron::desktop

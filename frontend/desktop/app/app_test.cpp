#include "frontend/desktop/app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/signin/auth_config.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using testing::TempHome;

const std::vector<std::string> kStartupSteps = {
    "store window context", "initLocalFS",         "startBrowserConnector",
    "startWorkRunner",      "startTerminalRunner", "startNativeNotifications",
    "startOSWakeObserver",  "start tunnel",
};
using testing::kShutdownSteps;

struct Trace {
  std::mutex mu;
  std::vector<std::string> steps;
  void Attach(App& app) {
    AppTestPeer(app).SetTrace([this](std::string_view step) {
      std::lock_guard<std::mutex> l(mu);
      steps.emplace_back(step);
    });
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu);
    return steps;
  }
};

struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  core::LogSink old;
  LogCapture() {
    old = core::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> l(mu);
      lines.emplace_back(line);
    });
  }
  ~LogCapture() { core::SetLogSink(old); }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mu);
    return lines;
  }
};

// App bound to the headless shell, the way the entry point binds it to the window.
class HeadlessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:1");
    app_ = NewApp();
    trace_.Attach(*app_);
    registerOperations(*app_, bindings_);
    auto o =
        desktopWindowOptions(*app_, bindings_, assets_, singleInstanceID("test", "headless"), {});
    shell_ = std::make_unique<window::Shell>(std::move(o), window::Shell::Kind::kHeadless);
  }
  void Start() {
    runner_ = std::thread([this] { outcome_ = shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void Stop() {
    shell_->Close();
    if (runner_.joinable()) runner_.join();
  }
  void TearDown() override { Stop(); }

  TempHome home_;
  std::unique_ptr<App> app_;
  Trace trace_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
  core::Result<window::Outcome> outcome_ = core::Error::New("not run");
};

TEST_F(HeadlessAppTest, HooksRunInOrderAndShutdownRunsAllSixteenStepsBeforeAnySignIn) {
  EXPECT_TRUE(trace_.Get().empty());  // NewApp runs no hook
  Start();
  EXPECT_EQ(trace_.Get(), kStartupSteps);
  Stop();
  ASSERT_TRUE(outcome_.ok()) << outcome_.error().text();
  auto steps = trace_.Get();
  std::vector<std::string> expected = kStartupSteps;
  expected.insert(expected.end(), kShutdownSteps.begin(), kShutdownSteps.end());
  EXPECT_EQ(steps, expected);
  // The window context is kept after shut-down.
  EXPECT_TRUE(app_->windowContext().valid());
}

TEST_F(HeadlessAppTest, PageCallsReachTheOperationsAndAnswerJson) {
  Start();
  auto auth = shell_->CallFromPage("GetAuthState", core::Json::array());
  ASSERT_TRUE(auth.ok()) << auth.error().text();
  // Signed out: configured as this build's sign-in settings say, with no session stored.
  bool configured = signin::loadAuthConfig().enabled();
  EXPECT_EQ((*auth)["configured"], configured);
  EXPECT_EQ((*auth)["signed_in"], false);
  EXPECT_EQ((*auth)["roles"], nullptr);
  EXPECT_EQ((*auth)["detail"], configured
                                   ? ""
                                   : "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and "
                                     "CLERK_OAUTH_CLIENT_ID.");
  EXPECT_FALSE(auth->contains("stage_work_quends_pilot"));

  auto info = shell_->CallFromPage("GetRuntimeInfo", core::Json::array());
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->contains("version"));
  EXPECT_TRUE(info->contains("started_at"));

  auto check = shell_->CallFromPage("CheckForUpdates", core::Json::array());
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->is_null());

  auto unknown = shell_->CallFromPage("NoSuchOperation", core::Json::array());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "unknown operation \"NoSuchOperation\"");
}

TEST_F(HeadlessAppTest, BrowserChangedOnlyWhileTheConnectorRuns) {
  AppTestPeer peer(*app_);
  peer.emitBrowserChanged();  // before the start: nothing
  Start();
  EXPECT_TRUE(shell_->Events().empty());
  peer.emitBrowserChanged();
  auto events = shell_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "browser:changed");
  EXPECT_TRUE(events[0].payload.is_null());
  Stop();
  peer.emitBrowserChanged();
  EXPECT_EQ(shell_->Events().size(), 1u);
}

TEST_F(HeadlessAppTest, EventsAndTheBrowserNeedTheWindowContext) {
  LogCapture log;
  AppTestPeer peer(*app_);
  peer.emitEvent("early", core::Json::object());
  peer.emitAssistantStreamEvent(core::Json{{"step", 1}});
  peer.openBrowser("https://idp.example/authorize?client_id=c&login_hint=ann%40example.com");
  peer.openBrowser("https://example.com/help?a=1");
  auto lines = log.Get();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("auth: no window context to open the sign-in browser"),
            std::string::npos);
  EXPECT_EQ(lines[0].find("ann"), std::string::npos);
  EXPECT_EQ(lines[0].find("login_hint"), std::string::npos);
  EXPECT_NE(lines[1].find("auth: "), std::string::npos);
  EXPECT_NE(lines[1].find("\"https://example.com/help?a=1\""), std::string::npos);

  Start();
  EXPECT_TRUE(shell_->Events().empty());
  EXPECT_TRUE(shell_->OpenedURLs().empty());
  peer.emitAssistantStreamEvent(core::Json{{"step", 2}});
  peer.openBrowser("https://idp.example/authorize?login_hint=ann%40example.com");
  auto events = shell_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "assistant:stream");
  EXPECT_EQ(events[0].payload, (core::Json{{"step", 2}}));
  EXPECT_EQ(shell_->OpenedURLs(),
            std::vector<std::string>{"https://idp.example/authorize?login_hint=ann%40example.com"});

  // The start may warn that this machine has no desktop notification service; showing the window
  // logs nothing.
  const size_t logged = log.Get().size();
  std::function<void(const window::WindowContext&)> show = peer.showWindow();
  show(app_->windowContext());
  EXPECT_EQ(shell_->WindowActions(),
            (std::vector<std::string>{"show-application", "unminimise", "show"}));
  EXPECT_EQ(log.Get().size(), logged);
}

// A subsystem's package adds its step next to the step its rules name, and the trace shows it
// there; the order around it stays as it was.
TEST(AppLifecycle, APackageStepRunsWhereItWasPlaced) {
  App app;
  AppTestPeer peer(app);
  Trace trace;
  trace.Attach(app);
  std::vector<std::string> ran;
  peer.transitions().shutdown.AddAfter("stopWorkRunner", "stopExampleRunner",
                                       [&](lifecycle::Run&) { ran.push_back("example"); });
  app.shutdown(window::WindowContext());
  std::vector<std::string> expected = kShutdownSteps;
  expected.insert(std::find(expected.begin(), expected.end(), "stopWorkRunner") + 1,
                  "stopExampleRunner");
  EXPECT_EQ(trace.Get(), expected);
  EXPECT_EQ(ran, std::vector<std::string>{"example"});
}

// Sign-out and the organisation switch ask invalidateTerminal, the session loss asks
// invalidateTerminalNow: both give one answer. With no runner, a durable invalidation clears
// local authorisation by rotating the consent epoch, and the shut-down's does not.
TEST(AppLifecycle, BothTerminalInvalidationsGiveTheSameAnswer) {
  testing::TempHome home;
  App app;
  AppTestPeer peer(app);
  for (bool durable : {true, false}) {
    TerminalRevocation locked = peer.invalidateTerminal(durable);
    EXPECT_EQ(ToJson(locked), ToJson(peer.invalidateTerminalNow(durable))) << durable;
    EXPECT_EQ(locked.LocalAuthorizationCleared, durable) << durable;
    EXPECT_FALSE(locked.LocalStopped) << durable;
  }
}

// Sign-in configured against an identity provider that is never reached: the page's browser (the
// headless shell records what it would open) never comes back to the loopback callback.
class HeadlessSignInTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    home_.Set("CLERK_FRONTEND_API_URL", "http://127.0.0.1:9");
    home_.Set("CLERK_OAUTH_CLIENT_ID", "client-pending");
    home_.Set("TESSARON_OAUTH_REDIRECT_PORT", std::to_string(testing::FreePort()));
    HeadlessAppTest::SetUp();
  }
  ::testing::AssertionResult WaitBrowserOpened() {
    return testing::WaitUntil([&] { return !shell_->OpenedURLs().empty(); },
                              std::chrono::seconds(10), "the browser to open");
  }
};

TEST_F(HeadlessSignInTest, ClosingTheWindowEndsASignInThatWaitsForItsBrowser) {
  std::atomic<bool> endedFirst{false};
  AppTestPeer(*app_).SetTrace([&](std::string_view step) {
    if (step == kShutdownSteps.front()) endedFirst = app_->context().Done();
    std::lock_guard<std::mutex> l(trace_.mu);
    trace_.steps.emplace_back(step);
  });
  Start();
  std::promise<core::Result<core::Json>> answered;
  auto answer = answered.get_future();
  std::thread page(
      [&] { answered.set_value(shell_->CallFromPage("SignIn", core::Json::array())); });
  ASSERT_TRUE(WaitBrowserOpened()) << "the sign-in never opened the browser";
  Stop();
  // The shut-down ended the call's context before it waited on anything, so the sign-in is over
  // once the window has gone; the page thread only has to hand its answer on. (Were it not, the
  // page thread could not be joined, and the test ends here.)
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the sign-in outlived the window";
  page.join();
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "context canceled");
  EXPECT_TRUE(endedFirst) << "the shut-down ran a step before it ended App's context";
  auto steps = trace_.Get();
  EXPECT_EQ(std::vector<std::string>(steps.end() - kShutdownSteps.size(), steps.end()),
            kShutdownSteps);
}

}  // namespace
}  // namespace tessaron::desktop

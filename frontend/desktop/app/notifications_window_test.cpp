// The notification bell in the real window, under an X server, against a signed-in backend on
// loopback whose notifications, views and realtime services are scripted: after sign-in the bell
// shows the three unread notifications; an "alerts" frame of the Watch stream with one more
// unread makes it 4 without a reload; "Mark all read" in the centre makes it 0. A picture of the
// open centre is saved.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/notifications_test_fakes.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
using testing::Reports;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
constexpr char kBell[] = "deep('.bell-count')?.textContent ?? null";

TEST(AppWindow, DISABLED_NotificationBellInTheWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-notification-bell");
  testing::FakeNotifications notifications;
  testing::FakeAccessInbox views;
  testing::FakeWatch watch;
  notifications.SetUnread(3);
  signedIn.server.AddService(&notifications);
  signedIn.server.AddService(&views);
  signedIn.server.AddService(&watch);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "notification-bell"), {});
  testing::SizeWindow(options, 1280, 800);
  window::Shell shell(std::move(options));

  std::string picture;
  testing::PageSteps step(shell, reports);
  bool three = false, four = false, zero = false;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      return done();
    }
    three = step.waitFor("", kBell, "3");
    if (!three) return done();
    notifications.SetUnread(4);
    watch.PushDomains({"alerts"});
    four = step.waitFor("", kBell, "4");
    if (!four) return done();
    step("deep('button.bell').click()", "deep('button.mark-all') !== null", true);
    picture = testing::Screenshot(shell, reports, "notification-centre", kScreenshotDir);
    zero = step.waitFor("deep('button.mark-all').click()", kBell, "0");
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_TRUE(three) << core::Json(step.seen).dump();
  EXPECT_TRUE(four) << core::Json(step.seen).dump();
  EXPECT_TRUE(zero) << core::Json(step.seen).dump();
  EXPECT_FALSE(picture.empty());
  if (!picture.empty()) std::cout << "screenshot: " << picture << "\n";
}

TEST(AppWindow, NotificationBellInTheWindow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_NotificationBellInTheWindow", home.work(), 180s);
}

}  // namespace
}  // namespace tessaron::desktop

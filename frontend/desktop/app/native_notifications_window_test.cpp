// The desktop's side of the notification centre with a whole App, its window on an X server, and
// python3-dbusmock's notification daemon on a private session bus and logind on a private system
// bus: a banner pending for this device is shown once, its body escaped; a click on it brings the
// window forward and hands the page its target; a resume from sleep reopens the live updates.
//
// The desktop's notifier is once per process, so the test runs in a child copy of the program.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/notifications_test_fakes.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "platform/notify/notify.h"
#include "testing/dbusmock/dbusmock.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

constexpr char kDaemon[] = "org.freedesktop.Notifications";
constexpr char kDaemonPath[] = "/org/freedesktop/Notifications";
constexpr char kEpoch[] = "6f1c2e0a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr int kBadgeIconSize = 64;  // the badge's window icon size

// The launcher entry's Update signals on the bus, as a dock would see them.
class LauncherSignals {
 public:
  explicit LauncherSignals(const std::string& address) {
    GError* e = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (conn_ == nullptr) {
      error_ = e ? e->message : "no connection";
      if (e) g_error_free(e);
      return;
    }
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    sub_ = g_dbus_connection_signal_subscribe(
        conn_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
           gpointer self) {
          gchar* text = g_variant_print(p, FALSE);
          auto* s = static_cast<LauncherSignals*>(self);
          std::lock_guard lock(s->mu_);
          s->seen_.emplace_back(text);
          g_free(text);
        },
        this, nullptr);
    g_main_context_pop_thread_default(context_);
    // The match rule is in place once a round trip has been made.
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r != nullptr) g_variant_unref(r);
    pump_ = std::thread([this] {
      while (!done_) {
        g_main_context_iteration(context_, FALSE);
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~LauncherSignals() {
    if (conn_ == nullptr) return;
    done_ = true;
    pump_.join();
    g_dbus_connection_signal_unsubscribe(conn_, sub_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_unref(context_);
  }
  const std::string& error() const { return error_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  GDBusConnection* conn_ = nullptr;
  GMainContext* context_ = nullptr;
  guint sub_ = 0;
  std::string error_;
  std::atomic<bool> done_{false};
  std::thread pump_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Argument i of a recorded call (Mock.GetMethodCalls gives each as variants).
std::string stringArg(GVariant* call, size_t i) {
  GVariant* v = g_variant_get_child_value(call, i);
  GVariant* inner = g_variant_get_variant(v);
  std::string s = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)
                      ? g_variant_get_string(inner, nullptr)
                      : "<not a string>";
  g_variant_unref(inner);
  g_variant_unref(v);
  return s;
}

size_t notifyCalls(::tessaron::testing::MockBus& bus, std::vector<std::string>* bodies = nullptr) {
  auto calls = bus.MethodCalls(kDaemon, kDaemonPath, "Notify");
  if (!calls.ok()) return 0;
  size_t n = calls->size();
  for (GVariant* c : *calls) {
    if (bodies != nullptr) bodies->push_back(stringArg(c, 3) + "|" + stringArg(c, 4));
    g_variant_unref(c);
  }
  return n;
}

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds bound = 20s) {
  return static_cast<bool>(::tessaron::testing::WaitUntil(f, bound, "condition"));
}

TEST(AppWindow, DISABLED_NativeNotificationsOnTheDesktop) {
  testing::TempHome home;
  auto session = ::tessaron::testing::MockBus::Start("session");
  ASSERT_TRUE(session.ok()) << session.error().text();
  auto system = ::tessaron::testing::MockBus::Start("system");
  ASSERT_TRUE(system.ok()) << system.error().text();
  ASSERT_FALSE((*session)->AddTemplate("notification_daemon", kDaemon));
  ASSERT_FALSE((*system)->AddTemplate("logind", "org.freedesktop.login1"));
  home.Set("DBUS_SESSION_BUS_ADDRESS", (*session)->address());
  home.Set("DBUS_SYSTEM_BUS_ADDRESS", (*system)->address());
  // The desktop switch is read through GSettings; dconf would hold the bus past the test.
  home.Set("GSETTINGS_BACKEND", "memory");
  LauncherSignals launcher((*session)->address());
  ASSERT_TRUE(launcher.error().empty()) << launcher.error();

  testing::SignedInApp signedIn("client-native-notifications");
  testing::FakeNotifications notifications;
  testing::FakeAccessInbox views;
  testing::FakeWatch watch;
  notifications::v1::Notification banner;
  banner.set_id("8c1f9a2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
  banner.set_title("Quend <due>");
  banner.set_body("a & b <c>\nd");
  banner.set_service("quends");
  banner.set_action("open");
  banner.set_source_id("q-1");
  banner.set_delivery("banner");
  notifications.AddPending(banner);
  views.SetUnread(7);  // seven unread shared-view notices: the count the badge shows
  signedIn.server.AddService(&notifications);
  signedIn.server.AddService(&views);
  signedIn.server.AddService(&watch);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  // As the program's entry does: a click on a banner goes to this App.
  App* a = app.get();
  setNativeNotificationOpenHandler([a](const std::string& service, const std::string& action,
                                       const std::string& sourceID, const std::string& runID,
                                       const std::string& organizationID) {
    a->receiveNotificationOpen(service, action, sourceID, runID, organizationID);
  });
  window::Bindings bindings;
  registerOperations(*app, bindings);
  window::Shell shell(desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "native-notifications"), {}),
                      window::Shell::Kind::kHeadless);
  std::thread ui([&shell] { (void)shell.Run(); });
  struct Closer {
    window::Shell& shell;
    std::thread& ui;
    ~Closer() {
      shell.Close();
      ui.join();
      setNativeNotificationOpenHandler(nullptr);
    }
  } closer{shell, ui};
  ASSERT_TRUE(shell.WaitPageLoaded(30s));
  auto started = shell.CallFromPage("RealtimeStart", core::Json::array({kEpoch}));
  ASSERT_TRUE(started.ok()) << started.error().text();

  // The pending banner: one Notify, then acknowledged (and, below, not shown again).
  ASSERT_TRUE(eventually(
      [&] { return notifyCalls(**session) >= 1 && !notifications.acknowledged().empty(); }));
  std::vector<std::string> shown;
  ASSERT_EQ(notifyCalls(**session, &shown), 1u);
  EXPECT_EQ(shown[0], "Quend <due>|a &amp; b &lt;c&gt;&#xA;d");
  EXPECT_EQ(notifications.acknowledged()[0], std::vector<std::string>{banner.id()});

  // A click on it (the daemon's first id is 1).
  ASSERT_FALSE((*session)->EmitSignal(kDaemon, kDaemonPath, kDaemon, "ActionInvoked", "us",
                                      g_variant_new_parsed("[<uint32 1>, <'default'>]")));
  auto opened = [&] {
    auto events = shell.Events();
    return std::any_of(events.begin(), events.end(),
                       [](const auto& e) { return e.name == "notifications:open"; });
  };
  ASSERT_TRUE(eventually(opened)) << core::Json(shell.WindowActions()).dump();
  auto actions = shell.WindowActions();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "show"), actions.end())
      << core::Json(actions).dump();
  auto target = shell.CallFromPage("TakePendingNotificationOpen", core::Json::array());
  ASSERT_TRUE(target.ok()) << target.error().text();
  EXPECT_EQ(*target, (core::Json{{"service", "quends"}, {"action", "open"}, {"source_id", "q-1"}}));

  // The count of seven: the launcher entry's signal, and the window's icon with the badge.
  const std::string seven = "('application://" TESSARON_DESKTOP_ENTRY
                            ".desktop', {'count': <int64 7>, "
                            "'count-visible': <true>})";
  EXPECT_TRUE(eventually([&] {
    auto seen = launcher.seen();
    return std::find(seen.begin(), seen.end(), seven) != seen.end();
  })) << core::Json(launcher.seen()).dump();
  auto badged = notify::BadgedWindowIcon("7", kBadgeIconSize);
  ASSERT_TRUE(badged.ok()) << badged.error().text();
  EXPECT_TRUE(eventually([&] {
    auto icons = shell.WindowIcons();
    return !icons.empty() && icons.back() == *badged;
  })) << shell.WindowIcons().size()
      << " icons set";

  // A resume from sleep reopens the live updates; going to sleep does not.
  auto lives = [&] {
    auto events = shell.Events();
    return std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.name == "realtime:changed" && e.payload.value("status", "") == "live";
    });
  };
  ASSERT_TRUE(eventually([&] { return lives() >= 1; }));
  const int before = watch.watches();
  const auto livesBefore = lives();
  auto sleep = [&](bool start) {
    return (*system)->EmitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                 g_variant_new_parsed("[<%b>]", start));
  };
  ASSERT_FALSE(sleep(true));
  ASSERT_FALSE(sleep(false));
  EXPECT_TRUE(eventually([&] { return watch.watches() == before + 1; }))
      << "watches: " << watch.watches() << " before: " << before;
  // Live again on the new stream, and only the one reconnect.
  EXPECT_TRUE(eventually([&] { return lives() > livesBefore; }));
  EXPECT_EQ(watch.watches(), before + 1);
  // No pass since has shown the banner again.
  EXPECT_EQ(notifyCalls(**session), 1u);
}

TEST(AppWindow, NativeNotificationsOnTheDesktop) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_NativeNotificationsOnTheDesktop", home.work(),
                               180s);
}

}  // namespace
}  // namespace tessaron::desktop

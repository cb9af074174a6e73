// The notifier, the launcher entry and the observer against python3-dbusmock's notification
// daemon and logind on private buses.
#include <gio/gio.h>
#include <xcb/xcb.h>

#include <atomic>
#include <thread>

#include "core/strings.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/notify/notify.h"
#include "platform/opener/opener.h"
#include "testing/dbusmock/dbusmock.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::notify {
namespace {

// Drives the real Notifier, LauncherEntry and Observer over private message buses and, for one
// case, a live X server. Each fixture test gets its own session bus, whose address is put in the
// environment before the object under test connects; the sleep test does the same with a system
// bus. Signals and callbacks arrive asynchronously, so results are polled with a deadline and
// shared values are atomic or held under a mutex. Where a result should not come, the test sends a
// later event or waits a fixed time, then checks the count. Cases that need GNOME's schema or a
// display skip themselves without it.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Polls f about every 10 ms until it holds or the bound runs out, so with the default of 5 seconds
// f may run some 500 times. It should therefore only look at state and change nothing.
template <typename F>
bool eventually(F f, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

class NotifierTest : public ::testing::Test {
 protected:
  // GLib takes the bus address from the environment when it connects, so it has to be set before a
  // test body starts a Notifier or LauncherEntry. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    auto bus = testing::MockBus::Start("session");
    ASSERT_TRUE(bus.ok()) << bus.error().text();
    bus_ = std::move(*bus);
    home_.Set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    // The desktop switch is read through GSettings; dconf would hold the bus past the test.
    home_.Set("GSETTINGS_BACKEND", "memory");
  }
  // Members are destroyed in reverse order, so the bus goes first and the home with its
  // environment settings last.
  testing::TempHome home_;
  std::unique_ptr<testing::MockBus> bus_;
};

// The bus runs but nothing owns the notification name, since no template was added. The error
// changes with the state: ErrNotInitialized before Start, ErrInitFailed from every call after
// Start has failed.
TEST_F(NotifierTest, NoServiceIsAFailedStart) {
  Notifier n({});
  EXPECT_TRUE(core::Is(n.NotificationContext().error(), ErrNotInitialized));
  EXPECT_TRUE(core::Is(n.Show({}, ""), ErrNotInitialized));
  EXPECT_FALSE(n.Allowed());
  core::Error err = n.Start(core::Context::Background(), nullptr);
  // rfind with position 0 is a prefix test: the returned error starts with the ErrInitFailed text
  // and may carry details after it.
  EXPECT_EQ(err.text().rfind(ErrInitFailed.text(), 0), 0u) << err.text();
  EXPECT_TRUE(core::Is(n.NotificationContext().error(), ErrInitFailed));
  EXPECT_TRUE(core::Is(n.Show({}, ""), ErrInitFailed));
  EXPECT_TRUE(core::Is(n.Request(), ErrInitFailed));
  EXPECT_FALSE(n.Allowed());
}

TEST_F(NotifierTest, ShowsReplacesAndComesBackOnClick) {
  // A core::Error converts to true when it holds an error, so ASSERT_FALSE on a call means that it
  // succeeded.
  ASSERT_FALSE(bus_->AddTemplate("notification_daemon", kName));
  Notifier n({"Tessaron", "tessaron", "/icons/icon.png", std::chrono::milliseconds(5000)});
  core::Mutex mu;
  std::vector<NotificationTarget> clicks;
  ASSERT_FALSE(n.Start(core::Context::Background(), [&](const NotificationTarget& t) {
    core::MutexLock lock(mu);
    clicks.push_back(t);
  }));
  EXPECT_TRUE(n.Allowed());
  EXPECT_FALSE(n.Request());

  // The fields are id, title, body, service, action, source id and run id. NotificationTag turns
  // this id into 8c1f9a2e3b4d4e5f, and the body has an ampersand and a line feed to exercise the
  // escaping.
  Note note{"8c1f9a2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b",
            "New <message>",
            "a & b\nc",
            "chat",
            "open",
            "c-1",
            ""};
  ASSERT_FALSE(n.Show(note, "org-1"));
  note.body = "second";
  ASSERT_FALSE(n.Show(note, "org-1"));  // the same tag replaces the first banner
  ASSERT_FALSE(n.Show({"other", "T", "", "", "", "", ""}, ""));
  auto calls = bus_->MethodCalls(kName, kPath, "Notify");
  ASSERT_TRUE(calls.ok()) << calls.error().text();
  ASSERT_EQ(calls->size(), 3u);
  // Each logged argument is wrapped in a variant. Both GLib getters return a new reference, so the
  // wrapper is dropped here and the caller must unref the inner value.
  auto arg = [&](size_t call, size_t i) {
    GVariant* v = g_variant_get_child_value((*calls)[call], i);
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    return inner;
  };
  GVariant* v = arg(0, 0);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "Tessaron");
  g_variant_unref(v);
  v = arg(0, 1);
  // Argument 1 of Notify is the id to replace; 0 asks for a new banner.
  EXPECT_EQ(g_variant_get_uint32(v), 0u);
  g_variant_unref(v);
  v = arg(0, 2);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "/icons/icon.png");
  g_variant_unref(v);
  v = arg(0, 3);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "New <message>");
  g_variant_unref(v);
  // The title went out as it was given, angle brackets included, while the body is escaped: its
  // ampersand and line feed arrive as entities.
  v = arg(0, 4);
  EXPECT_STREQ(g_variant_get_string(v, nullptr), "a &amp; b&#xA;c");
  g_variant_unref(v);
  // The daemon reports a click on the banner itself under the action key default, so the key has
  // to be offered for clicks to come back.
  v = arg(0, 5);
  gchar* actions = g_variant_print(v, FALSE);
  EXPECT_THAT(actions, ::testing::HasSubstr("'default'"));
  g_free(actions);
  g_variant_unref(v);
  v = arg(0, 6);
  gchar* hints = g_variant_print(v, FALSE);
  EXPECT_THAT(hints, ::testing::HasSubstr("'sound-name': <'message-new-instant'>"));
  g_free(hints);
  g_variant_unref(v);
  v = arg(1, 1);
  EXPECT_EQ(g_variant_get_uint32(v), 1u);  // replaces the first
  g_variant_unref(v);
  // This note has another id and so another tag; there is no earlier banner to replace.
  v = arg(2, 1);
  EXPECT_EQ(g_variant_get_uint32(v), 0u);
  g_variant_unref(v);
  for (GVariant* c : *calls) g_variant_unref(c);
  // Three calls leave two launches, because the second reused banner id 1 and took over its entry.
  EXPECT_EQ(n.PendingLaunches(), 2u);

  // A click on the first banner (id 1), one on an id never shown, another action, and one from a
  // sender that is not the notification service.
  ASSERT_FALSE(bus_->EmitOwnSignal(kPath, "org.freedesktop.Notifications", "ActionInvoked",
                                   g_variant_new("(us)", 1u, "default")));
  // Closing id 99, which was not shown, must not disturb the two launches that are held.
  ASSERT_FALSE(bus_->EmitSignal(kName, kPath, "org.freedesktop.Notifications", "NotificationClosed",
                                "uu", g_variant_new_parsed("[<uint32 99>, <uint32 2>]")));
  ASSERT_FALSE(bus_->EmitSignal(kName, kPath, "org.freedesktop.Notifications", "ActionInvoked",
                                "us", g_variant_new_parsed("[<uint32 42>, <'default'>]")));
  ASSERT_FALSE(bus_->EmitSignal(kName, kPath, "org.freedesktop.Notifications", "ActionInvoked",
                                "us", g_variant_new_parsed("[<uint32 1>, <'other'>]")));
  // The one click that should count is sent last. D-Bus keeps the order of messages from one
  // sender, so once this one is seen the daemon's earlier signals have been delivered too, and a
  // size of 1 shows that they were ignored.
  ASSERT_FALSE(bus_->EmitSignal(kName, kPath, "org.freedesktop.Notifications", "ActionInvoked",
                                "us", g_variant_new_parsed("[<uint32 1>, <'default'>]")));
  ASSERT_TRUE(eventually([&] {
    core::MutexLock lock(mu);
    return !clicks.empty();
  }));
  {
    core::MutexLock lock(mu);
    ASSERT_EQ(clicks.size(), 1u);
    // The organization comes from the second argument of Show, the other values from the note; the
    // empty run id stays empty.
    EXPECT_EQ(clicks[0], (NotificationTarget{"chat", "open", "c-1", "", "org-1"}));
  }
  // Closing forgets the launch.
  ASSERT_FALSE(bus_->EmitSignal(kName, kPath, "org.freedesktop.Notifications", "NotificationClosed",
                                "uu", g_variant_new_parsed("[<uint32 1>, <uint32 2>]")));
  // Of ids 1 and 2, only 2 is left.
  ASSERT_TRUE(eventually([&] { return n.PendingLaunches() == 1; }));

  n.Stop();
  // A stopped notifier answers with the cancel error, not with ErrInitFailed.
  EXPECT_TRUE(core::Is(n.Show(note, ""), core::ErrCanceled));
}

TEST_F(NotifierTest, DesktopSwitchOffRefusesBanners) {
  ASSERT_FALSE(bus_->AddTemplate("notification_daemon", kName));
  // GLib aborts the process when settings are made for a schema that is not installed, so it is
  // looked up first; TRUE searches the parent sources as well.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source
                                ? g_settings_schema_source_lookup(
                                      source, "org.gnome.desktop.notifications.application", TRUE)
                                : nullptr;
  if (schema == nullptr) GTEST_SKIP() << "no GNOME notification settings here";
  // The schema has no fixed path, so one is given. It must equal the path the Notifier derives
  // from its desktop entry: org.example.Tessaron becomes org-example-tessaron, in lower case with
  // dashes for dots.
  GSettings* s = g_settings_new_full(
      schema, nullptr, "/org/gnome/desktop/notifications/application/org-example-tessaron/");
  ASSERT_TRUE(g_settings_set_boolean(s, "enable", FALSE));
  Notifier n({"Tessaron", "org.example.Tessaron", "", std::chrono::milliseconds(5000)});
  // Start succeeds with the switch off; the refusal comes from the single calls.
  ASSERT_FALSE(n.Start(core::Context::Background(), nullptr));
  EXPECT_FALSE(n.Allowed());
  EXPECT_TRUE(core::Is(n.Request(), ErrNotAllowed));
  EXPECT_TRUE(core::Is(n.Show({"x", "t", "", "", "", "", ""}, ""), ErrNotAllowed));
  ASSERT_TRUE(g_settings_set_boolean(s, "enable", TRUE));
  // The switch is read anew, so turning it on takes effect without another Start.
  EXPECT_TRUE(n.Allowed());
  g_object_unref(s);
  g_settings_schema_unref(schema);
}

// /bin/true exits with 0, /bin/false with 1, and the missing path cannot be run at all. The three
// calls cover GNOME answering, KDE answering after GNOME could not, and neither of them.
TEST(OpenSettingsTest, GnomeThenKdeElseTheError) {
  opener::Opener missing("/nonexistent/gnome-control-center");
  opener::Opener fails("/bin/false");
  opener::Opener works("/bin/true");
  const auto ctx = core::Context::Background();
  EXPECT_FALSE(OpenNativeNotificationSettings(ctx, &works, &fails));
  EXPECT_FALSE(OpenNativeNotificationSettings(ctx, &missing, &works));
  EXPECT_TRUE(core::Is(OpenNativeNotificationSettings(ctx, &missing, &fails), ErrOpenSettings));
  // The bytes E2 86 92 are the UTF-8 form of the right arrow.
  EXPECT_EQ(ErrOpenSettings.text(),
            "open your desktop's settings \xE2\x86\x92 Notifications and turn on Tessaron");
}

// Listens on a connection of its own, as a dock would, and checks that the broadcast signal and a
// direct Query give the same count.
TEST_F(NotifierTest, LauncherEntrySignalAndQuery) {
  LauncherEntry entry("tessaron");
  ASSERT_FALSE(entry.Start());
  EXPECT_EQ(entry.AppUri(), "application://tessaron.desktop");

  GError* e = nullptr;
  // A private connection, not GLib's shared one, so it can be closed at the end. The message bus
  // flag makes GDBus say Hello and get a unique name, which a client needs before the bus routes
  // messages to it.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      bus_->address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  ASSERT_NE(c, nullptr);
  struct Seen {
    std::string sender, path, text;
    std::atomic<int> n{0};
  } seen;
  // GDBus delivers a signal to the context that was the thread default when the subscription was
  // made. The push must therefore come before the subscribe, and the loop below has to iterate
  // this context.
  GMainContext* mc = g_main_context_new();
  g_main_context_push_thread_default(mc);
  // The sender is left null because the unique name of the entry's connection is not known here.
  guint sub = g_dbus_connection_signal_subscribe(
      c, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* p,
         gpointer d) {
        auto* s = static_cast<Seen*>(d);
        gchar* t = g_variant_print(p, FALSE);
        s->text = t;
        s->path = path;
        g_free(t);
        s->n++;
      },
      &seen, nullptr);
  // The match rule is in place once a round trip has been made.
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
  ASSERT_FALSE(entry.Send(7));
  // Up to 500 rounds of 10 ms, about 5 seconds. The iteration does not block, so a signal that is
  // missing ends in a failed assertion and not in a hang.
  for (int i = 0; i < 500 && seen.n == 0; ++i) {
    g_main_context_iteration(mc, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(seen.n, 1);
  EXPECT_EQ(seen.text,
            "('application://tessaron.desktop', {'count': <int64 7>, 'count-visible': <true>})");

  // The same answer through Query on the signal's object.
  GDBusConnection* conn = c;
  // Despite its name this holds the printed Query reply, not a bus name.
  gchar* owner = nullptr;
  {
    // The sender of the signal is the entry's connection; ask it directly.
    GVariant* names = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(names, nullptr);
    GVariantIter* it = nullptr;
    g_variant_get(names, "(as)", &it);
    const gchar* name = nullptr;
    // Asks one name after another until one answers; a connection without the object returns an
    // error and thus a null reply. The &s format borrows the string from the list, so name is not
    // freed and names must outlive the loop.
    while (g_variant_iter_next(it, "&s", &name)) {
      GVariant* reply = g_dbus_connection_call_sync(
          conn, name, seen.path.c_str(), "com.canonical.Unity.LauncherEntry", "Query", nullptr,
          G_VARIANT_TYPE("(sa{sv})"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply != nullptr) {
        owner = g_variant_print(reply, FALSE);
        g_variant_unref(reply);
        break;
      }
    }
    g_variant_iter_free(it);
    g_variant_unref(names);
  }
  ASSERT_NE(owner, nullptr);
  EXPECT_STREQ(owner,
               "('application://tessaron.desktop', {'count': <int64 7>, 'count-visible': <true>})");
  g_free(owner);
  // The callback writes to seen on this stack frame, so the subscription ends before the context
  // and the frame go.
  g_dbus_connection_signal_unsubscribe(c, sub);
  g_main_context_pop_thread_default(mc);
  g_main_context_unref(mc);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

// Only a PrepareForSleep signal that carries false, the resume, may count as a wake.
TEST(ObserverTest, WakesOncePerResume) {
  testing::TempHome home;
  auto bus = testing::MockBus::Start("system");
  ASSERT_TRUE(bus.ok()) << bus.error().text();
  home.Set("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  ASSERT_FALSE((*bus)->AddTemplate("logind", "org.freedesktop.login1"));

  std::atomic<int> wakes{0};
  Observer observer({"", true});
  observer.SetWakeCallback([&] { wakes++; });
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  observer.Start(ctx, nullptr);
  // Had this call subscribed again, one resume would count twice.
  observer.Start(ctx, nullptr);  // once only
  // A signal sent before the match rule is at the bus would be lost, so nothing is emitted until
  // the observer is ready.
  ASSERT_TRUE(observer.WaitReady(std::chrono::seconds(10)));
  auto sleep = [&](bool start) {
    return (*bus)->EmitSignal("org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                              g_variant_new_parsed("[<%b>]", start));
  };
  ASSERT_FALSE(sleep(true));
  ASSERT_FALSE(sleep(false));
  ASSERT_TRUE(eventually([&] { return wakes == 1; }));
  // A resume counts without a preceding sleep signal; the two are not paired.
  ASSERT_FALSE(sleep(false));
  ASSERT_TRUE(eventually([&] { return wakes == 2; }));
  observer.ClearWakeCallback();
  ASSERT_FALSE(sleep(false));
  // The absence of a wake cannot be polled for, so the test gives a wrong one a fixed 300 ms to
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(wakes, 2);
  cancel();
  observer.Stop();
}

// A window manager's restart as X shows it: the root window's check property names a new window.
TEST(ObserverTest, WindowManagerRestartSignals) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  // The third argument 0 creates the atom if it does not exist yet. The length leaves out the
  // closing NUL: 25 bytes of array, 24 of name.
  xcb_intern_atom_reply_t* ar =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof(name) - 1, name), nullptr);
  ASSERT_NE(ar, nullptr);
  auto set = [&](xcb_window_t w) {
    // xcb buffers requests, so without the flush the change might not reach the server while the
    // test waits.
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, ar->atom, XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_flush(x);
  };
  auto make = [&] {
    xcb_window_t w = xcb_generate_id(x);
    // A 1 by 1 input-only window that is not mapped; the test needs nothing but its id.
    xcb_create_window(x, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    return w;
  };
  xcb_window_t first = make();
  set(first);
  // A reply shows that the server has handled the earlier requests of this connection, so the
  // property is set before the observer takes its first reading.
  free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

  std::atomic<int> restarts{0};
  // An empty display makes xcb use DISPLAY, and with the sleep watch off no system bus is needed.
  Observer observer({"", false});
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  observer.Start(ctx, [&] { restarts++; });
  ASSERT_TRUE(observer.WaitReady(std::chrono::seconds(10)));
  set(first);  // the same window: no restart
  set(0);      // the manager went
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(restarts, 0);
  set(make());  // a new one came
  // The observer has gone from first to 0 to the new window, and only the last step is a restart:
  // the value is neither 0 nor the one it remembered.
  ASSERT_TRUE(eventually([&] { return restarts == 1; }));
  cancel();
  observer.Stop();
  free(ar);
  xcb_disconnect(x);
}

}  // namespace
}  // namespace tessaron::notify

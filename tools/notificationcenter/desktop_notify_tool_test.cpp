// tessaron-desktop-notify against dbusmock's notification daemon on a private session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/dbusmock/dbusmock.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

// Serves both as the bus name and as the interface name in the calls below.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

TEST(DesktopNotifyTool, ShowPrintsTheClickedTarget) {
  testing::TempHome home;
  auto bus = testing::MockBus::Start("session");
  ASSERT_TRUE(bus.ok()) << bus.error().text();
  // The mock service has to be on the bus before the tool starts, because the tool's start fails
  // without one, as the last part of this test shows.
  ASSERT_FALSE((*bus)->AddTemplate("notification_daemon", kName));
  // The child takes its bus from this variable, so it talks to the private bus and not to the
  // desktop session of whoever runs the test.
  home.Set("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
  // The memory backend keeps GSettings away from the user's stored settings.
  home.Set("GSETTINGS_BACKEND", "memory");
  std::ofstream(home.work() / "note.json")
      << R"({"id":"n-1","title":"Hi","body":"a & b","service":"chat","action":"open","source_id":"c7"})";

  // Started without waiting: `show` blocks until a click or a close, and the click can only be
  // sent while it runs.
  testing::Child tool(DESKTOP_NOTIFY_TOOL, {"show", (home.work() / "note.json").string(), "org-2"},
                      home.work());
  bool shown = false;
  // At most 500 rounds of 20 ms, about 10 s of sleeping, and it stops at the first recorded Notify
  // call.
  for (int i = 0; i < 500 && !shown; ++i) {
    auto calls = (*bus)->MethodCalls(kName, kPath, "Notify");
    ASSERT_TRUE(calls.ok());
    shown = !calls->empty();
    // The returned variants belong to the caller, so each is released on every round, including
    // the one that ends the loop.
    for (GVariant* c : *calls) g_variant_unref(c);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(shown);
  // The tool has subscribed before it showed the banner: the click reaches it.
  ASSERT_FALSE((*bus)->EmitSignal(kName, kPath, kName, "ActionInvoked", "us",
                                  g_variant_new_parsed("[<uint32 1>, <'default'>]")));
  auto r = tool.Wait(std::chrono::seconds(20));
  EXPECT_EQ(r.status, 0) << r.err;
  // The organisation comes from the command's third argument, not from the note. The note's id,
  // title and body are not part of the target, and the unset run_id is left out.
  EXPECT_EQ(r.out,
            "{\"service\":\"chat\",\"action\":\"open\",\"source_id\":\"c7\",\"organization_id\":"
            "\"org-2\"}\n");

  // Without a notification service the start fails and says so.
  auto none = testing::MockBus::Start("session");
  ASSERT_TRUE(none.ok());
  // This second bus gets no notification template. Only children started from here on see the new
  // address.
  home.Set("DBUS_SESSION_BUS_ADDRESS", (*none)->address());
  auto failed = testing::RunChild(DESKTOP_NOTIFY_TOOL,
                                  {"show", (home.work() / "note.json").string()}, home.work());
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, ::testing::HasSubstr("desktop notifications could not initialize"));
}

TEST(DesktopNotifyTool, BadgeAndBadgeIcon) {
  testing::TempHome home;
  auto bus = testing::MockBus::Start("session");
  ASSERT_TRUE(bus.ok());
  home.Set("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
  EXPECT_EQ(testing::RunChild(DESKTOP_NOTIFY_TOOL, {"badge", "7"}, home.work()).status, 0);
  // "x" does not parse as a number, so the tool answers with its usage status before it opens the
  // bus.
  EXPECT_EQ(testing::RunChild(DESKTOP_NOTIFY_TOOL, {"badge", "x"}, home.work()).status, 2);

  const auto png = home.work() / "b.png";
  ASSERT_EQ(testing::RunChild(DESKTOP_NOTIFY_TOOL, {"badge-icon", "42", png.string()}, home.work())
                .status,
            0);
  GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(p), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(p), 32);
  // A byte is found at y * stride + x * 4 + channel, with four channels in the order red, green,
  // blue, alpha. The stride is asked for because rows may be padded. With a stride of 128, the red
  // of x 9, y 11 is at 11 * 128 + 36 = 1444. The pointer belongs to `p` and ends with it.
  const guchar* px = gdk_pixbuf_read_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  EXPECT_EQ(px[0 * stride + 0 * 4 + 3], 0);     // a corner is transparent
  EXPECT_EQ(px[1 * stride + 15 * 4 + 0], 211);  // the disc's red
  EXPECT_EQ(px[11 * stride + 9 * 4 + 0], 255);  // the 4's first cell is white
  g_object_unref(p);
  EXPECT_EQ(testing::RunChild(DESKTOP_NOTIFY_TOOL, {"nothing"}, home.work()).status, 2);
}

}  // namespace
}  // namespace tessaron

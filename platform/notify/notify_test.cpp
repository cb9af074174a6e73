/*
 * Checks the parts of the notification code that need no session bus: launch strings and tags,
 * markup escaping, the device identifier, the icon file, badge drawing, and the repeated restoring
 * of the badge. File tests work in a temporary home, while the badge and restorer tests put
 * lambdas in place of the desktop and record what reaches them. The restorer test also replaces
 * the clock, so its delays pass only when the test advances them. A core::Error converts to true
 * when it holds an error, so EXPECT_FALSE on a call asserts success.
 */
#include "platform/notify/notify.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <set>

#include "core/crypto.h"
#include "core/files.h"
#include "core/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/settings/settings.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::notify {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LaunchTest, TagsAndLaunchStrings) {
  EXPECT_EQ(NotificationTag(""), "tessaron");
  // Trimming leaves "-", removing dashes leaves nothing, and the fallback applies.
  EXPECT_EQ(NotificationTag("  - "), "tessaron");
  // Without dashes the UUID has 32 digits, and the first 16 are kept.
  EXPECT_EQ(NotificationTag("8c1f9a2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"), "8c1f9a2e3b4d4e5f");
  EXPECT_EQ(NotificationTag(" n-1 "), "n1");

  // The fields are id, title, body, service, action, source_id and run_id, in that order; body and
  // run_id are empty here.
  Note note{"id-1", "T<&>", "", "work", "open", "src", ""};
  const std::string launch = LaunchString(note, "org-9");
  auto json = core::Base64Decode(launch);
  ASSERT_TRUE(json.ok());
  // Compact, sorted data, HTML characters escaped, no "body" for an empty body.
  EXPECT_EQ(*json,
            "{\"action\":\"DEFAULT_ACTION\",\"payload\":{\"id\":\"id-1\",\"title\":"
            "\"T\\u003c\\u0026\\u003e\",\"data\":{\"action\":\"open\",\"id\":\"id-1\","
            "\"organization_id\":\"org-9\",\"run_id\":\"\",\"service\":\"work\",\"source_id\":"
            "\"src\"}}}");
  // The round trip drops id, title and body: a target holds only what the click needs.
  EXPECT_EQ(NotificationTargetFromLaunch(launch),
            (NotificationTarget{"work", "open", "src", "", "org-9"}));
  note.body = "b";
  EXPECT_THAT(*core::Base64Decode(LaunchString(note, "")), HasSubstr("\"body\":\"b\",\"data\""));
}

TEST(LaunchTest, TargetFromUserInfo) {
  // The number and the null both read as empty strings instead of failing the whole object, and
  // the unrelated "id" is ignored.
  auto info = core::ParseJson(
      R"({"service":"  chat ","action":"reply","source_id":"s","run_id":7,"organization_id":null,"id":"x"})");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(NotificationTargetFromUserInfo(*info),
            (NotificationTarget{"chat", "reply", "s", "", ""}));
  EXPECT_EQ(NotificationTargetFromUserInfo(core::Json::array()), NotificationTarget{});
  // Launch strings that are not ours give the empty target.
  for (const char* bad :
       {"", "!!!", "bnVsbA==" /* null */, "eyJwYXlsb2FkIjoxfQ==" /* payload:1 */}) {
    EXPECT_EQ(NotificationTargetFromLaunch(bad), NotificationTarget{}) << bad;
  }
  // 65536 + 4 characters are past the limit, yet still a multiple of four as Base64 needs.
  EXPECT_EQ(NotificationTargetFromLaunch(std::string(kMaxLaunchBytes + 4, 'A')),
            NotificationTarget{});
  // Only run_id and organization_id may be left out when empty, so the three leading members
  // remain.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson({"a", "b", "c", "", ""})),
            R"({"service":"a","action":"b","source_id":"c"})");
}

TEST(LaunchTest, EscapesMarkup) {
  struct Case {
    std::string in, out;
  };
  // The case with an embedded NUL gives its length, 5, because a plain literal would end at the
  // NUL. Each disallowed control character gets its own U+FFFD (EF BF BD), and so does the cut-off
  // lead byte C3.
  const Case cases[] = {
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
      {"l1\nl2\r\tx", "l1&#xA;l2&#xD;&#x9;x"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad \xC3", "bad \xEF\xBF\xBD"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is no XML character
      {"ü €", "ü €"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeMarkup(c.in), c.out) << c.in;
}

TEST(DeviceTest, CreatesKeepsAndReplaces) {
  testing::TempHome home;
  settings::Store store(*settings::DefaultPath());
  // The flag belongs to the process, not to the store, so anything left by earlier code is cleared
  // before the checks.
  ConsumeNotificationDeviceCreated();
  const char* key = "Software\\Tessaron\\Notifications";

  auto created = NativeNotificationDevice(store);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(core::Uuid::Parse(*created).ok());
  EXPECT_EQ(core::Uuid::Parse(*created)->Version(), 4);
  EXPECT_EQ(store.GetString(key, "DeviceID")->value_or(""), *created);
  EXPECT_TRUE(ConsumeNotificationDeviceCreated());
  // Reading the flag cleared it, so one creation is reported once.
  EXPECT_FALSE(ConsumeNotificationDeviceCreated());

  // Each accepted spelling must come back exactly as stored, without being rewritten to the
  // canonical form.
  for (const char* kept :
       {"{8C1F9A2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B}", "urn:uuid:8c1f9a2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b",
        "8c1f9a2e3b4d4e5f8a9b0c1d2e3f4a5b"}) {
    ASSERT_FALSE(store.SetString(key, "DeviceID", kept));
    EXPECT_EQ(NativeNotificationDevice(store).value_or(""), kept);
    EXPECT_FALSE(ConsumeNotificationDeviceCreated()) << kept;
  }
  ASSERT_FALSE(store.SetString(key, "DeviceID", "not-a-uuid"));
  auto replaced = NativeNotificationDevice(store);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(*replaced, "not-a-uuid");
  EXPECT_EQ(store.GetString(key, "DeviceID")->value_or(""), *replaced);
  EXPECT_TRUE(ConsumeNotificationDeviceCreated());

  // A store that cannot be written: the error, and no flag.
  ASSERT_FALSE(store.SetString(key, "DeviceID", "x"));
  ::chmod((home.config() / "Tessaron").c_str(), 0500);
  // Mode 0500 takes away write permission on the folder, but root is not bound by it, so the check
  // would not hold there.
  if (::geteuid() != 0) {
    EXPECT_FALSE(NativeNotificationDevice(store).ok());
    EXPECT_FALSE(ConsumeNotificationDeviceCreated());
  }
  ::chmod((home.config() / "Tessaron").c_str(), 0700);
}

TEST(IconTest, InstalledOnceAndKept) {
  testing::TempHome home;
  const std::string_view icon = EmbeddedIcon();
  // The stream borrows the icon's bytes, with no free function given; the pixbuf is decoded before
  // the stream is released.
  GInputStream* in = g_memory_input_stream_new_from_data(icon.data(), icon.size(), nullptr);
  GdkPixbuf* p = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(p), 1024);
  EXPECT_EQ(gdk_pixbuf_get_height(p), 1024);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
  g_object_unref(p);

  auto path = InstallNotificationIcon("tessaron");
  ASSERT_TRUE(path.ok()) << path.error().text();
  // The first 8 digest bytes give the 16 hex digits in the file name, so a different icon gets a
  // different name.
  const auto digest = core::Sha256(icon);
  EXPECT_EQ(
      *path,
      home.config() / "Tessaron" / "Notifications" / "tessaron" /
          ("icon-" +
           core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)) +
           ".png"));
  struct stat st1 {
  }, st2{};
  ASSERT_EQ(::stat(path->c_str(), &st1), 0);
  EXPECT_EQ(st1.st_mode & 0777, 0600u);
  // A second start leaves the file alone; a damaged one is written again.
  auto again = InstallNotificationIcon("tessaron");
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(::stat(again->c_str(), &st2), 0);
  // An equal inode shows that the file was not replaced; comparing only the contents would miss a
  // needless rewrite.
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  // The damaged file keeps its right name, so the installer must compare bytes, not just look for
  // the path.
  ASSERT_FALSE(core::WriteFileAtomic(*path, "x"));
  ASSERT_TRUE(InstallNotificationIcon("tessaron").ok());
  EXPECT_EQ(core::ReadFile(*path).value_or(""), icon);
  // A program name that would step out of the folder is refused.
  EXPECT_FALSE(InstallNotificationIcon("../x").ok());
}

// Columns that hold a glyph pixel anywhere.
std::set<int> glyphColumns(const std::vector<uint32_t>& px) {
  std::set<int> cols;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (px[y * 32 + x] == 0xFFFFFFFF) cols.insert(x);
    }
  }
  return cols;
}

// Both ends are included: range(13, 18) holds six columns.
std::set<int> range(int a, int b) {
  std::set<int> s;
  for (int i = a; i <= b; ++i) s.insert(i);
  return s;
}

TEST(BadgeIconTest, DiscAndGlyphs) {
  auto disc = BadgePixels("");
  int covered = 0;
  // 0xFFD34341 is opaque with red 211, green 67 and blue 65, the same values the pixbuf check
  // below reads byte by byte.
  for (uint32_t v : disc) covered += v == 0xFFD34341 ? 1 : 0;
  EXPECT_EQ(covered, 740);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(disc[0 * 32 + i], 0u);
    EXPECT_EQ(disc[31 * 32 + i], 0u);
    EXPECT_EQ(disc[i * 32 + 0], 0u);
    EXPECT_EQ(disc[i * 32 + 31], 0u);
    // The disc touches column 1 only in its ten middle rows, which pins its outline as well as its
    // area.
    EXPECT_EQ(disc[i * 32 + 1] != 0, i >= 11 && i <= 20) << i;
  }
  EXPECT_NE(disc[1 * 32 + 15], 0u);

  EXPECT_EQ(BadgeLabel(0), "");
  EXPECT_EQ(BadgeLabel(-3), "");
  EXPECT_EQ(BadgeLabel(7), "7");
  EXPECT_EQ(BadgeLabel(100), "99+");
  // Glyphs are 6 columns wide with gaps of 2, centred in 32. One leaves 13 free on each side; two
  // take 14 and start at 9; three take 22 and start at 5.
  EXPECT_EQ(glyphColumns(BadgePixels(BadgeLabel(7))), range(13, 18));
  auto two = range(9, 14);
  two.merge(range(17, 22));
  EXPECT_EQ(glyphColumns(BadgePixels(BadgeLabel(42))), two);
  auto three = range(5, 10);
  three.merge(range(13, 18));
  three.merge(range(21, 26));
  EXPECT_EQ(glyphColumns(BadgePixels(BadgeLabel(100))), three);
  // Glyphs cover rows 11 to 20 only; a character without a glyph leaves its place empty.
  auto seven = BadgePixels("7");
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (seven[y * 32 + x] == 0xFFFFFFFF) {
        EXPECT_TRUE(y >= 11 && y <= 20);
      }
    }
  }
  EXPECT_TRUE(glyphColumns(BadgePixels("x")).empty());

  auto pixbuf = NewBadgeIcon("7");
  ASSERT_TRUE(pixbuf.ok());
  auto* p = static_cast<GdkPixbuf*>(*pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(p), 32);
  // Row 15, column 1, at 4 bytes a pixel: a disc pixel outside the glyph. Rows are reached by the
  // rowstride, which may exceed width * 4.
  const guchar* px = gdk_pixbuf_read_pixels(p) + 15 * gdk_pixbuf_get_rowstride(p) + 1 * 4;
  EXPECT_EQ(px[0], 211);
  EXPECT_EQ(px[1], 67);
  EXPECT_EQ(px[2], 65);
  EXPECT_EQ(px[3], 255);
  g_object_unref(p);
}

TEST(BadgeTest, LauncherFirstThenWindowIcon) {
  std::vector<int64_t> sent;
  std::vector<std::string> icons;
  bool window = false;
  Badge badge({[&](int64_t c) {
                 sent.push_back(c);
                 return core::Error();
               },
               [&](const std::string& rgba, int size) {
                 // Until window turns true this sink fails, which lets the test part the
                 // launcher's result from the icon's.
                 if (!window) return ErrNoWindow;
                 EXPECT_EQ(rgba.size(), static_cast<size_t>(size * size * 4));
                 icons.push_back(rgba);
                 return core::Error();
               }},
              64);
  // No window yet: the count is remembered and still reaches the launcher.
  EXPECT_TRUE(core::Is(badge.Apply(7), ErrNoWindow));
  EXPECT_EQ(badge.count(), 7);
  window = true;
  // The icon that failed before was not recorded as set, so restoring the same count now delivers
  // it.
  EXPECT_FALSE(badge.Restore());
  EXPECT_FALSE(badge.Apply(7));  // the same icon is not set again
  EXPECT_FALSE(badge.Apply(-2));
  // Every call reaches the launcher, even with the icon unchanged, and -2 arrives as 0. The icon
  // sink got two images: the one for 7 and the plain one.
  EXPECT_EQ(sent, (std::vector<int64_t>{7, 7, 7, 0}));
  ASSERT_EQ(icons.size(), 2u);
  // The badge sits at the bottom right: the top left is the plain icon in both.
  EXPECT_EQ(icons[0].substr(0, 64 * 4), icons[1].substr(0, 64 * 4));
  EXPECT_NE(icons[0], icons[1]);
  auto plain = BadgedWindowIcon("", 64);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(icons[1], *plain);
}

TEST(RestorerTest, FiveAttemptsAndOneMoreSeries) {
  core::ManualClock clock;
  core::Mutex mu;
  std::vector<std::string> warnings;
  // Log lines and attempts come from the restorer's own task, so mu guards both vectors.
  auto old_sink = core::SetLogSink([&](std::string_view line) {
    core::MutexLock lock(mu);
    warnings.emplace_back(line);
  });
  std::vector<core::Time> attempts;
  Restorer restorer(clock, [&] {
    core::MutexLock lock(mu);
    attempts.push_back(clock.Now());
    return ErrNoWindow;
  });
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  restorer.Start(ctx);
  const core::Time t0 = clock.Now();
  restorer.Signal();
  int sleeps = 0;
  // Waits until the restorer has begun its next sleep before advancing; moving the clock earlier
  // would shift the sleep's start and the recorded times. The count runs over the whole test.
  auto step = [&](int seconds) {
    ASSERT_TRUE(clock.WaitForSleeps(++sleeps));
    clock.Advance(std::chrono::seconds(seconds));
  };
  step(1);
  // Signals during the series: exactly one more series follows.
  restorer.Signal();
  restorer.Signal();
  step(2);
  // Three signals during the running series still add up to one pending series.
  restorer.Signal();
  step(4);
  step(8);
  step(15);
  for (int s : {1, 2, 4, 8, 15}) step(s);
  // An eleventh sleep would mean a third series; 200 ms is how long the test waits to see none.
  ASSERT_TRUE(clock.WaitForSleeps(++sleeps, std::chrono::milliseconds(200)) == false);
  cancel();
  // The task must have ended before the sink is restored and the locals it captured go away.
  restorer.Stop();
  core::SetLogSink(old_sink);
  core::MutexLock lock(mu);
  // One warning per series of five failures.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], HasSubstr("restore taskbar badge failed"));
  ASSERT_EQ(attempts.size(), 10u);
  // Running sums of the delays: 1, 1+2=3, 3+4=7, 7+8=15, 15+15=30. The second series starts at 30
  // and adds the same steps, up to 60.
  const int expected[] = {1, 3, 7, 15, 30, 31, 33, 37, 45, 60};
  for (size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i] - t0, std::chrono::seconds(expected[i])) << i;
  }
}

}  // namespace
}  // namespace tessaron::notify

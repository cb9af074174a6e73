/*
 * Runs the settings store against real files in a temporary home, from path lookup and round trips
 * to refused names, damaged files and the read-only machine file. Tests that touch the disk create
 * their TempHome before asking for a path, so that lookup lands inside it. Writers and Delete
 * return an error that converts to true on failure, which is why success is written as
 * ASSERT_FALSE. Getters return a result around an optional: a missing value is an empty optional,
 * not an error.
 */
#include "platform/settings/settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Tessaron\\Notifications";

// Keeps only the nine permission bits, so the result compares directly with 0700 or 0600 without
// the file type bits. The struct starts zeroed, so after a failed stat the mode reads as 0 instead
// of leftover memory.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SettingsTest, DefaultPathIsUnderTheConfigurationFolder) {
  testing::TempHome home;
  auto path = DefaultPath();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.config() / "Tessaron" / "settings.json");
}

TEST(SettingsTest, ValuesRoundTripThroughAPrivateFile) {
  testing::TempHome home;
  Store store(*DefaultPath());
  // Nothing yet: no file, no folder, no error.
  auto missing = store.GetString(kKey, "DeviceID");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_FALSE(store.SetString(kKey, "DeviceID", "{abc}"));
  ASSERT_FALSE(store.SetUint32("Software\\Tessaron\\Updates\\stable", "UpdateInterval", 86400));
  // UINT64_MAX is the top of the range and has no exact double, so a store that passed numbers
  // through floating point would fail the comparison below.
  ASSERT_FALSE(store.SetUint64("Software\\Tessaron\\Updates\\stable", "Last", UINT64_MAX));

  EXPECT_EQ(modeOf(home.config() / "Tessaron"), 0700u);
  EXPECT_EQ(modeOf(store.path()), 0600u);

  // A second store sees what the first wrote: every read goes to the file.
  Store other(store.path());
  EXPECT_EQ(other.GetString(kKey, "DeviceID")->value_or(""), "{abc}");
  EXPECT_EQ(other.GetUint32("Software\\Tessaron\\Updates\\stable", "UpdateInterval")->value_or(0),
            86400u);
  EXPECT_EQ(other.GetUint64("Software\\Tessaron\\Updates\\stable", "Last")->value_or(0),
            UINT64_MAX);
  EXPECT_TRUE(*other.Has(kKey, "DeviceID"));
  // Names are exact.
  EXPECT_FALSE(other.GetString(kKey, "deviceid")->has_value());
  EXPECT_FALSE(other.GetString("Software\\tessaron\\Notifications", "DeviceID")->has_value());

  // A set of the other kind replaces the value.
  ASSERT_FALSE(store.SetUint32(kKey, "DeviceID", 7));
  // Reading a number as text is an error of its own kind, so callers can tell it from a value that
  // isn't there.
  EXPECT_TRUE(core::Is(store.GetString(kKey, "DeviceID").error(), ErrWrongType));
  EXPECT_EQ(store.GetUint32(kKey, "DeviceID")->value_or(0), 7u);
  // A 64-bit number does not read as 32 bits.
  EXPECT_TRUE(core::Is(store.GetUint32("Software\\Tessaron\\Updates\\stable", "Last").error(),
                       ErrWrongType));

  // Delete removes the value and an emptied key; a missing value is no error.
  ASSERT_FALSE(store.Delete(kKey, "DeviceID"));
  ASSERT_FALSE(store.Delete(kKey, "DeviceID"));
  EXPECT_FALSE(*store.Has(kKey, "DeviceID"));
  auto text = core::ReadFile(store.path());
  ASSERT_TRUE(text.ok());
  // DeviceID was the only value under this key, so the key's name has to leave the file too, while
  // the values under the Updates key stay.
  EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("Notifications")));
  EXPECT_THAT(*text, ::testing::HasSubstr("UpdateInterval"));
}

TEST(SettingsTest, RefusesInvalidNames) {
  testing::TempHome home;
  Store store(*DefaultPath());
  // The empty name, a separator at the start, at the end or doubled, and a control character.
  // Reads refuse these names just as writes do, rather than reporting the value as missing.
  for (const char* key : {"", "\\Software", "Software\\", "Software\\\\Tessaron", "Soft\nware"}) {
    EXPECT_TRUE(core::Is(store.SetString(key, "V", "x"), ErrInvalidName)) << key;
    EXPECT_TRUE(core::Is(store.GetString(key, "V").error(), ErrInvalidName)) << key;
  }
  EXPECT_TRUE(core::Is(store.SetString(kKey, "", "x"), ErrInvalidName));
  EXPECT_TRUE(core::Is(store.SetString(kKey, "a\tb", "x"), ErrInvalidName));
  // Names are checked before anything is written, so the refused writes leave no file behind.
  EXPECT_FALSE(fs::exists(store.path()));
}

TEST(SettingsTest, MalformedFileIsRefusedAndKept) {
  testing::TempHome home;
  const fs::path path = *DefaultPath();
  ASSERT_FALSE(core::MkdirPrivate(path.parent_path()));
  struct Case {
    const char* text;
  };
  // In order: a top level or a key that isn't an object, five unsupported kinds of value, a number
  // one above UINT64_MAX, a repeated value name, a key ending in a separator, an empty value name,
  // text after the end, and a missing closing brace.
  const Case cases[] = {
      {"[]"},
      {"{\"K\": 1}"},
      {"{\"K\": {\"V\": -1}}"},
      {"{\"K\": {\"V\": 1.5}}"},
      {"{\"K\": {\"V\": true}}"},
      {"{\"K\": {\"V\": null}}"},
      {"{\"K\": {\"V\": {\"deeper\": 1}}}"},
      {"{\"K\": {\"V\": 18446744073709551616}}"},
      {"{\"K\": {\"V\": 1, \"V\": 2}}"},
      {"{\"A\\\\\": {}}"},
      {"{\"K\": {\"\": \"x\"}}"},
      {"{\"K\": {}} x"},
      {"{\"K\": {\"V\": \"x\"}"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(core::WriteFileAtomic(path, c.text));
    Store store(path);
    EXPECT_TRUE(core::Is(store.GetString("K", "V").error(), ErrMalformed)) << c.text;
    // A write has to refuse as well: saving over a file it couldn't parse would lose what the user
    // had there. The next check compares the bytes to prove that.
    EXPECT_TRUE(core::Is(store.SetString("K", "V", "y"), ErrMalformed)) << c.text;
    EXPECT_EQ(core::ReadFile(path).value_or(""), c.text);
  }
  // Over the size budget, even if well-formed.
  std::string big = "{\"K\": {\"V\": \"" + std::string(kMaxFileBytes, 'a') + "\"}}";
  // The value alone fills kMaxFileBytes, so the JSON around it pushes the file over the limit.
  ASSERT_FALSE(core::WriteFileAtomic(path, big));
  EXPECT_TRUE(core::Is(Store(path).GetString("K", "V").error(), ErrMalformed));
}

TEST(SettingsTest, ReadOnlyStoreReadsTheMachineFile) {
  testing::TempHome home;
  home.Set("XDG_CONFIG_DIRS",
           home.path("etc1").string() + ":relative:" + home.path("etc2").string());
  auto paths = MachinePaths();
  // The middle entry, "relative", is dropped because it isn't an absolute path; the other two keep
  // their order.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], home.path("etc1") / "Tessaron" / "settings.json");
  EXPECT_EQ(paths[1], home.path("etc2") / "Tessaron" / "settings.json");

  fs::create_directories(paths[0].parent_path());
  ASSERT_FALSE(core::WriteFileAtomic(
      paths[0], "{\"Software\\\\Tessaron\\\\Updates\\\\stable\": {\"CheckForUpdates\": 0}}", 0644));
  Store store = Store::OpenReadOnly(paths[0]);
  EXPECT_TRUE(store.readOnly());
  EXPECT_TRUE(*store.Has("Software\\Tessaron\\Updates\\stable", "CheckForUpdates"));
  // The fallback 9 tells a stored 0 from a missing value, which would also look like "off" with a
  // fallback of 0.
  EXPECT_EQ(store.GetUint32("Software\\Tessaron\\Updates\\stable", "CheckForUpdates")->value_or(9),
            0u);
  EXPECT_TRUE(core::Is(store.SetUint32("K", "V", 1), ErrReadOnly));
  EXPECT_TRUE(core::Is(store.Delete("Software\\Tessaron\\Updates\\stable", "CheckForUpdates"),
                       ErrReadOnly));

  // An empty variable counts as unset, so the XDG default folder applies.
  home.Set("XDG_CONFIG_DIRS", "");
  ASSERT_EQ(MachinePaths().size(), 1u);
  EXPECT_EQ(MachinePaths()[0], fs::path("/etc/xdg/Tessaron/settings.json"));
}

TEST(SettingsTest, FormatReadsBack) {
  Values values;
  // The quote and the backslash need escaping in JSON and the ü takes more than one byte, so a
  // slip in either direction breaks the equality below.
  values["Software\\Tessaron\\Notifications"]["DeviceID"] = std::string("<ü&\"\\>");
  values["Software\\Tessaron\\Notifications"]["N"] = uint64_t{42};
  auto back = ParseValues(FormatValues(values));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, values);
}

}  // namespace
}  // namespace tessaron::settings

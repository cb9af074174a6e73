/*
 * Tests how the consent epoch is validated, read from disk and replaced. The table tests feed the
 * validators and ConsentStore::Current small variations of the accepted form, so a failing case
 * names the rule that moved. The fixture gives each test a folder under a temporary home, where
 * the other tests drive Current and Rotate through absent files, links and a relative path.
 * Refusals are matched against ErrConsentUnavailable, because the store reports one error whatever
 * the cause.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::terminaldevice {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEpoch = "0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f";

void writeFile(const fs::path& path, std::string_view text) {
  // Truncation matters because the table test rewrites one file: a 60-byte text written after the
  // 513-byte one must leave no old tail behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string consentText(std::string_view epoch) {
  return std::string(R"({"epoch":")") + std::string(epoch) + R"(","version":1})";
}

std::string padTo(std::string text, size_t size) {
  // The size must be at least the text's own, since the unsigned subtraction would wrap otherwise.
  // Padding the 60-byte consent text to 512 appends 452 spaces, which leaves the JSON valid and
  // tests the length alone.
  text.append(size - text.size(), ' ');
  return text;
}

TEST(EpochForm, OnlyTheCanonicalLowerCaseFormOfANonNilUuid) {
  // The two validators part only on the empty text: a missing ledger ID is acceptable, a missing
  // epoch is not.
  struct Case {
    std::string text;
    bool epoch;
    bool ledger;
  } cases[] = {
      {std::string(kEpoch), true, true},
      {"0B5C8F3E-7D2A-4C61-9E0F-3A2B1C4D5E6F", false, false},
      {"{0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f}", false, false},
      {"urn:uuid:0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f", false, false},
      {"0b5c8f3e7d2a4c619e0f3a2b1c4d5e6f", false, false},
      {"00000000-0000-0000-0000-000000000000", false, false},
      {"0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6g", false, false},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true, true},  // any version and variant
      {"", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validConsentEpoch(c.text), c.epoch) << c.text;
    EXPECT_EQ(validLedgerID(c.text), c.ledger) << c.text;
  }
}

class ConsentTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  // Built from home_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path dir_ = home_.config() / "Tessaron" / "terminal-consent" / "ns";
};

TEST_F(ConsentTest, ReadsOnlyOneSmallObjectOfVersionAndEpoch) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"written form", consentText(kEpoch), true},
      {"512 bytes", padTo(consentText(kEpoch), 512), true},
      {"513 bytes", padTo(consentText(kEpoch), 513), false},
      {"final line break", consentText(kEpoch) + "\n", true},
      {"members reversed", R"({"version":1,"epoch":")" + std::string(kEpoch) + R"("})", true},
      {"names in another case", R"({"EPOCH":")" + std::string(kEpoch) + R"(","Version":1})", true},
      {"second object", consentText(kEpoch) + consentText(kEpoch), false},
      {"third member", R"({"epoch":")" + std::string(kEpoch) + R"(","version":1,"x":0})", false},
      {"one name twice in two cases",
       R"({"epoch":")" + std::string(kEpoch) + R"(","Epoch":")" + std::string(kEpoch) +
           R"(","version":1})",
       false},
      {"upper-case epoch", consentText("0B5C8F3E-7D2A-4C61-9E0F-3A2B1C4D5E6F"), false},
      {"braced epoch", consentText("{0b5c8f3e-7d2a-4c61-9e0f-3a2b1c4d5e6f}"), false},
      {"nil epoch", consentText("00000000-0000-0000-0000-000000000000"), false},
      {"version 2", R"({"epoch":")" + std::string(kEpoch) + R"(","version":2})", false},
      {"version as text", R"({"epoch":")" + std::string(kEpoch) + R"(","version":"1"})", false},
      {"no version", R"({"epoch":")" + std::string(kEpoch) + R"("})", false},
      {"an array", "[" + consentText(kEpoch) + "]", false},
  };
  // One store serves all the cases, so Current has to read the file afresh on each call to pass.
  ConsentStore store(dir_);
  fs::create_directories(dir_);
  for (const Case& c : cases) {
    writeFile(dir_ / "consent.json", c.text);
    auto epoch = store.Current();
    if (c.ok) {
      ASSERT_TRUE(epoch.ok()) << c.name << ": " << epoch.error().text();
      EXPECT_EQ(*epoch, kEpoch) << c.name;
    } else {
      ASSERT_FALSE(epoch.ok()) << c.name;
      EXPECT_TRUE(core::Is(epoch.error(), ErrConsentUnavailable)) << c.name;
      EXPECT_EQ(epoch.error().text(), "terminal consent is unavailable");
    }
  }
}

TEST_F(ConsentTest, AbsentFileOrLinkIsNoConsent) {
  ConsentStore store(dir_);
  EXPECT_TRUE(core::Is(store.Current().error(), ErrConsentUnavailable));
  fs::create_directories(dir_);
  // The link's target holds a valid consent text, so only the link itself can be the reason for
  // the refusal.
  writeFile(home_.work() / "elsewhere.json", consentText(kEpoch));
  fs::create_symlink(home_.work() / "elsewhere.json", dir_ / "consent.json");
  EXPECT_TRUE(core::Is(store.Current().error(), ErrConsentUnavailable));
}

TEST_F(ConsentTest, RotateWritesAFreshEpochEachTime) {
  ConsentStore store(dir_);
  // The test has not created dir_, so Rotate has to make the folder itself.
  auto first = store.Rotate();
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto second = store.Rotate();
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(validConsentEpoch(*second));
  auto current = store.Current();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, *second);

  auto text = core::ReadFile(dir_ / "consent.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, consentText(*second));
  // 10 bytes before the epoch, 36 for the epoch and 14 after it make 60; a final line break would
  // make 61.
  EXPECT_EQ(text->size(), 60u);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "consent.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ConsentTest, RelativeFolderCreatesNothing) {
  // The working directory belongs to the whole process, so it is put back at the end. The checks
  // in between are EXPECTs, which carry on after a failure and so reach that line.
  fs::path was = fs::current_path();
  fs::current_path(home_.work());
  ConsentStore store("relative/consent");
  EXPECT_TRUE(core::Is(store.Rotate().error(), ErrConsentUnavailable));
  EXPECT_FALSE(fs::exists(home_.work() / "relative"));
  fs::current_path(was);
}

TEST_F(ConsentTest, RotateFailingBeforeTheMoveKeepsTheOldEpoch) {
  ConsentStore store(dir_);
  auto old = store.Rotate();
  ASSERT_TRUE(old.ok());
  // The folder becomes a link to itself moved away: the file still reads through it, but
  // Rotate refuses a linked folder before it writes anything.
  fs::path moved = home_.work() / "moved";
  fs::rename(dir_, moved);
  fs::create_directory_symlink(moved, dir_);
  EXPECT_TRUE(core::Is(store.Rotate().error(), ErrConsentUnavailable));
  // Current refuses a link in place of the file, not one in place of its folder, so the old epoch
  // is still readable.
  auto current = store.Current();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, *old);
  // The one entry is consent.json, so the refused Rotate left no temporary file in the real
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tessaron::terminaldevice

// The feed reader, the signature check, the download and the install steps, against a loopback
// HTTPS feed and real folders under a temporary home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/crypto.h"
#include "core/files.h"
#include "platform/updater/appcast.h"
#include "platform/updater/fetch.h"
#include "platform/updater/install.h"
#include "platform/updater/test_feed.h"
#include "platform/updater/verify.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::updater {
namespace {

using testing::FeedItem;
using testing::MakeAppcast;
using testing::MakeTarGz;
using testing::Member;
namespace fs = std::filesystem;

// With build 830 running, 800 is too old, 990 is for Windows and 999 has a plain http address, so
// the choice is between 900 and 950. The highest build wins wherever it stands in the feed, and
// its version, notes and length must come from the same item.
TEST(Appcast, NewestItemForThisSystemAboveTheRunningBuild) {
  std::string xml =
      MakeAppcast({{900, "0.1.900", "https://h/a.tar.gz", "c2ln", "linux", "Fixes.", 10},
                   {950, "0.1.950", "https://h/b.tar.gz", "c2ln", "linux", "More.", 20},
                   {990, "0.1.990", "https://h/w.exe", "c2ln", "windows", "", 30},
                   {800, "0.1.800", "https://h/old.tar.gz", "c2ln", "linux", "", 40},
                   {999, "0.1.999", "http://h/plain.tar.gz", "c2ln", "linux", "", 50}},
                  "https://h/download");
  auto got = chooseUpdate(xml, 830);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->build, 950u);
  EXPECT_EQ((*got)->version, "0.1.950");
  EXPECT_EQ((*got)->notes, "More.");
  EXPECT_EQ((*got)->length, 20u);
  EXPECT_EQ((*got)->link, "https://h/download");

  // With 950 running, the highest usable item is no newer than the program. The result is then a
  // success holding an empty optional, so callers can tell "no update" from a broken feed.
  auto none = chooseUpdate(xml, 950);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// In order: a document cut short, a wrong root element, a DOCTYPE that declares an entity, and a
// text one byte over kMaxAppcastBytes. Each must be an error and not an empty answer, which would
// read as "no update".
TEST(Appcast, MalformedFeedsAreErrors) {
  for (std::string xml : {std::string("<rss><channel>"), std::string("<html></html>"),
                          std::string("<!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss>&a;</rss>"),
                          std::string(kMaxAppcastBytes + 1, ' ')}) {
    // Only the first 40 characters are printed, as the last feed is longer than kMaxAppcastBytes.
    EXPECT_FALSE(chooseUpdate(xml, 1).ok()) << xml.substr(0, 40);
  }
}

// 4294967295 is the largest 32-bit value and the next number must be refused, not wrapped to 0.
// Zero, a leading zero, a sign, a space and a trailing letter are refused too, so each build has
// one spelling.
TEST(Appcast, BuildNumbers) {
  EXPECT_EQ(parseBuildNumber("830"), 830u);
  EXPECT_EQ(parseBuildNumber("4294967295"), 4294967295u);
  for (const char* bad : {"", "0", "0830", "+830", " 830", "4294967296", "8a"}) {
    EXPECT_FALSE(parseBuildNumber(bad).has_value()) << bad;
  }
}

// verifyFile returns an error object that tests true on failure, so EXPECT_FALSE means the
// signature was accepted and EXPECT_TRUE that the file was refused.
TEST(Verify, SignatureOverTheExactBytes) {
  ::tessaron::testing::TempHome home;
  auto key = testing::SigningKey::Generate();
  auto other = testing::SigningKey::Generate();
  std::string data = "archive bytes";
  fs::path f = home.root() / "a.tar.gz";
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before verifyFile opens it.
  std::ofstream(f) << data;
  EXPECT_FALSE(verifyFile(f, key.public_b64, key.Sign(data)));
  EXPECT_TRUE(verifyFile(f, key.public_b64, other.Sign(data)));
  std::string flipped = data;
  // Changes one bit: the fourth byte goes from 'h' (0x68) to 'i' (0x69), so the signature is valid
  // but belongs to other data.
  flipped[3] ^= 1;
  EXPECT_TRUE(verifyFile(f, key.public_b64, key.Sign(flipped)));
  // 32 bytes encode to 44 characters, the last being one '='. The first 43 carry every key bit and
  // lack only the padding, which is enough for a refusal.
  EXPECT_TRUE(verifyFile(f, key.public_b64.substr(0, 43), key.Sign(data)));
  EXPECT_TRUE(verifyFile(home.root() / "missing", key.public_b64, key.Sign(data)));
  EXPECT_TRUE(validPublicKey(key.public_b64));
  EXPECT_FALSE(validPublicKey(key.public_b64.substr(0, 43)));
  // 31 bytes also encode to 44 characters, with two '=' at the end, so the text's length cannot
  // tell them from a key; the decoded size must.
  EXPECT_FALSE(validPublicKey(core::Base64Encode(std::string(31, 'k'))));
}

TEST(Fetch, FeedAndBoundedDownloadOverHttps) {
  ::tessaron::testing::TempHome home;
  testing::FeedServer server(home.root());
  ASSERT_TRUE(server.ok());
  server.Serve("/linux/appcast.xml", "<rss/>");
  server.Serve("/a.tar.gz", std::string(100000, 'x'));
  FetchOptions opt{server.ca_file()};
  core::Context ctx;
  auto feed = fetchText(ctx, server.Url("/linux/appcast.xml"), 1024, opt);
  ASSERT_TRUE(feed.ok()) << feed.error().text();
  EXPECT_EQ(*feed, "<rss/>");
  // The body of 100000 bytes exceeds the limit of 1024: the call must fail and not return the
  // first part.
  EXPECT_FALSE(fetchText(ctx, server.Url("/a.tar.gz"), 1024, opt).ok());
  EXPECT_FALSE(fetchText(ctx, server.Url("/missing"), 1024, opt).ok());
  // Without the test authority the server is not trusted.
  EXPECT_FALSE(fetchText(ctx, server.Url("/linux/appcast.xml"), 1024, {}).ok());

  fs::path dest = home.cache() / "a.tar.gz";
  uint64_t seen = 0;
  EXPECT_FALSE(downloadTo(
      ctx, server.Url("/a.tar.gz"), 100000, dest, [&](uint64_t got, uint64_t) { seen = got; },
      opt));
  EXPECT_EQ(seen, 100000u);
  EXPECT_EQ(fs::file_size(dest), 100000u);
  // Removed so that a file found by the checks below could only come from the failed downloads.
  fs::remove(dest);
  // Longer or shorter than announced: an error and no file.
  EXPECT_TRUE(downloadTo(ctx, server.Url("/a.tar.gz"), 99999, dest, {}, opt));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(downloadTo(ctx, server.Url("/a.tar.gz"), 100001, dest, {}, opt));
  EXPECT_FALSE(fs::exists(dest));
}

// An installed copy: root/current -> tessaron-0.1.830/Tessaron.
struct Install {
  fs::path root, old_dir;
  explicit Install(const fs::path& base) : root(base / "opt" / "tessaron") {
    old_dir = root / "tessaron-0.1.830";
    fs::create_directories(old_dir);
    // Sets mode 0750 whatever the umask is. findInstallLayout refuses a root that others may write
    // to, as the layout test shows by adding that one bit.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream(old_dir / "Tessaron") << "old";
    fs::permissions(old_dir / "Tessaron", fs::perms::owner_all);
    fs::create_directory_symlink("tessaron-0.1.830", root / "current");
  }
  fs::path exe() const { return root / "current" / "Tessaron"; }
  // Resolves the link to the real build folder, so comparing two results tells which build is in
  // use.
  fs::path current() const { return fs::canonical(root / "current"); }
  // Counts the direct entries of root, hidden ones too, so a forgotten staging folder shows up. A
  // fresh install has two: the build folder and the link.
  size_t entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++n;
    return n;
  }
};

// Overwrites the same file on each call, so an earlier archive's path then names the new one. The
// stream closes before the function returns, so the archive is complete for the caller.
fs::path writeArchive(const fs::path& dir, const std::vector<Member>& members) {
  fs::path f = dir / "update.tar.gz";
  std::ofstream(f, std::ios::binary | std::ios::trunc) << MakeTarGz(members);
  return f;
}

TEST(Install, LayoutOnlyForAnInstalledCopyThroughCurrent) {
  ::tessaron::testing::TempHome home;
  Install in(home.root());
  auto layout = findInstallLayout(in.exe());
  ASSERT_TRUE(layout.ok()) << layout.error().text();
  EXPECT_EQ(layout->root, fs::canonical(in.root));
  EXPECT_EQ(layout->program, "Tessaron");
  // A program not reached through "current" (a build tree, a system package) is no install.
  fs::create_directories(home.root() / "build");
  std::ofstream(home.root() / "build" / "Tessaron") << "x";
  EXPECT_FALSE(findInstallLayout(home.root() / "build" / "Tessaron").ok());
  fs::permissions(in.root, fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(findInstallLayout(in.exe()).ok());
}

// Staging and switching are separate steps: the first only adds a folder named after the version,
// the second moves the link. The test looks at "current" after each.
TEST(Install, StageThenSwitchCurrent) {
  ::tessaron::testing::TempHome home;
  Install in(home.root());
  auto layout = findInstallLayout(in.exe());
  ASSERT_TRUE(layout.ok());
  fs::path archive = writeArchive(home.root(), {{Member::kDir, "lib", "", 0755},
                                                {Member::kFile, "Tessaron", "new", 0755},
                                                {Member::kFile, "lib/data.txt", "d", 0644},
                                                {Member::kSymlink, "lib/link", "data.txt"}});
  auto staged = stageArchive(*layout, archive, "0.1.900");
  ASSERT_TRUE(staged.ok()) << staged.error().text();
  EXPECT_EQ(staged->filename(), "tessaron-0.1.900");
  EXPECT_EQ(in.current(), fs::canonical(in.old_dir));  // staging leaves current alone
  ASSERT_FALSE(switchCurrent(*layout, *staged));
  EXPECT_EQ(in.current(), fs::canonical(*staged));
  auto text = core::ReadFile(in.exe());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "new");
  // The old folder survives the switch unchanged, so a program started from it still finds its
  // files.
  EXPECT_EQ(*core::ReadFile(in.old_dir / "Tessaron"), "old");
}

// Apart from the last case, each archive holds a valid program next to one bad member, so the
// refusal can only be due to that member. The entry count taken beforehand shows that nothing
// stays behind in root.
TEST(Install, RefusedArchivesLeaveNothing) {
  ::tessaron::testing::TempHome home;
  Install in(home.root());
  auto layout = findInstallLayout(in.exe());
  ASSERT_TRUE(layout.ok());
  Member program{Member::kFile, "Tessaron", "new", 0755};
  struct Case {
    const char* what;
    std::vector<Member> members;
  } cases[] = {
      {"dot-dot", {program, {Member::kFile, "../x", "evil"}}},
      {"nested dot-dot", {program, {Member::kFile, "lib/../../x", "evil"}}},
      {"absolute", {program, {Member::kFile, "/tmp/tessaron-evil", "evil"}}},
      {"link out", {program, {Member::kSymlink, "lib", "../../.."}}},
      {"absolute link", {program, {Member::kSymlink, "etc", "/etc"}}},
      {"hard link", {program, {Member::kHardlink, "h", "/etc/passwd"}}},
      {"fifo", {program, {Member::kFifo, "pipe", ""}}},
      {"no program", {{Member::kFile, "other", "x", 0755}}},
  };
  size_t before = in.entries();
  for (const Case& c : cases) {
    fs::path archive = writeArchive(home.root(), c.members);
    auto staged = stageArchive(*layout, archive, "0.1.900");
    EXPECT_FALSE(staged.ok()) << c.what;
    EXPECT_EQ(in.entries(), before) << c.what;
    EXPECT_EQ(in.current(), fs::canonical(in.old_dir)) << c.what;
  }
  EXPECT_FALSE(fs::exists(home.root() / "x"));
  EXPECT_FALSE(fs::exists("/tmp/tessaron-evil"));
  // A damaged archive (cut short) fails the same way.
  std::string whole = MakeTarGz({program, {Member::kFile, "big", core::RandomBytes(200000)}});
  // Random bytes hardly compress, so the archive stays near 200000 bytes and half of it ends well
  // inside the contents of "big".
  std::ofstream(home.root() / "cut.tar.gz", std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_FALSE(stageArchive(*layout, home.root() / "cut.tar.gz", "0.1.900").ok());
  EXPECT_EQ(in.entries(), before);
}

// A kill at any moment of staging leaves "current" on the running build, which still starts.
TEST(Install, KillDuringStagingLeavesTheInstall) {
  ::tessaron::testing::TempHome home;
  Install in(home.root());
  auto layout = findInstallLayout(in.exe());
  ASSERT_TRUE(layout.ok());
  std::vector<Member> members{{Member::kFile, "Tessaron", "new", 0755}};
  // Forty files of 50000 bytes, about 2 MB, give staging enough work for the delays below, 0 to 30
  // milliseconds, to hit it at different points.
  for (int i = 0; i < 40; ++i) {
    members.push_back({Member::kFile, "f" + std::to_string(i), std::string(50000, 'a' + i % 26)});
  }
  fs::path archive = writeArchive(home.root(), members);
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Staging runs in a child because SIGKILL gives it no chance to tidy up. If the child finishes
    // first it stays a zombie until waitpid, so its pid cannot be reused and the signal cannot
    // reach another process.
    if (pid == 0) {
      (void)stageArchive(*layout, archive, "0.1.900");
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This holds also when the child finished in time, since staging never moves the link.
    EXPECT_EQ(in.current(), fs::canonical(in.old_dir)) << delay_us;
    EXPECT_EQ(*core::ReadFile(in.exe()), "old") << delay_us;
  }
  // The next staging removes what a killed one left and succeeds.
  auto staged = stageArchive(*layout, archive, "0.1.901");
  ASSERT_TRUE(staged.ok()) << staged.error().text();
  // rfind with position 0 matches only at the start of the name, so 0 means "begins with
  // .staging-". A complete folder from a child that beat its signal does not fail this check.
  for (const auto& e : fs::directory_iterator(in.root)) {
    EXPECT_NE(e.path().filename().string().rfind(".staging-", 0), 0u) << e.path();
  }
}

}  // namespace
}  // namespace tessaron::updater

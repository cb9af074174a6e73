/*
 * Checks the path rules in two layers. The PathRulesTest cases feed tables of literal strings and
 * attribute words to the helpers, so they need no files of their own. The TreeTest cases build
 * real folders, files and links in a fresh temporary folder, because the two gates and the link
 * check resolve paths on disk. Tables pair matches with near misses, so that a rule made too wide
 * fails as surely as one made too narrow. For refusals the tests compare the error's sentinel and,
 * where a text is given, the exact message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;

// Pins the normal form the deny rules rely on: lower case, no drive, no empty or "." pieces, with
// ".." left in place. The accented row requires lower-casing beyond ASCII.
TEST(PathRulesTest, SplitPathSegments) {
  struct Row {
    std::string path;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"/", {}},
      {"C:", {}},
      {"C:\\Users\\Ana\\.SSH", {"users", "ana", ".ssh"}},
      {"/a//./b/../C", {"a", "b", "..", "c"}},
      {"ÄRGER/Ölfass.CSV", {"ärger", "ölfass.csv"}},
      {"1:/x", {"1:", "x"}},  // only an ASCII letter makes a drive
  };
  for (const auto& r : rows) EXPECT_EQ(splitPathSegments(r.path), r.want) << r.path;
}

// None of these paths has to exist, because the rule reads text only. Windows and Linux spellings
// share one table since both are split the same way.
TEST(PathRulesTest, IsDeniedPathHoldsAsText) {
  // The last row splits into "--identity=", "home", "ana", ".aws" and "config", so the folder is
  // recognised even behind an option prefix.
  const std::vector<std::string> denied = {
      "/home/ana/.ssh/config",
      "C:/Users/ana/.ssh/config",
      "repo/node_modules/x.js",
      "proj/.git",
      "/home/ana/.SSH",
      "/home/ana/Library/Keychains/login.keychain-db",
      "C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Credentials\\ABC",
      "/home/ana/.local/share/keyrings/login.keyring",
      "/home/ana/.local/share/kwalletd/kdewallet.kwl",
      "notes/.ENV",
      "Deploy/.env.staging",
      "credentials.json",
      "gcp/service_account_prod.json",
      "vpn/office.ovpn",
      "keys/id_ed25519.pub",
      "Vault.KDBX",
      "Emergency Recovery Kit.pdf",
      "Password Export 2024.csv",
      "Bitwarden_export_2024.json",
      "team.1Password.1pux",
      "--identity=/home/ana/.aws/config",  // a command-line argument
  };
  for (const auto& p : denied) EXPECT_TRUE(IsDeniedPath(p)) << p;
  // Near misses, each just short of a rule: "prod.env" ends with the name instead of being it,
  // "backup_id_rsa" lacks the prefix at the start, and "share/keyrings" lacks the ".local" before
  // it.
  const std::vector<std::string> allowed = {
      "",
      "/",
      ".",
      "C:/Users/ana/AppData/Microsoft/Credentials",  // the sequence is not consecutive
      "/home/ana/share/keyrings",
      "prod.env",
      "service-account.yaml",
      "backup_id_rsa",
      "export passwords.csv",
      "keys/readme.txt",
      "C:/Data/credentials",
      "/home/ana/credentials",
      "/home/ana/.local/share/applications/x.desktop",
      "/home/ana/Reports/Q3 Budget.xlsx",
  };
  for (const auto& p : allowed) EXPECT_FALSE(IsDeniedPath(p)) << p;
}

// Covers the checks that take a single entry name, where the folder rule may also need the full
// path.
TEST(PathRulesTest, FolderEntriesAndTemporaryFiles) {
  struct Dir {
    std::string name, full;
    bool want;
  };
  // The same folder name appears with different answers, because credential folders depend on
  // their parents. ".GIT" and "node_modules" are denied by name alone, wherever they lie.
  const std::vector<Dir> dirs = {
      {"Credentials", "/home/ana/Desktop/Credentials", false},
      {"Credentials", "C:/Users/ana/AppData/Local/Microsoft/Credentials", true},
      {"keyrings", "/home/ana/.local/share/keyrings", true},
      {"Keyrings", "/home/ana/.LOCAL/Share/Keyrings", true},
      {"keyrings", "/home/ana/backup/keyrings", false},
      {"Keychains", "/Users/ana/Library/Keychains", true},
      {".GIT", "/srv/anything/.GIT", true},
      {"node_modules", "node_modules", true},
      {"src", "/home/ana/src", false},
  };
  for (const auto& d : dirs) EXPECT_EQ(isDeniedDir(d.name, d.full), d.want) << d.full;

  // Mixed case goes through isDeniedFileName, which lowers it before applying the rules.
  EXPECT_TRUE(isDeniedFileName("ID_RSA"));
  EXPECT_TRUE(isDeniedFileName(".Env.Local"));
  EXPECT_FALSE(isDeniedFileName(""));
  EXPECT_FALSE(isDeniedFileName("budget.xlsx"));

  for (std::string name : {"~$Budget.xlsx", ".~lock.Budget.xlsx#", "REPORT.TMP", "a.tmp"}) {
    EXPECT_TRUE(isTempLockFile(name)) << name;
  }
  // ".~LOCK.x" is refused as a lock file because that prefix is compared with exact letters, and
  // "x.tmp.bak" because ".tmp" must come last.
  for (std::string name : {"", "~budget.xlsx", ".~LOCK.x", "x.tmp.bak", "tmp"}) {
    EXPECT_FALSE(isTempLockFile(name)) << name;
  }

  EXPECT_TRUE(containsSubstringsInOrder("password export", "password", "export"));
  EXPECT_FALSE(containsSubstringsInOrder("export passwords", "password", "export"));
  // After "recoverykit" is consumed nothing remains in which to find "kit", so overlapping matches
  // do not count.
  EXPECT_FALSE(containsSubstringsInOrder("recoverykit", "recoverykit", "kit"));
  EXPECT_FALSE(containsSubstringsInOrder("", "a", "b"));
}

// Letter case decides here, so folders differing only in case are separate roots.
TEST(PathRulesTest, ContainmentComparesExactLetters) {
  struct Row {
    std::string root, path;
    bool want;
  };
  // "/data/..hidden" guards against treating any name that begins with two dots as a step upwards,
  // and "/data2/f" against comparing bare text prefixes. The relative "data/x" cannot be placed
  // under an absolute root.
  const std::vector<Row> rows = {
      {"/data", "/data/Sub/f.xlsx", true},
      {"/data", "/data", true},
      {"/data", "/data/", true},
      {"/data", "/data2/f", false},
      {"/data", "/Data/f", false},  // another folder on this file system
      {"/Data", "/data/f", false},
      {"/data", "/data/../etc", false},
      {"/data", "/data/..hidden", true},
      {"/data", "data/x", false},
      {"/", "/etc", true},
  };
  for (const auto& r : rows) EXPECT_EQ(isPathWithinRoot(r.root, r.path), r.want) << r.path;
}

// Separates the check on absolute paths from the one on text as typed; CanonicalRoot needs both.
TEST(PathRulesTest, BlockedRoots) {
  struct Row {
    std::string path;
    bool want;
  };
  // Rows come in contrasts: "/home" is blocked but "/home/ana" is not, while "/etc" blocks
  // "/etc/ssl" as well. "/var/tmp" stays blocked because it lies under "/var", unlike folders
  // under "/tmp".
  const std::vector<Row> systemRoots = {
      {"", true},           {"/", true},          {"//", true},          {"/home", true},
      {"/home/", true},     {"/root", true},      {"/media", true},      {"/mnt", true},
      {"/tmp", true},       {"/etc", true},       {"/etc/ssl", true},    {"/usr/local/x", true},
      {"/var/tmp", true},   {"/proc/self", true}, {"/run/user/0", true}, {"/snap", true},
      {"/home/ana", false}, {"/tmp/x", false},    {"/mnt/data", false},  {"/root/work", false},
      {"/etcetera", false}, {"/Etc", false},      {"/homes", false},     {"/data", false},
  };
  for (const auto& r : systemRoots) EXPECT_EQ(isBlockedSystemRoot(r.path), r.want) << r.path;

  // "C:Windows" has no slash after the drive and must still be blocked, whereas "C:/Windowsx"
  // shows that a tree name has to end at a slash.
  const std::vector<Row> literal = {
      {"/", true},
      {"\\", true},
      {"C:", true},
      {"C:/", true},
      {"c:\\", true},
      {"C:/Users", true},
      {"C:/ProgramData", true},
      {"C:/Users/ana/Documents", false},
      {"C:/Program Files/App", true},
      {"C:/Windows/Temp", true},
      {"D:/System Volume Information", true},
      {"E:/$Recycle.Bin/x", true},
      {"D:/", true},
      {"C:Windows", true},
      {"C:/Windowsx", false},
      {"/home", false},  // not a literal: caught once made absolute
      {"data", false},
  };
  for (const auto& r : literal) EXPECT_EQ(isBlockedLiteralRoot(r.path), r.want) << r.path;
}

TEST(PathRulesTest, CloudPlaceholdersByNameAndAttributeWord) {
  // The bare ".ICLOUD" counts because the ending alone is enough and its case is ignored.
  for (std::string name : {"Report.xlsx.icloud", ".ICLOUD", ".Budget.xlsx.icloud"}) {
    EXPECT_TRUE(isCloudStubName(name)) << name;
  }
  for (std::string name : {"icloud", "x.icloud.bak", ""}) EXPECT_FALSE(isCloudStubName(name));

  struct Row {
    uint32_t attrs;
    bool want;
  };
  // Single bits and the one required pair are tried apart, so a change from "both" to "either" for
  // 0x400 and 0x100000 would show up.
  const std::vector<Row> words = {
      {0x400000, true},          // recall on data access
      {0x40000, true},           // recall on open
      {0x1000, true},            // offline
      {0x400, false},            // reparse point alone
      {0x100000, false},         // unpinned alone
      {0x400 | 0x100000, true},  // both
      {0x20 | 0x80, false},      // archive, normal
      {0, false},
  };
  for (const auto& w : words) EXPECT_EQ(isPlaceholderAttributes(w.attrs), w.want) << w.attrs;

  // One info object is altered step by step below, so each expectation depends on the assignments
  // before it.
  FileInfo info;
  info.Name = "Budget.xlsx";
  EXPECT_FALSE(IsCloudPlaceholder("/tmp/Budget.xlsx", info));  // no attributes on Linux
  info.Attributes = 0x400000;
  EXPECT_TRUE(IsCloudPlaceholder("/tmp/Budget.xlsx", info));
  // The supplied word says "not a placeholder", and that answer stands.
  info.Attributes = 0x400;
  EXPECT_FALSE(IsCloudPlaceholder("/tmp/Budget.xlsx", info));
  // The attribute word is still 0x400, so a true result here proves that the name is tested first.
  info.Name = "Budget.xlsx.iCloud";
  EXPECT_TRUE(IsCloudPlaceholder("/tmp/Budget.xlsx.iCloud", info));
  // With no info and no path there is no attribute source left, and the answer falls back to
  // false.
  EXPECT_FALSE(isCloudPlaceholder("", "Budget.xlsx", nullptr));
  EXPECT_FALSE(readFileAttributes("/").has_value());
}

// A temporary tree under /tmp (folders beneath the shared temporary folder are grantable).
class TreeTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters inside tmpl, which is why it must be a writable array and
  // not a pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Expected paths are built from root_ and compared with resolved results, so root_ itself must
    // contain no links.
    root_ = fs::canonical(tmpl).string();
  }
  // remove_all deletes links without following them, so links to "/etc" and the like lose only the
  // link.
  void TearDown() override { fs::remove_all(root_); }

  // Joins plain text without cleaning it, so rows can pass in spellings such as "data/./sub/../"
  // unchanged.
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void MakeDir(const std::string& rel) { fs::create_directories(At(rel)); }
  // The parent folder must exist already, so call MakeDir first. A failed ASSERT leaves this
  // helper only, and the calling test carries on.
  void MakeFile(const std::string& rel, const std::string& data = "x") {
    FILE* f = std::fopen(At(rel).c_str(), "w");
    ASSERT_NE(f, nullptr) << rel;
    std::fputs(data.c_str(), f);
    std::fclose(f);
  }
  // The target is stored exactly as given and need not exist. A relative target is read from the
  // folder holding the link, not from root_.
  void MakeLink(const std::string& rel, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }

  std::string root_;
};

// Each row must fail for the stated reason, which pins the order of the checks as well as their
// results.
TEST_F(TreeTest, CanonicalRootRefusals) {
  MakeDir("data/sub");
  MakeDir("vault/.ssh");
  MakeFile("data/report.csv");
  // These links have harmless names and lie in a grantable folder, so only the second round of
  // checks, on the resolved path, can refuse them.
  MakeLink("etc-link", "/etc");
  MakeLink("ssl-link", "/etc/ssl");
  MakeLink("keys", "vault/.ssh");
  MakeLink("tmp-link", "/tmp");
  struct Row {
    std::string path;
    const core::Error* sentinel;
    std::string text;  // "" when only the sentinel is checked
  };
  // The NUL row gives its length, 8, because the literal would otherwise end at the NUL and become
  // "/tmp/a". The "missing/x" row expects the message to name "missing", the first part that
  // cannot be found.
  const std::vector<Row> rows = {
      {"", &ErrInvalidRoot, "localfs: invalid root directory: empty or malformed path"},
      {" \t\n", &ErrInvalidRoot, "localfs: invalid root directory: empty or malformed path"},
      {std::string("/tmp/a\0b", 8), &ErrInvalidRoot, ""},
      {"C:", &ErrBlockedSystemRoot, "localfs: blocked system root directory: \"C:\""},
      {" c:\\ ", &ErrBlockedSystemRoot, "localfs: blocked system root directory: \"c:\\\\\""},
      {"/", &ErrBlockedSystemRoot, "localfs: blocked system root directory: \"/\""},
      {"/home/", &ErrBlockedSystemRoot, "localfs: blocked system root directory: \"/home\""},
      {"/etc/ssl/../ssh", &ErrBlockedSystemRoot, ""},
      {"/tmp", &ErrBlockedSystemRoot, ""},
      {At("etc-link"), &ErrBlockedSystemRoot, "localfs: blocked system root directory: \"/etc\""},
      {At("ssl-link"), &ErrBlockedSystemRoot, ""},
      {At("tmp-link"), &ErrBlockedSystemRoot, ""},
      {At("vault/.ssh"), &ErrDeniedPath, ""},
      {At("keys"), &ErrDeniedPath,
       "localfs: path matched hard secret denylist: \"" + At("vault/.ssh") + "\""},
      {At("data/report.csv"), &ErrInvalidRoot,
       "localfs: invalid root directory: path is not a directory"},
      {At("missing/x"), &ErrInvalidRoot,
       "localfs: invalid root directory: lstat " + At("missing") + ": no such file or directory"},
  };
  for (const auto& r : rows) {
    auto got = CanonicalRoot(r.path);
    // The streamed *got is evaluated only when the assertion fails, which is when a value exists
    // to print.
    ASSERT_FALSE(got.ok()) << r.path << " gave " << *got;
    EXPECT_TRUE(core::Is(got.error(), *r.sentinel)) << r.path << ": " << got.error().text();
    if (!r.text.empty()) {
      EXPECT_EQ(got.error().text(), r.text);
    }
  }
  // The system's cause stays recognisable behind the sentinel.
  auto missing = CanonicalRoot(At("missing"));
  // CanonicalRoot wraps two errors, the sentinel and the cause, and both must be found by
  // core::Is.
  EXPECT_TRUE(core::Is(missing.error(), core::ErrNotExist));
  EXPECT_EQ(core::ErrnoOf(missing.error()), ENOENT);
}

// Success returns the real location, not the spelling passed in: blanks are trimmed, dot steps
// removed and a link in the middle of the path replaced by its target.
TEST_F(TreeTest, CanonicalRootGivesTheResolvedFolder) {
  MakeDir("data/sub");
  MakeLink("data-link", "data");
  EXPECT_EQ(*CanonicalRoot(At("data")), At("data"));
  EXPECT_EQ(*CanonicalRoot("  " + At("data/./sub/../") + " "), At("data"));
  EXPECT_EQ(*CanonicalRoot(At("data-link/sub")), At("data/sub"));
}

// Exercises both deny checks around the containment test, and roots that are blank, missing or
// reached through a link.
TEST_F(TreeTest, ValidateContainedPath) {
  MakeDir("data/sub");
  MakeDir("secrets");
  MakeDir("data/.ssh");
  MakeFile("secrets/x");
  MakeFile("data/sub/report.csv");
  MakeFile("data/.ssh/id_rsa");
  // Both links sit inside the root under ordinary names. "escape" leads out of it, while
  // "notes.txt" stays inside but ends at a denied key file, so they must yield different
  // sentinels.
  MakeLink("data/escape", At("secrets/x"));
  MakeLink("data/notes.txt", ".ssh/id_rsa");
  MakeLink("data-link", "data");
  // The blank second root must be ignored; it must neither fail the call nor grant anything.
  const std::vector<std::string> roots = {At("data"), "   "};
  struct Row {
    std::vector<std::string> roots;
    std::string path;
    const core::Error* sentinel;  // nullptr: success with want
    std::string want;
  };
  // "data/.env" is never created, yet the denial is expected instead of a missing-file error,
  // because the text check precedes resolving. In the third row "gone" is skipped, and "data-link"
  // resolves to "data" and grants the path.
  const std::vector<Row> rows = {
      {roots, At("data/sub/report.csv"), nullptr, At("data/sub/report.csv")},
      {roots, At("data-link/sub/../sub/report.csv"), nullptr, At("data/sub/report.csv")},
      {{At("gone"), At("data-link")}, At("data/sub"), nullptr, At("data/sub")},
      {roots, At("data"), nullptr, At("data")},
      {roots, At("data/escape"), &ErrOutsideRoots,
       "localfs: path is outside authorized roots: \"" + At("secrets/x") + "\""},
      {{},
       At("data/sub/report.csv"),
       &ErrOutsideRoots,
       "localfs: path is outside authorized roots: no authorized roots"},
      {{"  "}, At("data/sub/report.csv"), &ErrOutsideRoots, ""},
      {roots, At("data/.env"), &ErrDeniedPath,
       "localfs: path matched hard secret denylist: \"" + At("data/.env") + "\""},
      {roots, At("data/notes.txt"), &ErrDeniedPath,
       "localfs: path matched hard secret denylist: \"" + At("data/.ssh/id_rsa") + "\""},
      {roots, At("data/missing.csv"), &ErrInvalidPath,
       "localfs: invalid file path: lstat " + At("data/missing.csv") +
           ": no such file or directory"},
      {roots, " ", &ErrInvalidPath, "localfs: invalid file path: empty or malformed path"},
  };
  for (const auto& r : rows) {
    auto got = ValidateContainedPath(r.roots, r.path);
    if (r.sentinel == nullptr) {
      ASSERT_TRUE(got.ok()) << r.path << ": " << got.error().text();
      EXPECT_EQ(*got, r.want);
      continue;
    }
    ASSERT_FALSE(got.ok()) << r.path << " gave " << *got;
    EXPECT_TRUE(core::Is(got.error(), *r.sentinel)) << r.path << ": " << got.error().text();
    // Here want holds the expected message, not a path; when it is empty the sentinel alone is
    // checked.
    if (!r.want.empty()) {
      EXPECT_EQ(got.error().text(), r.want);
    }
  }
  // The missing-file cause must remain visible behind ErrInvalidPath, just as with CanonicalRoot.
  auto missing = ValidateContainedPath(roots, At("data/missing.csv"));
  EXPECT_TRUE(core::Is(missing.error(), core::ErrNotExist));
}

// Separates the two stages of the link check: the first hop judged as text, then the whole chain
// resolved on disk.
TEST_F(TreeTest, LinksUnderARoot) {
  MakeDir("root/sub");
  MakeDir("outside");
  MakeFile("root/sub/file");
  MakeLink("root/inside", "sub");
  MakeLink("root/absolute-inside", At("root/sub/file"));
  MakeLink("root/climb", "../../outside");
  MakeLink("root/system", "/etc/hostname");
  // No ".git" is created, so this link can be refused only through the text of its first hop.
  MakeLink("root/to-git", ".git");
  MakeLink("root/dangling", "sub/missing/x");
  // "hop" points to "hop2", which lies inside the root, and only "hop2" leads outside. Without
  // resolving the full chain, "hop" would pass.
  MakeLink("root/hop2", At("outside"));
  MakeLink("root/hop", "hop2");
  struct Row {
    std::string link;
    bool outside;
  };
  const std::vector<Row> rows = {
      {"root/inside", false},
      {"root/absolute-inside", false},
      {"root/climb", true},  // the relative target leaves the root
      {"root/system", true},
      {"root/to-git", true},     // the target is denied even though it is missing
      {"root/dangling", false},  // the first step stays inside; the rest cannot resolve
      {"root/hop", true},        // the first step is inside, the full chain is not
      {"root/sub/file", true},   // not a link: its target cannot be read
      {"root/nothing", true},
  };
  // A true result covers outside, denied and unreadable alike, which is why an ordinary file and a
  // missing name expect it too.
  for (const auto& r : rows) {
    EXPECT_EQ(isSymlinkOutsideOrDenied(At("root"), At(r.link)), r.outside) << r.link;
  }
}

}  // namespace
}  // namespace tessaron::localfs

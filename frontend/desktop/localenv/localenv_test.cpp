/*
 * Writes small .env files into a temporary folder, loads them into the test process's own
 * environment and reads the variables back. The cases cover the line syntax, error texts,
 * precedence over existing variables, child environments, the line length limit, the folder order
 * and the ownership and mode checks. Since the environment is shared by the whole process, the
 * fixture clears its variables before and after each test. Where loading should stop or a file be
 * skipped, a second variable set further on shows whether that happened.
 */
#include "frontend/desktop/localenv/localenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/files.h"
#include "platform/process/process.h"
#include "testing/required.h"

namespace tessaron::localenv {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and a clean set of variables. A variable that a new test sets
// belongs in kVars, or its value leaks into later tests and the loader will refuse to replace it.
class LocalEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/localenv-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* k : kVars) ::unsetenv(k);
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (const char* k : kVars) ::unsetenv(k);
  }
  // The default mode passes the loader's permission check, so tests about syntax are not stopped
  // by it.
  void Write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
    fs::create_directories(p.parent_path());
    ASSERT_FALSE(core::WriteFileAtomic(p, text, mode));
  }
  // Makes a missing variable distinguishable from one that is set but empty, a difference the
  // loader depends on.
  static std::string Env(const char* k) {
    const char* v = std::getenv(k);
    return v ? v : "<unset>";
  }
  static constexpr const char* kVars[] = {"LE_A",      "LE_B",   "LE_C",     "LE_D",
                                          "LE_E",      "LE_F",   "export",   "_LE_U",
                                          "LÉ_ACCENT", "LE_OWN", "LE_LOADED"};
  fs::path root_;
};

TEST_F(LocalEnvTest, LineRules) {
  struct Case {
    const char* line;
    const char* var;
    const char* want;  // value after loading; "<unset>" when the line sets nothing
    bool ends_loading;
  } cases[] = {
      {"export LE_A=one", "LE_A", "one", false},
      {"export LE_A", "LE_A", "<unset>", true},
      {"export", "export", "<unset>", true},
      {"export=v", "export", "v", false},
      {"LE_A   =   word #note", "LE_A", "word", false},
      {"LE_A=we#rd", "LE_A", "we#rd", false},
      {"LE_A=\"quoted\" # note", "LE_A", "<unset>", true},
      {"1LE=x", "1LE", "<unset>", true},
      {"_LE_U=x", "_LE_U", "x", false},
      {"LÉ_ACCENT=x", "LÉ_ACCENT", "x", false},
      {"LE-A=x", "LE-A", "<unset>", true},
      {"LE_A='a\\nb'", "LE_A", "a\\nb", false},
      {"LE_A=\"a\\nb\"", "LE_A", "a\nb", false},
      {"LE_A=\"\\u00e9\\x41\\101\\t\"", "LE_A",
       "\xc3\xa9"
       "AA\t",
       false},
      {"LE_A=\"bad\\q\"", "LE_A", "<unset>", true},
      {"LE_A=\"in\"side\"", "LE_A", "<unset>", true},
      {"LE_A='open", "LE_A", "<unset>", true},
      {"LE_A='", "LE_A", "<unset>", true},
      {"LE_A=", "LE_A", "", false},
      {"\xEF\xBB\xBFLE_A=bom", "LE_A", "bom", false},
      {"LE_A=crlf\r", "LE_A", "crlf", false},
      {"  # comment", "LE_A", "<unset>", false},
  };
  for (const auto& c : cases) {
    ::unsetenv(c.var);
    ::unsetenv("LE_F");
    fs::path p = root_ / ".env";
    // A sentinel line after the case shows whether loading went on.
    Write(p, std::string(c.line) + "\nLE_F=after\n");
    core::Error err = loadEnvFile(p);
    EXPECT_EQ(Env(c.var), c.want) << c.line;
    // Loading stops exactly when an error is returned, so one flag serves both this check and the
    // sentinel check.
    EXPECT_EQ(static_cast<bool>(err), c.ends_loading) << c.line << " → " << err.text();
    EXPECT_EQ(Env("LE_F"), c.ends_loading ? "<unset>" : "after") << c.line;
    ::unsetenv(c.var);
  }
}

TEST_F(LocalEnvTest, ErrorTextsNameTheLine) {
  Write(root_ / ".env", "# one\n\nLE_A=1\nnot valid\n");
  // Comment and blank lines count too: the comment is 1, the blank 2, LE_A 3 and the bad entry 4.
  EXPECT_EQ(loadEnvFile(root_ / ".env").text(), "invalid environment entry on line 4");
  EXPECT_EQ(Env("LE_A"), "1");  // lines before the bad one stay applied
  Write(root_ / ".env", "LE_B=\"x\" # c\n");
  EXPECT_EQ(loadEnvFile(root_ / ".env").text(),
            "invalid value for LE_B on line 1: unterminated double-quoted value");
}

TEST_F(LocalEnvTest, NeverOverridesTheEnvironment) {
  ::setenv("LE_A", "", 1);  // set, even though empty
  ::setenv("LE_B", "kept", 1);
  // LE_B has no closing quote and would fail if it were parsed. The second LE_C finds the name set
  // by the first and is skipped in the same way.
  Write(root_ / ".env", "LE_A=file\nLE_B=\"broken\nLE_C=first\nLE_C=second\n");
  EXPECT_FALSE(loadEnvFile(root_ / ".env"));  // the broken value is never looked at
  EXPECT_EQ(Env("LE_A"), "");
  EXPECT_EQ(Env("LE_B"), "kept");
  EXPECT_EQ(Env("LE_C"), "first");
}

// Sets one variable as the user and one through the file, then asks for a child's environment: the
// first must pass through with the user's value, and the second must be held back although this
// process can read it.
TEST_F(LocalEnvTest, WhatTheFileSetReachesNoChild) {
  ::setenv("LE_OWN", "user", 1);
  Write(root_ / ".env", "LE_OWN=file\nLE_LOADED=token\n");
  EXPECT_FALSE(loadEnvFile(root_ / ".env"));
  EXPECT_EQ(Env("LE_LOADED"), "token");
  std::vector<std::string> child = process::ChildEnvironment({});
  auto has = [&](const std::string& entry) {
    return std::find(child.begin(), child.end(), entry) != child.end();
  };
  EXPECT_TRUE(has("LE_OWN=user"));
  EXPECT_FALSE(has("LE_LOADED=token"));
}

TEST_F(LocalEnvTest, LongLineEndsLoading) {
  // With its name the line has 5 + 65536 = 65541 bytes, above the limit; the LE_D line further
  // down has 5 + 65530 = 65535 and just fits.
  Write(root_ / ".env", "LE_A=1\nLE_B=" + std::string(65536, 'x') + "\nLE_C=3\n");
  EXPECT_TRUE(loadEnvFile(root_ / ".env"));
  EXPECT_EQ(Env("LE_A"), "1");
  EXPECT_EQ(Env("LE_C"), "<unset>");
  Write(root_ / ".env", "LE_D=" + std::string(65530, 'x') + "\n");
  EXPECT_FALSE(loadEnvFile(root_ / ".env"));
}

TEST_F(LocalEnvTest, SearchRoots) {
  fs::path deep = root_;
  // The folder lies 13 levels below root_, one more than a walk covers: entry 0 is at depth 13 and
  // entry 11 at depth 2, so d0 itself is not searched.
  for (int i = 0; i < 13; ++i) deep /= "d" + std::to_string(i);
  auto roots = envSearchRootsFrom(deep, root_ / "bin");
  ASSERT_GE(roots.size(), 13u);
  EXPECT_EQ(roots[0], deep);
  EXPECT_EQ(roots[11], root_ / "d0" / "d1");  // the 11th ancestor is the last from this start
  EXPECT_EQ(roots[12], root_ / "bin");        // then the executable's start
  EXPECT_EQ(roots[13], root_);                // the 12th ancestor is reached from there
  // Same folder for both starts: searched once; "/" ends a walk early.
  auto same = envSearchRootsFrom("/a/b/", "/a/b");
  EXPECT_EQ(same, (std::vector<fs::path>{"/a/b", "/a", "/"}));
}

TEST_F(LocalEnvTest, FirstExistingFileWinsEvenWhenMalformed) {
  fs::path work = root_ / "work", exe = root_ / "exe";
  // The valid LE_A before the bad line stays set, while neither the rest of this file nor the next
  // folder's file is used.
  Write(work / ".env", "LE_A=work\nbad line\nLE_B=never\n");
  Write(exe / ".env", "LE_C=exe\n");
  fs::create_directories(root_ / "empty");
  loadFirstEnv({root_ / "empty", work, exe});
  EXPECT_EQ(Env("LE_A"), "work");
  EXPECT_EQ(Env("LE_B"), "<unset>");
  EXPECT_EQ(Env("LE_C"), "<unset>");  // the search ended at the malformed file
}

// A file another user could have written is skipped as if absent, and the search goes on to
// the next folder. Each case changes one thing of an otherwise trusted file.
TEST_F(LocalEnvTest, FileAnotherUserCouldHaveWrittenIsSkippedAsAbsent) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // kSelf: the file stays ours
    bool trusted;
  };
  constexpr uid_t kSelf = static_cast<uid_t>(-1);
  // Distinct from the user running the tests and from root, the two owners the loader accepts.
  constexpr uid_t kOther = 4242;  // no such user needed: only the number counts
  const Case cases[] = {
      {"owner-only", 0600, kSelf, true},          {"readable by all", 0644, kSelf, true},
      {"writable by all", 0666, kSelf, false},    {"writable by the group", 0620, kSelf, false},
      {"writable by others", 0602, kSelf, false}, {"owned by another user", 0600, kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = root_ / c.name;
    fs::path work = dir / "work", exe = dir / "exe";
    // The work file sets only LE_A and the exe file only LE_B, so the variables tell which of the
    // two was loaded.
    Write(work / ".env", "LE_A=planted\n");
    // The mode given at creation can be narrowed by the umask, which could turn 0666 into 0644 and
    // spoil the case.
    ASSERT_EQ(::chmod((work / ".env").c_str(), c.mode), 0);  // past the umask
    // Changing the owner needs privileges. This case stands last in the table, so the mode cases
    // have already been checked when the test is skipped here.
    if (c.owner != kSelf && ::chown((work / ".env").c_str(), c.owner, ::getegid()) != 0) {
      TESSARON_SKIP_UNLESS_CI("a file of another owner needs root to make");
    }
    Write(exe / ".env", "LE_B=trusted\n");
    ::unsetenv("LE_A");
    ::unsetenv("LE_B");
    loadFirstEnv({work, exe});
    if (c.trusted) {
      EXPECT_EQ(Env("LE_A"), "planted");
      EXPECT_EQ(Env("LE_B"), "<unset>");
    } else {
      EXPECT_EQ(Env("LE_A"), "<unset>");
      EXPECT_EQ(Env("LE_B"), "trusted");
      // Loading the file directly confirms that it was passed over as absent, not because of some
      // other error.
      EXPECT_TRUE(core::Is(loadEnvFile(work / ".env"), core::ErrNotExist));
    }
  }
}

}  // namespace
}  // namespace tessaron::localenv

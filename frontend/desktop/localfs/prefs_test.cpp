/*
 * Exercises the policy file on a real file system: naming, saving, loading and wiping, each inside
 * a temporary folder created for that test. Expected bytes, permission modes and error texts are
 * written out literally, so a change in format or wording shows up here. The last file-based test
 * starts a separate saver program, kills it at varying moments and loads what it left behind. An
 * error object converts to true on failure, which is why successful calls are checked with
 * EXPECT_FALSE or ASSERT_FALSE.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/time.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, held in dir_, with helpers that take names relative to it or
// full paths.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Links are resolved once here, so the paths compared as text do not depend on whether /tmp is
    // itself a link.
    dir_ = fs::canonical(tmpl).string();
  }
  // The environment belongs to the whole process, so the variable is cleared here even if a test
  // stopped early; otherwise it would leak into the next one.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }
  std::string At(const std::string& rel) const { return dir_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& data) {
    // A fatal assertion in a helper leaves only the helper; the calling test records the failure
    // and runs on.
    ASSERT_FALSE(core::WriteFileAtomic(At(rel), data, 0600));
  }
  // A failed read yields a visible marker, so a comparison fails with readable output instead of
  // stopping on an absent value.
  std::string Read(const std::string& path) { return core::ReadFile(path).value_or("<missing>"); }
  // Hidden names are counted too, which is how a leftover temporary file, whose name starts with a
  // dot, would be noticed.
  int Entries(const std::string& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
  mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(PrefsTest, PathForIdentity) {
  EXPECT_EQ(*PrefsPathForIdentity(dir_, "org_2x", "user_7"),
            At("Tessaron/localfs/a46924ed25f5a055.json"));
  // Spaces around the parts and a redundant "/./" in the folder must lead to the same file as
  // above.
  EXPECT_EQ(*PrefsPathForIdentity(dir_ + "/./", "  org_2x\t", " user_7 "),
            At("Tessaron/localfs/a46924ed25f5a055.json"));
  // With both parts empty, the hashed text is the single NUL separator; this is allowed because a
  // folder was given.
  EXPECT_EQ(*PrefsPathForIdentity(dir_, "", ""), At("Tessaron/localfs/6e340b9cffb37a98.json"));

  ::setenv("XDG_CONFIG_HOME", At("config").c_str(), 1);
  EXPECT_EQ(*PrefsPathForIdentity("", "org_2x", "user_7"),
            At("config/Tessaron/localfs/a46924ed25f5a055.json"));
  // Without a folder and with a blank subject, the call must fail before the configuration folder
  // is looked up.
  auto blank = PrefsPathForIdentity(" ", "org_2x", "  ");
  ASSERT_FALSE(blank.ok());
  EXPECT_TRUE(core::Is(blank.error(), ErrInvalidPath));
  EXPECT_EQ(blank.error().text(),
            "localfs: invalid file path: subject identity required for user config path");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  auto relative = PrefsPathForIdentity("", "org_2x", "user_7");
  ASSERT_FALSE(relative.ok());
  // Only the prefix added by PrefsPathForIdentity is checked; the rest is the wording of the
  // lookup beneath it.
  EXPECT_EQ(relative.error().text().rfind("localfs: resolve user config dir: ", 0), 0u)
      << relative.error().text();

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative folder is resolved against the working directory. The added 4 is the length of
  // "/cfg", and a failed call becomes an empty text that cannot match.
  EXPECT_EQ(PrefsPathForIdentity("cfg", "t", "s").value_or("").substr(0, std::strlen(cwd) + 4),
            std::string(cwd) + "/cfg");
}

TEST_F(PrefsTest, SavedBytesAndModes) {
  // All four folders above the file are missing at this point, so one save has to create the whole
  // chain.
  const std::string path = At("new/deeper/Tessaron/localfs/a46924ed25f5a055.json");
  PersistedPrefs prefs;
  prefs.Roots = {"/home/ana/R&D", "/home/ana/<Q3>"};
  prefs.UpdatedAt = "2026-03-05T14:07:09Z";
  ::umask(022);
  ASSERT_FALSE(SavePrefsAtomic(path, prefs));
  // Fixes the exact bytes: key order, two-space indent, HTML characters as escapes, empty lists as
  // [] and a final newline.
  EXPECT_EQ(Read(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"roots\": [\n"
            "    \"/home/ana/R\\u0026D\",\n"
            "    \"/home/ana/\\u003cQ3\\u003e\"\n"
            "  ],\n"
            "  \"paused_paths\": [],\n"
            "  \"excluded_paths\": [],\n"
            "  \"updated_at\": \"2026-03-05T14:07:09Z\"\n"
            "}\n");
  EXPECT_EQ(prefs.Version, 0);  // the caller's copy is untouched
  EXPECT_EQ(Mode(path), 0600u);
  for (std::string d :
       {"new", "new/deeper", "new/deeper/Tessaron", "new/deeper/Tessaron/localfs"}) {
    EXPECT_EQ(Mode(At(d)), 0700u) << d;
  }
  // Read back, the escapes decode as usual.
  auto loaded = LoadPrefs(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_TRUE(loaded->Found);
  EXPECT_EQ(loaded->Prefs.Roots, prefs.Roots);

  // An existing folder is narrowed to 0700; a second save leaves one file and no temporary one.
  ::chmod(At("new/deeper/Tessaron/localfs").c_str(), 0755);
  PersistedPrefs now;
  // The default object has no time and no version, so this save must fill in both; the checks
  // after the reload look for them.
  ASSERT_FALSE(SavePrefsAtomic(path, now));
  EXPECT_EQ(Mode(At("new/deeper/Tessaron/localfs")), 0700u);
  EXPECT_EQ(Entries(At("new/deeper/Tessaron/localfs")), 1);
  loaded = LoadPrefs(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->Prefs.Version, 1);
  EXPECT_TRUE(loaded->Prefs.Roots.empty());
  auto when = core::ParseRFC3339(loaded->Prefs.UpdatedAt);
  ASSERT_TRUE(when.ok()) << loaded->Prefs.UpdatedAt;
  EXPECT_EQ(loaded->Prefs.UpdatedAt.size(), 20u);  // whole seconds, "Z"
  // The minute of tolerance allows for a slow run while still showing that the time came from the
  // clock.
  EXPECT_LT(std::chrono::abs(core::SystemClock().Now() - *when), std::chrono::minutes(1));
  EXPECT_NE(Read(path).find("\"paused_paths\": [],\n  \"excluded_paths\": [],"), std::string::npos);
}

TEST_F(PrefsTest, FailedSavesLeaveTheEarlierFileAndNoTemporaryFile) {
  EXPECT_EQ(SavePrefsAtomic("  ", {}).text(), "localfs: invalid file path: empty prefs path");

  // A regular file stands where the folder should be, so creating the folder fails before any
  // temporary file is opened.
  Write("plain", "x");
  core::Error err = SavePrefsAtomic(At("plain/prefs.json"), {});
  EXPECT_EQ(err.text(), "localfs: create prefs dir: mkdir " + At("plain") + ": not a directory");

  // The target is a folder: the rename fails, the temporary file goes, the folder stays.
  fs::create_directories(At("cfg/taken.json/inner"));
  Write("cfg/other.json", "earlier");
  err = SavePrefsAtomic(At("cfg/taken.json"), {});
  // The middle of the temporary name is random, so the message is checked in two pieces, before
  // and after it.
  EXPECT_EQ(err.text().rfind("localfs: rename prefs: rename " + At("cfg/.localfs-prefs-"), 0), 0u)
      << err.text();
  EXPECT_NE(err.text().find(".tmp " + At("cfg/taken.json") + ": is a directory"), std::string::npos)
      << err.text();
  // The system error number must survive the wrapping, so that callers can test for it without
  // parsing text.
  EXPECT_EQ(core::ErrnoOf(err), EISDIR);
  // The two entries are taken.json and other.json; a forgotten temporary file would make three.
  EXPECT_EQ(Entries(At("cfg")), 2);
  EXPECT_EQ(Read(At("cfg/other.json")), "earlier");
}

TEST_F(PrefsTest, LoadIsLenient) {
  // One input and its expected result. The defaults are what an empty document gives, so a row
  // lists only what differs; rows with ok unset are checked for the error prefix alone.
  struct Row {
    std::string name, content;
    bool ok;
    int64_t version = 1;
    std::vector<std::string> roots = {};
    std::string updated = "";
  };
  const std::vector<Row> rows = {
      {"empty object", "{}", true},
      {"null", "null", true},
      {"null with spaces", " \n null \n", true},
      {"version 7", R"({"version": 7})", true, 7},
      {"upper-case key", R"({"VERSION": 2})", true, 2},
      {"null list", R"({"roots": null, "paused_paths": null})", true},
      {"mixed case and unknown keys",
       R"({"Roots": ["/a", "R\u0026D"], "Updated_At": "2026-03-05T14:07:09Z", "extra": {"x": [1]}})",
       true,
       1,
       {"/a", "R&D"},
       "2026-03-05T14:07:09Z"},
      {"the later of two keys wins", R"({"roots": ["/a"], "ROOTS": ["/b"]})", true, 1, {"/b"}},
      {"a null element reads as empty text", R"({"roots": ["/a", null]})", true, 1, {"/a", ""}},
      {"invalid UTF-8 reads as U+FFFD", "{\"roots\": [\"/a\xff\"]}", true, 1, {"/a\xef\xbf\xbd"}},
      {"an invalid byte outside a text", "{\"roots\": []}\xff", false},
      {"empty file", "", false},
      {"list of the wrong type", R"({"roots": "/a"})", false},
      {"element of the wrong type", R"({"roots": [1]})", false},
      {"fractional version", R"({"version": 1.5})", false},
      {"version as text", R"({"version": "1"})", false},
      {"an array document", "[]", false},
      {"trailing data", "{} {}", false},
      {"cut short", R"({"roots": ["/a")", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Write("p.json", r.content);
    auto got = LoadPrefs(At("p.json"));
    if (!r.ok) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text().rfind("localfs: decode prefs: ", 0), 0u) << got.error().text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    // Found tells that a file was read, so it is set even when the content was just null.
    EXPECT_TRUE(got->Found);
    EXPECT_EQ(got->Prefs.Version, r.version);
    EXPECT_EQ(got->Prefs.Roots, r.roots);
    EXPECT_TRUE(got->Prefs.PausedPaths.empty());
    EXPECT_TRUE(got->Prefs.ExcludedPaths.empty());
    EXPECT_EQ(got->Prefs.UpdatedAt, r.updated);
  }

  auto missing = LoadPrefs(At("missing.json"));
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  // An absent file is a success with Found unset, in contrast to the folder below, which exists
  // but cannot be read as a file.
  EXPECT_FALSE(missing->Found);
  EXPECT_EQ(LoadPrefs(" ").error().text(), "localfs: invalid file path: empty prefs path");
  fs::create_directories(At("folder.json"));
  auto folder = LoadPrefs(At("folder.json"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(),
            "localfs: read prefs: read " + At("folder.json") + ": is a directory");
}

TEST_F(PrefsTest, Wipe) {
  EXPECT_FALSE(WipePrefs(""));
  EXPECT_FALSE(WipePrefs(At("missing.json")));

  // A second name of the same file shows that its bytes were overwritten before removal.
  Write("prefs.json", std::string(70000, 'p'));
  ASSERT_EQ(::link(At("prefs.json").c_str(), At("witness").c_str()), 0);
  // The 70000 bytes exceed two wipe chunks, so the loop must also handle a shorter last one.
  // Removing one name leaves the other, through which the zeros are read.
  EXPECT_FALSE(WipePrefs(At("prefs.json")));
  EXPECT_FALSE(fs::exists(At("prefs.json")));
  EXPECT_EQ(Read(At("witness")), std::string(70000, '\0'));

  Write("empty.json", "");
  // With size zero there is nothing to overwrite, so this goes straight to the removal.
  EXPECT_FALSE(WipePrefs(At("empty.json")));
  EXPECT_FALSE(fs::exists(At("empty.json")));

  // A link is removed itself; its target keeps its bytes.
  Write("target", "keep me");
  ASSERT_EQ(::symlink(At("target").c_str(), At("link.json").c_str()), 0);
  EXPECT_FALSE(WipePrefs(At("link.json")));
  EXPECT_FALSE(fs::is_symlink(At("link.json")));
  EXPECT_EQ(Read(At("target")), "keep me");

  fs::create_directories(At("full/x"));
  core::Error err = WipePrefs(At("full"));
  // The message must carry the reason from rmdir, not the one from the unlink attempted before it.
  EXPECT_EQ(err.text(), "remove " + At("full") + ": directory not empty");
  EXPECT_EQ(core::ErrnoOf(err), ENOTEMPTY);
  EXPECT_TRUE(fs::exists(At("full/x")));
  fs::create_directories(At("hollow"));
  EXPECT_FALSE(WipePrefs(At("hollow")));
  EXPECT_FALSE(fs::exists(At("hollow")));

  // A pipe is removed without waiting for a reader.
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(WipePrefs(At("pipe")));
  EXPECT_FALSE(fs::exists(At("pipe")));
}

TEST_F(PrefsTest, ASaverKilledAtAnyMomentLeavesAWholeFile) {
  const std::string path = At("cfg/prefs.json");
  const int roots = 3000;  // about 150 kB, so a save takes a while
  // The 40 rounds share one target file, so each saver after the first replaces what a killed one
  // left. The delays run from 0 to 3600 microseconds in 13 steps, each used at least three times.
  for (int round = 0; round < 40; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::execl(LOCALFS_PREFS_SAVER, LOCALFS_PREFS_SAVER, path.c_str(), std::to_string(roots).c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[16] = {};
    // The parent has closed its own write end, so if the child dies early the read returns 0
    // instead of blocking forever.
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);  // the first save is done
    ::close(pipefd[0]);
    ASSERT_GT(n, 0) << "the saver ended before its first save";
    // Vary the moment of the kill across the save's steps.
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 13)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by signal is the expected end. A normal exit means the saver could not start or a save
    // failed, and the status printed tells which.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own: " << status;

    auto loaded = LoadPrefs(path);
    ASSERT_TRUE(loaded.ok()) << "round " << round << ": " << loaded.error().text();
    ASSERT_TRUE(loaded->Found);
    const auto& list = loaded->Prefs.Roots;
    // A kill may leave temporary files in the folder, so only the target is examined: it must hold
    // the full count, which rules out a shortened list.
    ASSERT_EQ(list.size(), static_cast<size_t>(roots)) << "round " << round;
    // Cuts the first root at its last slash: /home/ana/R&D/round-5/folder-0 gives
    // /home/ana/R&D/round-5. If every root starts with that, the list comes from a single save.
    std::string marker = list.front().substr(0, list.front().rfind('/'));
    for (const auto& r : list) ASSERT_EQ(r.rfind(marker + "/", 0), 0u) << "mixed rounds: " << r;
    EXPECT_EQ(Mode(path), 0600u);
  }
}

// Calls the decoder directly, without a file, to show that an explicit 0 is raised to 1 while the
// other members are kept.
TEST(PrefsDecodeTest, VersionZeroReadsAsOne) {
  auto got = decodePrefs(R"({"version": 0, "excluded_paths": ["/x"]})");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Version, 1);
  EXPECT_EQ(got->ExcludedPaths, std::vector<std::string>{"/x"});
}

}  // namespace
}  // namespace tessaron::localfs

/*
 * Runs the file helpers against real files in a temporary folder that is made and removed around
 * each fixture test. An Error counts as true when something failed, so EXPECT_FALSE around a call
 * means it succeeded. One test starts a separate writer program and kills it to see what is left
 * on disk; others change the umask or environment variables, which belong to the whole process, so
 * these tests cannot share a process with threads that depend on them. The error texts are checked
 * apart, without the fixture.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/strings.h"

namespace tessaron::core {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/core-files-XXXXXX";
    // mkdtemp returns the local array itself; assigning it to dir_ copies the text, which must
    // outlive this function.
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FilesTest, BoundedReadRefusesLinksPipesAndFilesPastTheLimit) {
  fs::path file = dir_ / "notes.txt";
  ASSERT_FALSE(WriteFileAtomic(file, "0123456789"));
  // The limit is inclusive: ten bytes pass at 10 and fail at 9.
  EXPECT_EQ(*ReadFileBounded(file, 10), "0123456789");
  EXPECT_TRUE(Is(ReadFileBounded(file, 9).error(), ErrFileTooLarge));
  EXPECT_TRUE(Is(ReadFileBounded(dir_ / "missing", 10).error(), ErrNotExist));

  fs::create_symlink(file, dir_ / "link.txt");
  // The link's target is readable and within the limit, so the refusal is due to the link alone.
  EXPECT_EQ(ErrnoOf(ReadFileBounded(dir_ / "link.txt", 10).error()), ELOOP);
  // A folder can be opened for reading, so it is the file type check that turns it away.
  EXPECT_TRUE(Is(ReadFileBounded(dir_, 10).error(), ErrNotRegularFile));

  // A pipe with no writer would block an ordinary open and read for ever.
  fs::path fifo = dir_ / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Is(ReadFileBounded(fifo, 10).error(), ErrNotRegularFile));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // A file that reports more than the limit is refused unread; /proc files report 0 bytes, so
  // the read itself must stop one byte past the limit.
  EXPECT_TRUE(Is(ReadFileBounded("/proc/self/status", 16).error(), ErrFileTooLarge));
  // The reported size is 0, yet the contents arrive, because reading goes on until the end of the
  // file and not up to that size.
  EXPECT_FALSE(ReadFileBounded("/proc/self/status", 1 << 20)->empty());
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFileWithPrivateMode) {
  fs::path p = dir_ / "state.json";
  ASSERT_FALSE(WriteFileAtomic(p, "first"));
  ASSERT_FALSE(WriteFileAtomic(p, "second"));
  EXPECT_EQ(*ReadFile(p), "second");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mode comes from the default argument of WriteFileAtomic.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(Is(ReadFile(dir_ / "missing").error(), ErrNotExist));
  // The parent folder is missing and is not created, so the temporary file cannot be opened and
  // the call fails.
  EXPECT_TRUE(WriteFileAtomic(dir_ / "no" / "such" / "dir", "x"));
}

TEST_F(FilesTest, KilledWriterLeavesOldOrNewFileNeverATornOne) {
  fs::path p = dir_ / "big.bin";
  const size_t size = 4 << 20;
  // A complete file is in place before the first round, so a writer killed before its first rename
  // still leaves something whole to check.
  ASSERT_FALSE(WriteFileAtomic(p, std::string(size, 'z')));
  for (int round = 0; round < 5; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(CORE_ATOMIC_WRITER, CORE_ATOMIC_WRITER, p.c_str(), std::to_string(size).c_str(),
              nullptr);
      ::_exit(127);
    }
    // The delay grows from 20 to 88 ms in steps of 17, so the kill lands at different points of
    // the writer's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A writer that exited, including with 127 when it could not be started, was not interrupted,
    // and the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;
    auto data = ReadFile(p);
    ASSERT_TRUE(data.ok());
    ASSERT_EQ(data->size(), size);
    // A whole version is one byte repeated, so any byte that differs from the first shows two
    // versions mixed.
    EXPECT_EQ(data->find_first_not_of((*data)[0]), std::string::npos) << "mixed versions";
  }
}

TEST_F(FilesTest, PrivateFolderAndWipe) {
  // Neither a nor b exists yet, so creating the parent is covered as well.
  fs::path d = dir_ / "a" / "b";
  ::umask(022);
  ASSERT_FALSE(MkdirPrivate(d));
  struct stat st {};
  ASSERT_EQ(::stat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(d.c_str(), 0755);
  ASSERT_FALSE(MkdirPrivate(d));  // an existing folder is narrowed again
  ::stat(d.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::path f = d / "secret";
  ASSERT_FALSE(WriteFileAtomic(f, "sensitive"));
  EXPECT_FALSE(WipeFile(f));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(WipeFile(f));  // already gone is fine
}

TEST(PathErrorTest, ReadsAsTheSystemSaysAndKeepsErrnoAndSentinel) {
  // A null sentinel means that none of the three may match.
  struct Row {
    int code;
    std::string text;
    const Error* sentinel;
  };
  const std::vector<Row> rows = {
      {ENOENT, "open /x: no such file or directory", &ErrNotExist},
      {EACCES, "open /x: permission denied", &ErrPermission},
      {EPERM, "open /x: operation not permitted", &ErrPermission},
      {EEXIST, "open /x: file exists", &ErrExist},
      {ENOTEMPTY, "open /x: directory not empty", &ErrExist},
      {ENOTDIR, "open /x: not a directory", nullptr},
      {EIO, "open /x: input/output error", nullptr},
  };
  for (const auto& r : rows) {
    Error err = PathError("open", "/x", r.code);
    EXPECT_EQ(err.text(), r.text);
    EXPECT_EQ(ErrnoOf(err), r.code) << r.text;
    // Each row is tried against all three sentinels, so a match with the wrong one fails just like
    // a missing match.
    for (const Error* s : {&ErrNotExist, &ErrPermission, &ErrExist}) {
      EXPECT_EQ(Is(err, *s), s == r.sentinel) << r.text << " / " << s->text();
    }
  }
  EXPECT_EQ(ErrnoText(0), "success");
  EXPECT_EQ(ErrnoText(100000), "errno 100000");
  // The whole-file reader reports its failures the same way.
  Error missing = ReadFile("/nonexistent/tessaron").error();
  EXPECT_EQ(missing.text(), "open /nonexistent/tessaron: no such file or directory");
  EXPECT_EQ(ErrnoOf(missing), ENOENT);
}

TEST_F(FilesTest, UserFoldersFollowXdg) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(AppConfigDir()->string(), (dir_ / "cfg" / "Tessaron").string());
  EXPECT_FALSE(UserCacheDir().ok());  // a relative XDG path is refused
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", dir_.c_str(), 1);
  // With the XDG variable gone, the lookup falls back to the folder under $HOME.
  EXPECT_EQ(AppCacheDir()->string(), (dir_ / ".cache" / "Tessaron").string());
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(FilesTest, StateFolderFollowsXdg) {
  std::string home = GetEnv("HOME");
  std::string state = GetEnv("XDG_STATE_HOME");
  // Tells an unset variable from one set to an empty text, which the saved string alone cannot do.
  bool hadState = HasEnv("XDG_STATE_HOME");
  ::setenv("XDG_STATE_HOME", (dir_ / "st").c_str(), 1);
  EXPECT_EQ(UserStateDir()->string(), (dir_ / "st").string());
  EXPECT_EQ(AppStateDir()->string(), (dir_ / "st" / "Tessaron").string());
  EXPECT_FALSE(fs::exists(dir_ / "st"));  // named, not created
  ::setenv("XDG_STATE_HOME", "state", 1);
  EXPECT_FALSE(AppStateDir().ok());
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(AppStateDir()->string(), (dir_ / ".local" / "state" / "Tessaron").string());
  ::unsetenv("HOME");
  // With neither variable set there is nothing to build on, and the lookup fails rather than guess
  // a folder.
  EXPECT_FALSE(UserStateDir().ok());

  ::setenv("HOME", home.c_str(), 1);
  // The variable was unset above, so there is nothing to undo if it did not exist at the start.
  if (hadState) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
}

}  // namespace
}  // namespace tessaron::core

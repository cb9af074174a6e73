// The ledger and a second process: one killed inside its writes or between the steps of a
// migration, and one that finds the folder held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "frontend/desktop/terminalconnector/ledger_test_support.h"
#include "testing/wait.h"

// Starts a helper program as a separate process and checks what it leaves in a ledger's folder
// when it is killed or refused. The tests give the helper a temporary folder, read its output over
// a pipe and collect its exit status, then look at the stored records and files from this process.
// A killed helper has to be reaped before the folder is opened here, because its lock lasts until
// the process is gone.
extern char** environ;

namespace tessaron::terminalconnector {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

const core::Context kCtx;

// The helper program with its standard output read line by line.
class Helper {
 public:
  // The argv pointers lead into the strings of args, which is taken by value and so outlives the
  // spawn.
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    // With both ends close-on-exec, the child keeps only the copy made on descriptor 1. Once this
    // side closes fds[1], the child's end shows up as end of output instead of a wait for the
    // whole bound.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char*> argv{const_cast<char*>(LEDGER_CHILD)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, LEDGER_CHILD, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Helper() {
    // A test that stops early can leave the child running, so it is killed and reaped here. After
    // a reap the pid may belong to another process and must not be signalled.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)Status();
    }
    ::close(out_);
  }

  // The next line, or empty at the end of the output or after the bound.
  std::string Line(std::chrono::milliseconds bound = testing::kWaitBound) {
    // The deadline is set once, so output arriving in pieces cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Buffered text is served first: if one read brings "1\n2\n3", two calls return "1" and "2",
      // and "3" stays until its newline arrives.
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // Blocks until the child ends. Call it once per child: a second waitpid would fail and leave 0,
  // which reads as exit code 0.
  int Status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

TEST(LedgerCrashTest, AWriterKilledMidLoopLeavesItsLastCommittedRecord) {
  TempDir d;
  Helper helper({"write-loop", d.path().string()});
  std::string first = helper.Line();
  ASSERT_TRUE(first.starts_with("op ")) << first;
  std::string op = first.substr(3);
  int64_t last = 0;
  // The helper prints a count after its write has returned, so reading 40 means that the stored
  // count cannot be lower.
  while (last < 40) {
    std::string line = helper.Line();
    ASSERT_FALSE(line.empty() || line.starts_with("error")) << line;
    last = std::stoll(line);
  }
  helper.Kill();
  EXPECT_TRUE(WIFSIGNALED(helper.Status()));

  // The lock went with the process; the store holds every write that returned, perhaps one more.
  auto l = testing::Open(d.path());
  ASSERT_TRUE(l);
  auto effect = l->Effect(kCtx, op);
  ASSERT_TRUE(effect.ok()) << effect.error().text();
  EXPECT_GE(effect->Bytes, last);
  EXPECT_LE(effect->Bytes, last + 1);
  auto lost = l->RecoverActive(kCtx);
  ASSERT_TRUE(lost.ok());
  // The helper left its three sessions running, and recovery has to report them all.
  ASSERT_EQ(lost->size(), 3u);
  for (const Session& s : *lost) {
    EXPECT_EQ(l->Session(kCtx, s.ID)->State, kStateLost);
    EXPECT_TRUE(s.OutputIncomplete);
  }
}

TEST(LedgerCrashTest, ASecondProcessIsRefusedAtOnce) {
  TempDir d;
  auto held = testing::Open(d.path());
  ASSERT_TRUE(held);
  Helper helper({"open", d.path().string()});
  EXPECT_EQ(helper.Line(), "terminal metadata is unavailable; do not repeat effects");
  EXPECT_LT(std::stoll(helper.Line()), 1000) << "milliseconds to the refusal";
  EXPECT_EQ(WEXITSTATUS(helper.Status()), 1);
  // Closing gives up the lock, so the next process gets in while this one lives on.
  ASSERT_FALSE(held->Close());
  Helper after({"open", d.path().string()});
  EXPECT_EQ(after.Line(), "opened");
}

TEST(LedgerCrashTest, AMigrationKilledAfterEachStepIsFinishedAndTheJournalKept) {
  const std::string legacy = testing::Read(fs::path(LEDGER_TESTDATA) / "legacy_journal.json");
  for (int step = 0; step <= 4; ++step) {
    TempDir d;
    // The older journal lies under the guard's own name. After step 0 it is only there; after step
    // 4 the guard has replaced it and only the backup holds it.
    ASSERT_FALSE(core::WriteFileAtomic(d / kGuardFile, legacy));
    Helper helper({"migrate", d.path().string(), std::to_string(step)});
    // The helper prints only when a step fails, so a line here would be its error.
    EXPECT_EQ(helper.Line(), "") << "step " << step;
    int status = helper.Status();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
    // The journal's content is somewhere whole at every point.
    EXPECT_TRUE(testing::Read(d / kGuardFile) == legacy || testing::Read(d / kBackupFile) == legacy)
        << "step " << step;

    auto l = openLedger(d.path(), {});
    ASSERT_TRUE(l.ok()) << "step " << step << ": " << l.error().text();
    EXPECT_EQ(*ledgerMeta(**l, kCtx, "migration"), kMigrationLegacy) << "step " << step;
    EXPECT_EQ(testing::Read(d / kBackupFile), legacy) << "step " << step;
    EXPECT_EQ((*l)->Session(kCtx, "0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10")->State, kStateLost)
        << "step " << step;
    LedgerGuard guard;
    // The strict decoder refuses the journal's keys, so success shows that the guard has taken its
    // place.
    ASSERT_FALSE(ledgerDecode(testing::Read(d / kGuardFile), &guard)) << "step " << step;
    EXPECT_EQ(guard.LedgerID, (*l)->ID()) << "step " << step;
  }
}

}  // namespace
}  // namespace tessaron::terminalconnector

/*
 * Runs real programs on pseudo-terminals through PtyProcess and checks their output, exit status,
 * size, interrupts, environment and the end of their session. In most tests a Reader collects the
 * output on its own thread while the test's thread types, interrupts, waits or closes. The process
 * is declared before its Reader, so the Reader is destroyed first and joins its thread while the
 * process still exists. Tests wait for a text or a marker before acting, which makes sure the
 * program has reached the state under test. What still runs in a session is read from /proc,
 * independently of PtyProcess.
 */
#include "platform/pty/pty.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/mutex.h"
#include "core/strings.h"
#include "platform/process/process.h"
#include "testing/process/process.h"
#include "testing/wait.h"

namespace tessaron::pty {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a process's output on a thread of its own, as a session's capture does.
class Reader {
 public:
  explicit Reader(PtyProcess* p)
      : process_(p), thread_([this, p] {
          char buf[4096];
          for (;;) {
            core::Result<size_t> n = p->Read(buf);
            // Taken only after Read has returned: holding the lock across a blocking read would
            // stall Text and Ended until the program printed something.
            core::MutexLock lock(mu_);
            if (!n.ok()) {
              // Set together with ended_ under one lock, so a caller that has seen Ended return
              // true finds the final error in End.
              end_ = n.error();
              ended_ = true;
              return;
            }
            text_.append(buf, *n);
          }
        }) {}
  // A test that failed while the program still runs would otherwise wait here for ever on a
  // read that nothing ends, and a failed check would show as the run's time limit.
  ~Reader() {
    // Close makes a blocked Read return ErrOutputEnded, which lets the loop return and the join
    // finish.
    if (!Ended()) process_->Close();
    thread_.join();
  }

  // Returns a copy, because the reading thread may append to text_ as soon as the lock is
  // released.
  std::string Text() {
    core::MutexLock lock(mu_);
    return text_;
  }
  bool Ended() {
    core::MutexLock lock(mu_);
    return ended_;
  }
  core::Error End() {
    core::MutexLock lock(mu_);
    return end_;
  }
  ::testing::AssertionResult WaitFor(const std::string& text) {
    ::testing::AssertionResult seen =
        testing::WaitUntil([&] { return Text().find(text) != std::string::npos; },
                           testing::kWaitBound, "output " + text);
    if (!seen) seen << "; the output so far: " << ::testing::PrintToString(Text());
    return seen;
  }
  ::testing::AssertionResult WaitEnd() {
    return testing::WaitUntil([&] { return Ended(); }, testing::kWaitBound, "the output's end");
  }

 private:
  core::Mutex mu_;
  std::string text_ TESSARON_GUARDED_BY(mu_);
  core::Error end_ TESSARON_GUARDED_BY(mu_);
  bool ended_ TESSARON_GUARDED_BY(mu_) = false;
  PtyProcess* process_;
  // Declared last because members are initialised in this order: the thread uses the mutex and the
  // text at once, so both must exist before it starts.
  std::thread thread_;
};

// Records a failure and returns null when the start fails; callers stop at ASSERT_TRUE(p) before
// using the pointer.
std::unique_ptr<PtyProcess> Start(StartOptions o) {
  auto p = PtyProcess::Start(o);
  EXPECT_TRUE(p.ok()) << p.error().text();
  return p.ok() ? std::move(*p) : nullptr;
}

std::unique_ptr<PtyProcess> Shell(const std::string& script) {
  return Start({.executable = "sh", .args = {"-c", script}});
}

// The processes of a session that still run (zombies, which hold nothing, do not count).
std::set<pid_t> SessionMembers(pid_t sid) {
  std::set<pid_t> members;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    std::string name = e->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = testing::ProcStat(static_cast<pid_t>(std::stol(name)));
    // The command name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    // The rest begins with a space, so field 0 is empty: " S 10 42 42" gives the state in
    // fields[1], the parent in [2], the group in [3] and the session, 42, in [4].
    auto fields = core::Split(std::string_view(text).substr(close + 1), ' ');
    if (fields.size() > 4 && fields[1] != "Z" && fields[4] == std::to_string(sid)) {
      members.insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  ::closedir(proc);
  return members;
}

// The listing itself holds one descriptor open, which is counted on each call and so cancels out
// when two counts are compared.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(PtyProcessTest, ReadsTheOutputAndTheExitStatus) {
  struct Case {
    std::string script;
    std::string output;
    int64_t code;
  };
  // The terminal turns the program's "\n" into "\r\n". In the second case $$ is the shell itself,
  // so it dies of SIGTERM (15) and the status is 128 + 15 = 143.
  for (const Case& c : {Case{"echo hi; exit 3", "hi\r\n", 3},
                        Case{"printf 'x'; kill -TERM $$", "x", 128 + SIGTERM}}) {
    auto p = Shell(c.script);
    ASSERT_TRUE(p);
    EXPECT_GT(p->PID(), 0);
    {
      // Must be reading before Wait is called: Wait closes the session, and with no reader Close
      // would drain the output itself and report it incomplete.
      Reader reader(p.get());
      core::Result<int64_t> code = p->Wait();
      ASSERT_TRUE(code.ok()) << code.error().text();
      EXPECT_EQ(*code, c.code) << c.script;
      ASSERT_TRUE(reader.WaitEnd());
      EXPECT_EQ(reader.Text(), c.output) << c.script;
      EXPECT_TRUE(core::Is(reader.End(), ErrOutputEnded));
    }
    EXPECT_FALSE(p->OutputIncomplete());
  }
}

// In sh -c the argument after the script becomes $0, so "two words" is $1 and "*" is $2. They come
// back unsplit and unexpanded only if no other shell handled them on the way.
TEST(PtyProcessTest, RunsInTheGivenFolderWithTheTerminalAsItsOwn) {
  fs::path dir = fs::temp_directory_path() / ("pty-cwd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto p = Start({.executable = "/bin/sh",
                  .args = {"-c",
                           "pwd; test -t 0 && test -t 1 && test -t 2 && echo tty; "
                           "ps -o sid= -p $$; echo \"$1|$2\"",
                           "sh", "two words", "*"},
                  .cwd = dir.string(),
                  .columns = 120,
                  .rows = 40});
  ASSERT_TRUE(p);
  Reader reader(p.get());
  EXPECT_EQ(*p->Wait(), 0);
  ASSERT_TRUE(reader.WaitEnd());
  // "tty" is printed only if standard input, output and error are all terminals, as the tests are
  // joined with &&.
  std::string want = dir.string() + "\r\ntty\r\n";
  EXPECT_EQ(reader.Text().substr(0, want.size()), want);
  EXPECT_NE(reader.Text().find(std::to_string(p->PID()) + "\r\n"), std::string::npos)
      << "the child leads a session of its own: " << reader.Text();
  EXPECT_NE(reader.Text().find("two words|*\r\n"), std::string::npos) << reader.Text();
  fs::remove_all(dir);
}

// Resize takes columns first while stty prints rows first, so Resize(132, 50) shows as "50 132".
// The script stops at read between the two sizes, which keeps the second stty from running before
// the resize.
TEST(PtyProcessTest, AResizeReachesTheProgram) {
  auto p = Shell("stty size; read line; stty size");
  ASSERT_TRUE(p);
  Reader reader(p.get());
  ASSERT_TRUE(reader.WaitFor("24 80\r\n"));
  ASSERT_FALSE(p->Resize(132, 50));
  size_t written = 0;
  // The terminal turns the typed carriage return into a newline, which completes the script's
  // read.
  ASSERT_FALSE(p->Write("\r", &written));
  EXPECT_EQ(written, 1u);
  ASSERT_TRUE(reader.WaitFor("50 132\r\n"));
  EXPECT_EQ(*p->Wait(), 0);
  // Wait has closed the process, so each later call is refused, and Write resets the count to 0.
  EXPECT_TRUE(core::Is(p->Resize(10, 10), ErrClosed));
  EXPECT_TRUE(core::Is(p->Write("x", &written), ErrClosed));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(core::Is(p->Interrupt(), ErrClosed));
}

TEST(PtyProcessTest, AnInterruptEndsTheForegroundProgram) {
  auto p = Start({.executable = "sleep", .args = {"100"}});
  ASSERT_TRUE(p);
  Reader reader(p.get());
  // An Error is true when it holds a failure, so EXPECT_FALSE means the byte was typed. SIGINT is
  // 2, so the status is 130.
  EXPECT_FALSE(p->Interrupt());
  EXPECT_EQ(*p->Wait(), 128 + SIGINT);
}

// "ready" is printed after the trap is set, so the interrupt cannot arrive too early. A signal
// ignored by the shell stays ignored in the sleep it starts.
TEST(PtyProcessTest, CloseEndsAProgramThatIgnoresTheInterrupt) {
  auto p = Shell("trap '' INT; echo ready; sleep 100");
  ASSERT_TRUE(p);
  Reader reader(p.get());
  ASSERT_TRUE(reader.WaitFor("ready"));
  EXPECT_FALSE(p->Interrupt());
  // The interrupt was typed and ignored; only Close ends the program.
  EXPECT_TRUE(kill(p->PID(), 0) == 0);
  p->Close();
  EXPECT_EQ(*p->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(SessionMembers(p->PID()).empty());
}

TEST(PtyProcessTest, AnInterruptThatCannotBeTypedIsReportedAndHeldUntilItIs) {
  // A program that reads nothing from a terminal without line editing: once its input is full
  // every write waits. It ignores the interrupts that still get in.
  auto p = Shell("trap '' INT; stty -icanon -echo; echo ready; exec sleep 100");
  ASSERT_TRUE(p);
  Reader reader(p.get());
  ASSERT_TRUE(reader.WaitFor("ready"));
  size_t written = 0;
  core::Error writeErr;
  std::thread writer([&] { writeErr = p->Write(std::string(1 << 20, 'a'), &written); });
  core::Error late;
  auto started = std::chrono::steady_clock::now();
  // The first interrupts may still get in while the input has room, so the loop repeats until one
  // fails. The clock restarts each time and measures only the failing call.
  for (int i = 0; i < 1000 && !late; ++i) {
    started = std::chrono::steady_clock::now();
    late = p->Interrupt();
  }
  EXPECT_TRUE(core::Is(late, ErrInterruptLate)) << late.text();
  // Interrupt gives up after 1 s; 900 ms leaves some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_TRUE(core::Is(p->Interrupt(), ErrInterruptBusy));
  // Ends the blocked Write with ErrClosed. The join must come before the checks, since the
  // writer's thread sets writeErr and written.
  p->Close();
  writer.join();
  EXPECT_TRUE(core::Is(writeErr, ErrClosed)) << writeErr.text();
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, size_t{1} << 20);
  EXPECT_EQ(*p->Wait(), 128 + SIGKILL);
}

TEST(PtyProcessTest, CloseLeavesNoProcessOfTheSession) {
  struct Case {
    std::string name;
    StartOptions options;
    std::string typed;  // typed once the program is ready
  };
  // An interactive bash gives each background job its own process group, which a kill of the
  // shell's group would miss. The typed rea''dy keeps the terminal's echo of the command from
  // matching: only the command's output reads "ready".
  const std::vector<Case> cases = {
      {"a shell waiting for a background job",
       {.executable = "sh", .args = {"-c", "sleep 300 & echo ready; sleep 300; wait"}},
       ""},
      {"an interactive bash with a job of its own group",
       {.executable = "bash", .args = {"--norc", "--noprofile", "-i"}, .env = {"PS1=$ "}},
       "sleep 300 &\rsleep 301 &\recho rea''dy\r"},
  };
  for (const Case& c : cases) {
    auto p = Start(c.options);
    ASSERT_TRUE(p) << c.name;
    Reader reader(p.get());
    size_t written = 0;
    if (!c.typed.empty()) {
      ASSERT_FALSE(p->Write(c.typed, &written)) << c.name;
    }
    ASSERT_TRUE(reader.WaitFor("ready\r\n")) << c.name;
    // Makes sure there is a job besides the shell; otherwise Close could pass with nothing to
    // clean up.
    ASSERT_TRUE(testing::WaitUntil([&] { return SessionMembers(p->PID()).size() >= 2; },
                                   testing::kWaitBound, "the session's jobs"))
        << c.name;
    p->Close();
    EXPECT_EQ(*p->Wait(), 128 + SIGKILL) << c.name;
    EXPECT_TRUE(testing::WaitUntil([&] { return SessionMembers(p->PID()).empty(); },
                                   testing::kWaitBound, "the session's end"))
        << c.name;
  }
}

TEST(PtyProcessTest, AMissingProgramFailsBeforeAnyTerminalIsMade) {
  size_t before = OpenDescriptors();
  auto p = PtyProcess::Start({.executable = "no-such-program-anywhere"});
  EXPECT_TRUE(core::Is(p.error(), process::ErrNotFound)) << p.error().text();
  // The length 3 keeps the NUL inside the string; built from the literal alone it would end after
  // "a".
  auto nul = PtyProcess::Start({.executable = "sh", .args = {std::string("a\0b", 3)}});
  EXPECT_EQ(core::ErrnoOf(nul.error()), EINVAL);
  auto badFolder = PtyProcess::Start({.executable = "sh", .cwd = "/no/such/folder"});
  EXPECT_EQ(core::ErrnoOf(badFolder.error()), ENOENT) << badFolder.error().text();
  // One count covers the three failed starts, so a terminal side left open by any of them shows
  // here.
  EXPECT_EQ(OpenDescriptors(), before);
}

// The script touches the marker after the echo, so once the marker exists the text is already in
// the terminal with nobody reading it.
TEST(PtyProcessTest, CloseBeforeAnyReadDrainsTheOutputAndSaysItIsIncomplete) {
  fs::path marker = fs::temp_directory_path() / ("pty-marker-" + std::to_string(::getpid()));
  auto p = Shell("echo unread; touch " + marker.string() + "; sleep 100");
  ASSERT_TRUE(p);
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(marker); }, testing::kWaitBound,
                                 "the child's marker"));
  auto started = std::chrono::steady_clock::now();
  p->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // drained, not timed out
  EXPECT_TRUE(p->OutputIncomplete());
  char buf[16];
  EXPECT_TRUE(core::Is(p->Read(buf).error(), ErrOutputEnded));
  fs::remove(marker);
}

TEST(PtyProcessTest, TheChildGetsTheDesktopsEnvironmentWithoutItsCredentials) {
  ::setenv("PTY_TEST_OWN", "desktop", 1);
  ::setenv("TESSARON_INFERENCE_TOKEN", "secret", 1);
  std::vector<std::string> given = {"PTY_TEST_OWN=request", "pty_test_own=lower", "=x", "x",
                                    "TERM=xterm-256color"};
  // With -0 entries end in NUL instead of a newline, so the terminal's newline conversion cannot
  // alter them.
  auto p = Start({.executable = "env", .args = {"-0"}, .env = given});
  ::unsetenv("TESSARON_INFERENCE_TOKEN");
  ::unsetenv("PTY_TEST_OWN");
  ASSERT_TRUE(p);
  Reader reader(p.get());
  EXPECT_EQ(*p->Wait(), 0);
  ASSERT_TRUE(reader.WaitEnd());
  std::set<std::string> got;
  std::string text = reader.Text();
  for (std::string_view e : core::Split(text, '\0')) {
    if (!e.empty()) got.emplace(e);
  }
  // Computed after both variables were unset here, yet it must equal what the child got: the given
  // PTY_TEST_OWN replaces the desktop's, and the token must not have been passed on.
  std::vector<std::string> want = process::ChildEnvironment(given);
  EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));
  EXPECT_TRUE(got.contains("PTY_TEST_OWN=request") && got.contains("pty_test_own=lower"));
  for (const auto& e : got) EXPECT_FALSE(e.starts_with("TESSARON_INFERENCE_TOKEN=")) << e;
}

}  // namespace
}  // namespace tessaron::pty

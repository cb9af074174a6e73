// The opener with a stand-in for xdg-open: a script that notes its argument and pid, then waits
// on a FIFO, so the test decides when the "application" has opened the file.
#include "platform/opener/opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "testing/wait.h"

namespace tessaron::opener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process that has exited and not been reaped stays in /proc as a zombie ("Z").
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  return !stat.good();
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/opener-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fifo_ = dir_ / "release";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    script_ = dir_ / "fake-open";
    std::ofstream(script_) << "#!/bin/sh\n"
                           << "echo \"$$ $1\" > '" << (dir_ / "started").string() << "'\n"
                           << "read line < '" << fifo_.string() << "'\n"
                           << "echo \"$1\" > '" << (dir_ / "opened").string() << "'\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, fifo_, script_;
};

TEST_F(OpenerTest, ReturnsOnceStartedAndReapsTheChildWhenItEnds) {
  Opener opener(script_.string());
  const std::string file = (dir_ / "a file; with $(spaces) & 'quotes'.csv").string();
  auto pid = opener.Open(file);
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  // Open has returned while the program still waits to "open" the file.
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "started"); }, 10s,
                                 "the program to start"));
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  auto started = core::ReadFile(dir_ / "started");
  ASSERT_TRUE(started.ok());
  // One argument, passed as it is: no shell ever read it.
  EXPECT_EQ(*started, std::to_string(*pid) + " " + file + "\n");
  EXPECT_EQ(::getpgid(*pid), *pid) << "the program runs in a process group of its own";

  std::ofstream(fifo_) << "go\n";
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "opened"); }, 10s,
                                 "the file to be opened"));
  EXPECT_TRUE(
      testing::WaitUntil([&] { return gone(*pid); }, 10s, "the ended program to be reaped"));
}

TEST_F(OpenerTest, AProgramThatCannotStartIsAnError) {
  Opener missing((dir_ / "no-such-program").string());
  auto r = missing.Open("/tmp/x.csv");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(core::ErrnoOf(r.error()), ENOENT) << r.error().text();
}

TEST_F(OpenerTest, StoppingLeavesAStillRunningProgramAlone) {
  pid_t pid = 0;
  {
    Opener opener(script_.string());
    auto r = opener.Open("/tmp/x.csv");
    ASSERT_TRUE(r.ok());
    pid = *r;
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "started"); }, 10s,
                                   "the program to start"));
  }  // the reaper stops without waiting for the program
  EXPECT_EQ(::kill(pid, 0), 0);
  std::ofstream(fifo_) << "go\n";
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "opened"); }, 10s,
                                 "the file to be opened"));
  // Nobody reaps it now but this test, as the process's exit would.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// The status the program ends with decides the answer; a program that stays (the application
// itself, run in the foreground) is a success once the bound has passed.
TEST_F(OpenerTest, OpenCheckedReadsTheProgramsStatus) {
  struct Case {
    const char* body;
    core::Error want;
  } cases[] = {
      {"exit 0", {}},
      {"echo 'xdg-open: no method available for opening' >&2; exit 3", ErrNoApplication},
      {"exit 4", ErrOpenFailed},
      {"kill -9 $$", ErrOpenFailed},
  };
  for (const Case& c : cases) {
    fs::path prog = dir_ / "status-open";
    std::ofstream(prog) << "#!/bin/sh\n" << c.body << "\n";
    fs::permissions(prog, fs::perms::owner_all);
    Opener opener(prog.string());
    core::Error err = opener.OpenChecked(core::Context::Background(), "/tmp/x.pdf", 10s);
    if (!c.want) {
      EXPECT_FALSE(err) << c.body << ": " << err.text();
    } else {
      EXPECT_TRUE(core::Is(err, c.want)) << c.body << ": " << err.text();
    }
  }

  Opener staying(script_.string());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(staying.OpenChecked(core::Context::Background(), "/tmp/x.csv", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "started"); }, 10s,
                                 "the program to start"));
  std::ofstream(fifo_) << "go\n";
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(dir_ / "opened"); }, 10s,
                                 "the file to be opened"));

  Opener missing((dir_ / "no-such-program").string());
  EXPECT_EQ(core::ErrnoOf(missing.OpenChecked(core::Context::Background(), "/tmp/x", 1s)), ENOENT);
}

}  // namespace
}  // namespace tessaron::opener

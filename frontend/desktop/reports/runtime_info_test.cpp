#include "frontend/desktop/reports/runtime_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/buildinfo.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::reports {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(RuntimeUpdateInfoTest, TheUpdatersRecordWithTheFeedCleaned) {
  core::Json none = runtimeUpdateInfo(nullptr);
  EXPECT_EQ(none["status"], "disabled");
  EXPECT_EQ(none["enabled"], false);
  EXPECT_EQ(none["feed_url"], "");
  core::Json record = {
      {"enabled", true},
      {"can_check", true},
      {"status", "available"},
      {"feed_url", "https://u:secret@downloads.example.com/production/linux/appcast.xml"},
      {"last_checked_at", "2026-12-16T14:06:05Z"},
      {"required_build", 900},
      {"required_detail", "Install the update."},
      {"checking", "not a boolean"}};
  core::Json u = runtimeUpdateInfo(record);
  EXPECT_EQ(u["enabled"], true);
  EXPECT_EQ(u["status"], "available");
  EXPECT_EQ(u["feed_url"], "https://downloads.example.com/production/linux/appcast.xml");
  EXPECT_EQ(u["required_build"], 900);
  EXPECT_EQ(u["required_detail"], "Install the update.");
  EXPECT_EQ(u["checking"], false);  // a value of the wrong type is not taken
  EXPECT_EQ(u.size(), none.size());
}

TEST(DiagnosticEndpointTest, CredentialsAndFragmentsAreRemoved) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"localhost:50051", "localhost:50051"},
      {"api.example.com:443", "api.example.com:443"},
      {"[::1]:50051", "[::1]:50051"},
      {"user:secret@api.example.com:443", "api.example.com:443"},
      {"//user:secret@api.example.com:443", "//api.example.com:443"},
      {"//api.example.com:443/v1", "//api.example.com:443/v1"},
      {"bob@//alice:secret@api.example.com:443", "unavailable"},
      {"https://user:secret@idp.example.com/v1?tenant=a#section",
       "https://idp.example.com/v1?tenant=a"},
      {"https://idp.example.com/v1#token=abc", "https://idp.example.com/v1"},
      {"https://idp.example.com/?", "https://idp.example.com/"},
      {"https://bob@issuer.example.com", "https://issuer.example.com"},
      {"HTTPS://Issuer.Example.com/Path", "https://Issuer.Example.com/Path"},
      {"dns:///api.example.com:443", "dns:///api.example.com:443"},
      {"https://idp.example.com/a b", "https://idp.example.com/a%20b"},
      {"http://host:port", "unavailable"},
      {"https://ho st/", "unavailable"},
      {"https://idp.example.com/%zz", "unavailable"},
      {"://nothing", "unavailable"},
      {"https://[::1/", "unavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnosticEndpoint(c.in), c.out) << c.in;
  }
}

// A working folder of the test's own; restores the old one afterwards.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST(GitDetailsTest, ReadFromARealRepository) {
  testing::TempHome home;
  fs::path repo = home.work() / "my-checkout";
  fs::create_directories(repo / "sub");
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    return testing::RunChild("/usr/bin/git", args, repo);
  };
  if (!fs::exists("/usr/bin/git")) TESSARON_SKIP_UNLESS_CI("git is not installed");
  ASSERT_EQ(git({"init", "-q", "-b", "feature/about"}).status, 0);
  ASSERT_EQ(git({"commit", "-q", "--allow-empty", "-m", "first"}).status, 0);
  std::string head = git({"rev-parse", "HEAD"}).out;
  while (!head.empty() && head.back() == '\n') head.pop_back();
  ASSERT_EQ(head.size(), 40u);

  {
    WorkingFolder in(repo / "sub");
    GitDetails d = readGitDetails();
    EXPECT_EQ(d.worktree, "my-checkout");
    EXPECT_EQ(d.branch, "feature/about");
    EXPECT_EQ(d.checkoutCommit, head);
    EXPECT_EQ(gitOutput({"rev-parse", "--abbrev-ref", "HEAD"}), "feature/about");
  }
  {
    // Detached: git names no branch, and says so with empty output.
    ASSERT_EQ(git({"checkout", "-q", "--detach"}).status, 0);
    WorkingFolder in(repo);
    GitDetails d = readGitDetails();
    EXPECT_EQ(d.branch, "");
    EXPECT_EQ(d.checkoutCommit, head);
  }
  {
    // Outside any repository every command fails.
    fs::create_directories(home.root() / "plain");
    home.Set("GIT_CEILING_DIRECTORIES", home.root().string());
    WorkingFolder in(home.root() / "plain");
    GitDetails d = readGitDetails();
    EXPECT_EQ(d.worktree, "");
    EXPECT_EQ(d.branch, "");
    EXPECT_EQ(d.checkoutCommit, "");
  }
}

// Fake `git` programs on PATH: what each does and what gitOutput answers for it.
TEST(GitDetailsTest, FailingMissingAndHungGitStayEmptyWithinTheLimit) {
  testing::TempHome home;
  fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  home.Set("PATH", bin.string());
  WorkingFolder in(home.work());

  // No git at all.
  auto start = Clock::now();
  EXPECT_EQ(gitOutput({"rev-parse", "HEAD"}), "");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

  struct Case {
    const char* name;
    const char* script;
    const char* answer;
  } cases[] = {
      {"answers", "printf '  %s\\n\\n' \"$*\"", "rev-parse HEAD"},
      {"exits non-zero", "echo partial; exit 3", ""},
      {"killed by a signal", "echo partial; kill -9 $$", ""},
      {"closes its output, then hangs", "exec >&-; sleep 30", ""},
  };
  // The fake comes first; the tools its scripts use come after it.
  home.Set("PATH", bin.string() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(bin / "git", c.script);
    EXPECT_EQ(gitOutput({"rev-parse", "HEAD"}, std::chrono::milliseconds(300)), c.answer);
  }

  // Three hung commands, each with a child of its own: the answer comes at the one limit, and
  // the children die with their git.
  fs::path pids = home.root() / "pids";
  writeScript(bin / "git", "sleep 30 & echo $! >> " + pids.string() + "; echo started; wait");
  start = Clock::now();
  GitDetails d = readGitDetails();
  auto took = Clock::now() - start;
  EXPECT_EQ(d.worktree, "");
  EXPECT_EQ(d.branch, "");
  EXPECT_EQ(d.checkoutCommit, "");
  EXPECT_GE(took, kGitTimeout - std::chrono::milliseconds(50));
  EXPECT_LT(took, kGitTimeout + std::chrono::milliseconds(700));

  std::ifstream list(pids);
  int pid = 0, count = 0;
  while (list >> pid) {
    ++count;
    // Gone, or a zombie waiting for a reaper that is not this process.
    auto gone = [pid] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    };
    EXPECT_TRUE(testing::WaitUntil(gone, std::chrono::seconds(1), "the sleeper to end"))
        << "sleeper " << pid << " outlived its git";
  }
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace tessaron::reports

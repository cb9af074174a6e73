/*
 * Runs the ticket-exec command in this process against a throwaway git repository, and checks its
 * exit status, its printed JSON and what it leaves on disk. The fixture builds the repository,
 * puts the gh stub on the PATH and writes the ticket payload, and each test then passes its own
 * arguments to run. The Git helper serves both the setup and the later look at branches. The
 * stub's gh.log lies beside it in bin_, so a test can tell whether gh was called and with what.
 */
#include "tools/pilotchat/ticketexec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "tools/pilotchat/driver.h"

namespace tessaron::pilotchat::driver {
namespace {

namespace fs = std::filesystem;

// Stands in for gh on the PATH: its version, and an issue address ending a sentence; each call's
// arguments go to gh.log, one per line.
constexpr const char* kGhStub = R"sh(#!/bin/sh
printf '%s\n' "$@" >> "$(dirname "$0")/gh.log"
if [ "$1" = "--version" ]; then echo "gh version 2.40.0"; exit 0; fi
echo "https://github.com/acme/widgets/issues/7."
)sh";

class PilotTicketExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Git helper starts git by this same absolute path, so its presence is settled before the
    // fixture builds anything.
    if (::access("/usr/bin/git", X_OK) != 0) {
      TESSARON_SKIP_UNLESS_CI("git is not installed at /usr/bin/git");
    }
    bin_ = home_.path("bin");
    fs::create_directories(bin_);
    // The write returns an error that is false on success, hence ASSERT_FALSE. Mode 0755 makes the
    // stub executable, without which a PATH search would pass it over.
    ASSERT_FALSE(core::WriteFileAtomic(bin_ / "gh", kGhStub, 0755));
    // The stub's folder comes first, so it wins over a gh installed in the system folders. Those
    // stay on the PATH because the stub itself calls dirname.
    home_.Set("PATH", bin_.string() + ":/usr/bin:/bin");
    // A git commit needs an author and a committer. Taking them from the environment spares the
    // temporary home a git configuration.
    for (const char* e : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) home_.Set(e, "T");
    for (const char* e : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      home_.Set(e, "t@example.com");
    }
    repo_ = home_.work() / "widgets";
    fs::create_directories(repo_);
    // Naming the branch keeps the result independent of git's configured default; a later check
    // expects HEAD to be refs/heads/main.
    Git({"init", "-q", "-b", "main"});
    ASSERT_FALSE(core::WriteFileAtomic(repo_ / "README.md", "widgets\n", 0644));
    Git({"add", "README.md"});
    Git({"commit", "-q", "-m", "first"});
    // The branch needs a commit to point at, so it follows the first commit. It is created without
    // a checkout, which leaves the repository on main.
    Git({"branch", "staging"});
    payload_ = home_.path("payload.json");
    core::Json p{{"kind", "meeting_ticket"},
                 {"meeting_title", "Weekly sync"},
                 {"target_repo", "widgets"},
                 {"target_repo_path", repo_.string()},
                 {"staging_branch", "staging"},
                 {"scope", "Add SSO to login"},
                 {"acceptance_criteria", core::Json::array({"SSO button shows"})}};
    ASSERT_FALSE(core::WriteFileAtomic(payload_, p.dump(), 0600));
  }

  // Runs git in repo_ unless another folder is given, and returns its trimmed output, so a ref
  // name compares equal without its newline. A failed command marks the test as failed but does
  // not stop it: the caller gets whatever was printed, or an empty text if the process could not
  // be run.
  std::string Git(const std::vector<std::string>& args, const fs::path& dir = {}) {
    auto out =
        process::Run(core::Context(), process::Command{.program = "/usr/bin/git",
                                                       .args = args,
                                                       .env = process::Environ(),
                                                       .timeout = std::chrono::seconds(20),
                                                       .dir = (dir.empty() ? repo_ : dir).string(),
                                                       .stderrToStdout = true});
    EXPECT_TRUE(out.ok() && out->exitCode == 0) << core::Join(args, " ");
    return out.ok() ? std::string(core::TrimSpace(out->stdoutText)) : "";
  }

  struct Ran {
    int rc;
    std::string out, err;
  };
  // Calls the driver directly instead of starting a program, keeping the two streams apart so a
  // test can check that one of them stayed empty.
  Ran run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int rc = driver::Run(args, out, err);
    return {rc, out.str(), err.str()};
  }

  testing::TempHome home_;
  fs::path bin_, repo_, payload_;
};

TEST_F(PilotTicketExec, ExecutesTheTicketInAGrantedRepository) {
  // The root is the parent of the widgets repository, so the grant covers the payload's
  // target_repo_path.
  Ran r = run({"ticket-exec", payload_.string(), "--task", "task-9", "--title", "Ticket: Add SSO",
               "--root", home_.work().string()});
  ASSERT_EQ(r.rc, 0) << r.out << r.err;
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ((*j)["state"], "completed");
  EXPECT_EQ((*j)["status"], "executed_issue_and_worktree");
  // The stub prints the address with a full stop after the 7, so this equality holds only if the
  // full stop was dropped.
  EXPECT_EQ((*j)["issue_url"], "https://github.com/acme/widgets/issues/7");
  EXPECT_EQ((*j)["result"]["issue_url"], "https://github.com/acme/widgets/issues/7");
  // Stops the test on a wrong count, since the next check reads index 3.
  ASSERT_EQ((*j)["steps"].size(), 4u);
  EXPECT_EQ((*j)["steps"][3]["state"], "completed");
  std::string branch = (*j)["feature_branch"];
  // Only the start of the branch name is fixed here. The "Ticket: " of the given title appears
  // neither in it nor in the issue title logged below.
  EXPECT_TRUE(core::HasPrefix(branch, "feat/add-sso-")) << branch;
  std::string worktree = (*j)["worktree_path"];
  EXPECT_EQ(Git({"symbolic-ref", "HEAD"}, worktree), "refs/heads/" + branch);
  // The original checkout must still be on main: the feature branch is checked out in the separate
  // worktree only.
  EXPECT_EQ(Git({"symbolic-ref", "HEAD"}), "refs/heads/main");
  auto log = core::ReadFile(bin_ / "gh.log");
  ASSERT_TRUE(log.ok());
  // Each argument starts a new line in the log, so neighbouring arguments show up as neighbouring
  // lines. The body holds line breaks of its own, so the scope heading and its text are one
  // argument.
  EXPECT_NE(log->find("issue\ncreate\n--title\nAdd SSO\n--body\n## Scope\nAdd SSO to login\n"),
            std::string::npos)
      << *log;
}

// Without the folder granted the gate refuses, and nothing runs.
TEST_F(PilotTicketExec, RefusesARepositoryOutsideTheGrant) {
  Ran r = run({"ticket-exec", payload_.string(), "--task", "task-9", "--title", "Add SSO"});
  EXPECT_EQ(r.rc, 1);
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out << r.err;
  EXPECT_EQ((*j)["state"], "failed");
  EXPECT_EQ((*j)["status"], "blocked_safety");
  EXPECT_EQ((*j)["steps"].size(), 3u);
  // The stub writes its log before it looks at its arguments, even for --version, so a missing
  // file means gh was never started.
  EXPECT_FALSE(fs::exists(bin_ / "gh.log"));
}

TEST_F(PilotTicketExec, UsageErrors) {
  // In turn: no payload, no task, no title, an unknown flag, and a second payload path.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"ticket-exec"},
           {"ticket-exec", payload_.string(), "--title", "T"},
           {"ticket-exec", payload_.string(), "--task", "t"},
           {"ticket-exec", payload_.string(), "--task", "t", "--title", "T", "--bogus"},
           {"ticket-exec", payload_.string(), "other.json", "--task", "t", "--title", "T"}}) {
    Ran r = run(bad);
    EXPECT_EQ(r.rc, 2) << core::Join(bad, " ");
    EXPECT_NE(r.err.find("usage: tessaron-pilot ticket-exec"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }
  // An array is valid JSON, and the flags are now complete, so this refusal concerns the payload's
  // content and gives status 1, not the usage status 2.
  ASSERT_FALSE(core::WriteFileAtomic(payload_, "[1]", 0600));
  Ran notObject = run({"ticket-exec", payload_.string(), "--task", "t", "--title", "T"});
  EXPECT_EQ(notObject.rc, 1);
  EXPECT_EQ(notObject.err, "tessaron-pilot: the payload is not a JSON object\n");
}

}  // namespace
}  // namespace tessaron::pilotchat::driver

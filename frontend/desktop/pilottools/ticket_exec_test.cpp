/*
 * Tests the ticket executor against a real git repository in a temporary home, with a shell script
 * in place of gh and a logging wrapper in front of git. The fixture builds the repository and puts
 * both scripts first on the PATH; a case then changes the mode, environment, payload or deps, runs
 * the executor and compares its result with the logs and the disk. After each case the fixture
 * checks that the repository's own folder is untouched. Plain text tests at the end cover the
 * Markdown body, address search, branch check, slug and hash without any process.
 */
#include "frontend/desktop/pilottools/ticket_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/process/process.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The absolute path bypasses the wrapper, so the git calls the tests make themselves never show up
// in the log of what the executor ran.
constexpr const char* kGit = "/usr/bin/git";

// Stands in for gh: records each call's arguments (NUL after each, a blank line after a call)
// and answers as GH_STUB_MODE says: "ok" prints an issue address ending a sentence, "nourl"
// prints none, "fail" fails as gh does without a login, "sleep" hangs with a child of its own.
constexpr const char* kGhStub = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\0' "$@" >> "$dir/gh.log"
printf '\n' >> "$dir/gh.log"
if [ "$1" = "--version" ]; then echo "gh version 2.40.0"; exit 0; fi
case "$GH_STUB_MODE" in
  ok) echo "Creating issue in acme/widgets"; echo "https://github.com/acme/widgets/issues/42." ;;
  nourl) echo "Creating issue in acme/widgets" ;;
  fail) echo "HTTP 401: Bad credentials (https://api.github.com/graphql)" >&2; exit 1 ;;
  sleep) sleep 60 & echo $! > "$dir/gh.child"; echo "waiting"; sleep 60 ;;
esac
)sh";

// Real git behind a wrapper on the PATH, so that a test can see every start point it was given.
constexpr const char* kGitWrapper = R"sh(#!/bin/sh
printf '%s\0' "$@" >> "$(dirname "$0")/git.log"
printf '\n' >> "$(dirname "$0")/git.log"
exec /usr/bin/git "$@"
)sh";

// The calls a stub recorded, each as its list of arguments.
std::vector<Strings> readCalls(const fs::path& log) {
  std::vector<Strings> calls;
  auto text = core::ReadFile(log);
  // No log means the script was never called, so cases can prove that nothing ran by comparing
  // with an empty list.
  if (!text.ok()) return calls;
  Strings current;
  std::string word;
  for (char c : *text) {
    // The NUL ends an argument, which lets an argument contain line feeds, as the issue body does.
    // A line feed counts as the end of a call only when no word has been started; an argument
    // beginning with one would be misread, and none here does.
    if (c == '\0') {
      current.push_back(word);
      word.clear();
    } else if (c == '\n' && word.empty()) {
      calls.push_back(current);
      current.clear();
    } else {
      word.push_back(c);
    }
  }
  return calls;
}

bool Alive(pid_t pid) { return testing::ProcessRunning(pid); }

// The repository has two commits: staging stays at the first and main moves on to the second. The
// commit of a new worktree therefore shows whether it was made from staging or from HEAD.
class TicketExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kGit, X_OK) != 0) TESSARON_SKIP_UNLESS_CI("git is not installed at /usr/bin/git");
    bin_ = home_.path("bin");
    fs::create_directories(bin_);
    // The functions return an error that is false on success, hence ASSERT_FALSE. Mode 0755 is
    // needed because the scripts are started as programs.
    ASSERT_FALSE(core::WriteFileAtomic(bin_ / "gh", kGhStub, 0755));
    ASSERT_FALSE(core::WriteFileAtomic(bin_ / "git", kGitWrapper, 0755));
    // bin_ comes first so that the scripts win over installed programs; the system folders stay
    // for sh, dirname and sleep, which the scripts call.
    home_.Set("PATH", bin_.string() + ":/usr/bin:/bin");
    home_.Set("GH_STUB_MODE", "ok");
    repo_ = home_.work() / "widgets";
    fs::create_directories(repo_);
    // The branch name is given outright, since git's default for a new repository depends on its
    // version and configuration.
    Git({"init", "-q", "-b", "main"});
    ASSERT_FALSE(core::WriteFileAtomic(repo_ / "README.md", "widgets\n", 0644));
    Git({"add", "README.md"});
    Git({"commit", "-q", "-m", "first"});
    // Has to come between the two commits; made after the second, staging and main would be equal
    // and the start point could not be told.
    Git({"branch", "staging"});
    ASSERT_FALSE(core::WriteFileAtomic(repo_ / "README.md", "widgets, second\n", 0644));
    Git({"commit", "-q", "-am", "second"});
    mainCommit_ = Git({"rev-parse", "refs/heads/main"});
    stagingCommit_ = Git({"rev-parse", "refs/heads/staging"});
    // Grants the parent of the repository, so everything under the work folder passes the place
    // check and a case must go elsewhere to be refused for it.
    deps_.grantedFolders = [this] { return Strings{home_.work().string()}; };
  }

  // Whatever a case did, the repository's own folder is still on main at the same commit, with
  // nothing changed in it.
  void TearDown() override {
    // SetUp may have stopped before there was a repository with two commits, and then these checks
    // would only add noise to the real failure.
    if (repo_.empty() || HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(Git({"rev-parse", "refs/heads/main"}), mainCommit_);
    EXPECT_EQ(Git({"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(Git({"status", "--porcelain"}), "");
  }

  std::string Git(const Strings& args, const fs::path& dir = {}) {
    // Author and committer are passed in the environment, so commits work without any git
    // configuration in the temporary home.
    Strings env = process::Environ();
    for (const char* e : {"GIT_AUTHOR_NAME=T", "GIT_AUTHOR_EMAIL=t@example.com",
                          "GIT_COMMITTER_NAME=T", "GIT_COMMITTER_EMAIL=t@example.com"}) {
      env.push_back(e);
    }
    auto out =
        process::Run(core::Context(), process::Command{.program = kGit,
                                                       .args = args,
                                                       .env = env,
                                                       .timeout = std::chrono::seconds(20),
                                                       .dir = (dir.empty() ? repo_ : dir).string(),
                                                       .stderrToStdout = true});
    // An EXPECT rather than an ASSERT, as the function returns a value: the case is marked failed
    // and goes on. A run that exits with an error still returns its output.
    EXPECT_TRUE(out.ok() && out->exitCode == 0)
        << core::Join(args, " ") << ": " << (out.ok() ? out->stdoutText : out.error().text());
    return out.ok() ? std::string(core::TrimSpace(out->stdoutText)) : "";
  }

  // The blank entry among the criteria is there on purpose: it must not become an empty checkbox
  // in the issue body.
  core::Json Payload(std::string branch) const {
    return core::Json{{"kind", "meeting_ticket"},
                      {"meeting_title", "Weekly sync"},
                      {"verbatim_quote", "We need SSO on the login page."},
                      {"target_repo", "widgets"},
                      {"target_repo_path", repo_.string()},
                      {"staging_branch", std::move(branch)},
                      {"scope", "Add SSO to login"},
                      {"acceptance_criteria", Strings{"SSO button shows", " ", "Login works"}},
                      {"local_exec", true}};
  }

  // The context has no deadline, so the only time limit in these cases is the one each command
  // gets from deps_.
  pilotchat::MeetingTicketResult Run(const core::Json& payload,
                                     const std::string& title = "Ticket: Fix login (SSO)!",
                                     const std::string& taskID = "task-1") {
    return executeApprovedMeetingTicketCore(core::Context(), deps_, taskID, title, payload);
  }

  // Spelled out here instead of asking the executor, so a change of the place where worktrees live
  // makes these cases fail.
  fs::path worktreeRoot() const { return home_.path("state") / "Tessaron" / "worktrees"; }
  std::vector<Strings> ghCalls() const { return readCalls(bin_ / "gh.log"); }
  // The start points of the "git worktree add" runs.
  Strings worktreeStarts() const {
    Strings starts;
    for (const Strings& call : readCalls(bin_ / "git.log")) {
      // The executor's call has six words: worktree, add, -b, branch, path, start. Index 5 is
      // therefore the start point, and the list shows the tries in order.
      if (call.size() == 6 && call[0] == "worktree" && call[1] == "add") starts.push_back(call[5]);
    }
    return starts;
  }
  // The scripts append to their logs, so without this a second run in the same case would be
  // counted together with the first.
  void ClearLogs() {
    fs::remove(bin_ / "gh.log");
    fs::remove(bin_ / "git.log");
  }

  testing::TempHome home_;
  fs::path bin_, repo_;
  std::string mainCommit_, stagingCommit_;
  TicketExecDeps deps_;
};

// The full success, compared field by field, and then the same ticket once more to show what a
// repeated run does.
TEST_F(TicketExecTest, IssueAndWorktreeOnANewBranchFromTheStagingBranch) {
  pilotchat::MeetingTicketResult r = Run(Payload("staging"));
  // The hash is taken over the issue title, which has already lost "Ticket:". Using the task title
  // here would give another branch name.
  std::string id = shortPilotExecID("task-1|Fix login (SSO)!");
  std::string branch = "feat/fix-login-sso-" + id;
  std::string path = (worktreeRoot() / ("fix-login-sso-" + id)).string();
  EXPECT_EQ(r.outcome, "completed");
  EXPECT_EQ(r.status, "executed_issue_and_worktree");
  EXPECT_EQ(r.issueURL, "https://github.com/acme/widgets/issues/42");
  EXPECT_EQ(r.featureBranch, branch);
  EXPECT_EQ(r.worktreePath, path);
  EXPECT_EQ(r.nextStep, "Isolated branch " + branch + " is ready at " + path +
                            ". Open PR targeting staging (main protected).");

  // gh ran in the repository with the title and the body as single arguments.
  std::vector<Strings> calls = ghCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], Strings{"--version"});
  // Comparing whole arguments shows that the title's brackets and the body's line feeds reached gh
  // unsplit.
  EXPECT_EQ(calls[1], (Strings{"issue", "create", "--title", "Fix login (SSO)!", "--body",
                               buildMeetingTicketIssueMarkdown("Fix login (SSO)!", "staging",
                                                               Payload("staging"))}));
  // A single start point: the staging branch worked at once and the fallback to HEAD was not used.
  EXPECT_EQ(worktreeStarts(), Strings{"staging"});

  // The worktree is its own folder on the new branch, made from the staging branch's commit.
  EXPECT_EQ(Git({"symbolic-ref", "HEAD"}, path), "refs/heads/" + branch);
  EXPECT_EQ(Git({"rev-parse", "HEAD"}, path), stagingCommit_);
  struct stat st {};
  // Both levels are checked, the state folder and the worktree folder in it, because an open
  // parent would let others replace what lies inside.
  ASSERT_EQ(::lstat(worktreeRoot().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(worktreeRoot().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(r.steps.size(), 4u);
  EXPECT_EQ(r.steps[0], (core::Json{{"id", "extract-ticket"},
                                    {"title", "Extract codebase ticket from meeting"},
                                    {"state", "completed"},
                                    {"output", "Extracted from \"Weekly sync\" for widgets."}}));
  EXPECT_EQ(r.steps[1]["output"], "Approved by you.");
  EXPECT_EQ(r.steps[2]["output"],
            "Created GitHub issue: https://github.com/acme/widgets/issues/42");
  EXPECT_EQ(r.steps[3]["title"], "Create isolated feature worktree (target: staging)");
  EXPECT_EQ(r.steps[3]["output"], "Created isolated worktree " + path + " on branch " + branch +
                                      " (target: staging; main protected).");
  // Comparing the whole dump also proves what is absent: a full success has neither "issue_error"
  // nor "worktree_error".
  EXPECT_EQ(r.result.dump(), core::Json({{"status", "executed_issue_and_worktree"},
                                         {"target_repo", "widgets"},
                                         {"target_repo_path", repo_.string()},
                                         {"staging_branch", "staging"},
                                         {"main_protected", true},
                                         {"next_step", r.nextStep},
                                         {"issue_url", r.issueURL},
                                         {"feature_branch", branch},
                                         {"worktree_path", path}})
                                 .dump());

  // The same task again: a second issue, but the branch is there already.
  ClearLogs();
  // Task and title are the same, so slug and hash give the same branch and path, and git refuses
  // to create the branch again.
  pilotchat::MeetingTicketResult again = Run(Payload("staging"));
  EXPECT_EQ(again.status, "partial_issue_only");
  EXPECT_EQ(again.outcome, "completed");
  EXPECT_EQ(again.issueURL, "https://github.com/acme/widgets/issues/42");
  EXPECT_EQ(again.worktreePath, "");
  EXPECT_EQ(again.featureBranch, "");
  // Two calls again, the version check and the creation: nothing holds back a second issue for the
  // same task.
  EXPECT_EQ(ghCalls().size(), 2u);
  // The staging branch is tried, then HEAD once.
  EXPECT_EQ(worktreeStarts(), (Strings{"staging", "HEAD"}));
  std::string error = again.result.value("worktree_error", "");
  // The executor's prefix is followed by git's own message, not by the exit status, as git did
  // print something.
  EXPECT_TRUE(error.starts_with("git worktree add failed: ")) << error;
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(again.nextStep,
            "GitHub issue created (https://github.com/acme/widgets/issues/42). "
            "Local worktree was not created (" +
                error + ").");
  EXPECT_EQ(again.steps[3]["state"], "failed");
  EXPECT_EQ(again.steps[3]["output"], error);
  EXPECT_FALSE(again.result.contains("worktree_path"));
}

// Covers the half success in which gh cannot be started at all, together with a ticket that names
// no branch.
TEST_F(TicketExecTest, WithoutGhOnlyTheWorktreeAndWithAFailingGhAndNoRootNeither) {
  // This takes both scripts off the PATH: git is now the real one and is not logged, and gh must
  // not be found.
  home_.Set("PATH", "/usr/bin:/bin");
  fs::remove(bin_ / "gh");
  // With a real gh installed the case would reach it and could try to create a true issue, so it
  // is skipped.
  if (::access("/usr/bin/gh", X_OK) == 0 || ::access("/bin/gh", X_OK) == 0) {
    GTEST_SKIP() << "a real gh is installed, so gh cannot be missing here";
  }
  pilotchat::MeetingTicketResult r = Run(Payload(""));
  EXPECT_EQ(r.status, "partial_local_worktree_only");
  EXPECT_EQ(r.outcome, "completed");
  EXPECT_EQ(r.issueURL, "");
  std::string issueError = r.result.value("issue_error", "");
  // The version check already fails, so the text says that gh is unavailable and not that creating
  // the issue failed.
  EXPECT_EQ(issueError, "gh CLI unavailable: process: program not found: gh");
  EXPECT_EQ(r.nextStep, "Isolated worktree ready at " + r.worktreePath + " on " + r.featureBranch +
                            ". GitHub issue was not created (" + issueError +
                            ") — run `gh auth login` or open the issue manually.");
  // An empty branch is replaced by the label in texts and result, while git is given HEAD, which
  // is the main commit checked below.
  EXPECT_EQ(r.result["staging_branch"], "staging (to confirm)");
  EXPECT_EQ(r.steps[3]["title"], "Create isolated feature worktree (target: staging (to confirm))");
  EXPECT_EQ(Git({"rev-parse", "HEAD"}, r.worktreePath), mainCommit_);
}

// Makes both halves fail in ways that do not depend on each other, so the final text must carry
// both reasons.
TEST_F(TicketExecTest, NeitherSucceedsWhenGhFailsAndTheWorktreeRootCannotBeMade) {
  home_.Set("GH_STUB_MODE", "fail");
  // A relative path in this variable is refused when the state folder is looked up, so there is no
  // place for worktrees and the executor stops that half early.
  home_.Set("XDG_STATE_HOME", "relative/state");
  pilotchat::MeetingTicketResult r = Run(Payload("staging"));
  EXPECT_EQ(r.status, "execution_failed");
  EXPECT_EQ(r.outcome, "failed");
  std::string issueError =
      "gh issue create failed: HTTP 401: Bad credentials (https://api.github.com/graphql)";
  std::string worktreeError =
      "failed to prepare worktree directory: path in $XDG_STATE_HOME is relative";
  EXPECT_EQ(r.result["issue_error"], issueError);
  EXPECT_EQ(r.result["worktree_error"], worktreeError);
  // The address in gh's complaint is no issue.
  EXPECT_EQ(r.issueURL, "");
  EXPECT_EQ(r.nextStep, "Neither GitHub issue nor local worktree succeeded (gh: " + issueError +
                            "; git: " + worktreeError + ").");
  EXPECT_EQ(r.steps[2], (core::Json{{"id", "create-github-issue"},
                                    {"title", "Create GitHub issue"},
                                    {"state", "failed"},
                                    {"output", issueError}}));
  EXPECT_TRUE(worktreeStarts().empty());  // git never ran

  // gh that answers without an address.
  home_.Set("GH_STUB_MODE", "nourl");
  // The stub exits with 0 here, so this is the branch where gh reports success but the output
  // holds no address.
  r = Run(Payload("staging"));
  EXPECT_EQ(r.result["issue_error"], "gh issue create returned without an issue URL");
}

// One ticket for each refusal of the gate, with the exact text, and then proof that no program ran
// and no folder was made.
TEST_F(TicketExecTest, ProtectedEmptyDeniedAndForeignTargetsAreRefusedBeforeAnythingRuns) {
  fs::path denied = home_.work() / "node_modules" / "pkg";
  // Has a ".git" so that the refusal can come only from the denied path and not from the later
  // work tree check. The link made next has a harmless name and the same target, which exercises
  // the check of the resolved path.
  fs::create_directories(denied / ".git");
  fs::create_symlink(denied, home_.work() / "linked");
  fs::path plain = home_.work() / "plain";
  // Lies inside the grant but has no ".git", so it passes every check except the last.
  fs::create_directories(plain);
  fs::path outside = home_.path("elsewhere");
  // The opposite of the plain folder: it looks like a work tree but lies outside the grant.
  fs::create_directories(outside / ".git");
  ASSERT_FALSE(core::WriteFileAtomic(home_.work() / "file", "x", 0644));

  struct Case {
    std::string path, branch, refusal;
  };
  // The paths and branches are chosen so that the wanted check is the first to fail. The blank
  // path comes with the protected branch "main", which shows that the path is judged first.
  const std::vector<Case> cases = {
      {repo_.string(), "origin/Main",
       "Refused execution: target branch \"origin/Main\" is protected (main/master is never "
       "modified)."},
      {repo_.string(), " refs/heads/master ",
       "Refused execution: target branch \"refs/heads/master\" is protected (main/master is "
       "never modified)."},
      {"  ", "main", "Refused execution: target_repo_path is empty."},
      {denied.string(), "staging",
       "Refused execution: target_repo_path \"" + denied.string() +
           "\" is blocked by local safety policy."},
      {(home_.work() / "missing").string(), "staging",
       "Refused execution: target repository path \"" + (home_.work() / "missing").string() +
           "\" is not an accessible local directory."},
      {(home_.work() / "file").string(), "staging",
       "Refused execution: target repository path \"" + (home_.work() / "file").string() +
           "\" is not an accessible local directory."},
      {(home_.work() / "linked").string(), "staging",
       "Refused execution: target_repo_path \"" + (home_.work() / "linked").string() +
           "\" resolves to a path blocked by local safety policy."},
      {outside.string(), "staging",
       "Refused execution: target_repo_path \"" + outside.string() +
           "\" lies outside the granted folders and the repositories of the latest discovery."},
      {plain.string(), "staging",
       "Refused execution: target repository path \"" + plain.string() +
           "\" is not a git work tree."},
  };
  for (const Case& c : cases) {
    core::Json payload = Payload(c.branch);
    payload["target_repo_path"] = c.path;
    pilotchat::MeetingTicketResult r = Run(payload);
    EXPECT_EQ(r.status, "blocked_safety") << c.path;
    EXPECT_EQ(r.outcome, "failed");
    EXPECT_EQ(r.nextStep,
              "Confirm a valid local repository path and non-main staging branch before "
              "retrying.");
    EXPECT_TRUE(r.issueURL.empty() && r.featureBranch.empty() && r.worktreePath.empty());
    // Three entries and not four: the two opening steps and the gate's own, with none for the
    // issue or the worktree.
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[2], (core::Json{{"id", "safety-gate"},
                                      {"title", "Repository & branch safety check"},
                                      {"state", "failed"},
                                      {"output", c.refusal}}));
    EXPECT_EQ(r.result.dump(),
              core::Json({{"status", "blocked_safety"},
                          {"error", c.refusal},
                          {"target_repo", "widgets"},
                          {"target_repo_path", std::string(core::TrimSpace(c.path))},
                          {"staging_branch", std::string(core::TrimSpace(c.branch))},
                          {"main_protected", true},
                          {"next_step", r.nextStep}})
                  .dump());
  }
  // Checked once after the loop, because a call made by any of the cases would still be in the
  // logs.
  EXPECT_TRUE(ghCalls().empty());
  EXPECT_TRUE(readCalls(bin_ / "git.log").empty());
  EXPECT_FALSE(fs::exists(worktreeRoot()));

  // A repository of the latest discovery may be used though no grant covers it.
  deps_.latestBriefRepoPaths = [&] { return Strings{outside.string()}; };
  core::Json payload = Payload("staging");
  payload["target_repo_path"] = outside.string();
  // Its ".git" is an empty folder and no real repository, so the case asks only whether the gate
  // lets the ticket through.
  EXPECT_NE(Run(payload).status, "blocked_safety");
}

// Separates two ways to HEAD: a well-formed name that git does not know costs one failed try,
// while a malformed one is never given to git.
TEST_F(TicketExecTest, UnsafeOrMissingStartPointsFallBackToHead) {
  // Missing locally: tried, then HEAD.
  pilotchat::MeetingTicketResult r = Run(Payload("release/2.0"), "Release notes", "task-r");
  EXPECT_EQ(r.status, "executed_issue_and_worktree");
  EXPECT_EQ(worktreeStarts(), (Strings{"release/2.0", "HEAD"}));
  EXPECT_EQ(Git({"rev-parse", "HEAD"}, r.worktreePath), mainCommit_);
  // The text still names the branch the ticket asked for, although the worktree was made from
  // HEAD; the label and the start point are separate values.
  EXPECT_EQ(r.nextStep.substr(r.nextStep.find("Open PR")),
            "Open PR targeting release/2.0 (main protected).");

  // Not safe to hand to git at all: HEAD at once.
  for (const std::string& branch : {std::string("feature..x"), std::string(121, 'b')}) {
    ClearLogs();
    pilotchat::MeetingTicketResult unsafe = Run(Payload(branch), "Unsafe " + branch.substr(0, 3));
    EXPECT_EQ(unsafe.status, "executed_issue_and_worktree") << branch;
    EXPECT_EQ(worktreeStarts(), Strings{"HEAD"}) << branch;
    // The result shows the name as given, even though git never received it.
    EXPECT_EQ(unsafe.result["staging_branch"], branch);
  }
}

// Two states of an existing folder: a link is refused outright, while a folder of our own with
// loose rights is tightened and used.
TEST_F(TicketExecTest, WorktreeRootMustBeAPrivateFolderOfOurOwn) {
  // A link where the root belongs is refused, and git does not run.
  fs::create_directories(worktreeRoot().parent_path());
  fs::path target = home_.path("target");
  fs::create_directories(target);
  fs::create_symlink(target, worktreeRoot());
  pilotchat::MeetingTicketResult r = Run(Payload("staging"));
  // The issue is still created, since a failure to prepare the folder touches only the worktree
  // half.
  EXPECT_EQ(r.status, "partial_issue_only");
  EXPECT_EQ(r.result["worktree_error"], "failed to prepare worktree directory: mkdir " +
                                            worktreeRoot().string() + ": not a folder");
  EXPECT_TRUE(worktreeStarts().empty());
  // Nothing was written through the link, so the refusal came before any use of the folder.
  EXPECT_TRUE(fs::is_empty(target));

  // A root of our own that others may enter is closed to them, then used.
  fs::remove(worktreeRoot());
  fs::create_directories(worktreeRoot());
  fs::permissions(worktreeRoot(), fs::perms(0777));
  r = Run(Payload("staging"));
  // The same ticket succeeds now because the first run stopped before git, so its branch name is
  // still free.
  EXPECT_EQ(r.status, "executed_issue_and_worktree");
  struct stat st {};
  ASSERT_EQ(::lstat(worktreeRoot().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TicketExecTest, WorktreeRootOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    TESSARON_SKIP_UNLESS_CI("only root can make a folder that another user owns");
  }
  fs::create_directories(worktreeRoot());
  // A numeric id needs no account of that name. Root could write into the folder all the same, so
  // the refusal must come from the owner check and not from a lack of rights.
  ASSERT_EQ(::chown(worktreeRoot().c_str(), 65534, 65534), 0);
  pilotchat::MeetingTicketResult r = Run(Payload("staging"));
  EXPECT_EQ(r.status, "partial_issue_only");
  EXPECT_EQ(r.result["worktree_error"], "failed to prepare worktree directory: mkdir " +
                                            worktreeRoot().string() +
                                            ": folder belongs to another user");
  EXPECT_TRUE(worktreeStarts().empty());
}

// The stub starts a child and then sleeps itself, so killing only the direct process would leave
// the child running.
TEST_F(TicketExecTest, AHangingGhIsKilledWithItsChildrenAtTheLimit) {
  home_.Set("GH_STUB_MODE", "sleep");
  // The limit holds for each command separately. The version check answers at once, creating the
  // issue runs into the limit, and git then gets a full second of its own.
  deps_.commandTimeout = std::chrono::milliseconds(1000);
  auto start = std::chrono::steady_clock::now();
  pilotchat::MeetingTicketResult r = Run(Payload("staging"));
  // The stub sleeps for 60 seconds, so ending within 20 shows that it was stopped and not waited
  // for; the wide margin allows for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.status, "partial_local_worktree_only");
  // What it printed before it was stopped is the error's text.
  EXPECT_EQ(r.result["issue_error"], "gh issue create failed: waiting");
  // The stub writes its child's process number before it prints "waiting", so the file is there
  // once that text has been seen.
  pid_t child = std::stoi(*core::ReadFile(bin_ / "gh.child"));
  // The child may take a moment to vanish after the kill, so it is asked for up to 200 times 10
  // ms, about 2 seconds.
  for (int i = 0; i < 200 && Alive(child); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Alive(child));
}

TEST_F(TicketExecTest, RunnerKeepsBothOutputsInOrderCutAndReportsHowItEnded) {
  // A fresh set of deps without a runner and with the test switch off, so these calls start real
  // programs.
  TicketExecDeps deps;
  auto sh = [&](const std::string& script) {
    return runPilotTicketCmd(core::Context(), deps, home_.work().string(), "sh", {"-c", script});
  };
  // The third line joins the two prompt variables, 0 and 1, into "01", and pwd shows that the
  // command ran in the given folder.
  TicketCommandResult both =
      sh("echo out; echo err >&2; echo \"$GIT_TERMINAL_PROMPT$GH_PROMPT_DISABLED\"; pwd");
  EXPECT_TRUE(both.error.ok()) << both.error.text();
  EXPECT_EQ(both.output, "out\nerr\n01\n" + home_.work().string());

  // 20000 bytes are more than the 16384 kept. The exit status is still 3, so the program was left
  // to finish after the cut.
  TicketCommandResult big = sh("head -c 20000 /dev/zero | tr '\\0' x; exit 3");
  EXPECT_EQ(big.output, std::string(kTicketCommandOutputLimit, 'x'));
  EXPECT_EQ(big.error.text(), "exit status 3");

  // Found on the PATH and started as it is: no shell reads the words.
  TicketCommandResult words = runPilotTicketCmd(core::Context(), deps, home_.work().string(),
                                                "echo", {"$HOME", "a;b", "`id`"});
  // A shell would have replaced $HOME, split at the semicolon and run id; echo gets the three
  // words as they are.
  EXPECT_EQ(words.output, "$HOME a;b `id`");

  // A test build without a runner starts nothing; a runner takes every call.
  deps.testBuild = true;
  TicketCommandResult refused = sh("touch ran");
  EXPECT_EQ(refused.error.text(),
            "external ticket command execution disabled during unit tests without injected "
            "runner");
  // The error text alone would not prove that nothing started, so the case also looks for the file
  // the script would have made.
  EXPECT_FALSE(fs::exists(home_.work() / "ran"));
  Strings seen;
  // testBuild is still true here, which shows that a runner takes precedence over the switch.
  deps.runner = [&](const core::Context&, const std::string& dir, const std::string& program,
                    const Strings& args) {
    seen = {dir, program, core::Join(args, " ")};
    return TicketCommandResult{"answer", core::Error()};
  };
  EXPECT_EQ(sh("x").output, "answer");
  EXPECT_EQ(seen, (Strings{home_.work().string(), "sh", "-c x"}));
}

// Titles through the injected runner, which stands in for both programs.
TEST_F(TicketExecTest, IssueTitlesAndBranchNamesFromTheTaskTitle) {
  std::vector<Strings> calls;
  deps_.runner = [&](const core::Context&, const std::string&, const std::string& program,
                     const Strings& args) {
    Strings call{program};
    call.insert(call.end(), args.begin(), args.end());
    calls.push_back(call);
    // The version check gets this answer as well, but its output is not read, only its error.
    if (program == "gh") return TicketCommandResult{"https://example.com/i/1", core::Error()};
    // No output comes with the error, so the executor has to fall back to the error's own text.
    // The failure also forces the second try with HEAD.
    return TicketCommandResult{"", core::Errorf("exit status 128")};
  };
  struct Case {
    std::string task, issueTitle, slug;
  };
  // The prefix has two rules: the issue title loses it only when written "Ticket:", the slug in
  // any case. A bare "Ticket:" stays as title but leaves the slug empty, so the fixed name steps
  // in.
  const std::vector<Case> cases = {
      {"Ticket: Fix login (SSO)!", "Fix login (SSO)!", "fix-login-sso"},
      {"Ticket:", "Ticket:", "meeting-ticket"},
      {"  ", "Meeting ticket", "meeting-ticket"},
      {"ticket: lower case stays", "ticket: lower case stays", "lower-case-stays"},
      {"Ticket:   Überprüfe Zähler", "Überprüfe Zähler", "berpr-fe-z-hler"},
  };
  for (const Case& c : cases) {
    calls.clear();
    pilotchat::MeetingTicketResult r = Run(Payload("staging"), c.task, "t-9");
    // The version check, the issue, and the worktree from staging and then from HEAD.
    ASSERT_EQ(calls.size(), 4u) << c.task;  // gh twice, git twice
    // The program name stands at index 0, so index 4 is the title after "--title" in the gh call,
    // and the branch after "-b" in the git call.
    EXPECT_EQ(calls[1][4], c.issueTitle) << c.task;
    std::string id = shortPilotExecID("t-9|" + c.issueTitle);
    EXPECT_EQ(calls[2][4], "feat/" + c.slug + "-" + id) << c.task;
    EXPECT_EQ(calls[2][5], (worktreeRoot() / (c.slug + "-" + id)).string()) << c.task;
    EXPECT_EQ(r.status, "partial_issue_only");
    EXPECT_EQ(r.result["worktree_error"], "git worktree add failed: exit status 128");
  }
}

TEST(TicketTextTest, IssueBodyFromThePayloadAndItsFallbacks) {
  // The title is blank, so the meeting's name comes from the next member, and both scope members
  // are present to show which one wins.
  core::Json full{{"meeting_title", "  "},
                  {"meeting_or_thread", "Design review"},
                  {"meeting_quote", "ignored while a verbatim quote exists"},
                  {"verbatim_quote", "  Ship it by Friday.  "},
                  {"scope", "plain scope"},
                  {"scope_or_draft", "Scope as shown"},
                  {"acceptance_criteria", Strings{" First ", "", "Second"}}};
  // The quote and the criteria come out trimmed, and the empty criterion leaves no line.
  EXPECT_EQ(buildMeetingTicketIssueMarkdown("Title", "staging", full),
            "## Scope\nScope as shown\n\n"
            "## Source Meeting\n"
            "- **Meeting:** Design review\n"
            "- **Verbatim quote:** > Ship it by Friday.\n"
            "- **Target branch:** `staging` (`main` protected)\n"
            "\n## Acceptance Criteria\n- [ ] First\n- [ ] Second\n"
            "\n---\n_Created after explicit human approval in Tessaron._\n");

  // Members of the wrong type read as missing; the title fills in.
  core::Json sparse{
      {"meeting_title", 7}, {"meeting_quote", " as said "}, {"acceptance_criteria", "not a list"}};
  // The number and the plain text given for the list are ignored, so the title serves as scope and
  // meeting and the criteria section is left out. The quote from the second member keeps its outer
  // spaces.
  EXPECT_EQ(buildMeetingTicketIssueMarkdown("Title", "staging (to confirm)", sparse),
            "## Scope\nTitle\n\n## Source Meeting\n- **Meeting:** Title\n"
            "- **Verbatim quote:** >  as said \n"
            "- **Target branch:** `staging (to confirm)` (`main` protected)\n"
            "\n---\n_Created after explicit human approval in Tessaron._\n");
  // A payload that is not an object at all reads the same as an empty one.
  EXPECT_EQ(buildMeetingTicketIssueMarkdown("T", "b", core::Json::array()),
            buildMeetingTicketIssueMarkdown("T", "b", core::Json::object()));
}

TEST(TicketTextTest, FirstHTTPSAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/a/b/issues/1.", "https://github.com/a/b/issues/1"},
      {"Created: https://x.io/i/2).;: and https://y.io", "https://x.io/i/2"},
      {"see <https://x.io/a>", "https://x.io/a"},
      {"(https://x.io/a) 'https://y.io'", "https://x.io/a"},
      {"http://x.io HTTPS://y.io https:// https://z.io", "https://z.io"},
      {"https://x.io/\"quoted", "https://x.io/"},
      {"\n  https://x.io/tab\there ", "https://x.io/tab"},
      {"no address", ""},
      {"https://", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extractFirstHTTPSURL(in), want) << in;
}

TEST(TicketTextTest, SafeBranchRefsSlugsAndIDs) {
  // The lengths 120 here and 121 below mark both sides of the limit, and the name with outer
  // spaces passes because trimming comes first.
  for (const std::string& yes : {std::string("staging"), std::string(" release/2.0 "),
                                 std::string("a_b-c.d/e"), std::string(120, 'x')}) {
    EXPECT_TRUE(isSafeGitBranchRef(yes)) << yes;
  }
  // One name for each way to fail: length, first and last character, forbidden pairs, and
  // characters outside the allowed set.
  for (const std::string& no :
       {std::string(""), std::string(121, 'x'), std::string("-x"), std::string("/x"),
        std::string("x/"), std::string("x."), std::string("feature..x"), std::string("x@{1}"),
        std::string("a//b"), std::string("a b"), std::string("a~1"), std::string("a:b"),
        std::string("é")}) {
    EXPECT_FALSE(isSafeGitBranchRef(no)) << no;
  }

  // The last two entries test the limit of 32: forty letters are cut to 32, while after 31 letters
  // the hyphen takes the last place and is trimmed away.
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Fix login (SSO)!", "fix-login-sso"},
      {"  TICKET:  Add API v2 ", "add-api-v2"},
      {"---", "meeting-ticket"},
      {"日本語", "meeting-ticket"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(31, 'a') + " tail", std::string(31, 'a')},
  };
  for (const auto& [in, want] : slugs) EXPECT_EQ(slugifyBranchToken(in), want) << in;

  EXPECT_EQ(shortPilotExecID("abc"), "ba7816");  // SHA-256 of "abc" begins ba7816bf
  // White space around the text is removed before hashing, so it does not change the id.
  EXPECT_EQ(shortPilotExecID("  abc\n"), "ba7816");
}

}  // namespace
}  // namespace tessaron::pilottools

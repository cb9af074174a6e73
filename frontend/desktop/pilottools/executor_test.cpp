#include "frontend/desktop/pilottools/executor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/localfs/localfs.h"
#include "platform/process/process.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// Whether a process of that id still runs (a zombie not yet reaped counts as gone).
bool Alive(pid_t pid) { return testing::ProcessRunning(pid); }

bool GoneSoon(pid_t pid) {
  for (int i = 0; i < 200 && Alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !Alive(pid);
}

core::Json Child(const Strings& args, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                 const core::Context& ctx = core::Context()) {
  return executeDirectCommand(ctx, COMMAND_CHILD, args, timeout, "");
}

TEST(CleanCommandOutputTest, RedactsCredentialLinesAndKeepsTheRest) {
  struct Case {
    std::string name, raw, want;
  };
  const std::vector<Case> cases = {
      {"plain text is only trimmed", "  a\nb  \n\n", "a\nb"},
      {"CRLF becomes LF, a lone CR stays", "a\r\nb\rc\r\n", "a\nb\rc"},
      {"a bearer header among plain lines",
       "first\r\nAuthorization: Bearer abcdefgh12345678\r\nlast\r\n",
       "first\n[redacted sensitive line]\nlast"},
      {"the stricter pattern, on the last line without a line feed",
       "ok\n-----BEGIN RSA PRIVATE KEY-----", "ok\n[redacted sensitive line]"},
      {"several, next to each other", "token=ghp_abcdefgh1234\nAKIAABCDEFGHIJKLMNOP\nx",
       "[redacted sensitive line]\n[redacted sensitive line]\nx"},
      {"a label whose separator is on the next line is no credential line",
       "password\n= hunter2\nend", "password\n= hunter2\nend"},
      {"a cut multi-byte character stays as it came", "caf\xc3", "caf\xc3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanCommandOutput(c.raw), c.want) << c.name;
}

TEST(ExecuteDirectCommandTest, KeepsTheFirstBytesAndTheProgramsOwnExitCode) {
  core::Json r = Child({"print", "40000", "eprint", "10000", "exit", "3"});
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["exit_code"], 3);
  EXPECT_EQ(r["stdout"].get<std::string>(), std::string(kStdoutLimit, 'x'));
  EXPECT_EQ(r["stderr"].get<std::string>(), std::string(kStderrLimit, 'e'));
  EXPECT_EQ(r["truncated"], true);

  core::Json ok = Child({"line", "Authorization: Bearer abcdefgh12345678", "line", "kept"});
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["exit_code"], 0);
  EXPECT_EQ(ok["stdout"], "[redacted sensitive line]\nkept");
  EXPECT_EQ(ok["stderr"], "");
  EXPECT_EQ(ok["truncated"], false);
  EXPECT_EQ(ok["cwd"], fs::current_path().string());
}

TEST(ExecuteDirectCommandTest, KillsTheProgramAndWhatItStartedWhenTimeRunsOut) {
  testing::TempHome home;
  std::string pids = home.path("pid").string();
  auto start = Clock::now();
  core::Json r = Child({"grandchild", pids, "line", "started", "sleep", "60000"},
                       std::chrono::milliseconds(500));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["exit_code"], 128 + SIGKILL);
  EXPECT_EQ(r["stdout"], "started");
  EXPECT_TRUE(GoneSoon(std::stoi(*core::ReadFile(pids))));

  // The chat turn ends: the same.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  core::Json cut = Child({"sleep", "60000"}, std::chrono::seconds(20), ctx);
  canceller.join();
  EXPECT_EQ(cut["ok"], false);
  EXPECT_EQ(cut["exit_code"], 128 + SIGKILL);

  // A grandchild left holding the pipes of a program that ended keeps nobody waiting.
  start = Clock::now();
  core::Json left = Child({"grandchild", pids, "line", "bye", "exit", "4"});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(left["exit_code"], 4);
  EXPECT_EQ(left["stdout"], "bye");
  EXPECT_TRUE(GoneSoon(std::stoi(*core::ReadFile(pids))));
}

TEST(ExecuteDirectCommandTest, AProgramThatCannotStartIsAnError) {
  testing::TempHome home;
  ASSERT_FALSE(core::WriteFileAtomic(home.work() / "file.txt", "x", 0644));
  struct Case {
    std::string name, program, cwd, wantInError;
  };
  const std::vector<Case> cases = {
      {"no such program", "no-such-program-anywhere", "", "program not found"},
      {"a folder that is a file", COMMAND_CHILD, (home.work() / "file.txt").string(), "file.txt"},
      {"a missing folder", COMMAND_CHILD, (home.work() / "gone").string(), "gone"},
  };
  for (const auto& c : cases) {
    core::Json r = executeDirectCommand(core::Context(), c.program, {}, kRunNowTimeout, c.cwd);
    EXPECT_EQ(r, (core::Json{{"ok", false}, {"status", "error"}, {"error", r["error"]}})) << c.name;
    EXPECT_NE(r["error"].get<std::string>().find(c.wantInError), std::string::npos)
        << c.name << ": " << r["error"];
  }
}

// The test's own environment holds the program's credentials and a variable its ".env" file
// set; the child sees none of them, and GitHub's tokens reach only a program named git or gh.
TEST(ExecuteDirectCommandTest, ChildrenGetTheEnvironmentWithoutTheProgramsSecrets) {
  testing::TempHome home;
  const Strings secrets = {
      "TESSARON_INFERENCE_TOKEN", "GMAIL_ACCESS_TOKEN_A", "GMAIL_ACCESS_TOKEN_B",
      "M365_ACCESS_TOKEN",        "OUTLOOK_ACCESS_TOKEN", "SLACK_BOT_TOKEN",
      "SLACK_FEEDBACK_WEBHOOK",   "FIREFLIES_API_KEY",    "OPENAI_API_KEY",
      "ANTHROPIC_API_KEY",        "GEMINI_API_KEY",       "OPENROUTER_API_KEY",
      "PILOT_FROM_DOT_ENV",       "GITHUB_TOKEN",         "GH_TOKEN"};
  for (const auto& name : secrets) home.Set(name, "secret-" + name);
  home.Set("PILOT_USER_OWN", "kept");
  process::RecordProgramVariable("PILOT_FROM_DOT_ENV");
  fs::path gitNamed = home.work() / "git";
  fs::create_symlink(COMMAND_CHILD, gitNamed);

  auto names = [](const core::Json& r) {
    Strings seen;
    std::string text = r["stdout"].get<std::string>();
    for (std::string_view line : core::Split(text, '\n')) {
      seen.emplace_back(line.substr(0, line.find('=')));
    }
    return seen;
  };
  auto has = [](const Strings& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  Strings plain = names(Child({"env"}));
  EXPECT_TRUE(has(plain, "PILOT_USER_OWN"));
  EXPECT_TRUE(has(plain, "PATH"));
  for (const auto& name : secrets) EXPECT_FALSE(has(plain, name)) << name;

  Strings git =
      names(executeDirectCommand(core::Context(), gitNamed.string(), {"env"}, kRunNowTimeout, ""));
  EXPECT_TRUE(has(git, "GITHUB_TOKEN"));
  EXPECT_TRUE(has(git, "GH_TOKEN"));
  EXPECT_TRUE(has(git, "GIT_CONFIG_COUNT"));  // a run-now git is guarded
  EXPECT_FALSE(has(git, "TESSARON_INFERENCE_TOKEN"));
  Strings approved = names(executeDirectCommand(core::Context(), gitNamed.string(), {"env"},
                                                kApprovedTimeout, "", CommandApproval::kApproved));
  EXPECT_TRUE(has(approved, "GITHUB_TOKEN"));
  EXPECT_FALSE(has(approved, "GIT_CONFIG_COUNT"));
}

TEST(ExecuteDirectCommandTest, GitStatusInARealRepository) {
  testing::TempHome home;
  if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
    TESSARON_SKIP_UNLESS_CI("git is not installed");
  }
  fs::path repo = home.work() / "repo";
  fs::create_directories(repo);
  core::Json init = executeDirectCommand(core::Context(), "git", {"init", "-q"}, kApprovedTimeout,
                                         repo.string(), CommandApproval::kApproved);
  ASSERT_EQ(init["ok"], true) << init.dump();
  ASSERT_FALSE(core::WriteFileAtomic(repo / "a.txt", "a\n", 0644));
  core::Json r = executeDirectCommand(core::Context(), "git", {"status", "--porcelain"},
                                      kRunNowTimeout, repo.string());
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["stdout"], "?? a.txt");
  EXPECT_EQ(r["cwd"], repo.string());

  // The repository names an external diff program: a diff, log or show that runs now shows
  // git's own diff and starts nothing; the user's approved diff may use it.
  fs::path marker = home.work() / "ran", differ = home.work() / "differ";
  ASSERT_FALSE(core::WriteFileAtomic(differ, "#!/bin/sh\ntouch " + marker.string() + "\n", 0755));
  for (const std::vector<std::string>& setup :
       {std::vector<std::string>{"config", "user.email", "a@example.com"},
        {"config", "user.name", "A"},
        {"add", "a.txt"},
        {"commit", "-q", "-m", "first"},
        {"config", "diff.external", differ.string()}}) {
    core::Json step = executeDirectCommand(core::Context(), "git", setup, kApprovedTimeout,
                                           repo.string(), CommandApproval::kApproved);
    ASSERT_EQ(step["ok"], true) << step.dump();
  }
  ASSERT_FALSE(core::WriteFileAtomic(repo / "a.txt", "b\n", 0644));
  for (const std::vector<std::string>& shown : {std::vector<std::string>{"diff"},
                                                {"-C", repo.string(), "log", "-p", "-1"},
                                                {"show", "HEAD"}}) {
    core::Json d =
        executeDirectCommand(core::Context(), "git", shown, kRunNowTimeout, repo.string());
    EXPECT_EQ(d["ok"], true) << d.dump();
    EXPECT_NE(d["stdout"].get<std::string>().find("diff --git"), std::string::npos) << d.dump();
  }
  EXPECT_FALSE(fs::exists(marker));
  executeDirectCommand(core::Context(), "git", {"diff"}, kApprovedTimeout, repo.string(),
                       CommandApproval::kApproved);
  EXPECT_TRUE(fs::exists(marker));
}

class CommandCwdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    granted_ = fs::canonical(home_.work()).string();
    fs::create_directories(granted_ + "/sub");
    fs::create_directories(granted_ + "/.ssh/keys");
    ASSERT_FALSE(core::WriteFileAtomic(granted_ + "/notes.txt", "x", 0644));
    fs::create_symlink(home_.root() / "config", granted_ + "/out");
    // A repository under the home's code folder, found by discovery.
    repo_ = (fs::canonical(home_.home()) / "code" / "Proj").string();
    fs::create_directories(repo_ + "/src");
    fs::create_directories(repo_ + "/.git/refs/heads");
    ASSERT_FALSE(core::WriteFileAtomic(repo_ + "/.git/HEAD", "ref: refs/heads/main\n", 0644));
    folders_.grantedFolders = [this] { return Strings{granted_}; };
    folders_.homeFolder = [this] { return home_.home().string(); };
  }

  testing::TempHome home_;
  std::string granted_, repo_;
  CommandFolders folders_;
};

TEST_F(CommandCwdTest, KeepsTheFolderInsideGrantedFoldersAndRepositories) {
  struct Case {
    std::string requested, want;
    core::Error err;
  };
  const std::vector<Case> cases = {
      {"", granted_, {}},
      {"  " + granted_ + "/sub  ", granted_ + "/sub", {}},
      {"proj", repo_, {}},
      {"PROJ", repo_, {}},
      {"Proj/src", repo_ + "/src", {}},
      {".\\proj\\src", repo_ + "/src", {}},
      {"projects", "", localfs::ErrInvalidPath},  // no such repository: a relative path
      {granted_ + "/notes.txt", granted_ + "/notes.txt", {}},  // no directory asked for here
      {granted_ + "/.ssh/keys", "", localfs::ErrDeniedPath},
      {granted_ + "/out", "", localfs::ErrOutsideRoots},  // a link out of the granted folder
      {"/etc", "", localfs::ErrOutsideRoots},
  };
  for (const auto& c : cases) {
    auto got = resolveSafeCommandCwd(folders_, c.requested);
    if (c.err) {
      ASSERT_FALSE(got.ok()) << c.requested << " gave " << *got;
      EXPECT_TRUE(core::Is(got.error(), c.err)) << c.requested << ": " << got.error().text();
    } else {
      ASSERT_TRUE(got.ok()) << c.requested << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.requested;
    }
  }
  EXPECT_EQ(resolveSafeCommandCwd(folders_, "/x/.ssh").error().text(),
            "localfs: path matched hard secret denylist");

  // The file passes the rules; starting a program there does not.
  core::Json r = executeDirectCommand(core::Context(), COMMAND_CHILD, {}, kRunNowTimeout,
                                      *resolveSafeCommandCwd(folders_, granted_ + "/notes.txt"));
  EXPECT_EQ(r["status"], "error");
}

TEST_F(CommandCwdTest, TheLatestBriefsRepositoriesComeFirst) {
  ASSERT_EQ(discoveredLocalReposForCwd(folders_).size(), 1u);
  EXPECT_EQ(discoveredLocalReposForCwd(folders_)[0].Path, repo_);

  localengine::LocalRepoInfo briefRepo;
  briefRepo.Name = "Brief";
  briefRepo.Path = granted_ + "/sub";
  folders_.latestBriefRepos = [&] { return std::vector<localengine::LocalRepoInfo>{briefRepo}; };
  auto repos = discoveredLocalReposForCwd(folders_);
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0].Name, "Brief");
  EXPECT_EQ(*resolveSafeCommandCwd(folders_, "brief"), granted_ + "/sub");
  // Discovery no longer runs, so the home's repository is outside what is allowed.
  EXPECT_TRUE(core::Is(resolveSafeCommandCwd(folders_, repo_).error(), localfs::ErrOutsideRoots));
}

TEST_F(CommandCwdTest, WithNothingGrantedTheUsualWorkFoldersAreAllowed) {
  fs::remove_all(home_.home() / "code");
  fs::create_directories(home_.home() / "Documents");
  std::string documents = fs::canonical(home_.home() / "Documents").string();
  folders_.grantedFolders = nullptr;
  EXPECT_EQ(*resolveSafeCommandCwd(folders_, ""), documents);
  EXPECT_TRUE(
      core::Is(resolveSafeCommandCwd(folders_, granted_).error(), localfs::ErrOutsideRoots));

  // Not even those: the folder must be an acceptable root of its own.
  fs::remove_all(home_.home() / "Documents");
  EXPECT_EQ(*resolveSafeCommandCwd(folders_, granted_ + "/sub"), granted_ + "/sub");
  EXPECT_TRUE(
      core::Is(resolveSafeCommandCwd(folders_, "/").error(), localfs::ErrBlockedSystemRoot));
  EXPECT_EQ(*resolveSafeCommandCwd(folders_, ""), home_.home().string());
}

}  // namespace
}  // namespace tessaron::pilottools

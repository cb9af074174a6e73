/*
 * Runs the tool against real folders, a real git repository and the chat engine's own store, and
 * checks the JSON it answers with. The fixture connects the tool's callbacks to that store, so a
 * staged command can be listed and then approved as it would be in a chat. The tests cover the
 * choice of working folder, refusals, malformed arguments, and the path from staging to execution.
 * Some of them clear the grant or delete the repository halfway through to reach the fallbacks.
 */
#include "frontend/desktop/pilottools/command_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "platform/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Strings = std::vector<std::string>;

// A granted folder with a sub-folder, and a real repository under the home's code folder that
// discovery finds, behind the chat engine's real store.
class RunLocalCommandTest : public ::testing::Test {
 protected:
  // The file writes return an error that is true on failure, hence ASSERT_FALSE. The repository is
  // created through the executor with approval already given, because the tool itself would only
  // stage such a command.
  void SetUp() override {
    if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
      TESSARON_SKIP_UNLESS_CI("git is not installed");
    }
    // Canonical paths are used because the tests compare them with the resolved folder in the
    // answer, which would differ if the temporary folder were reached through a link.
    granted_ = fs::canonical(home_.work()).string();
    fs::create_directories(granted_ + "/sub");
    ASSERT_FALSE(core::WriteFileAtomic(granted_ + "/in-granted.txt", "x", 0644));
    repo_ = (fs::canonical(home_.home()) / "code" / "Proj").string();
    fs::create_directories(repo_ + "/src");
    ASSERT_FALSE(core::WriteFileAtomic(repo_ + "/src/in-src.txt", "x", 0644));
    Json init = executeDirectCommand(core::Context(), "git", {"init", "-q", "-b", "main"},
                                     kApprovedTimeout, repo_, CommandApproval::kApproved);
    ASSERT_EQ(init["ok"], true) << init.dump();
    ASSERT_FALSE(core::WriteFileAtomic(repo_ + "/untracked.txt", "x", 0644));

    // Reads granted_ at each call, so a test can withdraw the grant later by clearing the string.
    // An empty string gives an empty list, not a list with one blank folder.
    deps_.folders.grantedFolders = [this] {
      return granted_.empty() ? Strings{} : Strings{granted_};
    };
    deps_.folders.homeFolder = [this] { return home_.home().string(); };
    deps_.stage = [this](const core::Context& ctx, pilotchat::PendingChatAction& a) {
      return chat_.stagePendingChatAction(ctx, a);
    };
    deps_.approve = [this](const pilotchat::ChatActionApprovalRequest& req) {
      return chat_.approvePendingChatAction(req);
    };
  }

  Json run(const Json& args) { return toolRunLocalCommand(turn_, deps_, args.dump()); }

  testing::TempHome home_;
  std::string granted_, repo_;
  pilotchat::PilotChat chat_{pilotchat::PilotChatDeps{}};
  PilotToolsDeps deps_;
  // Staging happens as chat "c", turn "r1". The approval test later uses another turn of the same
  // chat.
  core::Context turn_ = pilotchat::withPilotChatTurnMeta(core::Context::Background(), "c", "r1");
};

// Each folder holds a file of its own, so the output shows where the command really ran,
// independently of the reported cwd. The name " proj " also covers trimming and letter case.
TEST_F(RunLocalCommandTest, WhereACommandRuns) {
  struct Case {
    std::string name;
    Json args;
    std::string cwd, output;  // where it ran, and a line of what it printed
  };
  const std::vector<Case> cases = {
      {"git without a folder: the first repository",
       {{"command", "git status --short"}},
       repo_,
       "?? untracked.txt"},
      {"ls without a folder: the first granted folder",
       {{"command", "ls"}},
       granted_,
       "in-granted.txt"},
      {"a repository's name in any case",
       {{"command", "ls"}, {"cwd", " proj "}},
       repo_,
       "untracked.txt"},
      {"a folder inside it",
       {{"command", "ls"}, {"cwd", "PROJ/src"}},
       repo_ + "/src",
       "in-src.txt"},
      {"a granted path", {{"command", "ls"}, {"cwd", granted_ + "/sub"}}, granted_ + "/sub", ""},
  };
  for (const Case& c : cases) {
    Json got = run(c.args);
    EXPECT_EQ(got["ok"], true) << c.name << ": " << got.dump();
    EXPECT_EQ(got["cwd"], c.cwd) << c.name;
    EXPECT_NE(got.value("stdout", "").find(c.output), std::string::npos) << c.name << got.dump();
  }

  // No folder granted: the first repository; neither: a readable usual work folder.
  granted_.clear();
  // Same command, but each step removes the folder chosen before it, so the next choice in the
  // order becomes visible.
  EXPECT_EQ(run({{"command", "ls"}})["cwd"], repo_);
  fs::remove_all(home_.home() / "code");
  fs::create_directories(home_.home() / "Documents");
  EXPECT_EQ(run({{"command", "ls"}})["cwd"], fs::canonical(home_.home() / "Documents").string());
}

TEST_F(RunLocalCommandTest, AFolderOutsideAnswersWithTheChoices) {
  Json got = run({{"command", "ls"}, {"cwd", " /etc "}});
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(got["status"], "blocked");
  EXPECT_FALSE(got.value("reason", "").empty());
  EXPECT_EQ(got["proposed_command"], "ls");
  // The cwd comes back as received, blanks included, although the trimmed text was the one
  // checked.
  EXPECT_EQ(got["cwd"], " /etc ");
  EXPECT_EQ(got["available_repos"], Json({"Proj"}));
  EXPECT_EQ(got["authorized_roots"], Json({granted_}));

  granted_.clear();
  fs::remove_all(home_.home() / "code");
  got = run({{"command", "git status"}, {"cwd", "/etc"}});
  // With nothing to offer, both lists must still be arrays and not null.
  EXPECT_EQ(got["available_repos"], Json::array());
  EXPECT_EQ(got["authorized_roots"], Json::array());
}

TEST_F(RunLocalCommandTest, RefusalsAndBadArguments) {
  Json blocked = run({{"command", "git push --force"}});
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["status"], "blocked");
  EXPECT_EQ(blocked["proposed_command"], "git push --force");
  EXPECT_FALSE(blocked.value("reason", "").empty());
  // These go to the tool directly, since run() dumps a Json value and could not produce blank or
  // broken text.
  for (std::string raw : {"", "  ", "[]", "null", R"({"command": ["ls"]})",
                          R"({"command": "ls", "cwd": 3})", R"({"command": "ls"} x)"}) {
    EXPECT_EQ(toolRunLocalCommand(turn_, deps_, raw),
              Json({{"error", "invalid command arguments"}}))
        << raw;
  }
  // Other keys are ignored.
  EXPECT_EQ(run({{"command", "pwd"}, {"extra", 1}})["ok"], true);
  // Neither a refusal, a decoding error nor a command that ran at once may leave an action
  // waiting.
  EXPECT_TRUE(chat_.listPendingChatActions("").empty());
}

// A blank purpose is replaced by the default text, and the summary shows only the last part of the
// folder, "src", while cwd keeps the full path.
TEST_F(RunLocalCommandTest, AChangeIsStagedForTheFolderItResolvedTo) {
  Json staged = run({{"command", "mkdir built"}, {"cwd", "proj/src"}, {"purpose", "  "}});
  EXPECT_EQ(staged["status"], "needs_chat_approval") << staged.dump();
  EXPECT_EQ(staged["approval_surface"], "chat");
  EXPECT_EQ(staged["action_id"], "act-1");
  EXPECT_EQ(staged["payload_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(staged["reason"], "running \"mkdir\" needs your quick go-ahead in chat");
  EXPECT_EQ(staged["cwd"], repo_ + "/src");
  EXPECT_EQ(staged["next_step"],
            "Ask the user right here in chat for a quick go-ahead to run this command (do NOT "
            "send to Inbox). Once they confirm, call approve_and_run_chat_action with "
            "action_id=\"act-1\".");
  // Staging alone must not touch the disk; the folder may appear only after approval.
  EXPECT_FALSE(fs::exists(repo_ + "/src/built"));

  std::vector<pilotchat::PendingChatAction> pending = chat_.listPendingChatActions("c");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].summary, "Run \"mkdir built\" in src");
  EXPECT_EQ(pending[0].cwd, repo_ + "/src");
  EXPECT_EQ(pending[0].purpose, "Requested in chat");
  EXPECT_EQ(pending[0].payloadHash, staged["payload_hash"]);

  // The approval arrives in turn "r2", as it would after the user's reply, and repeats the hash
  // that staging returned.
  core::Context next = pilotchat::withPilotChatTurnMeta(core::Context::Background(), "c", "r2");
  Json ran = toolApproveAndRunChatAction(
      next, deps_, Json{{"action_id", "act-1"}, {"payload_hash", staged["payload_hash"]}}.dump());
  EXPECT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_TRUE(fs::is_directory(repo_ + "/src/built"));
}

}  // namespace
}  // namespace tessaron::pilottools

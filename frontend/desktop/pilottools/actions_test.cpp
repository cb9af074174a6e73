#include "frontend/desktop/pilottools/actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "platform/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;
using pilotchat::PendingChatAction;

// The chat engine's real store behind the tool, a granted folder for the commands to run in,
// and the chat-dojo events the runs record.
class Store {
 public:
  explicit Store(const std::string& granted)
      : chat_(pilotchat::PilotChatDeps{}), granted_(granted) {
    deps_.folders.grantedFolders = [granted] { return std::vector<std::string>{granted}; };
    deps_.stage = [this](const core::Context& ctx, PendingChatAction& a) {
      return chat_.stagePendingChatAction(ctx, a);
    };
    deps_.approve = [this](const pilotchat::ChatActionApprovalRequest& req) {
      return chat_.approvePendingChatAction(req);
    };
    deps_.recordStreamEvent = [this](chatdojo::StreamEvent e) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    };
  }

  PendingChatAction stage(const core::Context& ctx, std::string command) {
    PendingChatAction a{.kind = "terminal", .command = std::move(command), .cwd = granted_};
    deps_.stage(ctx, a);
    return a;
  }
  Json approve(const core::Context& ctx, const std::string& args) {
    return toolApproveAndRunChatAction(ctx, deps_, args);
  }
  std::vector<chatdojo::StreamEvent> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  pilotchat::PilotChat& chat() { return chat_; }

 private:
  pilotchat::PilotChat chat_;
  std::string granted_;
  PilotToolsDeps deps_;
  std::mutex mu_;
  std::vector<chatdojo::StreamEvent> events_;
};

class ApproveChatActionTest : public ::testing::Test {
 protected:
  void SetUp() override { granted_ = fs::canonical(home_.work()).string(); }

  core::Context turn(const std::string& conv, const std::string& request) {
    return pilotchat::withPilotChatTurnMeta(core::Context::Background(), conv, request);
  }
  std::string args(const std::string& id, const std::string& hash = "") {
    Json j{{"action_id", id}};
    if (!hash.empty()) j["payload_hash"] = hash;
    return j.dump();
  }
  bool made(int n) { return fs::is_directory(granted_ + core::Format("/made-%d", n)); }

  testing::TempHome home_;
  std::string granted_;
};

TEST_F(ApproveChatActionTest, WhichActionAnApprovalNames) {
  const std::string kMultiple =
      "multiple pending chat actions exist (act-2, act-3); pass the exact action_id to approve";
  struct Case {
    std::string name, args;
    int ran;  // the action run, 0 for none
    std::string error;
  };
  // Three actions in conversation "c": act-1 executed already, act-2 and act-3 pending.
  const std::vector<Case> cases = {
      {"a leading #", args("#act-3"), 3, ""},
      {"upper case", args("ACT-3"), 3, ""},
      {"blanks around it", args(" act-3 "), 3, ""},
      {"blanks around the #", args("  # act-3 "), 3, ""},
      {"an id that names nothing runs nothing", args("act-7"), 0,
       "pending chat action \"act-7\" not found"},
      {"no id with two pending", args(""), 0, kMultiple},
      {"blank arguments with two pending", "", 0, kMultiple},
      {"the executed one", args("act-1"), 0, "chat action \"act-1\" was already executed"},
      {"not an object", "[1]", 0, "invalid approve_and_run_chat_action arguments"},
      {"an id of another type", R"({"action_id": 3})", 0,
       "invalid approve_and_run_chat_action arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(granted_);
    fs::create_directories(granted_);
    Store store(granted_);
    core::Context staging = turn("c", "r1");
    for (int i = 1; i <= 3; ++i) store.stage(staging, core::Format("mkdir made-%d", i));
    ASSERT_EQ(store.approve(turn("c", "r0"), args("act-1"))["ok"], true);
    ASSERT_TRUE(made(1));

    Json got = store.approve(turn("c", "r2"), c.args);
    if (c.ran) {
      EXPECT_EQ(got["ok"], true) << got.dump();
      EXPECT_EQ(got["action_id"], core::Format("act-%d", c.ran));
      EXPECT_EQ(got["command"], core::Format("mkdir made-%d", c.ran));
      EXPECT_EQ(got["exit_code"], 0);
    } else {
      EXPECT_EQ(got.value("error", ""), c.error) << got.dump();
    }
    for (int i = 2; i <= 3; ++i) EXPECT_EQ(made(i), i == c.ran) << i;
    if (c.error == kMultiple) {
      EXPECT_EQ(got["pending_actions"], Json({"act-2", "act-3"}));
    }
  }
}

TEST_F(ApproveChatActionTest, WithoutAnIdOnlyTheSinglePendingActionsOwnHashRunsIt) {
  Store store(granted_);
  PendingChatAction other = store.stage(turn("elsewhere", "r1"), "mkdir made-1");
  PendingChatAction mine = store.stage(turn("c", "r1"), "mkdir made-2");
  core::Context next = turn("c", "r2");
  Json missing = store.approve(next, "");
  EXPECT_EQ(missing["status"], "blocked");
  EXPECT_EQ(missing["error"],
            "payload_hash does not match the staged action; restage and confirm the exact action");
  Json wrong = store.approve(next, Json{{"payload_hash", other.payloadHash}}.dump());
  EXPECT_EQ(wrong["status"], "blocked");
  EXPECT_FALSE(made(2));
  // The hash in capitals names it as well.
  Json ran = store.approve(next, Json{{"payload_hash", core::ToUpper(mine.payloadHash)}}.dump());
  EXPECT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_EQ(ran["action_id"], "act-2");
  EXPECT_TRUE(made(2));
  EXPECT_EQ(store.approve(next, "")["error"], "no pending chat action found in this conversation");
  EXPECT_FALSE(made(1));
}

TEST_F(ApproveChatActionTest, PendingIdsAreListedAsTexts) {
  Store store(granted_);
  for (int i = 1; i <= 8; ++i) store.stage(turn("other", "r1"), "mkdir x");
  store.stage(turn("c", "r1"), "mkdir made-9");
  store.stage(turn("c", "r1"), "mkdir made-10");
  Json got = store.approve(turn("c", "r2"), "");
  EXPECT_EQ(got["error"],
            "multiple pending chat actions exist (act-10, act-9); pass the exact action_id to "
            "approve");
  EXPECT_EQ(got["pending_actions"], Json({"act-10", "act-9"}));
}

TEST_F(ApproveChatActionTest, TheStagingTurnCannotApprove) {
  Store store(granted_);
  core::Context staging = turn("c", "r1");
  core::Context blankStaging = turn("c", "");
  PendingChatAction a = store.stage(staging, "mkdir made-1");
  PendingChatAction b = store.stage(blankStaging, "mkdir made-2");
  struct Case {
    std::string name;
    core::Context ctx;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"the same request", staging, "act-1"},
      {"a turn without request id", blankStaging, "act-2"},
      {"no turn metadata", core::Context::Background(), "act-1"},
      {"no turn metadata, blank request staged", core::Context::Background(), "act-2"},
  };
  for (const Case& c : cases) {
    Json got = store.approve(c.ctx, args(c.id));
    EXPECT_EQ(got["status"], "needs_chat_approval") << c.name << got.dump();
    EXPECT_EQ(got["approval_surface"], "chat") << c.name;
    EXPECT_EQ(got["action_id"], c.id) << c.name;
    EXPECT_EQ(got["payload_hash"], c.id == "act-1" ? a.payloadHash : b.payloadHash) << c.name;
    EXPECT_EQ(got["error"],
              "Cannot self-approve in the same turn. Ask the user in chat to confirm first, then "
              "call approve_and_run_chat_action on their next turn.")
        << c.name;
  }
  EXPECT_EQ(store.chat().listPendingChatActions("c").size(), 2u);
  // The next turn may, even without a request id of its own.
  EXPECT_EQ(store.approve(turn("c", ""), args("act-1", a.payloadHash))["ok"], true);
  EXPECT_EQ(store.approve(turn("c", "r2"), args("act-2"))["ok"], true);
  EXPECT_TRUE(made(1));
  EXPECT_TRUE(made(2));
}

TEST_F(ApproveChatActionTest, HashConversationAndASecondApproval) {
  Store store(granted_);
  PendingChatAction a = store.stage(turn("c", "r1"), "mkdir made-1");
  PendingChatAction b = store.stage(turn("c", "r1"), "mkdir made-2");
  core::Context next = turn("c", "r2");
  Json wrong = store.approve(next, args("act-1", b.payloadHash));
  EXPECT_EQ(wrong, Json({{"ok", false},
                         {"status", "blocked"},
                         {"action_id", "act-1"},
                         {"error",
                          "payload_hash does not match the staged action; restage and confirm "
                          "the exact action"}}));
  EXPECT_EQ(store.approve(turn("d", "r2"), args("act-1"))["error"],
            "action belongs to a different conversation");
  EXPECT_FALSE(made(1));

  Json ran = store.approve(next, args("act-1", core::ToUpper(a.payloadHash)));
  EXPECT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_EQ(ran["payload_hash"], a.payloadHash);
  EXPECT_EQ(ran["cwd"], granted_);
  EXPECT_EQ(store.approve(turn("c", "r3"), args("act-1"))["error"],
            "chat action \"act-1\" was already executed");

  std::vector<chatdojo::StreamEvent> events = store.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, "task_approved");
  EXPECT_EQ(events[0].SourceKind, "chat");
  EXPECT_EQ(events[0].TriggerKind, "chat_request");
  EXPECT_EQ(events[0].ApprovalMode, "in_chat");
  EXPECT_EQ(events[0].StepVerbs,
            (std::vector<std::string>{"stage_terminal", "in_chat_approve", "exec_terminal"}));
  EXPECT_EQ(events[0].Outcome, "approved");
  EXPECT_EQ(events[0].LocalSummary, "Ran in-chat approved command in " +
                                        fs::path(granted_).filename().string() + ": mkdir made-1");
  EXPECT_TRUE(events[0].EventID.empty());
}

TEST_F(ApproveChatActionTest, RefusedAndFailedRunsStayExecuted) {
  Store store(granted_);
  core::Context staging = turn("c", "r1"), next = turn("c", "r2");
  // A record that another tool staged meets the classifier only now.
  store.stage(staging, "git push --force origin feature");
  Json refused = store.approve(next, args("act-1"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["status"], "blocked");
  EXPECT_FALSE(refused.value("error", "").empty());
  EXPECT_EQ(store.approve(next, args("act-1"))["error"],
            "chat action \"act-1\" was already executed");

  // A folder the user no longer grants.
  PendingChatAction gone{.kind = "terminal", .command = "mkdir made-1", .cwd = "/etc"};
  store.chat().stagePendingChatAction(staging, gone);
  Json outside = store.approve(next, args(gone.actionID));
  EXPECT_EQ(outside["status"], "blocked");
  EXPECT_EQ(outside["payload_hash"], gone.payloadHash);

  // A run that fails is recorded as an error; so is a program that exits non-zero.
  store.stage(staging, "mkdir made-3");
  ASSERT_TRUE(fs::create_directory(granted_ + "/made-3"));
  Json failed = store.approve(next, args("act-3"));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_NE(failed["exit_code"], 0);
  ASSERT_EQ(store.events().size(), 1u);
  EXPECT_EQ(store.events()[0].Outcome, "error");

  PendingChatAction typed{.kind = "browser_type", .origin = "https://example.com", .text = "hi"};
  store.chat().stagePendingChatAction(staging, typed);
  Json browser = store.approve(next, args(typed.actionID));
  EXPECT_EQ(browser["ok"], false);
  EXPECT_EQ(browser["action_id"], typed.actionID);
  EXPECT_EQ(browser["error"],
            "Browser extension is not connected yet. Open Chrome or Edge with the Tessaron "
            "browser extension installed and signed in, then try again.");
  PendingChatAction odd{.kind = "email"};
  store.chat().stagePendingChatAction(staging, odd);
  EXPECT_EQ(store.approve(next, args(odd.actionID)),
            Json({{"ok", false}, {"error", "unsupported chat action kind \"email\""}}));
}

TEST_F(ApproveChatActionTest, SixteenApprovalsAtOnceRunTheActionOnce) {
  Store store(granted_);
  PendingChatAction a = store.stage(turn("c", "r1"), "mkdir made-1");
  std::atomic<int> ran{0}, already{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      Json got =
          store.approve(turn("c", core::Format("r-%d", i + 2)), args("act-1", a.payloadHash));
      if (got.contains("exit_code")) ++ran;
      if (got.value("error", "") == "chat action \"act-1\" was already executed") ++already;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(already.load(), 15);
  EXPECT_EQ(store.events().size(), 1u);
}

TEST_F(ApproveChatActionTest, AStagedGitCommandsPreviewReadsWhatItWouldChange) {
  if (!process::LookPath("git", "/usr/bin:/bin").ok()) {
    TESSARON_SKIP_UNLESS_CI("git is not installed");
  }
  CommandFolders folders;
  folders.grantedFolders = [this] { return std::vector<std::string>{granted_}; };
  auto git = [&](std::vector<std::string> args) {
    Json r = executeDirectCommand(core::Context(), "git", args, kApprovedTimeout, granted_,
                                  CommandApproval::kApproved);
    ASSERT_EQ(r["ok"], true) << r.dump();
  };
  git({"init", "-q", "-b", "main"});
  ASSERT_FALSE(core::WriteFileAtomic(granted_ + "/staged-file.txt", "x\n", 0644));
  git({"add", "staged-file.txt"});

  struct Case {
    std::string command, preview, shows;
  };
  const std::vector<Case> cases = {
      {"git commit -m x", "git diff --cached --stat", "staged-file.txt"},
      {"git checkout -b feature", "git status --short", "A  staged-file.txt"},
      // No upstream: git's own error, as the executor reports it.
      {"git push origin feature", "git log --oneline -n 20 @{upstream}..HEAD", ""},
  };
  for (const Case& c : cases) {
    PendingChatAction a{.kind = "terminal", .command = c.command, .cwd = granted_};
    auto got = previewStagedGitAction(core::Context(), folders, a);
    ASSERT_TRUE(got.ok()) << c.command << ": " << got.error().text();
    EXPECT_EQ((*got)["preview_command"], c.preview) << c.command;
    EXPECT_EQ((*got)["cwd"], granted_) << c.command;
    EXPECT_NE((*got).value("stdout", "").find(c.shows), std::string::npos) << got->dump();
  }
  // Nothing ran: the file is still only staged.
  Json status =
      executeDirectCommand(core::Context(), "git", {"status", "--short"}, kRunNowTimeout, granted_);
  EXPECT_EQ(status["stdout"], "A  staged-file.txt");

  PendingChatAction other{.kind = "terminal", .command = "mkdir x", .cwd = granted_};
  EXPECT_EQ(previewStagedGitAction(core::Context(), folders, other).error().text(),
            "only a staged git command has a preview");
  PendingChatAction outside{.kind = "terminal", .command = "git commit -m x", .cwd = "/etc"};
  EXPECT_FALSE(previewStagedGitAction(core::Context(), folders, outside).ok());
}

}  // namespace
}  // namespace tessaron::pilottools

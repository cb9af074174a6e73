// The local mock pilot's services in App, in a local build with the mode on, called as the page
// calls them through the window: the mock work service behind the Work gateway, the canned
// assistant with its Inbox draft, the work chats, Quends and browser sources, and a discovery
// run over a folder with a workbook and a repository merged into the mock work.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/pilottools/ticket_exec.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using core::Json;
namespace fs = std::filesystem;

class LocalModeMockPilot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::build::Channel(), "local");
    home_.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
    home_.Set("TESSARON_RESET_ONBOARDING", "");
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:2");  // nothing answers there
    for (const char* e :
         {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENROUTER_API_KEY"}) {
      home_.Set(e, "");
    }
    for (const char* e : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) home_.Set(e, "T");
    for (const char* e : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      home_.Set(e, "t@example.com");
    }
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    auto options =
        desktopWindowOptions(*app_, bindings_, assets_, singleInstanceID("test", "mock-pilot"), {});
    shell_ = std::make_unique<window::Shell>(std::move(options), window::Shell::Kind::kHeadless);
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    if (runner_.joinable()) {
      shell_->Close();
      runner_.join();
    }
    if (auto* backend = AppTestPeer(*app_).backend()) backend->Close();
  }

  core::Result<Json> call(const std::string& name, Json args = Json::array()) {
    return shell_->CallFromPage(name, args);
  }
  // A Work request as the page sends it: its JSON text answers JSON text.
  Json work(Json request) {
    auto answer = call("WorkflowsText", Json::array({request}));
    EXPECT_TRUE(answer.ok()) << request.dump() << ": " << answer.error().text();
    if (!answer.ok()) return Json();
    return answer->is_string() ? core::ParseJson(answer->get<std::string>()).value_or(Json())
                               : *answer;
  }
  size_t workChanged() {
    size_t n = 0;
    for (const auto& e : shell_->Events()) {
      if (e.name == "work:changed") ++n;
    }
    return n;
  }
  std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item.value("id", ""));
    return out;
  }

  testing::TempHome home_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(LocalModeMockPilot, TheWorkGatewayAnswersFromTheMock) {
  ASSERT_TRUE(call("SignIn").ok());
  Json page = work({{"action", "find-workflows"}, {"limit", 25}});
  EXPECT_EQ(ids(page["items"]),
            (std::vector<std::string>{"wf-meeting-to-staging-pr", "wf-inbound-reply-drafts",
                                      "wf-live-workbook-sync"}));
  Json made = work({{"action", "create-task"}, {"task_kind", "review"}, {"title", "Check"}});
  const std::string id = made["task"]["id"];
  auto refused =
      call("WorkflowsText",
           Json::array({{{"action", "decide-task-review"}, {"id", id}, {"decision", "Reject"}}}));
  ASSERT_FALSE(refused.ok());
  // A status error as the mock gave it, which the page reads its sentence from.
  EXPECT_EQ(refused.error().text(),
            "rpc error: code = InvalidArgument desc = Choose a review decision.");
  Json decided = work({{"action", "decide-task-review"}, {"id", id}, {"decision", "reject"}});
  EXPECT_EQ(decided["task"]["decision"], "TASK_REVIEW_DECISION_REJECT");
  Json mended = work({{"action", "mend-workflow-slot"},
                      {"id", "wf-meeting-to-staging-pr"},
                      {"slot_id", "slot-staging-branch"},
                      {"slot_value", "develop"}});
  EXPECT_EQ(mended["mend"]["maturity"], "learning");
  ASSERT_TRUE(testing::WaitUntil([&] { return workChanged() >= 3; }, std::chrono::seconds(5),
                                 "work:changed for each change"));
}

TEST_F(LocalModeMockPilot, TurnItOnPutsAReviewTaskInTheInbox) {
  ASSERT_TRUE(call("SignIn").ok());
  auto reply =
      call("Assistant",
           Json::array({{{"action", "message"}, {"request_id", "r1"}, {"message", "turn it on"}}}));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  Json r =
      reply->is_string() ? core::ParseJson(reply->get<std::string>()).value_or(Json()) : *reply;
  EXPECT_EQ(r["intent"], "chat") << r.dump();
  EXPECT_NE(r.value("message", "").find("is now active"), std::string::npos) << r.dump();
  Json tasks = work({{"action", "find-tasks"}, {"task_kind", "review"}, {"task_state", "open"}});
  ASSERT_EQ(tasks["tasks"].size(), 1u) << tasks.dump();
  EXPECT_EQ(tasks["tasks"][0]["id"], "task-enabled-1");
  auto history = call(
      "Assistant", Json::array({{{"action", "history"}, {"conversation_id", "local-pilot-chat"}}}));
  ASSERT_TRUE(history.ok());

  auto people = call("Quends", Json::array({"ListPeople", ""}));
  ASSERT_TRUE(people.ok()) << people.error().text();
  EXPECT_EQ((*people)["data"]["people"].size(), 4u) << people->dump();
  auto saved = call("WorkChatCatalog", Json::array({"save", "{}"}));
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ((*saved)["data"]["conversation"]["title"], "New chat") << saved->dump();
  auto sources = call("BrowserSources", Json::array({{{"action", "list"}}}));
  ASSERT_TRUE(sources.ok()) << sources.error().text();
  EXPECT_EQ((*sources)["public_hn_workflows"], false);
  EXPECT_TRUE((*sources)["sources"].is_array());
  auto unknown = call("BrowserSources", Json::array({{{"action", "LIST"}}}));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "rpc error: code = InvalidArgument desc = Unknown browser source action.");
}

// The local shortcuts of other subsystems that have landed, walked through the page's road: the
// runtime information, the meeting list, the pilot's staged actions and its workspace context
// drawn from the mock work. (Product analytics, the draft payload, the discovery run's identity
// and the onboarding calls have their own local-mode tests beside their owners'.)
TEST_F(LocalModeMockPilot, TheLandedLocalShortcuts) {
  ASSERT_TRUE(call("SignIn").ok());
  auto info = call("GetRuntimeInfo");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["api_endpoint"], "local-mock-pilot");
  EXPECT_EQ((*info)["api_connection"], "READY");
  EXPECT_EQ((*info)["reply_reviews_ready"], true);
  EXPECT_EQ((*info)["workflows_ready"], true);
  auto meetings = call("MeetingsList", Json::array({10}));
  ASSERT_TRUE(meetings.ok()) << meetings.error().text();
  EXPECT_TRUE(meetings->empty()) << meetings->dump();
  // The turn engine sees the mock work service's rows through the same state.
  std::string hint = AppTestPeer(*app_).buildPilotWorkspaceContextHintForConversation("c");
  EXPECT_NE(hint.find("(wf-meeting-to-staging-pr) open slot slot-repo-target"), std::string::npos)
      << hint;
}

// A workbook and a repository in the user's documents, and one harvested meeting that names the
// repository: discovery adds its workflows above the demonstration ones and a meeting ticket,
// and a rejection cancels the ticket's run.
TEST_F(LocalModeMockPilot, ADiscoveryRunBecomesMockWork) {
  const fs::path docs = home_.home() / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "q4_vendor_spend.csv") << "Month,Spend,Open POs,On-time %\n"
                                                 "Sep,12500,14,91%\n"
                                                 "Oct,15200,11,93%\n"
                                                 "Nov,18900,9,95%\n"
                                                 "Dec,21400,7,96%\n";
  const fs::path repo = docs / "orbit-portal";
  fs::create_directories(repo);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                             {"commit", "-q", "--allow-empty", "-m", "one"},
                                             {"branch", "staging"}}) {
    pilottools::TicketCommandResult r = pilottools::runPilotTicketCmd(
        core::Context::Background(), pilottools::TicketExecDeps{}, repo.string(), "git", args);
    ASSERT_FALSE(r.error) << r.output;
  }
  ASSERT_TRUE(call("SignIn").ok());
  localengine::BrowserSignals signals;
  localengine::MeetingSignal meeting;
  meeting.Provider = "fireflies";
  meeting.Title = "Orbit portal sprint review";
  meeting.Transcript =
      "We need to fix the orbit portal login bug and ship the export before the release.";
  meeting.ActionItems = {"Fix the orbit portal login redirect"};
  meeting.RecordedAt = core::SystemClock().Now();
  signals.Meetings = {meeting};
  ASSERT_FALSE(app_->LocalFSFeedBrowserSignals(core::Context::Background(), signals));
  auto started = call("LocalFSStartEngineDiscovery", Json::array({Json::object()}));
  ASSERT_TRUE(started.ok()) << started.error().text();
  const std::string runID = (*started)["run_id"];
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        auto [brief, found] = AppTestPeer(*app_).localEngine()->Latest();
        return found && brief.RunID == runID;
      },
      std::chrono::seconds(60), "the discovery run"));
  Json page = work({{"action", "list-workflows"}});
  std::vector<std::string> listed = ids(page["items"]);
  ASSERT_GE(listed.size(), 4u) << page.dump();
  EXPECT_TRUE(listed[0].starts_with("wf-disc-")) << page.dump();
  EXPECT_EQ(listed[listed.size() - 3], "wf-meeting-to-staging-pr");
  Json tasks = work({{"action", "find-tasks"}});
  std::string ticket;
  for (const Json& t : tasks.value("tasks", Json::array())) {
    if (t.value("id", "").starts_with("task-meeting-ticket-")) ticket = t["id"];
  }
  ASSERT_FALSE(ticket.empty()) << tasks.dump();
  Json decided = work({{"action", "decide-task-review"}, {"id", ticket}, {"decision", "reject"}});
  EXPECT_EQ(decided["task"]["state"], "TASK_STATE_COMPLETED");
  Json run = work({{"action", "get-run"}, {"id", "run-" + ticket}});
  EXPECT_EQ(run["state"], "cancelled") << run.dump();
  auto stateDir = core::AppStateDir();
  ASSERT_TRUE(stateDir.ok());
  EXPECT_FALSE(fs::exists(*stateDir / "worktrees")) << "no worktree for a rejected ticket";
}

}  // namespace
}  // namespace tessaron::desktop

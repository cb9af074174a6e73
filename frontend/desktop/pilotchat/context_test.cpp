#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/format.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;

class FakeBrowser : public BrowserPresence {
 public:
  std::string owner = "owner-1";
  std::vector<std::string> origins;
  bool control = false;
  std::string activeOwner() override { return owner; }
  std::vector<std::string> activeOrigins(const std::string&) override { return origins; }
  bool hasLiveControlSession(const std::string&) override { return control; }
};

// An in-process work service: workflow records by id, a count of open reviews, and an optional
// delay that ends early when the caller's context ends, as a remote call would.
struct FakeWork {
  Json list = Json::array();
  std::map<std::string, Json> records;
  int64_t openReviews = 0;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> reads;

  core::Error wait(const core::Context& ctx) const {
    auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
      if (ctx.Done()) return ctx.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
  WorkServiceCalls calls() {
    WorkServiceCalls c;
    c.findWorkflows = [this](const core::Context& ctx, int) -> core::Result<std::string> {
      if (core::Error e = wait(ctx)) return e;
      return list.dump();
    };
    c.getWorkflow = [this](const core::Context& ctx,
                           const std::string& id) -> core::Result<std::string> {
      if (core::Error e = wait(ctx)) return e;
      reads.push_back(id);
      auto it = records.find(id);
      if (it == records.end()) return core::Error::New("not found");
      return it->second.dump();
    };
    c.findOpenReviewTasks = [this](const core::Context& ctx, int limit) -> core::Result<int64_t> {
      if (core::Error e = wait(ctx)) return e;
      return std::min<int64_t>(openReviews, limit);
    };
    return c;
  }
};

Json workflowWithSlot(std::string status, std::string id, std::string question) {
  return Json{{"definition",
               {{"mend",
                 {{"open_slots",
                   Json::array({{{"id", id}, {"status", status}, {"question", question}}})}}}}}};
}

constexpr char kHeader[] = "\n\nCURRENT LIVE WORKSPACE CONTEXT:\n";

TEST(WorkspaceBlock, EmptyWithoutAnySource) {
  PilotChat chat{PilotChatDeps{}};
  EXPECT_EQ(chat.buildPilotWorkspaceContextHintForConversation("c1"), "");
}

TEST(WorkspaceBlock, LocalSourcesInOrderAndBounded) {
  PilotChatDeps d;
  d.authorizedRoots = [] { return std::vector<std::string>{"/home/a/Docs", "/home/a/Sheets"}; };
  d.catalogueNames = [](int limit) -> core::Result<std::vector<std::string>> {
    EXPECT_EQ(limit, 6);
    return std::vector<std::string>{"q1.xlsx", "notes.txt"};
  };
  d.signalsSnapshot = [] {
    return std::make_shared<const WorkspaceSignals>(
        WorkspaceSignals{{"Standup"}, {"a@x", "b@x"}, 3});
  };
  d.latestBrief = [] {
    WorkspaceBrief b;
    b.roleLabel = "Finance lead";
    b.proposalTitles = {"p1", "p2"};
    b.hasCompanyHarness = true;
    for (int i = 0; i < 10; ++i) {
      b.repos.push_back({core::Format("r%d", i), "", "", {}, {}});
    }
    b.repos[0] = {"ledger", "", "", {std::string(100, 'c')}, {"a", "b", "c", "d", "e"}};
    b.repos[1] = {"web", "", "dev", {}, {}};
    b.hasUserHarness = true;
    b.roleArchetype = "operator";
    b.workLoops = {"close books", "pay vendors"};
    return std::make_shared<const WorkspaceBrief>(b);
  };
  d.recentOperationalEvents = [](int limit) {
    EXPECT_EQ(limit, 4);
    return std::vector<std::string>{"scan done", "file added"};
  };
  PilotChat chat{d};
  auto ctx = core::Context::Background();
  PendingChatAction first{
      .conversationID = "c1", .kind = "terminal", .command = std::string(100, 'x')};
  PendingChatAction elsewhere{.conversationID = "c2", .kind = "browser", .summary = "elsewhere"};
  PendingChatAction done{.conversationID = "c1", .kind = "browser", .summary = "done"};
  chat.stagePendingChatAction(ctx, first);
  chat.stagePendingChatAction(ctx, elsewhere);
  chat.stagePendingChatAction(ctx, done);
  ASSERT_TRUE(chat.approvePendingChatAction({"act-3", "", {"c1", "r2", 99}}).run);
  std::string block = chat.buildPilotWorkspaceContextHintForConversation("c1");
  std::string repos = "ledger (staging: main, latest commit: " + std::string(64, 'c') +
                      ", files: a, b, c, d); web (staging: dev)";
  for (int i = 2; i < 8; ++i) repos += core::Format("; r%d (staging: main)", i);
  EXPECT_EQ(block,
            std::string(kHeader) +
                "- Authorized local folders (2): /home/a/Docs, /home/a/Sheets\n"
                "- Sample indexed local files: q1.xlsx, notes.txt\n"
                "- Synced RAM workspace signals: 1 meeting transcripts, 2 work emails, 3 team "
                "chats\n"
                "- Inferred role: Finance lead (2 proposals ready)\n"
                "- Discovered local git repos (10): " +
                repos +
                "\n"
                "- User Harness (operator) work loops: close books | pay vendors\n"
                "- Pending IN-CHAT approvals waiting for user confirmation in THIS conversation "
                "(call approve_and_run_chat_action once user confirms): act-1 (terminal in .): " +
                std::string(90, 'x') +
                "\n"
                "- Recent live operational stream events: scan done | file added");
}

TEST(WorkspaceBlock, DashboardsAndBrowser) {
  PilotChatDeps d;
  d.dashboards = [] {
    std::vector<PilotDashboardSummary> out;
    for (int i = 0; i < 6; ++i) {
      out.push_back(
          {core::Format("d%d", i), core::Format("Board %d", i), "", "sheet", "", 1, 2, 3, 4});
    }
    out[0].filePath = "/x/y/board.json";
    out[0].sourceLabel = "Q3 tracker";
    return out;
  };
  auto browser = std::make_shared<FakeBrowser>();
  browser->origins = {"https://mail.example.com"};
  d.browser = browser;
  PilotChat chat{d};
  std::string block = chat.buildPilotWorkspaceContextHintForConversation("");
  EXPECT_NE(block.find("): Board 0 (dashboard_id=d0, source=Q3 tracker, 1 KPIs, 2 charts, 3 "
                       "callouts, 4 table rows, file=board.json) | Board 1 (dashboard_id=d1, "
                       "source=sheet"),
            std::string::npos);
  EXPECT_EQ(block.find("Board 5"), std::string::npos);
  EXPECT_NE(block.find("\n- Connected browser sites: https://mail.example.com"), std::string::npos);
  EXPECT_EQ(block.find("Browser extension connected"), std::string::npos);
  browser->control = true;
  EXPECT_NE(
      chat.buildPilotWorkspaceContextHintForConversation("").find("Browser extension connected"),
      std::string::npos);
  browser->owner = "";
  EXPECT_EQ(chat.buildPilotWorkspaceContextHintForConversation("").find("browser"),
            std::string::npos);
}

class WorkflowHints : public ::testing::Test {
 protected:
  std::vector<std::string> hints() {
    PilotChatDeps d;
    d.signedIn = [] { return true; };
    d.work = work_.calls();
    return PilotChat(d).productionWorkspaceWorkflowAndInboxHints();
  }
  FakeWork work_;
};

TEST_F(WorkflowHints, ListsFourWorkflowsWithoutOpenQuestions) {
  for (int i = 0; i < 6; ++i) {
    work_.list.push_back({{"id", core::Format("wf%d", i)}, {"title", i == 1 ? "" : "Flow"}});
  }
  work_.openReviews = 25;
  EXPECT_EQ(hints(), (std::vector<std::string>{
                         "- Active saved workflows (internal IDs for mend_workflow tool calls "
                         "only): Flow (id: wf0); wf1 (id: wf1); Flow (id: wf2); Flow (id: wf3)",
                         "- Pending outbound human reviews waiting in Inbox: 20"}));
  EXPECT_EQ(work_.reads, (std::vector<std::string>{"wf0", "wf1", "wf2", "wf3"}));
}

TEST_F(WorkflowHints, QuestionsFromTheFirstFourEntriesOnly) {
  work_.list = Json::array({{{"id", ""}},
                            {{"id", ""}},
                            {{"id", "a"}, {"title", "Pay"}},
                            {{"id", "b"}, {"title", "Close"}},
                            {{"id", "c"}, {"title", "Late"}},
                            {{"id", "d"}}});
  work_.records["a"] = workflowWithSlot("open", "s1", std::string(130, 'q'));
  work_.records["b"] = workflowWithSlot("resolved", "s2", "done?");
  work_.records["c"] = workflowWithSlot("open", "s3", "never read");
  EXPECT_EQ(hints(), (std::vector<std::string>{
                         "- Workflows with pending questions (internal IDs are for mend_workflow "
                         "tool calls only — NEVER repeat IDs or say \"open slot\" or \"harness\" "
                         "to the user): Pay (a) slot s1: " +
                         std::string(120, 'q')}));
  EXPECT_EQ(work_.reads, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WorkflowHints, SlotWithoutIdGivesNoQuestion) {
  work_.list = Json::array({{{"id", "a"}, {"title", "Pay"}}});
  work_.records["a"] = workflowWithSlot("open", "", "who?");
  EXPECT_EQ(hints(), (std::vector<std::string>{"- Active saved workflows (internal IDs for "
                                               "mend_workflow tool calls only): Pay (id: a)"}));
}

TEST_F(WorkflowHints, BadJsonAndSignedOutGiveNoLines) {
  work_.openReviews = 2;
  PilotChatDeps d;
  d.work = work_.calls();
  d.work.findWorkflows = [](const core::Context&, int) -> core::Result<std::string> {
    return std::string("{not json");
  };
  d.signedIn = [] { return true; };
  EXPECT_EQ(PilotChat(d).productionWorkspaceWorkflowAndInboxHints(),
            (std::vector<std::string>{"- Pending outbound human reviews waiting in Inbox: 2"}));
  d.signedIn = [] { return false; };
  EXPECT_TRUE(PilotChat(d).productionWorkspaceWorkflowAndInboxHints().empty());
}

TEST_F(WorkflowHints, ASlowServiceIsCutAtTheSharedBudget) {
  work_.list = Json::array({{{"id", "a"}}});
  work_.openReviews = 3;
  work_.delay = std::chrono::seconds(3);
  PilotChatDeps d;
  d.signedIn = [] { return true; };
  d.work = work_.calls();
  d.authorizedRoots = [] { return std::vector<std::string>{"/r"}; };
  PilotChat chat(d);
  auto start = std::chrono::steady_clock::now();
  std::string block = chat.buildPilotWorkspaceContextHintForConversation("c");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(block, std::string(kHeader) + "- Authorized local folders (1): /r");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2800));
}

TEST(WorkspaceBlock, MockModeReadsTheMockPilot) {
  PilotChatDeps d;
  d.mockMode = [] { return true; };
  d.mockWorkflows = [] {
    std::vector<Json> out;
    for (int i = 0; i < 6; ++i) {
      Json wf = workflowWithSlot(i == 0 ? "resolved" : "open", core::Format("s%d", i), "why?");
      wf["id"] = core::Format("wf-%d", i);
      wf["title"] = "T";
      out.push_back(wf);
    }
    out.push_back(
        Json{{"id", "wf-top"}, {"mend", workflowWithSlot("open", "x", "y")["definition"]["mend"]}});
    return out;
  };
  d.mockOpenTasks = [] { return int64_t{2}; };
  d.mockPendingActions = [] {
    return std::vector<PendingChatAction>{
        {"act-9", "c", "browser", "Type reply", "", "", "pending"},
        {"act-8", "c", "browser", "Old", "", "", "done"}};
  };
  d.work.findWorkflows = [](const core::Context&, int) -> core::Result<std::string> {
    ADD_FAILURE() << "mock mode asked the backend";
    return std::string("[]");
  };
  PilotChat chat(d);
  PendingChatAction ls{.conversationID = "c", .kind = "terminal", .command = "ls"};
  chat.stagePendingChatAction(core::Context::Background(), ls);
  std::string block = chat.buildPilotWorkspaceContextHintForConversation("c");
  EXPECT_EQ(block, std::string(kHeader) +
                       "- Workflows with pending questions (internal IDs are for tool calls only "
                       "— NEVER repeat wf-* IDs or say \"open slot\" or \"harness\" to the "
                       "user): T (wf-1) open slot s1: why?; T (wf-2) open slot s2: why?; T "
                       "(wf-3) open slot s3: why?; T (wf-4) open slot s4: why?\n"
                       "- Pending outbound human reviews waiting in Inbox: 2\n"
                       "- Pending IN-CHAT approvals waiting for user confirmation in THIS "
                       "conversation (call approve_and_run_chat_action once user confirms): "
                       "act-9 (browser): Type reply");
}

}  // namespace
}  // namespace tessaron::pilotchat

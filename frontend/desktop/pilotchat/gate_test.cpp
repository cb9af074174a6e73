/*
 * Checks which chat requests shouldRunProductionLocalDojoChat keeps on the local path and which it
 * leaves to the backend. Each test fills a Workspace, wires it into a PilotChat through gateDeps
 * and asks about requests built by message. The callbacks read the Workspace when they are called,
 * so a test can change roots, documents, signals or brief after the chat exists and see the
 * verdict move. Nothing here runs a turn; only the yes or no of the gate is tested.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

// The defaults are enough for "update the spreadsheet" to stay local on a page such as work/runs.
// An optional left empty makes its callback return null.
struct Workspace {
  std::vector<std::string> roots = {"/home/u/Work"};
  std::vector<std::string> files = {"Vendor renewals.xlsx", "q1.txt"};
  std::optional<WorkspaceBrief> brief;
  std::optional<WorkspaceSignals> signals;
  int64_t documents = 0;
};

// The callbacks keep the raw pointer, so the Workspace must outlive each PilotChat built from
// these deps. The tests declare it before the chat, which destroys it after the chat.
PilotChatDeps gateDeps(Workspace* w) {
  PilotChatDeps d = testing::signedInDeps(9);
  d.authorizedRoots = [w] { return w->roots; };
  d.catalogueNames = [w](int limit) -> core::Result<std::vector<std::string>> {
    // The min keeps the end iterator inside files: with two names, a limit of 50 copies both and a
    // limit of 1 copies the first.
    std::vector<std::string> out(w->files.begin(),
                                 w->files.begin() + std::min<size_t>(limit, w->files.size()));
    return out;
  };
  d.latestBrief = [w] {
    // Each call makes a fresh copy, so a brief handed out earlier does not change when the test
    // edits w.
    return w->brief ? std::make_shared<const WorkspaceBrief>(*w->brief) : nullptr;
  };
  d.signalsSnapshot = [w] {
    return w->signals ? std::make_shared<const WorkspaceSignals>(*w->signals) : nullptr;
  };
  d.indexedDocuments = [w]() -> core::Result<int64_t> { return w->documents; };
  return d;
}

AssistantRequest message(std::string text, std::string page = "work") {
  AssistantRequest r;
  r.action = "message";
  r.conversationID = "conv";
  r.message = std::move(text);
  r.page = std::move(page);
  return r;
}

TEST(LocalChatGate, MessagesAndPages) {
  // Several rows differ in one detail. "sql" alone goes to the backend but "the sql in my repo"
  // stays local; "vendor renewals" matches its file without the extension, while "q1" needs
  // ".txt"; "tasks/7" counts as a local page and "inboxes" does not.
  struct Case {
    const char* message;
    const char* page;
    const char* visible;
    bool local;
  } cases[] = {
      {"Send feedback: the app is slow in my spreadsheet", "work", "", false},
      {"Compare snowflake costs with budget.xlsx", "work", "", true},
      {"Run select id from orders in snowflake", "work", "", false},
      {"sql", "work", "", false},
      {"the local sql in my repo", "work", "", true},
      {"the sql in my repo", "work", "", true},
      {"sql query on the dashboard", "work", "", false},
      {"hello there", "localfs", "", true},
      {"hello there", "LocalFS/grants", "", true},
      {"update the spreadsheet", "settings", "", false},
      {"update the spreadsheet", "", "", true},
      {"update the spreadsheet", "work/runs", "", true},
      {"update the spreadsheet", "quends-side-chat", "", true},
      {"update the spreadsheet", "tasks/7", "", true},
      {"update the spreadsheet", "inboxes", "", false},
      {"summarise vendor renewals", "work", "", true},
      {"what is in q1", "work", "", false},
      {"what is in q1.txt", "work", "", true},
      {"summarise this", "work", "Vendor renewals.xlsx is open", true},
      {"summarise this", "work", "the budget spreadsheet", false},
      {"What did I miss?", "work", "", false},
      {"   ", "work", "", false},
  };
  Workspace w;
  PilotChat chat(gateDeps(&w));
  for (const Case& c : cases) {
    AssistantRequest r = message(c.message, c.page);
    r.visibleText = c.visible;
    EXPECT_EQ(chat.shouldRunProductionLocalDojoChat(r), c.local) << c.message << " @ " << c.page;
  }
}

TEST(LocalChatGate, ShapeAndStickyConversations) {
  Workspace w;
  PilotChat chat(gateDeps(&w));
  // Each entry alters one field of a request built anew in the loop, so no condition can hide
  // behind another.
  std::vector<std::function<void(AssistantRequest&)>> backendOnly = {
      [](AssistantRequest& r) { r.action = "history"; },
      [](AssistantRequest& r) { r.refreshData = true; },
      [](AssistantRequest& r) { r.documentID = "d"; },
      [](AssistantRequest& r) { r.browserSourceID = "b"; },
      [](AssistantRequest& r) { r.browserResearch = true; },
      [](AssistantRequest& r) { r.workflowID = "w"; },
      [](AssistantRequest& r) { r.workflowRevision = 2; },
      [](AssistantRequest& r) { r.stepID = "s"; },
  };
  for (auto& change : backendOnly) {
    AssistantRequest r = message("update the spreadsheet");
    change(r);
    EXPECT_FALSE(chat.shouldRunProductionLocalDojoChat(r));
  }
  // A pending action keeps the conversation local on any page, even for feedback.
  AssistantRequest feedback = message("send feedback please", "settings");
  // This first refusal is the control: the same request is asked again below, and only the staged
  // action has changed by then.
  EXPECT_FALSE(chat.shouldRunProductionLocalDojoChat(feedback));
  // The id equals the one message() sets, which ties the action to the feedback request.
  PendingChatAction push{.conversationID = "conv", .kind = "terminal", .command = "git push"};
  chat.stagePendingChatAction(core::Context::Background(), push);
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(feedback));
}

TEST(LocalChatGate, WorkspaceStateAndModel) {
  Workspace w;
  // With no roots, files, documents, signals or brief, even a message about a spreadsheet is
  // refused. The steps below then add one kind of evidence at a time.
  w.roots.clear();
  w.files.clear();
  PilotChatDeps d = gateDeps(&w);
  PilotChat chat(d);
  AssistantRequest r = message("update the spreadsheet");
  EXPECT_FALSE(chat.shouldRunProductionLocalDojoChat(r));
  w.documents = 3;
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(r));
  // Documents return to zero so that the signals alone must carry the next two messages.
  w.documents = 0;
  w.signals = WorkspaceSignals{{"Weekly sync"}, {}, 0};
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(message("What did I miss?")));
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(message("notes from weekly sync")));
  w.signals.reset();
  WorkspaceBrief b;
  b.roleLabel = "Ops";
  b.hasCompanyHarness = true;
  // The repo is "ledger" and the message says "Ledger", so the match has to ignore case.
  b.repos = {{"ledger", "", "", {}, {}}};
  b.proposalTitles = {"Vendor chase"};
  w.brief = b;
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(message("open Ledger")));
  EXPECT_TRUE(chat.shouldRunProductionLocalDojoChat(message("about vendor chase")));
  EXPECT_FALSE(chat.shouldRunProductionLocalDojoChat(message("hello")));

  // No usable model, or mock mode: the backend answers.
  PilotChatDeps signedOut = d;
  // The copy shares d's other callbacks, and with them the same w; only the sign-in state differs.
  signedOut.signedIn = [] { return false; };
  EXPECT_FALSE(PilotChat(signedOut).shouldRunProductionLocalDojoChat(r));
  PilotChatDeps mock = d;
  mock.mockMode = [] { return true; };
  testing::ScopedEnv key("GEMINI_API_KEY", "g");
  EXPECT_FALSE(PilotChat(mock).shouldRunProductionLocalDojoChat(message("localfs", "localfs")));
}

}  // namespace
}  // namespace tessaron::pilotchat

// The canned assistant, its turn history, the work-chat catalogue and the Quends directory.
#include "frontend/desktop/mockpilot/assistant.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"

namespace tessaron::mockpilot {
namespace {

using core::Json;
using localengine::DiscoveryBrief;
using localengine::WorkProposal;

WorkProposal proposal(std::string id, std::string kind, std::string title) {
  WorkProposal p;
  p.ID = std::move(id);
  p.Kind = std::move(kind);
  p.Title = std::move(title);
  return p;
}

class MockAssistant : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TESSARON_RESET_ONBOARDING");
    state_ = newLocalMockPilotState();
    deps_.runAgent = [](const auto&, const auto&) {
      pilotchat::PilotChatRunTrace t;
      t.hadError = true;  // no model configured
      return t;
    };
    deps_.recordTurn = [this](chatdojo::TurnEpisode e) { episodes_.push_back(std::move(e)); };
    deps_.markRated = [this](std::string_view id, std::string_view rating, int64_t len) {
      rated_.push_back(std::string(id) + "/" + std::string(rating) + "/" + std::to_string(len));
    };
    deps_.markRewound = [this](const std::vector<std::string>& ids, std::string_view) {
      rewound_ = ids;
    };
    deps_.emit = [this](std::string_view name) { events_.push_back(std::string(name)); };
    deps_.stream = [this](const Json& p) { streamed_.push_back(p); };
  }
  Json call(std::string action, std::string conversation, std::string requestID = "",
            std::string message = "", std::string visible = "") {
    pilotchat::AssistantRequest r;
    r.action = std::move(action);
    r.conversationID = std::move(conversation);
    r.requestID = std::move(requestID);
    r.message = std::move(message);
    r.visibleText = std::move(visible);
    r.rating = "up";
    r.note = "  nice  ";
    auto out = assistant(*state_, r, deps_);
    EXPECT_TRUE(out.ok()) << out.error().text();
    auto parsed = core::ParseJson(out.ok() ? *out : "null");
    return parsed.ok() ? *parsed : Json();
  }

  std::unique_ptr<LocalMockPilotState> state_;
  AssistantDeps deps_;
  std::vector<chatdojo::TurnEpisode> episodes_;
  std::vector<std::string> rated_, rewound_, events_;
  std::vector<Json> streamed_;
};

TEST_F(MockAssistant, HistoryRatingsAndRewinds) {
  Json reply = call("message", "", "r1", "hello");
  EXPECT_EQ(reply["intent"], "chat");
  EXPECT_EQ(reply["message"].get<std::string>().substr(0, 30), "I'm ready to help with your lo");
  EXPECT_NE(reply["message"].get<std::string>().find("(re: \"hello\")"), std::string::npos);
  EXPECT_EQ(call("history", ""), Json::object());
  EXPECT_EQ(call("history", "local-pilot-chat")["turns"].size(), 1u);
  ASSERT_EQ(episodes_.size(), 1u);
  EXPECT_EQ(episodes_[0].ConversationID, "local-pilot-chat");
  EXPECT_EQ(episodes_[0].Outcome, "fallback");
  EXPECT_FALSE(episodes_[0].Grounded);
  ASSERT_EQ(streamed_.size(), 1u);
  EXPECT_EQ(streamed_[0]["request_id"], "r1");

  call("message", "c", "a", "one");
  call("message", "c", "b", "two");
  call("message", "c", "c", "three");
  EXPECT_EQ(call("rate", "c", "nope"), Json::object());
  EXPECT_EQ(rated_, std::vector<std::string>{"nope/up/4"}) << "an unknown turn is still recorded";
  call("rate", "c", "b");
  EXPECT_EQ(call("list", "c")["turns"][1]["rating"], "up");

  EXPECT_EQ(call("truncate", "c", "nope"), Json::object());
  EXPECT_TRUE(rewound_.empty());
  EXPECT_EQ(call("truncate", "c", "a"), Json({{"hidden", 3}}));
  EXPECT_EQ(rewound_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(call("list", "c"), Json::object());

  for (const char* action : {"prepare-reply", "get-review-run", "decide-review-task"}) {
    EXPECT_EQ(call(action, "c"), Json::object()) << action;
  }
  pilotchat::AssistantRequest bad;
  bad.action = "LIST";
  auto refused = assistant(*state_, bad, deps_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(grpccall::StatusOf(refused.error())->error_message(), "invalid assistant action");
}

TEST_F(MockAssistant, TurnItOnWithoutABriefQueuesAReviewDraft) {
  Json reply = call("message", "", "r1", "Please turn it on");
  EXPECT_EQ(reply["message"],
            "Done — **Review workflow draft** is now active.\n\nI queued the draft in **Inbox** "
            "for your sign-off. Tessaron never sends external messages or pushes code without "
            "your approval.");
  EXPECT_EQ(events_, std::vector<std::string>{"work:changed"});
  core::MutexLock lock(state_->mu);
  ASSERT_EQ(state_->tasks.size(), 1u);
  ASSERT_EQ(state_->runs.size(), 1u);
  const auto& t = state_->tasks[0];
  EXPECT_EQ(t.id(), "task-enabled-1");
  EXPECT_EQ(t.title(), "Review first draft: Review workflow draft");
  EXPECT_EQ(t.run_id(), "run-task-enabled-1");
  EXPECT_EQ(t.review_digest(), "digest-enabled-1");
  EXPECT_EQ(state_->runs[0]["task_id"], "task-enabled-1");
  EXPECT_EQ(episodes_.at(0).Artifacts, std::vector<std::string>{"draft_task"});
  EXPECT_TRUE(episodes_.at(0).Grounded);
}

TEST_F(MockAssistant, TheVisibleTextNamesTheDraft) {
  AssistantReply r =
      buildMockPilotAssistantReply(*state_, " enable it ", "Reply to Dana about pricing\nMore", {});
  EXPECT_EQ(r.subject, "Reply to Dana about pricing");
  EXPECT_EQ(r.content,
            "Prepared ready-to-review draft for Reply to Dana about pricing. Tessaron stays "
            "approval-gated until you sign off in Inbox.");
  r = buildMockPilotAssistantReply(*state_, "what is this", "Quarterly plan\nrest", {});
  EXPECT_TRUE(r.text.starts_with("I reviewed the open item (**Quarterly plan**).")) << r.text;
  EXPECT_TRUE(r.subject.empty());
}

TEST_F(MockAssistant, WhatMovedPicksTheLiveDashboard) {
  DiscoveryBrief b;
  b.RunID = "run-1";
  b.Proposals = {proposal("p1", "reply_watch", "Replies"),
                 proposal("p2", "live_dashboard", "Revenue workbook")};
  b.Proposals[1].PrimaryFile = "/home/u/Revenue_Plan.xlsx";
  b.Proposals[1].Summary = "Tracks revenue.";
  ReplySources src;
  src.latestBrief = [&] { return b; };
  src.kpis = [](const std::string& path) {
    EXPECT_EQ(path, "/home/u/Revenue_Plan.xlsx");
    std::vector<localwatch::KPICard> cards(5);
    for (int i = 0; i < 5; ++i) {
      cards[i].Label = "K" + std::to_string(i);
      cards[i].Value = std::to_string(i);
    }
    return std::optional(cards);
  };
  AssistantReply r = buildMockPilotAssistantReply(*state_, "So what moved?", "", src);
  EXPECT_TRUE(
      r.text.starts_with("I checked your real workspace signals for **Revenue workbook** "
                         "(`Revenue_Plan.xlsx`).\n\nTracks revenue.\n\n"))
      << r.text;
  EXPECT_NE(r.text.find("- **K2:** 2\n\n"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("K3"), std::string::npos) << r.text;
  EXPECT_TRUE(r.subject.empty());
  // A later "turn it on" enables the proposal talked about last.
  b.Proposals[1].DraftPreview = "";
  r = buildMockPilotAssistantReply(*state_, "turn it on", "", src);
  EXPECT_EQ(r.subject, "Revenue workbook");
  EXPECT_EQ(r.content, "Tracks revenue.");
}

TEST_F(MockAssistant, FilesWhenAskedAndTheGreetingWhenThereAreNone) {
  ReplySources src;
  std::vector<localfs::FileEntry> files;
  src.latestBrief = [] { return std::optional(DiscoveryBrief{}); };
  src.files = [&] { return std::optional(files); };
  AssistantReply r = buildMockPilotAssistantReply(*state_, "What did you find?", "", src);
  EXPECT_NE(r.text.find("(re: \"What did you find?\")"), std::string::npos) << r.text;
  files = {localfs::FileEntry{.Path = "/w/plans/a.xlsx", .Name = "a.xlsx"},
           localfs::FileEntry{.Path = "/w/b.csv", .Name = "b.csv", .DirCluster = "Finance"}};
  r = buildMockPilotAssistantReply(*state_, "What did you find?", "", src);
  EXPECT_EQ(r.text.substr(0, 51), "I found **2 real local files** on your machine:\n\n- ");
  EXPECT_NE(r.text.find("- **a.xlsx** (`plans`)\n- **b.csv** (`Finance`)\n"), std::string::npos);
}

TEST(MatchDiscoveryProposal, Rules) {
  DiscoveryBrief b;
  b.Proposals = {proposal("a", "reply_watch", "Client replies"),
                 proposal("b", "live_dashboard", "Pipeline"),
                 proposal("c", "recurring_task", "Standup notes")};
  b.Proposals[0].ActionPrompt = "Draft my client replies";
  b.Proposals[1].PrimaryFile = "/w/sales_pipeline.xlsx";
  b.Proposals[2].Receipts = {{"meeting", "Daily standup", "Zoom", "Fireflies transcript"}};
  struct Case {
    const char* message;
    const char* want;  // "" for none
  } cases[] = {
      {"draft my client replies", "a"},
      {"client", ""},
      {"draft my client", "a"},  // longer than 11 bytes and inside the prompt
      {"open sales pipeline please", "b"},
      {"sales_pipeline.xlsx", "b"},
      {"from fireflies?", "c"},
      {"my kpi", "b"},
      {"what needs my reply", "a"},
      {"daily standup recap", "c"},
      {"nothing relevant", ""},
  };
  for (const Case& c : cases) {
    auto got = matchDiscoveryProposal(c.message, b);
    EXPECT_EQ(got ? got->ID : "", c.want) << c.message;
  }
  EXPECT_FALSE(matchDiscoveryProposal("anything", DiscoveryBrief{}));
  EXPECT_TRUE(isWorkflowEnableConfirm("yes, start now"));
  EXPECT_FALSE(isWorkflowEnableConfirm("turn it off"));
}

TEST(WorkChatCatalog, ListAndSave) {
  auto state = newLocalMockPilotState();
  auto save = [&](std::string payload) {
    auto r = workChatCatalog(*state, "save", payload);
    EXPECT_EQ(r.code, "") << r.message;
    return core::ParseJson(r.data.empty() ? "{}" : r.data).value_or(Json());
  };
  Json a = save("{}");
  Json b = save(R"({"title":"","work_item":{"kind":"WORK_ITEM_KIND_TASK","id":"t1"}})");
  EXPECT_NE(a["conversation"]["conversation_id"], b["conversation"]["conversation_id"]);
  EXPECT_EQ(a["conversation"]["version"], "1");
  EXPECT_EQ(b["conversation"]["version"], "1");
  EXPECT_EQ(a["conversation"]["title"], "New chat");
  EXPECT_FALSE(b["conversation"].contains("title")) << "an empty title is saved";
  const std::string id = b["conversation"]["conversation_id"];
  Json again = save(R"({"conversation_id":" )" + id +
                    R"( ","archived":true,"work_item":{"kind":"WORK_ITEM_KIND_RUN","id":"r"}})");
  EXPECT_EQ(again["conversation"]["work_item"]["id"], "t1") << "the first work item stays";
  EXPECT_EQ(again["conversation"]["version"], "2");

  auto list = [&](std::string payload) {
    auto r = workChatCatalog(*state, "list", payload);
    EXPECT_EQ(r.code, "") << r.message;
    return core::ParseJson(r.data).value_or(Json()).value("conversations", Json::array()).size();
  };
  EXPECT_EQ(list(""), 1u);
  EXPECT_EQ(list(R"({"include_archived":true})"), 2u);
  EXPECT_EQ(
      list(R"({"include_archived":true,"work_item":{"kind":"WORK_ITEM_KIND_TASK","id":"t1"}})"),
      1u);
  for (auto [action, payload] :
       {std::pair{"list", R"({"bogus":1})"}, {"save", ""}, {"save", "nope"}, {"LIST", ""}}) {
    auto r = workChatCatalog(*state, action, payload);
    EXPECT_EQ(r.code, "InvalidArgument") << action << " " << payload;
    EXPECT_EQ(r.data, "");
  }
}

TEST(MockQuends, PeopleAndEmptyLists) {
  auto state = newLocalMockPilotState();
  ASSERT_EQ(signInWithEmail(*state, "SUPPORT@example.com").text(), "");
  auto people = core::ParseJson(quends(*state, "ListPeople").data);
  ASSERT_TRUE(people.ok());
  ASSERT_EQ((*people)["people"].size(), 3u);
  EXPECT_EQ((*people)["people"][0]["email"], "SUPPORT@example.com");
  EXPECT_EQ((*people)["people"][1]["subject_id"], "local-pilot-quend-ops");
  EXPECT_EQ(quends(*state, "ListTyping").data.find("[]") != std::string::npos, true);
  EXPECT_EQ(quends(*state, "SendMessage").data, "{}");
  EXPECT_EQ(quends(*state, "ListPeople").code, "");
}

}  // namespace
}  // namespace tessaron::mockpilot

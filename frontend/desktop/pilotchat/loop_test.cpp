#include <gtest/gtest.h>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;
using testing::GatewayAnswer;
using testing::StreamedToolCall;
using testing::StreamedTurn;

GatewayAnswer turn(StreamedTurn t) { return GatewayAnswer::Events(testing::StreamedTurnChunks(t)); }
GatewayAnswer text(std::vector<std::string> pieces, std::string finish = "stop") {
  StreamedTurn t;
  t.texts = std::move(pieces);
  t.finish = std::move(finish);
  return turn(t);
}

class ToolLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(gateway_.Start()); }

  PilotChat chat(PilotChatDeps d) {
    d.tools.raw["read_spreadsheet"] = [this](const core::Context&, std::string_view args) {
      toolArgs_.emplace_back(args);
      return Json{{"rows", 3}};
    };
    d.tools.raw["run_local_command"] = [this](const core::Context&, std::string_view args) {
      toolArgs_.emplace_back(args);
      return toolAnswer_;
    };
    return PilotChat(std::move(d));
  }
  PilotChat chat() { return chat(testing::signedInDeps(gateway_.port())); }

  core::Result<std::string> run(PilotChat& c, const std::vector<PriorTurn>& prior = {},
                                std::string message = "  how are the numbers?  ") {
    ToolLoopInput in;
    in.policy = policy_;
    in.message = std::move(message);
    in.trace = &trace_;
    return c.runTessaronInferenceToolLoop(
        core::Context::Background(), "SYSTEM ", prior,
        [this](const std::string& s) { progress_.push_back(s); }, in);
  }

  testing::ScopedEnv model_{"TESSARON_INFERENCE_MODEL", nullptr};
  testing::ScopedEnv llm_{"TESSARON_LLM_MODEL", nullptr};
  testing::FakeInference gateway_;
  chatdojo::Policy policy_ = chatdojo::DefaultPolicy();
  PilotChatRunTrace trace_;
  std::vector<std::string> progress_;
  std::vector<std::string> toolArgs_;
  Json toolAnswer_ = Json{{"ok", true}};
};

TEST_F(ToolLoop, RunsToolRoundsAndOffersNoToolsInTheLast) {
  policy_.MaxToolRounds = 2;
  policy_.Temperature = 0.4;
  StreamedTurn r0;
  r0.model = "deepseek/deepseek-v4.1-flash-1017";
  r0.texts = {"Let me look. "};
  r0.calls = {{"", "read_spreadsheet", R"({"file_path":"q3.xlsx"})"},
              {"", "run_local_command", ""}};
  r0.finish = "tool_calls";
  StreamedTurn r1;
  r1.calls = {{"given-id", "no_such_tool", "{}"}};
  r1.finish = "tool_calls";
  gateway_.Push(turn(r0));
  gateway_.Push(turn(r1));
  gateway_.Push(text({"Revenue ", "is up."}));
  PilotChat c = chat();
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Revenue is up.");

  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(bodies[0].contains("tools"));
  EXPECT_EQ(bodies[0]["tool_choice"], "auto");
  EXPECT_EQ(bodies[0]["tools"].size(), 15u);
  EXPECT_EQ(bodies[0]["max_tokens"], 6144);
  EXPECT_EQ(bodies[0]["temperature"], 0.4);
  EXPECT_TRUE(bodies[1].contains("tools"));
  EXPECT_FALSE(bodies[2].contains("tools"));
  EXPECT_FALSE(bodies[2].contains("tool_choice"));

  const Json& msgs = bodies[1]["messages"];
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[0], (Json{{"role", "system"}, {"content", "SYSTEM "}}));
  EXPECT_EQ(msgs[1]["content"], "how are the numbers?");
  EXPECT_EQ(msgs[2]["role"], "assistant");
  EXPECT_EQ(msgs[2]["content"], "Let me look. ");
  ASSERT_EQ(msgs[2]["tool_calls"].size(), 2u);
  EXPECT_EQ(msgs[2]["tool_calls"][0]["id"], "call_0_0");
  EXPECT_EQ(msgs[2]["tool_calls"][1]["id"], "call_0_1");
  EXPECT_EQ(msgs[2]["tool_calls"][1]["function"]["arguments"], "{}");
  EXPECT_EQ(msgs[3], (Json{{"role", "tool"},
                           {"content", R"({"rows":3})"},
                           {"tool_call_id", "call_0_0"},
                           {"name", "read_spreadsheet"}}));
  EXPECT_EQ(msgs[4]["tool_call_id"], "call_0_1");
  EXPECT_EQ(bodies[2]["messages"][6]["tool_call_id"], "given-id");
  EXPECT_EQ(bodies[2]["messages"][6]["content"], R"({"error":"unknown tool \"no_such_tool\""})");

  EXPECT_EQ(toolArgs_, (std::vector<std::string>{R"({"file_path":"q3.xlsx"})", "{}"}));
  EXPECT_EQ(trace_.rounds, 3);
  EXPECT_EQ(trace_.model, "deepseek/deepseek-v4.1-flash-1017");
  ASSERT_EQ(trace_.tools.size(), 3u);
  EXPECT_EQ(trace_.tools[2].ErrorKind, "exec_error");
  const std::vector<std::string> labels = {"Reading spreadsheet numbers locally…",
                                           "Running local terminal command…",
                                           "Working on your request…"};
  for (const auto& l : labels) {
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), l), progress_.end()) << l;
  }
  EXPECT_EQ(progress_.back(), "Revenue is up.");
}

TEST_F(ToolLoop, RetriesATruncatedRoundOnceWithMoreTokens) {
  gateway_.Push(text({}, "LENGTH"));
  gateway_.Push(text({"Done."}));
  PilotChat c = chat();
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Done.");
  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["max_tokens"], 12288);
  EXPECT_TRUE(bodies[1].contains("tools"));
  EXPECT_EQ(trace_.rounds, 1);

  // A second truncation is the round's answer: blank.
  gateway_.Push(text({}, "length"));
  gateway_.Push(text({}, "length"));
  auto blank = run(c);
  ASSERT_TRUE(blank.ok()) << blank.error().text();
  EXPECT_EQ(*blank, "");
  EXPECT_EQ(testing::postedBodies(gateway_).size(), 4u);
}

TEST_F(ToolLoop, ARefusalEndsTheTurnBeforeAnyTool) {
  StreamedTurn t;
  t.calls = {{"c1", "run_local_command", "{}"}};
  t.refusal = "I can't help with that.";
  gateway_.Push(turn(t));
  PilotChat c = chat();
  auto r = run(c);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrModelRefused));
  EXPECT_EQ(r.error().text(), "model refused the request");
  EXPECT_TRUE(toolArgs_.empty());
  EXPECT_TRUE(trace_.tools.empty());
}

TEST_F(ToolLoop, FinalTextLosesMarkupOrFailsWhenItIsOnlyMarkup) {
  gateway_.Push(text({"Hello there. ", "<|tool_calls_begin|>{\"x\":1}"}));
  PilotChat c = chat();
  auto r = run(c);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Hello there.");
  for (const auto& p : progress_) EXPECT_EQ(p.find("<|"), std::string::npos) << p;

  gateway_.Push(text({"<|tool_calls_begin|>", "{\"x\":1}"}));
  auto only = run(c);
  ASSERT_FALSE(only.ok());
  EXPECT_EQ(only.error().text(), "signed inference leaked raw tool markup");
}

TEST_F(ToolLoop, SendsTheLastTurnsOfTheHistoryOldestFirst) {
  policy_.MaxHistoryTurns = 12;
  std::vector<PriorTurn> prior;
  for (int i = 0; i < 40; ++i) {
    prior.push_back({core::Format("q%d", static_cast<int64_t>(i)),
                     core::Format(" a%d ", static_cast<int64_t>(i))});
  }
  prior[30].message = "   ";  // a turn without its question keeps only the answer
  gateway_.Push(text({"ok"}));
  PilotChat c = chat();
  ASSERT_TRUE(run(c, prior).ok());
  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 1u);
  const Json& msgs = bodies[0]["messages"];
  ASSERT_EQ(msgs.size(), 1u + 23u + 1u);
  EXPECT_EQ(msgs[1]["content"], "q28");
  EXPECT_EQ(msgs[2]["content"], "a28");
  EXPECT_EQ(msgs[5], (Json{{"role", "assistant"}, {"content", "a30"}}));
  EXPECT_EQ(msgs[23]["content"], "a39");
  EXPECT_EQ(msgs[24]["content"], "how are the numbers?");
}

TEST_F(ToolLoop, AToolThatSaysAccessDeniedIsARefusalButStagingIsNot) {
  struct Case {
    Json answer;
    bool refused;
    std::string reason;
  };
  const Case cases[] = {
      {{{"error", "access denied for alice@example.com"}}, true, "access denied for [email]"},
      {{{"status", "needs_chat_approval"}, {"refused", true}, {"action_id", "act-1"}}, false, ""},
  };
  for (const Case& k : cases) {
    toolAnswer_ = k.answer;
    trace_ = {};
    StreamedTurn t;
    t.calls = {{"c1", "run_local_command", "{}"}};
    gateway_.Push(turn(t));
    gateway_.Push(text({"ok"}));
    PilotChat c = chat();
    ASSERT_TRUE(run(c).ok());
    ASSERT_EQ(trace_.tools.size(), 1u);
    const auto& rec = trace_.tools[0];
    EXPECT_EQ(rec.Refused, k.refused) << k.answer.dump();
    if (k.refused) {
      EXPECT_FALSE(rec.OK);
      EXPECT_EQ(rec.ErrorKind, "blocked");
      EXPECT_EQ(rec.RefusalReason,
                chatdojo::RedactTextWithTerms("access denied for alice@example.com", {}));
      EXPECT_EQ(rec.RefusalReason.find("alice@example.com"), std::string::npos);
    } else {
      EXPECT_TRUE(rec.OK);
      EXPECT_EQ(trace_.artifacts, (std::vector<std::string>{"staged_action"}));
    }
  }
}

TEST_F(ToolLoop, NeedsAnOrganizationBeforeAnyCall) {
  PilotChatDeps d = testing::signedInDeps(gateway_.port());
  d.readIdentity = [] { return IdentityFields{1, {"", "a@b.c", "A"}}; };
  PilotChat c = chat(std::move(d));
  auto r = run(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "active organization required for signed inference chat");
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST(DecodeChatAnswer, Cases) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
    std::string content;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"a","content":"b"}},{"message":null}]})", "", "b"},
      {R"({"choices":[]})", "signed inference returned empty choices", ""},
      {R"({"id":"x"})", "signed inference returned empty choices", ""},
      {R"({"choices":"x"})", "decode signed inference response: json: wrong type", ""},
      {R"({"choices":[{"message":{"content":7}}]})",
       "decode signed inference response: json: wrong type", ""},
      {R"({"choices":[{}]} and more)", "decode signed inference response: json:", ""},
      {"", "decode signed inference response: json:", ""},
  };
  for (const Case& c : cases) {
    auto r = decodeChatAnswer(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->content, c.content);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
    }
  }
}

TEST(AnnotateProdToolRefusal, Cases) {
  struct Case {
    std::string output;
    chatdojo::ToolCallRecord before;
    bool refused;
    std::string kind, reason;
  };
  chatdojo::ToolCallRecord ok{"t", 1, true, "", "", false, ""};
  chatdojo::ToolCallRecord marked{"t", 1, false, "validation", "", true, ""};
  const Case cases[] = {
      {"", ok, false, "", ""},
      {"not json", ok, false, "", ""},
      {R"({"refused":true})", ok, true, "blocked", ""},
      {R"({"status":" Blocked "})", ok, true, "blocked", ""},
      {R"({"reason":"Forbidden path"})", ok, true, "blocked", "Forbidden path"},
      {R"({"refusal_reason":" two-gate rule ","error":"x"})", ok, true, "blocked", "two-gate rule"},
      {R"({"error":42,"reason":"protected branch"})", ok, true, "blocked", "protected branch"},
      {R"({"status":"NEEDS_CHAT_APPROVAL","refused":true})", ok, false, "", ""},
      {R"({"rows":1})", marked, true, "validation", ""},
      {R"({"rows":1})", ok, false, "", ""},
  };
  for (const Case& c : cases) {
    chatdojo::ToolCallRecord r = c.before;
    annotateProdToolRefusal(&r, c.output);
    EXPECT_EQ(r.Refused, c.refused) << c.output;
    EXPECT_EQ(r.ErrorKind, c.kind) << c.output;
    EXPECT_EQ(r.RefusalReason, c.reason) << c.output;
    if (c.refused) {
      EXPECT_FALSE(r.OK) << c.output;
    }
  }
  annotateProdToolRefusal(nullptr, R"({"refused":true})");
}

TEST(PilotToolLabel, EveryLabelEndsInOneEllipsisCharacter) {
  for (const auto& def : pilotToolDefs()) {
    std::string label = pilotToolLabel(def.name);
    EXPECT_NE(label, "Working on your request…") << def.name;
    EXPECT_TRUE(label.size() > 3 && label.compare(label.size() - 3, 3, "…") == 0) << label;
    EXPECT_EQ(label.find("..."), std::string::npos) << label;
  }
  EXPECT_EQ(pilotToolLabel("Mend_Workflow"), "Working on your request…");
}

}  // namespace
}  // namespace tessaron::pilotchat

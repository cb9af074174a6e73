#include <gtest/gtest.h>

#include "frontend/desktop/pilotchat/direct_test_support.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;
using testing::GatewayAnswer;

GatewayAnswer reply(Json blocks, int status = 200) {
  return GatewayAnswer::Json(core::WriteJsonOrNull(Json{{"content", std::move(blocks)}}), status);
}

class AnthropicLoop : public testing::DirectLoop {
 protected:
  core::Result<std::string> runAnthropic(std::string message = " how are the numbers? ",
                                         const std::vector<PriorTurn>& prior = {}) {
    return run(&PilotChat::runAnthropicToolLoop, config("anthropic", "claude-test"),
               std::move(message), prior);
  }
};

TEST_F(AnthropicLoop, JoinsTextBlocksAndSendsTheMessagesForm) {
  policy_.Temperature = 0.7;
  server_.Push(reply(Json::parse(R"([{"type":"text","text":"A"},{"type":"thinking","thinking":"x"},
                                     {"type":"text","text":""},{"type":"text","text":"B"}])")));
  auto r = runAnthropic(" hi ", {{"earlier", "answer"}, {"", "orphan reply"}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "A\nB");

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["model"], "claude-test");
  EXPECT_EQ(sent[0]["max_tokens"], 2048);
  EXPECT_EQ(sent[0]["temperature"], 0.7);
  EXPECT_EQ(sent[0]["system"], "SYSTEM");
  EXPECT_EQ(sent[0]["tools"].size(), 15u);
  EXPECT_TRUE(sent[0]["tools"][0].contains("input_schema"));
  EXPECT_FALSE(sent[0].contains("stream"));
  EXPECT_FALSE(sent[0].contains("tool_choice"));
  EXPECT_EQ(sent[0]["messages"], Json::parse(R"([
      {"role":"user","content":"earlier"},{"role":"assistant","content":"answer"},
      {"role":"assistant","content":"orphan reply"},{"role":"user","content":"hi"}])"));
  auto req = server_.requests().at(0);
  EXPECT_EQ(testing::headerOf(req, "x-api-key"), "sk-test");
  EXPECT_EQ(testing::headerOf(req, "anthropic-version"), "2023-06-01");
  EXPECT_EQ(testing::headerOf(req, "Content-Type"), "application/json");
  EXPECT_EQ(testing::headerOf(req, "Authorization"), "");
}

TEST_F(AnthropicLoop, OnlyAThinkingBlockGivesAnEmptyAnswer) {
  server_.Push(reply(Json::parse(R"([{"type":"thinking","thinking":"hmm"}])")));
  auto r = runAnthropic();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "");
}

TEST_F(AnthropicLoop, RunsToolUsesAndSendsTheirResultsInOneMessage) {
  server_.Push(reply(Json::parse(R"([
      {"type":"text","text":"Looking."},
      {"type":"text","text":""},
      {"type":"redacted_thinking","data":"x"},
      {"type":"tool_use","id":"tu_1","name":"read_spreadsheet","input":"{\"file_path\": "},
      {"type":"tool_use","id":"tu_2","name":"search_local_files","input":{"query":"q3"}}])")));
  server_.Push(reply(Json::parse(R"([{"type":"text","text":"Revenue is up."}])")));
  auto r = runAnthropic();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Revenue is up.");
  // The tool gets what the model wrote, malformed or not.
  EXPECT_EQ(toolCalls_, (std::vector<std::string>{R"(read_spreadsheet "{\"file_path\": ")",
                                                  R"(search_local_files {"query":"q3"})"}));
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  const Json& msgs = sent[1]["messages"];
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], Json::parse(R"({"role":"assistant","content":[
      {"type":"text","text":"Looking."},
      {"type":"tool_use","id":"tu_1","name":"read_spreadsheet","input":{}},
      {"type":"tool_use","id":"tu_2","name":"search_local_files","input":{"query":"q3"}}]})"));
  ASSERT_EQ(msgs[2]["role"], "user");
  ASSERT_EQ(msgs[2]["content"].size(), 2u);
  EXPECT_EQ(msgs[2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(msgs[2]["content"][0]["tool_use_id"], "tu_1");
  EXPECT_EQ(
      msgs[2]["content"][1],
      (Json{{"type", "tool_result"}, {"tool_use_id", "tu_2"}, {"content", R"({"hits":[]})"}}));
  EXPECT_EQ(trace_.rounds, 2);
  EXPECT_EQ(trace_.tools.size(), 2u);
  EXPECT_EQ(progress_, (std::vector<std::string>{"Reading spreadsheet numbers locally…",
                                                 "Searching your local work files…"}));
}

TEST_F(AnthropicLoop, LastRoundToolUseIsNotRun) {
  policy_.MaxToolRounds = 1;
  auto toolTurn = [] {
    return reply(Json::parse(R"([{"type":"text","text":"one"},{"type":"text","text":"two"},
        {"type":"tool_use","id":"t","name":"read_spreadsheet","input":{}}])"));
  };
  server_.Push(toolTurn());
  server_.Push(toolTurn());
  auto r = runAnthropic();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "one\ntwo");
  EXPECT_EQ(toolCalls_.size(), 1u);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].contains("tools"));
}

TEST_F(AnthropicLoop, ErrorsOfTheAnswer) {
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::string wantErr;
  };
  std::vector<Case> cases = {
      {"overloaded",
       GatewayAnswer::Json(R"({"type":"error","error":{"type":"overloaded_error"}})", 529),
       "http 529"},
      {"not json", GatewayAnswer::Json("<html>"), "json: syntax error"},
      {"content not a list", GatewayAnswer::Json(R"({"content":"text"})"), "json: wrong type"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Push(std::move(c.answer));
    auto r = runAnthropic();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind(c.wantErr, 0), 0u) << r.error().text();
  }
}

}  // namespace
}  // namespace tessaron::pilotchat

/*
 * Checks the Gemini loop from endpoint rewriting and tool declarations up to whole conversations.
 * The loop tests queue answers on a local server, run the real loop against it, then inspect the
 * returned text, the progress calls, the tool calls and the bodies that were sent. Answers have to
 * be pushed before the run and in the order of the expected requests. Several tests hold exact
 * token budgets and error texts, so changing those constants or messages means changing the
 * expectations here.
 */
#include <gtest/gtest.h>

#include "core/format.h"
#include "frontend/desktop/pilotchat/direct_test_support.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;
using testing::GatewayAnswer;
using testing::sseOf;

// Builds one envelope with a single candidate. An empty finish leaves finishReason out altogether,
// as in a chunk from the middle of a stream.
Json candidate(Json parts, std::string finish = "") {
  Json c = {{"content", {{"role", "model"}, {"parts", std::move(parts)}}}};
  if (!finish.empty()) c["finishReason"] = finish;
  return Json{{"candidates", Json::array({c})}};
}

TEST(GeminiEndpoint, RewritesToTheStreamingForm) {
  const std::string base = "https://generativelanguage.example/v1beta/models/gemini-4-neon";
  struct Case {
    std::string in, want;
  };
  // In order: no query; an alt that is kept; an empty alt that is replaced, with the keys sorted;
  // an escape and a fragment that survive; a bad escape that stops the query being rebuilt; and a
  // path without the method name, left alone.
  const Case cases[] = {
      {base + ":generateContent", base + ":streamGenerateContent?alt=sse"},
      {base + ":generateContent?alt=json", base + ":streamGenerateContent?alt=json"},
      {base + ":generateContent?z=1&b=a+b&alt=", base + ":streamGenerateContent?alt=sse&b=a+b&z=1"},
      {base + ":generateContent?key=%2F#frag",
       base + ":streamGenerateContent?alt=sse&key=%2F#frag"},
      {base + ":generateContent?q=%zz", base + ":streamGenerateContent?q=%zz&alt=sse"},
      {"http://127.0.0.1:9/custom/path", "http://127.0.0.1:9/custom/path"},
  };
  for (const Case& c : cases) EXPECT_EQ(pilotGeminiStreamEndpoint(c.in), c.want) << c.in;
}

TEST(GeminiTools, OneDeclarationListOrNothing) {
  chatdojo::Policy p = chatdojo::DefaultPolicy();
  auto tools = pilotGeminiToolSchemasForPolicy(p);
  ASSERT_EQ(tools.size(), 1u);
  const Json& decls = tools[0]["functionDeclarations"];
  ASSERT_EQ(decls.size(), 15u);
  EXPECT_EQ(decls[0]["name"], pilotToolDefs()[0].name);
  EXPECT_TRUE(decls[0]["parameters"].is_object());
  // Disabling every defined tool must give an empty list, not one entry with an empty declaration
  // array.
  for (const PilotToolDef& d : pilotToolDefs()) p.DisabledTools.push_back(d.name);
  EXPECT_TRUE(pilotGeminiToolSchemasForPolicy(p).empty());
}

// Points the shared loop fixture at the Gemini path of the local server; the port is known only at
// run time, so the endpoint is put together on demand.
class GeminiLoop : public testing::DirectLoop {
 protected:
  std::string endpoint() const {
    return core::Format("http://127.0.0.1:%d/v1beta/models/m:generateContent",
                        static_cast<int64_t>(server_.port()));
  }
  core::Result<std::string> runGemini(std::string model = "gemini-4-neon") {
    PilotChatProviderConfig cfg = config("gemini", std::move(model));
    cfg.endpoint = endpoint();
    // Clears the policy's own temperature so that the effective default is sent, which the
    // expected bodies give as 0.25.
    policy_.Temperature.reset();
    return run(&PilotChat::runGeminiToolLoop, cfg);
  }
};

TEST_F(GeminiLoop, ThoughtsNeverReachTheAnswerOrThePage) {
  server_.Push(sseOf({candidate(Json::parse(R"([{"text":"secret reasoning","thought":true}])")),
                      candidate(Json::parse(R"([{"text":"Visible "}])")),
                      candidate(Json::parse(R"([{"text":"answer."}])"), "STOP")},
                     /*done=*/false));
  auto r = runGemini();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Visible answer.");
  // Two calls for three chunks: the thought chunk makes none, and each call carries all the text
  // so far.
  EXPECT_EQ(progress_, (std::vector<std::string>{"Visible ", "Visible answer."}));

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1beta/models/m:streamGenerateContent");
  EXPECT_EQ(testing::headerOf(reqs[0], "x-goog-api-key"), "sk-test");
  EXPECT_EQ(testing::headerOf(reqs[0], "Accept"), "text/event-stream, application/json");
  const Json body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["systemInstruction"], Json::parse(R"({"parts":[{"text":"SYSTEM"}]})"));
  EXPECT_EQ(body["contents"],
            Json::parse(R"([{"role":"user","parts":[{"text":"how are the numbers?"}]}])"));
  // The model name contains "gemini-4", so the request has the reasoning budget and a
  // thinkingConfig.
  EXPECT_EQ(body["generationConfig"], Json::parse(R"({"temperature":0.25,"maxOutputTokens":6144,
                            "thinkingConfig":{"thinkingLevel":"LOW"}})"));
  EXPECT_EQ(body["tools"][0]["functionDeclarations"].size(), 15u);
}

TEST_F(GeminiLoop, FunctionCallsGoBackWithTheirSignaturesAndResults) {
  searchAnswer_ = Json::array({1, 2});  // not an object
  // One reply mixes a signed text, a signed call without args and an unsigned call with args, to
  // show what is sent back for each.
  server_.Push(sseOf({candidate(Json::parse(R"([
      {"text":"Checking. ","thoughtSignature":"sig-text"},
      {"functionCall":{"name":"read_spreadsheet"},"thoughtSignature":"sig-call"},
      {"functionCall":{"name":"search_local_files","args":{"query":"q3"}}}])"),
                                "STOP")}));
  server_.Push(sseOf({candidate(Json::parse(R"([{"text":"Done."}])"))}));
  auto r = runGemini();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Done.");
  // The missing args of the first call reach the tool as "{}".
  EXPECT_EQ(toolCalls_, (std::vector<std::string>{"read_spreadsheet {}",
                                                  R"(search_local_files {"query":"q3"})"}));
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  const Json& contents = sent[1]["contents"];
  ASSERT_EQ(contents.size(), 3u);
  // The text part loses its signature, as only function calls carry theirs back, and the first
  // call gains an empty args object.
  EXPECT_EQ(contents[1], Json::parse(R"({"role":"model","parts":[
      {"text":"Checking. "},
      {"functionCall":{"name":"read_spreadsheet","args":{}},"thoughtSignature":"sig-call"},
      {"functionCall":{"name":"search_local_files","args":{"query":"q3"}}}]})"));
  // The spreadsheet result is an object and goes back unchanged; the array from the search is
  // wrapped as text under "result".
  EXPECT_EQ(contents[2], Json::parse(R"({"role":"user","parts":[
      {"functionResponse":{"name":"read_spreadsheet","response":{"rows":3}}},
      {"functionResponse":{"name":"search_local_files","response":{"result":"[1,2]"}}}]})"));
  EXPECT_EQ(trace_.rounds, 2);
  EXPECT_EQ(trace_.tools.size(), 2u);
}

// The lower-case "max_tokens" also shows that the finish reason is compared without regard to
// case.
TEST_F(GeminiLoop, EmptyMaxTokensReplyRetriesOnce) {
  testing::LogCapture logs;
  server_.Push(sseOf(
      {candidate(Json::parse(R"([{"text":"only thoughts","thought":true}])"), "max_tokens")}));
  server_.Push(sseOf({candidate(Json::parse(R"([{"text":"Finally."}])"), "STOP")}));
  auto r = runGemini("gemini-2.5-flash");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Finally.");
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  // This model is not a reasoning one, so the first try has 2400 tokens and no thinkingConfig; the
  // retry below raises the budget to 12288.
  EXPECT_EQ(sent[0]["generationConfig"],
            Json::parse(R"({"temperature":0.25,"maxOutputTokens":2400})"));
  EXPECT_EQ(sent[1]["generationConfig"]["maxOutputTokens"], 12288);
  bool logged = false;
  for (const std::string& l : logs.lines()) {
    logged |=
        l.find(
            "pilot_chat: gemini (gemini-2.5-flash) returned empty non-thought text with "
            "finishReason=max_tokens; retrying with larger maxOutputTokens") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(GeminiLoop, WholeRepliesJoinTextsWithLineFeeds) {
  server_.Push(GatewayAnswer::Json(
      core::WriteJsonOrNull(candidate(Json::parse(R"([{"text":"A"},{"text":"B"}])")))));
  auto whole = runGemini();
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(*whole, "A\nB");
  // Only the stream reader reports text as it grows, so a whole reply without tool calls makes no
  // progress call.
  EXPECT_TRUE(progress_.empty());

  server_.Push(sseOf({candidate(Json::parse(R"([{"text":"A"},{"text":"B"}])"))}));
  auto streamed = runGemini();
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(*streamed, "AB");

  server_.Push(GatewayAnswer::Json(R"({"candidates":[]})"));
  auto none = runGemini();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "empty gemini candidates");

  // The error object parses but has no candidates, so its chunk is skipped and the stream ends
  // with none seen.
  server_.Push(sseOf({Json{{"error", {{"message", "quota"}}}}}));
  auto noneStreamed = runGemini();
  ASSERT_FALSE(noneStreamed.ok());
  EXPECT_EQ(noneStreamed.error().text(), "empty gemini candidates");

  server_.Push(GatewayAnswer::Json(R"({"error":{"code":403}})", 403));
  auto denied = runGemini();
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().text(), "http 403");
}

TEST_F(GeminiLoop, StreamLimitIsAReadError) {
  // Nine chunks of 1,000,000 characters exceed the 8,388,608 bytes of 8 MiB, while each line stays
  // below the 1,048,576 bytes of 1 MiB, so it is the stream limit that trips and not the line
  // limit.
  std::vector<Json> chunks;
  for (int i = 0; i < 9; ++i) {
    chunks.push_back(candidate(Json::array({Json{{"text", std::string(1000000, 'a')}}})));
  }
  server_.Push(sseOf(chunks));
  auto r = runGemini();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "sse stream exceeds its 8 MiB limit");
}

TEST_F(GeminiLoop, LastRoundCallsDoNotRunAndDisabledToolsAreNotOffered) {
  // One tool round means two requests. Both answers contain a call: the first is handled and gets
  // a "blocked" response, the second comes in the last round and is ignored.
  policy_.MaxToolRounds = 1;
  for (const PilotToolDef& d : pilotToolDefs()) policy_.DisabledTools.push_back(d.name);
  auto callTurn = [] {
    return sseOf({candidate(Json::parse(
        R"([{"text":"Let me check."},{"functionCall":{"name":"read_spreadsheet","args":{}}}])"))});
  };
  server_.Push(callTurn());
  server_.Push(callTurn());
  auto r = runGemini();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Let me check.");
  EXPECT_TRUE(toolCalls_.empty());  // the disabled tool answers blocked without running
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].contains("tools"));
  // Entry 2 follows the user message and the model turn, and holds the response to the call.
  EXPECT_EQ(sent[1]["contents"][2]["parts"][0]["functionResponse"]["response"]["status"],
            "blocked");
  // Only the first round's call was recorded.
  EXPECT_EQ(trace_.tools.size(), 1u);
}

}  // namespace
}  // namespace tessaron::pilotchat

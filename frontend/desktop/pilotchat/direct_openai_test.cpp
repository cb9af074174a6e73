/*
 * Runs the OpenAI-compatible tool loop against a scripted local server and checks both sides of
 * the exchange. A test queues the server's answers in the order the loop will ask for them, runs
 * one turn, and then compares the returned text or error with what was posted, which tools ran,
 * and what progress and trace recorded. The policy, the server and the recorded lists belong to
 * the fixture and carry over between runs within one test, so positions in them count from the
 * test's first run.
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

// One stream chunk with a single choice. An empty finish becomes a JSON null, which the reader
// takes as no finish reason.
Json delta(Json d, std::string finish = "") {
  Json choice = {{"delta", std::move(d)}};
  choice["finish_reason"] = finish.empty() ? Json() : Json(finish);
  return Json{{"choices", Json::array({choice})}};
}
Json textChunk(std::string text, std::string finish = "") {
  return delta(Json{{"content", std::move(text)}}, std::move(finish));
}
// Each chunk carries one call fragment, so a test sets the order of arrival by the order of its
// chunks.
Json callChunk(Json call) { return delta(Json{{"tool_calls", Json::array({std::move(call)})}}); }

// Binds the shared run helper to the OpenAI loop. The default model isn't a reasoning one, so the
// plain 2048-token budget applies unless a test names another.
class OpenAILoop : public testing::DirectLoop {
 protected:
  core::Result<std::string> runOpenAI(std::string message = " how are the numbers? ",
                                      const std::vector<PriorTurn>& prior = {},
                                      std::string provider = "openai",
                                      std::string model = "gpt-test") {
    return run(&PilotChat::runOpenAIToolLoop, config(provider, model), std::move(message), prior);
  }
};

// One answer each; what the loop returns.
TEST_F(OpenAILoop, ReadsEventStreams) {
  // 1048576 + 16 bytes of payload, just past the limit for one line.
  const std::string bigLine = "data: " + std::string((1 << 20) + 16, 'x') + "\n\n";
  std::vector<std::string> overLimit;
  // Each line is a little over 1000000 bytes and so below the line limit of 1048576. Eight of them
  // stay under the 8388608 of the stream and the ninth goes past it, so only the stream limit can
  // be what fails.
  for (int i = 0; i < 9; ++i) {
    overLimit.push_back("data: " + core::WriteJsonOrNull(textChunk(std::string(1000000, 'a'))) +
                        "\n\n");
  }
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::string want;
    std::string wantErr;
  };
  // "only done" and "empty deltas" mark the border between an error and an empty reply: the second
  // has choices, though nothing in them. In "noise skipped" just the "ok" chunk may count; the
  // chunk after "[DONE]" must not be read.
  std::vector<Case> cases = {
      {"only done", GatewayAnswer::Events({"data: [DONE]\n\n"}), "", "empty sse choices"},
      {"empty deltas", sseOf({delta(Json::object()), delta(Json::object(), "stop")}), "", ""},
      {"blank error ignored",
       sseOf({Json{{"error", {{"message", "  "}}}}, textChunk("Hel"), textChunk("lo", "stop")}),
       "Hello", ""},
      {"error chunk", sseOf({textChunk("Hel"), Json{{"error", {{"message", "overloaded"}}}}}), "",
       "sse error: overloaded"},
      {"noise skipped",
       GatewayAnswer::Events(
           {": comment\r\n", "event: message\r\nid: 7\r\n", "data: {broken\r\n\r\n", "data:\n\n",
            " data: {\"x\":1}\n\n", "data: " + core::WriteJsonOrNull(textChunk("ok")) + "\r\n\r\n",
            "data: [DONE]\n\n", "data: " + core::WriteJsonOrNull(textChunk("after")) + "\n\n"}),
       "ok", ""},
      {"no done", sseOf({textChunk("end of body")}, /*done=*/false), "end of body", ""},
      {"line over 1 MiB", GatewayAnswer::Events({bigLine}), "", "sse line exceeds its 1 MiB limit"},
      {"stream over 8 MiB", GatewayAnswer::Events(overLimit), "",
       "sse stream exceeds its 8 MiB limit"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Push(std::move(c.answer));
    auto r = runOpenAI();
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.wantErr);
    }
  }
  // The first two cases report nothing, so the list begins with the text of "blank error ignored".
  // The second entry shows that progress carries the text so far, not the last piece.
  EXPECT_EQ(progress_.front(), "Hel");
  EXPECT_EQ(progress_[1], "Hello");
}

// Fragments of two calls arrive interleaved, index 1 first, and must still run in index order.
// Index 0 gets neither id nor arguments, so "call_0" and "{}" have to be filled in. The fragment
// at 2147483648 doesn't fit 32 bits and has no name, so it must decode without trouble and then be
// dropped.
TEST_F(OpenAILoop, MergesToolCallFragmentsByStreamIndex) {
  policy_.MaxToolRounds = 2;
  server_.Push(sseOf({
      callChunk({{"index", 1}, {"id", "b"}, {"function", {{"name", "read_spreadsheet"}}}}),
      callChunk({{"index", 0}, {"function", {{"name", "search_"}}}}),
      callChunk({{"index", 1}, {"function", {{"arguments", R"({"file_path":)"}}}}),
      callChunk({{"index", 0}, {"function", {{"name", "local_files"}}}}),
      callChunk({{"index", 1}, {"function", {{"arguments", R"("q3.xlsx"})"}}}}),
      callChunk({{"index", 2147483648LL}, {"function", {{"arguments", "{}"}}}}),
      delta(Json::object(), "tool_calls"),
  }));
  server_.Push(sseOf({textChunk("Done.", "stop")}));
  auto r = runOpenAI();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "Done.");
  EXPECT_EQ(toolCalls_, (std::vector<std::string>{"search_local_files {}",
                                                  R"(read_spreadsheet {"file_path":"q3.xlsx"})"}));

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  const Json& msgs = sent[1]["messages"];
  // System prompt, question, the assistant's calls, and one result for each of the two calls.
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[2]["role"], "assistant");
  EXPECT_EQ(msgs[2]["content"], "");
  EXPECT_EQ(msgs[2]["tool_calls"], Json::parse(R"([
              {"id":"call_0","type":"function",
               "function":{"name":"search_local_files","arguments":"{}"}},
              {"id":"b","type":"function",
               "function":{"name":"read_spreadsheet","arguments":"{\"file_path\":\"q3.xlsx\"}"}}])"));
  // The result carries the made-up id, matching the one in the assistant message above it.
  EXPECT_EQ(msgs[3], (Json{{"role", "tool"},
                           {"content", R"({"hits":[]})"},
                           {"tool_call_id", "call_0"},
                           {"name", "search_local_files"}}));
  EXPECT_EQ(msgs[4]["tool_call_id"], "b");
  // One pass that asked for tools and one that gave the text.
  EXPECT_EQ(trace_.rounds, 2);
  ASSERT_EQ(trace_.tools.size(), 2u);
  EXPECT_EQ(trace_.tools[0].Name, "search_local_files");
  // Tool labels and answer text go through the same callback, in the order they happen.
  EXPECT_EQ(progress_, (std::vector<std::string>{"Searching your local work files…",
                                                 "Reading spreadsheet numbers locally…", "Done."}));
}

// With one tool round there are two requests, and both answers ask for a tool. The first call
// runs; the second is ignored and the text beside it is returned.
TEST_F(OpenAILoop, LastRoundOffersNoToolsAndRunsNone) {
  policy_.MaxToolRounds = 1;
  auto toolTurn = [] {
    return sseOf(
        {callChunk({{"index", 0}, {"id", "c1"}, {"function", {{"name", "read_spreadsheet"}}}}),
         textChunk("still thinking", "tool_calls")});
  };
  server_.Push(toolTurn());
  server_.Push(toolTurn());
  auto r = runOpenAI();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "still thinking");
  EXPECT_EQ(toolCalls_.size(), 1u);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["tool_choice"], "auto");
  // The size of the tool list under the fixture's policy; offering one tool more or fewer changes
  // this number.
  EXPECT_EQ(sent[0]["tools"].size(), 15u);
  EXPECT_FALSE(sent[1].contains("tools"));
  EXPECT_FALSE(sent[1].contains("tool_choice"));
}

// Pins the effective limits through the number of requests, which is the tool rounds plus the
// final pass: a setting of 0 gives 6 + 1 = 7, and 20 is held to 12 + 1 = 13.
TEST_F(OpenAILoop, RoundLimits) {
  for (auto [set, requests] : {std::pair{0, 7}, std::pair{20, 13}}) {
    SCOPED_TRACE(set);
    testing::FakeInference server;
    ASSERT_FALSE(server.Start());
    // A default answer that asks for a tool each time, so nothing but the round limit can end the
    // loop.
    server.SetDefault(
        sseOf({callChunk({{"index", 0}, {"function", {{"name", "read_spreadsheet"}}}})}));
    policy_.MaxToolRounds = set;
    // The trace belongs to the fixture and would otherwise still hold the previous setting's
    // tools.
    trace_ = {};
    // A client of this server alone, gone before the server, so no idle connection outlives it.
    http_ = newDirectHttpClient(std::chrono::seconds(10));
    PilotChatProviderConfig cfg = config("openai", "gpt-test");
    cfg.endpoint = server.url();
    auto r = run(&PilotChat::runOpenAIToolLoop, cfg);
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto sent = testing::postedBodies(server);
    ASSERT_EQ(sent.size(), static_cast<size_t>(requests));
    EXPECT_FALSE(sent.back().contains("tools"));
    // The last request but one is the final tool round and must still offer tools.
    EXPECT_TRUE(sent[requests - 2].contains("tools"));
    EXPECT_EQ(trace_.rounds, requests);
    http_ = {};
  }
}

// Checks how many turns are sent for a given setting: 1 is raised to 2, 0 stands for 12, and 50 is
// cut to 30.
TEST_F(OpenAILoop, HistoryWindowAndQuestion) {
  std::vector<PriorTurn> prior;
  for (int i = 0; i < 40; ++i) {
    // The spaces around the question show that history text is trimmed before it is sent.
    prior.push_back({core::Format(" q%d ", static_cast<int64_t>(i)),
                     core::Format("a%d", static_cast<int64_t>(i))});
  }
  prior[39].reply = "  ";  // an empty reply adds no message
  for (auto [set, turns] : {std::pair{1, 2}, std::pair{0, 12}, std::pair{50, 30}}) {
    SCOPED_TRACE(set);
    policy_.MaxHistoryTurns = set;
    server_.Push(sseOf({textChunk("ok")}));
    ASSERT_TRUE(runOpenAI("   ", prior).ok());
    const Json msgs = bodies().back()["messages"];
    // System prompt, two messages per turn less the blank reply, and the question: for 2 turns
    // that is 1 + 4 - 1 + 1 = 5.
    ASSERT_EQ(msgs.size(), static_cast<size_t>(1 + 2 * turns - 1 + 1));
    EXPECT_EQ(msgs[0], (Json{{"role", "system"}, {"content", "SYSTEM"}}));
    // The window keeps the newest turns, oldest first: of 40 turns, a window of 2 starts at q38
    // and one of 30 at q10.
    EXPECT_EQ(msgs[1], (Json{{"role", "user"},
                             {"content", core::Format("q%d", static_cast<int64_t>(40 - turns))}}));
    EXPECT_EQ(msgs[msgs.size() - 2], (Json{{"role", "user"}, {"content", "q39"}}));
    // A blank question is still sent, as an empty user message.
    EXPECT_EQ(msgs.back(), (Json{{"role", "user"}, {"content", ""}}));
  }
}

// The upper-case reason shows that the match ignores case. The second answer is whole, blank and
// cut short as well, yet no third request follows and its single space is returned untrimmed.
TEST_F(OpenAILoop, EmptyLengthReplyRetriesOnceWithALargerBudget) {
  testing::LogCapture logs;
  server_.Push(sseOf({delta(Json::object(), "LENGTH")}));
  server_.Push(GatewayAnswer::Json(
      R"({"choices":[{"finish_reason":"length","message":{"role":"assistant","content":" "}}]})"));
  auto r = runOpenAI();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, " ");
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["max_tokens"], 2048);
  EXPECT_EQ(sent[1]["max_tokens"], 12288);
  // The empty first reply must leave no trace in the conversation.
  EXPECT_EQ(sent[0]["messages"], sent[1]["messages"]);
  bool logged = false;
  for (const std::string& l : logs.lines()) {
    logged |= l.find(
                  "pilot_chat: openai (gpt-test) returned empty content with "
                  "finish_reason=length; retrying with larger max_tokens") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(OpenAILoop, ErrorStatusReadsAtMostFourKiB) {
  auto n = std::make_shared<std::atomic<size_t>>(0);
  http_ = testing::countingClient(n);
  // A body of 1 MiB, far beyond what may be read of an error answer.
  server_.Push(GatewayAnswer::Json(std::string(1 << 20, 'e'), 401));
  auto r = runOpenAI();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "http 401");
  // Some of the body must be read, or the upper bound below would hold without proving anything.
  EXPECT_GT(n->load(), 0u);
  EXPECT_LE(n->load(), 4096u);
}

TEST_F(OpenAILoop, WholeRepliesAndStreamDetection) {
  server_.Push(GatewayAnswer::Json(testing::CompletionBody("Whole answer.")));
  auto whole = runOpenAI();
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(*whole, "Whole answer.");
  // A whole answer is only returned, never reported as progress.
  EXPECT_TRUE(progress_.empty());

  server_.Push(GatewayAnswer::Json(R"({"choices":[]})"));
  auto none = runOpenAI();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "empty choices");

  GatewayAnswer mixed = sseOf({textChunk("streamed")});
  // The content type has to match without regard to case or parameters.
  mixed.content_type = "Text/Event-Stream; charset=utf-8";
  server_.Push(mixed);
  auto streamed = runOpenAI();
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(*streamed, "streamed");
  EXPECT_EQ(progress_, (std::vector<std::string>{"streamed"}));

  DirectHttpResponse plain;
  plain.contentType = "application/json";
  EXPECT_FALSE(isPilotSSEResponse(&plain));
  EXPECT_FALSE(isPilotSSEResponse(nullptr));
}

TEST_F(OpenAILoop, ReasoningModelsAndHeaders) {
  // The check ignores case, outer spaces and the vendor prefix.
  EXPECT_TRUE(isPilotGeminiReasoningModel("GOOGLE/Gemini-4-NEON "));
  EXPECT_TRUE(isPilotGeminiReasoningModel("gemini-3-pro"));
  EXPECT_FALSE(isPilotGeminiReasoningModel("gemini-2.5-flash"));
  // With no temperature set, the policy's default of 0.25 is what should be posted.
  policy_.Temperature.reset();

  server_.Push(sseOf({textChunk("a")}));
  ASSERT_TRUE(runOpenAI("q", {}, "openrouter", "Google/Gemini-4-Neon ").ok());
  server_.Push(sseOf({textChunk("b")}));
  ASSERT_TRUE(runOpenAI("q", {}, "openai", "gpt-test").ok());

  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["max_tokens"], 6144);
  EXPECT_EQ(sent[0]["reasoning"], (Json{{"effort", "low"}}));
  // The model name is posted just as configured, trailing space included; only the reasoning check
  // tidies its own view of it.
  EXPECT_EQ(sent[0]["model"], "Google/Gemini-4-Neon ");
  EXPECT_EQ(sent[0]["stream"], true);
  EXPECT_EQ(sent[0]["temperature"], 0.25);
  EXPECT_EQ(sent[1]["max_tokens"], 2048);
  EXPECT_FALSE(sent[1].contains("reasoning"));

  auto reqs = server_.requests();
  EXPECT_EQ(testing::headerOf(reqs[0], "Authorization"), "Bearer sk-test");
  EXPECT_EQ(testing::headerOf(reqs[0], "Accept"), "text/event-stream, application/json");
  EXPECT_EQ(testing::headerOf(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(testing::headerOf(reqs[0], "X-Title"), "Tessaron Desktop");
  EXPECT_EQ(testing::headerOf(reqs[0], "HTTP-Referer").rfind("https://", 0), 0u);
  EXPECT_EQ(testing::headerOf(reqs[1], "X-Title"), "");
  EXPECT_EQ(testing::headerOf(reqs[1], "HTTP-Referer"), "");

  // A local server without a key is sent no bearer at all.
  server_.Push(sseOf({textChunk("c")}));
  PilotChatProviderConfig keyless = config("openai", "llama3");
  keyless.apiKey.clear();
  ASSERT_TRUE(run(&PilotChat::runOpenAIToolLoop, keyless).ok());
  reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Counted directly, because headerOf returns an empty string both for a missing header and for
  // an empty one.
  EXPECT_EQ(reqs[2].headers.count("Authorization"), 0u);
}

TEST_F(OpenAILoop, TransportFailureAndCancelledTurn) {
  PilotChatProviderConfig cfg = config("openai", "gpt-test");
  // Nothing normally listens on port 1, so the connection itself fails and no HTTP status is
  // involved.
  cfg.endpoint = "http://127.0.0.1:1/v1/chat/completions";
  EXPECT_FALSE(run(&PilotChat::runOpenAIToolLoop, cfg).ok());

  cfg = config("openai", "gpt-test");
  // The line break would split one header into two, so the turn must end with an error instead of
  // being posted.
  cfg.apiKey = "sk-test\r\nX-Injected: 1";
  auto injected = run(&PilotChat::runOpenAIToolLoop, cfg);
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().text(), "a request header holds a line break");

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  PilotChat c = chat();
  // The null trace also shows that the loop runs without one.
  ToolLoopInput in{policy_, "q", nullptr};
  auto r = c.runOpenAIToolLoop(
      ctx, http_, "S", {}, config("openai", "m"), [](const std::string&) {}, in);
  ASSERT_FALSE(r.ok());
  // Neither the cancelled turn nor the one with the broken header may have reached the server.
  EXPECT_TRUE(server_.requests().empty());

  // The turn's deadline abandons a stream that has gone quiet.
  GatewayAnswer slow = sseOf({textChunk("first"), textChunk("never")});
  slow.delay = std::chrono::seconds(20);
  server_.Push(slow);
  auto [deadline, stop] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto late = c.runOpenAIToolLoop(
      deadline, http_, "S", {}, config("openai", "m"), [](const std::string&) {}, in);
  stop();
  ASSERT_FALSE(late.ok());
  // The bound sits well above the 300 ms deadline and below the 20 s delay, so waiting out the
  // delay would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tessaron::pilotchat

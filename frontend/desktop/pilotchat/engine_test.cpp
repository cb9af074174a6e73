/*
 * Checks which model provider a chat turn picks, how a typed server address becomes an endpoint,
 * and how whole turns behave from request to final trace. The provider tests compare resolved
 * values without running a turn. The Engine tests run real turns against a fake gateway: a test
 * queues scripted answers first, builds a PilotChat from deps(), runs one request, then compares
 * the returned trace with the recorded events and the bodies the gateway received. The last tests
 * cover the replaceable clock and the reading of requests from JSON.
 */
#include <gtest/gtest.h>

#include <optional>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

using core::Json;
using testing::GatewayAnswer;
using testing::ScopedEnv;
using testing::StreamedTurn;

// Lets a test script a round as StreamedTurn fields and queue it as the chunked event answer that
// the gateway sends.
GatewayAnswer streamed(StreamedTurn t) {
  return GatewayAnswer::Events(testing::StreamedTurnChunks(t));
}

// Runs each row through setEngineSettings and resolvePilotChatLLM and compares five fields of the
// result. A row whose last element is {} expects a default-constructed config, meaning that no
// provider was chosen.
TEST(ProviderChoice, Table) {
  // Rows fill these fields by position, so a new field belongs at the end or every row shifts. The
  // nested settings are positional too: address, key, provider, a fourth value left as {}, then
  // the model.
  struct Case {
    const char* name;
    bool mock = false;
    bool signedIn = true;
    bool testBuild = false;
    PilotChatEngineSettings settings;
    std::map<std::string, std::string> env;
    PilotChatProviderConfig want;
  };
  // This endpoint carries the model name in its path, unlike the other expected endpoints, so it
  // changes together with the default model.
  const std::string gemini =
      "https://generativelanguage.googleapis.com/v1beta/models/gemini-4-neon:generateContent";
  std::vector<Case> cases = {
      {"signed gateway ignores direct keys",
       false,
       true,
       false,
       {},
       {{"OPENAI_API_KEY", "k"}},
       {"tessaron_inference", "", kPrimaryModel, "", true}},
      {"signed out", false, false, false, {}, {}, {}},
      {"mock falls back past a keyless choice",
       true,
       true,
       false,
       {},
       {{"TESSARON_LLM_PROVIDER", "anthropic"},
        {"OPENROUTER_API_KEY", "or"},
        {"OPENAI_API_KEY", "oa"}},
       {"openrouter", "or", "google/gemini-4-neon", "https://openrouter.ai/api/v1/chat/completions",
        true}},
      {"mock names a provider with its key",
       true,
       true,
       false,
       {},
       {{"TESSARON_LLM_PROVIDER", " OpenAI "}, {"GEMINI_API_KEY", "g"}, {"OPENAI_API_KEY", "oa"}},
       {"openai", "oa", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions", true}},
      {"mock gemini defaults",
       true,
       true,
       false,
       {},
       {{"GEMINI_API_KEY", " g "}},
       {"gemini", "g", "gemini-4-neon", gemini, true}},
      {"mock model override",
       true,
       true,
       false,
       {},
       {{"ANTHROPIC_API_KEY", "a"}, {"TESSARON_LLM_MODEL", " claude-x "}},
       {"anthropic", "a", "claude-x", "https://api.anthropic.com/v1/messages", true}},
      {"mock without keys", true, true, false, {}, {}, {}},
      {"key setting without provider",
       false,
       false,
       false,
       {"", " key ", ""},
       {},
       {"openrouter", "key", "google/gemini-4-neon",
        "https://openrouter.ai/api/v1/chat/completions", true}},
      {"unknown provider setting", false, true, false, {"", "key", "mistral"}, {}, {}},
      {"test build without base URL", true, true, true, {}, {{"GEMINI_API_KEY", "g"}}, {}},
      {"test build with base URL",
       false,
       true,
       true,
       {"http://127.0.0.1:9/v1", "key", "ANTHROPIC"},
       {},
       {"anthropic", "key", "claude-sonnet-4-5", "http://127.0.0.1:9/v1", true}},
      // A local OpenAI-compatible server needs no key, from the environment or the settings.
      {"mock, a server address alone",
       true,
       true,
       true,
       {},
       {{"TESSARON_LLM_BASE_URL", " http://127.0.0.1:11434/ "}},
       {"openai", "", "gpt-4o-mini", "http://127.0.0.1:11434/v1/chat/completions", true}},
      {"a server address takes OpenAI's key, never another provider's",
       true,
       true,
       false,
       {},
       {{"TESSARON_LLM_BASE_URL", "http://h:1/v1"},
        {"GEMINI_API_KEY", "g"},
        {"TESSARON_LLM_MODEL", "qwen3"}},
       {"openai", "", "qwen3", "http://h:1/v1/chat/completions", true}},
      {"outside local mode a server address is ignored",
       false,
       false,
       false,
       {},
       {{"TESSARON_LLM_BASE_URL", "http://h:1/v1"}},
       {}},
      {"a keyless server from the settings, its model first",
       true,
       true,
       true,
       {"http://h:2/v1/chat/completions", "", "openai", {}, "llama3"},
       {{"GEMINI_API_KEY", "g"}, {"TESSARON_LLM_MODEL", "other"}},
       {"openai", "", "llama3", "http://h:2/v1/chat/completions", true}},
      {"a base URL setting alone",
       true,
       true,
       false,
       {"http://h:3/v1/chat/completions", "", ""},
       {},
       {"openai", "", "gpt-4o-mini", "http://h:3/v1/chat/completions", true}},
  };
  // A row's environment is applied by walking this list, so a variable used in a row but absent
  // here would silently never be set.
  const char* vars[] = {"TESSARON_LLM_PROVIDER",    "TESSARON_LLM_MODEL",   "GEMINI_API_KEY",
                        "OPENAI_API_KEY",           "ANTHROPIC_API_KEY",    "OPENROUTER_API_KEY",
                        "TESSARON_INFERENCE_MODEL", "TESSARON_LLM_BASE_URL"};
  for (const Case& c : cases) {
    // The guards last for one row and are declared before the chat, so they are released after it
    // is destroyed. Holding them by pointer means that growth of the vector never moves or copies
    // a guard.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* v : vars) {
      auto it = c.env.find(v);
      // A listed variable that the row leaves out is scoped with nullopt instead of being skipped,
      // so a key exported in the developer's shell does not decide the row.
      env.push_back(std::make_unique<ScopedEnv>(
          v, it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
    // The port is a mere placeholder here, because this test resolves a config and never runs a
    // turn.
    PilotChatDeps d = testing::signedInDeps(9);
    d.mockMode = [&] { return c.mock; };
    d.signedIn = [&] { return c.signedIn; };
    d.testBuild = c.testBuild;
    PilotChat chat(d);
    chat.setEngineSettings(c.settings);
    PilotChatProviderConfig got = chat.resolvePilotChatLLM();
    // EXPECT rather than ASSERT lets the remaining fields and rows still be compared after a
    // mismatch, and the row name tells which one failed.
    EXPECT_EQ(got.provider, c.want.provider) << c.name;
    EXPECT_EQ(got.apiKey, c.want.apiKey) << c.name;
    EXPECT_EQ(got.model, c.want.model) << c.name;
    EXPECT_EQ(got.endpoint, c.want.endpoint) << c.name;
    EXPECT_EQ(got.ok, c.want.ok) << c.name;
  }
}

// Pins three forms of completion. A bare host, with or without a trailing slash, gains
// /v1/chat/completions; an address with a path gains only /chat/completions, so no v1 is inserted
// after /openai; a full endpoint stays as it is. Blank input gives an empty string, not a default
// address.
TEST(ProviderChoice, LocalServerEndpointFromTheAddressPeopleWrite) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://localhost:11434/v1", "http://localhost:11434/v1/chat/completions"},
      {"http://localhost:1234/v1/chat/completions", "http://localhost:1234/v1/chat/completions"},
      {"https://gw.example/openai", "https://gw.example/openai/chat/completions"},
  };
  for (const Case& c : cases) EXPECT_EQ(localServerEndpoint(c.address), c.want) << c.address;
}

// The callbacks made by deps() capture this fixture and write to its members, so a PilotChat built
// from them must not outlive the test body.
class Engine : public ::testing::Test {
 protected:
  // Start() yields a value that tests true on failure. The port is read in deps(), which therefore
  // may only be called once this has succeeded; a fatal failure here keeps the test body from
  // running.
  void SetUp() override { ASSERT_FALSE(gateway_.Start()); }

  PilotChatDeps deps() {
    PilotChatDeps d = testing::signedInDeps(gateway_.port());
    d.emitAssistantStream = [this](const Json& payload) { events_.push_back(payload); };
    // The hook is looked up when the tool runs, not when deps() is called, so a test may set
    // duringTool_ before or after building its dependencies.
    d.tools.raw["read_spreadsheet"] = [this](const core::Context&, std::string_view) {
      if (duringTool_) duringTool_();
      return Json{{"rows", 3}};
    };
    return d;
  }
  // The conversation ID matches the action staged in the reset test. Passing an empty request ID
  // gives a turn that emits no stream events.
  AssistantRequest request(std::string requestID = "req-1") {
    AssistantRequest r;
    r.action = "message";
    r.conversationID = "conv-1";
    r.requestID = std::move(requestID);
    r.message = "How are the numbers?";
    return r;
  }
  // Queues two answers in the order the turn consumes them: a call to read_spreadsheet, then the
  // text. Only the second names a model, which is the name the trace is expected to report.
  void pushToolThenAnswer(std::vector<std::string> answer) {
    StreamedTurn r0;
    r0.calls = {{"", "read_spreadsheet", R"({"file_path":"q3.xlsx"})"}};
    r0.finish = "tool_calls";
    gateway_.Push(streamed(r0));
    StreamedTurn r1;
    r1.model = "qwen3.8-27b";
    r1.texts = std::move(answer);
    gateway_.Push(streamed(r1));
  }

  // Both model variables are scoped for the whole test, so a model set in the shell cannot change
  // what a turn asks for.
  ScopedEnv model_{"TESSARON_INFERENCE_MODEL", std::nullopt};
  ScopedEnv llm_{"TESSARON_LLM_MODEL", std::nullopt};
  testing::FakeInference gateway_;
  std::vector<Json> events_;
  std::function<void()> duringTool_;
};

// Two rounds are expected: one that requests the tool and one that answers after its result. The
// last event must hold the whole answer, not just the final piece "is up.".
TEST_F(Engine, ToolRoundThenStreamedAnswer) {
  duringTool_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  pushToolThenAnswer({"Revenue ", "is up."});
  PilotChat chat(deps());
  PilotChatRunTrace t = chat.runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_TRUE(t.usedLLM);
  EXPECT_FALSE(t.hadError);
  EXPECT_EQ(t.answer, "Revenue is up.");
  EXPECT_EQ(t.provider, "tessaron_inference");
  EXPECT_EQ(t.model, "qwen3.8-27b");
  EXPECT_EQ(t.rounds, 2);
  ASSERT_EQ(t.tools.size(), 1u);
  EXPECT_EQ(t.policyID, chatdojo::DefaultPolicy().PolicyID);
  // Only a lower bound, since the number of partial texts between the label and the final answer
  // depends on timing.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front(),
            (Json{{"request_id", "req-1"}, {"text", pilotToolLabel("read_spreadsheet")}}));
  EXPECT_EQ(events_.back(), (Json{{"request_id", "req-1"}, {"text", "Revenue is up."}}));
  // The first signal is the tool label, before the tool's 300 ms.
  EXPECT_LT(t.firstSignalMs, 300);
  // The prompt: rendered policy with the laws, no workspace, no screen.
  auto bodies = testing::postedBodies(gateway_);
  // Stops the test before bodies[0] is indexed. That first body belongs to the tool round, and its
  // first message is the system prompt.
  ASSERT_FALSE(bodies.empty());
  std::string system = bodies[0]["messages"][0]["content"].get<std::string>();
  EXPECT_EQ(system, chatdojo::DefaultPolicy().RenderSystemPrompt(kLiveCapabilitiesAndActionLaws));
}

TEST_F(Engine, FirstSignalIsTheToolLabelNotTheAnswer) {
  duringTool_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pushToolThenAnswer({"Done."});
  PilotChat chat(deps());
  PilotChatRunTrace t = chat.runPilotChatAgentWithContext(nullptr, {}, request(""));
  EXPECT_TRUE(t.usedLLM);
  EXPECT_LT(t.firstSignalMs, 300);
  EXPECT_TRUE(events_.empty());  // no request id, no events
}

// Covers two ways to fail: an answer of spaces only, which counts as an error with an empty
// answer, and a provider loop that returns an error.
TEST_F(Engine, BlankAnswerAndLoopFailure) {
  StreamedTurn blank;
  blank.texts = {"   "};
  gateway_.Push(streamed(blank));
  PilotChat chat(deps());
  PilotChatRunTrace t = chat.runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_TRUE(t.hadError);
  EXPECT_FALSE(t.usedLLM);
  EXPECT_EQ(t.answer, "");

  testing::LogCapture logs;
  PilotChatDeps d = deps();
  d.mockMode = [] { return true; };
  // The generic parameters keep this stub independent of the loop's signature. The return type is
  // spelled out because the body returns an Error that has to convert to a Result.
  d.directToolLoop = [](auto&&...) -> core::Result<std::string> {
    return core::Error::New("provider unreachable");
  };
  // With mock mode on, this key is what makes gemini the chosen provider, the name later expected
  // in both the trace and the log line.
  ScopedEnv key("GEMINI_API_KEY", "g");
  PilotChat direct(d);
  t = direct.runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_TRUE(t.hadError);
  EXPECT_EQ(t.provider, "gemini");
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_NE(logs.lines().back().find("pilot_chat: agent fallback (gemini): "), std::string::npos)
      << logs.lines().back();
}

// Leaves directToolLoop as deps() provides it and sends it to the fake gateway through baseURL, so
// the key can be checked in the header that really arrived.
TEST_F(Engine, DirectProviderRunsItsOwnLoopAgainstTheConfiguredAddress) {
  PilotChatDeps d = deps();
  d.mockMode = [] { return true; };
  PilotChat chat(d);
  PilotChatEngineSettings settings;
  settings.provider = "openai";
  settings.apiKey = "sk-test";
  settings.baseURL = gateway_.url();
  chat.setEngineSettings(settings);
  gateway_.Push(GatewayAnswer::Events(testing::CompletionChunks({"Direct ", "answer."})));
  PilotChatRunTrace t = chat.runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_FALSE(t.hadError);
  EXPECT_EQ(t.provider, "openai");
  EXPECT_EQ(t.answer, "Direct answer.");
  auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer sk-test");
  EXPECT_EQ(events_.back(), (Json{{"request_id", "req-1"}, {"text", "Direct answer."}}));
}

// Having no provider is not an error: hadError stays false, which sets this case apart from a
// failed turn, and the gateway is never contacted.
TEST_F(Engine, NoProviderLeavesTheTraceEmpty) {
  PilotChatDeps d = deps();
  d.signedIn = [] { return false; };
  PilotChatRunTrace t = PilotChat(d).runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_EQ(t.provider, "");
  EXPECT_FALSE(t.usedLLM);
  EXPECT_FALSE(t.hadError);
  EXPECT_TRUE(gateway_.requests().empty());
}

// Sends 2000 pieces of 4 bytes, so the final event must hold 8000 bytes.
TEST_F(Engine, LongAnswerIsCoalescedAndEndsWithTheWholeText) {
  std::vector<std::string> pieces(2000, "abcd");
  StreamedTurn t;
  t.texts = pieces;
  gateway_.Push(streamed(t));
  PilotChat chat(deps());
  auto start = std::chrono::steady_clock::now();
  PilotChatRunTrace trace = chat.runPilotChatAgentWithContext(nullptr, {}, request());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  ASSERT_TRUE(trace.usedLLM);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back()["text"].get<std::string>().size(), 8000u);
  // The limit grows with the measured time, so a slow machine is allowed more events: a turn of
  // 120 ms may emit 120 / 50 + 3 = 5, far below the 2000 pieces.
  EXPECT_LE(static_cast<int64_t>(events_.size()), ms / 50 + 3);
}

// The reset fires inside the tool call, between the two rounds. The turn must still deliver its
// answer, while the staged action disappears and the drafts are cleared exactly once.
TEST_F(Engine, ResetDuringATurnLetsItFinish) {
  // The hook needs the chat before it exists, so it captures this pointer, which is filled in
  // before the turn starts.
  PilotChat* chat = nullptr;
  duringTool_ = [&] { chat->resetProductionDojoState(); };
  pushToolThenAnswer({"Finished."});
  int cleared = 0;
  PilotChatDeps d = deps();
  d.clearEditedDrafts = [&] { ++cleared; };
  PilotChat c(d);
  chat = &c;
  PendingChatAction push{
      .conversationID = "conv-1", .kind = "terminal", .command = "git push", .cwd = "/r"};
  c.stagePendingChatAction(core::Context::Background(), push);
  PilotChatRunTrace t = c.runPilotChatAgentWithContext(nullptr, {}, request());
  EXPECT_EQ(t.answer, "Finished.");
  EXPECT_TRUE(c.listPendingChatActions("").empty());
  EXPECT_EQ(cleared, 1);
}

// Also shows that construction and reset work with no callbacks supplied at all.
TEST(ProdClock, FixedClockAndReset) {
  PilotChat chat{PilotChatDeps{}};
  core::Time fixed = core::Time(std::chrono::seconds(1700000000));
  chat.setProdExecNow([&] { return fixed; });
  EXPECT_EQ(chat.prodNow(), fixed);
  chat.resetProductionDojoState();
  EXPECT_EQ(chat.prodNow(), fixed);  // the clock outlives a reset
}

// FromJson returns a value that tests true on error. Missing keys and the unknown "extra" are
// accepted, but a number where text belongs, as in the last check, is refused.
TEST(AssistantRequestJson, ReadsTheInterfaceKeys) {
  AssistantRequest r;
  ASSERT_FALSE(FromJson(Json{{"action", "message"},
                             {"conversation_id", "c"},
                             {"visible_text", "v"},
                             {"workflow_revision", 3},
                             {"browser_research", true},
                             {"extra", 1}},
                        &r));
  EXPECT_EQ(r.conversationID, "c");
  EXPECT_EQ(r.visibleText, "v");
  EXPECT_EQ(r.workflowRevision, 3);
  EXPECT_TRUE(r.browserResearch);
  EXPECT_TRUE(FromJson(Json{{"message", 5}}, &r));
}

}  // namespace
}  // namespace tessaron::pilotchat

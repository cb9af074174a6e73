/*
 * Checks how a provider configuration is chosen and what then travels over HTTP in each provider's
 * own form. The first two tests call the resolving and default-filling functions directly, the
 * former under an environment it controls itself. The others share a fixture that aims a
 * configuration at a local server: they queue answers, make the call, then read back the recorded
 * requests. Answers are consumed in the order they were pushed, so a test that expects a second
 * request has to queue its answer before the call starts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localengine/synthesis/internal.h"
#include "frontend/desktop/localengine/synthesis/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localengine {
namespace {

using testing::ScopedEnv;
using testsupport::FakeProvider;

// Reset ahead of each case, so that a key or model set on the machine running the test cannot
// decide which provider is resolved.
constexpr const char* kKeyVars[] = {"GEMINI_API_KEY",        "OPENAI_API_KEY",
                                    "ANTHROPIC_API_KEY",     "OPENROUTER_API_KEY",
                                    "TESSARON_LLM_PROVIDER", "TESSARON_LLM_MODEL"};

// A body that does not parse becomes a default-constructed value, so a failed result is not
// dereferenced.
core::Json BodyOf(const httplib::Request& req) {
  auto j = core::ParseJson(req.body);
  return j.ok() ? *j : core::Json();
}

TEST(ResolveLLMConfig, FollowsOptionsThenEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    AnalyzeOptions options;
    // With "1" and no address the expected result is none; the same options under "0" get the
    // provider's public address.
    const char* testSwitch;
    // An empty optional means the resolver has to return no configuration at all, not one with
    // blank fields.
    std::optional<LLMConfig> want;
  };
  AnalyzeOptions pointed;
  // The blanks are deliberate: the rows that expect `at` also show that the address is trimmed.
  pointed.LLMBaseURL = " http://127.0.0.1:9/x ";
  AnalyzeOptions disabled = pointed;
  disabled.LLMDisableEnv = true;
  AnalyzeOptions other = pointed;
  // A provider outside the four, with a key of its own. Its row also sets a Gemini key and still
  // expects none, so an unknown choice in the options does not fall through to the environment.
  other.LLMProvider = "Mistral";
  other.LLMAPIKey = "k-opt";
  AnalyzeOptions named = pointed;
  // Padding and capitals must come out as "openai" and "k-opt". With the environment forbidden,
  // the "m-env" of its row must lose to the default model.
  named.LLMProvider = " OpenAI ";
  named.LLMAPIKey = " k-opt ";
  named.LLMDisableEnv = true;
  AnalyzeOptions unpointed;
  unpointed.LLMProvider = "openai";
  unpointed.LLMAPIKey = "k-opt";
  const std::string at = "http://127.0.0.1:9/x";
  const Case cases[] = {
      {"named provider without its key falls to the first key",
       {{"TESSARON_LLM_PROVIDER", "anthropic"}, {"GEMINI_API_KEY", "k-g"}},
       pointed,
       "0",
       LLMConfig{"gemini", "k-g", "gemini-4-neon", at}},
      {"named provider with its key",
       {{"TESSARON_LLM_PROVIDER", " Anthropic"},
        {"ANTHROPIC_API_KEY", "k-a"},
        {"GEMINI_API_KEY", "k-g"}},
       pointed,
       "0",
       LLMConfig{"anthropic", "k-a", "claude-sonnet-4-5", at}},
      {"openrouter before openai",
       {{"OPENROUTER_API_KEY", "k-r"}, {"OPENAI_API_KEY", "k-o"}, {"TESSARON_LLM_MODEL", " m1 "}},
       pointed,
       "0",
       LLMConfig{"openrouter", "k-r", "m1", at}},
      {"other provider in the options", {{"GEMINI_API_KEY", "k-g"}}, other, "0", std::nullopt},
      {"environment forbidden", {{"GEMINI_API_KEY", "k-g"}}, disabled, "0", std::nullopt},
      {"options' provider, environment model ignored",
       {{"TESSARON_LLM_MODEL", "m-env"}},
       named,
       "0",
       LLMConfig{"openai", "k-opt", "gpt-4o-mini", at}},
      {"nothing at all", {}, pointed, "0", std::nullopt},
      {"test build without an address", {{"GEMINI_API_KEY", "k-g"}}, unpointed, "1", std::nullopt},
      {"test build with an address",
       {},
       named,
       "1",
       LLMConfig{"openai", "k-opt", "gpt-4o-mini", at}},
      {"shipped build, default address",
       {},
       unpointed,
       "0",
       LLMConfig{"openai", "k-opt", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions"}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // Reset first, then apply the case's own values; the other way round would wipe them.
    for (const char* v : kKeyVars) env.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
    auto got = resolveLLMConfig(c.options, c.testSwitch);
    // Fatal on purpose: the dereferences below need both sides to be present together. A mismatch
    // ends the whole test, so later rows do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->Provider, c.want->Provider) << c.name;
    EXPECT_EQ(got->APIKey, c.want->APIKey) << c.name;
    EXPECT_EQ(got->Model, c.want->Model) << c.name;
    EXPECT_EQ(got->BaseURL, c.want->BaseURL) << c.name;
  }
}

TEST(BuildProviderConfig, DefaultsPerProvider) {
  EXPECT_EQ(buildProviderConfig("gemini", "k", " gemini-9 ", "")->BaseURL,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-9:generateContent");
  // An empty model selects the provider's default, and an empty address its public endpoint. For
  // Gemini the trimmed model becomes part of the path, as " gemini-9 " shows above.
  EXPECT_EQ(buildProviderConfig("openrouter", "k", "", "")->Model, "google/gemini-4-neon");
  EXPECT_EQ(buildProviderConfig("openrouter", "k", "", "")->BaseURL,
            "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(buildProviderConfig("anthropic", "k", "", "")->BaseURL,
            "https://api.anthropic.com/v1/messages");
  // The name is matched exactly here. The resolver accepts " OpenAI ", so tidying the name belongs
  // to it and not to this function.
  EXPECT_FALSE(buildProviderConfig("Gemini", "k", "", ""));
  // The model check is more lenient than the provider check: padding, capitals and a vendor prefix
  // are all accepted.
  EXPECT_TRUE(isGeminiReasoningModel(" Google/Gemini-3-Pro "));
  EXPECT_FALSE(isGeminiReasoningModel("gpt-4o-mini"));
}

// GoogleTest builds a new fixture for each test, so the answer queue and the request record start
// out empty.
class DirectCall : public ::testing::Test {
 protected:
  // Dereferences without a check, so the provider must be one of the four. An unsupported name has
  // to be written into the finished configuration afterwards.
  LLMConfig Config(const char* provider, const char* model, const char* path) {
    auto c = buildProviderConfig(provider, "sk-secret-key-123", model, fake.url(path));
    return *c;
  }
  // The two fixed texts make it easy to see where each provider's form puts the system and the
  // user part.
  core::Result<std::string> Call(const LLMConfig& c) {
    return callLLMProvider(core::Context::Background(), *client, "SYS", "USER", c);
  }
  // Declared before the client and therefore destroyed after it, since members go in reverse
  // order.
  FakeProvider fake;
  std::shared_ptr<HTTPClient> client = NewHTTPClient(std::chrono::seconds(5));
};

TEST_F(DirectCall, OpenRouterReasoningModelSendsItsLimitsAndHeaders) {
  fake.Push(200, R"({"choices":[{"finish_reason":"stop","message":{"content":"{\"a\":1}"}}]})");
  auto got = Call(Config("openrouter", "", "/api/v1/chat/completions"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The content field is a string that itself holds JSON; the call returns that inner text,
  // unescaped.
  EXPECT_EQ(*got, R"({"a":1})");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  core::Json body = BodyOf(reqs[0]);
  EXPECT_EQ(body["model"], "google/gemini-4-neon");
  // The default model here counts as a reasoning model, hence 12288 and a low effort; the plain
  // OpenAI model below starts at 2400 with no reasoning field.
  EXPECT_EQ(body["max_tokens"], 12288);
  EXPECT_EQ(body["reasoning"]["effort"], "low");
  EXPECT_EQ(body["temperature"], 0.35);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  EXPECT_EQ(body["messages"][0]["content"], "SYS");
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_EQ(reqs[0].get_header_value("Authorization"), "Bearer sk-secret-key-123");
  EXPECT_EQ(reqs[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].get_header_value("X-Title"), "Tessaron Desktop");
  EXPECT_EQ(reqs[0].get_header_value("HTTP-Referer"), "https://tessaron.app");
}

TEST_F(DirectCall, OpenAILengthCutOffIsAskedOnceMore) {
  const char* cut = R"({"choices":[{"finish_reason":"LENGTH","message":{"content":"  "}}]})";
  fake.Push(200, cut);
  // The same cut-off answer again shows that the retry happens once: the second blank answer
  // becomes the error instead of a third request.
  fake.Push(200, cut);
  ::testing::internal::CaptureStderr();
  auto got = Call(Config("openai", "", "/v1/chat/completions"));
  // Taken before the first fatal assertion, because an early return would leave the capture open
  // for the next test.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "empty choices content");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(BodyOf(reqs[0])["max_tokens"], 2400);
  EXPECT_FALSE(BodyOf(reqs[0]).contains("reasoning"));
  EXPECT_EQ(BodyOf(reqs[1])["max_tokens"], 16384);
  EXPECT_TRUE(reqs[0].get_header_value("HTTP-Referer").empty());
  // The provider sent "LENGTH" and the log says "length", so the reason is compared and reported
  // in lower case in this form.
  EXPECT_NE(err.find("localengine: openai (gpt-4o-mini) returned empty content with "
                     "finish_reason=length; retrying with max_tokens=16384"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("sk-secret"), std::string::npos);
}

TEST_F(DirectCall, GeminiThoughtsOnlyCutOffGetsExactlyOneMoreRequest) {
  // The only part is marked as a thought, so the answer counts as empty although it has text;
  // together with MAX_TOKENS that triggers the retry.
  fake.Push(200, R"({"candidates":[{"finishReason":"MAX_TOKENS",
      "content":{"parts":[{"text":"thinking…","thought":true}]}}]})");
  fake.Push(200, R"({"candidates":[{"finishReason":"STOP",
      "content":{"parts":[{"text":"hidden","thought":true},{"text":" {\"a\""},{"text":":2} "}]}}]})");
  ::testing::internal::CaptureStderr();
  auto got = Call(Config("gemini", "gemini-4-neon", "/v1beta/models/x:generateContent"));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The thought part is dropped, the two remaining parts are joined in order, and the outer blanks
  // are trimmed.
  EXPECT_EQ(*got, R"({"a":2})");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  core::Json first = BodyOf(reqs[0]), second = BodyOf(reqs[1]);
  EXPECT_EQ(first["generationConfig"]["maxOutputTokens"], 12288);
  EXPECT_EQ(first["generationConfig"]["thinkingConfig"]["thinkingLevel"], "LOW");
  EXPECT_EQ(first["generationConfig"]["responseMimeType"], "application/json");
  EXPECT_EQ(first["systemInstruction"]["parts"][0]["text"], "SYS");
  EXPECT_EQ(first["contents"][0]["parts"][0]["text"], "USER");
  // In this form the model is named by the address, not by the body.
  EXPECT_FALSE(first.contains("model"));
  EXPECT_EQ(second["generationConfig"]["maxOutputTokens"], 16384);
  EXPECT_EQ(reqs[0].get_header_value("x-goog-api-key"), "sk-secret-key-123");
  EXPECT_NE(err.find("localengine: gemini (gemini-4-neon) returned empty non-thought text with "
                     "finishReason=MAX_TOKENS; retrying with maxOutputTokens=16384"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("sk-secret"), std::string::npos);
}

TEST_F(DirectCall, GeminiPlainModelAsksNoLimitFirstAndFailsWithoutCandidates) {
  fake.Push(200, R"({"candidates":[]})");
  auto got = Call(Config("gemini", "gemini-2.0-flash", "/g"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "empty gemini candidates");
  core::Json body = BodyOf(fake.requests().at(0));
  // A model that does not count as a reasoning one gets neither an output limit nor a thinking
  // level on its first request.
  EXPECT_FALSE(body["generationConfig"].contains("maxOutputTokens"));
  EXPECT_FALSE(body["generationConfig"].contains("thinkingConfig"));
}

TEST_F(DirectCall, AnthropicJoinsTextBlocksOnly) {
  fake.Push(200, R"({"content":[{"type":"text","text":"{\"a\":"},
      {"type":"tool_use","text":"NO","input":{}},{"text":"3}"}]})");
  auto got = Call(Config("anthropic", "", "/v1/messages"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Made of "{"a":" and "3}": a block with no type counts as text, while the tool_use block is
  // skipped even though it has a text field.
  EXPECT_EQ(*got, R"({"a":3})");
  // Copied out, because requests() returns a temporary vector that is gone after this statement.
  auto req = fake.requests().at(0);
  core::Json body = BodyOf(req);
  EXPECT_EQ(body["max_tokens"], 2400);
  EXPECT_EQ(body["system"], "SYS");
  // The system text has its own field here, so the user's message stands alone in the list.
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(req.get_header_value("x-api-key"), "sk-secret-key-123");
  EXPECT_EQ(req.get_header_value("anthropic-version"), "2023-06-01");
  EXPECT_TRUE(req.get_header_value("Authorization").empty());

  fake.Push(200, R"({"content":[{"type":"tool_use"}]})");
  got = Call(Config("anthropic", "", "/v1/messages"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "empty anthropic content");
}

TEST_F(DirectCall, StatusesBodiesAndProvidersThatFail) {
  // The body repeats the key, yet the expected error is the bare status, so the provider's own
  // words are not passed on.
  fake.Push(429, R"({"error":"slow down, sk-secret-key-123"})");
  auto got = Call(Config("openai", "gemini-4-neon", "/v1/chat/completions"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "http 429");
  // A 429 is not asked again. The record keeps growing through this test, so later counts include
  // this request.
  EXPECT_EQ(fake.requests().size(), 1u);

  // A valid answer followed by more than 1 MiB of padding is cut there and no longer decodes.
  std::string big =
      R"({"choices":[{"message":{"content":")" + std::string(1100000, 'x') + R"("}}]})";
  // 1 MiB is 1,048,576 bytes, so 1,100,000 characters inside the content push the closing quote
  // and brackets past the cut.
  fake.Push(200, big);
  got = Call(Config("openai", "", "/v1/chat/completions"));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().text().find("decode"), std::string::npos) << got.error().text();

  LLMConfig odd = Config("openai", "", "/v1/chat/completions");
  odd.Provider = "mistral";
  got = Call(odd);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), R"(unsupported llm provider "mistral")");

  odd = Config("openai", "", "/v1/chat/completions");
  // A line break in a header value would begin a new header, so the call has to fail without
  // sending, and the error must not quote the key.
  odd.APIKey = "sk-bad\r\nX-Injected: 1";
  got = Call(odd);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text().find("sk-bad"), std::string::npos);
  // Still the 429 and the oversized answer: neither the unsupported provider nor the malformed key
  // reached the server.
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace tessaron::localengine

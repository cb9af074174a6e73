#include "frontend/desktop/pilottools/draft_caller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

using pilotchat::testing::postedBodies;
using pilotchat::testing::signedInDeps;
using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

std::string answer(const core::Json& message, const core::Json& usage = nullptr) {
  core::Json body = {{"choices", core::Json::array({{{"index", 0}, {"message", message}}})}};
  if (!usage.is_null()) body["usage"] = usage;
  return core::WriteJsonOrNull(body);
}

emaildraft::LLMCallRequest request(double temperature, int64_t maxTokens) {
  emaildraft::LLMCallRequest r;
  r.SystemPrompt = "You write e-mail drafts.";
  r.UserPrompt = "Tell Dana the invoice is late.";
  r.JSONSchema = R"({"type":"object","properties":{"body":{"type":"string"}}})";
  r.Temperature = temperature;
  r.MaxTokens = maxTokens;
  return r;
}

// The caller over a PilotChat whose plain exchange is the program's own gateway client, posting
// to a loopback gateway.
class DraftCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gateway_.Start());
    chat_ = std::make_unique<pilotchat::PilotChat>(signedInDeps(gateway_.port(), false));
  }

  core::Result<emaildraft::LLMCallResponse> call(const emaildraft::LLMCallRequest& req) {
    DesktopSignedDraftCaller caller(chat_.get(), "org_1");
    return caller.CallJSON(core::Context::Background(), req);
  }

  ScopedEnv model_{"TESSARON_INFERENCE_MODEL", nullptr};
  ScopedEnv llm_{"TESSARON_LLM_MODEL", nullptr};
  tessaron::testing::FakeInference gateway_;
  std::unique_ptr<pilotchat::PilotChat> chat_;
};

TEST_F(DraftCaller, OneUnstreamedJsonModeRequestWithTheDefaultsAndTheBareAnswer) {
  gateway_.Push(GatewayAnswer::Json(
      answer({{"role", "assistant"}, {"content", "```json\n{\"body\":\"Hi Dana\"}\n```"}},
             {{"prompt_tokens", 321}, {"completion_tokens", 45}})));
  auto r = call(request(0, 0));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->RawJSON, R"({"body":"Hi Dana"})");
  EXPECT_EQ(r->InputTokens, 321);
  EXPECT_EQ(r->OutputTokens, 45);

  ASSERT_EQ(gateway_.requests().size(), 1u);
  std::vector<core::Json> posted = postedBodies(gateway_);
  ASSERT_EQ(posted.size(), 1u);
  const core::Json& b = posted[0];
  EXPECT_EQ(b["response_format"], (core::Json{{"type", "json_object"}}));
  EXPECT_EQ(b["temperature"], 0.2);
  EXPECT_EQ(b["max_tokens"], 1200);
  EXPECT_EQ(b["model"], pilotchat::kPrimaryModel);
  EXPECT_EQ(b["messages"],
            core::Json::array({{{"role", "system"}, {"content", "You write e-mail drafts."}},
                               {{"role", "user"}, {"content", "Tell Dana the invoice is late."}}}));
  EXPECT_FALSE(b.contains("stream"));
  // The schema goes nowhere: the answer format stands in for it.
  EXPECT_EQ(gateway_.requests()[0].body.find("properties"), std::string::npos);
}

TEST_F(DraftCaller, TheRequestsOwnSettingsAndANegativeTemperature) {
  EXPECT_EQ(signedDraftRequestBody(request(-1, -5))["temperature"], 0.2);
  EXPECT_EQ(signedDraftRequestBody(request(-1, -5))["max_tokens"], 1200);
  EXPECT_EQ(signedDraftRequestBody(request(0.7, 300))["temperature"], 0.7);
  EXPECT_EQ(signedDraftRequestBody(request(0.7, 300))["max_tokens"], 300);
}

TEST_F(DraftCaller, AnswersThatAreErrors) {
  struct Case {
    const char* name;
    GatewayAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {"refusal beside content",
       GatewayAnswer::Json(answer({{"content", "{\"body\":\"x\"}"}, {"refusal", "I can't."}})),
       "model refused the request"},
      {"empty choices", GatewayAnswer::Json(R"({"choices":[]})"),
       "signed draft inference returned empty choices"},
      {"no choices", GatewayAnswer::Json(R"({"id":"x"})"),
       "signed draft inference returned empty choices"},
      {"a fence around nothing", GatewayAnswer::Json(answer({{"content", "```json\n  \n```"}})),
       "signed draft inference returned empty content"},
      {"not JSON", GatewayAnswer::Json("<html>bad gateway</html>"),
       "decode signed draft response: json: syntax error"},
      {"401", GatewayAnswer::Json(R"({"error":"expired"})", 401),
       std::string("inference route ") + pilotchat::kPrimaryModel + " returned http 401"},
  };
  for (const Case& c : cases) {
    const size_t before = gateway_.requests().size();
    gateway_.Push(c.answer);
    auto r = call(request(0, 0));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text().substr(0, c.want.size()), c.want) << c.name;
    EXPECT_EQ(gateway_.requests().size(), before + 1) << c.name;  // no failover
  }
  gateway_.Push(GatewayAnswer::Json(answer({{"content", "{}"}, {"refusal", "no"}})));
  EXPECT_TRUE(core::Is(call(request(0, 0)).error(), pilotchat::ErrModelRefused));
}

TEST_F(DraftCaller, NothingIsSentWithoutEngineOrganisationOrExchange) {
  pilotchat::PilotChatDeps noExchange = signedInDeps(gateway_.port(), false);
  noExchange.exchange = nullptr;
  pilotchat::PilotChat bare(std::move(noExchange));
  DesktopSignedDraftCaller callers[] = {{nullptr, "org_1"}, {chat_.get(), " "}, {&bare, "org_1"}};
  for (DesktopSignedDraftCaller& caller : callers) {
    auto r = caller.CallJSON(core::Context::Background(), request(0, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(core::Is(r.error(), emaildraft::ErrNilLLMCaller));
    EXPECT_EQ(r.error().text(), "emaildraft: nil LLMCaller");
  }
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST(StripJSONCodeFence, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  {\"a\":1}  ", "{\"a\":1}"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"\n ```JSON  \n  {\"a\":1}  \n```  \n", "{\"a\":1}"},
      {"```\n{\"a\":1}", "{\"a\":1}"},      // no closing fence
      {"```{\"a\":1}```", "```{\"a\":1}"},  // no line feed: the opening backticks stay
      {"```", ""},
      {"{\"a\":\"```\"}", "{\"a\":\"```\"}"},  // backticks inside are no fence
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripJSONCodeFence(in), want) << in;
}

TEST(DecodeSignedDraftAnswer, ReadMembersMustHaveTheirTypes) {
  for (const char* bad :
       {R"([])", R"({"choices":{}})", R"({"choices":[{"message":"x"}]})",
        R"({"choices":[{"message":{"content":5}}]})",
        R"({"choices":[{"message":{"content":"{}"}},{"message":{"refusal":1}}]})",
        R"({"choices":[{"message":{"content":"{}"}}],"usage":{"prompt_tokens":1.5}})"}) {
    auto r = decodeSignedDraftAnswer(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text().rfind("decode signed draft response: ", 0), 0u) << bad;
  }
  // Nulls count as absent, unread members may hold anything, and only the first choice counts.
  auto r = decodeSignedDraftAnswer(
      R"({"extra":[1,{"x":null}],"usage":null,"choices":[{"message":{"content":"{}","refusal":null},)"
      R"("logprobs":7},{"message":{"content":"other","refusal":"no"}}]})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->RawJSON, "{}");
  EXPECT_EQ(r->InputTokens, 0);
}

TEST(ApplyEditedDraft, Cases) {
  struct Case {
    const char* name;
    std::string payload, subject, body, want;
  };
  const Case cases[] = {
      {"both set, keys sorted at every level",
       R"({"subject":"Old","kind":"inbound_reply","content":"old","x":{"b":1,"a":2}})", " New ",
       "  Edited\nbody ",
       R"({"content":"  Edited\nbody ","kind":"inbound_reply","subject":"New","x":{"a":2,"b":1}})"},
      {"blank subject keeps the subject", R"({"subject":"Old","content":"old"})", "  ", "New body",
       R"({"content":"New body","subject":"Old"})"},
      {"blank body keeps content and draft",
       R"({"subject":"Old","content":"old","scope_or_draft":"d"})", "S", " \n ",
       R"({"content":"old","scope_or_draft":"d","subject":"S"})"},
      {"the draft follows the body when present", R"({"scope_or_draft":null})", "", "B",
       R"({"content":"B","scope_or_draft":"B"})"},
      {"empty payload", "", "S", "B", R"({"content":"B","subject":"S"})"},
      {"undecodable payload starts empty", "{not json", "S", "", R"({"subject":"S"})"},
      {"a list is no object", "[1,2]", "", "", "{}"},
      {"HTML stays escaped", R"({"content":"<b>"})", "", "", R"({"content":"\u003cb\u003e"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applyEditedDraftToReviewPayloadJSON(c.payload, c.subject, c.body), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tessaron::pilottools

/*
 * Runs the discovery synthesis call against a loopback gateway that answers from a queue, then
 * checks both the result and the bodies the gateway received. The cases cover where the
 * organisation comes from, which answers end the call, the single retry after a cut-off, and a
 * fence that ends before or during a call. Answers have to be pushed before the call that uses
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

using testing::GatewayAnswer;

// Wraps one choice in a gateway answer; an empty string gives an empty "choices" array, which the
// "no choices" case relies on.
std::string Choice(const std::string& choice) {
  return R"({"model":"served","choices":[)" + choice + "]}";
}

class SynthesisCallTest : public ::testing::Test {
 protected:
  // Start gives back an error value, so false means that the gateway is running.
  void SetUp() override { ASSERT_FALSE(gateway_.Start()); }
  core::Result<SynthesisAnswer> Call(const SynthesisCall& call) {
    return call(core::Context::Background(), "SYS", "USER");
  }
  testing::FakeInference gateway_;
  testing::ScopedEnv inference_{"TESSARON_INFERENCE_MODEL", nullptr};  // the first route answers
  testing::ScopedEnv llm_{"TESSARON_LLM_MODEL", nullptr};
};

TEST_F(SynthesisCallTest, BlankOrganisationIsResolvedAtCallTimeOrFailsBeforeAnyRequest) {
  std::atomic<bool> known{false};
  // With streaming off, only the plain exchange is set in the deps.
  PilotChatDeps d = testing::signedInDeps(gateway_.port(), false);
  d.readIdentity = [&] {
    return IdentityFields{1, {known ? "org_late" : "", "ada@example.com", "Ada"}};
  };
  PilotChat chat(std::move(d));
  // The organisation is blank rather than empty, so it has to be trimmed before the identity is
  // asked.
  SynthesisCall call = makeLocalEngineCloudSynthCall(&chat, std::nullopt, "  ");
  auto r = Call(call);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no active organization for signed discovery synthesis");
  EXPECT_TRUE(gateway_.requests().empty());

  // The same call object is used again: it succeeds now because the identity is read at each call
  // and not when the call was made.
  known = true;
  // The \n here are JSON escapes inside a raw string, so the content really begins and ends with
  // white space, which the result must not have.
  gateway_.Push(GatewayAnswer::Json(Choice(R"({"message":{"content":"\n  {\"a\":1} \n"}})")));
  r = Call(call);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->content, R"({"a":1})");
  EXPECT_EQ(r->model, "served");
  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["max_tokens"], 12288);
  EXPECT_EQ(bodies[0]["temperature"], 0.35);
  EXPECT_EQ(bodies[0]["response_format"]["type"], "json_object");
  EXPECT_EQ(bodies[0]["messages"][0]["content"], "SYS");
  EXPECT_EQ(bodies[0]["messages"][1]["content"], "USER");
  EXPECT_FALSE(bodies[0].contains("stream"));
}

TEST_F(SynthesisCallTest, AnswersThatEndTheCall) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    const char* wantError;
    std::vector<int> wantLimits;
  };
  // "Length" with a capital checks that the finish reason is compared without regard to case, and
  // the two blanks that such content counts as empty.
  const std::string cut = Choice(R"({"finish_reason":"Length","message":{"content":"  "}})");
  const Case cases[] = {
      {"refusal beside content",
       {Choice(R"({"message":{"content":"{}","refusal":"no"}})")},
       "model refused the request",
       {12288}},
      {"two cut-offs", {cut, cut}, "signed discovery returned empty content", {12288, 16384}},
      {"other finish reason",
       {Choice(R"({"finish_reason":"stop","message":{"content":""}})")},
       "signed discovery returned empty content",
       {12288}},
      {"no choices", {Choice("")}, "signed discovery returned empty choices", {12288}},
      {"not json", {"{oops"}, "decode signed discovery response: ", {12288}},
  };
  for (const Case& c : cases) {
    // Each case has its own gateway, so the limits collected below come from this case's requests
    // alone.
    testing::FakeInference gw;
    ASSERT_FALSE(gw.Start());
    for (const auto& a : c.answers) gw.Push(GatewayAnswer::Json(a));
    PilotChat chat(testing::signedInDeps(gw.port(), false));
    auto r = Call(makeLocalEngineCloudSynthCall(&chat, std::nullopt, "org_1"));
    ASSERT_FALSE(r.ok()) << c.name;
    // Finding the text at position 0 makes this a prefix test, needed because the decode error
    // goes on with the parser's own message.
    EXPECT_EQ(r.error().text().rfind(c.wantError, 0), 0u) << c.name << ": " << r.error().text();
    if (std::string(c.wantError) == "model refused the request") {
      EXPECT_TRUE(core::Is(r.error(), ErrModelRefused));
    }
    std::vector<int> limits;
    for (const auto& b : testing::postedBodies(gw)) limits.push_back(b["max_tokens"].get<int>());
    EXPECT_EQ(limits, c.wantLimits) << c.name;
  }
}

TEST_F(SynthesisCallTest, SecondAttemptAfterACutOffCanAnswer) {
  // Here the message has no content key at all, which counts as a cut-off just like blank content.
  gateway_.Push(GatewayAnswer::Json(Choice(R"({"finish_reason":"length","message":{}})")));
  gateway_.Push(GatewayAnswer::Json(Choice(R"({"message":{"content":"{\"b\":2}"}})")));
  PilotChat chat(testing::signedInDeps(gateway_.port(), false));
  auto r = Call(makeLocalEngineCloudSynthCall(&chat, std::nullopt, "org_1"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->content, R"({"b":2})");
  EXPECT_EQ(testing::postedBodies(gateway_).size(), 2u);
}

TEST_F(SynthesisCallTest, PausingTheFenceEndsARunningCall) {
  GatewayAnswer slow = GatewayAnswer::Json(Choice(R"({"message":{"content":"{}"}})"));
  slow.chunks = {slow.body};
  // The gateway would hold its answer for 10 s and the fence ends after 200 ms, so finishing
  // within 5 s shows that the call was cancelled and did not wait for the answer.
  slow.first_delay = std::chrono::seconds(10);
  gateway_.Push(slow);
  PilotChat chat(testing::signedInDeps(gateway_.port(), false));
  auto [fence, pause] = core::Context::WithCancel(core::Context::Background());
  SynthesisCall call = makeLocalEngineCloudSynthCall(&chat, fence, "org_1");
  std::thread pauser([&, pause = pause] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pause();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = Call(call);
  // Joined before the first ASSERT that could leave the test, since destroying a thread that is
  // still joinable terminates the program.
  pauser.join();
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // An ended fence refuses the next call before anything is sent.
  const size_t before = gateway_.requests().size();
  r = Call(call);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), fence.Err()) || r.error().text() == fence.Err().text());
  EXPECT_EQ(gateway_.requests().size(), before);
}

}  // namespace
}  // namespace tessaron::pilotchat

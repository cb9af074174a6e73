/*
 * Drives signed inference calls against an in-process gateway that is handed its answers
 * beforehand, and identity lookup against a fake that counts its calls. The first tests pin the
 * pure decisions: which routes the environment selects, which origins are loopback, and when
 * signed inference is available. The fixture's tests then queue answers with Push, make one call,
 * and compare the returned result with the bodies the gateway received and the lines that were
 * logged. Answers must be queued in the order the call will ask for them, with a policy probe's
 * answer ahead of the completion it precedes. The identity tests vary the stored fields, the
 * lookups' answers and the generation, and check what is returned and what is stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/test_support.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat {
namespace {

using testing::GatewayAnswer;
using testing::ScopedEnv;

// It holds no "model" key, so a model found in a posted body was put there by the call. 0.25 is
// exact in binary, which keeps the byte-for-byte body comparison below stable.
const core::Json kBody = {{"messages", core::Json::array({{{"role", "user"}, {"content", "hi"}}})},
                          {"temperature", 0.25}};

// The variables change between cases within one process, so a route list cached at the first call
// would fail from the second case on. Naming the fallback model in either variable, with or
// without padding, narrows the list to that model. Other values, the empty string and the primary
// model's own name leave both routes.
TEST(SignedInferenceRoutes, FollowTheEnvironmentAtEveryCall) {
  struct Case {
    std::optional<std::string> inferenceModel, llmModel;
    std::vector<SignedInferenceRoute> want;
  };
  // Order counts in this comparison: the primary comes first because it is tried first. Its empty
  // policy means that no policy key goes out with it.
  const std::vector<SignedInferenceRoute> both = {{kPrimaryModel, ""},
                                                  {kFallbackModel, kFallbackPolicy}};
  const std::vector<SignedInferenceRoute> fallbackOnly = {{kFallbackModel, kFallbackPolicy}};
  const Case cases[] = {
      {std::nullopt, std::nullopt, both},
      {" qwen3.8-27b ", std::nullopt, fallbackOnly},
      {"gpt-9", "qwen3.8-27b", fallbackOnly},
      {"", "deepseek/deepseek-v4.1-flash-1017", both},
      {"gpt-9", "other", both},
  };
  for (const Case& c : cases) {
    ScopedEnv a("TESSARON_INFERENCE_MODEL", c.inferenceModel);
    ScopedEnv b("TESSARON_LLM_MODEL", c.llmModel);
    EXPECT_EQ(signedInferenceRoutes(), c.want)
        << c.inferenceModel.value_or("-") << " / " << c.llmModel.value_or("-");
  }
}

TEST(IsLoopbackOriginURL, JudgesTheHostAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"http://LOCALHOST:8080", true},
      {" https://127.0.0.1 ", true},
      {"https://127.9.8.7:1/x", true},
      {"http://[::1]:9000/v1", true},
      {"https://10.0.0.5:8443", false},
      {"https://192.168.1.2", false},
      {"https://localhost.evil.com", false},
      {"http://[::1", false},
      {"not a url", false},
      {"", false},
      {"https://gateway.example.com", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(isLoopbackOriginURL(url), want) << url;
}

// Each of the four unavailable rows after "ready" turns one flag the wrong way, so the row fails
// for that reason alone. The test build rows keep those four flags good and vary the origin: a
// remote one is refused, while a loopback one or none at all is accepted.
TEST(SignedInferenceAvailable, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    bool mock, exchange, signedIn, ready, testBuild;
    std::string origin;
    bool want;
  };
  const Case cases[] = {
      {"ready", false, true, true, true, false, "https://gw.example.com", true},
      {"mock mode", true, true, true, true, false, "", false},
      {"no exchange", false, false, true, true, false, "", false},
      {"no session", false, true, false, true, false, "", false},
      {"gateway not ready", false, true, true, false, false, "", false},
      {"test build, remote origin", false, true, true, true, true, "https://gw.example.com", false},
      {"test build, loopback origin", false, true, true, true, true, "https://127.0.0.1:9", true},
      {"test build, no origin", false, true, true, true, true, "", true},
  };
  for (const Case& c : cases) {
    PilotChatDeps d;
    d.mockMode = [&] { return c.mock; };
    // Without an exchange the member is left unassigned, which is how the dependencies say that
    // there is no transport.
    if (c.exchange)
      d.exchange = [](const core::Context&, std::string_view) {
        return modelcall::ExchangeResult{};
      };
    d.signedIn = [&] { return c.signedIn; };
    d.privateInferenceReady = [&] { return c.ready; };
    d.testBuild = c.testBuild;
    d.inferenceOrigin = c.origin;
    // The lambdas hold references to c, which is fine here because the PilotChat is a temporary
    // that ends with this statement.
    EXPECT_EQ(PilotChat(std::move(d)).signedInferenceAvailable(), c.want) << c.name;
  }
}

// Clears both model variables for the length of each test, so the routes do not depend on the
// environment of the machine running it. A test that needs another selection lays its own override
// on top.
class SignedCall : public ::testing::Test {
 protected:
  // Start returns something that tests false on success, hence ASSERT_FALSE.
  void SetUp() override { ASSERT_FALSE(gateway_.Start()); }

  testing::FakeInference gateway_;
  ScopedEnv model_{"TESSARON_INFERENCE_MODEL", nullptr};
  ScopedEnv llm_{"TESSARON_LLM_MODEL", nullptr};
};

// An organization of two spaces counts as missing, so the id is trimmed before it is checked. The
// second call has a valid organization and lacks only the exchange. The empty request log at the
// end covers both calls.
TEST_F(SignedCall, RefusesWithoutOrganizationOrTransportAndSendsNothing) {
  PilotChat chat(testing::signedInDeps(gateway_.port()));
  auto r = chat.callSignedInferenceChat(core::Context::Background(), "  ", kBody, false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrNoOrganization));
  PilotChatDeps d = testing::signedInDeps(gateway_.port());
  d.exchange = nullptr;
  auto r2 = PilotChat(std::move(d))
                .callSignedInferenceChat(core::Context::Background(), "org", kBody, false);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().text(), "signed inference transport is unavailable");
  EXPECT_TRUE(gateway_.requests().empty());
}

// A 500, a stream broken off midway and a 200 with an empty body must each move the call to the
// second route. The caller then sees a plain success, and the first failure shows up only in one
// log line.
TEST_F(SignedCall, FailsOverOnceWithOneLogLine) {
  struct Case {
    const char* name;
    GatewayAnswer first;
    std::string wantError;  // what the first route's failure says
  };
  const Case cases[] = {
      {"500", GatewayAnswer::Json(R"({"error":"x"})", 500), ""},
      {"transport", GatewayAnswer::Events({"data: {}\n\n"}, /*break_off=*/true), ""},
      {"empty 200", GatewayAnswer::Json("", 200), ""},
  };
  for (const Case& c : cases) {
    // A new gateway for each case keeps unused answers and recorded requests from leaking into the
    // next one.
    testing::FakeInference gw;
    ASSERT_FALSE(gw.Start());
    gw.Push(c.first);
    // The probe's answer sits between the two others because only the fallback route carries a
    // policy. Three answers are queued but two bodies are expected below, so the probe is not
    // among the posted bodies.
    gw.Push(testing::PolicyProbeAnswer());
    gw.Push(GatewayAnswer::Json(testing::CompletionBody("fine")));
    PilotChat chat(testing::signedInDeps(gw.port()));
    testing::LogCapture logs;
    core::Json body = kBody;
    body["tessaron_data_policy"] = "schema_only";  // the caller's own is never sent as it is
    // The copy lets the test prove that rewriting the model and the policy for each route happens
    // on the call's own body, not on the caller's.
    const core::Json before = body;
    auto r = chat.callSignedInferenceChat(core::Context::Background(), " org_1 ", body, false);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->model, kFallbackModel) << c.name;  // the answer names no model
    EXPECT_EQ((*core::ParseJson(r->body))["choices"][0]["message"]["content"], "fine");
    EXPECT_EQ(body, before) << c.name;
    auto bodies = testing::postedBodies(gw);
    ASSERT_EQ(bodies.size(), 2u) << c.name;
    EXPECT_EQ(bodies[0]["model"], kPrimaryModel);
    // The caller sent "schema_only". The primary route has no policy, so the key is removed; the
    // fallback route replaces it with its own, "internal_only".
    EXPECT_FALSE(bodies[0].contains("tessaron_data_policy")) << c.name;
    EXPECT_EQ(bodies[1]["model"], kFallbackModel);
    EXPECT_EQ(bodies[1]["tessaron_data_policy"], "internal_only");
    for (const auto& b : bodies) EXPECT_FALSE(b.contains("stream")) << c.name;
    std::vector<std::string> lines;
    // Only lines with this prefix are counted, so other logging during the call does not disturb
    // the count of one.
    for (const auto& l : logs.lines()) {
      if (l.find("production_dojo: ") != std::string::npos) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("production_dojo: inference route deepseek/deepseek-v4.1-flash-1017 "
                            "unavailable (status="),
              std::string::npos);
    EXPECT_NE(lines[0].find("failing over to qwen3.8-27b"), std::string::npos);
  }
}

// The whole body is compared as text, so key order matters: "model" is added later but has to be
// written between "messages" and "temperature". The answer's padded model name comes back trimmed,
// and an empty "choices" array does not trigger a failover.
TEST_F(SignedCall, KeysAreWrittenInLexicalOrderAndTheAnsweredModelIsReturned) {
  gateway_.Push(GatewayAnswer::Json(R"({"model":" served-model ","choices":[]})"));
  PilotChat chat(testing::signedInDeps(gateway_.port()));
  auto r = chat.callSignedInferenceChat(core::Context::Background(), "org_1", kBody, false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->model, "served-model");
  auto reqs = gateway_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"role":"user","content":"hi"}],"model":"deepseek/deepseek-v4.1-flash-1017","temperature":0.25})");
}

// Three ways to fail where a second attempt would be wrong or impossible. In each the first error
// reaches the caller and nothing is logged.
TEST_F(SignedCall, RefusalsCancellationAndASingleRouteNeverFailOver) {
  // A 401 or 403 is the gateway's refusal of the call itself. One posted body shows that the
  // fallback was not tried.
  for (int status : {401, 403}) {
    testing::FakeInference gw;
    ASSERT_FALSE(gw.Start());
    gw.Push(GatewayAnswer::Json(R"({"error":"no"})", status));
    testing::LogCapture logs;
    auto r = PilotChat(testing::signedInDeps(gw.port()))
                 .callSignedInferenceChat(core::Context::Background(), "org_1", kBody, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), core::Format("inference route %s returned http %d", kPrimaryModel,
                                             static_cast<int64_t>(status)));
    EXPECT_EQ(testing::postedBodies(gw).size(), 1u);
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    // Cancelled while the first route is under way.
    auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
    PilotChatDeps d = testing::signedInDeps(gateway_.port());
    // Copied before the member is replaced; a wrapper that called d.exchange itself would recurse.
    auto real = d.exchange;
    // Cancelling here rather than before the call lets it pass its opening checks with a live
    // context, so the failure arises inside the first route.
    d.exchange = [&, real](const core::Context& c, std::string_view body) {
      cancel();
      return real(c, body);
    };
    testing::LogCapture logs;
    auto r = PilotChat(std::move(d)).callSignedInferenceChat(ctx, "org_1", kBody, false);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The error must name the first route; the rest of
    // its text is left open.
    EXPECT_EQ(r.error().text().rfind("inference route deepseek", 0), 0u) << r.error().text();
    EXPECT_TRUE(testing::postedBodies(gateway_).empty());
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    // Leaves the fallback model as the only route. It still needs its probe answered first, and
    // the 500 that follows has no further route to go to.
    ScopedEnv only("TESSARON_INFERENCE_MODEL", "qwen3.8-27b");
    testing::FakeInference gw;
    ASSERT_FALSE(gw.Start());
    gw.Push(testing::PolicyProbeAnswer());
    gw.Push(GatewayAnswer::Json("{}", 500));
    testing::LogCapture logs;
    auto r = PilotChat(testing::signedInDeps(gw.port()))
                 .callSignedInferenceChat(core::Context::Background(), "org_1", kBody, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "inference route qwen3.8-27b returned http 500");
    EXPECT_TRUE(logs.lines().empty());
  }
}

// The marker is split over two chunks, "<|tool" and "_calls_begin|>", so text has to be held back
// from the "<" onwards without waiting for the full marker. " and more" comes after the markup and
// is not shown either.
TEST_F(SignedCall, StreamingShowsOnlyTheTextBeforeMarkup) {
  gateway_.Push(GatewayAnswer::Events(testing::CompletionChunks(
      {"Hel", "lo there. ", "<|tool", "_calls_begin|>{\"name\":\"x\"}", " and more"})));
  PilotChat chat(testing::signedInDeps(gateway_.port()));
  std::vector<std::string> seen;
  core::Json body = kBody;
  // Contradicts the streaming argument on purpose: the argument wins and the posted body says
  // true.
  body["stream"] = false;
  auto r = chat.callSignedInferenceChat(core::Context::Background(), "org_1", body, true,
                                        [&](const std::string& t) { seen.push_back(t); });
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_FALSE(seen.empty());
  // Every callback is checked, since a partial marker shown once could be gone from the last one.
  // Each call passes the text so far, so the last holds "Hel" and "lo there. " joined.
  for (const auto& s : seen) EXPECT_EQ(s.find('<'), std::string::npos) << s;
  EXPECT_EQ(seen.back(), "Hello there. ");
  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["stream"], true);
  EXPECT_EQ(bodies[0]["stream_options"], (core::Json{{"include_usage", true}}));
}

// When streaming is asked for but only the plain exchange exists, the call still succeeds, both
// stream keys are dropped from the posted body, and the callback stays silent. The text is then
// found only in the returned result.
TEST_F(SignedCall, StreamingWithoutAStreamExchangeGoesUnstreamed) {
  gateway_.Push(GatewayAnswer::Json(testing::CompletionBody("plain")));
  PilotChat chat(testing::signedInDeps(gateway_.port(), /*streaming=*/false));
  core::Json body = kBody;
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", false}};
  int calls = 0;
  auto r = chat.callSignedInferenceChat(core::Context::Background(), "org_1", body, true,
                                        [&](const std::string&) { ++calls; });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(calls, 0);
  auto bodies = testing::postedBodies(gateway_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bodies[0].contains("stream"));
  EXPECT_FALSE(bodies[0].contains("stream_options"));
  EXPECT_TRUE(body.contains("stream"));  // the caller's map is untouched
}

// ---- Identity ----

struct IdentityFake {
  IdentityFields fields;
  bool signedIn = true;
  // Atomic, so the counts hold even if the two lookups run at the same time.
  std::atomic<int> whoAmICalls{0}, userInfoCalls{0};
  core::Result<std::string> org = std::string("org_9");
  core::Result<core::Json> info = core::Json{{"email", " ada@example.com "}, {"name", "Ada"}};
  std::function<void()> during;  // runs inside the lookups
  std::optional<SignedInIdentity> stored;
  uint64_t generationNow = 1;

  PilotChatDeps deps() {
    PilotChatDeps d;
    d.signedIn = [this] { return signedIn; };
    d.readIdentity = [this] { return fields; };
    d.storeIdentity = [this](uint64_t gen, const SignedInIdentity& id) {
      // Mimics a store that refuses a write made for an earlier generation: the fields were read
      // at 1, so a write arriving when the current one is 2 is dropped.
      if (gen != generationNow) return false;
      stored = id;
      return true;
    };
    d.whoAmIOrganization = [this](const core::Context& ctx) -> core::Result<std::string> {
      ++whoAmICalls;
      // The tests pass a background context, which has no deadline, so one seen here was set by
      // the resolver to bound the lookup.
      EXPECT_TRUE(ctx.Deadline().has_value());
      // Runs between the reading of the fields and the storing of the result, which is where a
      // change of generation matters.
      if (during) during();
      return org;
    };
    d.userInfo = [this](const core::Context&) -> core::Result<core::Json> {
      ++userInfoCalls;
      return info;
    };
    return d;
  }
};

// The organization is trimmed on the way out even though no lookup is needed.
TEST(ResolveSignedInIdentity, AllThreeSetAsksNothing) {
  IdentityFake f;
  f.fields = {1, {" org_1 ", "a@b.c", "A"}};
  PilotChat chat(f.deps());
  EXPECT_EQ(chat.resolveSignedInIdentity(core::Context::Background()),
            (SignedInIdentity{"org_1", "a@b.c", "A"}));
  EXPECT_EQ(f.whoAmICalls, 0);
  EXPECT_EQ(f.userInfoCalls, 0);
}

// A value already known wins over the looked-up one: the name stays "Known" although the user info
// says "Ada".
TEST(ResolveSignedInIdentity, FillsTheGapsAndStoresThemWhileTheGenerationHolds) {
  IdentityFake f;
  f.fields = {1, {"", "", "Known"}};
  PilotChat chat(f.deps());
  SignedInIdentity want{"org_9", "ada@example.com", "Known"};
  EXPECT_EQ(chat.resolveSignedInIdentity(core::Context::Background()), want);
  ASSERT_TRUE(f.stored.has_value());
  EXPECT_EQ(*f.stored, want);

  // The generation moves from 1 to 2 during the lookup. The caller still gets the values found,
  // but they are not stored.
  IdentityFake moved;
  moved.fields = {1, {"", "", ""}};
  moved.during = [&] { moved.generationNow = 2; };
  EXPECT_EQ(PilotChat(moved.deps()).resolveSignedInIdentity(core::Context::Background()),
            (SignedInIdentity{"org_9", "ada@example.com", "Ada"}));
  EXPECT_FALSE(moved.stored.has_value());
}

// A failed lookup, a number for the email and a null name each give an empty string rather than an
// error. When signed out, the organization is not even asked for.
TEST(ResolveSignedInIdentity, FailuresAndOtherTypesLeaveValuesEmpty) {
  IdentityFake f;
  f.org = core::Error::New("unreachable");
  f.info = core::Json{{"email", 7}, {"name", nullptr}};
  EXPECT_EQ(PilotChat(f.deps()).resolveSignedInIdentity(core::Context::Background()),
            SignedInIdentity{});
  IdentityFake out;
  out.signedIn = false;
  EXPECT_EQ(PilotChat(out.deps()).resolveSignedInIdentity(core::Context::Background()),
            SignedInIdentity{});
  EXPECT_EQ(out.whoAmICalls, 0);
}

}  // namespace
}  // namespace tessaron::pilotchat

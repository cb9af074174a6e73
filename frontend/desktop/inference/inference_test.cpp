// The roads to the gateway: the origin and forward tables, readiness and the route, the two
// exchanges against a loopback gateway over TLS, and the tunnel-only chat through a forward.
#include "frontend/desktop/inference/inference.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "testing/fake_backend/test_tls.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::inference {
namespace {

using testing::GatewayAnswer;

using tessaron::testing::ScopedEnv;

const std::string kShape =
    "the inference origin must be an https origin such as https://inference.example.com, with no "
    "path, query, credentials or fragment";

TEST(InferenceOrigin, CanonicalFormsAndRefusals) {
  struct Case {
    std::string raw, origin, err;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {"https://gw.example", "https://gw.example", ""},
      {" https://gw.example/ ", "https://gw.example", ""},
      {"HTTPS://gw.example", "https://gw.example", ""},
      {"https://gw.example:8443", "https://gw.example:8443", ""},
      {"https://[::1]:8443", "https://[::1]:8443", ""},
      {"https://gw.example/v1", "", kShape},
      {"https://gw.example#", "", kShape},
      {"https://gw.example?", "", kShape},
      {"https://gw.example/?a=1", "", kShape},
      {"https://u:p@gw.example", "", kShape},
      {"http://gw.example", "", kShape},
      {"https://", "", kShape},
      {"gw.example", "", kShape},
      {"https://gw.example:8a", "", kShape},
      {"https://gw.example:", "", kShape},
      {"https://gw%2eexample", "", kShape},
      {"https://gw.example:0", "", "the inference origin has an invalid port"},
      {"https://gw.example:65536", "", "the inference origin has an invalid port"},
  };
  for (const Case& c : cases) {
    auto r = parseInferenceOrigin(c.raw);
    EXPECT_EQ(r.ok() ? *r : "", c.origin) << c.raw;
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.err) << c.raw;
  }
}

TEST(InferenceOrigin, ABlankSettingSelectsTheBuildsDefault) {
  ScopedEnv blank("TESSARON_INFERENCE_ORIGIN", "  ");
  auto r = loadInferenceOrigin();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, parseInferenceOrigin(TESSARON_BUILD_INFERENCE_ORIGIN_FOR_TEST).value());
  ScopedEnv set("TESSARON_INFERENCE_ORIGIN", "https://other.example/");
  EXPECT_EQ(loadInferenceOrigin().value(), "https://other.example");
}

tunnel::TunnelForwardState Fwd(int port, std::string protocol, std::vector<std::string> hosts) {
  return {"f", port, std::move(protocol), std::move(hosts)};
}

TEST(InferenceForward, PicksTheForwardThatNamesTheGateway) {
  ScopedEnv host("TESSARON_INFERENCE_HOST", nullptr);
  struct Case {
    std::string name;
    tunnel::TunnelState state;
    int port;
    std::string host, err;
  };
  auto connected = [](std::vector<tunnel::TunnelForwardState> f) {
    tunnel::TunnelState s;
    s.Enabled = true;
    s.Status = "connected";
    s.Forwards = std::move(f);
    return s;
  };
  tunnel::TunnelState off;
  const std::vector<Case> cases = {
      {"off", off, 0, "", "the platform tunnel is not connected (status: off)"},
      {"second https forward names it",
       connected({Fwd(9001, "https", {"api.x"}), Fwd(9002, "tcp", {"inference.x"}),
                  Fwd(9003, "https", {"web.x", "inference.gw"})}),
       9003, "inference.gw", ""},
      {"none names it: the first https port with the built-in host",
       connected({Fwd(0, "https", {"a"}), Fwd(9005, "https", {"b"}), Fwd(9006, "https", {})}), 9005,
       TESSARON_INFERENCE_HOST_DEFAULT_FOR_TEST, ""},
      {"no https forward", connected({Fwd(9007, "ssh", {"inference.x"})}), 0, "",
       "the tunnel has no https forward"},
  };
  for (const Case& c : cases) {
    auto r = forwardOf(c.state);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.err) << c.name;
    if (r.ok()) {
      EXPECT_EQ(r->localPort, c.port) << c.name;
      EXPECT_EQ(r->tlsHost, c.host) << c.name;
    }
  }
  ScopedEnv named("TESSARON_INFERENCE_HOST", " inference.custom ");
  EXPECT_EQ(forwardOf(connected({Fwd(9005, "https", {"b"})}))->tlsHost, "inference.custom");
}

TokenFunc Signed(std::string token = "tok-user") {
  return [token](const core::Context&) -> core::Result<std::string> { return token; };
}
TokenFunc SignedOut() {
  return [](const core::Context&) -> core::Result<std::string> {
    return core::Error::New("signin: not signed in");
  };
}

TEST(InferenceRoute, ReadinessAndSettingsOfEachRoad) {
  ScopedEnv model("TESSARON_INFERENCE_MODEL", nullptr);
  auto connectedTunnel = [] {
    tunnel::TunnelState s;
    s.Status = "connected";
    s.Forwards = {Fwd(9443, "https", {"inference.gw"})};
    return s;
  };
  auto offTunnel = [] { return tunnel::TunnelState{}; };

  Gateway direct({"https://gw.example", {}, offTunnel, Signed()});
  EXPECT_TRUE(direct.privateInferenceReady());
  modelcall::InferenceConfig cfg;
  ASSERT_FALSE(direct.inferenceRoute("unused", &cfg));
  EXPECT_EQ(cfg.URL, "https://gw.example");
  EXPECT_EQ(cfg.Model, "qwen3.8-27b");
  EXPECT_EQ(cfg.Tunnel, "");
  EXPECT_EQ(cfg.Token, "");

  Gateway viaTunnel({"", {}, connectedTunnel, Signed()});
  EXPECT_TRUE(viaTunnel.privateInferenceReady());
  ASSERT_FALSE(viaTunnel.inferenceRoute("unused", &cfg));
  EXPECT_EQ(cfg.URL, "https://inference.gw");
  EXPECT_EQ(cfg.Tunnel, "127.0.0.1:9443");

  Gateway rejected({"", core::Error::New("bad origin"), connectedTunnel, Signed()});
  EXPECT_FALSE(rejected.privateInferenceReady());
  EXPECT_EQ(rejected.inferenceRoute("unused", &cfg).text(), "inference is unavailable: bad origin");
  EXPECT_EQ(cfg.URL, "");

  Gateway tunnelOff({"", {}, offTunnel, Signed()});
  EXPECT_FALSE(tunnelOff.privateInferenceReady());
  EXPECT_EQ(tunnelOff.inferenceRoute("unused", &cfg).text(),
            "the platform tunnel is not connected (status: off)");
  EXPECT_FALSE(Gateway({"", {}, nullptr, Signed()}).privateInferenceReady());
  EXPECT_EQ(Gateway({"", {}, nullptr, Signed()}).inferenceRoute("Your words.", &cfg).text(),
            "Your words.");
  EXPECT_EQ(Gateway({"https://gw.example", {}, nullptr, nullptr}).inferenceRoute("x", &cfg).text(),
            "Sign in to use inference.");
  EXPECT_EQ(Gateway({"", {}, connectedTunnel, nullptr}).inferenceRoute("Yours.", &cfg).text(),
            "Yours.");
}

class GatewayExchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = testing::MakeTestTls({"inference.gw.test"}, {"127.0.0.1"});
    ASSERT_TRUE(tls.ok());
    ca_ = tls->ca_pem;
    ASSERT_FALSE(server_.StartTls(tls->server_cert_pem, tls->server_key_pem));
  }
  Gateway Direct(TokenFunc token = Signed()) const {
    GatewayOptions o{core::Format("https://127.0.0.1:%d", server_.port()), {}, nullptr, token};
    o.testRootCAs = ca_;
    return Gateway(o);
  }
  Gateway ThroughTunnel(TokenFunc token = Signed(), std::string origin = "") const {
    int port = server_.port();
    GatewayOptions o{std::move(origin),
                     {},
                     [port] {
                       tunnel::TunnelState s;
                       s.Status = "connected";
                       s.Forwards = {Fwd(port, "https", {"inference.gw.test"})};
                       return s;
                     },
                     token};
    o.testRootCAs = ca_;
    return Gateway(o);
  }
  static core::Context Org(std::string org = "org_acme") {
    return modelcall::WithInferenceOrganization(core::Context::Background(), std::move(org));
  }

  std::string ca_;
  testing::FakeInference server_;
};

TEST_F(GatewayExchanges, ACallWithoutAnOrganizationMakesNoRequest) {
  for (const core::Context& ctx :
       {core::Context::Background(), Org(""),
        core::Context::Background().WithValue(&modelcall::inferenceOrganizationKey, 42)}) {
    EXPECT_EQ(Direct().exchangeTunnelInference(ctx, "{}").error.text(),
              "Choose a company before using inference.");
    EXPECT_EQ(Direct().exchangeTunnelInferenceStream(ctx, "{}", nullptr).error.text(),
              "Choose a company before using inference.");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GatewayExchanges, SignedOutAndRefusedSettingsGetTheirSentences) {
  EXPECT_EQ(Direct(SignedOut()).exchangeTunnelInference(Org(), "{}").error.text(),
            "Sign in again to use inference.");
  EXPECT_EQ(
      ThroughTunnel(SignedOut()).exchangeTunnelInferenceStream(Org(), "{}", nullptr).error.text(),
      "Sign in again to use inference through the AWS tunnel.");
  EXPECT_EQ(Direct().exchangeTunnelInference(Org("acme"), "{}").error.text(),
            "configure inference: invalid inference organization");
  EXPECT_EQ(ThroughTunnel().exchangeTunnelInference(Org("acme"), "{}").error.text(),
            "configure AWS tunnel inference: invalid inference organization");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GatewayExchanges, GatewayRefusalsAreBodyAndStatus) {
  server_.Push(GatewayAnswer::Json(R"({"error":{"message":"slow down"}})", 429));
  modelcall::ExchangeResult r = Direct().exchangeTunnelInference(Org(), R"({"model":"m"})");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"error":{"message":"slow down"}})");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer tok-user");
  EXPECT_EQ(reqs[0].headers.find("X-Tessaron-Organization-ID")->second, "org_acme");

  // The tunnel road reaches the same gateway by its name through the forward.
  server_.Push(GatewayAnswer::Json(R"({"ok":1})"));
  r = ThroughTunnel().exchangeTunnelInference(Org(), "{}");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(server_.requests()[1].headers.find("Host")->second, "inference.gw.test");
}

TEST_F(GatewayExchanges, AStreamBrokenAfterTextGivesThePartialBody) {
  server_.Push(GatewayAnswer::Events(testing::CompletionChunks({"Hal", "f"}, "", false),
                                     /*break_off=*/true));
  std::vector<std::string> texts;
  modelcall::ExchangeResult r = Direct().exchangeTunnelInferenceStream(
      Org(), R"({"stream":true})", [&](const modelcall::Delta& d) { texts.push_back(d.Text); });
  EXPECT_TRUE(r.error.text().starts_with("inference stream interrupted: ")) << r.error.text();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ((*core::ParseJson(r.body))["choices"][0]["message"]["content"], "Half");
  EXPECT_EQ(texts, (std::vector<std::string>{"Hal", "f"}));
}

TEST_F(GatewayExchanges, TheTunnelChatPassesTheConversationOnWithItsSystemMessage) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", nullptr);
  ScopedEnv model("TESSARON_INFERENCE_MODEL", "chat-model");
  server_.Push(GatewayAnswer::Json(
      R"({"model":"served-1","choices":[{"message":{"role":"assistant","content":"  Hi there \n"}}]})"));
  InferenceChatWireRequest req{{{"user", "Hello"}, {"assistant", "Yes?"}, {"tool", "odd role"}}};
  auto r = ThroughTunnel().InferenceChat(req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->message, "Hi there");
  EXPECT_EQ(r->model, "served-1");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].headers.find("Host")->second, "inference.gw.test");
  EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer tok-user");
  auto body = core::ParseJson(reqs[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["model"], "chat-model");
  EXPECT_EQ((*body)["max_tokens"], 2048);
  ASSERT_EQ((*body)["messages"].size(), 4u);
  EXPECT_EQ((*body)["messages"][0]["role"], "system");
  EXPECT_EQ((*body)["messages"][0]["content"], kChatSystemMessage);
  EXPECT_EQ((*body)["messages"][3], (core::Json{{"role", "tool"}, {"content", "odd role"}}));
}

TEST_F(GatewayExchanges, TheTunnelChatsAnswersAndRefusals) {
  InferenceChatWireRequest hello{{{"user", "Hello"}}};
  EXPECT_EQ(ThroughTunnel(Signed(), "https://gw.example").InferenceChat({}).error().text(),
            "a message is required");
  EXPECT_EQ(ThroughTunnel(Signed(), "https://gw.example").InferenceChat(hello).error().text(),
            "InferenceChat is tunnel-only");
  EXPECT_EQ(
      Gateway({"", core::Error::New("bad"), nullptr, Signed()}).InferenceChat(hello).error().text(),
      "InferenceChat is tunnel-only");
  EXPECT_EQ(Gateway({"", {}, nullptr, Signed()}).InferenceChat(hello).error().text(),
            "the platform tunnel is not connected (status: off)");
  EXPECT_EQ(ThroughTunnel(SignedOut()).InferenceChat(hello).error().text(),
            "the platform session is unavailable: signin: not signed in");
  EXPECT_TRUE(server_.requests().empty());

  struct Case {
    GatewayAnswer answer;
    std::string message, err;
  };
  std::string long_error(1000, 'e');
  const std::vector<Case> cases = {
      {GatewayAnswer::Json(long_error, 500), "",
       "inference returned 500: " + std::string(300, 'e')},
      {GatewayAnswer::Json(R"({"choices":[{"message":{"content":["a",{"b":1}]}}]})"),
       R"(["a",{"b":1}])", ""},
      {GatewayAnswer::Json(R"({"choices":[{"message":{"content":" \n\t "}}]})"), "",
       "inference returned an empty reply"},
      {GatewayAnswer::Json(R"({"choices":[{"message":{"content":null}}]})"), "",
       "inference returned an empty reply"},
      {GatewayAnswer::Json(R"({"choices":[]})"), "", "inference returned no choices"},
      {GatewayAnswer::Json("not json"), "", "inference response: json: syntax error"},
  };
  for (const Case& c : cases) {
    server_.Push(c.answer);
    auto r = ThroughTunnel().InferenceChat(hello);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->message, c.message);
    } else {
      ASSERT_FALSE(r.ok()) << c.answer.body;
      // A decoder's own words may follow its sentinel.
      EXPECT_TRUE(r.error().text().starts_with(c.err)) << r.error().text();
    }
  }
}

TEST_F(GatewayExchanges, TheFixedTokenIsTheBearerEvenWhenSignedOut) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", " fixed-token ");
  server_.Push(GatewayAnswer::Json(R"({"choices":[{"message":{"content":"ok"}}]})"));
  auto r = ThroughTunnel(SignedOut()).InferenceChat({{{"user", "Hello"}}});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(server_.requests()[0].headers.find("Authorization")->second, "Bearer fixed-token");
}

}  // namespace
}  // namespace tessaron::inference

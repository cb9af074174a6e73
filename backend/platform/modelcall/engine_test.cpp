// The gateway client against a loopback gateway over TLS (a throw-away authority as the only
// trusted root): settings, the data-policy probe, the bounded read, statuses, the tunnel's
// forced dial, and the Retry-After rule.
#include "backend/platform/modelcall/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "testing/fake_backend/test_tls.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::modelcall {
namespace {

using testing::FakeInference;
using testing::GatewayAnswer;

// Runs a fake gateway over TLS for each test. The test framework builds a new fixture every time,
// so queued answers and recorded requests do not carry over from one test to the next. A test
// queues answers with Push, runs an exchange, then inspects what the server recorded.
class Gateway : public ::testing::Test {
 protected:
  // The fatal assertions matter here: when one fails, the test body is not run, so no test works
  // against a server that did not start.
  void SetUp() override {
    auto tls = testing::MakeTestTls({"gateway.test", "localhost"}, {"127.0.0.1"});
    ASSERT_TRUE(tls.ok()) << tls.error().text();
    tls_ = *tls;
    // StartTls returns an error object that tests true on failure, hence the inverted assertion.
    ASSERT_FALSE(server_.StartTls(tls_.server_cert_pem, tls_.server_key_pem));
  }

  InferenceConfig Config(std::string org = "") const {
    InferenceConfig c;
    // The trailing slash is deliberate input: the exact request paths compared later hold only if
    // the engine trims it.
    c.URL = core::Format("https://127.0.0.1:%d/", server_.port());
    c.Token = "tok-1";
    c.Model = "qwen3.8-27b";
    c.OrganizationID = std::move(org);
    // The throw-away authority is the only root given, so the fake server's certificate verifies
    // without touching the system's store.
    c.RootCAs = tls_.ca_pem;
    return c;
  }

  // Builds a new engine for each call, as the program does. A settings error is returned in the
  // shape of a failed exchange, so callers check r.error in both cases.
  ExchangeResult Exchange(InferenceConfig c, std::string_view body) {
    auto engine = newInferenceClient(std::move(c));
    if (!engine.ok()) return {"", 0, engine.error()};
    return (*engine)->httpExchange(core::Context::Background(), body);
  }

  static std::string Header(const testing::GatewayRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    // The marker lets a test tell a header that was not sent from one sent with an empty value.
    return it == r.headers.end() ? "<none>" : it->second;
  }

  testing::TestTls tls_;
  FakeInference server_;
};

// No server is needed: building the engine sends nothing, so the host names in the table are not
// contacted.
TEST(InferenceSettings, RefusalsComeInOrderBeforeAnyTraffic) {
  struct Case {
    std::string url, token, model, org, tunnel, want;
  };
  const std::string kURL = "https://gateway.test";
  // An empty last field means the settings are accepted. The organization rows stand on the limit:
  // 4 + 124 = 128 bytes pass, 4 + 125 = 129 fail. The last row has a URL that is valid by itself,
  // since HTTP on loopback is allowed, and fails only because a tunnel demands HTTPS.
  const std::vector<Case> cases = {
      {"https://gateway.test/", "t", "m", "", "", ""},
      {"https://gateway.test:8443", "t", "m", "", "", ""},
      {"https://gateway.test/v1", "t", "m", "", "", "invalid inference URL"},
      {"https://gateway.test/?a=1", "t", "m", "", "", "invalid inference URL"},
      {"https://gateway.test/#top", "t", "m", "", "", "invalid inference URL"},
      {"https://user@gateway.test", "t", "m", "", "", "invalid inference URL"},
      {"https:///x", "t", "m", "", "", "invalid inference URL"},
      {"https://gateway.test:0", "t", "m", "", "", "invalid inference port"},
      {"https://gateway.test:65536", "t", "m", "", "", "invalid inference port"},
      {"http://127.0.0.1:8080", "t", "m", "", "", ""},
      {"http://127.3.4.5", "t", "m", "", "", ""},
      {"http://[::1]:8080", "t", "m", "", "", ""},
      {"http://localhost:8080", "t", "m", "", "", "inference requires HTTPS or loopback HTTP"},
      {"http://10.0.0.1", "t", "m", "", "", "inference requires HTTPS or loopback HTTP"},
      {"ftp://gateway.test", "t", "m", "", "", "inference requires HTTPS or loopback HTTP"},
      {kURL, "tok\n", "m", "", "", "inference bearer and model are required"},
      {kURL, "t", "  ", "", "", "inference bearer and model are required"},
      {kURL, "t", "m\rx", "", "", "inference bearer and model are required"},
      {kURL, "t", "m", "org_", "", ""},
      {kURL, "t", "m", "org_" + std::string(124, 'a'), "", ""},
      {kURL, "t", "m", "org_" + std::string(125, 'a'), "", "invalid inference organization"},
      {kURL, "t", "m", "org_a/b", "", "invalid inference organization"},
      {kURL, "t", "m", "org_a b", "", "invalid inference organization"},
      {kURL, "t", "m", "acme", "", "invalid inference organization"},
      {kURL, "t", "m", "", "127.0.0.1:9443", ""},
      {kURL, "t", "m", "", "[::1]:9443", ""},
      {kURL, "t", "m", "", "127.0.0.1:0",
       "inference tunnel must be a loopback address and port with an HTTPS endpoint"},
      {kURL, "t", "m", "", "localhost:9443",
       "inference tunnel must be a loopback address and port with an HTTPS endpoint"},
      {kURL, "t", "m", "", "10.1.1.1:9443",
       "inference tunnel must be a loopback address and port with an HTTPS endpoint"},
      {"http://127.0.0.1:8080", "t", "m", "", "127.0.0.1:9443",
       "inference tunnel must be a loopback address and port with an HTTPS endpoint"},
  };
  for (const Case& c : cases) {
    // The fields are filled by position in the order of InferenceConfig, where the tunnel comes
    // before the organization, unlike in Case. Reordering that struct would silently swap strings
    // here.
    auto engine = newInferenceClient({c.url, c.token, c.model, c.tunnel, nullptr, c.org, ""});
    EXPECT_EQ(engine.ok() ? "" : engine.error().text(), c.want)
        << c.url << " " << core::Quote(c.token) << " " << c.org << " " << c.tunnel;
  }
}

TEST_F(Gateway, PostsTheBodyUnchangedWithItsHeaders) {
  const std::string body = R"({"model":"qwen3.8-27b","messages":[]})";
  // Two rounds, with and without an organization, whose requests are recorded in this order and
  // compared by index below.
  for (const std::string org : {"org_acme", ""}) {
    server_.Push(GatewayAnswer::Json(R"({"ok":true})"));
    ExchangeResult r = Exchange(Config(org), body);
    ASSERT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
  }
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.body, body);
    EXPECT_EQ(Header(req, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(Header(req, "Content-Type"), "application/json");
  }
  EXPECT_EQ(Header(reqs[0], "X-Tessaron-Organization-ID"), "org_acme");
  // Without an organization the header must be absent, not sent empty.
  EXPECT_EQ(Header(reqs[1], "X-Tessaron-Organization-ID"), "<none>");
}

TEST_F(Gateway, APolicyIsSentOnlyToAGatewayThatEnforcesIt) {
  const std::string body = R"({"model":"m","tessaron_data_policy":"internal_only"})";
  struct Case {
    int status;
    std::string version;  // empty: no header
    bool posted;
  };
  // Only status 200 together with version "1" lets the body go out. The other rows each break one
  // condition: a different version, no version header, and a 2xx status other than 200.
  for (const Case& c : std::vector<Case>{
           {200, "1", true}, {200, "2", false}, {200, "", false}, {204, "1", false}}) {
    // The server's record grows over the whole loop, so each case counts and indexes from where it
    // began.
    size_t before = server_.requests().size();
    GatewayAnswer probe = GatewayAnswer::Json(R"({"data":[]})", c.status);
    if (!c.version.empty()) probe.headers.emplace("X-Tessaron-Data-Policy-Version", c.version);
    server_.Push(probe);
    // The second answer is queued only when a POST is expected; an unused one would stay in the
    // queue and answer the next case's probe.
    if (c.posted) server_.Push(GatewayAnswer::Json(R"({"ok":1})"));
    ExchangeResult r = Exchange(Config("org_x"), body);
    auto reqs = server_.requests();
    // Two requests are the probe and the POST; one is the probe alone, which shows that the body
    // was held back.
    ASSERT_EQ(reqs.size() - before, c.posted ? 2u : 1u) << c.status << " " << c.version;
    EXPECT_EQ(reqs[before].method, "GET");
    EXPECT_EQ(reqs[before].path, "/v1/models");
    EXPECT_EQ(Header(reqs[before], "Authorization"), "Bearer tok-1");
    EXPECT_EQ(Header(reqs[before], "X-Tessaron-Organization-ID"), "org_x");
    if (c.posted) {
      EXPECT_FALSE(r.error) << r.error.text();
      EXPECT_EQ(reqs[before + 1].path, "/tessaron/v1/classified/chat/completions");
      EXPECT_EQ(reqs[before + 1].body, body);
    } else {
      EXPECT_EQ(r.error.text(), "inference gateway does not enforce data policy");
      // The probe did receive an HTTP status, but it is not passed on: a refused call reports 0.
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST_F(Gateway, AMalformedBodyOrPolicySendsNothing) {
  struct Case {
    std::string body, want;
  };
  // The first body is valid JSON with a string that is not a known policy, so it gets its own
  // error. The other three are a syntax error, a policy of the wrong type and a document that is
  // not an object.
  for (const Case& c :
       std::vector<Case>{{R"({"tessaron_data_policy":"none"})", "invalid inference data policy"},
                         {"not json", "invalid inference request"},
                         {R"({"tessaron_data_policy":7})", "invalid inference request"},
                         {"[1]", "invalid inference request"}}) {
    ExchangeResult r = Exchange(Config(), c.body);
    EXPECT_EQ(r.error.text(), c.want) << c.body;
  }
  // The probe is a request too, so an empty record shows that these bodies are refused before it.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Gateway, AnswersAreReturnedWhateverTheirStatusWithinOneMebibyte) {
  // All four answers are queued up front and used up one per exchange, in this order: a redirect,
  // a server error, and two bodies on either side of the size limit.
  GatewayAnswer redirect = GatewayAnswer::Json("moved", 302);
  redirect.headers.emplace("Location", "https://elsewhere.test/");
  server_.Push(redirect);
  server_.Push(GatewayAnswer::Json(R"({"error":"down"})", 500));
  // Exactly 1,048,576 bytes, which must still pass; the next answer is one byte longer and must
  // fail.
  server_.Push(GatewayAnswer::Json(std::string(1 << 20, 'a')));
  server_.Push(GatewayAnswer::Json(std::string((1 << 20) + 1, 'a')));

  ExchangeResult r = Exchange(Config(), "{}");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.body, "moved");
  EXPECT_FALSE(r.error);
  r = Exchange(Config(), "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"down"})");
  EXPECT_FALSE(r.error);
  r = Exchange(Config(), "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), size_t{1} << 20);
  r = Exchange(Config(), "{}");
  EXPECT_EQ(r.error.text(), "inference response could not be read within its limit");
  // The server did answer 200 here, but an answer that breaks the limit gives up both its status
  // and the bytes already read.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  // The redirect was not followed.
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(Gateway, ATunnelDialsTheForwardWhileTheCertificateIsCheckedForTheURLsHost) {
  InferenceConfig c = Config();
  // The certificate carries this name, while the connection goes to the loopback address set as
  // the tunnel on the next line, so the name does not have to resolve.
  c.URL = "https://gateway.test";
  c.Tunnel = core::Format("127.0.0.1:%d", server_.port());
  server_.Push(GatewayAnswer::Json(R"({"via":"tunnel"})"));
  ExchangeResult r = Exchange(c, "{}");
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.body, R"({"via":"tunnel"})");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The Host header comes from the URL and not from the dialled address, so the gateway sees its
  // own name.
  EXPECT_EQ(Header(reqs[0], "Host"), "gateway.test");

  // A name the certificate does not carry fails the handshake: nothing reaches the gateway.
  c.URL = "https://other.test";
  r = Exchange(c, "{}");
  // The text names only the unreachable endpoint and does not tell that the handshake was the
  // cause.
  EXPECT_EQ(r.error.text(), "provider inference: inference endpoint unreachable");
  const TransportError* te = core::As<TransportError>(r.error);
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->Provider, "inference");
  // The sentinel is still found behind the wrapper, so callers can test for it without comparing
  // text.
  EXPECT_TRUE(core::Is(r.error, ErrEndpointUnreachable));
  // Still the one request from the first exchange.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(Gateway, AnUntrustedCertificateOrAClosedPortIsUnreachable) {
  InferenceConfig c = Config();
  c.RootCAs.clear();  // the system's store does not know the test authority
  EXPECT_EQ(Exchange(c, "{}").error.text(), "provider inference: inference endpoint unreachable");
  // The port is read while the server runs, then reused after Stop, so that the second exchange
  // dials a port where the gateway no longer listens.
  int port = server_.port();
  server_.Stop();
  c = Config();
  c.URL = core::Format("https://127.0.0.1:%d", port);
  // A refused connection reads exactly like the failed certificate check above; callers cannot
  // tell the two apart by the text.
  EXPECT_EQ(Exchange(c, "{}").error.text(), "provider inference: inference endpoint unreachable");
}

TEST_F(Gateway, TheGatewayNoteIsFilledForACallerThatAttachesOne) {
  // A 429 is an answer and not an error here, so the note is the way the caller learns how long to
  // wait.
  GatewayAnswer a = GatewayAnswer::Json(R"({"error":"slow down"})", 429);
  // The presence of this header is what sets fromGateway; its value is not kept in the note.
  a.headers.emplace("X-Correlation-Id", "c-1");
  a.headers.emplace("Retry-After", "17");
  server_.Push(a);
  // The test keeps its own share of the note, so it can read it after the exchange and its context
  // are gone.
  auto meta = std::make_shared<GatewayMeta>();
  auto engine = newInferenceClient(Config());
  ASSERT_TRUE(engine.ok());
  ExchangeResult r =
      (*engine)->httpExchange(WithGatewayMeta(core::Context::Background(), meta), "{}");
  EXPECT_EQ(r.status, 429);
  EXPECT_TRUE(meta->set);
  EXPECT_TRUE(meta->fromGateway);
  EXPECT_EQ(meta->retryAfter, std::chrono::seconds(17));
}

TEST(RetryAfter, SecondsAndDatesAreCappedAtFiveMinutes) {
  using std::chrono::seconds;
  // Sun, 06 Nov 1994 08:49:37 GMT
  auto now = std::chrono::system_clock::time_point(seconds(784111777));
  struct Case {
    std::string value;
    seconds want;
  };
  // Dates are measured from now, 08:49:37: the three formats of 08:49:47 each give 10 s, an hour
  // later is 3600 s and is capped at 300, and ten seconds earlier gives 0. Numbers too large for a
  // signed 64-bit integer still follow their sign: the positive one gives the cap, the negative
  // one 0. A zone other than GMT, a fraction or a word gives 0.
  const std::vector<Case> cases = {
      {"", seconds(0)},
      {"  ", seconds(0)},
      {"0", seconds(0)},
      {"17", seconds(17)},
      {" 17 ", seconds(17)},
      {"+17", seconds(17)},
      {"299", seconds(299)},
      {"300", seconds(300)},
      {"301", seconds(300)},
      {"-5", seconds(0)},
      {"12345678901234567890", seconds(300)},
      {"-12345678901234567890", seconds(0)},
      {"Sun, 06 Nov 1994 08:49:47 GMT", seconds(10)},
      {"Sunday, 06-Nov-94 08:49:47 GMT", seconds(10)},
      {"Sun Nov  6 08:49:47 1994", seconds(10)},
      {"Sun, 06 Nov 1994 09:49:37 GMT", seconds(300)},
      {"Sun, 06 Nov 1994 08:49:27 GMT", seconds(0)},
      {"Sun, 06 Nov 1994 08:49:47 PST", seconds(0)},
      {"soon", seconds(0)},
      {"1.5", seconds(0)},
  };
  for (const Case& c : cases) {
    // The value is quoted in the failure message so that blank or padded inputs stay visible.
    EXPECT_EQ(parseRetryAfter(c.value, now), c.want) << core::Quote(c.value);
  }
}

}  // namespace
}  // namespace tessaron::modelcall

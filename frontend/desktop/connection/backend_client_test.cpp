/*
 * Runs the backend connection against a gRPC server inside the test process and checks both ends:
 * the status the caller gets, and the metadata, time-outs and method names the server saw. The
 * fixture owns the scripted services, the token source and the counters fed by the client's two
 * callbacks. A test first registers services, then connects, then makes unary or streaming calls
 * through the probe stub or the typed wrappers. Scripted statuses and a hold on the probe service
 * let a test choose a failure or keep a call in flight. The last test needs no server and checks
 * address rules and defaults.
 */
#include "frontend/desktop/connection/backend_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <map>

#include "core/buildinfo.h"
#include "frontend/desktop/connection/agents.h"
#include "frontend/desktop/connection/dashboards.h"
#include "frontend/desktop/connection/meetings.h"
#include "frontend/desktop/connection/test_support.h"
#include "frontend/desktop/connection/whoami.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/test_tls.h"
#include "testing/fake_identity/fake_identity.h"

namespace tessaron::connection {
namespace {

using testing::FakeIdentity;
using testing::FakeTokens;
using testing::ScriptedOps;
using testing::ScriptedProbe;
using testing::UpdateRequired;
namespace probe = ::tessaron::testing::v1;

// Used for its keys and its size, not for its values: ExpectIdentity compares with the build info
// of the running binary instead.
const BuildMetadata kBuild = clientBuildMetadata("0.1.830", "830", "production");

class BackendClientTest : public ::testing::Test {
 protected:
  // A gRPC server takes its services when it is built, so these are registered before Connect
  // starts it. Tests that need further services add them before their own Connect for the same
  // reason.
  void SetUp() override {
    backend_.AddService(&probe_);
    backend_.AddService(&auth_);
    backend_.AddService(&ops_);
  }

  // Returns void because gtest's ASSERT macros leave the function with a plain return.
  void Connect(std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials(),
               BackendClientOptions options = {}) {
    ASSERT_TRUE(backend_.Start(std::move(creds)).ok());
    // Read after Start, when the server is running. An address already set in options is kept.
    if (options.address.empty()) options.address = backend_.address();
    // The two callbacks turn events into data a test can compare: lost_ counts reports of a lost
    // session, and updates_ collects the build numbers the server demanded, in order.
    auto made = newBackendClient(
        tokens_, [this] { ++lost_; }, [this](int64_t build) { updates_.push_back(build); },
        std::move(options));
    ASSERT_TRUE(made.ok()) << made.error().text();
    client_ = std::move(made).value();
    stub_ = probe::ProbeService::NewStub(client_->conn);
  }

  grpc::Status Ping(const core::Context& ctx = core::Context()) {
    // The 20 s limit keeps a call that never ends from blocking the test run. An earlier end of
    // ctx still wins, which ContextEndsTheCall relies on.
    grpccall::CallContext call(ctx, std::chrono::seconds(20));
    probe::PingRequest req;
    probe::PingResponse resp;
    return stub_->Ping(call.get(), req, &resp);
  }

  // Opens the stream, reads what it sends and returns its final status.
  grpc::Status Watch(int count, int* read = nullptr) {
    // Built on a fresh context, so on the client side only the 20 s limit or the closing of the
    // connection ends this stream early.
    grpccall::CallContext call(core::Context(), std::chrono::seconds(20));
    probe::WatchRequest req;
    req.set_count(count);
    auto reader = stub_->Watch(call.get(), req);
    probe::WatchResponse msg;
    int n = 0;
    while (reader->Read(&msg)) ++n;
    if (read) *read = n;
    // Read returns false both at a normal end and after a failure, so Finish is what tells them
    // apart. The count in *read therefore includes messages that came before a failure.
    return reader->Finish();
  }

  // Members are destroyed in reverse order: the stub and client go first, then the counters their
  // callbacks write to, then the server, and last the services the server points to. Keep this
  // order when adding members.
  ScriptedProbe probe_;
  FakeIdentity auth_;
  ScriptedOps ops_;
  tessaron::testing::FakeBackend backend_;
  std::shared_ptr<FakeTokens> tokens_ = std::make_shared<FakeTokens>();
  std::atomic<int> lost_{0};
  std::vector<int64_t> updates_;
  std::shared_ptr<BackendClient> client_;
  std::unique_ptr<probe::ProbeService::Stub> stub_;
};

// Expects the values of the running build, so it holds for clients made with default metadata, not
// for those given their own through options.
void ExpectIdentity(const tessaron::testing::SeenCall& call, const std::string& token) {
  EXPECT_EQ(call.Meta("authorization"), "Bearer " + token) << call.method;
  EXPECT_EQ(call.Meta("x-tessaron-client"), "desktop");
  EXPECT_EQ(call.Meta("x-tessaron-client-build"), std::string(core::build::BuildNumber()));
  EXPECT_EQ(call.Meta("x-tessaron-client-version"), std::string(core::build::Version()));
  EXPECT_EQ(call.Meta("x-tessaron-client-channel"), std::string(core::build::Channel()));
  EXPECT_EQ(call.Meta("x-tessaron-client-os"), "linux");
}

TEST_F(BackendClientTest, UnaryAndStreamCallsCarryTokenAndClientKeys) {
  Connect();
  ASSERT_TRUE(Ping().ok());
  int read = 0;
  ASSERT_TRUE(Watch(2, &read).ok());
  EXPECT_EQ(read, 2);
  auto calls = backend_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "/tessaron.testing.v1.ProbeService/Watch");
  for (const auto& c : calls) ExpectIdentity(c, "tok-manager");
  EXPECT_EQ(calls[0].metadata.count("authorization"), 1u);
}

TEST_F(BackendClientTest, PinnedTokenWinsAndCallerMetadataIsKept) {
  Connect();
  core::Context pinned = WithPinnedBackendCredential(core::Context(), "tok-pinned");
  {
    // Built by hand rather than through Ping, because the test needs the ClientContext to add its
    // own key. The pinned credential travels in the context passed here.
    grpccall::CallContext call(pinned, std::chrono::seconds(20));
    call.get()->AddMetadata("x-tessaron-client-channel", "beta");
    probe::PingRequest req;
    probe::PingResponse resp;
    ASSERT_TRUE(stub_->Ping(call.get(), req, &resp).ok());
  }
  auto calls = backend_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Meta("authorization"), "Bearer tok-pinned");
  // The caller set just the channel key, so that one keeps its value and is not doubled, while the
  // client still fills in others such as the os key.
  EXPECT_EQ(calls[0].metadata.count("x-tessaron-client-channel"), 1u);
  EXPECT_EQ(calls[0].Meta("x-tessaron-client-channel"), "beta");
  EXPECT_EQ(calls[0].Meta("x-tessaron-client-os"), "linux");
  // Zero shows that a pinned credential replaces the token source altogether; it is not fetched
  // first and then overridden.
  EXPECT_EQ(tokens_->token_calls.load(), 0);
}

TEST_F(BackendClientTest, BuildNumberZeroSendsNoClientKeys) {
  EXPECT_TRUE(clientBuildMetadata("0.1.0", "0", "production").empty());
  EXPECT_TRUE(clientBuildMetadata("0.1.0", "83a", "production").empty());
  // Also keeps the loop at the end of this test from passing merely because the list of keys is
  // empty.
  EXPECT_EQ(kBuild.size(), 5u);
  BackendClientOptions options;
  // An empty list set on purpose: the token must still be sent, since it does not depend on the
  // build keys.
  options.metadata = clientBuildMetadata("0.1.0", "0", "production");
  Connect(grpc::InsecureServerCredentials(), options);
  ASSERT_TRUE(Ping().ok());
  auto calls = backend_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Meta("authorization"), "Bearer tok-manager");
  for (const auto& [key, value] : kBuild) EXPECT_FALSE(calls[0].HasMeta(key)) << key;
}

TEST_F(BackendClientTest, MissingSessionFailsBeforeSendingAndSessionLostOnlyWhenGone) {
  Connect();
  {
    // The token source is shared with the client, so its error is changed under its own lock.
    std::lock_guard<std::mutex> lock(tokens_->mu);
    tokens_->error = core::Error::New("signed out");
  }
  // A session that can still refresh is not lost.
  grpc::Status st = Ping();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_THAT(st.error_message(), ::testing::HasSubstr("signed out"));
  EXPECT_EQ(lost_.load(), 0);
  EXPECT_TRUE(backend_.calls().empty());

  // The error set above still stands, so both calls fail before sending as before. What changes is
  // that the session is now gone, and each failure is reported.
  tokens_->signed_in = false;
  EXPECT_EQ(Ping().error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(Ping().error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(lost_.load(), 2);  // once per failed call
  EXPECT_TRUE(backend_.calls().empty());

  // The server's UNAUTHENTICATED counts the same on a unary call, never on a stream.
  {
    // An empty error lets the source hand out tokens again, so the next calls reach the server.
    // signed_in stays false, which is why the server's refusal of the unary call raises the count
    // from 2 to 3.
    std::lock_guard<std::mutex> lock(tokens_->mu);
    tokens_->error = core::Error();
  }
  probe_.SetUnary(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired"));
  probe_.SetStream(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired"));
  EXPECT_EQ(Ping().error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(lost_.load(), 3);
  // Same session state and same status as the unary call before it, yet the count stays at 3.
  EXPECT_EQ(Watch(1).error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(lost_.load(), 3);
}

TEST_F(BackendClientTest, UpdateRequiredSignalReachesTheCallback) {
  Connect();
  // Only a signal with the expected domain and a positive number may reach the callback: "900"
  // gives {900}, while "nine", "0", a foreign domain or a bare FAILED_PRECONDITION give nothing.
  struct Case {
    const char* name;
    grpc::Status status;
    std::vector<int64_t> want;
  } cases[] = {
      {"signal", UpdateRequired("900"), {900}},
      {"other domain", UpdateRequired("900", "example.com"), {}},
      {"not a number", UpdateRequired("nine"), {}},
      {"zero", UpdateRequired("0"), {}},
      {"plain failed precondition", grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "x"), {}},
  };
  for (const auto& c : cases) {
    // updates_ grows over the life of the fixture, so it is emptied for each case.
    updates_.clear();
    probe_.SetUnary(c.status);
    // The caller sees the server's status code whether or not the signal was recognised; the
    // callback comes in addition to the failure.
    EXPECT_EQ(Ping().error_code(), c.status.error_code()) << c.name;
    EXPECT_EQ(updates_, c.want) << c.name;
  }

  // On a stream: its normal end is not checked, a failure with the signal after messages is.
  updates_.clear();
  probe_.SetStream(grpc::Status::OK);
  EXPECT_TRUE(Watch(2).ok());
  EXPECT_TRUE(updates_.empty());
  probe_.SetStream(UpdateRequired("901"));
  int read = 0;
  // Both messages arrive before the failing status, so the signal has to be picked up from the end
  // of the stream, not from its start.
  EXPECT_EQ(Watch(2, &read).error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(updates_, std::vector<int64_t>{901});
}

TEST_F(BackendClientTest, WhoAmIWrapperAndAbsentClient) {
  Connect();
  auth_.EditPerson([](auto& who) { who.set_subject_id("user_1"); });
  auto who = WhoAmI(client_.get(), core::Context());
  ASSERT_TRUE(who.ok()) << who.error().text();
  EXPECT_EQ(who->subject_id(), "user_1");
  EXPECT_EQ(backend_.methods().back(), "/tessaron.auth.v1.AuthService/WhoAmI");

  auth_.SetStatus(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"));
  who = WhoAmI(client_.get(), core::Context());
  ASSERT_FALSE(who.ok());
  // The wrapper turns the gRPC status into a core error, from which the code can still be
  // recovered. The text spells the code as PermissionDenied, not as the C++ enumerator.
  EXPECT_EQ(grpccall::StatusCodeOf(who.error()), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(who.error().text(), "rpc error: code = PermissionDenied desc = no");

  // With no client there is no call to make, so the result is an error that core::Is can match.
  who = WhoAmI(nullptr, core::Context());
  ASSERT_FALSE(who.ok());
  EXPECT_TRUE(core::Is(who.error(), ErrBackendNotConfigured));
  EXPECT_EQ(who.error().text(), "backend is not configured");
}

// Records how much time each call was given.
class TimedAgents final : public agents::v1::AgentsService::Service {
 public:
  grpc::Status ListAgents(grpc::ServerContext* ctx, const agents::v1::ListAgentsRequest*,
                          agents::v1::ListAgentsResponse*) override {
    // gRPC sends the remaining time rather than a point in time, and the server rebuilds its
    // deadline from that. The difference is thus the time the call had left on arrival.
    left = ctx->deadline() - std::chrono::system_clock::now();
    return grpc::Status::OK;
  }
  std::chrono::system_clock::duration left{};
};

class TimedIngest final : public ingest::v1::IngestService::Service {
 public:
  grpc::Status ListMeetings(grpc::ServerContext* ctx, const ingest::v1::ListMeetingsRequest*,
                            ingest::v1::ListMeetingsResponse*) override {
    left = ctx->deadline() - std::chrono::system_clock::now();
    return grpc::Status::OK;
  }
  std::chrono::system_clock::duration left{};
};

TEST_F(BackendClientTest, WrappersGiveTheirFixedTimeOuts) {
  TimedAgents agents_service;
  TimedIngest ingest_service;
  backend_.AddService(&agents_service);
  backend_.AddService(&ingest_service);
  Connect();
  ASSERT_TRUE(BackendAgents(client_).ListAgents(core::Context(), {}).ok());
  ASSERT_TRUE(BackendMeetings(client_).ListMeetings(core::Context(), {}).ok());
  // The lower bound allows two seconds for a slow machine. For meetings, kMeetingsTimeout of 30 s
  // must therefore show as more than 28 s and at most 31 s.
  EXPECT_GT(agents_service.left, std::chrono::seconds(8));
  EXPECT_LE(agents_service.left, std::chrono::seconds(11));  // the wire rounds the time-out up
  EXPECT_GT(ingest_service.left, std::chrono::seconds(28));
  EXPECT_LE(ingest_service.left, std::chrono::seconds(31));
  // A caller's nearer deadline wins.
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(2));
  ASSERT_TRUE(BackendMeetings(client_).ListMeetings(ctx, {}).ok());
  // The caller's 2 s replace the wrapper's 30 s; the third second is again room for rounding.
  EXPECT_LE(ingest_service.left, std::chrono::seconds(3));
  cancel();
  EXPECT_THAT(backend_.methods(),
              ::testing::Contains("/tessaron.agents.v1.AgentsService/ListAgents"));
}

// The dashboards wrappers: 10 s for the saved views, 30 s for datasets, 120 s for a composition.
class TimedDashboards final : public dashboards::v1::DashboardsService::Service {
 public:
  grpc::Status ListViews(grpc::ServerContext* ctx, const dashboards::v1::ListViewsRequest*,
                         dashboards::v1::ListViewsResponse*) override {
    return Seen("ListViews", ctx);
  }
  grpc::Status SaveView(grpc::ServerContext* ctx, const dashboards::v1::SaveViewRequest*,
                        dashboards::v1::SaveViewResponse*) override {
    return Seen("SaveView", ctx);
  }
  grpc::Status ExecuteDatasets(grpc::ServerContext* ctx,
                               const dashboards::v1::ExecuteDatasetsRequest*,
                               dashboards::v1::ExecuteDatasetsResponse*) override {
    return Seen("ExecuteDatasets", ctx);
  }
  grpc::Status ComposeView(grpc::ServerContext* ctx, const dashboards::v1::ComposeViewRequest*,
                           dashboards::v1::ComposeViewResponse*) override {
    return Seen("ComposeView", ctx);
  }
  // Keyed by the short method name, which must match the names in the test's table.
  std::map<std::string, std::chrono::system_clock::duration> left;

 private:
  // Stores the time left under the method's name, replacing an earlier value, and answers with an
  // empty success.
  grpc::Status Seen(const std::string& method, grpc::ServerContext* ctx) {
    left[method] = ctx->deadline() - std::chrono::system_clock::now();
    return grpc::Status::OK;
  }
};

TEST_F(BackendClientTest, DashboardsWrappersGiveTheirFixedTimeOuts) {
  TimedDashboards service;
  backend_.AddService(&service);
  Connect();
  BackendDashboards d(client_);
  ASSERT_TRUE(d.ListDashboardViews(core::Context()).ok());
  ASSERT_TRUE(d.SaveDashboardView(core::Context(), {}).ok());
  ASSERT_TRUE(d.ExecuteDashboardDatasets(core::Context(), {}).ok());
  ASSERT_TRUE(d.ComposeDashboardView(core::Context(), {}).ok());
  // The seconds are written out instead of taken from the constants in dashboards.h, so a change
  // to a constant makes this test fail. ComposeView at 120 must fall above 118 s and at most at
  // 121 s.
  for (auto [method, seconds] : std::vector<std::pair<std::string, int>>{
           {"ListViews", 10}, {"SaveView", 10}, {"ExecuteDatasets", 30}, {"ComposeView", 120}}) {
    // A method that was not called has no entry, and operator[] then yields a zero duration, which
    // fails this lower bound.
    EXPECT_GT(service.left[method], std::chrono::seconds(seconds - 2)) << method;
    EXPECT_LE(service.left[method], std::chrono::seconds(seconds + 1)) << method;
  }
  auto none = BackendDashboards(nullptr).ListDashboardViews(core::Context());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(core::Is(none.error(), ErrBackendNotConfigured));
}

TEST_F(BackendClientTest, ContextEndsTheCall) {
  Connect();
  probe_.hold.Enable();
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  // ctx is a structured binding, which a C++17 lambda cannot capture directly; the init-capture
  // makes a copy under another name.
  auto held = std::async(std::launch::async, [&, c = ctx] { return Ping(c); });
  // Waits until the handler has the call, so that cancel hits a call in flight. Without this the
  // call might be stopped before sending, which is the separate case at the end of the test.
  ASSERT_TRUE(probe_.hold.WaitArrived(1));
  cancel();
  // Five seconds is well under Ping's own 20 s limit, so a call that ends in time was ended by the
  // cancel.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(held.get().error_code(), grpc::StatusCode::CANCELLED);

  auto [short_ctx, cancel_short] =
      core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(50));
  // The hold is still on, so the server cannot answer and the 50 ms deadline has to end the call.
  EXPECT_EQ(Ping(short_ctx).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  cancel_short();
  probe_.hold.Release();

  // An ended context never reaches the network nor asks for a token.
  backend_.ClearCalls();
  int asked = tokens_->token_calls.load();
  // ctx was cancelled above, so this call has to fail with the token count and the server's call
  // list unchanged.
  EXPECT_EQ(Ping(ctx).error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_EQ(tokens_->token_calls.load(), asked);
}

TEST_F(BackendClientTest, CloseEndsCallsInFlightAndRefusesLaterOnes) {
  Connect();
  probe_.hold.Enable();
  auto unary = std::async(std::launch::async, [&] { return Ping(); });
  auto stream = std::async(std::launch::async, [&] { return Watch(1); });
  // Two arrivals mean that both the unary call and the stream are in their handlers before Close
  // runs.
  ASSERT_TRUE(probe_.hold.WaitArrived(2));
  client_->Close();
  ASSERT_EQ(unary.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(stream.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(unary.get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(stream.get().error_code(), grpc::StatusCode::CANCELLED);
  probe_.hold.Release();

  backend_.ClearCalls();
  // Refused by the fence, which Close leaves paused: its interceptor answers with
  // kFencePausedMessage instead of sending.
  grpc::Status later = Ping();
  EXPECT_EQ(later.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(later.error_message(), "organization switching in progress");
  // The fence lets streams pass, so a later stream is ended by the closed connection itself and
  // shows CANCELLED, not UNAVAILABLE.
  EXPECT_EQ(Watch(1).error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_TRUE(client_->scope->current().paused);
}

TEST_F(BackendClientTest, UpperCaseLoopbackNameTakesTls) {
  // The certificate names both spellings, so the upper-case address can be verified as well.
  auto tls = tessaron::testing::MakeTestTls({"localhost", "LOCALHOST"}, {"127.0.0.1"});
  ASSERT_TRUE(tls.ok()) << tls.error().text();
  ASSERT_TRUE(backend_.Start(tls->ServerCredentials()).ok());
  BackendClientOptions options;
  // Set up without Connect, because the address combines a chosen spelling of the host with the
  // port known only once the server runs.
  options.address = "LOCALHOST:" + std::to_string(backend_.port());
  options.root_certificates = tls->ca_pem;
  auto made = newBackendClient(tokens_, nullptr, nullptr, options);
  ASSERT_TRUE(made.ok());
  client_ = std::move(made).value();
  stub_ = probe::ProbeService::NewStub(client_->conn);
  grpc::Status st = Ping();
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_EQ(backend_.calls().size(), 1u);
  ExpectIdentity(backend_.calls()[0], "tok-manager");

  // The exact lower-case prefix speaks plain text, which a TLS server does not answer.
  options.address = "localhost:" + std::to_string(backend_.port());
  auto plain = newBackendClient(tokens_, nullptr, nullptr, options);
  ASSERT_TRUE(plain.ok());
  auto plain_stub = probe::ProbeService::NewStub((*plain)->conn);
  grpccall::CallContext call(core::Context(), std::chrono::seconds(5));
  probe::PingRequest req;
  probe::PingResponse resp;
  // UNAVAILABLE, rather than DEADLINE_EXCEEDED after the 5 s, shows that the connection failed and
  // the call did not just wait.
  EXPECT_EQ(plain_stub->Ping(call.get(), req, &resp).error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST(BackendAddress, TransportRuleOriginsAndDefaults) {
  struct Case {
    const char* address;
    bool plain;
    const char* origin;
  } cases[] = {
      {"localhost:50051", true, "http://localhost:8080"},
      {"127.0.0.1:443", true, "http://127.0.0.1:8080"},
      {"127.0.0.1:", true, "http://127.0.0.1:8080"},
      {"LOCALHOST:50051", false, "https://LOCALHOST"},
      {"[::1]:50051", false, "https://::1"},
      {"api.example.com:443", false, "https://api.example.com"},
      {"dns:///api.example.com:443", false, "https://api.example.com"},
      {"", false, "http://localhost:8080"},
      {"localhost", false, "http://localhost:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainTextAddress(c.address), c.plain) << c.address;
    EXPECT_EQ(webhookOrigin(c.address), c.origin) << c.address;
  }

  ASSERT_EQ(setenv("TESSARON_API_ADDR", "  ", 1), 0);
  EXPECT_EQ(backendAddress(), builtinBackendAddress());
  EXPECT_EQ(builtinBackendAddress(), "api." + std::string(core::build::ProductDomain()) + ":443");
  ASSERT_EQ(setenv("TESSARON_API_ADDR", " 127.0.0.1:9 ", 1), 0);
  EXPECT_EQ(backendAddress(), "127.0.0.1:9");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // can read it.
  unsetenv("TESSARON_API_ADDR");
  // Holds only on a 64-bit x86 Linux build, as does the "linux" value in ExpectIdentity for the
  // system.
  EXPECT_EQ(ClientPlatform(), "linux/amd64");
}

}  // namespace
}  // namespace tessaron::connection

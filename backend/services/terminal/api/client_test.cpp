// The client on a real loopback server: every method reaches its path, and the runner header
// goes with exactly the calls a live runner makes.
#include "backend/services/terminal/api/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::terminalapi {
namespace {

const std::string kCapability = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

#define TESSARON_OK_METHOD(Name)                                                         \
  grpc::Status Name(grpc::ServerContext*, const v1::Name##Request*, v1::Name##Response*) \
      override {                                                                         \
    return grpc::Status::OK;                                                             \
  }

class AnsweringService final : public v1::TerminalService::Service {
 public:
  TESSARON_OK_METHOD(Connect)
  TESSARON_OK_METHOD(Reconnect)
  TESSARON_OK_METHOD(ListSources)
  TESSARON_OK_METHOD(Revoke)
  TESSARON_OK_METHOD(Submit)
  TESSARON_OK_METHOD(GetReceipt)
  TESSARON_OK_METHOD(NextCommand)
  TESSARON_OK_METHOD(Complete)
  TESSARON_OK_METHOD(PutArtifact)
  TESSARON_OK_METHOD(GetArtifact)
  TESSARON_OK_METHOD(RunTask)
  TESSARON_OK_METHOD(GetTask)
  TESSARON_OK_METHOD(CheckStoredAccess)
  TESSARON_OK_METHOD(CheckStoredTaskAccess)
  TESSARON_OK_METHOD(PutTranscriptPart)
  TESSARON_OK_METHOD(ListTranscriptParts)
  TESSARON_OK_METHOD(GetTranscriptPart)
};

using Invoke = std::function<grpc::Status(TerminalServiceClient&, grpc::ClientContext*)>;
struct MethodCall {
  std::string name;
  Invoke invoke;
};

#define TESSARON_CALL(Name)                                      \
  MethodCall {                                                   \
#Name, [](TerminalServiceClient& c, grpc::ClientContext* cc) { \
      v1::Name##Request req;                                     \
      v1::Name##Response resp;                                   \
      return c.Name(cc, req, &resp);                             \
    } \
  }

class TerminalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = NewTerminalServiceClient(backend_.Dial());
  }
  // Calls each method once with `capability` offered and returns what the server saw.
  std::vector<testing::SeenCall> CallAll(const std::vector<MethodCall>& calls,
                                         const std::string& capability) {
    backend_.ClearCalls();
    for (const auto& call : calls) {
      grpccall::CallContext cc(core::Context::Background());
      core::Error err = PrepareTerminalCall(cc, call.name, capability);
      EXPECT_FALSE(err) << call.name << ": " << err.text();
      if (err) continue;
      grpc::Status st = call.invoke(*client_, cc.get());
      EXPECT_TRUE(st.ok()) << call.name << ": " << st.error_message();
    }
    return backend_.calls();
  }

  AnsweringService service_;
  testing::FakeBackend backend_;
  std::unique_ptr<TerminalServiceClient> client_;
};

TEST_F(TerminalClientTest, RunnerHeaderOnlyOnTheLiveRunnersCalls) {
  const std::vector<MethodCall> calls = {TESSARON_CALL(Connect),
                                         TESSARON_CALL(Reconnect),
                                         TESSARON_CALL(ListSources),
                                         TESSARON_CALL(Revoke),
                                         TESSARON_CALL(Submit),
                                         TESSARON_CALL(GetReceipt),
                                         TESSARON_CALL(NextCommand),
                                         TESSARON_CALL(Complete),
                                         TESSARON_CALL(PutArtifact),
                                         TESSARON_CALL(GetArtifact),
                                         TESSARON_CALL(RunTask),
                                         TESSARON_CALL(GetTask),
                                         TESSARON_CALL(CheckStoredAccess),
                                         TESSARON_CALL(CheckStoredTaskAccess),
                                         TESSARON_CALL(PutTranscriptPart),
                                         TESSARON_CALL(ListTranscriptParts),
                                         TESSARON_CALL(GetTranscriptPart)};
  const std::set<std::string> with_header = {"Connect",          "Reconnect", "Revoke",
                                             "NextCommand",      "Complete",  "PutArtifact",
                                             "PutTranscriptPart"};
  auto seen = CallAll(calls, kCapability);
  ASSERT_EQ(seen.size(), calls.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, MethodPath(calls[i].name));
    bool want = with_header.count(calls[i].name) > 0;
    EXPECT_EQ(seen[i].HasMeta(std::string(kRunnerHeader)), want) << calls[i].name;
    if (want) {
      EXPECT_EQ(seen[i].Meta(std::string(kRunnerHeader)), kCapability) << calls[i].name;
    }
  }
}

TEST_F(TerminalClientTest, UserRevocationWithoutALiveRunnerGoesWithoutTheHeader) {
  auto seen = CallAll({TESSARON_CALL(ListSources), TESSARON_CALL(Revoke)}, "");
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& call : seen) EXPECT_FALSE(call.HasMeta(std::string(kRunnerHeader)));
}

TEST(TerminalClient, PrepareRefusesWhatCannotBeSent) {
  struct Case {
    std::string method;
    std::string capability;
    bool ok;
  };
  const Case cases[] = {
      {"NextCommand", kCapability, true},
      {"/tessaron.terminal.v1.TerminalService/Complete", kCapability, true},
      {"NextCommand", "", false},                           // a live runner's call needs it
      {"Connect", std::string(64, 'F'), false},             // upper-case hex
      {"PutTranscriptPart", kCapability.substr(1), false},  // short
      {"Revoke", "", true},                                 // the user's, no runner live
      {"Revoke", "not-a-capability", false},
      {"GetTask", "", true},
      {"/tessaron.browser.v1.BrowserService/NextCommand", kCapability, false},
      {"Unknown", kCapability, false},
  };
  for (const auto& c : cases) {
    grpccall::CallContext cc(core::Context::Background());
    core::Error err = PrepareTerminalCall(cc, c.method, c.capability);
    EXPECT_EQ(err.ok(), c.ok) << c.method << " " << c.capability;
    if (!c.capability.empty()) {
      EXPECT_EQ(err.text().find(c.capability), std::string::npos);
    }
  }
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  grpccall::CallContext cc(ctx);
  EXPECT_TRUE(core::Is(PrepareTerminalCall(cc, "ListSources"), core::ErrCanceled));
}

}  // namespace
}  // namespace tessaron::terminalapi

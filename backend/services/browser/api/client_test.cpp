// The client on a real loopback server: every method reaches its path, and the device header
// goes with exactly the four calls a device makes for its own sources.
#include "backend/services/browser/api/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::browserapi {
namespace {

// Sixty-four characters in the range a to f satisfy ValidDeviceSecret, so a refusal with this
// secret comes from the method or the context, not from the header value.
const std::string kSecret(64, 'a');

// The override keyword ties each expansion to the generated base class: a name or message type
// that the service does not declare stops the build. The response is left untouched, since no test
// reads it.
#define TESSARON_OK_METHOD(Name)                                                         \
  grpc::Status Name(grpc::ServerContext*, const v1::Name##Request*, v1::Name##Response*) \
      override {                                                                         \
    return grpc::Status::OK;                                                             \
  }

// Without these overrides the generated base class would answer UNIMPLEMENTED, and the status
// check after each call would fail.
class AnsweringService final : public v1::BrowserService::Service {
 public:
  TESSARON_OK_METHOD(ListSources)
  TESSARON_OK_METHOD(ConnectSource)
  TESSARON_OK_METHOD(RevokeSource)
  TESSARON_OK_METHOD(CurrentSources)
  TESSARON_OK_METHOD(ReplaceSource)
  TESSARON_OK_METHOD(NextCommand)
  TESSARON_OK_METHOD(CompleteCommand)
  TESSARON_OK_METHOD(Collect)
  TESSARON_OK_METHOD(SummarizeCollection)
  TESSARON_OK_METHOD(PlanPublicWorkflow)
  TESSARON_OK_METHOD(PlanResearch)
  TESSARON_OK_METHOD(Research)
  TESSARON_OK_METHOD(CheckStoredSourceAccess)
};

using Invoke = std::function<grpc::Status(BrowserServiceClient&, grpc::ClientContext*)>;

// One name yields both the text given to PrepareBrowserCall and the stub method that is called, so
// the two cannot drift apart in the table.
#define TESSARON_CALL(Name)                                                     \
  {                                                                             \
#Name, [](BrowserServiceClient& c, grpc::ClientContext* cc) {                 \
     v1::Name##Request req;                                                      \
     v1::Name##Response resp;                                                    \
     return c.Name(cc, req, &resp);                                              \
   } \
  }

// TESSARON_CALL fills this by position, so the name must stay before the function.
struct MethodCall {
  std::string name;
  Invoke invoke;
};

TEST(BrowserClient, DeviceHeaderOnlyOnTheDevicesOwnCalls) {
  // Declared before the backend, so it is destroyed after the backend that was given its address.
  AnsweringService service;
  testing::FakeBackend backend;
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  auto client = NewBrowserServiceClient(backend.Dial());

  // The order matters: the loop at the end of the test pairs the i-th recorded call with the i-th
  // entry here.
  const std::vector<MethodCall> calls = {TESSARON_CALL(ListSources),
                                         TESSARON_CALL(ConnectSource),
                                         TESSARON_CALL(RevokeSource),
                                         TESSARON_CALL(CurrentSources),
                                         TESSARON_CALL(ReplaceSource),
                                         TESSARON_CALL(NextCommand),
                                         TESSARON_CALL(CompleteCommand),
                                         TESSARON_CALL(Collect),
                                         TESSARON_CALL(SummarizeCollection),
                                         TESSARON_CALL(PlanPublicWorkflow),
                                         TESSARON_CALL(PlanResearch),
                                         TESSARON_CALL(Research),
                                         TESSARON_CALL(CheckStoredSourceAccess)};
  for (const auto& call : calls) {
    // A gRPC client context serves a single call, and metadata added to it stays there. Sharing
    // one would carry the secret from ConnectSource over to RevokeSource.
    grpccall::CallContext cc(core::Context::Background());
    // The secret is offered to every call; only the listed methods may send it.
    ASSERT_FALSE(PrepareBrowserCall(cc, call.name, kSecret)) << call.name;
    grpc::Status st = call.invoke(*client, cc.get());
    ASSERT_TRUE(st.ok()) << call.name << ": " << st.error_message();
  }

  // Written out apart from kDeviceMethods in client.cpp, so changing the members of one list
  // without the other fails the test.
  const std::vector<std::string> with_header = {"ConnectSource", "ReplaceSource", "NextCommand",
                                                "CompleteCommand"};
  auto seen = backend.calls();
  // Ends the test on a different count; with more recorded calls than entries, calls[i] below
  // would run past the end of the table.
  ASSERT_EQ(seen.size(), calls.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, MethodPath(calls[i].name));
    bool want =
        std::find(with_header.begin(), with_header.end(), calls[i].name) != with_header.end();
    // Comparing with the expected value checks both directions: a device call without the header
    // fails, and so does ListSources with it.
    EXPECT_EQ(seen[i].HasMeta(std::string(kDeviceAuthorizationHeader)), want) << calls[i].name;
    if (want) {
      EXPECT_EQ(seen[i].Meta(std::string(kDeviceAuthorizationHeader)), kSecret);
    }
  }
}

TEST(BrowserClient, PrepareRefusesWhatCannotBeSent) {
  struct Case {
    std::string method;
    std::string secret;
    bool ok;
  };
  // PrepareBrowserCall looks the method up first, so the last three rows are refused whatever the
  // secret is, while the refused NextCommand rows get as far as ValidDeviceSecret. The row ending
  // in "g" has 63 + 1 = 64 characters: it passes the length check and fails in the character loop.
  const Case cases[] = {
      {"NextCommand", kSecret, true},
      {"/tessaron.browser.v1.BrowserService/NextCommand", kSecret, true},
      {"NextCommand", "", false},                          // the header cannot be left out
      {"NextCommand", std::string(64, 'A'), false},        // upper-case hex
      {"NextCommand", std::string(63, 'a'), false},        // short
      {"NextCommand", std::string(63, 'a') + "g", false},  // not hex
      {"ListSources", "", true},                           // no header, no secret needed
      {"/tessaron.browser.v1.BrowserService/", kSecret, false},
      {"/tessaron.terminal.v1.TerminalService/NextCommand", kSecret, false},
      {"Unknown", kSecret, false},
  };
  for (const auto& c : cases) {
    grpccall::CallContext cc(core::Context::Background());
    core::Error err = PrepareBrowserCall(cc, c.method, c.secret);
    EXPECT_EQ(err.ok(), c.ok) << c.method << " " << c.secret;
    // No error text ever carries the secret.
    if (!c.secret.empty()) {
      // Searching for an empty string finds it at position 0, so without the guard above the rows
      // with no secret would fail here.
      EXPECT_EQ(err.text().find(c.secret), std::string::npos);
    }
  }
}

TEST(BrowserClient, CallContextDeadlineAndCancellation) {
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(30));
  grpccall::CallContext cc(ctx);
  ASSERT_FALSE(PrepareBrowserCall(cc, "ListSources"));
  auto left = cc.get()->deadline() - std::chrono::system_clock::now();
  // Time has passed since WithTimeout, so no more than 30 seconds can be left; the lower bound
  // allows a slow machine 5 seconds.
  EXPECT_GT(left, std::chrono::seconds(25));
  EXPECT_LE(left, std::chrono::seconds(30));

  cancel();
  // Bound after the cancellation. ListSources is a known method and needs no secret, so the
  // context's error is the one failure left for PrepareBrowserCall to return.
  grpccall::CallContext late(ctx);
  EXPECT_TRUE(core::Is(PrepareBrowserCall(late, "ListSources"), core::ErrCanceled));
}

}  // namespace
}  // namespace tessaron::browserapi

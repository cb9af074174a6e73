// Compositions over the relay stream against scripted loopback servers: the relayed model calls,
// their limits, the organisation and route checks, and the protocol's failure cases.
#include "backend/services/dashboards/api/v2/compose_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/scripted_views_test.h"
#include "core/clock.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace tessaron::dashboards::v2 {
namespace {

using test::RelayStream;

constexpr char kOrg[] = "org-1";
// Matches the first default route, model and policy together. Tests that need a refusal change one
// part of it.
constexpr char kBody[] = R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})";

// The organisation defaults to the one Relay() signs in with, so a plain ModelCall(kBody) passes
// CheckRelayedCall.
ComposeDocumentViaTunnelResponse ModelCall(std::string body, std::string org = kOrg) {
  ComposeDocumentViaTunnelResponse r;
  r.mutable_frame()->set_inference_request(std::move(body));
  r.mutable_frame()->set_inference_organization_id(std::move(org));
  return r;
}

ComposeDocumentViaTunnelResponse Chunk(std::string bytes) {
  ComposeDocumentViaTunnelResponse r;
  r.mutable_frame()->set_document_chunk(std::move(bytes));
  return r;
}

ComposeDocumentRequest Command() {
  ComposeDocumentRequest c;
  c.set_id("doc-1");
  c.set_request_id("r-1");
  c.set_surface("views");
  c.set_kind("dashboard");
  c.set_message("chart revenue by month");
  c.set_apply_changes(true);
  return c;
}

// Joins a scripted server handler with a recording exchange. The handler runs on a server thread
// and the exchange on the thread that calls ComposeDocument, so both write their records under
// mu_. Call Script before ComposeDocument; a later Script replaces the earlier one, while the
// recorded answers and exchanges pile up until a test clears them.
class ComposeTest : public test::ViewsFixture {
 protected:
  // The server sends `calls` model calls (waiting for each answer), then the document.
  void Script(std::vector<ComposeDocumentViaTunnelResponse> before,
              std::vector<ComposeDocumentViaTunnelResponse> after = {Chunk(R"({"id":"doc-1"})")}) {
    // The frame lists are captured by copy because the handler runs after Script has returned.
    views_.relay = [this, before, after](RelayStream* s) {
      ComposeDocumentViaTunnelRequest in;
      if (!s->Read(&in)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no command");
      {
        // The lock covers only the assignment. Held across a Read it would deadlock, since the
        // client must take mu_ inside the exchange before it can send the answer the handler is
        // waiting for.
        std::lock_guard<std::mutex> lock(mu_);
        first_ = in;
      }
      for (const auto& f : before) {
        s->Write(f);
        // Only a frame with a model-call body is followed by a wait for an answer. When the client
        // leaves instead of answering, Read fails and the frames in `after` are not sent.
        if (!f.frame().inference_request().empty()) {
          if (!s->Read(&in)) return grpc::Status(grpc::StatusCode::ABORTED, "client left");
          std::lock_guard<std::mutex> lock(mu_);
          answers_.push_back(in);
        }
      }
      // Nothing is read between these frames, so a model call placed here is sent without waiting
      // for its answer. The broken-protocol cases rely on that.
      for (const auto& f : after) s->Write(f);
      return grpc::Status::OK;
    };
  }
  // The routes stay at their defaults. The status and body given here are returned for every call,
  // which lets a test choose what the gateway seems to answer.
  RelayOptions Relay(int status = 200, std::string body = R"({"choices":[]})") {
    RelayOptions o;
    o.organization_id = kOrg;
    o.exchange = [this, status, body](const core::Context& ctx, std::string_view request) {
      std::lock_guard<std::mutex> lock(mu_);
      // The organisation is read back from the context, so the record also shows that RunRelay put
      // it there.
      exchanged_.push_back({modelcall::InferenceOrganization(ctx), std::string(request)});
      return modelcall::ExchangeResult{body, status, core::Error()};
    };
    return o;
  }
  // Returns a copy taken under the lock, so a caller can walk the list without holding mu_.
  std::vector<ComposeDocumentViaTunnelRequest> Answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }

  std::mutex mu_;
  ComposeDocumentViaTunnelRequest first_;
  std::vector<ComposeDocumentViaTunnelRequest> answers_;
  std::vector<std::pair<std::string, std::string>> exchanged_;
};

// Covers both default routes, the first three times and the second once, up to the limit of four
// calls. The document must arrive whole after the last answer.
TEST_F(ComposeTest, FourModelCallsAreRelayedThenTheDocumentArrives) {
  Script({ModelCall(kBody), ModelCall(kBody), ModelCall(kBody),
          ModelCall(R"({"model":"deepseek/deepseek-v4.1-flash-1017"})")});
  auto out = ComposeDocument(core::Context::Background(), *client_, Command(), Relay());
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->document_json, R"({"id":"doc-1"})");
  const TransferDocumentRequest& cmd = first_.frame();
  EXPECT_TRUE(cmd.compose().apply_changes());
  EXPECT_TRUE(cmd.tunnel_inference());
  EXPECT_EQ(cmd.inference_policy_version(), 1u);
  ASSERT_EQ(Answers().size(), 4u);
  // Comparing serialized bytes against a frame with just these two fields set also catches any
  // additional field in the reply, such as the command being sent a second time.
  for (const auto& a : Answers()) {
    TransferDocumentRequest only;
    only.set_inference_response(R"({"choices":[]})");
    only.set_inference_status(200);
    EXPECT_EQ(a.frame().SerializeAsString(), only.SerializeAsString());
  }
  ASSERT_EQ(exchanged_.size(), 4u);
  EXPECT_EQ(exchanged_[0], (std::pair<std::string, std::string>{kOrg, kBody}));
}

// The reader refuses the fifth frame before the exchange is reached, so exactly four calls are
// recorded although the server sent five.
TEST_F(ComposeTest, AFifthModelCallBreaksTheProtocol) {
  Script(
      {ModelCall(kBody), ModelCall(kBody), ModelCall(kBody), ModelCall(kBody), ModelCall(kBody)});
  auto out = ComposeDocument(core::Context::Background(), *client_, Command(), Relay());
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().text().find(kInvalidInferenceTransfer), std::string::npos);
  EXPECT_EQ(exchanged_.size(), 4u);
}

// A 404 from the gateway is a valid answer and the composition still succeeds, because the backend
// decides what to make of it.
TEST_F(ComposeTest, GatewayStatusIsRelayedUnlessOutOfRangeOrEmpty) {
  Script({ModelCall(kBody)});
  auto relayed =
      ComposeDocument(core::Context::Background(), *client_, Command(), Relay(404, "nope"));
  ASSERT_TRUE(relayed.ok()) << relayed.error().text();
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_EQ(Answers()[0].frame().inference_status(), 404);
  EXPECT_EQ(Answers()[0].frame().inference_response(), "nope");

  struct Case {
    int status;
    std::string body;
  };
  // The statuses lie just outside 100 to 599, and the last body is one byte over the limit. Each
  // answer is dropped before it is written to the stream, so the server's Read fails and Answers()
  // stays empty.
  for (const Case& c : {Case{99, "x"}, Case{600, "x"}, Case{200, ""},
                        Case{200, std::string(kMaxInferenceBytes + 1, 'x')}}) {
    SCOPED_TRACE(c.status);
    {
      // The 404 answer from the first part is still recorded, and left there it would make the
      // emptiness check below fail.
      std::lock_guard<std::mutex> lock(mu_);
      answers_.clear();
    }
    auto out =
        ComposeDocument(core::Context::Background(), *client_, Command(), Relay(c.status, c.body));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INTERNAL);
    EXPECT_TRUE(Answers().empty());
  }
}

// Each frame differs from a permitted call in one respect. "policy dropped" leaves the pair of
// qwen3.8-27b and an empty policy, which fits neither route although the model itself is known.
TEST_F(ComposeTest, ModelCallsForAnotherOrganizationOrRouteAreRefused) {
  struct Case {
    const char* name;
    ComposeDocumentViaTunnelResponse frame;
  };
  const Case cases[] = {
      {"other organization", ModelCall(kBody, "org-2")},
      {"other model", ModelCall(R"({"model":"gpt-x","tessaron_data_policy":"internal_only"})")},
      {"policy dropped", ModelCall(R"({"model":"qwen3.8-27b"})")},
      {"policy added",
       ModelCall(R"({"model":"deepseek/deepseek-v4.1-flash-1017","tessaron_data_policy":"x"})")},
      {"not json", ModelCall("model=qwen")},
      {"policy not text", ModelCall(R"({"model":"qwen3.8-27b","tessaron_data_policy":1})")},
      // A key given twice: the gateway may read the other value than the one checked. Where a
      // reader keeps the last value the bad one stands first, and the other way round.
      {"model twice, other first",
       ModelCall(
           R"({"model":"gpt-x","model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})")},
      {"model twice, other last",
       ModelCall(
           R"({"model":"qwen3.8-27b","model":"gpt-x","tessaron_data_policy":"internal_only"})")},
      {"policy twice, dropped first",
       ModelCall(
           R"({"model":"qwen3.8-27b","tessaron_data_policy":"","tessaron_data_policy":"internal_only"})")},
      {"policy twice, dropped last",
       ModelCall(
           R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only","tessaron_data_policy":""})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script({c.frame});
    auto out = ComposeDocument(core::Context::Background(), *client_, Command(), Relay());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::INTERNAL);
    EXPECT_NE(out.error().text().find(kInvalidRouting), std::string::npos);
  }
  // Checked once for all cases: a refusal has to come before the exchange, so that no model call
  // is made for it.
  EXPECT_TRUE(exchanged_.empty());

  // Signed out of every organisation: no call at all.
  Script({ModelCall(kBody, "")});
  // The empty organisation must be refused before the two names are compared, since "" equals ""
  // and would otherwise pass. Position 0 means that the error text begins with the
  // FailedPrecondition prefix.
  RelayOptions none = Relay();
  none.organization_id.clear();
  EXPECT_EQ(CheckRelayedCall(none, "", kBody).text().find("rpc error: code = FailedPrecondition"),
            0u);
}

// The frames stand in `after`, so the server sends them without waiting. An organisation missing
// from a model call is caught by the frame reader, which is why the expected text is the transfer
// error and not kInvalidRouting. In "empty end" the server closes with OK without sending a frame,
// and the error comes from the check at the end of the stream.
TEST_F(ComposeTest, BrokenRelayProtocolCases) {
  ComposeDocumentViaTunnelResponse no_frame;
  ComposeDocumentViaTunnelResponse both = ModelCall(kBody);
  // Puts a chunk and a model call into the same frame, which may carry only one of them.
  both.mutable_frame()->set_document_chunk("{");
  ComposeDocumentViaTunnelResponse org_only = Chunk("");
  org_only.mutable_frame()->set_inference_organization_id(kOrg);
  struct Case {
    const char* name;
    std::vector<ComposeDocumentViaTunnelResponse> before, after;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no frame", {}, {no_frame}, kMissingCompositionFrame},
      {"model call after chunk", {}, {Chunk("{"), ModelCall(kBody)}, kInvalidInferenceTransfer},
      {"model call with chunk", {}, {both}, kInvalidInferenceTransfer},
      {"no organization", {}, {ModelCall(kBody, "")}, kInvalidInferenceTransfer},
      {"organization only", {}, {org_only}, kInvalidInferenceTransfer},
      {"oversized",
       {},
       {ModelCall(std::string(kMaxInferenceBytes + 1, ' '))},
       kInvalidInferenceTransfer},
      {"empty end", {}, {}, kEmptyDocumentTransfer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.before, c.after);
    auto out = ComposeDocument(core::Context::Background(), *client_, Command(), Relay());
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().text().find(c.text), std::string::npos) << out.error().text();
  }
}

// Builds the rich error form of gRPC: a google.rpc.Status holding a RetryInfo, serialized into the
// binary details of the grpc::Status. The code and message are repeated inside it, and the delay
// is what lets the client restart.
grpc::Status RetryLater(int seconds) {
  google::rpc::RetryInfo info;
  info.mutable_retry_delay()->set_seconds(seconds);
  google::rpc::Status detail;
  detail.set_code(grpc::StatusCode::RESOURCE_EXHAUSTED);
  detail.set_message("busy");
  detail.add_details()->PackFrom(info);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "busy", detail.SerializeAsString());
}

// The server fails every attempt and asks for a one-second wait. A manual clock lets those waits
// pass without real time, while the composition runs on its own thread because it blocks in them.
TEST_F(ComposeTest, RetryInfoRestartsAreCapped) {
  // Atomic because the handler raises it on server threads while the test thread reads it at the
  // end.
  std::atomic<int> attempts{0};
  // Returning without a frame matters: the failure then reaches ComposeDocument as a plain status,
  // which can be retried, and not as a protocol error.
  views_.relay = [&](RelayStream* s) {
    ComposeDocumentViaTunnelRequest in;
    s->Read(&in);
    ++attempts;
    return RetryLater(1);
  };
  core::ManualClock clock;
  TransferOptions options;
  options.clock = &clock;
  core::Result<TransferOutcome> out = core::Error::New("not run");
  auto cancellable = core::Context::WithCancel(core::Context::Background());
  const core::Context ctx = cancellable.first;
  // A thread cannot be joined with a time limit, so the future supplies one and a composition that
  // never gives up fails the test instead of hanging it.
  std::promise<void> finished;
  std::future<void> ended = finished.get_future();
  std::thread t([&] {
    out = ComposeDocument(ctx, *client_, Command(), Relay(), options);
    finished.set_value();
  });
  // Each allowed wait is let pass; after the last restart the composition must give up.
  for (int i = 1; i <= kMaxTransferRestarts; ++i) {
    // Waiting for the sleep to begin before moving the clock keeps the two threads in step; a
    // clock moved too soon would not release a wait that starts later.
    if (!clock.WaitForSleeps(i, std::chrono::seconds(10))) {
      ADD_FAILURE() << "the composition did not wait before restart " << i;
      // Leaves the loop rather than the test, since destroying a thread that has not been joined
      // would end the whole program. The fatal assertions likewise stand after the join.
      break;
    }
    // Equals the delay the server asks for, so one step releases one wait.
    clock.Advance(std::chrono::seconds(1));
  }
  const bool gave_up = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  cancellable.second();  // ends a wait past the cap, so the thread can be joined
  t.join();
  ASSERT_TRUE(gave_up) << "the composition still waited after " << kMaxTransferRestarts
                       << " restarts";
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
  // The first attempt is not a restart, hence the one added to the cap.
  EXPECT_EQ(attempts.load(), kMaxTransferRestarts + 1);
}

// Only the exchange is removed; organisation, route and body remain valid, so the refusal can come
// only from the missing exchange.
TEST_F(ComposeTest, WithoutAnExchangeTheStreamEndsAtTheFirstModelCall) {
  Script({ModelCall(kBody)});
  RelayOptions o = Relay();
  o.exchange = nullptr;
  auto out = ComposeDocument(core::Context::Background(), *client_, Command(), o);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::FAILED_PRECONDITION);
}

// No script is set, so the server has no relay handler to run. The method list must hold the
// single streaming call, which shows that the composition was neither repeated nor tried over
// another method.
TEST_F(ComposeTest, UnimplementedHasNoUnaryFallBack) {
  auto out = ComposeDocument(core::Context::Background(), *client_, Command(), Relay());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(grpccall::StatusCodeOf(out.error()), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(
      backend_.methods(),
      std::vector<std::string>{"/tessaron.dashboards.v2.ViewsService/ComposeDocumentViaTunnel"});
}

}  // namespace
}  // namespace tessaron::dashboards::v2

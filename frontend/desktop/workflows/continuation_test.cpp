// "continue-run" through the frame: the relay to a loopback inference gateway, the server road
// the work runner alone can pick, and a company switch during the stream.
#include "backend/services/work/api/continuation.h"

#include <atomic>

#include "frontend/desktop/workflows/workflows_test_support.h"
#include "testing/fake_inference/fake_inference.h"

namespace tessaron::workflows::testing {
namespace {

// The gateway must receive this body byte for byte, as the first test checks.
const char kCallBody[] = R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})";
const char kRun[] = R"({"id":"run-1","state":"running"})";
const char kContinue[] =
    R"({"action":"continue-run","id":"run-1","request_id":"k-1","expected_revision":2})";

// One model call, then the run; what the desktop sent is kept.
struct OneCallTunnel {
  // After a full exchange this holds two messages: the opening with run, key and revision, then
  // the answer to the model call.
  std::vector<pb::ContinueRunViaTunnelRequest> got;
  grpc::Status operator()(grpc::ServerContext*,
                          tessaron::testing::FakeWorkService::TunnelStream* s) {
    pb::ContinueRunViaTunnelRequest in;
    // A stream that closes before its opening message leaves `got` empty.
    if (!s->Read(&in)) return grpc::Status::OK;
    got.push_back(in);
    pb::ContinueRunViaTunnelResponse call;
    call.set_inference_request(kCallBody);
    call.set_organization_id("org-1");
    // If the desktop leaves before it answers the model call, the stream ends as cancelled and no
    // run is sent.
    if (!s->Write(call) || !s->Read(&in)) return grpc::Status(grpc::StatusCode::CANCELLED, "");
    got.push_back(in);
    pb::ContinueRunViaTunnelResponse done;
    done.set_run_json(kRun);
    s->Write(done);
    return grpc::Status::OK;
  }
};

TEST_F(GatewayTest, ContinueRunRelaysToThePrivateGateway) {
  tessaron::testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  gateway.Push(tessaron::testing::GatewayAnswer::Json("{\"choices\":[]}", 200));
  // The model call goes over HTTP to the loopback gateway, so the test covers the way from the
  // stream to the gateway and back.
  deps_.exchange = tessaron::testing::CurlExchange(gateway.url());
  // Shared, so that the handler kept by the service and the assertions below look at the same
  // `got`.
  auto tunnel = std::make_shared<OneCallTunnel>();
  work_.AnswerTunnel([tunnel](grpc::ServerContext* c, auto* s) { return (*tunnel)(c, s); });

  auto got = Run(kContinue);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, kRun);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].body, kCallBody);
  ASSERT_EQ(tunnel->got.size(), 2u);
  EXPECT_EQ(tunnel->got[0].run_id(), "run-1");
  EXPECT_EQ(tunnel->got[0].request_id(), "k-1");
  EXPECT_EQ(tunnel->got[0].expected_revision(), 2);
  // The second message carries the gateway's body and its status, both unchanged.
  EXPECT_EQ(tunnel->got[1].inference_response(), "{\"choices\":[]}");
  EXPECT_EQ(tunnel->got[1].inference_status(), 200);
}

TEST_F(GatewayTest, MissingContinuationArgumentsOpenNoStream) {
  // The three requests lack the id, the request key and the revision, in that order.
  for (const char* json : {R"({"action":"continue-run","request_id":"k","expected_revision":1})",
                           R"({"action":"continue-run","id":"r","expected_revision":1})",
                           R"({"action":"continue-run","id":"r","request_id":"k"})"}) {
    SCOPED_TRACE(json);
    auto got = Run(json);
    ASSERT_FALSE(got.ok());
    // The bare sentence arrives without a code because the refusal went through the frame's
    // failure table.
    EXPECT_EQ(got.error().text(), workv1::kContinuationArgumentsRequired);
  }
  EXPECT_TRUE(work_.calls().empty());
}

TEST_F(GatewayTest, OnlyTheRunnerTakesTheServerRoad) {
  work_.AnswerContinueRun([](grpc::ServerContext*, const pb::ContinueRunRequest&,
                             tessaron::testing::FakeWorkService::ServerStream* w) {
    // Two heartbeats come before the run, so the client has to read past them and not take the
    // first message for the result.
    pb::ContinueRunResponse beat;
    beat.mutable_heartbeat()->set_elapsed_ms(5);
    w->Write(beat);
    w->Write(beat);
    pb::ContinueRunResponse done;
    done.set_run_json(kRun);
    w->Write(done);
    return grpc::Status::OK;
  });
  // The tunnel fails on purpose: a request that takes it cannot pass for one answered by the
  // server road.
  work_.AnswerTunnel([](grpc::ServerContext*, auto*) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "tunnel road");
  });
  // Whatever the page sends, its request takes the relay road.
  auto page = Run(
      R"({"action":"continue-run","id":"run-1","request_id":"k","expected_revision":1,"use_server_inference":true,"UseServerInference":true})");
  ASSERT_FALSE(page.ok());
  ASSERT_EQ(work_.calls().size(), 1u);
  EXPECT_EQ(work_.calls()[0].method, "ContinueRunViaTunnel");

  // The same JSON is decoded, then the flag is set on the struct. That is the way in that page
  // JSON does not have.
  auto runner = DecodeWorkflowsRequest(kContinue);
  ASSERT_TRUE(runner.ok());
  runner->UseServerInference = true;
  auto got = Run(*runner);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, kRun);
  // The page's call is still in the list, so the runner's is the second.
  ASSERT_EQ(work_.calls().size(), 2u);
  EXPECT_EQ(work_.calls()[1].method, "ContinueRun");
  auto* sent = static_cast<pb::ContinueRunRequest*>(work_.calls()[1].request.get());
  EXPECT_EQ(sent->run_id(), "run-1");
  EXPECT_EQ(sent->expected_revision(), 2);
}

TEST_F(GatewayTest, ASwitchDuringTheStreamEndsItAsInterrupted) {
  work_.AnswerTunnel([](grpc::ServerContext*, auto* s) {
    pb::ContinueRunViaTunnelRequest in;
    s->Read(&in);
    pb::ContinueRunViaTunnelResponse call;
    call.set_inference_request(kCallBody);
    call.set_organization_id("org-1");
    s->Write(call);
    // Reads until the desktop ends the stream, so the handler does not finish by itself while the
    // call is open.
    while (s->Read(&in)) {
    }
    return grpc::Status::OK;
  });
  // The exchange still returns a good answer with status 200, so only the fence can be what ends
  // the run.
  deps_.exchange = [this](const core::Context&, std::string_view) {
    fence_->pause();  // the switch begins while the model call is made
    return modelcall::ExchangeResult{"{}", 200, {}};
  };
  auto got = Run(kContinue);
  ASSERT_FALSE(got.ok());
  // The failure table gives the same sentence but drops the status. The code shows that the
  // frame's own check of the ended scope answered.
  EXPECT_EQ(CodeOf(got.error()), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(MessageOf(got.error()), kReopenInCompany);
}

}  // namespace
}  // namespace tessaron::workflows::testing

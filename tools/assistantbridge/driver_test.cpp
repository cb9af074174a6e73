/*
 * Drives Run in-process against a scripted backend and a fake model gateway, both on real
 * connections. The backend asks for one model call in the middle of its turn, which the driver
 * must fetch from the gateway before the turn can go on. The test then reads the printed lines
 * back as JSON and checks the bearer that reached the gateway.
 */
#include "tools/assistantbridge/driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "backend/services/assistant/api/client.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::assistantbridge::driver {
namespace {

namespace pb = assistantv1::pb;
using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

// A backend turn: a step, one streamed model call, the reply.
class OneTurn final : public pb::AssistantService::Service {
 public:
  grpc::Status ChatViaTunnel(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<pb::ChatViaTunnelResponse, pb::ChatViaTunnelRequest>* s) override {
    // The keys of gRPC metadata are lower case, so the exact lookup is enough. The token must
    // match the one the test puts in the environment.
    auto it = ctx->client_metadata().find("authorization");
    if (it == ctx->client_metadata().end() || it->second != "Bearer tok") {
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no bearer");
    }
    pb::ChatViaTunnelRequest in;
    if (!s->Read(&in)) return grpc::Status::OK;
    pb::ChatViaTunnelResponse step;
    step.mutable_progress()->mutable_step()->set_id("s1");
    step.mutable_progress()->mutable_step()->set_state("running");
    step.mutable_progress()->mutable_step()->set_label("Reading the quarter");
    s->Write(step);
    pb::ChatViaTunnelResponse call;
    call.set_inference_request(
        R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true,"messages":[]})");
    call.set_organization_id("org_1");
    s->Write(call);
    // Blocks until the client sends its next message, so the reply cannot overtake the model call.
    // What arrives is not looked at: the reply below is fixed.
    if (!s->Read(&in)) return grpc::Status::OK;
    pb::ChatViaTunnelResponse reply;
    reply.mutable_reply()->set_intent("chat");
    reply.mutable_reply()->set_message("Sales rose.");
    s->Write(reply);
    // Reads on until the client has finished writing, so the call is not ended while it may still
    // send.
    while (s->Read(&in)) {
    }
    return grpc::Status::OK;
  }
};

TEST(AssistantDriver, RunsOneMessageAndPrintsEachEventThenTheReply) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", "tok");
  ScopedEnv org("TESSARON_ORGANIZATION_ID", "org_1");
  OneTurn service;
  tessaron::testing::FakeBackend backend;
  // The service is declared before the backend that is given its address, so it is destroyed after
  // it.
  backend.AddService(&service);
  ASSERT_FALSE(backend.Start());
  tessaron::testing::FakeInference gw;
  ASSERT_FALSE(gw.Start());
  // The two chunks join to "Sales rose.", the text expected of the last event.
  gw.Push(GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Sales ", "rose."})));

  std::ostringstream out, err;
  int rc = driver::Run({backend.address(), gw.url(), "How did sales do?"}, out, err);
  ASSERT_EQ(rc, 0) << err.str();
  std::vector<core::Json> lines;
  const std::string printed = out.str();
  for (std::string_view line : core::Split(printed, '\n')) {
    if (line.empty()) continue;
    auto j = core::ParseJson(line);
    ASSERT_TRUE(j.ok()) << line;
    EXPECT_TRUE((*j)["time"].is_string());
    lines.push_back(*j);
  }
  // Makes the index size() - 2 below valid: the last line is the reply and the one before it the
  // final event.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["event"]["steps"][0]["label"], "Reading the quarter");
  EXPECT_EQ(lines[lines.size() - 2]["event"]["text"], "Sales rose.");
  EXPECT_EQ(lines.back()["reply"]["message"], "Sales rose.");
  const auto calls = gw.requests();
  ASSERT_EQ(calls.size(), 1u);
  bool bearer = false;
  for (const auto& [key, value] : calls[0].headers) {
    // Header names are case-insensitive, so the key is lowered before comparing; the value must
    // match exactly.
    bearer = bearer || (core::ToLower(key) == "authorization" && value == "Bearer tok");
  }
  EXPECT_TRUE(bearer);

  std::ostringstream out2, err2;
  // One argument instead of three ends in the usage error, before the environment is read or a
  // channel opened.
  EXPECT_EQ(driver::Run({"only-one"}, out2, err2), 2);
}

}  // namespace
}  // namespace tessaron::assistantbridge::driver

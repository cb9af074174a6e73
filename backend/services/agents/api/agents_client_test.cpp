/*
 * Runs the agents client against an in-process fake service, so documents make a real trip through
 * the generated stub and back. The fake records the request and echoes its documents, which lets
 * one test compare both directions byte for byte. Other tests cover refusal of invalid UTF-8 and
 * the shape of the generated schema.
 */
#include "backend/services/agents/api/agents_client.h"

#include <gtest/gtest.h>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::agents {
namespace {

// Stores the version it is sent and hands it back, as the backend would.
class FakeAgents : public v1::AgentsService::Service {
 public:
  // Last request received, read by the test after the call has returned.
  v1::CreateVersionRequest seen;
  // When false, the call still succeeds but its response has no version, the case
  // CheckSavedVersion must catch.
  bool answer_with_version = true;
  grpc::Status CreateVersion(grpc::ServerContext*, const v1::CreateVersionRequest* req,
                             v1::CreateVersionResponse* resp) override {
    seen = *req;
    if (!answer_with_version) return grpc::Status::OK;
    v1::AgentVersion* v = resp->mutable_version();
    v->set_id("ver-1");
    v->set_agent_id(req->agent_id());
    v->set_subscription(req->subscription());
    v->set_output_schema(req->output_schema());
    v->set_actions(req->actions());
    return grpc::Status::OK;
  }
  grpc::Status RunVersion(grpc::ServerContext*, const v1::RunVersionRequest*,
                          v1::RunVersionResponse*) override {
    // Mixed case on purpose: IsNoCapturedEvent must find the phrase whatever its capitals.
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "No Captured Event matches the trigger");
  }
};

TEST(AgentsClientTest, DocumentsCrossUnchanged) {
  FakeAgents svc;
  testing::FakeBackend backend;
  backend.AddService(&svc);
  // Start yields an error value, which is false when the server came up.
  ASSERT_FALSE(backend.Start());
  auto client = NewAgentsServiceClient(backend.Dial());

  const std::string subscription = R"({"channel_id":"C1","filter":{"text":"café*"}})";
  const std::string schema = "{ \"type\" : \"object\" }";  // spacing kept as written
  v1::CreateVersionRequest req;
  req.set_agent_id("agent-1");
  req.set_subscription(*DocumentBytes(subscription));
  req.set_output_schema(*DocumentBytes(schema));
  // An empty document is valid text and must come back empty, not be refused.
  req.set_actions(*DocumentBytes(""));
  grpc::ClientContext ctx;
  v1::CreateVersionResponse resp;
  ASSERT_TRUE(client->CreateVersion(&ctx, req, &resp).ok());
  EXPECT_EQ(svc.seen.subscription(), subscription);
  ASSERT_FALSE(CheckSavedVersion(resp));
  EXPECT_EQ(*DocumentText(resp.version().subscription()), subscription);
  EXPECT_EQ(*DocumentText(resp.version().output_schema()), schema);
  EXPECT_EQ(*DocumentText(resp.version().actions()), "");
  EXPECT_EQ(backend.methods().back(), "/tessaron.agents.v1.AgentsService/CreateVersion");

  svc.answer_with_version = false;
  // A ClientContext can't be reused, so each call gets its own.
  grpc::ClientContext ctx2;
  v1::CreateVersionResponse empty;
  // The RPC status is OK here; only the response check reveals the failed save.
  ASSERT_TRUE(client->CreateVersion(&ctx2, req, &empty).ok());
  EXPECT_EQ(CheckSavedVersion(empty).text(), "save returned no version");

  grpc::ClientContext ctx3;
  v1::RunVersionRequest run;
  v1::RunVersionResponse run_resp;
  grpc::Status st = client->RunVersion(&ctx3, run, &run_resp);
  EXPECT_TRUE(IsNoCapturedEvent(st.error_message()));
  EXPECT_FALSE(IsNoCapturedEvent("deadline exceeded"));
}

TEST(AgentsClientTest, NonUtf8DocumentsAreRefused) {
  // The byte 0xff never occurs in UTF-8, while 0xc3 opens a two-byte sequence that is cut short
  // here.
  EXPECT_TRUE(core::Is(DocumentText("{\"a\":\"\xff\"}").error(), ErrNotText));
  EXPECT_TRUE(core::Is(DocumentBytes(std::string("\xc3", 1)).error(), ErrNotText));
}

// Pins the schema's size and some method positions, so adding, removing or reordering definitions
// shows up as a failure here.
TEST(AgentsSchemaTest, Census) {
  const auto* file = v1::Agent::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.agents.v1");
  EXPECT_EQ(file->message_type_count(), 42);
  EXPECT_EQ(file->enum_type_count(), 0);
  const auto* svc = file->service(0);
  // Stops the test on a mismatch, because the lookups below index up to method 16.
  ASSERT_EQ(svc->method_count(), 17);
  EXPECT_EQ(svc->method(0)->name(), "CreateAgent");
  EXPECT_EQ(svc->method(13)->name(), "ListSources");
  EXPECT_EQ(svc->method(16)->name(), "RunProposalExpiry");
  for (int i = 0; i < svc->method_count(); ++i) {
    EXPECT_FALSE(svc->method(i)->client_streaming() || svc->method(i)->server_streaming());
  }
  for (const char* empty : {"ListAgentsRequest", "ListModelsRequest", "ListSourcesRequest",
                            "RunBridgeSweepRequest", "RunCronTickResponse"}) {
    EXPECT_EQ(file->FindMessageTypeByName(empty)->field_count(), 0) << empty;
  }
  // Unset times stay unset: message fields carry presence.
  EXPECT_TRUE(v1::Run::descriptor()->FindFieldByName("started_at")->has_presence());
}

}  // namespace
}  // namespace tessaron::agents

/*
 * Holds the compiled Work schema and its client to a fixed census. The schema tests walk Protocol
 * Buffers descriptors and need no server; they pin enumeration numbers, message order, method
 * shapes and the webhook route, so a change to the schema has to be matched here. The last test
 * sends one unary call and two kinds of stream through a client to StreamProbe behind a fake
 * backend, and checks both what arrives and the order of the calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backend/services/work/api/client.h"
#include "backend/services/work/api/webhook.h"
#include "backend/services/work/api/work_webhook.pb.h"
#include "google/api/annotations.pb.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/schema_census.h"

namespace tessaron::workv1 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A message's descriptor leads to the file that declares it; HumanTask serves only as the way in.
// The webhook messages share the package but belong to another file, which is read separately
// below.
const google::protobuf::FileDescriptor* WorkFile() { return pb::HumanTask::descriptor()->file(); }

TEST(WorkSchema, EnumerationsInOrderWithTheirNumbers) {
  const auto* file = WorkFile();
  EXPECT_EQ(file->package(), "tessaron.work.v1");
  ASSERT_EQ(file->enum_type_count(), 4);
  // The outer order is the order of declaration and must match names[] below. The inner position
  // is the expected number: TASK_KIND_REVIEW stands at index 3 and must have number 3. Inserting a
  // value in the middle would therefore fail, as it would change the meaning of numbers already
  // sent.
  const std::vector<std::vector<std::string>> values = {
      {"TASK_KIND_UNSPECIFIED", "TASK_KIND_WORK", "TASK_KIND_INPUT", "TASK_KIND_REVIEW"},
      {"TASK_STATE_UNSPECIFIED", "TASK_STATE_OPEN", "TASK_STATE_COMPLETED", "TASK_STATE_CANCELLED"},
      {"TASK_REVIEW_DECISION_UNSPECIFIED", "TASK_REVIEW_DECISION_APPROVE",
       "TASK_REVIEW_DECISION_REJECT"},
      {"WORK_WAIT_REASON_UNSPECIFIED", "WORK_WAIT_REASON_TASK_COMPLETION", "WORK_WAIT_REASON_INPUT",
       "WORK_WAIT_REASON_REVIEW", "WORK_WAIT_REASON_RUNNER", "WORK_WAIT_REASON_BROWSER_SIGN_IN",
       "WORK_WAIT_REASON_WEBHOOK_APPROVAL"}};
  const char* names[] = {"TaskKind", "TaskState", "TaskReviewDecision", "WorkWaitReason"};
  for (int e = 0; e < 4; ++e) {
    const auto* en = file->enum_type(e);
    EXPECT_EQ(en->name(), names[e]);
    // Stops the test on a different count, because the loop below indexes values[e] up to
    // value_count() and would run past its end.
    ASSERT_EQ(en->value_count(), static_cast<int>(values[e].size())) << names[e];
    for (int i = 0; i < en->value_count(); ++i) {
      EXPECT_EQ(en->value(i)->name(), values[e][i]);
      EXPECT_EQ(en->value(i)->number(), i);
    }
  }
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());
}

TEST(WorkSchema, SeventySixMessagesArePairsPlusFourRecords) {
  const auto* file = WorkFile();
  ASSERT_EQ(file->message_type_count(), 76);
  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  // Names are collected once each. The sum closes only if no two methods share a message: 36
  // methods give 72 names, and the four records make 76.
  std::set<std::string> paired;
  for (int i = 0; i < service->method_count(); ++i) {
    paired.insert(service->method(i)->input_type()->name());
    paired.insert(service->method(i)->output_type()->name());
  }
  std::vector<std::string> others;
  for (const auto& name : tessaron::testing::MessageNames(file)) {
    if (!paired.count(name)) others.push_back(name);
  }
  EXPECT_THAT(others, ElementsAre("WorkflowInvitation", "InferenceHeartbeat", "WorkWaitSummary",
                                  "HumanTask"));
  // The share messages follow DelegateRunResponse, the invitation run follows the transfer and
  // ends before TickRequest.
  auto names = tessaron::testing::MessageNames(file);
  // Gives the position in declaration order, or names.size() for a name that is not there.
  auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_EQ(at("FindWorkflowSharesRequest"), at("DelegateRunResponse") + 1);
  EXPECT_EQ(at("InviteWorkflowShareRequest"), at("TransferWorkflowResponse") + 1);
  EXPECT_EQ(at("TickRequest"), at("DeliverWorkflowInvitationEmailsResponse") + 1);
  // The oneof of the server-inference frames has its two cases.
  const auto* event = pb::ContinueRunResponse::descriptor()->FindOneofByName("event");
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->field_count(), 2);
  // The index is the place within the oneof, not the field number.
  EXPECT_EQ(event->field(0)->name(), "heartbeat");
  EXPECT_EQ(event->field(1)->name(), "run_json");
}

TEST(WorkSchema, ThirtySixMethodsWithTheirShapesAndNoRoutes) {
  const auto* service = WorkFile()->service(0);
  // Ties the name constant used by callers to the schema, so that renaming the package or the
  // service shows up here.
  EXPECT_EQ(service->full_name(), kServiceName);
  EXPECT_THAT(
      tessaron::testing::MethodCensus(service),
      ElementsAre("FindWorkflows", "GetWorkflow", "SaveWorkflow", "SetWorkflowEnabled",
                  "RunWorkflow", "ContinueRunViaTunnel (bidi)", "ContinueRun (server)", "FindRuns",
                  "GetRun", "ControlRun", "DelegateRun", "FindWorkflowShares", "ShareWorkflow",
                  "RemoveWorkflowShare", "InviteWorkflowShare", "FindWorkflowInvitations",
                  "CancelWorkflowInvitation", "AcceptWorkflowInvitation", "CopyWorkflow",
                  "PreviewWorkflowDeletion", "DeleteWorkflow", "TransferWorkflow", "FindTasks",
                  "GetTask", "CreateTask", "UpdateTask", "RespondTask", "DecideTaskReview",
                  "ReviseReviewTask", "IssueWorkflowWebhook", "RevokeWorkflowWebhook",
                  "GetWorkflowWebhook", "Tick", "DeliverWorkflowInvitationEmails",
                  "DownloadRunArtifact", "DeliverExternalInboxItem"));
  for (int i = 0; i < service->method_count(); ++i) {
    // No method here carries an HTTP annotation; the one HTTP route is declared in the webhook
    // file.
    EXPECT_FALSE(service->method(i)->options().HasExtension(google::api::http))
        << service->method(i)->name();
  }
}

TEST(WorkSchema, WebhookFileHoldsItsServiceAndCompiledRoute) {
  const auto* file = pb::DeliverWorkflowWebhookRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "tessaron.work.v1");
  EXPECT_THAT(tessaron::testing::MessageNames(file),
              ElementsAre("DeliverWorkflowWebhookRequest", "DeliverWorkflowWebhookResponse"));
  ASSERT_EQ(file->service_count(), 1);
  EXPECT_THAT(tessaron::testing::MethodCensus(file->service(0)),
              ElementsAre("DeliverWorkflowWebhook"));
  EXPECT_THAT(tessaron::testing::SchemaConventionViolations(file), IsEmpty());

  auto route = DeliveryRoute();
  ASSERT_TRUE(route.ok()) << route.error().text();
  EXPECT_EQ(route->verb, "POST");
  EXPECT_EQ(route->body, "*");
  // Two literal segments and one variable. For a variable, `text` is the name of the request field
  // it fills.
  ASSERT_EQ(route->pattern.segments().size(), 3u);
  EXPECT_EQ(route->pattern.segments()[0].text, "webhooks");
  EXPECT_EQ(route->pattern.segments()[1].text, "workflows");
  EXPECT_TRUE(route->pattern.segments()[2].variable);
  EXPECT_EQ(route->pattern.segments()[2].text, "hook_id");
  auto bound = route->pattern.Match("/webhooks/workflows/h-1");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->at("hook_id"), "h-1");
  // The variable takes exactly one segment, so a longer path is not matched.
  EXPECT_FALSE(route->pattern.Match("/webhooks/workflows/h-1/extra").has_value());
}

TEST(SetRawBody, ReplacesTheBodyAndLeavesTheHookAlone) {
  pb::DeliverWorkflowWebhookRequest request;
  request.set_hook_id("h-1");
  // The length is passed explicitly: seven characters of JSON and the byte 0xFF. That byte never
  // occurs in UTF-8, so the comparison shows the body is kept as raw bytes.
  SetRawBody(request, std::string("{\"a\":1}\xff", 8));
  EXPECT_EQ(request.body(), std::string("{\"a\":1}\xff", 8));
  SetRawBody(request, "second");
  EXPECT_EQ(request.body(), "second");
  // An empty body replaces the earlier one too; it is not taken as "nothing to set".
  SetRawBody(request, "");
  EXPECT_EQ(request.body(), "");
  EXPECT_EQ(request.hook_id(), "h-1");
}

// A scripted backend that records how the streams arrive.
class StreamProbe : public WorkServiceServer {
 public:
  // Writes a single frame and ends, so the client should see one successful Read and then the end
  // of the stream.
  grpc::Status ContinueRun(grpc::ServerContext*, const pb::ContinueRunRequest* request,
                           grpc::ServerWriter<pb::ContinueRunResponse>* writer) override {
    seen_run = request->run_id();
    pb::ContinueRunResponse frame;
    frame.set_run_json("{\"id\":\"" + request->run_id() + "\"}");
    writer->Write(frame);
    return grpc::Status::OK;
  }
  grpc::Status ContinueRunViaTunnel(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<pb::ContinueRunViaTunnelResponse, pb::ContinueRunViaTunnelRequest>*
          stream) override {
    pb::ContinueRunViaTunnelRequest first;
    // Read returns false once the client has closed its side without a message. So 0 means the
    // stream opened with nothing sent, and the initial -1 means the handler never ran.
    tunnel_frames = stream->Read(&first) ? 1 : 0;
    return grpc::Status::OK;
  }
  grpc::Status GetRun(grpc::ServerContext*, const pb::GetRunRequest* request,
                      pb::GetRunResponse* response) override {
    response->set_run_json("{\"id\":\"" + request->id() + "\"}");
    return grpc::Status::OK;
  }
  std::string seen_run;
  int tunnel_frames = -1;
};

TEST(WorkClient, CallsGoByFullNameAndStreamsOpenAsTheirKindRequires) {
  StreamProbe probe;
  tessaron::testing::FakeBackend backend;
  backend.AddService(&probe);
  ASSERT_FALSE(backend.Start());
  auto client = NewWorkServiceClient(backend.Dial());

  // A gRPC client context serves one call only, so each of the three calls has its own.
  grpc::ClientContext unary;
  pb::GetRunRequest get;
  get.set_id("r-1");
  pb::GetRunResponse run;
  ASSERT_TRUE(client->GetRun(&unary, get, &run).ok());
  EXPECT_EQ(run.run_json(), "{\"id\":\"r-1\"}");

  // ContinueRun has sent its request and closed its side by the time it returns a reader.
  grpc::ClientContext server_side;
  pb::ContinueRunRequest continue_run;
  continue_run.set_run_id("r-2");
  auto reader = client->ContinueRun(&server_side, continue_run);
  pb::ContinueRunResponse frame;
  ASSERT_TRUE(reader->Read(&frame));
  EXPECT_EQ(frame.run_json(), "{\"id\":\"r-2\"}");
  // The failed Read marks the end of the frames; Finish then gives the final status.
  EXPECT_FALSE(reader->Read(&frame));
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(probe.seen_run, "r-2");

  // The relay stream opens with nothing sent.
  grpc::ClientContext tunnel;
  auto stream = client->ContinueRunViaTunnel(&tunnel);
  // Closing the client's side lets the handler's Read return. Without it the handler would wait
  // for a frame and Finish would wait for the handler.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  EXPECT_EQ(probe.tunnel_frames, 0);

  // Each call has finished before the next one starts, so the recorded order is fixed.
  EXPECT_THAT(backend.methods(), ElementsAre(MethodPath("GetRun"), MethodPath("ContinueRun"),
                                             MethodPath("ContinueRunViaTunnel")));
}

}  // namespace
}  // namespace tessaron::workv1

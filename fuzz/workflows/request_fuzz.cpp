// A WorkflowsRequest's JSON text through the gateway's frame, over a loopback work service that
// answers every method: never throws, and every outcome is one JSON text or an error with a text.
#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "core/json.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/workflows/workflows.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"

using namespace tessaron;

namespace {

namespace pb = ::tessaron::work::v1;

// Every text field of a reply holds JSON the gateway accepts: an array for the lists, an object
// with the request's id otherwise; a path begins with "/".
grpc::Status AnswerAnything(grpc::ServerContext*, const google::protobuf::Message&,
                            google::protobuf::Message* resp) {
  const auto* d = resp->GetDescriptor();
  const auto* r = resp->GetReflection();
  // One handler serves methods with different reply types, so it sees only the base Message and
  // finds the fields through the descriptor. Numbers, bytes, nested messages and repeated fields
  // keep their defaults.
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    // This test has to come before SetString: protobuf reflection ends the process when a setter
    // is used on a repeated field or one of another type.
    if (f->type() != google::protobuf::FieldDescriptor::TYPE_STRING || f->is_repeated()) continue;
    const std::string& name = f->name();
    if (name == "workflows_json" || name == "runs_json") {
      r->SetString(resp, f, "[{\"id\":\"a\"}]");
    } else if (name == "path") {
      r->SetString(resp, f, "/webhooks/workflows/h");
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, "_json") == 0) {
      // Reached for a name such as "run_json": 8 characters, so the compare starts at position 3
      // and finds "_json". The length test keeps size() - 5 from wrapping round on a short name.
      // The two list names end in "_json" too, which is why they are tested first.
      r->SetString(resp, f, "{\"id\":\"a\"}");
    } else {
      r->SetString(resp, f, "x");
    }
  }
  return grpc::Status::OK;
}

// The parts that outlive a single input. deps is handed raw pointers to client and fence while the
// smart pointers here keep ownership, so deps may be used only as long as its Fixture lives.
struct Fixture {
  testing::FakeWorkService work;
  testing::FakeBackend backend;
  std::unique_ptr<workv1::WorkServiceClient> client;
  std::shared_ptr<connection::RpcScope> fence = std::make_shared<connection::RpcScope>();
  workflows::Deps deps;

  Fixture() {
    for (const char* m : {"FindWorkflows",
                          "GetWorkflow",
                          "SaveWorkflow",
                          "SetWorkflowEnabled",
                          "RunWorkflow",
                          "FindRuns",
                          "GetRun",
                          "ControlRun",
                          "DelegateRun",
                          "FindWorkflowShares",
                          "ShareWorkflow",
                          "RemoveWorkflowShare",
                          "InviteWorkflowShare",
                          "FindWorkflowInvitations",
                          "CancelWorkflowInvitation",
                          "CopyWorkflow",
                          "PreviewWorkflowDeletion",
                          "DeleteWorkflow",
                          "TransferWorkflow",
                          "FindTasks",
                          "GetTask",
                          "CreateTask",
                          "UpdateTask",
                          "RespondTask",
                          "DecideTaskReview",
                          "ReviseReviewTask",
                          "IssueWorkflowWebhook",
                          "RevokeWorkflowWebhook",
                          "GetWorkflowWebhook"}) {
      work.Answer(m, AnswerAnything);
    }
    // One model call, then the run the request named.
    work.AnswerTunnel([](grpc::ServerContext*, testing::FakeWorkService::TunnelStream* s) {
      // A Read or Write that fails means the stream is over, and the handler then ends it with OK
      // instead of a backend error.
      pb::ContinueRunViaTunnelRequest in;
      if (!s->Read(&in)) return grpc::Status::OK;
      pb::ContinueRunViaTunnelResponse call;
      call.set_inference_request(
          R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})");
      call.set_organization_id("org-1");
      if (!s->Write(call) || !s->Read(&in)) return grpc::Status::OK;
      pb::ContinueRunViaTunnelResponse done;
      // Both reads fill the same message, so the id echoed here is the one in the client's second
      // message.
      core::Json run = {{"id", in.run_id()}};
      done.set_run_json(core::WriteJsonOrNull(run));
      s->Write(done);
      return grpc::Status::OK;
    });
    // The order matters: a gRPC server takes its services when it is built, and the client dials a
    // server that is already up. A true result from Start counts as failure, and without a backend
    // no input would test anything.
    backend.AddService(&work);
    if (backend.Start()) std::abort();
    client = workv1::NewWorkServiceClient(backend.Dial());
    deps.channel = "production";
    deps.work = client.get();
    deps.fence = fence.get();
    deps.webhookOrigin = "https://api.example.test";
    // Every model call gets this one fixed result, so the outcome depends on the input and not on
    // a network.
    deps.exchange = [](const core::Context&, std::string_view) {
      return modelcall::ExchangeResult{"{}", 200, {}};
    };
    deps.scheduleBrowserWorkflow = [](const core::Context&,
                                      const browserconnector::BrowserWorkflowRequest&) {
      return core::Result<std::string>(std::string("{}"));
    };
    deps.scheduleChatWorkflow = [](const core::Context&, const workflows::WorkflowsRequest&) {
      return core::Result<std::string>(std::string("{}"));
    };
    // The hooks are set although they do nothing: a call through them has a target, and no state
    // is carried from one input to the next.
    deps.putEditedDraft = [](std::string_view, std::string, std::string) {};
    deps.takeEditedDraft = [](std::string_view) {};
    deps.markApprovalRecorded = [](std::string_view) {};
    deps.recordStreamEvent = [](chatdojo::StreamEvent) {};
  }
};

}  // namespace

// libFuzzer calls this once per input, all in one process. Returning 0 means the input kept the
// promises; abort reports a broken one, and an exception that escapes ends the run as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The page's requests are small; the payload bounds are the frame's own (1 MiB each).
  if (size > 1 << 16) return 0;
  // Built on the first input that passes the size check and shared by the later ones, because
  // starting a server per input would be slow. It is never deleted, so no server shutdown runs
  // among the static destructors at exit.
  static Fixture* f = new Fixture();
  auto request = workflows::DecodeWorkflowsRequest(
      std::string_view(reinterpret_cast<const char*>(data), size));
  // Text the decoder refuses is an expected outcome; only a decoded request goes on to the work
  // service.
  if (!request.ok()) return 0;
  auto got = workflows::workflows(core::Context::Background(), f->deps, *request);
  if (got.ok()) {
    if (!core::IsJsonValue(*got)) std::abort();
  } else if (got.error().text().empty()) {
    // Only a backend status without a message gives an empty sentence, and this one gives none.
    std::abort();
  }
  return 0;
}

/*
 * Runs gateway requests against a scripted work service and keeps a record of the local effects a
 * review decision asks for. SetUp registers the service, starts the backend, dials it, then points
 * Deps at the fixture's own client, fence and callbacks. Run decodes JSON and passes the request
 * on with those Deps, Reply sets what the service answers, and CodeOf and MessageOf read the
 * outcome out of an error.
 */
#include "frontend/desktop/workflows/workflows_test_support.h"

#include <google/protobuf/text_format.h>

namespace tessaron::workflows::testing {

void GatewayTest::SetUp() {
  backend_.AddService(&work_);
  ASSERT_FALSE(backend_.Start());
  client_ = workv1::NewWorkServiceClient(backend_.Dial());
  deps_.channel = "production";
  deps_.work = client_.get();
  deps_.fence = fence_.get();
  deps_.webhookOrigin = "https://api.example.test";
  deps_.putEditedDraft = [this](std::string_view id, std::string subject, std::string body) {
    core::MutexLock lock(local_.mu);
    local_.log.push_back("put " + std::string(id) + " " + subject + "|" + body);
  };
  deps_.takeEditedDraft = [this](std::string_view id) {
    core::MutexLock lock(local_.mu);
    local_.log.push_back("take " + std::string(id));
  };
  deps_.markApprovalRecorded = [this](std::string_view id) {
    core::MutexLock lock(local_.mu);
    local_.log.push_back("mark " + std::string(id));
  };
  deps_.recordStreamEvent = [this](chatdojo::StreamEvent e) {
    core::MutexLock lock(local_.mu);
    local_.events.push_back(std::move(e));
  };
}

core::Result<std::string> GatewayTest::Run(std::string_view json) {
  // A request that does not decode ends here with the decoder's error, so the work service sees no
  // call.
  auto r = DecodeWorkflowsRequest(json);
  if (!r.ok()) return r.error();
  return Run(*r);
}

void GatewayTest::Reply(const std::string& method, const std::string& text_form) {
  // The text is captured by value because the handler runs when a call arrives, by which time the
  // caller's string may be gone.
  work_.Answer(method, [text_form](grpc::ServerContext*, const google::protobuf::Message&,
                                   google::protobuf::Message* resp) {
    if (!google::protobuf::TextFormat::ParseFromString(text_form, resp)) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "bad text form in the test");
    }
    return grpc::Status::OK;
  });
}

grpc::StatusCode CodeOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_code() : grpc::StatusCode::UNKNOWN;
}

std::string MessageOf(const core::Error& err) {
  auto status = grpccall::StatusOf(err);
  return status ? status->error_message() : err.text();
}

}  // namespace tessaron::workflows::testing

// Test support of the gateway: the recording work service on a loopback server, a client
// dialled to it, a real organisation fence, and Deps over them with a channel that serves and
// recorders for the local side of review decisions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/client.h"
#include "core/json.h"
#include "core/mutex.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/workflows/workflows.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_backend/fake_work.h"

namespace tessaron::workflows::testing {

namespace pb = ::tessaron::work::v1;

// What the local side of a review decision was asked to do, in order.
struct LocalSide {
  core::Mutex mu;
  std::vector<std::string> log TESSARON_GUARDED_BY(mu);  // "put task-1 S|B", "take task-1", …
  std::vector<chatdojo::StreamEvent> events TESSARON_GUARDED_BY(mu);
  std::vector<std::string> Log() {
    core::MutexLock lock(mu);
    return log;
  }
  std::vector<chatdojo::StreamEvent> Events() {
    core::MutexLock lock(mu);
    return events;
  }
};

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The frame with the window's context (none of the runner's company key).
  core::Result<std::string> Run(const WorkflowsRequest& r) {
    return workflows(core::Context::Background(), deps_, r);
  }
  core::Result<std::string> Run(std::string_view json);
  // Answers `method` with the response given in its text form ("workflow_json: '{}'").
  void Reply(const std::string& method, const std::string& text_form);

  tessaron::testing::FakeBackend backend_;
  tessaron::testing::FakeWorkService work_;
  std::unique_ptr<workv1::WorkServiceClient> client_;
  std::shared_ptr<connection::RpcScope> fence_ = std::make_shared<connection::RpcScope>();
  LocalSide local_;
  Deps deps_;
};

// The status code of an error, UNKNOWN without one, and the message (or the plain text).
grpc::StatusCode CodeOf(const core::Error& err);
std::string MessageOf(const core::Error& err);

}  // namespace tessaron::workflows::testing

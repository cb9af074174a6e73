// "continue-run": the relay road over the injected inference exchange, or the server road the
// work runner picks when private inference is not ready.
#include "backend/services/work/api/continuation.h"

#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

namespace {

workv1::ContinueParams ParamsOf(const WorkflowsRequest& r) {
  return {.run_id = r.ID, .request_id = r.RequestID, .expected_revision = r.ExpectedRevision};
}

}  // namespace

core::Result<std::string> continueWorkflow(const core::Context& ctx, const Deps& deps,
                                           const WorkflowsRequest& request) {
  // Both roads check the run, key and revision before they open a stream.
  if (request.UseServerInference) return continueWorkflowServer(ctx, deps, request);
  if (deps.work == nullptr) {
    return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  }
  return workv1::ContinueRunViaTunnel(*deps.work, ctx, ParamsOf(request), deps.exchange);
}

core::Result<std::string> continueWorkflowServer(const core::Context& ctx, const Deps& deps,
                                                 const WorkflowsRequest& request) {
  if (deps.work == nullptr) {
    return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  }
  return workv1::ContinueRunServer(*deps.work, ctx, ParamsOf(request));
}

}  // namespace tessaron::workflows

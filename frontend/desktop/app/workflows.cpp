// App's side of the Work gateway: what the gateway reads of App (the backend's work client, its
// fence and webhook origin, the session-lost handling, the browser and chat schedules, the
// inference exchange, the pilot's edited drafts and approval marks, the chat dojo, and the mock
// work service while the mock switch is on), and the interface's Workflows and WorkflowsText
// operations, outside the operation guard.
#include "frontend/desktop/workflows/workflows.h"

#include "backend/services/work/api/client.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

workflows::Deps App::workflowsDeps() {
  workflows::Deps d;
  d.channel = std::string(core::build::Channel());
  if (localMockPilotEnabled()) {
    d.mock = [this](const workflows::WorkflowsRequest& r) { return mockPilotWorkflows(r); };
  }
  if (backend_) {
    d.work = backend_->client<work::v1::WorkService>();
    d.webhookOrigin = connection::webhookOrigin(backend_->target());
  }
  d.fence = fence();
  d.sessionLost = [this] { notifyAuthLost(); };
  d.scheduleBrowserWorkflow = [this](const core::Context& ctx,
                                     const browserconnector::BrowserWorkflowRequest& r) {
    return scheduleBrowserWorkflow(ctx, r);
  };
  d.scheduleChatWorkflow = [this](const core::Context& ctx, const workflows::WorkflowsRequest& r) {
    return scheduleChatWorkflow(ctx, r);
  };
  d.downloadRunArtifact = [this](const core::Context& ctx, const core::Context& scope,
                                 const workflows::WorkflowsRequest& r) {
    return downloadRunArtifact(ctx, scope, r);
  };
  d.exchange = inferenceExchange_;
  d.putEditedDraft = [this](std::string_view id, std::string subject, std::string body) {
    pilotChat().putProdEditedDraft(id, {std::move(subject), std::move(body)});
  };
  d.takeEditedDraft = [this](std::string_view id) { (void)pilotChat().takeProdEditedDraft(id); };
  d.markApprovalRecorded = [this](std::string_view id) {
    pilotChat().markProdApprovalRecorded(id);
  };
  d.recordStreamEvent = [this](chatdojo::StreamEvent e) {
    ensureChatDojo().RecordStreamEvent(std::move(e));
  };
  if (workflowsDepsForTest_) workflowsDepsForTest_(d);
  return d;
}

core::Result<std::string> App::Workflows(const workflows::WorkflowsRequest& request) {
  return workflows::workflows(windowOrLifetimeContext(), workflowsDeps(), request);
}

void registerWorkflowOperations(App& app, window::Bindings& b) {
  App* a = &app;
  auto decode = [](const core::Json& args) -> core::Result<workflows::WorkflowsRequest> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    workflows::WorkflowsRequest r;
    if (core::Error err = workflows::FromJson(*request, &r)) return err;
    return r;
  };
  // The bytes form, as a byte slice reaches a page: Base64 text.
  b.Add("Workflows",
        [a, decode](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto r = decode(args);
          if (!r.ok()) return r.error();
          auto answer = a->Workflows(*r);
          if (!answer.ok()) return answer.error();
          return core::Json(core::Base64Encode(*answer));
        });
  b.Add("WorkflowsText",
        [a, decode](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto r = decode(args);
          if (!r.ok()) return r.error();
          auto answer = a->Workflows(*r);
          if (!answer.ok()) return answer.error();
          return core::Json(std::move(*answer));
        });
}

}  // namespace tessaron::desktop

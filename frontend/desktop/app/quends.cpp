// App's side of the Quends bridge: the interface's team-communication calls to the backend,
// with the work pilot's gate and the mock pilot's answers in a local build.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

namespace ab = assistantbridge;

ab::BridgeDeps App::bridgeDeps() {
  ab::BridgeDeps d;
  d.mockSwitch = localMockPilotEnabled();
  d.mock = mockPilotAnswers_.get();
  d.windowContext = [this] { return windowCallContext(); };
  d.workQuendsPilot = [this](const core::Context& ctx) { return workQuendsPilot(ctx); };
  d.sessionLost = [this] { notifyAuthLost(); };
  d.fence = fence();
  if (backend_ && backend_->conn) {
    d.quends = backend_->client<quends::v1::QuendsService>();
    d.assistant = backend_->client<assistant::v1::AssistantService>();
  }
  return d;
}

ab::QuendsResult App::Quends(const std::string& method, const std::string& payload) {
  return ab::Quends(bridgeDeps(), method, payload);
}

void registerQuendsOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("Quends", [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    auto method = stringArg(args, 0);
    if (!method.ok()) return method.error();
    auto payload = stringArg(args, 1);
    if (!payload.ok()) return payload.error();
    return ab::ToJson(a->Quends(*method, *payload));
  });
}

}  // namespace tessaron::desktop

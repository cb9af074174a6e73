#include "frontend/desktop/app/app.h"

#include "core/log.h"
#include "core/strings.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

App::App() : feedback_(std::make_unique<reports::Feedback>()) {
  // The root of everything App starts for the window; made here, as NewApp makes App.
  auto [lifetime, end] = core::Context::WithCancel(core::Context::Background());
  lifetime_ = lifetime;
  endLifetime_ = end;
  buildIdentityGate();
  localData_ = std::make_unique<localdata::LocalData>(localDataHost());
  buildLifecycle();
  buildMockPilotSteps();
  addLocalDataSteps();
  addTicketRunSteps();
}

App::~App() {
  endLifetime_();
  localData_->StopTasks();
}

std::unique_ptr<App> NewApp() {
  // The webhook is read from the process environment itself, not as a deployment setting:
  // a shipped build has no built-in one.
  auto sender = reports::newFeedbackSender(core::GetEnv("SLACK_FEEDBACK_WEBHOOK"));
  auto app = std::make_unique<App>();
  app->feedback_ = std::make_unique<reports::Feedback>(std::move(sender));

  {
    core::MutexLock lock(app->mu_);
    app->showWindow_ = showAppWindow;
  }

  app->buildSignIn();

  auto origin = loadInferenceOrigin();
  if (origin.ok()) {
    app->inferenceOrigin_ = *origin;
  } else {
    app->inferenceOriginErr_ = origin.error();
    core::Logf("inference: %v", origin.error());
  }

  app->buildTunnel();

  App* self = app.get();
  app->inferenceExchange_ = [self](const core::Context& ctx, std::string_view body) {
    return self->exchangeTunnelInference(ctx, body);
  };
  app->inferenceStreamExchange_ = [self](
                                      const core::Context& ctx, std::string_view body,
                                      const std::function<void(const modelcall::Delta&)>& onDelta) {
    return self->exchangeTunnelInferenceStream(ctx, body, onDelta);
  };
  app->emitAssistantStream_ = [self](const core::Json& payload) {
    self->emitAssistantStreamEvent(payload);
  };

  if (auto err = app->buildBackend()) {
    core::Logf("backend: %v", err);
  }

  (void)app->localData_->Service();
  // The engine reaches local data only through its seam; App reaches the runner's own
  // operations through the typed pointer to the same object (localEngine).
  app->localData_->SetEngineFactory(
      [](std::shared_ptr<localfs::Service> svc) -> std::shared_ptr<localdata::EngineRunner> {
        return localengine::NewRunner(std::move(svc));
      });
  app->buildLocalBridges();
  return app;
}

void App::startup(const window::WindowContext& wctx) {
  lifecycle::Run run(lifetime_, wctx);
  (void)startup_.Execute(run, lifecycleTrace_);
}

void App::shutdown(const window::WindowContext&) {
  // Before anything waits: every operation still running ends with "context canceled".
  endLifetime_();
  // The stops bound their own waits; they run under a context of their own, as App's has ended.
  lifecycle::Run run(core::Context::Background());
  (void)shutdown_.Execute(run, lifecycleTrace_);
}

window::WindowContext App::windowContext() const {
  core::MutexLock lock(mu_);
  return windowCtx_;
}

void App::emitEvent(std::string_view name, const core::Json& payload) {
  window::WindowContext w = windowContext();
  if (w.valid()) w.Emit(name, payload);
}

bool App::signedIn() {
  // In local mode the simulated identity is the session: the sign-in manager never holds one.
  if (localMockPilotEnabled()) return mockpilot::identityOf(mockPilot()).signedIn;
  bool held = auth_ && auth_->SignedIn();
  if (held) {
    // Remembered until the session ends: a refused call can only lose a session that was held.
    core::MutexLock lock(mu_);
    sessionHeld_ = true;
  }
  return held;
}

connection::RpcScope* App::fence() { return backend_ ? backend_->scope.get() : nullptr; }

void App::openBrowser(const std::string& url) {
  window::WindowContext w = windowContext();
  bool carriesHint = url.find("login_hint=") != std::string::npos;
  if (!w.valid()) {
    if (carriesHint) {
      core::Logf("auth: no window context to open the sign-in browser");
    } else {
      core::Logf("auth: no window context; open this URL by hand: %q", url);
    }
    return;
  }
  if (auto err = w.OpenURL(url)) core::Logf("auth: open browser: %v", err);
}

void showAppWindow(const window::WindowContext& wctx) {
  wctx.ShowApplication();
  wctx.Unminimise();
  wctx.Show();
}

}  // namespace tessaron::desktop

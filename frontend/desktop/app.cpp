#include "frontend/desktop/app.h"

#include "core/log.h"
#include "core/strings.h"

namespace tessaron::desktop {

App::App() = default;
App::~App() = default;

void App::trace(std::string_view step) {
  if (lifecycleTrace) lifecycleTrace(step);
}

std::unique_ptr<App> NewApp() {
  // The webhook is read from the process environment itself, not as a deployment setting:
  // a shipped build has no built-in one.
  auto sender = newFeedbackSender(core::GetEnv("SLACK_FEEDBACK_WEBHOOK"));
  auto app = std::make_unique<App>();
  app->feedbackSend = std::move(sender);

  app->showWindow = showAppWindow;

  app->buildSignIn();

  auto origin = loadInferenceOrigin();
  if (origin.ok()) {
    app->inference.inferenceOrigin = *origin;
  } else {
    app->inference.inferenceOriginErr = origin.error();
    core::Logf("inference: %v", origin.error());
  }

  app->buildTunnel();

  App* self = app.get();
  app->inference.inferenceExchange = [self](const core::Context& ctx, std::string_view body) {
    return self->exchangeTunnelInference(ctx, body);
  };
  app->inference.inferenceStreamExchange =
      [self](const core::Context& ctx, std::string_view body,
             const std::function<void(const modelcall::Delta&)>& onDelta) {
        return self->exchangeTunnelInferenceStream(ctx, body, onDelta);
      };
  app->inference.emitAssistantStream = [self](const core::Json& payload) {
    self->emitAssistantStreamEvent(payload);
  };

  if (auto err = app->buildBackend()) {
    core::Logf("backend: %v", err);
  }

  app->ensureLocalFSService();
  app->buildLocalBridges();
  return app;
}

void App::startup(const window::WindowContext& wctx) {
  trace("store window context");
  {
    std::lock_guard<std::mutex> lock(mu);
    windowCtx = wctx;
  }
  trace("initLocalFS");
  initLocalFS();
  trace("startBrowserConnector");
  startBrowserConnector(wctx);
  trace("startWorkRunner");
  startWorkRunner(wctx);
  trace("startTerminalRunner");
  startTerminalRunner(wctx);
  trace("startNativeNotifications");
  startNativeNotifications(wctx);
  trace("startOSWakeObserver");
  startOSWakeObserver(wctx, [this] { handleOSWake(); });
  trace("start tunnel");
  if (signedIn() && tunnel) tunnel->Start();
}

void App::shutdown(const window::WindowContext&) {
  // Every step runs whatever the earlier ones found: each stop tolerates having nothing to stop.
  trace("resetOnboardingSync");
  resetOnboardingSync();
  trace("teardownLocalFS");
  teardownLocalFS(false);
  trace("discardStageDictation");
  discardStageDictation("");
  trace("stopHuddleWindow");
  stopHuddleWindow();
  trace("stopWorkRunner");
  stopWorkRunner();
  trace("stopBrowserConnector");
  stopBrowserConnector();
  trace("invalidateTerminal");
  (void)invalidateTerminal(false);
  trace("stopNetworkCapture");
  stopNetworkCapture();
  trace("stopWindowsUpdater");
  stopWindowsUpdater();
  trace("stopOSWakeObserver");
  stopOSWakeObserver();
  trace("RealtimeStop");
  RealtimeStop();
  trace("stopNativeNotifications");
  stopNativeNotifications();
  trace("closeViewsContent");
  closeViewsContent();
  trace("closeWorkbookExports");
  closeWorkbookExports();
  trace("stop tunnel");
  if (tunnel) tunnel->Stop();
  trace("close backend");
  closeBackend();
}

void App::CheckForUpdates() { sparkleCheckForUpdates(); }

window::WindowContext App::windowContext() const {
  std::lock_guard<std::mutex> lock(mu);
  return windowCtx;
}

void App::emitEvent(std::string_view name, const core::Json& payload) {
  window::WindowContext w = windowContext();
  if (w.valid()) w.Emit(name, payload);
}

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

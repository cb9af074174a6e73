// The browser connector as App holds it: App hands the connector its backend connection, its
// sign-in and the local mock pilot switch, and forwards the two lifecycle steps, the Browser
// panel's operation, the needs-login flags, a discovery run's live signals and the scheduling
// of browser workflows.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/browserconnector/lifecycle.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace {

// The sign-in manager as the connector's token source.
class SignInTokens final : public connection::TokenSource {
 public:
  // Shares ownership, so the manager stays alive for as long as the connector holds this token
  // source.
  explicit SignInTokens(std::shared_ptr<signin::AuthManager> auth) : auth_(std::move(auth)) {}
  core::Result<std::string> Token(const core::Context& ctx) override { return auth_->Token(ctx); }
  bool SignedIn() override { return auth_->SignedIn(); }

 private:
  std::shared_ptr<signin::AuthManager> auth_;
};

}  // namespace

browserconnector::Services App::browserServices() {
  browserconnector::Services s;
  s.backend = backend_;
  // Without a sign-in manager signIn stays null, instead of wrapping a null pointer that Token()
  // would then dereference.
  if (auth_) s.signIn = std::make_shared<SignInTokens>(auth_);
  s.store = browserStore_;
  s.localPilot = [this] { return localMockPilotEnabled(); };
  // A plain pointer to App's own member, like the this captured above: the bundle must not be used
  // after App is gone.
  s.connector = &browser_;
  return s;
}

void App::startBrowserConnector(const window::WindowContext& wctx) {
  browserconnector::StartOptions options;
  // Passed as a callback, so the connector gets a bundle built when it asks and not the state at
  // start.
  options.services = [this] { return browserServices(); };
  // The window context is captured by value, because notifications can come after this method has
  // returned.
  options.notify = [wctx] { wctx.Emit("browser:changed", nullptr); };
  // A folder set on App replaces the connector's own choice; when it is empty the option is left
  // unset. The path is copied into the callback.
  if (!browserFolder_.empty()) {
    options.folder = [folder = browserFolder_] {
      return core::Result<std::filesystem::path>(folder);
    };
  }
  browserconnector::startBrowserConnector(browser_, wctx.ctx(), std::move(options));
}

void App::stopBrowserConnector() { browserconnector::stopBrowserConnector(browser_); }

void App::emitBrowserChanged() { browser_.emitChanged(); }

browserconnector::HarvestHost App::browserHarvestHost() {
  browserconnector::HarvestHost h;
  h.connector = &browser_;
  // Never called under mu_: the manager's lock comes first.
  h.onboarding = &onboardingSync();
  h.feed = [this](const localengine::BrowserSignals& signals) {
    // The local shared pointer keeps the runner alive during the call. With no runner the signals
    // are dropped.
    if (std::shared_ptr<localengine::Runner> runner = localEngine()) runner->FeedSignals(signals);
  };
  return h;
}

// Gathers the host inside the guard on each call. It must not be called under mu_, because
// browserHarvestHost() reaches the onboarding manager, whose lock comes first.
core::Result<core::Json> App::BrowserSources(
    const browserconnector::BrowserSourcesRequest& request) {
  return reports::guardResult<core::Json>(
      backend_.get(), "BrowserSources", [&]() -> core::Result<core::Json> {
        browserconnector::SourcesHost host;
        host.services = browserServices();
        host.broker = browser_.broker();
        host.window = windowOrLifetimeContext();
        host.harvest = browserHarvestHost();
        if (!browserFolder_.empty()) {
          host.folder = [folder = browserFolder_] {
            return core::Result<std::filesystem::path>(folder);
          };
        }
        host.mockPilot = [this](const browserconnector::BrowserSourcesRequest& r) {
          return mockPilotBrowserSources(r);
        };
        // The panel's operation answers with JSON text, which is parsed here so that the page
        // receives a value and not a quoted string.
        auto text = browserconnector::browserSources(host, request);
        if (!text.ok()) return text.error();
        return core::ParseJson(*text);
      });
}

core::Result<std::string> App::scheduleBrowserWorkflow(
    const core::Context& ctx, const browserconnector::BrowserWorkflowRequest& request) {
  browserconnector::WorkflowHost host;
  host.services = browserServices();
  // The schedule is worked out by App's chatScheduleFor, handed over as a callback together with
  // the time the connector passes in.
  host.chatSchedule = [this](core::Time now, const browserconnector::BrowserWorkflowRequest& r) {
    return chatScheduleFor(now, r);
  };
  return browserconnector::scheduleBrowserWorkflow(host, ctx, request);
}

void App::setBrowserNeedsLogin(std::string_view origin, bool flagged) {
  browser_.setNeedsLogin(origin, flagged);
}

bool App::isBrowserNeedsLogin(std::string_view origin) { return browser_.needsLogin(origin); }

void App::clearBrowserNeedsLogin() {
  // When set, the replacement does the whole job and the connector's own flags are left untouched.
  if (localfsSeams_.clearBrowserNeedsLogin) {
    localfsSeams_.clearBrowserNeedsLogin();
    return;
  }
  browser_.clearNeedsLogin();
}

// Reads signals from the live broker unless a replacement is set. It builds the harvest host, so
// it too must be called without holding mu_.
localengine::BrowserSignals App::collectLiveBrowserSignals(
    const localengine::BrowserSignals& known) {
  if (localfsSeams_.collectLiveBrowserSignals) {
    return localfsSeams_.collectLiveBrowserSignals(known);
  }
  // Holding the shared pointer to the end of the method keeps the broker alive behind the raw
  // pointer passed below.
  std::shared_ptr<browserconnector::Broker> broker = browser_.broker();
  // No broker gives an empty set of signals, not the known ones handed in.
  if (!broker) return {};
  browserconnector::Services services = browserServices();
  return browserconnector::liveBrowserSignals(browserHarvestHost(), broker.get(),
                                              browserconnector::liveSignalsOwner(services), known);
}

void registerBrowserConnectorOperations(App& app, window::Bindings& b) {
  // The handler keeps this pointer, so the App must outlive the bindings.
  App* a = &app;
  b.Add("BrowserSources",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto arg = objectArg(args, 0);
          if (!arg.ok()) return arg.error();
          browserconnector::BrowserSourcesRequest request;
          // A request that can't be decoded is returned as an error before the guarded operation
          // starts.
          if (core::Error err = browserconnector::FromJson(*arg, &request)) return err;
          return a->BrowserSources(request);
        });
}

}  // namespace tessaron::desktop

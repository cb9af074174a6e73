// Onboarding ingest as App holds it: the site syncs of the first run (one manager, made on first
// use), the batch's sign-in, backend address and indexing, the service API pulls before a
// discovery run, and the onboarding screens' hosting choice, questions and telemetry.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/onboarding/env_signals.h"
#include "frontend/desktop/onboarding/hosting.h"
#include "frontend/desktop/onboarding/manager.h"
#include "frontend/desktop/onboarding/pull_fireflies.h"
#include "frontend/desktop/onboarding/pull_gmail.h"
#include "frontend/desktop/onboarding/pull_graph.h"
#include "frontend/desktop/onboarding/pull_slack.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/reports/guard.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

onboarding::BatchDeps App::onboardingBatchDeps() {
  onboarding::BatchDeps d;
  if (auth_) {
    d.signedIn = [this] { return signedIn(); };
    d.token = [auth = auth_](const core::Context& ctx) { return auth->Token(ctx); };
  }
  d.backendTarget = [backend = backend_]() -> std::string {
    return backend ? backend->target() : std::string();
  };
  d.indexSignals = [this](const core::Context& ctx, std::string_view provider,
                          std::string_view origin, const localengine::BrowserSignals& signals) {
    return indexSignalsIntoLocalSearchAndRadar(ctx, provider, origin, signals);
  };
  return d;
}

onboarding::SiteSyncDeps App::onboardingSiteSyncDeps() {
  onboarding::SiteSyncDeps d;
  d.context = [this] { return windowOrLifetimeContext(); };
  d.broker = [this] { return browser_.broker(); };
  d.resolveActiveBrowserOwner = [this](browserconnector::Broker* broker) -> std::string {
    if (broker == nullptr) return "";
    pilottools::BrowserAccess access;
    std::shared_ptr<browserconnector::Broker> held = browser_.broker();
    if (held.get() != broker) return "";
    access.broker = [held] { return pilottools::connectorBroker(held); };
    access.services = [this] { return browserServices(); };
    std::shared_ptr<pilottools::BrowserBroker> wrapped = access.broker();
    return pilottools::resolveActiveBrowserOwner(access, wrapped.get());
  };
  d.emitSiteSync = [this](const core::Json& status) { localData_->EmitSiteSync(status); };
  d.setBrowserNeedsLogin = [this](std::string_view origin, bool flagged) {
    setBrowserNeedsLogin(origin, flagged);
  };
  d.ensureLocalFSEngine = [this] { (void)localData_->Engine(); };
  d.LocalFSStartEngineDiscovery = [this](const core::Context& ctx,
                                         const localengine::BrowserSignals& signals) {
    return LocalFSStartEngineDiscovery(ctx, signals);
  };
  d.waitEngineDiscovery =
      [this](const core::Context& ctx) -> std::optional<localengine::DiscoveryBrief> {
    std::shared_ptr<localengine::Runner> runner = localEngine();
    if (!runner) return std::nullopt;
    localengine::WaitAnswer got = runner->Wait(ctx);
    if (!got.found) return std::nullopt;
    return std::move(got.brief);
  };
  d.batch = onboardingBatchDeps();
  d.backend = [this] { return backend_.get(); };
  d.fetchFirefliesAPIMeetings = [this](const core::Context& ctx, std::string_view origin) {
    // The mock pilot's sign-in address is the one whose meetings get their quotes first.
    std::string email;
    if (localMockPilotEnabled()) email = mockPilotAuthState().Email;
    return onboarding::fetchFirefliesAPIMeetings(ctx, origin, email);
  };
  d.fetchGmailAPIMessages = [](const core::Context& ctx) {
    return onboarding::fetchGmailAPIMessages(ctx);
  };
  d.fetchM365APISentMessages = [](const core::Context& ctx) {
    return onboarding::fetchM365APISentMessages(ctx);
  };
  d.fetchSlackAPIMessages = [](const core::Context& ctx) {
    return onboarding::fetchSlackAPIMessages(ctx);
  };
  return d;
}

onboarding::OnboardingSyncManager& App::onboardingSync() {
  core::MutexLock lock(onboardingSyncMu_);
  if (!onboardingSync_) {
    onboardingSync_ = std::make_unique<onboarding::OnboardingSyncManager>(onboardingSiteSyncDeps());
  }
  return *onboardingSync_;
}

onboarding::OnboardingSyncManager* App::onboardingSyncIfMade() {
  core::MutexLock lock(onboardingSyncMu_);
  return onboardingSync_.get();
}

void App::resetOnboardingSync() {
  if (localfsSeams_.resetOnboardingSync) {
    localfsSeams_.resetOnboardingSync();
    return;
  }
  // Nothing was ever started without the manager, but its folder may hold an earlier run's
  // batches: the manager's reset deletes them too.
  onboardingSync().resetOnboardingSync();
}

localengine::BrowserSignals App::collectEnvAPISignals(const core::Context& ctx,
                                                      const localengine::BrowserSignals& known) {
  if (localfsSeams_.collectEnvAPISignals) return localfsSeams_.collectEnvAPISignals(ctx, known);
  return onboarding::collectEnvAPISignals(ctx, known);
}

core::Result<browserconnector::SiteSyncStatus> App::LocalFSStartSiteSync(std::string_view origin) {
  return onboardingSync().LocalFSStartSiteSync(origin);
}

core::Result<std::vector<browserconnector::SiteSyncStatus>> App::LocalFSGetSiteSyncStatus() {
  return onboardingSync().LocalFSGetSiteSyncStatus();
}

onboarding::OnboardingDeps App::onboardingDeps() {
  onboarding::OnboardingDeps d;
  d.mockMode = localMockPilotEnabled();
  if (auth_) d.signedIn = [this] { return signedIn(); };
  std::shared_ptr<connection::BackendClient> backend = backend_;
  if (backend && backend->client<notifications::v1::NotificationsService>()) {
    // The pointer shares the connection's ownership, so the call keeps its client alive.
    d.notificationsClient =
        [backend]() -> std::shared_ptr<notifications::v1::NotificationsServiceClient> {
      return std::shared_ptr<notifications::v1::NotificationsServiceClient>(
          backend, backend->client<notifications::v1::NotificationsService>());
    };
  }
  d.exchange = inferenceExchange_;
  d.callSignedInferenceChat = [this](const core::Context& ctx, std::string_view org,
                                     const core::Json& body) {
    return pilotChat().callSignedInferenceChat(ctx, org, body, false);
  };
  d.signedInIdentity = [this](const core::Context& ctx) {
    return pilotChat().resolveSignedInIdentity(ctx);
  };
  d.testBuild = core::build::IsTestBuild();
  d.inferenceOrigin = inferenceOrigin_;
  d.chatDojo = [this]() -> chatdojo::Recorder& { return ensureChatDojo(); };
  return d;
}

core::Result<core::Json> App::SaveOnboardingHosting(const core::Context& ctx,
                                                    const core::Json& request) {
  return reports::guardResult<core::Json>(
      backend_.get(), "SaveOnboardingHosting", [&]() -> core::Result<core::Json> {
        auto req = onboarding::decodeOnboardingHostingRequest(request);
        if (!req.ok()) return req.error();
        auto saved = onboarding::SaveOnboardingHosting(ctx, onboardingDeps(), *req);
        if (!saved.ok()) return saved.error();
        return onboarding::ToJson(*saved);
      });
}

core::Result<core::Json> App::AskOnboardingQuestion(const core::Context& ctx,
                                                    const core::Json& request) {
  return reports::guardResult<core::Json>(
      backend_.get(), "AskOnboardingQuestion", [&]() -> core::Result<core::Json> {
        auto req = onboarding::decodeOnboardingQuestionRequest(request);
        if (!req.ok()) return req.error();
        auto answer = onboarding::AskOnboardingQuestion(ctx, onboardingDeps(), *req);
        if (!answer.ok()) return answer.error();
        return onboarding::ToJson(*answer);
      });
}

core::Error App::RecordOnboardingTelemetry(const std::string& telemetryJSON) {
  return onboarding::RecordOnboardingTelemetry(onboardingDeps(), telemetryJSON);
}

void registerOnboardingOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("LocalFSStartSiteSync",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto origin = stringArg(args, 0);
          if (!origin.ok()) return origin.error();
          auto record = a->LocalFSStartSiteSync(*origin);
          if (!record.ok()) return record.error();
          return record->ToJson();
        });
  b.Add("LocalFSGetSiteSyncStatus",
        [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
          auto records = a->LocalFSGetSiteSyncStatus();
          if (!records.ok()) return records.error();
          core::Json out = core::Json::array();
          for (const browserconnector::SiteSyncStatus& r : *records) out.push_back(r.ToJson());
          return out;
        });
  b.Add("SaveOnboardingHosting",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto request = objectArg(args, 0);
          if (!request.ok()) return request.error();
          return a->SaveOnboardingHosting(ctx, *request);
        });
  b.Add("AskOnboardingQuestion",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto request = objectArg(args, 0);
          if (!request.ok()) return request.error();
          return a->AskOnboardingQuestion(ctx, *request);
        });
  b.Add("RecordOnboardingTelemetry",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto text = stringArg(args, 0);
          if (!text.ok()) return text.error();
          if (core::Error err = a->RecordOnboardingTelemetry(*text)) return err;
          return core::Json(nullptr);
        });
}

}  // namespace tessaron::desktop

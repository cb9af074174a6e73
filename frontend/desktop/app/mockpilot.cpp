// The local mock pilot's operations of App: the simulated sign-in state, sign-in and sign-out,
// the organisation directory and the views, data, memory and notification answers, the mock work
// service behind the Work gateway with the import of a discovery brief, the browser sources over
// the real broker, and the assistant, Quends and work-chat answers, each forwarding to the
// mockpilot package, and the mock identity as the local subsystems check it. The operations
// that the mode takes over (signin.cpp, organizations.cpp, workflows.cpp, browserconnector.cpp,
// assistantbridge.cpp) test it first, before any time-out, guard or fence of their normal road.
//
// Lock order: the state's lock before App's. App's lock is taken here only to make or read the
// state pointer and to read the window context, and is never held while the state's is taken.
#include "frontend/desktop/mockpilot/mockpilot.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/user/api/auth.pb.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/mockpilot/assistant.h"
#include "frontend/desktop/mockpilot/browser.h"
#include "frontend/desktop/mockpilot/work.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::desktop {
namespace {

// The assistant, Quends and work-chat answers of the simulated backend, over the state App
// makes on first use.
class AppMockPilotAnswers final : public assistantbridge::MockPilotAnswers {
 public:
  AppMockPilotAnswers(std::function<mockpilot::LocalMockPilotState&()> state,
                      mockpilot::AssistantDeps deps)
      : state_(std::move(state)), deps_(std::move(deps)) {}

  core::Result<std::string> Assistant(const pilotchat::AssistantRequest& req) override {
    return mockpilot::assistant(state_(), req, deps_);
  }
  assistantbridge::QuendsResult Quends(std::string_view method) override {
    return mockpilot::quends(state_(), method);
  }
  assistantbridge::WorkChatCatalogResult WorkChatCatalog(std::string_view action,
                                                         std::string_view payload) override {
    return mockpilot::workChatCatalog(state_(), action, payload);
  }

 private:
  const std::function<mockpilot::LocalMockPilotState&()> state_;
  const mockpilot::AssistantDeps deps_;
};

}  // namespace

bool App::localMockPilotEnabled() const { return mockpilot::localMockPilotEnabled(); }

mockpilot::LocalMockPilotState& App::mockPilot() {
  {
    core::MutexLock lock(mu_);
    if (localMockPilot_) return *localMockPilot_;
  }
  // Made outside App's lock, which is never held while the state's is taken; of two first calls
  // one installs its state and both answer that one.
  auto fresh = mockpilot::newLocalMockPilotState();
  core::MutexLock lock(mu_);
  if (!localMockPilot_) localMockPilot_ = std::move(fresh);
  return *localMockPilot_;
}

// Recorded as the identity gate records a verified one (subject, NUL, organisation), so both name
// the same preview file. Without it the page's first load after a start, before any gated call,
// finds no identity and re-pins nothing, and its next save writes the pins away. Under the
// state's lock, so a sign-out's reset comes either before (nothing is recorded) or after (its
// later step forgets the identity again).
void App::recordMockPreviewIdentity() {
  mockpilot::LocalMockPilotState& state = mockPilot();
  core::MutexLock stateLock(state.mu);
  if (!state.signedIn) return;
  std::string preview(core::TrimSpace(state.activeSubjectIDLocked()));
  preview.push_back('\0');
  preview += mockpilot::kOrganizationID;
  core::MutexLock lock(mu_);
  previewSubject_ = std::move(preview);
}

AuthState App::mockPilotAuthState() {
  recordMockPreviewIdentity();
  mockpilot::Identity who = mockpilot::identityOf(mockPilot());
  AuthState s;
  s.Configured = true;
  s.OrganizationsEnabled = true;
  // Offers the sign-in with a work address, which is the only one the simulation has.
  s.StageWorkQuendsEmailEntry = true;
  if (!who.signedIn) return s;
  s.OrganizationID = mockpilot::kOrganizationID;
  s.OrganizationName = mockpilot::kOrganizationName;
  s.OrganizationRole = mockpilot::kRole;
  s.TenantID = mockpilot::kTenantID;
  s.SignedIn = true;
  s.Name = who.name;
  s.Email = who.email;
  s.Initials = who.initials;
  s.SubjectID = who.subjectID;
  s.Roles = std::vector<std::string>{std::string(mockpilot::kRole)};
  s.StageWorkQuendsPilot = true;
  return s;
}

AuthResult App::mockPilotSignInWithEmail(const std::string& address) {
  core::Error err = mockpilot::signInWithEmail(mockPilot(), address);
  // A refused address comes with the state still in force, signed in or not.
  return {mockPilotAuthState(), std::move(err)};
}

AuthResult App::mockPilotSignOut(const core::Context& ctx) {
  IdentityRun run(ctx);
  (void)mockSignOut_.Execute(run, lifecycleTrace_);
  return {std::move(run.state), {}};
}

// Only the steps that concern the simulated identity: the identity generation stays, and the
// terminal, tunnel, realtime, huddle and capture steps of the normal sign-out do not run. The
// assistant's mock answers are made here too, with App.
void App::buildMockPilotSteps() {
  mockpilot::AssistantDeps deps;
  deps.sources.latestBrief = [this]() -> std::optional<localengine::DiscoveryBrief> {
    auto brief = LocalFSGetDiscoveryBrief(windowOrLifetimeContext());
    if (!brief.ok()) return std::nullopt;
    return std::move(brief).value();
  };
  deps.sources.kpis =
      [this](const std::string& path) -> std::optional<std::vector<localwatch::KPICard>> {
    auto snapshot = LocalFSGetSnapshot(windowOrLifetimeContext(), path);
    if (!snapshot.ok()) return std::nullopt;
    return localengine::SelectMeaningfulKPIs(*snapshot);
  };
  deps.sources.files = [this]() -> std::optional<std::vector<localfs::FileEntry>> {
    auto files = LocalFSSearch(windowOrLifetimeContext(), "", 5);
    if (!files.ok()) return std::nullopt;
    return std::move(files).value();
  };
  deps.runAgent = [this](const std::vector<assistant::v1::Turn>& prior,
                         const pilotchat::AssistantRequest& req) {
    return runPilotChatAgentWithTrace(prior, req);
  };
  deps.recordTurn = [this](chatdojo::TurnEpisode e) { ensureChatDojo().RecordTurn(std::move(e)); };
  deps.markRated = [this](std::string_view id, std::string_view rating, int64_t noteLen) {
    ensureChatDojo().MarkTurnRated(id, rating, noteLen);
  };
  deps.markRewound = [this](const std::vector<std::string>& ids, std::string_view reason) {
    ensureChatDojo().MarkTurnRewound(ids, reason);
  };
  deps.emit = [this](std::string_view name) { emitMockPilotEvent(name); };
  deps.stream = [this](const core::Json& payload) { emitAssistantStreamEvent(payload); };
  mockPilotAnswers_ = std::make_shared<AppMockPilotAnswers>(
      [this]() -> mockpilot::LocalMockPilotState& { return mockPilot(); }, std::move(deps));

  mockSignOut_.Add({"resetLocked", [this](IdentityRun&) {
                      mockpilot::LocalMockPilotState& state = mockPilot();
                      core::MutexLock lock(state.mu);
                      state.resetLocked();
                    }});
  mockSignOut_.Add({"resetOnboardingSync", [this](IdentityRun&) { resetOnboardingSync(); }});
  mockSignOut_.Add({"teardownLocalFS", [this](IdentityRun& r) {
                      if (core::Error err = localData_->Teardown(true)) {
                        r.eraseFailures.push_back(err.text());
                      }
                    }});
  mockSignOut_.Add({"resetProductionDojoState", [this](IdentityRun&) {
                      resetProductionDojoState();
                      wipeApprovedDraftsDir();
                    }});
  mockSignOut_.Add(
      {"resetNotificationState", [this](IdentityRun&) { resetNotificationState(""); }});
  // The simulated identity keeps its generation, but the preview identity goes, with its file.
  mockSignOut_.Add({.name = "forget the preview identity",
                    .body =
                        [this](IdentityRun& r) {
                          core::MutexLock lock(mu_);
                          erasePreviewLocked(r.eraseFailures);
                          previewSubject_.clear();
                          signedInOrgID_.clear();
                        },
                    .traced = false});
  mockSignOut_.Add({.name = "report what was not erased",
                    .body =
                        [](IdentityRun& r) {
                          core::Logf("localfs: local data could not be fully erased: %s",
                                     core::Join(r.eraseFailures, "; "));
                        },
                    .when = [](IdentityRun& r) { return !r.eraseFailures.empty(); },
                    .traced = false});
  mockSignOut_.Add({.name = "read the state",
                    .body = [this](IdentityRun& r) { r.state = mockPilotAuthState(); },
                    .traced = false});
}

core::Result<core::Json> App::mockPilotOrganizations(const core::Json& request) {
  core::Json r = request.is_object() ? request : core::Json::object();
  return mockpilot::organizations(mockPilot(), stringField(r, "action"));
}

std::string App::mockPilotViews(const core::Json& request) {
  core::Json r = request.is_object() ? request : core::Json::object();
  return mockpilot::views(mockPilot(), stringField(r, "action"));
}

std::string App::mockPilotDataCall(std::string_view operation) {
  return mockpilot::dataCall(operation);
}

std::string App::mockPilotMemoryCall(std::string_view operation) {
  return mockpilot::memoryCall(operation);
}

core::Json App::mockPilotNotificationState(const std::string& epoch) {
  return mockpilot::notificationState(epoch);
}

void App::emitMockPilotEvent(std::string_view name, const core::Json& data) {
  window::WindowContext w = windowContext();
  if (w.valid()) w.Emit(name, data);
}

core::Result<auth::v1::WhoAmIResponse> App::whoAmI(const core::Context& ctx) {
  if (!localMockPilotEnabled()) return connection::WhoAmI(backend_.get(), ctx);
  if (auto who = mockpilot::whoAmI(mockPilot())) return *who;
  return grpccall::StatusError(
      grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "the local pilot is signed out"));
}

// The mock work service. The events come while the state is held; emitMockPilotEvent takes
// only App's lock, which comes after the state's.
core::Result<std::string> App::mockPilotWorkflows(const workflows::WorkflowsRequest& request) {
  mockpilot::WorkDeps deps;
  deps.emit = [this](std::string_view name) { emitMockPilotEvent(name); };
  deps.mergeLatestBrief = [this] {
    std::shared_ptr<localengine::Runner> engine = localEngine();
    if (!engine) return;
    auto [brief, found] = engine->Latest();
    if (found && !brief.RunID.empty()) syncDiscoveryBriefIntoPilot(brief);
  };
  deps.recordStreamEvent = [this](chatdojo::StreamEvent e) {
    ensureChatDojo().RecordStreamEvent(std::move(e));
  };
  deps.writeReplyDraft = [this](std::string_view id, std::string_view to, std::string_view subject,
                                std::string_view body) {
    return pilotChat().writeApprovedReplyDraftFile(id, to, subject, body);
  };
  deps.launchApprovedMeetingTicket = [this](const std::string& taskID, const std::string& runID,
                                            const std::string& title, const core::Json& payload) {
    launchApprovedMeetingTicket(taskID, runID, title, payload);
  };
  return mockpilot::serveWork(mockPilot(), request, deps);
}

// The real broker and extension with the fixed owner scope; no backend, registration or company
// check.
core::Result<std::string> App::mockPilotBrowserSources(
    const browserconnector::BrowserSourcesRequest& request) {
  mockpilot::BrowserHost host;
  window::WindowContext w = windowContext();
  host.window = w.valid() ? w.ctx() : core::Context::Background();
  host.broker = browser_.broker();
  host.harvest = browserHarvestHost();
  if (!browserFolder_.empty()) {
    host.folder = [folder = browserFolder_] { return core::Result<std::filesystem::path>(folder); };
  }
  host.emitChanged = [this] { emitBrowserChanged(); };
  host.openBrowser = [this](const std::string& url) { openBrowser(url); };
  return mockpilot::mockPilotBrowserSources(host, request);
}

// The meetings are read from the engine, under its own lock, before the state's is taken.
void App::syncDiscoveryBriefIntoPilot(const localengine::DiscoveryBrief& brief) {
  if (localfsSeams_.syncDiscoveryBriefIntoPilot) {
    localfsSeams_.syncDiscoveryBriefIntoPilot(brief);
    return;
  }
  if (!mockpilot::briefHasWork(brief)) return;
  std::vector<localengine::MeetingSignal> meetings;
  if (std::shared_ptr<localengine::Runner> engine = localEngine()) {
    meetings = engine->SignalsSnapshot().Meetings;
  }
  if (mockpilot::syncDiscoveryBriefIntoPilot(mockPilot(), brief, meetings,
                                             core::SystemClock().Now())) {
    emitMockPilotEvent("work:changed");
  }
}

}  // namespace tessaron::desktop

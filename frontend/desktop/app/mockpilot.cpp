// The local mock pilot's operations of App: the simulated sign-in state, sign-in and sign-out,
// the organisation directory and the views, data, memory and notification answers, each
// forwarding to the mockpilot package, and the mock identity as the local subsystems check it.
// The operations that the mode takes over (signin.cpp, organizations.cpp) test it first,
// before any time-out, guard or fence of their normal road.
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

namespace tessaron::desktop {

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
// terminal, tunnel, realtime, huddle and capture steps of the normal sign-out do not run.
void App::buildMockPilotSteps() {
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

}  // namespace tessaron::desktop

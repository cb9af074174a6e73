// The sign-in state the interface reads, the sign-in and sign-out operations and the
// session-lost handler: each identity transition tears down the identity-scoped state of the
// other subsystems in a fixed order and moves the identity generation.
#include <chrono>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "backend/services/user/api/auth_client.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/auth_manager.h"
#include "frontend/desktop/backend_client.h"
#include "frontend/desktop/identity.h"

namespace tessaron::desktop {

// Builds the AuthState that the interface shows and carries out sign-in, sign-out and the loss of
// a session. configuredAuthState gives the part that needs no session; GetAuthState adds the token
// check and lets describeIdentity fill in the profile and the WhoAmI answer. mu guards
// identityGen, previewSubject and the signedIn fields, and is released before network calls.
// SignOut, notifyAuthLost and a signed-out GetAuthState raise identityGen, so a describeIdentity
// begun earlier finds its number stale and leaves those fields alone.
const char kNotConfiguredDetail[] =
    "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID.";

namespace {

// The wait blocks the calling thread. With the 10 s time-out of each WhoAmI call, the two attempts
// can take about 20.5 s.
constexpr auto kWhoAmIRetryDelay = std::chrono::milliseconds(500);

// Words a WhoAmI failure for a user who does hold a token, so only UNAUTHENTICATED asks for a new
// sign-in.
std::string whoAmIDetail(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNAVAILABLE:
      return "Signed in. The Tessaron service is temporarily unavailable.";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "Signed in. Your account does not have access to the Tessaron service.";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "The Tessaron service did not accept this session. Sign out and sign in again.";
    default:
      return "Signed in. Account details could not be loaded from the Tessaron service.";
  }
}

// Only an unreachable or slow service is worth a second try; other codes are taken as the answer.
bool retryable(const core::Error& err) {
  grpc::StatusCode code = grpccall::StatusCodeOf(err);
  return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED;
}

}  // namespace

core::Json AuthState::ToJson() const {
  core::Json j = core::Json::object();
  j["eligible_company"] = EligibleCompany;
  j["organizations_enabled"] = OrganizationsEnabled;
  j["organization_id"] = OrganizationID;
  j["organization_name"] = OrganizationName;
  j["organization_role"] = OrganizationRole;
  j["tenant_id"] = TenantID;
  j["configured"] = Configured;
  j["signed_in"] = SignedIn;
  j["name"] = Name;
  j["email"] = Email;
  j["initials"] = Initials;
  j["subject_id"] = SubjectID;
  // Null means that no WhoAmI answer supplied the roles; an empty array means that the account is
  // known and has none.
  j["roles"] = Roles ? core::Json(*Roles) : core::Json(nullptr);
  j["operator"] = Operator;
  j["detail"] = Detail;
  j["identity_unavailable"] = IdentityUnavailable;
  // These two keys are written only when true, so a reader must take a missing key as false.
  if (StageWorkQuendsPilot) j["stage_work_quends_pilot"] = true;
  if (StageWorkQuendsEmailEntry) j["stage_work_quends_email_entry"] = true;
  return j;
}

// Makes no network call for a token or identity, so it also serves as a cheap gate before sign-in.
// Without a sign-in manager the state keeps its defaults, and callers then see it as not
// configured.
AuthState App::configuredAuthState() {
  AuthState state;
  if (!auth) return state;
  const authConfig& cfg = auth->config();
  state.Configured = !cfg.frontendAPIURL.empty() && !cfg.clientID.empty();
  state.OrganizationsEnabled = cfg.organizations;
  state.StageWorkQuendsEmailEntry = state.Configured && state.OrganizationsEnabled &&
                                    core::EmailSignInChannel(core::build::Channel()) &&
                                    !workQuendsPilotOrganization().empty();
  return state;
}

AuthState App::GetAuthState() {
  {
    std::lock_guard<std::mutex> lock(mu);
    // Cleared before the token check, so the early returns below leave no preview key behind;
    // describeIdentity sets it again once WhoAmI succeeds.
    previewSubject.clear();
  }
  AuthState state = configuredAuthState();
  if (!state.Configured) {
    state.Detail = kNotConfiguredDetail;
    return state;
  }
  if (auth->SignedIn()) {
    // SignedIn() can hold on a stored refresh token alone, so a token must really be obtained
    // before the state says signed in. ErrSignedOut means that the session is over; other errors
    // get the restore message.
    auto token = auth->Token(core::Context::Background());
    if (!token.ok()) {
      state.Detail =
          core::Is(token.error(), ErrSignedOut) ? kSessionEndedDetail : kRestoreSessionDetail;
      return state;
    }
    state.SignedIn = true;
    describeIdentity(state);
    return state;
  }
  std::lock_guard<std::mutex> lock(mu);
  // Makes a describeIdentity still waiting on the network discard what it would have stored for
  // the earlier identity.
  ++identityGen;
  signedInOrgID.clear();
  signedInEmail.clear();
  signedInName.clear();
  return state;
}

void App::describeIdentity(AuthState& state) {
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Read before the calls and compared after them. If it is 7 here and a sign-out makes it 8
    // meanwhile, the comparison fails and nothing is stored in App.
    gen = identityGen;
  }
  // A failure here is not reported: the name and email just stay empty, and fields that are not
  // strings are skipped.
  auto info = auth->UserInfo(core::Context::Background());
  if (info.ok() && info->is_object()) {
    if (auto it = info->find("name"); it != info->end() && it->is_string()) {
      state.Name = it->get<std::string>();
    }
    if (auto it = info->find("email"); it != info->end() && it->is_string()) {
      state.Email = it->get<std::string>();
    }
  }
  // The local pointer keeps the client alive through both attempts.
  std::shared_ptr<backendClient> client = backend;
  if (client) {
    auto who = client->WhoAmI(core::Context::Background());
    if (!who.ok() && retryable(who.error())) {
      std::this_thread::sleep_for(kWhoAmIRetryDelay);
      who = client->WhoAmI(core::Context::Background());
    }
    if (!who.ok()) {
      grpc::StatusCode code = grpccall::StatusCodeOf(who.error());
      // An error that carries no gRPC status is treated as UNKNOWN, which gives the general
      // message and marks the identity unavailable.
      if (!grpccall::StatusOf(who.error())) code = grpc::StatusCode::UNKNOWN;
      state.Detail = whoAmIDetail(code);
      // A denial is a definite answer about the account, so it does not count as the identity
      // being unavailable.
      state.IdentityUnavailable = code != grpc::StatusCode::PERMISSION_DENIED;
      core::Logf("whoami: %v", who.error());
    } else {
      const auth::v1::WhoAmIResponse& r = *who;
      state.SubjectID = r.subject_id();
      state.OrganizationID = r.organization_id();
      state.OrganizationName = r.organization_name();
      state.OrganizationRole = r.organization_role();
      state.TenantID = r.tenant_id();
      state.StageWorkQuendsPilot = authorizedWorkQuends(workQuendsPilotOrganization(), r);
      {
        std::lock_guard<std::mutex> lock(mu);
        // A sign-out or switch that happened during the calls wins: neither the signed-in
        // fields nor the preview cache's key may come back for the identity that left.
        if (identityGen == gen) {
          previewSubject = r.subject_id();
          // The key is the subject alone or subject, NUL, organisation. The NUL keeps pairs apart:
          // "ab" with "c" and "a" with "bc" would otherwise both give "abc".
          if (!r.organization_id().empty()) {
            previewSubject.push_back('\0');
            previewSubject += r.organization_id();
          }
          signedInOrgID = r.organization_id();
          signedInEmail = state.Email;
          signedInName = state.Name;
        }
      }
      state.Roles = std::vector<std::string>(r.roles().begin(), r.roles().end());
      state.Operator = auth::v1::Identity::HasOperatorRole(*state.Roles);
      if (state.OrganizationsEnabled && state.TenantID.empty()) {
        core::Logf("whoami: no company tenant (organization_id=%q)", state.OrganizationID);
      }
      if (!state.SubjectID.empty()) {
        // Without a tenant the organisation ID takes its place; a value of blanks only counts as
        // missing.
        std::string tenant(core::TrimSpace(state.TenantID));
        if (tenant.empty()) tenant = std::string(core::TrimSpace(state.OrganizationID));
        hydrateLocalFSForIdentity(tenant, state.SubjectID, gen, true);
      }
    }
  }
  // Runs whether or not WhoAmI succeeded, since the name and email come from the separate
  // user-info call.
  state.Initials = initialsFor(state.Name, state.Email);
}

AuthResult App::SignIn() { return signIn(""); }

AuthResult App::SignInWithEmail(const std::string& address) {
  // Checked here as well as reported in the state, so a call made while the entry is not offered
  // is refused.
  if (!configuredAuthState().StageWorkQuendsEmailEntry) {
    return {AuthState{}, core::Error::New("Email sign-in is unavailable in this build.")};
  }
  std::string hint = signInEmailHint(address);
  if (hint.empty()) return {AuthState{}, core::Error::New("Enter a valid work email.")};
  return signIn(hint);
}

// Without configuration this returns the current state and its detail text, not an error. A failed
// sign-in returns before the session-lost flag is reset and the tunnel started, though the
// dictation is already discarded.
AuthResult App::signIn(const std::string& loginHint) {
  if (!configuredAuthState().Configured) return {GetAuthState(), {}};
  trace("beginHuddleWindowAuthChange");
  std::function<void()> finish = beginHuddleWindowAuthChange();
  // Runs finish on each way out from here. It holds a reference, so finish must be declared before
  // it and is destroyed after it.
  struct Finish {
    std::function<void()>& f;
    ~Finish() { f(); }
  } finishOnExit{finish};
  trace("discardStageDictation");
  discardStageDictation("");
  trace("sign in");
  if (core::Error err = auth->signIn(core::Context::Background(), loginHint)) {
    return {AuthState{}, err};
  }
  window::WindowContext w;
  std::function<void(const window::WindowContext&)> show;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Lets the next loss of a session notify the interface again.
    authLostNotified = false;
    w = windowCtx;
    show = showWindow;
  }
  // The copies are taken under mu and called after its release, so the window callback may take mu
  // itself without a deadlock.
  if (w.valid() && show) show(w);
  trace("start tunnel");
  if (tunnel) tunnel->Start();
  // Enrolment is left out while a dashboard access is pending; the plain state is returned then.
  if (PendingDashboardAccess().empty()) {
    trace("EnrollCompany");
    return {EnrollCompany(), {}};
  }
  return {GetAuthState(), {}};
}

void App::notifyAuthLost() {
  // A loss reported while a usable session remains, such as one that arrives after a new sign-in,
  // changes nothing.
  if (!auth || auth->SignedIn()) return;
  trace("discardStageDictation");
  discardStageDictation("");
  trace("stopHuddleWindow");
  stopHuddleWindow();
  trace("resetOnboardingSync");
  resetOnboardingSync();
  trace("teardownLocalFS");
  teardownLocalFS(true);
  trace("invalidateTerminalNow");
  (void)invalidateTerminalNow(true);
  trace("cancel realtime");
  clearPendingNotificationOpen();
  resetNotificationState("");
  trace("cancel capture");
  trace("stop tunnel");
  if (tunnel) tunnel->Stop();
  window::WindowContext w;
  bool already;
  {
    std::lock_guard<std::mutex> lock(mu);
    w = windowCtx;
    // Reading and setting the flag under one lock lets only one of several simultaneous reports
    // emit the event. The teardown steps still run for each report.
    already = authLostNotified;
    authLostNotified = true;
    previewSubject.clear();
    ++identityGen;
    signedInOrgID.clear();
    signedInEmail.clear();
    signedInName.clear();
  }
  trace("resetProductionDojoState");
  resetProductionDojoState();
  wipeApprovedDraftsDir();
  if (!w.valid() || already) return;
  // Built from configuration alone, so telling the interface needs no token or backend call.
  AuthState state = configuredAuthState();
  state.Detail = state.Configured ? kSessionEndedDetail : kNotConfiguredDetail;
  core::Logf("auth: session lost; notifying webview");
  trace("emit auth:changed");
  w.Emit("auth:changed", state.ToJson());
}

// A handler set in identity takes the place of App's own invalidation; both get the same argument.
terminalRevocation App::revokeTerminalDurably() {
  if (identity.invalidateTerminal) return identity.invalidateTerminal(true);
  return invalidateTerminal(true);
}

AuthResult App::SignOut() {
  trace("invalidateTerminal");
  // Comes first because it is the step that can refuse: on failure the sign-out stops with the
  // session and the other subsystems untouched.
  if (!revokeTerminalDurably().LocalAuthorizationCleared) {
    return {AuthState{}, core::Error::New(kSignOutTerminalError)};
  }
  trace("beginHuddleWindowAuthChange");
  std::function<void()> finish = beginHuddleWindowAuthChange();
  trace("discardStageDictation");
  discardStageDictation("");
  trace("stopNetworkCapture");
  stopNetworkCapture();
  trace("resetOnboardingSync");
  resetOnboardingSync();
  trace("teardownLocalFS");
  teardownLocalFS(true);
  trace("RealtimeStop");
  RealtimeStop();
  trace("clearPendingNotificationOpen");
  clearPendingNotificationOpen();
  std::shared_ptr<rpcScope> scope = backend ? backend->scope : nullptr;
  trace("pause fence");
  // Cancels unary calls in flight and refuses new ones until resume, so none runs on across the
  // change of identity.
  if (scope) scope->pause();
  {
    std::lock_guard<std::mutex> lock(mu);
    previewSubject.clear();
    ++identityGen;
    signedInOrgID.clear();
    signedInEmail.clear();
    signedInName.clear();
  }
  trace("resetProductionDojoState");
  resetProductionDojoState();
  wipeApprovedDraftsDir();
  trace("stop tunnel");
  if (tunnel) tunnel->Stop();
  trace("sign out");
  if (auth) auth->SignOut();
  // Read after the sign-out and before the fence resumes. With a configured manager and no session
  // left, it raises identityGen a second time, for example from 8 to 9, which does no harm as the
  // number is only compared for equality here.
  AuthState state = GetAuthState();
  trace("resume fence");
  if (scope) scope->resume();
  finish();
  return {state, {}};
}

}  // namespace tessaron::desktop

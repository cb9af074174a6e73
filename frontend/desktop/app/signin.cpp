// The sign-in state the interface reads, the sign-in and sign-out operations and the
// session-lost handler. Each identity transition runs its table of steps (lifecycle.cpp), which
// tears down the identity-scoped state of the other subsystems in a fixed order and moves the
// identity generation.
#include <chrono>

#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

const char kNotConfiguredDetail[] =
    "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID.";

namespace {

constexpr auto kWhoAmIRetryDelay = std::chrono::milliseconds(500);

// Turns the status of a failed WhoAmI into the sentence put in Detail. UNAUTHENTICATED alone asks
// for a new sign-in; the other cases say "Signed in" because the session itself still holds.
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

// A lookup that was unavailable or timed out may succeed on a second try; other codes are taken as
// the answer.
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
  // null says the roles are not known, which differs from an empty list, an account known to have
  // none.
  j["roles"] = Roles ? core::Json(*Roles) : core::Json(nullptr);
  j["operator"] = Operator;
  j["detail"] = Detail;
  j["identity_unavailable"] = IdentityUnavailable;
  // Sent only when true, so the reader must take a missing key as false.
  if (StageWorkQuendsPilot) j["stage_work_quends_pilot"] = true;
  if (StageWorkQuendsEmailEntry) j["stage_work_quends_email_entry"] = true;
  return j;
}

AuthState App::configuredAuthState() {
  AuthState state;
  if (!auth_) return state;
  const signin::AuthConfig& cfg = auth_->config();
  state.Configured = !cfg.frontendAPIURL.empty() && !cfg.clientID.empty();
  state.OrganizationsEnabled = cfg.organizations;
  // Four conditions must hold together; an empty pilot organization alone is enough to turn the
  // e-mail entry off, and SignInWithEmail then refuses.
  state.StageWorkQuendsEmailEntry = state.Configured && state.OrganizationsEnabled &&
                                    core::EmailSignInChannel(core::build::Channel()) &&
                                    !identity::workQuendsPilotOrganization().empty();
  return state;
}

// The generation moves under the same lock as the clearing, so a describeIdentity still waiting on
// the network finds a different number and does not put the old identity's fields back.
void App::clearIdentity() {
  core::MutexLock lock(mu_);
  sessionHeld_ = false;
  previewSubject_.clear();
  ++identityGen_;
  signedInOrgID_.clear();
  signedInEmail_.clear();
  signedInName_.clear();
}

// Asking for the state also changes it: the preview key is dropped, a usable token marks the
// session as held, and having no session moves the generation and clears the signed-in fields. An
// unconfigured build and a failed token both return early, with a Detail to explain.
AuthState App::GetAuthState(const core::Context& ctx) {
  if (localMockPilotEnabled()) return mockPilotAuthState();
  {
    core::MutexLock lock(mu_);
    previewSubject_.clear();
  }
  AuthState state = configuredAuthState();
  if (!state.Configured) {
    state.Detail = kNotConfiguredDetail;
    return state;
  }
  if (auth_->SignedIn()) {
    auto token = auth_->Token(ctx);
    if (!token.ok()) {
      state.Detail = core::Is(token.error(), signin::ErrSignedOut)
                         ? identity::kSessionEndedDetail
                         : identity::kRestoreSessionDetail;
      return state;
    }
    state.SignedIn = true;
    {
      // Set before the lookups, so a session lost while they run is one notifyAuthLost will act
      // on.
      core::MutexLock lock(mu_);
      sessionHeld_ = true;
    }
    describeIdentity(ctx, state);
    return state;
  }
  // sessionHeld_ stays as it was: if a session was held, notifyAuthLost can still run its steps
  // for it.
  core::MutexLock lock(mu_);
  ++identityGen_;
  signedInOrgID_.clear();
  signedInEmail_.clear();
  signedInName_.clear();
  return state;
}

// Fills the state from two lookups, neither of which takes SignedIn back when it fails: UserInfo
// gives name and e-mail, WhoAmI the subject, organization, tenant and roles. mu_ is not held
// during the calls; comparing the generation afterwards shows whether the identity changed
// meanwhile.
void App::describeIdentity(const core::Context& ctx, AuthState& state) {
  uint64_t gen;
  {
    core::MutexLock lock(mu_);
    gen = identityGen_;
  }
  // A local-file teardown from here on (a sign-out while the lookups run) is never undone by
  // the hydration this lookup starts.
  const uint64_t localFSTeardowns = localData_->TeardownCount();
  auto info = auth_->UserInfo(ctx);
  if (info.ok() && info->is_object()) {
    if (auto it = info->find("name"); it != info->end() && it->is_string()) {
      state.Name = it->get<std::string>();
    }
    if (auto it = info->find("email"); it != info->end() && it->is_string()) {
      state.Email = it->get<std::string>();
    }
  }
  if (backend_) {
    auto who = connection::WhoAmI(backend_.get(), ctx);
    if (!who.ok() && retryable(who.error())) {
      (void)ctx.WaitFor(kWhoAmIRetryDelay);
      who = connection::WhoAmI(backend_.get(), ctx);
    }
    if (!who.ok()) {
      grpc::StatusCode code = grpccall::StatusCodeOf(who.error());
      // An error without a gRPC status counts as UNKNOWN, so it gets the default sentence and
      // marks the identity unavailable.
      if (!grpccall::StatusOf(who.error())) code = grpc::StatusCode::UNKNOWN;
      state.Detail = whoAmIDetail(code);
      // PERMISSION_DENIED is an answer about the account, not a missing one.
      state.IdentityUnavailable = code != grpc::StatusCode::PERMISSION_DENIED;
      core::Logf("whoami: %v", who.error());
    } else {
      const auth::v1::WhoAmIResponse& r = *who;
      state.SubjectID = r.subject_id();
      state.OrganizationID = r.organization_id();
      state.OrganizationName = r.organization_name();
      state.OrganizationRole = r.organization_role();
      state.TenantID = r.tenant_id();
      state.StageWorkQuendsPilot =
          identity::authorizedWorkQuends(identity::workQuendsPilotOrganization(), r);
      {
        core::MutexLock lock(mu_);
        // A sign-out or switch that happened during the calls wins: neither the signed-in
        // fields nor the preview cache's key may come back for the identity that left.
        if (identityGen_ == gen) {
          // The key is subject, zero byte, organization, or the subject alone when there is no
          // organization: "s-1" and "o-1" give s-1, a zero byte, o-1. The separator keeps "ab"
          // with "c" apart from "a" with "bc".
          previewSubject_ = r.subject_id();
          if (!r.organization_id().empty()) {
            previewSubject_.push_back('\0');
            previewSubject_ += r.organization_id();
          }
          signedInOrgID_ = r.organization_id();
          signedInEmail_ = state.Email;
          signedInName_ = state.Name;
        }
      }
      state.Roles = std::vector<std::string>(r.roles().begin(), r.roles().end());
      state.Operator = auth::v1::Identity::HasOperatorRole(*state.Roles);
      if (state.OrganizationsEnabled && state.TenantID.empty()) {
        core::Logf("whoami: no company tenant (organization_id=%q)", state.OrganizationID);
      }
      if (!state.SubjectID.empty()) {
        // The organization stands in for a tenant that is empty or only spaces: tenant " " with
        // organization "o-1" hydrates under "o-1". Without a subject no hydration is started.
        std::string tenant(core::TrimSpace(state.TenantID));
        if (tenant.empty()) tenant = std::string(core::TrimSpace(state.OrganizationID));
        localData_->StartHydration(tenant, state.SubjectID, gen, localFSTeardowns);
      }
    }
  }
  state.Initials = identity::initialsFor(state.Name, state.Email);
}

AuthResult App::SignIn(const core::Context& ctx) {
  if (localMockPilotEnabled()) return mockPilotSignInWithEmail("");
  return signIn(ctx, "");
}

// Refuses before the sign-in steps start when the e-mail entry is off or no hint can be made from
// the address.
AuthResult App::SignInWithEmail(const core::Context& ctx, const std::string& address) {
  if (localMockPilotEnabled()) return mockPilotSignInWithEmail(address);
  if (!configuredAuthState().StageWorkQuendsEmailEntry) {
    return {AuthState{}, core::Error::New("Email sign-in is unavailable in this build.")};
  }
  std::string hint = identity::signInEmailHint(address);
  if (hint.empty()) return {AuthState{}, core::Error::New("Enter a valid work email.")};
  return signIn(ctx, hint);
}

// An unconfigured build gets its state with the explaining Detail and no error. Otherwise the
// signIn_ steps work on run, which must hold the login hint before Execute; the state is returned
// beside the error, so the caller has both after a failed step.
AuthResult App::signIn(const core::Context& ctx, const std::string& loginHint) {
  if (!configuredAuthState().Configured) return {GetAuthState(ctx), {}};
  IdentityRun run(ctx);
  run.loginHint = loginHint;
  core::Error err = signIn_.Execute(run, lifecycleTrace_);
  return {std::move(run.state), std::move(err)};
}

void App::notifyAuthLost() {
  // In local mode the session is the simulated one, which no refusal of a backend ends.
  if (localMockPilotEnabled()) return;
  // A failed call alone does not end a session that can still be refreshed.
  if (!auth_ || auth_->SignedIn()) return;
  {
    // A call refused while nobody was signed in had no session to lose, and erases nothing.
    core::MutexLock lock(mu_);
    if (!sessionHeld_) return;
  }
  // There is no caller's context here, so the run is tied to lifetime_. The lock above is already
  // released, which leaves the steps free to take mu_.
  IdentityRun run(lifetime_);
  (void)sessionLost_.Execute(run, lifecycleTrace_);
}

TerminalRevocation App::revokeTerminalDurably() {
  if (invalidateTerminalForTest_) return invalidateTerminalForTest_(true);
  return invalidateTerminal(true);
}

AuthResult App::SignOut(const core::Context& ctx) {
  if (localMockPilotEnabled()) return mockPilotSignOut(ctx);
  IdentityRun run(ctx);
  core::Error err = signOut_.Execute(run, lifecycleTrace_);
  return {std::move(run.state), std::move(err)};
}

// The handlers keep a plain pointer to the app, so it must outlive the bindings. SignInWithEmail
// is the one that reads an argument, and a bad one is answered with an error before a sign-in
// starts.
void registerAuthOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("GetAuthState",
        [a](Ctx ctx, Args) -> core::Result<core::Json> { return a->GetAuthState(ctx).ToJson(); });
  b.Add("SignIn", [a](Ctx ctx, Args) { return authAnswer(a->SignIn(ctx)); });
  b.Add("SignInWithEmail", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto address = stringArg(args, 0);
    if (!address.ok()) return address.error();
    return authAnswer(a->SignInWithEmail(ctx, *address));
  });
  b.Add("SignOut", [a](Ctx ctx, Args) { return authAnswer(a->SignOut(ctx)); });
}

}  // namespace tessaron::desktop

// The sign-in state the interface reads, and the session-lost handler.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

const char kNotConfiguredDetail[] =
    "Sign-in is not configured. Set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID.";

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
  j["roles"] = Roles ? core::Json(*Roles) : core::Json(nullptr);
  j["operator"] = Operator;
  j["detail"] = Detail;
  j["identity_unavailable"] = IdentityUnavailable;
  if (StageWorkQuendsPilot) j["stage_work_quends_pilot"] = true;
  if (StageWorkQuendsEmailEntry) j["stage_work_quends_email_entry"] = true;
  return j;
}

AuthState App::GetAuthState() {
  {
    std::lock_guard<std::mutex> lock(mu);
    previewSubject.clear();
  }
  // Without a sign-in manager every field stays empty and sign-in reads as not configured; the
  // session and identity readings join here with the sign-in manager.
  AuthState state;
  state.Detail = kNotConfiguredDetail;
  return state;
}

void App::notifyAuthLost() {}

}  // namespace tessaron::desktop

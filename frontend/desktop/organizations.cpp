// Organisation administration through the auth service, and the organisation switch: a fresh
// interactive sign-in behind the paused organisation fence.
#include <chrono>

#include "backend/apijson/apijson.h"
#include "backend/services/user/api/auth_client.h"
#include "frontend/desktop/app.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/operations.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

using auth::v1::AuthServiceClient;

constexpr auto kOrganizationsTimeout = std::chrono::seconds(15);

std::string str(const core::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t int64(const core::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return 0;
  }
  return it->get<int64_t>();
}

template <typename Request, typename Response>
core::Result<core::Json> callOrganizations(
    const core::Context& ctx, AuthServiceClient* client,
    grpc::Status (AuthServiceClient::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request) {
  auto response = connection::backendUnaryCall(client, method, ctx, request, kOrganizationsTimeout);
  if (!response.ok()) return identity::organizationRPCError(response.error());
  auto value = apijson::MarshalValue(*response, apijson::kOrganizations);
  if (!value.ok())
    return core::Error::New("The organization service returned an invalid response.");
  return *value;
}

}  // namespace

core::Result<core::Json> App::Organizations(const core::Context& callCtx,
                                            const core::Json& request) {
  AuthServiceClient* client = backend_ ? backend_->client<auth::v1::AuthService>() : nullptr;
  if (client == nullptr) {
    return core::Error::New(
        "Organization management is unavailable: the backend is not configured");
  }
  core::Json r = request.is_object() ? request : core::Json::object();
  auto [ctx, cancel] = core::Context::WithTimeout(callCtx, kOrganizationsTimeout);
  struct Release {
    core::CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  std::string action = str(r, "action");
  if (action == "admin") {
    return callOrganizations(ctx, client, &AuthServiceClient::ListCompanyAdmin,
                             auth::v1::ListCompanyAdminRequest());
  }
  if (action == "directory") {
    return callOrganizations(ctx, client, &AuthServiceClient::ListDirectory,
                             auth::v1::ListDirectoryRequest());
  }
  if (action == "put-team") {
    auth::v1::PutTeamRequest req;
    req.set_request_id(str(r, "request_id"));
    core::Json team =
        r.contains("team") && r["team"].is_object() ? r["team"] : core::Json::object();
    auth::v1::Team* t = req.mutable_team();
    t->set_id(str(team, "id"));
    t->set_name(str(team, "name"));
    if (auto it = team.find("member_subject_ids"); it != team.end() && it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) t->add_member_subject_ids(v.get<std::string>());
      }
    }
    t->set_lead_subject_id(str(team, "lead_subject_id"));
    t->set_version(int64(team, "version"));
    return callOrganizations(ctx, client, &AuthServiceClient::PutTeam, req);
  }
  if (action == "delete-team") {
    auth::v1::DeleteTeamRequest req;
    req.set_id(str(r, "id"));
    req.set_expected_version(int64(r, "expected_version"));
    req.set_request_id(str(r, "request_id"));
    return callOrganizations(ctx, client, &AuthServiceClient::DeleteTeam, req);
  }
  if (auto memberAction = auth::v1::CompanyAdminActionFromWord(action)) {
    auth::v1::ChangeCompanyAdminRequest req;
    req.set_request_id(str(r, "request_id"));
    req.set_action(*memberAction);
    req.set_subject_id(str(r, "subject_id"));
    req.set_email(str(r, "email"));
    req.set_role(str(r, "role"));
    req.set_invitation_id(str(r, "invitation_id"));
    req.set_expected_role(str(r, "expected_role"));
    return callOrganizations(ctx, client, &AuthServiceClient::ChangeCompanyAdmin, req);
  }
  return core::Error::New("Unknown organization action");
}

AuthResult App::SwitchOrganization(const core::Context& ctx) {
  trace("invalidateTerminal");
  if (!revokeTerminalDurably().LocalAuthorizationCleared) {
    return {AuthState{}, core::Error::New(identity::kSwitchTerminalError)};
  }
  trace("beginHuddleWindowAuthChange");
  std::function<void()> finish = beginHuddleWindowAuthChange();
  trace("discardStageDictation");
  discardStageDictation("");
  trace("stopNetworkCapture");
  stopNetworkCapture();
  trace("RealtimeStop");
  RealtimeStop();
  trace("clearPendingNotificationOpen");
  clearPendingNotificationOpen();
  if (!auth_ || !auth_->config().organizations) {
    AuthState state = GetAuthState(ctx);
    finish();
    return {state, core::Error::New("Clerk Organizations is not enabled for this app")};
  }
  trace("teardownLocalFS");
  teardownLocalFS(false);
  clearIdentity();
  trace("resetProductionDojoState");
  resetProductionDojoState();
  std::shared_ptr<connection::rpcScope> scope = backend_ ? backend_->scope : nullptr;
  trace("pause fence");
  if (scope) scope->pause();
  trace("sign in");
  // The previous session stays stored unless this sign-in completes. It waits for the browser
  // for as long as the call lasts: until it times out, or the App ends.
  core::Error err = auth_->signIn(ctx, "");
  trace("resume fence");
  if (scope) scope->resume();
  AuthState state = GetAuthState(ctx);
  finish();
  return {state, err};
}

void registerOrganizationOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("Organizations", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    return a->Organizations(ctx, *request);
  });
  b.Add("SwitchOrganization",
        [a](Ctx ctx, Args) { return authAnswer(a->SwitchOrganization(ctx)); });
}

}  // namespace tessaron::desktop

// Organisation administration through the auth service, and the organisation switch: a fresh
// interactive sign-in behind the paused organisation fence.
#include <chrono>

#include "backend/apijson/apijson.h"
#include "backend/services/user/api/auth_client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

using auth::v1::AuthServiceClient;

constexpr auto kOrganizationsTimeout = std::chrono::seconds(15);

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
  if (localMockPilotEnabled()) return mockPilotOrganizations(request);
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

  std::string action = stringField(r, "action");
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
    req.set_request_id(stringField(r, "request_id"));
    core::Json team =
        r.contains("team") && r["team"].is_object() ? r["team"] : core::Json::object();
    auth::v1::Team* t = req.mutable_team();
    t->set_id(stringField(team, "id"));
    t->set_name(stringField(team, "name"));
    for (const std::string& id : stringListField(team, "member_subject_ids")) {
      t->add_member_subject_ids(id);
    }
    t->set_lead_subject_id(stringField(team, "lead_subject_id"));
    t->set_version(intField<int64_t>(team, "version"));
    return callOrganizations(ctx, client, &AuthServiceClient::PutTeam, req);
  }
  if (action == "delete-team") {
    auth::v1::DeleteTeamRequest req;
    req.set_id(stringField(r, "id"));
    req.set_expected_version(intField<int64_t>(r, "expected_version"));
    req.set_request_id(stringField(r, "request_id"));
    return callOrganizations(ctx, client, &AuthServiceClient::DeleteTeam, req);
  }
  if (auto memberAction = auth::v1::CompanyAdminActionFromWord(action)) {
    auth::v1::ChangeCompanyAdminRequest req;
    req.set_request_id(stringField(r, "request_id"));
    req.set_action(*memberAction);
    req.set_subject_id(stringField(r, "subject_id"));
    req.set_email(stringField(r, "email"));
    req.set_role(stringField(r, "role"));
    req.set_invitation_id(stringField(r, "invitation_id"));
    req.set_expected_role(stringField(r, "expected_role"));
    return callOrganizations(ctx, client, &AuthServiceClient::ChangeCompanyAdmin, req);
  }
  return core::Error::New("Unknown organization action");
}

AuthResult App::SwitchOrganization(const core::Context& ctx) {
  IdentityRun run(ctx);
  core::Error err = organizationSwitch_.Execute(run, lifecycleTrace_);
  // The sign-in's failure comes with the state of the session still in force.
  return {std::move(run.state), err ? std::move(err) : std::move(run.signInErr)};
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

// Client companies and company enrolment over the tenancy service. The page receives the
// service's answers in the field-name record encoding (proto field names, zero values left out,
// 64-bit numbers as JSON numbers).
#include <chrono>

#include "backend/apijson/apijson.h"
#include "backend/services/tenancy/api/tenancy_client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/identity/identity.h"

namespace tessaron::desktop {
namespace {

using tenancy::v1::TenancyServiceClient;

const char kClientsUnavailable[] =
    "Client management is unavailable. Update the app and connect the backend.";

// The request of the page; a field the action does not use is ignored, a field of the wrong
// type reads as its zero value, as a lenient decoder of the page's own record would.
struct ClientRequest {
  // Which fields count depends on Action: "list" reads Offset, "resume" reads ID, "add" reads
  // RequestID, Name, OwnerEmail and Domains, and "update" reads ID, Version, Domains, State and
  // KMSKeyRef.
  std::string Action, ID, RequestID, Name, OwnerEmail, KMSKeyRef;
  std::vector<std::string> Domains;
  int64_t Version = 0;
  int32_t State = 0;
  int32_t Offset = 0;
};

ClientRequest readClientRequest(const core::Json& j) {
  ClientRequest r;
  // Anything but an object gives the zero request; its empty Action matches no branch in Clients,
  // so the page gets "Unknown client action."
  if (!j.is_object()) return r;
  r.Action = stringField(j, "action");
  r.ID = stringField(j, "id");
  r.RequestID = stringField(j, "request_id");
  r.Name = stringField(j, "name");
  r.OwnerEmail = stringField(j, "owner_email");
  r.KMSKeyRef = stringField(j, "kms_key_ref");
  r.Domains = stringListField(j, "domains");
  r.Version = intField<int64_t>(j, "version");
  r.State = intField<int32_t>(j, "state");
  r.Offset = intField<int32_t>(j, "offset");
  return r;
}

// Shared path of the four actions: the request and response types are deduced from the method
// pointer, so a new action needs only its request filled in. The answer is record text, or an
// error already worded for the page.
template <typename Request, typename Response>
core::Result<std::string> callClients(
    const core::Context& callCtx, TenancyServiceClient* client,
    grpc::Status (TenancyServiceClient::*method)(grpc::ClientContext*, const Request&, Response*),
    const Request& request) {
  auto [ctx, cancel] = core::Context::WithTimeout(callCtx, tenancy::v1::kClientsDeadline);
  auto response =
      connection::backendUnaryCall(client, method, ctx, request, tenancy::v1::kClientsDeadline);
  // Cancelled before the response is examined, so the failure and success paths both end the
  // timeout context.
  cancel();
  if (!response.ok()) return identity::clientRPCError(response.error());
  auto text = apijson::Marshal(*response, apijson::kClients);
  // The encoder's own error is dropped for a fixed sentence, unlike a failed call, whose error is
  // translated by clientRPCError.
  if (!text.ok()) return core::Error::New("Invalid client service response.");
  return *text;
}

}  // namespace

// The client is checked before the request is read, so without a backend even an unknown action
// answers kClientsUnavailable.
core::Result<std::string> App::Clients(const core::Context& ctx, const core::Json& requestJson) {
  TenancyServiceClient* client =
      backend_ ? backend_->client<tenancy::v1::TenancyService>() : nullptr;
  if (client == nullptr) return core::Error::New(kClientsUnavailable);
  ClientRequest r = readClientRequest(requestJson);
  if (r.Action == "list") {
    tenancy::v1::ListClientsRequest req;
    // The page chooses only the offset; the page size is fixed here, so the page must step by the
    // same constant to neither skip nor repeat clients.
    req.set_limit(tenancy::v1::kClientsPageSize);
    req.set_offset(r.Offset);
    return callClients(ctx, client, &TenancyServiceClient::ListClients, req);
  }
  if (r.Action == "resume") {
    tenancy::v1::SetupClientRequest req;
    req.set_id(r.ID);
    return callClients(ctx, client, &TenancyServiceClient::SetupClient, req);
  }
  if (r.Action == "update") {
    tenancy::v1::UpdateClientRequest req;
    req.set_id(r.ID);
    // The version comes from the page, and nothing here fills gaps from the stored client: an
    // omitted version goes out as 0, omitted domains as an empty list.
    req.set_expected_version(r.Version);
    for (const std::string& d : r.Domains) req.add_domains(d);
    req.set_state(static_cast<tenancy::v1::ClientState>(r.State));
    req.set_kms_key_ref(r.KMSKeyRef);
    return callClients(ctx, client, &TenancyServiceClient::UpdateClient, req);
  }
  if (r.Action == "add") {
    tenancy::v1::AddClientRequest req;
    // No id is generated here, so a repeated "add" carries the same request id only if the page
    // sends it again.
    req.set_request_id(r.RequestID);
    req.set_name(r.Name);
    req.set_owner_email(r.OwnerEmail);
    for (const std::string& d : r.Domains) req.add_domains(d);
    return callClients(ctx, client, &TenancyServiceClient::AddClient, req);
  }
  return core::Error::New("Unknown client action.");
}

// Failures come back inside an AuthState rather than as an error. Signed out, with organizations
// disabled or with no client, the state just read is returned and no enrolment call is made.
AuthState App::EnrollCompany(const core::Context& callCtx) {
  AuthState state = GetAuthState(callCtx);
  TenancyServiceClient* client =
      backend_ ? backend_->client<tenancy::v1::TenancyService>() : nullptr;
  if (!state.SignedIn || !state.OrganizationsEnabled || client == nullptr) return state;
  auto [ctx, cancel] = core::Context::WithTimeout(callCtx, tenancy::v1::kEnrollDeadline);
  auto answer = connection::backendUnaryCall(client, &TenancyServiceClient::EnrollClient, ctx,
                                             tenancy::v1::EnrollClientRequest(),
                                             tenancy::v1::kEnrollDeadline);
  cancel();
  if (!answer.ok()) {
    // Only Detail changes; the rest is the state read before the call.
    state.Detail = identity::clientRPCError(answer.error()).text();
    return state;
  }
  // Read again because the first state predates the enrolment call. The company name is added only
  // when the answer says eligible.
  AuthState fresh = GetAuthState(callCtx);
  if (answer->eligible()) fresh.EligibleCompany = answer->company_name();
  return fresh;
}

// The handlers keep a bare pointer to app, so app must outlive every call made through the
// bindings.
void registerClientOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("Clients", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    auto text = a->Clients(ctx, *request);
    if (!text.ok()) return text.error();
    // The record text is wrapped as one JSON string, not parsed into an object, so the page has to
    // decode it itself.
    return core::Json(*text);
  });
  b.Add("EnrollCompany",
        [a](Ctx ctx, Args) -> core::Result<core::Json> { return a->EnrollCompany(ctx).ToJson(); });
}

}  // namespace tessaron::desktop

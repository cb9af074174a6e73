// The thin wrappers: one unary call each with its fixed time-out.
#include "frontend/desktop/connection/agents.h"
#include "frontend/desktop/connection/dashboards.h"
#include "frontend/desktop/connection/meetings.h"
#include "frontend/desktop/connection/whoami.h"

namespace tessaron::connection {
namespace {

// Looks up the client of one service, and turns a missing backend into a null client so that no
// wrapper needs its own check. Service appears only in the return type and the body, so callers
// must name it explicitly.
template <typename Service>
typename Service::StubInterface* clientOf(const BackendClient* backend) {
  return backend ? backend->client<Service>() : nullptr;
}

}  // namespace

// Takes a plain pointer, unlike the wrapper classes below, which keep their backend in backend_.
// With a null backend the null client goes on to backendUnaryCall, and the caller gets
// ErrBackendNotConfigured.
core::Result<auth::v1::WhoAmIResponse> WhoAmI(BackendClient* backend, const core::Context& ctx) {
  return backendUnaryCall(clientOf<auth::v1::AuthService>(backend),
                          &auth::v1::AuthServiceClient::WhoAmI, ctx, auth::v1::WhoAmIRequest(),
                          kWhoAmITimeout);
}

// The request goes through unchanged; this wrapper adds only the choice of service, method and
// time-out.
core::Result<ingest::v1::ListMeetingsResponse> BackendMeetings::ListMeetings(
    const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) {
  return backendUnaryCall(clientOf<ingest::v1::IngestService>(backend_.get()),
                          &ingest::v1::IngestServiceClient::ListMeetings, ctx, request,
                          kMeetingsTimeout);
}

namespace dv1 = dashboards::v1;

// Takes no request from the caller and sends an empty one.
core::Result<dv1::ListViewsResponse> BackendDashboards::ListDashboardViews(
    const core::Context& ctx) {
  return backendUnaryCall(clientOf<dv1::DashboardsService>(backend_.get()),
                          &dv1::DashboardsServiceClient::ListViews, ctx, dv1::ListViewsRequest(),
                          kDashboardViewsTimeout);
}

// Shares its time-out with the listing above, so changing that constant moves both.
core::Result<dv1::SaveViewResponse> BackendDashboards::SaveDashboardView(
    const core::Context& ctx, const dv1::SaveViewRequest& request) {
  return backendUnaryCall(clientOf<dv1::DashboardsService>(backend_.get()),
                          &dv1::DashboardsServiceClient::SaveView, ctx, request,
                          kDashboardViewsTimeout);
}

// Uses a time-out constant of its own, so it can be tuned without touching the view calls.
core::Result<dv1::ExecuteDatasetsResponse> BackendDashboards::ExecuteDashboardDatasets(
    const core::Context& ctx, const dv1::ExecuteDatasetsRequest& request) {
  return backendUnaryCall(clientOf<dv1::DashboardsService>(backend_.get()),
                          &dv1::DashboardsServiceClient::ExecuteDatasets, ctx, request,
                          kDashboardDatasetsTimeout);
}

core::Result<dv1::ComposeViewResponse> BackendDashboards::ComposeDashboardView(
    const core::Context& ctx, const dv1::ComposeViewRequest& request) {
  return backendUnaryCall(clientOf<dv1::DashboardsService>(backend_.get()),
                          &dv1::DashboardsServiceClient::ComposeView, ctx, request,
                          kDashboardComposeTimeout);
}

// Defines one BackendAgents method from its bare name: for a method Foo it takes
// agents::v1::FooRequest, returns agents::v1::FooResponse and calls Foo on the client. A method
// whose message types break this naming cannot go in the list. The methods defined this way share
// kAgentsTimeout.
#define TESSARON_AGENTS_DEFINE(M)                                                                 \
  core::Result<agents::v1::M##Response> BackendAgents::M(const core::Context& ctx,                \
                                                         const agents::v1::M##Request& request) { \
    return backendUnaryCall(clientOf<agents::v1::AgentsService>(backend_.get()),                  \
                            &agents::AgentsServiceClient::M, ctx, request, kAgentsTimeout);       \
  }
// The list macro applies the definition to each of its names, so a name added there gets its body
// here without further code.
TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_DEFINE)
#undef TESSARON_AGENTS_DEFINE

}  // namespace tessaron::connection

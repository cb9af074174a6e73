// The thin wrappers: one unary call each with its fixed time-out.
#include "frontend/desktop/connection/agents.h"
#include "frontend/desktop/connection/meetings.h"
#include "frontend/desktop/connection/whoami.h"

namespace tessaron::connection {
namespace {

template <typename Service>
typename Service::StubInterface* clientOf(const BackendClient* backend) {
  return backend ? backend->client<Service>() : nullptr;
}

}  // namespace

core::Result<auth::v1::WhoAmIResponse> WhoAmI(BackendClient* backend, const core::Context& ctx) {
  return backendUnaryCall(clientOf<auth::v1::AuthService>(backend),
                          &auth::v1::AuthServiceClient::WhoAmI, ctx, auth::v1::WhoAmIRequest(),
                          kWhoAmITimeout);
}

core::Result<ingest::v1::ListMeetingsResponse> BackendMeetings::ListMeetings(
    const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) {
  return backendUnaryCall(clientOf<ingest::v1::IngestService>(backend_.get()),
                          &ingest::v1::IngestServiceClient::ListMeetings, ctx, request,
                          kMeetingsTimeout);
}

#define TESSARON_AGENTS_DEFINE(M)                                                                 \
  core::Result<agents::v1::M##Response> BackendAgents::M(const core::Context& ctx,                \
                                                         const agents::v1::M##Request& request) { \
    return backendUnaryCall(clientOf<agents::v1::AgentsService>(backend_.get()),                  \
                            &agents::AgentsServiceClient::M, ctx, request, kAgentsTimeout);       \
  }
TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_DEFINE)
#undef TESSARON_AGENTS_DEFINE

}  // namespace tessaron::connection

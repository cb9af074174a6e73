#include "backend/services/ingestion/api/client.h"

#include "backend/services/integrations/api/support/call_context.h"
#include "core/log.h"

namespace tessaron::ingest::v1 {

std::unique_ptr<IngestServiceClient> NewIngestServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return IngestService::NewStub(channel);
}

const google::protobuf::ServiceDescriptor* IngestServiceDescriptor() {
  return HandleWebhookRequest::descriptor()->file()->FindServiceByName("IngestService");
}

const std::vector<apisupport::HttpRoute>& IngestRoutes() {
  static const std::vector<apisupport::HttpRoute> routes = [] {
    auto r = apisupport::ReadHttpRoutes(IngestServiceDescriptor());
    if (!r.ok()) {
      core::Logf("ingest: %v", r.error());
      return std::vector<apisupport::HttpRoute>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

namespace {
[[maybe_unused]] const bool kRoutesBuilt = !IngestRoutes().empty();
}  // namespace

void SetRawBody(HandleWebhookRequest& request, std::string body) {
  request.set_body(std::move(body));
}

grpc::Status CallListMeetings(IngestServiceClient& client, const core::Context& ctx,
                              const ListMeetingsRequest& request, ListMeetingsResponse* response) {
  apisupport::CallContext call(ctx, kListMeetingsTimeout);
  grpc::Status st = call.ContextStatus();
  if (!st.ok()) return st;
  ListMeetingsResponse out;
  st = client.ListMeetings(call.get(), request, &out);
  if (st.ok()) *response = std::move(out);
  return st;
}

}  // namespace tessaron::ingest::v1

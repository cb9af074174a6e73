/*
 * Fills webhook bodies and runs ListMeetings under the sooner of the context's deadline and
 * kListMeetingsTimeout.
 */
#include "backend/services/ingestion/api/client.h"

namespace tessaron::ingest::v1 {

void SetRawBody(HandleWebhookRequest& request, std::string body) {
  request.set_body(std::move(body));
}

grpc::Status CallListMeetings(IngestServiceClient& client, const core::Context& ctx,
                              const ListMeetingsRequest& request, ListMeetingsResponse* response) {
  grpccall::CallContext call(ctx, kListMeetingsTimeout);
  grpc::Status st = call.ContextStatus();
  if (!st.ok()) return st;
  // The answer lands here and is moved over only on OK, so a failed call cannot disturb *response.
  ListMeetingsResponse out;
  st = client.ListMeetings(call.get(), request, &out);
  if (st.ok()) *response = std::move(out);
  return st;
}

}  // namespace tessaron::ingest::v1

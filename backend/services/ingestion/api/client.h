// The client of the backend's ingestion service, the raw-body hook of its webhook request, and
// the meetings call the desktop makes. The backend connection makes one client and holds it
// for its life; a client holds nothing but that connection. Every operation is one unary call
// that returns the call's status unchanged and never retries. Thread-safe.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/ingestion/api/ingest.grpc.pb.h"
#include "backend/services/integrations/api/support/http_route.h"
#include "core/context.h"

namespace tessaron::ingest::v1 {

using IngestServiceClient = IngestService::StubInterface;

std::unique_ptr<IngestServiceClient> NewIngestServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

const google::protobuf::ServiceDescriptor* IngestServiceDescriptor();

// The HTTP-gateway route of HandleWebhook, built once. Nothing in the desktop serves it.
const std::vector<apisupport::HttpRoute>& IngestRoutes();

// Makes body the request's body, replacing any earlier one, unparsed, unchecked and unbounded;
// provider and connection_id stay as they are. The bytes are moved in, not copied, so an HTTP
// front end keeps the provider's raw request body whole.
void SetRawBody(HandleWebhookRequest& request, std::string body);

// How long the desktop waits for the meetings list.
inline constexpr std::chrono::seconds kListMeetingsTimeout{30};

// ListMeetings under ctx and at most kListMeetingsTimeout. The status is the call's (CANCELLED
// or DEADLINE_EXCEEDED without a call when ctx has already ended); *response is filled only
// with OK. An empty list is a success.
grpc::Status CallListMeetings(IngestServiceClient& client, const core::Context& ctx,
                              const ListMeetingsRequest& request, ListMeetingsResponse* response);

}  // namespace tessaron::ingest::v1

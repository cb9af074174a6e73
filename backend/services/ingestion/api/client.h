// The client of the backend's ingestion service, the raw-body hook of its webhook request, and
// the meetings call the desktop makes. The backend connection makes one client and holds it
// for its life; a client holds nothing but that connection. Every operation is one unary call
// that returns the call's status unchanged and never retries. Thread-safe.
#pragma once

#include <chrono>
#include <string>

#include "backend/grpccall/grpccall.h"
#include "backend/services/ingestion/api/ingest.grpc.pb.h"
#include "core/context.h"

namespace tessaron::ingest::v1 {

using IngestServiceClient = grpccall::Client<IngestService>;
inline constexpr auto& NewIngestServiceClient = grpccall::NewClient<IngestService>;
inline constexpr auto& IngestServiceDescriptor = grpccall::ServiceDescriptor<IngestService>;

// The HTTP-gateway route of HandleWebhook, built once. Nothing in the desktop serves it.
inline constexpr auto& IngestRoutes = grpccall::ServiceRoutes<IngestService>;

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

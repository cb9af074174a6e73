// Workflow webhook triggers: the delivery request's raw-body setter and compiled route (used by
// the backend's HTTP front end; the desktop serves neither), and the answer the Work gateway
// gives the interface after "issue-webhook", "get-webhook" and "revoke-webhook".
//
// Pure and thread-safe; the route is compiled once, on first use.
#pragma once

#include <string>
#include <string_view>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/client.h"
#include "backend/services/work/api/work_webhook.pb.h"
#include "core/result.h"

namespace tessaron::workv1 {

// Stores the HTTP request's raw body as `body`, replacing any earlier one, and leaves every
// other field as it was. The bytes are taken as they are: moved in, not decoded or measured.
// (A free function: generated message classes take no added methods.)
void SetRawBody(pb::DeliverWorkflowWebhookRequest& request, std::string raw_body);

// POST "/webhooks/workflows/{hook_id}", the whole request as the body.
core::Result<grpccall::HttpRoute> DeliveryRoute();

// The gateway's answer {"active", "hook_id", "key", "url"}, in that order. `url` is the backend's
// public origin followed by the path, or empty when the backend gave none; a path that does not
// begin with "/" would change the address's host and is an invalid reply (INTERNAL
// kInvalidResponse).
core::Result<std::string> IssuedWebhookJson(const pb::IssueWorkflowWebhookResponse& reply,
                                            std::string_view public_origin);
core::Result<std::string> WebhookStateJson(const pb::GetWorkflowWebhookResponse& reply,
                                           std::string_view public_origin);
// After a revocation: all three texts empty, inactive.
std::string RevokedWebhookJson();

}  // namespace tessaron::workv1

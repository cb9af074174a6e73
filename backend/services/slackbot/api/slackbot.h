// The Slack bot service's schema (no client: nothing in the desktop calls it), the raw-body
// hook of its interactions webhook and the webhook's HTTP route. Immutable; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/slackbot/api/slackbot.pb.h"

namespace tessaron::slackbot::v1 {

const google::protobuf::ServiceDescriptor* SlackbotServiceDescriptor();

// The HTTP-gateway route of HandleInteraction, built once. Nothing in the desktop serves it.
const std::vector<grpccall::HttpRoute>& SlackbotRoutes();

// Makes body the request's body: the same bytes, moved in rather than copied, never parsed.
// The hook through which an HTTP front end hands Slack's raw interaction body to the service.
void SetRawBody(HandleInteractionRequest& request, std::string body);

}  // namespace tessaron::slackbot::v1

#include "backend/services/slackbot/api/slackbot.h"

namespace tessaron::slackbot::v1 {

// The schema has no generated client, so the service is found through its file.
const google::protobuf::ServiceDescriptor* SlackbotServiceDescriptor() {
  return HandleInteractionRequest::descriptor()->file()->FindServiceByName("SlackbotService");
}

const std::vector<grpccall::HttpRoute>& SlackbotRoutes() {
  static const std::vector<grpccall::HttpRoute> routes =
      grpccall::ReadHttpRoutesOrLog(SlackbotServiceDescriptor());
  return routes;
}

void SetRawBody(HandleInteractionRequest& request, std::string body) {
  request.set_body(std::move(body));
}

}  // namespace tessaron::slackbot::v1

#include "backend/services/slackbot/api/slackbot.h"

#include "core/log.h"

namespace tessaron::slackbot::v1 {

const google::protobuf::ServiceDescriptor* SlackbotServiceDescriptor() {
  return HandleInteractionRequest::descriptor()->file()->FindServiceByName("SlackbotService");
}

const std::vector<apisupport::HttpRoute>& SlackbotRoutes() {
  static const std::vector<apisupport::HttpRoute> routes = [] {
    auto r = apisupport::ReadHttpRoutes(SlackbotServiceDescriptor());
    if (!r.ok()) {
      core::Logf("slackbot: %v", r.error());
      return std::vector<apisupport::HttpRoute>{};
    }
    return std::move(r).value();
  }();
  return routes;
}

namespace {
[[maybe_unused]] const bool kRoutesBuilt = !SlackbotRoutes().empty();
}  // namespace

void SetRawBody(HandleInteractionRequest& request, std::string body) {
  request.set_body(std::move(body));
}

}  // namespace tessaron::slackbot::v1

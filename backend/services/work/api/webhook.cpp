/*
 * Turns the backend's webhook replies into the single JSON shape the interface reads, and looks up
 * the HTTP route of the delivery method. Issue and state replies pass their path through Url,
 * which may refuse it, and then through Answer; a revocation has no reply to check and goes
 * straight to Answer. The compiled route is the only thing kept between calls.
 */
#include "backend/services/work/api/webhook.h"

#include "core/json.h"

namespace tessaron::workv1 {

namespace {

core::Result<std::string> Url(std::string_view origin, std::string_view path) {
  if (path.empty()) return std::string();
  if (path.front() != '/') return Refusal(grpc::StatusCode::INTERNAL, kInvalidResponse);
  return std::string(origin) + std::string(path);
}

std::string Answer(const std::string& hook_id, const std::string& url, const std::string& key,
                   bool active) {
  core::Json answer = core::Json::object();
  answer["active"] = active;
  answer["hook_id"] = hook_id;
  answer["key"] = key;
  answer["url"] = url;
  return core::WriteJsonOrNull(answer);
}

}  // namespace

void SetRawBody(pb::DeliverWorkflowWebhookRequest& request, std::string raw_body) {
  request.set_body(std::move(raw_body));
}

core::Result<grpccall::HttpRoute> DeliveryRoute() {
  // The first result is kept for the life of the process, a failure included, so later calls
  // repeat the same error.
  static const core::Result<std::vector<grpccall::HttpRoute>> routes = grpccall::ReadHttpRoutes(
      pb::DeliverWorkflowWebhookRequest::descriptor()->file()->FindServiceByName(
          "WorkflowWebhookService"));
  if (!routes.ok()) return routes.error();
  if (routes->size() != 1) return core::Error::New("work: the webhook service has no route");
  return routes->front();
}

core::Result<std::string> IssuedWebhookJson(const pb::IssueWorkflowWebhookResponse& reply,
                                            std::string_view public_origin) {
  auto url = Url(public_origin, reply.path());
  if (!url.ok()) return url.error();
  return Answer(reply.hook_id(), *url, reply.key(), true);
}

core::Result<std::string> WebhookStateJson(const pb::GetWorkflowWebhookResponse& reply,
                                           std::string_view public_origin) {
  auto url = Url(public_origin, reply.path());
  if (!url.ok()) return url.error();
  // Only the issuing answer carries the key; here the member is present but empty.
  return Answer(reply.hook_id(), *url, "", reply.active());
}

std::string RevokedWebhookJson() { return Answer("", "", "", false); }

}  // namespace tessaron::workv1

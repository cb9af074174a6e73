// Draft review tasks: a message the pilot drafted for another person becomes a review task of
// the Inbox, never a sent message.
#include <string>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "frontend/desktop/pilotchat/workbridge.h"

namespace tessaron::pilotchat {

core::Result<std::string> PilotChat::queueBackendDraftTaskWithPayload(
    const core::Context& ctx, std::string_view title, std::string_view destination,
    std::string_view body, std::string_view payload) const {
  std::shared_ptr<WorkStub> client =
      deps_.workBridge.workClient ? deps_.workBridge.workClient() : nullptr;
  if (!client) return core::Error::New("work service is unavailable");
  std::string t = core::nonEmptyString(title, "Review draft");
  // Both limits apply, characters first: 200 characters of three bytes each are 600 bytes, which
  // the next step cuts to 240 bytes, or 80 characters.
  if (core::RuneCount(t) > 200) t = core::FirstRunes(t, 200);
  t = clipUTF8Bytes(t, 240);
  if (t.empty()) t = "Review draft";
  std::string dest = clipUTF8Bytes(core::nonEmptyString(destination, "Inbox review"), 240);
  std::string b = clipUTF8Bytes(body, 15000);
  std::string bytes(payload);
  // A given payload is sent as it stands. The default one is built from the clipped title,
  // destination and body, so it agrees with the request's own fields.
  if (bytes.empty()) {
    core::Json def = core::Json::object();
    def["kind"] = "inbound_reply";
    def["local_exec"] = true;
    def["recipient"] = dest;
    def["destination"] = dest;
    def["subject"] = t;
    def["content"] = b;
    def["on_approve"] =
        "Approve draft for 1-click review and manual send (Tessaron never auto-sends)";
    auto encoded = core::WriteJson(sortedKeys(def));
    if (!encoded.ok()) return encoded.error();
    bytes = std::move(*encoded);
  }
  work::v1::CreateTaskRequest req;
  // The id is random, so two calls with the same draft carry different request ids.
  req.set_request_id(core::NewUuidV4().String());
  req.set_kind(work::v1::TASK_KIND_REVIEW);
  req.set_title(t);
  req.set_body(b);
  req.set_review_payload_json(bytes);
  auto res = grpccall::Unary(*client, &WorkStub::CreateTask, ctx, req, std::nullopt);
  if (!res.ok()) return res.error();
  // Announced only once the backend has accepted the task; the error returns above leave listeners
  // undisturbed.
  emitProductionWorkChanged();
  // An answer without a task still counts as success and gives an empty id.
  return res->has_task() ? res->task().id() : std::string();
}

}  // namespace tessaron::pilotchat

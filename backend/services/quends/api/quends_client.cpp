#include "backend/services/quends/api/quends_client.h"

namespace tessaron::quends::v1 {

bool IsGatewayMethod(std::string_view method) {
  if (method.empty() || method.front() == '/') return false;  // a method name, not a path
  if (grpccall::FindMethod<QuendsService>(method) == nullptr) return false;
  return method != "GetHuddleBriefContext" && method != "HandleWebhook" && method != "Reconcile";
}

bool IsPilotGatedMethod(std::string_view method) {
  return method == "InviteHuddle" || method == "SendHuddleMessage" ||
         method == "ListHuddleMessages" || method == "ListHuddleInvitations";
}

bool HuddleIsOpen(HuddleState state) {
  return state == HUDDLE_STATE_PROVISIONING || state == HUDDLE_STATE_READY ||
         state == HUDDLE_STATE_ACTIVE;
}

bool HuddleIsJoinable(HuddleState state) {
  return state == HUDDLE_STATE_READY || state == HUDDLE_STATE_ACTIVE;
}

bool HuddleIsFinal(HuddleState state) {
  return state == HUDDLE_STATE_ENDED || state == HUDDLE_STATE_FAILED;
}

bool CaptureIsFinal(CaptureState state) {
  return state == CAPTURE_STATE_READY || state == CAPTURE_STATE_FAILED;
}

}  // namespace tessaron::quends::v1

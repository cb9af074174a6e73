/*
 * Checks request ids, notification ids and delivery values for the desktop, in functions that keep
 * no state.
 */
#include "backend/services/notifications/api/notifications_client.h"

#include "core/crypto.h"

namespace tessaron::notifications::v1 {

bool ValidTestRequestId(std::string_view request_id) {
  auto parsed = core::Uuid::Parse(request_id);
  return parsed.ok() && !parsed->IsNil();
}

std::vector<std::string> ServiceNotificationIds(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    // rfind at position 0 tests the prefix only: "access:req-7" is dropped, "xaccess:3" stays.
    if (id.rfind("access:", 0) != 0) out.push_back(id);
  }
  return out;
}

bool WantsBanner(const Notification& notification) {
  return notification.delivery().empty() || notification.delivery() == "banner";
}

}  // namespace tessaron::notifications::v1

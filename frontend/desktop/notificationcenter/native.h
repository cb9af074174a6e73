// The operating system's side of the notification centre, as one narrow interface: whether
// banners may be shown, the device's notification identifier, showing one banner, asking for and
// opening the notification permission, and the taskbar badge number. The desktop integration
// implements it for the platform; tests use the in-process fake of the package's test support.
//
// Thread-safety: implementations are called from the notification manager's task, from interface
// tasks and from the realtime supervisor at once, and must be safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/services/notifications/api/notifications.pb.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::notificationcenter {

class Native {
 public:
  virtual ~Native() = default;

  // Whether the system lets the program show its notifications now.
  virtual bool BannersAllowed() = 0;
  // The device's notification identifier, a UUID kept per user. An implementation that creates
  // or replaces it calls markNotificationDeviceCreated() before returning it.
  virtual core::Result<std::string> DeviceIdentifier() = 0;
  // Shows one notification as a banner for the signed-in organisation.
  virtual core::Error ShowBanner(const notifications::v1::Notification& notification,
                                 std::string_view organizationID) = 0;
  // Asks the system for permission to show notifications; the outcome is read back with
  // BannersAllowed.
  virtual core::Error RequestPermission(const core::Context& ctx) = 0;
  // Opens the system's notification settings for the program.
  virtual core::Error OpenSettings() = 0;
  // Draws the badge number on the taskbar entry; 0 clears it.
  virtual core::Error SetBadge(int64_t count) = 0;
};

// "allowed" when the system allows the program's notifications, "denied" otherwise.
std::string_view nativeNotificationPermission(Native& native);

// The process-wide flag that a device identifier was just created: set by the identifier's
// keeper, read and cleared in one step by the notification manager's new-device hook.
void markNotificationDeviceCreated();
bool consumeNotificationDeviceCreated();

}  // namespace tessaron::notificationcenter

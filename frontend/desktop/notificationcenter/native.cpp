/*
 * Turns the banner permission into a word and keeps a process-wide atomic flag whose exchange
 * hands a mark to one consumer, even when callers race.
 */
#include "frontend/desktop/notificationcenter/native.h"

#include <atomic>

namespace tessaron::notificationcenter {
namespace {

std::atomic<bool> g_deviceCreated{false};

}  // namespace

std::string_view nativeNotificationPermission(Native& native) {
  return native.BannersAllowed() ? "allowed" : "denied";
}

void markNotificationDeviceCreated() { g_deviceCreated.store(true); }

bool consumeNotificationDeviceCreated() { return g_deviceCreated.exchange(false); }

}  // namespace tessaron::notificationcenter

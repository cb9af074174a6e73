// Native notifications, the power-resume observer and the realtime and notification managers.
#include "core/mutex.h"
#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {
namespace {

core::Mutex g_handlerMu;
NotificationOpenHandler g_openHandler TESSARON_GUARDED_BY(g_handlerMu);

}  // namespace

void setNativeNotificationOpenHandler(NotificationOpenHandler handler) {
  core::MutexLock lock(g_handlerMu);
  g_openHandler = std::move(handler);
}

void App::startNativeNotifications(const window::WindowContext& /*wctx*/) {}

void App::stopNativeNotifications() {}

void App::startOSWakeObserver(const window::WindowContext& /*wctx*/) {}

void App::stopOSWakeObserver() {}

void App::handleOSWake() {}

void App::RealtimeStop() {}

// No pending notification target is kept yet.
void App::clearPendingNotificationOpen() {}

// No badge or attention state is kept yet.
void App::resetNotificationState(const std::string& /*epoch*/) {}

void App::receiveNotificationOpen(const std::string& /*service*/, const std::string& /*action*/,
                                  const std::string& /*sourceID*/, const std::string& /*runID*/,
                                  const std::string& /*organizationID*/) {}

}  // namespace tessaron::desktop

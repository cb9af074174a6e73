// Native notifications, the power-resume observer and the realtime and notification managers.
#include <mutex>

#include "frontend/desktop/app.h"

namespace tessaron::desktop {
namespace {

std::mutex g_handlerMu;
NotificationOpenHandler g_openHandler;  // guarded by g_handlerMu

std::mutex g_wakeMu;
std::function<void()> g_onWake;  // guarded by g_wakeMu

}  // namespace

void setNativeNotificationOpenHandler(NotificationOpenHandler handler) {
  std::lock_guard<std::mutex> lock(g_handlerMu);
  g_openHandler = std::move(handler);
}

void startNativeNotifications(const window::WindowContext& /*wctx*/) {}

void stopNativeNotifications() {}

void startOSWakeObserver(const window::WindowContext& /*wctx*/, std::function<void()> onWake) {
  std::lock_guard<std::mutex> lock(g_wakeMu);
  g_onWake = std::move(onWake);
}

void stopOSWakeObserver() {
  std::lock_guard<std::mutex> lock(g_wakeMu);
  g_onWake = nullptr;
}

void App::handleOSWake() {}

void App::RealtimeStop() {}

void App::notifyUpdateRequired(int64_t /*minimumBuild*/) {}

void App::receiveNotificationOpen(const std::string& /*service*/, const std::string& /*action*/,
                                  const std::string& /*sourceID*/, const std::string& /*runID*/,
                                  const std::string& /*organizationID*/) {}

}  // namespace tessaron::desktop

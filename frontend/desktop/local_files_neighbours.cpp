// What local files use of the subsystems that consume them (local search, the chat dojo, the
// browser connector, the pilot's tools). Each does nothing until its owner builds it; tests
// put stand-ins in their place (NeighbourSeams).
#include "core/format.h"
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::recordLocalFSEventToChatDojo(std::string_view name, const core::Json& payload) {
  if (localfsSeams_.recordLocalFSEventToChatDojo) {
    localfsSeams_.recordLocalFSEventToChatDojo(name, payload);
  }
}

void App::resetChatDojo() {
  if (localfsSeams_.resetChatDojo) localfsSeams_.resetChatDojo();
}

void App::clearBrowserNeedsLogin() {
  if (localfsSeams_.clearBrowserNeedsLogin) localfsSeams_.clearBrowserNeedsLogin();
}

void App::clearPilotDashboards() {
  if (localfsSeams_.clearPilotDashboards) localfsSeams_.clearPilotDashboards();
}

}  // namespace tessaron::desktop

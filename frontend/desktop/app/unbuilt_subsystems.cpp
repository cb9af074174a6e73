// What App forwards to the subsystems that are not built yet: each body below does nothing, or
// calls the stand-in a test puts in its place (NeighbourSeams), until its owner's package gives
// it the real work. Kept in one file so that a theme's real file appears when its subsystem does.

#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {

// ---------------------------------------------------------------------------------------------
// The production chat state of the pilot.

// The pilot's engine holds the production chat state; tests stand in (NeighbourSeams).
void App::resetProductionDojoState() {
  if (localfsSeams_.resetProductionDojoState) {
    localfsSeams_.resetProductionDojoState();
    return;
  }
  if (pilotchat::PilotChat* chat = pilotChatIfMade()) chat->resetProductionDojoState();
}

}  // namespace tessaron::desktop

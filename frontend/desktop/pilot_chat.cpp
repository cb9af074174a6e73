// The production chat state of the pilot and the drafts it has approved.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

// No chat turns, actions or drafts are held yet; tests stand in (NeighbourSeams).
void App::resetProductionDojoState() {
  if (localfsSeams_.resetProductionDojoState) localfsSeams_.resetProductionDojoState();
}

// Nothing writes approved drafts yet.
void App::wipeApprovedDraftsDir() {
  if (localfsSeams_.wipeApprovedDraftsDir) localfsSeams_.wipeApprovedDraftsDir();
}

}  // namespace tessaron::desktop

// The production chat state of the pilot and the drafts it has approved.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

// No chat turns, actions or drafts are held yet.
void App::resetProductionDojoState() {}

// Nothing writes approved drafts yet.
void App::wipeApprovedDraftsDir() {}

}  // namespace tessaron::desktop

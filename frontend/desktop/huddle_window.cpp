// The detached huddle window and the dictation surfaces.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::discardStageDictation(const std::string& /*sessionID*/) {}

void App::stopHuddleWindow() {}

}  // namespace tessaron::desktop

// Deep-link intake: links from the command line, a second launch or the desktop.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::receiveLink(const std::string& /*link*/) {}

}  // namespace tessaron::desktop

// The browser connector's broker and command runner as App starts and stops them.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::startBrowserConnector(const window::WindowContext& /*wctx*/) {}

void App::stopBrowserConnector() {}

}  // namespace tessaron::desktop

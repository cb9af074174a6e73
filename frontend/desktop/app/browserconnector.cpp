// The browser connector as App holds it: its change notice "browser:changed", emitted only
// while the connector runs.
#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {

void App::startBrowserConnector(const window::WindowContext& /*wctx*/) {
  browser_.setNotify([this] { emitEvent("browser:changed", nullptr); });
}

void App::stopBrowserConnector() { browser_.clearNotify(); }

void App::emitBrowserChanged() { browser_.emitChanged(); }

}  // namespace tessaron::desktop

// The updater: the update-install gate, automatic checks and the manual check.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::updaterReady(const window::WindowContext& /*wctx*/) {}

void sparkleCheckForUpdates() {}

void stopWindowsUpdater() {}

}  // namespace tessaron::desktop

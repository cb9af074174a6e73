// The work runner: the pollers that run scheduled work on this device.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::startWorkRunner(const window::WindowContext& /*wctx*/) {}

void App::stopWorkRunner() {}

}  // namespace tessaron::desktop

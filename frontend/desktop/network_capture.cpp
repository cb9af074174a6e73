// Network capture.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::stopNetworkCapture() {}

}  // namespace tessaron::desktop

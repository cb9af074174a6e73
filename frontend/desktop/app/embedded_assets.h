// The web interface (page/dist) compiled into the executable by the build.
#pragma once

#include "platform/window/window.h"

namespace tessaron::desktop {

// Defined in the generated source the executable is linked with; libraries never see it.
const window::AssetTable& embeddedInterfaceAssets();

}  // namespace tessaron::desktop

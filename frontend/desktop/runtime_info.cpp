// The about-and-diagnostics record the interface shows.
#include "core/buildinfo.h"
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

core::Json App::GetRuntimeInfo() {
  // The build part; what only the running program knows (user, git details, endpoints, updater)
  // is added here by the runtime information unit.
  return core::ToJson(core::binaryRuntimeInfo());
}

}  // namespace tessaron::desktop

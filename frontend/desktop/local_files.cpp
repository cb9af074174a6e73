// Local file access: the local-folder service, its watchers and the identity's local data.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::initLocalFS() {}

void App::ensureLocalFSService() {}

void App::teardownLocalFS(bool /*wipe*/) {}

void App::emitLocalFSEvent(std::string_view name, const core::Json& payload) {
  emitEvent(name, payload);
}

}  // namespace tessaron::desktop

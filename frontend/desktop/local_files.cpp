// Local file access: the local-folder service, its watchers and the identity's local data.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::initLocalFS() {}

void App::ensureLocalFSService() {}

// The local-folder service and its watchers are not kept yet; the ingest status is.
void App::teardownLocalFS(bool wipe) { teardownIngest(wipe); }

// No folder policy is kept per identity yet.
void App::hydrateLocalFSForIdentity(const std::string& /*tenant*/, const std::string& /*subject*/,
                                    uint64_t /*generation*/, bool /*checkGeneration*/) {}

void App::emitLocalFSEvent(std::string_view name, const core::Json& payload) {
  emitEvent(name, payload);
}

}  // namespace tessaron::desktop

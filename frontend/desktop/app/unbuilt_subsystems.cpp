// What App forwards to the subsystems that are not built yet: each body below does nothing, or
// calls the stand-in a test puts in its place (NeighbourSeams), until its owner's package gives
// it the real work. Kept in one file so that a theme's real file appears when its subsystem does.

#include "backend/services/work/api/client.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {

// ---------------------------------------------------------------------------------------------
// Network capture.

void App::stopNetworkCapture() {}

// ---------------------------------------------------------------------------------------------
// The production chat state of the pilot.

// The pilot's engine holds the production chat state; tests stand in (NeighbourSeams).
void App::resetProductionDojoState() {
  if (localfsSeams_.resetProductionDojoState) {
    localfsSeams_.resetProductionDojoState();
    return;
  }
  if (pilotchat::PilotChat* chat = pilotChatIfMade()) chat->resetProductionDojoState();
}

// ---------------------------------------------------------------------------------------------
// The updater: the update-install gate, automatic checks and the manual check.

namespace {

// The updater of this platform is not built: a manual check has nothing to ask.
void startInteractiveUpdateCheck() {}

}  // namespace

void App::updaterReady(const window::WindowContext& /*wctx*/) {}

void App::CheckForUpdates(const core::Context& /*ctx*/) { startInteractiveUpdateCheck(); }

void App::stopUpdater() {}

void registerUpdaterOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("CheckForUpdates",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          a->CheckForUpdates(ctx);
          return core::Json(nullptr);
        });
}

// ---------------------------------------------------------------------------------------------
// What the local engine's operations use of the tool radar. It does what its subsystem does
// when it has nothing to say (no refresh), until its owner builds it; tests stand in
// (NeighbourSeams).

void App::refreshHarnessTools(localengine::CompanyHarness* company,
                              localengine::UserHarness* user) {
  if (localfsSeams_.refreshHarnessTools) localfsSeams_.refreshHarnessTools(company, user);
}

}  // namespace tessaron::desktop

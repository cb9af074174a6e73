// The updater: the update-install gate, automatic checks and the manual check.
#include "frontend/desktop/app.h"
#include "frontend/desktop/operations.h"

namespace tessaron::desktop {
namespace {

// The updater of this platform is not built: a manual check has nothing to ask.
void sparkleCheckForUpdates() {}

}  // namespace

void App::updaterReady(const window::WindowContext& /*wctx*/) {}

void App::CheckForUpdates(const core::Context& /*ctx*/) { sparkleCheckForUpdates(); }

void App::stopWindowsUpdater() {}

void registerUpdaterOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("CheckForUpdates",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          a->CheckForUpdates(ctx);
          return core::Json(nullptr);
        });
}

}  // namespace tessaron::desktop

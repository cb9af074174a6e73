// App's operations of the updater: the page-loaded hook that binds the install gate and starts
// the updater, the manual check, the required update and its retry, the install answer, the stop,
// and the record the runtime information shows. The updater's state is the process's
// (updates::processUpdates): the update library's callbacks carry no argument and the library is
// loaded once per process.
#include "frontend/desktop/updates/updates.h"

#include <signal.h>
#include <unistd.h>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/whoami.h"

namespace tessaron::desktop {
namespace {

// The window shell closes on SIGTERM as on the user's close, with the whole shut-down hook.
void quitApplication() { ::kill(::getpid(), SIGTERM); }

}  // namespace

void App::updaterReady(const window::WindowContext& wctx) {
  updates::ProcessUpdates& s = updates::processUpdates();
  s.gate.configure(
      [wctx](std::string_view event, const core::Json& payload) { wctx.Emit(event, payload); },
      quitApplication);
  s.updater.startUpdater();
}

void App::CheckForUpdates(const core::Context& /*ctx*/) {
  updates::processUpdates().updater.startInteractiveUpdateCheck();
}

void App::stopUpdater() { updates::processUpdates().updater.stopUpdater(); }

void App::notifyUpdateRequired(int64_t minimumBuild) {
  updates::ProcessUpdates& s = updates::processUpdates();
  window::WindowContext wctx = windowContext();
  if (wctx.valid()) {
    s.forced.setNotifierOnce(
        [wctx](std::string_view event, const core::Json& payload) { wctx.Emit(event, payload); });
  }
  s.forced.notifyUpdateRequired(minimumBuild);
}

bool App::RetryForcedUpdate(const core::Context& /*ctx*/) {
  updates::ProcessUpdates& s = updates::processUpdates();
  return s.forced.retry([this] { return probeBackend(); }, [&s] { s.forced.startAttempt(); });
}

core::Error App::probeBackend() {
  if (!backend_) {
    return grpccall::StatusError(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "backend is not configured"));
  }
  return connection::WhoAmI(backend_.get(), core::Context::Background()).error();
}

void App::ConfirmUpdateInstall(const std::string& requestID, bool yes) {
  updates::processUpdates().gate.confirm(requestID, yes);
}

core::Json App::updatesRecord() {
  updates::ProcessUpdates& s = updates::processUpdates();
  updates::UpdateInfo info = s.updater.updaterInfo();
  auto [minimum, detail] = s.forced.state();
  info.RequiredBuild = minimum;
  info.RequiredDetail = detail;
  return core::Json(info);
}

void registerUpdaterOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("CheckForUpdates",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          a->CheckForUpdates(ctx);
          return core::Json(nullptr);
        });
  b.Add("RetryForcedUpdate",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return core::Json(a->RetryForcedUpdate(ctx));
        });
  b.Add("ConfirmUpdateInstall",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto id = stringArg(args, 0);
          if (!id.ok()) return id.error();
          auto yes = boolArg(args, 1);
          if (!yes.ok()) return yes.error();
          a->ConfirmUpdateInstall(*id, *yes);
          return core::Json(nullptr);
        });
}

}  // namespace tessaron::desktop

// App's operations of the updater: the page-loaded hook that binds the install gate and starts
// the updater, the manual check, the required update and its retry, the install answer, the stop,
// and the record the runtime information shows. The updater's state is process-wide: the update
// library's callbacks carry no argument and the library is loaded once per process.
#include "frontend/desktop/updates/updates.h"

#include <signal.h>
#include <unistd.h>

#include "backend/grpccall/grpccall.h"
#include "core/files.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/whoami.h"

namespace tessaron::desktop {
namespace {

struct UpdatesState {
  updates::InstallGate gate;
  updates::Updater updater{
      updates::buildUpdateConfig(), gate,
      updates::Updater::Deps{.executable = [] { return core::ExecutablePath(); }}};
  updates::ForcedUpdate forced{gate, forcedDeps(updater)};

  static updates::ForcedUpdate::Deps forcedDeps(updates::Updater& u) {
    updates::UpdateConfig config = updates::buildUpdateConfig();
    updates::ForcedUpdate::Deps d;
    d.canUpdate = [&u] { return u.updaterInfo().Enabled; };
    d.started = [&u] { return u.updaterStarted(); };
    d.info = [&u] { return u.updaterInfo(); };
    d.check = [&u] { u.startInteractiveUpdateCheck(); };
    d.installerURL = config.installerURL;
    d.build = config.build;
    d.version = config.version;
    d.channel = config.channel;
    return d;
  }
};

UpdatesState& updatesState() {
  static UpdatesState state;
  return state;
}

// The window shell closes on SIGTERM as on the user's close, with the whole shut-down hook.
void quitApplication() { ::kill(::getpid(), SIGTERM); }

}  // namespace

void App::updaterReady(const window::WindowContext& wctx) {
  UpdatesState& s = updatesState();
  s.gate.configure(
      [wctx](std::string_view event, const core::Json& payload) { wctx.Emit(event, payload); },
      quitApplication);
  s.updater.startUpdater();
}

void App::CheckForUpdates(const core::Context& /*ctx*/) {
  updatesState().updater.startInteractiveUpdateCheck();
}

void App::stopUpdater() { updatesState().updater.stopUpdater(); }

void App::notifyUpdateRequired(int64_t minimumBuild) {
  UpdatesState& s = updatesState();
  window::WindowContext wctx = windowContext();
  if (wctx.valid()) {
    s.forced.setNotifierOnce(
        [wctx](std::string_view event, const core::Json& payload) { wctx.Emit(event, payload); });
  }
  s.forced.notifyUpdateRequired(minimumBuild);
}

bool App::RetryForcedUpdate(const core::Context& /*ctx*/) {
  UpdatesState& s = updatesState();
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
  updatesState().gate.confirm(requestID, yes);
}

core::Json App::updatesRecord() {
  UpdatesState& s = updatesState();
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

// The terminal runner: its supervisor and the invalidation of the device's terminal access.
#include "frontend/desktop/app/app.h"

namespace tessaron::desktop {

core::Json ToJson(const TerminalRevocation& r) {
  core::Json j = core::Json::object();
  j["local_stopped"] = r.LocalStopped;
  j["backend_revocation"] = r.BackendRevocation;
  j["local_authorization_cleared"] = r.LocalAuthorizationCleared;
  if (!r.SourceID.empty()) j["source_id"] = r.SourceID;
  return j;
}

void App::startTerminalRunner(const window::WindowContext& /*wctx*/) {}

TerminalRevocation App::invalidateTerminal(bool durable) {
  // The same invalidation, under the terminal's lifecycle lock.
  core::MutexLock lock(terminalInit_);
  return invalidateTerminalNow(durable);
}

TerminalRevocation App::invalidateTerminalNow(bool /*durable*/) {
  // No terminal runner is registered in this build, so there is no terminal access to revoke:
  // nothing ran, and the (absent) local authorisation counts as cleared.
  TerminalRevocation r;
  r.LocalStopped = true;
  r.LocalAuthorizationCleared = true;
  return r;
}

}  // namespace tessaron::desktop

// The terminal runner: its supervisor and the invalidation of the device's terminal access.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

core::Json ToJson(const terminalRevocation& r) {
  core::Json j = core::Json::object();
  j["local_stopped"] = r.LocalStopped;
  j["backend_revocation"] = r.BackendRevocation;
  j["local_authorization_cleared"] = r.LocalAuthorizationCleared;
  if (!r.SourceID.empty()) j["source_id"] = r.SourceID;
  return j;
}

void App::startTerminalRunner(const window::WindowContext& /*wctx*/) {}

terminalRevocation App::invalidateTerminal(bool /*durable*/) {
  std::lock_guard<std::mutex> lock(terminal.terminalInit);
  return terminalRevocation{};
}

}  // namespace tessaron::desktop

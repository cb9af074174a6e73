// The step's road into the command's execution and its result text.
#include "frontend/desktop/terminalrunner/execute.h"
#include "frontend/desktop/terminalrunner/internal.h"

namespace tessaron::terminalrunner {

std::string runCommand(DesktopTerminal& runner, const core::Context& ctx,
                       const std::string& operationID, const v1::Command& command) {
  ExecuteDeps deps;
  deps.Manager = runner.manager.get();
  deps.Scope = runner.scope();
  deps.SourceID = runner.source.id();
  // The manager and the step both run inside the runner's life.
  deps.Authorize = [r = &runner](const core::Context& c, const terminalconnector::Scope& s,
                                 std::string_view id, std::string_view action) {
    return r->authorize(c, s, id, action);
  };
  deps.ReadArtifact = runner.artifactReader;
  deps.PutArtifact =
      [r = &runner](const core::Context& c,
                    const v1::PutArtifactRequest& req) -> core::Result<v1::PutArtifactResponse> {
    grpccall::CallContext call(c);
    if (core::Error err = r->rpcContext(call, "PutArtifact")) return err;
    return grpccall::UnaryOn(call, *r->client, &v1::TerminalService::StubInterface::PutArtifact,
                             req);
  };
  if (deps.Manager == nullptr) return resultText(terminalapi::ErrAccessDenied);
  auto value = execute(ctx, deps, operationID, command);
  auto text = value.ok() ? terminalJSON(*value, {}) : terminalJSON(core::Json(), value.error());
  // The values of this runner always encode; a failure would be a fault of ours, reported as
  // the request's.
  return text.ok() ? *text : resultText(terminalconnector::ErrInvalidRequest);
}

std::string resultText(const core::Error& err) {
  auto text = terminalJSON(core::Json(), err);
  return text.ok() ? *text : std::string();
}

}  // namespace tessaron::terminalrunner

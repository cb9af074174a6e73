// The step's road into the command's execution and its result text.
#include "frontend/desktop/terminalrunner/execute.h"
#include "frontend/desktop/terminalrunner/internal.h"

namespace tessaron::terminalrunner {

std::string runCommand(DesktopTerminal& runner, const core::Context& ctx,
                       const std::string& operationID, const v1::Command& command) {
  auto value = execute(runner, ctx, operationID, command);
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

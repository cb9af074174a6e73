// What the runner's files share among themselves.
#pragma once

#include <string>
#include <string_view>

#include "frontend/desktop/terminalrunner/runner.h"

namespace tessaron::terminalrunner {

// The backend's terminal client, or null without a backend or without the service.
v1::TerminalService::StubInterface* terminalClient(const Host& host);

// Executes a verified command and gives its result text.
std::string runCommand(DesktopTerminal& runner, const core::Context& ctx,
                       const std::string& operationID, const v1::Command& command);
// The result text of an error (its error object).
std::string resultText(const core::Error& err);
// A result text as sent: one over kMaxResultBytes becomes the "invalid terminal request" object.
std::string capResult(std::string text);

}  // namespace tessaron::terminalrunner

// "run_local_command": the pilot's local terminal. The classifier decides: a read-only command
// runs at once through the executor in a safe working folder, a command that changes something
// is staged for the user's go-ahead in the chat, anything else is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/pilottools/actions.h"

namespace tessaron::pilottools {

struct RunLocalCommandArgs {
  std::string command;  // as received
  std::string cwd;      // as received
  std::string purpose;
};
// A JSON object whose "command", "cwd" and "purpose", when present, are texts (other keys are
// ignored). Blank text and anything else: "invalid command arguments".
core::Result<RunLocalCommandArgs> decodeRunLocalCommandArgs(std::string_view raw);

// The tool's answer: the executor's result for a command that runs now; "needs_chat_approval"
// with the staged action's id and hash; "blocked" with the reason (and, for a folder that may
// not be used, the discovered repositories and the granted folders to choose from instead).
core::Json toolRunLocalCommand(const core::Context& ctx, const PilotToolsDeps& deps,
                               std::string_view args);

}  // namespace tessaron::pilottools

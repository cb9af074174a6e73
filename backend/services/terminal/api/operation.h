// The tie between a workflow run step and a terminal operation: the step's operation id is the
// name-based UUID (version 5, SHA-1) with the run's id as namespace and the step's id text as
// name. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaron::terminalapi {

extern const core::Error ErrRunId;  // "terminal: run id is not a UUID"

// The operation id of a run step, in canonical lower-case form. The run id must be a UUID.
core::Result<std::string> StepOperationId(std::string_view run_id, std::string_view step_id);

enum class StepRecord {
  kNone,     // not a terminal step
  kTask,     // "terminal.run": the operation's TerminalTask
  kReceipt,  // any other "terminal." operation: the operation's command Receipt
};
StepRecord StepRecordOf(std::string_view step_operation);

}  // namespace tessaron::terminalapi

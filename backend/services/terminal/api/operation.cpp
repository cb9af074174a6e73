#include "backend/services/terminal/api/operation.h"

#include "core/crypto.h"
#include "core/strings.h"

namespace tessaron::terminalapi {

const core::Error ErrRunId = core::Error::New("terminal: run id is not a UUID");

core::Result<std::string> StepOperationId(std::string_view run_id, std::string_view step_id) {
  auto ns = core::Uuid::Parse(run_id);
  if (!ns.ok()) return ErrRunId;
  return core::NewUuidV5(*ns, step_id).String();
}

StepRecord StepRecordOf(std::string_view step_operation) {
  if (step_operation == "terminal.run") return StepRecord::kTask;
  if (core::HasPrefix(step_operation, "terminal.")) return StepRecord::kReceipt;
  return StepRecord::kNone;
}

}  // namespace tessaron::terminalapi

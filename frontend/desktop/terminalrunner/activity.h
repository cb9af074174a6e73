// What the interface may watch of the terminal runner: the local session behind one terminal
// step of a work run, once the step is proven to have been dispatched to this device's current
// source, by the run's owner, through the one accepted attempt of that step.
//
//   terminalrunner::ActivityDeps deps = ...;   // the runner's parts, filled by App
//   auto activity = terminalrunner::terminalTaskActivity(ctx, deps, request);
//
// The step is bound twice, around the reads, and authorised twice, so a step re-dispatched or a
// consent withdrawn while reading yields a refusal and nothing read. The observation taken for
// the reads pins the session and holds its observation lock for the call, so the session cannot
// turn private in the middle. Nothing here changes any state. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/client.h"
#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/terminalconnector/manager.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"

namespace tessaron::terminalrunner {

inline constexpr size_t kMaxActivityStepIDBytes = 120;
inline constexpr int64_t kDefaultActivityBytes = 32768;
inline constexpr int64_t kMaxActivityBytes = 65536;
inline constexpr int64_t kMaxActivityWaitMs = 1000;
inline constexpr size_t kMaxRunSteps = 32;
inline constexpr size_t kMaxRunAttempts = 160;
inline constexpr size_t kMaxSourceInputBytes = 131072;
inline constexpr size_t kActivityScreenBytes = 32768;
inline constexpr std::chrono::seconds kActivityTimeout{30};

// JSON keys run_id, step_id, cursor, max_bytes, wait_ms.
struct TerminalTaskActivityRequest {
  std::string runID;
  std::string stepID;
  uint64_t cursor = 0;
  int64_t maxBytes = 0;
  int64_t waitMs = 0;
};
// ErrInvalidRequest for a member of another type.
core::Error FromJson(const core::Json& j, TerminalTaskActivityRequest* out);
// The run a UUID in any written form, the step 1 to 120 bytes of UTF-8 without NUL, max_bytes
// 0 or 4 to 65,536, wait_ms 0 to 1,000.
bool validActivityRequest(const TerminalTaskActivityRequest& request);

// The proof that ties a step to a local session; which fields are filled decides the answer.
struct ActivityBinding {
  std::string sourceID;
  std::string operationID;
  std::string sessionID;
  std::string receiptID;  // the receipt's or the task's own identifier
  std::string state;
  std::string kind;  // "task" or "command"
};

// The parts of the current runner the binding reads.
struct ActivityRunner {
  std::string subjectID;  // the signed-in user the runner acts for
  std::string sourceID;   // the runner's current backend source
  terminalapi::TerminalServiceClient* terminal = nullptr;
};

// Binds a step of a run: an empty binding (no error) when the step has no attempt or no source
// input yet; ErrAccessDenied when anything does not match; UNAVAILABLE "Run activity is
// unavailable." for a run text that is too long or does not decode; backend errors unchanged.
core::Result<ActivityBinding> terminalActivityBinding(const core::Context& ctx,
                                                      workv1::WorkServiceClient& work,
                                                      const ActivityRunner& runner,
                                                      std::string_view runID,
                                                      std::string_view stepID);

// What the activity reads of App and the current runner. Empty pointers mean no runner (or no
// Work client): "terminal access denied".
struct ActivityDeps {
  workv1::WorkServiceClient* work = nullptr;
  terminalconnector::Manager* manager = nullptr;
  ActivityRunner runner;
  terminalconnector::Scope scope;  // the runner's: subject, company, device identity, grant
  core::Context runnerContext;     // ends when the runner goes
  std::optional<core::Context> windowContext;
  // The runner's authorisation: no session ("") or one, with an action.
  std::function<core::Error(const core::Context& ctx, std::string_view sessionID,
                            std::string_view action)>
      authorize;
  std::shared_ptr<const void> hold;  // keeps the runner's parts alive for the call
};

// The activity object of one step, or the error that the caller turns into the error object.
core::Result<core::Json> terminalTaskActivity(const ActivityDeps& deps,
                                              const TerminalTaskActivityRequest& request);

// The operating system's name of the current user; "" when it cannot be read.
std::string osUserName();

}  // namespace tessaron::terminalrunner

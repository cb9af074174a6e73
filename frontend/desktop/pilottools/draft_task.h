// The pilot's tool for messages to other people. It never sends anything: a request becomes a
// review task in the user's Inbox, where the user signs off and sends the message by hand.
// Internal actions (commands, git and GitHub, the browser) are refused here, since they are
// staged and approved in the chat instead.
//
//   DraftTaskDeps deps{.payload = ..., .mockMode = ..., .queueBackend = ..., .queueMock = ...};
//   core::Json result = toolQueueDraftTaskCtx(ctx, deps, R"({"destination": "ann@x.com", ...})");
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/pilottools/draft_payload.h"

namespace tessaron::pilottools {

struct DraftTaskDeps {
  // What the payload reaches of the application; null builds it without one.
  const DraftPayloadDeps* payload = nullptr;
  // Whether the local mock pilot applies now (the switch and the build's channel; never in a
  // production build).
  std::function<bool()> mockMode;
  // The work service's review task (pilotchat::PilotChat::queueBackendDraftTaskWithPayload):
  // its id, or the error that ends the call.
  std::function<core::Result<std::string>(const core::Context&, const std::string& title,
                                          const std::string& destination,
                                          const std::string& content, const std::string& payload)>
      queueBackend;
  // The mock road's task (queuePilotApprovalTaskWithPayload in App); cannot fail.
  std::function<std::string(const std::string& title, const std::string& destination,
                            const std::string& content, const std::string& payload)>
      queueMock;
  // Told of each queued task with the call's context (whose turn asked for it); may be empty.
  std::function<void(const core::Context&, const std::string& taskID)> queued;
};

// The "queue_draft_task" tool over its raw JSON arguments. The answer is the object the model
// reads: {"error": ...} when the arguments are unusable or the payload or queue failed,
// {"ok": false, "status": "rejected_two_gate", ...} for an internal action, else the queued task.
core::Json toolQueueDraftTaskCtx(const core::Context& ctx, const DraftTaskDeps& deps,
                                 std::string_view args);

struct InternalDraftVerdict {
  bool refused = false;
  std::string reason;  // a whole sentence when refused
};
// Whether a draft task is an internal action rather than a message to a person: an outbound
// destination (an address, a "#channel", a chat or mail product) is never refused; otherwise an
// internal destination word, an action title or a command in the title or text refuses.
InternalDraftVerdict isDisallowedInternalDraftTask(std::string_view title,
                                                   std::string_view destination,
                                                   std::string_view draftText);

// The mock road's run record of a draft waiting for review, stamped with the given time text.
core::Json buildPilotDraftRun(std::string_view runID, std::string_view taskID,
                              std::string_view title, std::string_view destination,
                              std::string_view stamp);

// The mock road's queue: one sequence number for "task-draft-N" and its run "run-task-draft-N",
// the run record and the open review task appended to the state. The caller holds the state's
// lock and emits "work:changed" once it is released. An empty payload gets the plain reply form.
std::string queuePilotApprovalTaskWithPayloadLocked(
    mockpilot::LocalMockPilotState& state, std::string_view title, std::string_view destination,
    std::string_view content, std::string_view payload, core::Time now) TESSARON_REQUIRES(state.mu);

}  // namespace tessaron::pilottools

// "mend_workflow": the user's answer to an open question of a saved workflow, or a standing rule
// the user states in the pilot chat, goes into the workflow's mendable specification. A shipped
// build hands the mend to the work service through the chat engine's backend mend; the local
// mock pilot applies it to its own simulated workflow records.
//
//   WorkflowMendDeps deps{.withMockWorkflows = ..., .mendBackendWorkflow = ...,
//                         .recordStreamEvent = ..., .emitMockPilotEvent = ...};
//   core::Json answer = toolMendWorkflowCtx(turnCtx, deps, R"({"slot_id":"branch","value":"x"})");
//
// The tool answers one result object and never fails as a call; every failure is {"error": …}
// alone. It holds no lock of its own: the simulated mend runs whole inside withMockWorkflows
// (under the mock state's lock), and the chat-dojo record and the "work:changed" event come
// after that call has returned, so neither is ever made while the mock state is held.
//
// The simulated records are JSON values, so a specification read out of one is a copy; the mend
// writes it back into the record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/buildinfo.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::pilottools {

// The version the work service's mend writes into a definition's "mend" object, in place of the
// engine's whole number.
inline constexpr std::string_view kBackendMendSchemaVersion = "mend.workflow.v1";

// How a stored specification wrote its version, so that a mend writes it back in the same form.
enum class MendVersionForm {
  kNumber,       // the engine's whole number
  kBackendText,  // kBackendMendSchemaVersion, read as version 1
};

struct WorkflowMendSpec {
  localengine::MendableWorkflowSpec spec;
  MendVersionForm versionForm = MendVersionForm::kNumber;
};

// The specification a workflow record carries: the "mend" of its "definition" object when that
// reads as one, else its top-level "mend"; none for no record or when neither reads. A "mend"
// reads when it is an object whose keys read as a MendableWorkflowSpec (unknown keys ignored)
// and whose "schema_version" is a whole number above 0 or the backend's text (version 1). Any
// other text, a fraction, 0 or a missing version reads as none.
std::optional<WorkflowMendSpec> extractWorkflowMendSpec(const core::Json* record);

// The specification's JSON form, its version written in the form it was read in.
core::Json workflowMendSpecJson(const WorkflowMendSpec& mend);

// The most argument text the tool reads; a longer text is refused unread.
inline constexpr size_t kMaxMendWorkflowArgsBytes = 256u << 10;

struct MendWorkflowArgs {
  std::string workflowID;          // trimmed
  std::string slotID;              // trimmed
  std::string value;               // trimmed
  std::string note;                // trimmed
  std::vector<std::string> rules;  // "rule" then "rules", each trimmed, blank ones dropped
};
// A JSON object whose "workflow_id", "slot_id", "value", "rule" and "note" are texts and whose
// "rules" is a list of texts (null counts as absent, and a null element as blank). Keys match
// ignoring letter case, an exact match first; others are ignored. Error: "invalid arguments
// for mend_workflow".
core::Result<MendWorkflowArgs> decodeMendWorkflowArgs(std::string_view raw);

struct WorkflowMendDeps {
  // Decides the road with the mock-pilot switch (TESSARON_LOCAL_MOCK_PILOT): a "production"
  // build always takes the backend.
  std::string buildChannel = std::string(core::build::Channel());
  // The mock pilot's workflow records, handed to fn while the mock state's lock is held, for
  // the whole of fn. Empty: the simulation has no records.
  std::function<void(const std::function<void(std::vector<core::Json>& workflows)>& fn)>
      withMockWorkflows;
  // The chat engine's backend mend (pilotchat::PilotChat::mendBackendWorkflow): (turn context,
  // workflow id or title, slot id, value, rules text, note) → its result object. Empty: the
  // work service is unavailable.
  std::function<core::Json(const core::Context&, std::string_view reference,
                           std::string_view slotID, std::string_view value, std::string_view rules,
                           std::string_view note)>
      mendBackendWorkflow;
  // The chat dojo's recorder; empty: nothing is recorded.
  std::function<void(chatdojo::StreamEvent)> recordStreamEvent;
  // Pushes an interface event (App::emitMockPilotEvent); empty: nothing is pushed.
  std::function<void(std::string_view name, const core::Json& data)> emitMockPilotEvent;
  // The time a simulated record is stamped with.
  core::Clock* clock = &core::SystemClock();
};

// The "mend_workflow" tool. On the simulation road it answers {"ok": true, "workflow_id",
// "workflow_title", "resolved_slot", "resolved_value", "rule_added", "rules_added" (null when
// none), "locked_rules" (null when none), "maturity", "mend_count", "remaining_open_slots"};
// the backend road answers the backend mend's result unchanged.
core::Json toolMendWorkflowCtx(const core::Context& ctx, const WorkflowMendDeps& deps,
                               std::string_view args);

}  // namespace tessaron::pilottools

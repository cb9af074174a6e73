// The desktop's rules for workflows: the checks of the backend's JSON texts and pages, the save,
// delete and transfer requests it builds, and the keys it reads from workflow objects.
//
// The backend's JSON texts are validated, never decoded into records: a text that passes is
// handed on byte for byte. Refusals are status errors (client.h) so the Work gateway can show or
// replace their messages by code. Everything here is pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/work/api/client.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::workv1 {

inline constexpr size_t kMaxWorkJsonBytes = 8388608;
inline constexpr size_t kMaxPayloadBytes = 1048576;
inline constexpr uint32_t kMaxListLimit = 100;
inline constexpr uint32_t kMaxListOffset = 10000;

inline constexpr char kInvalidListFilter[] = "Invalid Work list filter.";
inline constexpr char kInvalidPayload[] = "Invalid Work payload.";
inline constexpr char kDefinitionRequired[] =
    "A workflow change needs its complete definition. Refresh and try again.";
inline constexpr char kInvalidDeletionPreview[] =
    "The deletion preview no longer matches this workflow. Refresh and try again.";
inline constexpr char kInvalidTransfer[] = "Invalid workflow transfer.";

// The keys of a workflow object that the desktop reads.
inline constexpr std::array<std::string_view, 15> kWorkflowKeys = {"id",
                                                                   "title",
                                                                   "revision",
                                                                   "enabled",
                                                                   "owner_subject_id",
                                                                   "definition",
                                                                   "permissions",
                                                                   "trigger_summary",
                                                                   "triggers",
                                                                   "paused_because",
                                                                   "conversation_id",
                                                                   "next_run_at",
                                                                   "updated_at",
                                                                   "transfer",
                                                                   "shares"};
// The keys of a definition object that the desktop writes or reads.
inline constexpr std::array<std::string_view, 9> kDefinitionKeys = {
    "version", "title",    "instructions",  "notification", "enabled",
    "steps",   "triggers", "inputs_schema", "mend"};
// The permission flags of a workflow object, in this order in WorkflowPermissions.
inline constexpr std::array<std::string_view, 7> kPermissionKeys = {
    "can_edit",           "can_run",      "can_share",
    "can_delete",         "can_transfer", "can_view_definition",
    "can_accept_transfer"};

// A limit above 100 or an offset above 10,000, compared as unsigned 32-bit numbers so a
// negative value is refused too: INVALID_ARGUMENT "Invalid Work list filter.".
core::Error CheckListBounds(int32_t limit, int32_t offset);

// A request payload (definition, inputs, response, review payload): empty, or valid JSON of at
// most 1,048,576 bytes; else INVALID_ARGUMENT "Invalid Work payload.".
core::Error CheckPayload(std::string_view payload);

// A backend JSON text: 1 to 8,388,608 bytes of valid JSON, else INTERNAL "The Work service
// returned an invalid response.". The parsed value, for callers that read a key.
core::Result<core::Json> ParseWorkJson(std::string_view text);
core::Error CheckWorkJson(std::string_view text);

// A page of workflows or runs: the array text passes CheckWorkJson and starts with "[" after
// white space, next_offset (unsigned) is at most 10,000, and has_more comes with a non-zero
// next_offset; else INTERNAL "The Work service returned an invalid page.". The result is the
// list page handed to the interface: {"items": <array as sent>, "next_offset", "has_more"}.
core::Result<std::string> WorkPageJson(std::string_view items_json, int32_t next_offset,
                                       bool has_more);
// The interface's further rule when it follows pages: with has_more, next_offset must lie
// beyond the offset it asked for.
core::Error CheckNextOffset(int32_t requested_offset, int32_t next_offset, bool has_more);

// The SaveWorkflowRequest for a create (empty id, revision 0) or a change. A create without a
// definition sends "{}"; a change without one is refused (it would replace the workflow's steps
// with nothing) with INVALID_ARGUMENT kDefinitionRequired. The definition is checked as a
// payload.
core::Result<pb::SaveWorkflowRequest> BuildSaveWorkflow(std::string id, std::string request_id,
                                                        int64_t expected_revision,
                                                        std::string definition_json);

// What the signed-in user may do with a workflow: its `permissions` object, or, when that is
// absent, the owner's defaults (edit, share, delete, transfer; run while enabled), the
// definition's view for everyone, and no transfer acceptance for anyone.
struct WorkflowPermissions {
  bool can_edit = false;
  bool can_run = false;
  bool can_share = false;
  bool can_delete = false;
  bool can_transfer = false;
  bool can_view_definition = false;
  bool can_accept_transfer = false;
};
core::Result<WorkflowPermissions> ReadPermissions(const core::Json& workflow,
                                                  std::string_view signed_in_subject);

// A deletion preview: the impact object of PreviewWorkflowDeletion for workflow_id.
struct DeletionImpact {
  std::string impact_digest;
  int64_t revision = 0;
  // The people shown: shares of scope "definition" are left out, one entry per person.
  std::vector<std::string> recipients;
  std::vector<core::Json> transfer_candidates;
};
// Refuses a preview for another workflow or without a digest (INVALID_ARGUMENT
// kInvalidDeletionPreview) and an invalid text (INTERNAL kInvalidResponse).
core::Result<DeletionImpact> ReadDeletionImpact(std::string_view impact_json,
                                                std::string_view workflow_id);
// The DeleteWorkflowRequest after the user confirmed `impact`; never without its digest.
core::Result<pb::DeleteWorkflowRequest> BuildDeleteWorkflow(std::string id, std::string request_id,
                                                            int64_t expected_revision,
                                                            const DeletionImpact& impact);

// One step of a transfer of ownership. "propose" needs the recipient, "accept", "decline" and
// "cancel" the pending transfer's id; "cancel" needs can_transfer and "accept"/"decline"
// can_accept_transfer. Anything else is refused with INVALID_ARGUMENT kInvalidTransfer.
core::Result<pb::TransferWorkflowRequest> BuildTransferWorkflow(
    std::string id, std::string request_id, int64_t expected_revision, std::string action,
    std::string recipient_subject_id, std::string transfer_id,
    const WorkflowPermissions& permissions);

// The transfer result object: the transfer, and the workflow when the caller still sees it.
struct TransferResult {
  std::string transfer_id;
  std::string state;  // "pending" while it awaits an answer
  std::optional<core::Json> workflow;
};
core::Result<TransferResult> ReadTransferResult(std::string_view workflow_json);

// A copy result: the copy, or the marker {"unavailable": true, "id"} of a copy the caller can
// no longer see, which is a success too. The copy's id either way.
core::Result<std::string> ReadCopyResult(std::string_view workflow_json);

}  // namespace tessaron::workv1

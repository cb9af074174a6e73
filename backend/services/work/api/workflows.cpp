/*
 * Checks what passes between the desktop and the Work service about workflows, in both directions.
 * Outgoing values are tested and put into request messages by the Build functions, which answer
 * INVALID_ARGUMENT when a rule is broken. Incoming JSON goes through ParseWorkJson and is then
 * read member by member, where a wrong shape becomes INTERNAL. Some results feed later requests:
 * the permissions that were read decide which transfer actions may be built, and a deletion needs
 * the digest from its preview. No state is kept between calls.
 */
#include "backend/services/work/api/workflows.h"

#include <algorithm>

namespace tessaron::workv1 {

namespace {

// These four are all the white space JSON allows. std::isspace would accept more and depends on
// the locale.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

core::Error Invalid(std::string_view message) {
  return Refusal(grpc::StatusCode::INVALID_ARGUMENT, message);
}

core::Error InvalidReply() { return Refusal(grpc::StatusCode::INTERNAL, kInvalidResponse); }

// A boolean member, or `fallback` when it is absent; another type is an invalid reply.
core::Result<bool> OptionalBool(const core::Json& object, std::string_view key, bool fallback) {
  auto it = object.find(key);
  // An explicit null counts as absent.
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return InvalidReply();
  return it->get<bool>();
}

// An absent or null member reads as an empty string, so a caller that needs a value has to test
// for empty itself.
core::Result<std::string> OptionalString(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return InvalidReply();
  return it->get<std::string>();
}

}  // namespace

core::Error CheckListBounds(int32_t limit, int32_t offset) {
  // The cast turns a negative number into a very large one, -1 into 4294967295, so a single
  // comparison refuses both negatives and values over the maximum. Zero passes.
  if (static_cast<uint32_t>(limit) > kMaxListLimit ||
      static_cast<uint32_t>(offset) > kMaxListOffset) {
    return Invalid(kInvalidListFilter);
  }
  return {};
}

core::Error CheckPayload(std::string_view payload) {
  // No payload is acceptable; BuildSaveWorkflow relies on this and handles the empty case itself.
  if (payload.empty()) return {};
  if (payload.size() > kMaxPayloadBytes || !core::ParseJson(payload).ok()) {
    return Invalid(kInvalidPayload);
  }
  return {};
}

core::Result<core::Json> ParseWorkJson(std::string_view text) {
  // Unlike a payload, a reply may not be empty. The size is tested first so that oversized text is
  // never parsed.
  if (text.empty() || text.size() > kMaxWorkJsonBytes) return InvalidReply();
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return InvalidReply();
  return std::move(*parsed);
}

core::Error CheckWorkJson(std::string_view text) {
  auto parsed = ParseWorkJson(text);
  return parsed.ok() ? core::Error() : parsed.error();
}

core::Result<std::string> WorkPageJson(std::string_view items_json, int32_t next_offset,
                                       bool has_more) {
  // Once the whole text is known to be valid JSON, its first character after white space is enough
  // to tell an array. With items [1], offset 50 and more to come, the page is
  // {"items":[1],"next_offset":50,"has_more":true}.
  if (auto err = CheckWorkJson(items_json)) return err;
  auto first = std::find_if_not(items_json.begin(), items_json.end(), IsJsonSpace);
  // The requested offset is not known here, so only a next offset of 0 is refused as not
  // advancing; CheckNextOffset makes the full comparison.
  if (first == items_json.end() || *first != '[' ||
      static_cast<uint32_t>(next_offset) > kMaxListOffset || (has_more && next_offset == 0)) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPage);
  }
  // The array goes in as it was sent; only the two numbers are written here.
  std::string page = "{\"items\":";
  page.append(items_json);
  page += ",\"next_offset\":" + std::to_string(next_offset) +
          ",\"has_more\":" + (has_more ? "true" : "false") + "}";
  return page;
}

core::Error CheckNextOffset(int32_t requested_offset, int32_t next_offset, bool has_more) {
  // On a last page next_offset is not compared. With has_more, 50 after 50 is refused, since a
  // caller following it would ask for the same page again.
  if (has_more && next_offset <= requested_offset) {
    return Refusal(grpc::StatusCode::INTERNAL, kInvalidPage);
  }
  return {};
}

core::Result<pb::SaveWorkflowRequest> BuildSaveWorkflow(std::string id, std::string request_id,
                                                        int64_t expected_revision,
                                                        std::string definition_json) {
  if (auto err = CheckPayload(definition_json)) return err;
  if (definition_json.empty()) {
    // An empty definition is filled in only for a new workflow. For an existing one it is refused,
    // because "{}" would overwrite what is stored.
    if (!id.empty()) return Invalid(kDefinitionRequired);
    definition_json = "{}";
  }
  pb::SaveWorkflowRequest request;
  request.set_id(std::move(id));
  request.set_request_id(std::move(request_id));
  // Read from the request because `id` has been moved from. A new workflow has no earlier
  // revision, so 0 is sent whatever the caller passed.
  request.set_expected_revision(request.id().empty() ? 0 : expected_revision);
  request.set_definition_json(std::move(definition_json));
  return request;
}

core::Result<WorkflowPermissions> ReadPermissions(const core::Json& workflow,
                                                  std::string_view signed_in_subject) {
  if (!workflow.is_object()) return InvalidReply();
  WorkflowPermissions p;
  auto it = workflow.find("permissions");
  // Without a permissions object the rights follow from ownership: the owner gets them, running
  // also needs the workflow to be enabled, and viewing the definition is open to whoever received
  // it. can_accept_transfer keeps its default.
  if (it == workflow.end() || it->is_null()) {
    auto owner = OptionalString(workflow, "owner_subject_id");
    if (!owner.ok()) return owner.error();
    auto enabled = OptionalBool(workflow, "enabled", false);
    if (!enabled.ok()) return enabled.error();
    // A missing owner reads as empty; without the first test it would equal an empty signed-in
    // subject and grant ownership.
    const bool is_owner = !owner->empty() && *owner == signed_in_subject;
    p.can_edit = p.can_share = p.can_delete = p.can_transfer = is_owner;
    p.can_run = is_owner && *enabled;
    p.can_view_definition = true;
    return p;
  }
  if (!it->is_object()) return InvalidReply();
  // The order must be that of kPermissionKeys. The assertion below compares only the counts, so
  // two swapped entries would compile and store one right under another's name.
  bool* flags[] = {&p.can_edit,           &p.can_run,      &p.can_share,
                   &p.can_delete,         &p.can_transfer, &p.can_view_definition,
                   &p.can_accept_transfer};
  static_assert(std::size(flags) == kPermissionKeys.size());
  for (size_t i = 0; i < kPermissionKeys.size(); ++i) {
    // A key that is left out means the right is not given.
    auto flag = OptionalBool(*it, kPermissionKeys[i], false);
    if (!flag.ok()) return flag.error();
    *flags[i] = *flag;
  }
  return p;
}

core::Result<DeletionImpact> ReadDeletionImpact(std::string_view impact_json,
                                                std::string_view workflow_id) {
  auto parsed = ParseWorkJson(impact_json);
  if (!parsed.ok()) return parsed.error();
  const core::Json& doc = *parsed;
  if (!doc.is_object()) return InvalidReply();
  DeletionImpact impact;
  auto for_id = OptionalString(doc, "workflow_id");
  auto digest = OptionalString(doc, "impact_digest");
  if (!for_id.ok() || !digest.ok()) return InvalidReply();
  // A preview made for another workflow, or one without a digest, cannot stand behind this
  // deletion.
  if (*for_id != workflow_id || digest->empty()) return Invalid(kInvalidDeletionPreview);
  impact.impact_digest = std::move(*digest);
  if (auto rev = doc.find("revision"); rev != doc.end() && !rev->is_null()) {
    if (!rev->is_number_integer()) return InvalidReply();
    impact.revision = rev->get<int64_t>();
  }
  if (auto list = doc.find("recipients"); list != doc.end() && !list->is_null()) {
    if (!list->is_array()) return InvalidReply();
    for (const core::Json& share : *list) {
      if (!share.is_object()) return InvalidReply();
      auto who = OptionalString(share, "recipient_subject_id");
      auto scope = OptionalString(share, "scope");
      if (!who.ok() || !scope.ok()) return InvalidReply();
      // Shares of the definition alone do not make someone a recipient here, nor does a share
      // without a subject.
      if (*scope == "definition" || who->empty()) continue;
      // A person with several shares is listed once, at the first place seen: A, B, A gives A, B.
      if (std::find(impact.recipients.begin(), impact.recipients.end(), *who) ==
          impact.recipients.end()) {
        impact.recipients.push_back(std::move(*who));
      }
    }
  }
  if (auto list = doc.find("transfer_candidates"); list != doc.end() && !list->is_null()) {
    if (!list->is_array()) return InvalidReply();
    impact.transfer_candidates.assign(list->begin(), list->end());
  }
  return impact;
}

core::Result<pb::DeleteWorkflowRequest> BuildDeleteWorkflow(std::string id, std::string request_id,
                                                            int64_t expected_revision,
                                                            const DeletionImpact& impact) {
  // Stops a DeletionImpact that was never filled by ReadDeletionImpact, whose digest is still
  // empty.
  if (impact.impact_digest.empty()) return Invalid(kInvalidDeletionPreview);
  pb::DeleteWorkflowRequest request;
  request.set_id(std::move(id));
  request.set_request_id(std::move(request_id));
  // The caller's revision is sent; impact.revision is not consulted.
  request.set_expected_revision(expected_revision);
  request.set_impact_digest(impact.impact_digest);
  return request;
}

core::Result<pb::TransferWorkflowRequest> BuildTransferWorkflow(
    std::string id, std::string request_id, int64_t expected_revision, std::string action,
    std::string recipient_subject_id, std::string transfer_id,
    const WorkflowPermissions& permissions) {
  pb::TransferWorkflowRequest request;
  // A proposal names a recipient and the other actions name an existing transfer. Only the
  // identifier that belongs to the action is put in the request; the other argument is ignored.
  if (action == "propose") {
    if (recipient_subject_id.empty() || !permissions.can_transfer) {
      return Invalid(kInvalidTransfer);
    }
    request.set_recipient_subject_id(std::move(recipient_subject_id));
  } else if (action == "accept" || action == "decline" || action == "cancel") {
    // Cancelling takes the right to transfer, as proposing does; accepting and declining take the
    // right to accept.
    const bool allowed =
        action == "cancel" ? permissions.can_transfer : permissions.can_accept_transfer;
    if (transfer_id.empty() || !allowed) return Invalid(kInvalidTransfer);
    request.set_transfer_id(std::move(transfer_id));
  } else {
    return Invalid(kInvalidTransfer);
  }
  request.set_id(std::move(id));
  request.set_request_id(std::move(request_id));
  request.set_expected_revision(expected_revision);
  request.set_action(std::move(action));
  return request;
}

core::Result<TransferResult> ReadTransferResult(std::string_view workflow_json) {
  auto parsed = ParseWorkJson(workflow_json);
  if (!parsed.ok()) return parsed.error();
  const core::Json& doc = *parsed;
  if (!doc.is_object()) return InvalidReply();
  auto transfer = doc.find("transfer");
  // The transfer is required, while the workflow beside it may be missing or null and then leaves
  // result.workflow at its default.
  if (transfer == doc.end() || !transfer->is_object()) return InvalidReply();
  TransferResult result;
  auto tid = OptionalString(*transfer, "id");
  auto state = OptionalString(*transfer, "state");
  // An empty state is let through; an empty id is not.
  if (!tid.ok() || !state.ok() || tid->empty()) return InvalidReply();
  result.transfer_id = std::move(*tid);
  result.state = std::move(*state);
  if (auto wf = doc.find("workflow"); wf != doc.end() && !wf->is_null()) {
    if (!wf->is_object()) return InvalidReply();
    result.workflow = *wf;
  }
  return result;
}

core::Result<std::string> ReadCopyResult(std::string_view workflow_json) {
  auto parsed = ParseWorkJson(workflow_json);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return InvalidReply();
  auto id = OptionalString(*parsed, "id");
  // The new workflow's id is all that is taken from the reply, so a copy without one is an invalid
  // reply.
  if (!id.ok() || id->empty()) return InvalidReply();
  return std::move(*id);
}

}  // namespace tessaron::workv1

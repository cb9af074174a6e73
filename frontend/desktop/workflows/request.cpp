// The request record's JSON forms.
#include <limits>

#include "core/format.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

namespace {

// A raw member kept as its compact text, null as "null"; an absent member stays empty.
core::Error ReadRaw(const core::Json& j, std::string_view key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end()) return core::Error();
  // Without HTML escaping a text such as "<x>" is kept with its own characters.
  auto text = core::WriteJson(*it, {.escape_html = false});
  if (!text.ok()) return core::Wrap(core::ErrJsonType, core::Format("%q", key));
  *out = std::move(*text);
  return core::Error();
}

// Reads through 64 bits so that a value too large is noticed: 4294967296 cut straight to 32 bits
// would become 0. The temporary starts from *out, so a member that ReadInt leaves unread keeps the
// value it had.
core::Error ReadInt32(const core::Json& j, std::string_view key, int32_t* out) {
  int64_t v = *out;
  if (core::Error err = core::ReadInt(j, key, &v)) return err;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return core::Wrap(core::ErrJsonType, core::Format("%q is out of range", key));
  }
  *out = static_cast<int32_t>(v);
  return core::Error();
}

// The grants gather in a local list that replaces *out only when each one was read. An absent or
// null member leaves *out alone. A null element becomes a grant with default fields, so [null,
// {...}] still gives two grants.
core::Error ReadTyping(const core::Json& j, std::vector<BrowserTypingGrant>* out) {
  auto it = j.find("browser_typing");
  if (it == j.end() || it->is_null()) return core::Error();
  if (!it->is_array()) return core::Wrap(core::ErrJsonType, "\"browser_typing\"");
  std::vector<BrowserTypingGrant> grants;
  for (const core::Json& g : *it) {
    BrowserTypingGrant grant;
    if (g.is_null()) {
      grants.push_back(grant);
      continue;
    }
    if (!g.is_object()) return core::Wrap(core::ErrJsonType, "\"browser_typing\"");
    if (core::Error err = core::ReadString(g, "site", &grant.Site)) return err;
    if (core::Error err = core::ReadString(g, "text", &grant.Text)) return err;
    if (core::Error err = core::ReadBool(g, "submit", &grant.Submit)) return err;
    grants.push_back(std::move(grant));
  }
  *out = std::move(grants);
  return core::Error();
}

// The raw text as a value again; the text was checked or written by us, so a failure is null.
core::Json RawValue(const std::string& raw) {
  if (raw.empty()) return nullptr;
  // Duplicate keys are let through and deep nesting is allowed, because a refusal here is not
  // reported: it would silently turn the value into null.
  auto parsed = core::ParseJson(raw, {.refuse_duplicate_keys = false, .max_depth = 100'000});
  return parsed.ok() ? std::move(*parsed) : core::Json(nullptr);
}

}  // namespace

// Fills a local record and moves it out at the end, so a failure leaves the caller's record
// untouched. On success the whole record is replaced: a member missing from the JSON takes the
// default of a fresh WorkflowsRequest, not what *out held before.
core::Error FromJson(const core::Json& j, WorkflowsRequest* out) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "a Work request is an object");
  WorkflowsRequest r;
  core::Error err;
  // Each of these readers does nothing once err is set, so the members can be listed without a
  // check after each, and the error returned is the first one in the order of the calls.
  auto str = [&](std::string_view k, std::string* v) {
    if (!err) err = core::ReadString(j, k, v);
  };
  auto i64 = [&](std::string_view k, int64_t* v) {
    if (!err) err = core::ReadInt(j, k, v);
  };
  auto i32 = [&](std::string_view k, int32_t* v) {
    if (!err) err = ReadInt32(j, k, v);
  };
  auto flag = [&](std::string_view k, bool* v) {
    if (!err) err = core::ReadBool(j, k, v);
  };
  auto raw = [&](std::string_view k, std::string* v) {
    if (!err) err = ReadRaw(j, k, v);
  };
  // UseServerInference has no line in this list, so JSON text cannot turn it on; an unknown key is
  // passed over without an error.
  str("action", &r.Action);
  str("id", &r.ID);
  str("request_id", &r.RequestID);
  str("proposal_id", &r.ProposalID);
  i64("expected_revision", &r.ExpectedRevision);
  str("workflow_id", &r.WorkflowID);
  i64("workflow_revision", &r.WorkflowRevision);
  str("parent_run_id", &r.ParentRunID);
  str("query", &r.Query);
  i32("limit", &r.Limit);
  i32("offset", &r.Offset);
  // Raw members stay JSON text: a string keeps its quotes, and a null becomes the text "null",
  // which differs from the empty text of an absent member.
  raw("definition", &r.Definition);
  raw("inputs", &r.Inputs);
  raw("response", &r.Response);
  raw("review_payload", &r.ReviewPayload);
  str("recipient_subject_id", &r.RecipientSubjectID);
  str("email", &r.Email);
  str("invitation_id", &r.InvitationID);
  str("role", &r.Role);
  str("scope", &r.Scope);
  str("run_id", &r.RunID);
  str("artifact_id", &r.ArtifactID);
  str("transfer_id", &r.TransferID);
  str("transfer_action", &r.TransferAction);
  flag("enabled", &r.Enabled);
  str("control", &r.Control);
  str("state", &r.State);
  str("task_kind", &r.TaskKind);
  str("task_state", &r.TaskState);
  str("title", &r.Title);
  str("body", &r.Body);
  str("impact_digest", &r.ImpactDigest);
  str("review_digest", &r.ReviewDigest);
  str("expected_review_digest", &r.ExpectedReviewDigest);
  str("decision", &r.Decision);
  str("trigger_id", &r.TriggerID);
  str("browser_source_id", &r.BrowserSourceID);
  flag("browser_research", &r.BrowserResearch);
  str("browser_url", &r.BrowserURL);
  str("browser_schedule", &r.BrowserSchedule);
  // The same guard as in the readers above, written out because ReadTyping looks up its own key.
  if (!err) err = ReadTyping(j, &r.BrowserTyping);
  str("repeat", &r.Repeat);
  // Raw as well, so the number 3 is kept as the text 3 while a JSON string would keep its quotes.
  raw("day", &r.Day);
  str("date", &r.Date);
  str("time", &r.Time);
  str("timezone", &r.Timezone);
  str("instructions", &r.Instructions);
  str("notification", &r.Notification);
  flag("run_now", &r.RunNow);
  str("slot_id", &r.SlotID);
  str("slot_value", &r.SlotValue);
  str("slot_note", &r.SlotNote);
  flag("edited", &r.Edited);
  str("edited_subject", &r.EditedSubject);
  str("edited_body", &r.EditedBody);
  if (err) return err;
  *out = std::move(r);
  return core::Error();
}

// Members are written even when empty, except expected_review_digest and the three edit members,
// which appear only when set. UseServerInference is not written, so it is lost when a record goes
// through JSON and back.
core::Json ToJson(const WorkflowsRequest& r) {
  core::Json j = core::Json::object();
  j["action"] = r.Action;
  j["id"] = r.ID;
  j["request_id"] = r.RequestID;
  j["proposal_id"] = r.ProposalID;
  j["expected_revision"] = r.ExpectedRevision;
  j["workflow_id"] = r.WorkflowID;
  j["workflow_revision"] = r.WorkflowRevision;
  j["parent_run_id"] = r.ParentRunID;
  j["query"] = r.Query;
  j["limit"] = r.Limit;
  j["offset"] = r.Offset;
  // An empty raw text goes out as null and FromJson reads that back as the text "null", so the
  // difference between absent and null does not survive a round trip.
  j["definition"] = RawValue(r.Definition);
  j["inputs"] = RawValue(r.Inputs);
  j["response"] = RawValue(r.Response);
  j["review_payload"] = RawValue(r.ReviewPayload);
  j["recipient_subject_id"] = r.RecipientSubjectID;
  j["email"] = r.Email;
  j["invitation_id"] = r.InvitationID;
  j["role"] = r.Role;
  j["scope"] = r.Scope;
  j["run_id"] = r.RunID;
  j["artifact_id"] = r.ArtifactID;
  j["transfer_id"] = r.TransferID;
  j["transfer_action"] = r.TransferAction;
  j["enabled"] = r.Enabled;
  j["control"] = r.Control;
  j["state"] = r.State;
  j["task_kind"] = r.TaskKind;
  j["task_state"] = r.TaskState;
  j["title"] = r.Title;
  j["body"] = r.Body;
  j["impact_digest"] = r.ImpactDigest;
  j["review_digest"] = r.ReviewDigest;
  if (!r.ExpectedReviewDigest.empty()) j["expected_review_digest"] = r.ExpectedReviewDigest;
  j["decision"] = r.Decision;
  j["trigger_id"] = r.TriggerID;
  j["browser_source_id"] = r.BrowserSourceID;
  j["browser_research"] = r.BrowserResearch;
  j["browser_url"] = r.BrowserURL;
  j["browser_schedule"] = r.BrowserSchedule;
  core::Json typing = core::Json::array();
  for (const BrowserTypingGrant& g : r.BrowserTyping) {
    typing.push_back({{"site", g.Site}, {"text", g.Text}, {"submit", g.Submit}});
  }
  // No grants are written as null rather than as an empty array; ReadTyping takes both as an empty
  // list.
  j["browser_typing"] = r.BrowserTyping.empty() ? core::Json(nullptr) : std::move(typing);
  j["repeat"] = r.Repeat;
  j["day"] = RawValue(r.Day);
  j["date"] = r.Date;
  j["time"] = r.Time;
  j["timezone"] = r.Timezone;
  j["instructions"] = r.Instructions;
  j["notification"] = r.Notification;
  j["run_now"] = r.RunNow;
  j["slot_id"] = r.SlotID;
  j["slot_value"] = r.SlotValue;
  j["slot_note"] = r.SlotNote;
  if (r.Edited) j["edited"] = true;
  if (!r.EditedSubject.empty()) j["edited_subject"] = r.EditedSubject;
  if (!r.EditedBody.empty()) j["edited_body"] = r.EditedBody;
  return j;
}

// A failure in the text and a failure in a member both come back as the Result's error, and the
// partly read record is dropped. Duplicate keys are not refused.
core::Result<WorkflowsRequest> DecodeWorkflowsRequest(std::string_view text) {
  auto value = core::ParseJson(text, {.refuse_duplicate_keys = false});
  if (!value.ok()) return value.error();
  WorkflowsRequest r;
  if (core::Error err = FromJson(*value, &r)) return err;
  return r;
}

}  // namespace tessaron::workflows

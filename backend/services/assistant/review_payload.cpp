/*
 * Turns a composed draft into the JSON text a person reviews before sending.
 * EncodeWorkReviewPayloadJSON copies the draft and the caller's three texts into a
 * WorkReviewPayload, ToJson lays that out as an object, and the writer makes it text. Token counts
 * and cost are not copied.
 */
#include "backend/services/assistant/review_payload.h"

#include "core/utf8.h"

namespace tessaron::assistant {

namespace {

// An array even when empty: the reviewer's side reads every list member as a list.
core::Json StringArray(const std::vector<std::string>& items) {
  core::Json out = core::Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

// The order of these assignments is the order of members in the output, so moving a line changes
// the encoded bytes. A new payload field has to be added here as well as in the struct.
core::Json ToJson(const WorkReviewPayload& p) {
  core::Json j = core::Json::object();
  j["kind"] = p.Kind;
  j["provider"] = p.Provider;
  j["destination"] = p.Destination;
  j["recipient_name"] = p.RecipientName;
  j["to"] = StringArray(p.To);
  j["cc"] = StringArray(p.Cc);
  j["subject"] = p.Subject;
  j["content"] = p.Content;
  j["thread_subject"] = p.ThreadSubject;
  j["meta_note"] = p.MetaNote;
  j["risk_flags"] = StringArray(p.RiskFlags);
  j["unresolved_decisions"] = StringArray(p.UnresolvedDecisions);
  j["audience_class"] = p.AudienceClass;
  j["stakes_class"] = p.StakesClass;
  j["has_fingerprint"] = p.HasFingerprint;
  j["same_recipient_hit"] = p.SameRecipientHit;
  j["send_blocked"] = p.SendBlocked;
  j["send_block_reason"] = p.SendBlockReason;
  return j;
}

core::Result<std::string> EncodeWorkReviewPayloadJSON(std::string_view provider,
                                                      std::string_view recipientName,
                                                      std::string_view threadSubject,
                                                      const emaildraft::ComposedDraft& draft) {
  WorkReviewPayload p;
  p.Kind = std::string(kReviewKindInboundReply);
  p.Provider = std::string(core::TrimSpace(provider));
  if (!draft.To.empty()) p.Destination = std::string(core::TrimSpace(draft.To.front()));
  p.RecipientName = std::string(core::TrimSpace(recipientName));
  p.To = draft.To;
  p.Cc = draft.Cc;
  p.Subject = draft.Subject;
  p.Content = draft.Body;
  p.ThreadSubject = std::string(core::TrimSpace(threadSubject));
  p.MetaNote = draft.MetaNote;
  p.RiskFlags = draft.RiskFlags;
  p.UnresolvedDecisions = draft.UnresolvedDecisions;
  p.AudienceClass = draft.AudienceClass;
  p.StakesClass = draft.StakesClass;
  p.HasFingerprint = draft.HasFingerprint;
  p.SameRecipientHit = draft.SameRecipientHit;
  p.SendBlocked = draft.SendBlocked;
  p.SendBlockReason = draft.SendBlockReason;
  // Nothing in the payload is a float, so the writer's one failure (NaN) cannot happen.
  return core::WriteJsonOrNull(ToJson(p));
}

}  // namespace tessaron::assistant

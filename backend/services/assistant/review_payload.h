// The review payload of an inbound-reply draft: the JSON object a human review task of kind
// "inbound_reply" carries, so that a person approves the composed draft before anything is sent.
// The encoding is fixed: compact, members always present in the order below, "<" ">" "&" as
// Unicode escapes and invalid UTF-8 as U+FFFD.
//
// Stateless; safe from any thread. The payload copies what it takes from the draft.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::assistant {

inline constexpr std::string_view kReviewKindInboundReply = "inbound_reply";

struct WorkReviewPayload {
  std::string Kind;
  std::string Provider;
  std::string Destination;
  std::string RecipientName;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  std::string Content;
  std::string ThreadSubject;
  std::string MetaNote;
  std::vector<std::string> RiskFlags;
  std::vector<std::string> UnresolvedDecisions;
  std::string AudienceClass;
  std::string StakesClass;
  bool HasFingerprint = false;
  bool SameRecipientHit = false;
  bool SendBlocked = false;
  std::string SendBlockReason;
};

// Every member, empty ones included, in declaration order.
core::Json ToJson(const WorkReviewPayload& p);

// The payload of `draft` for the provider ("gmail", "outlook", ...), the recipient's display
// name and the subject of the thread replied to, all three trimmed; the destination is the
// draft's first To address, trimmed. Never fails: the result always holds the JSON bytes.
core::Result<std::string> EncodeWorkReviewPayloadJSON(std::string_view provider,
                                                      std::string_view recipientName,
                                                      std::string_view threadSubject,
                                                      const emaildraft::ComposedDraft& draft);

}  // namespace tessaron::assistant

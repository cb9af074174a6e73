// What the desktop's interface puts into share specifications and pull-link forms: the rule keys
// it knows, the form settings of every pull link, the specification of an attached live view,
// and the clean-up of recipient addresses. The service compiles and enforces specifications;
// these are only the desktop's own fixed choices, kept in one place.
//
// Pure functions and constants: safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/sharing/api/sharing.pb.h"

namespace tessaron::sharing::v1 {

// One rule key of the interface, with the rule's label and target (a ShareRule's id and kind
// are both the key).
struct KnownShareRule {
  std::string_view key;
  std::string_view label;
  std::string_view target;
};

// "hide_margin", "runs_future", "runs_current", "hide_claims", "strip_names", in that order.
std::span<const KnownShareRule> KnownShareRules();
// The rule of a key as a ShareRule; an empty rule when the key is unknown.
ShareRule RuleForKey(std::string_view key);

// The interface's two fixed link lifetimes; 0 means the link lives until it is revoked.
inline constexpr int32_t kExpiresInSevenDays = 168;
inline constexpr int32_t kExpiresInThirtyDays = 720;

// Every pull link's form: the eight media types uploads may have, and 5 MiB per file.
std::span<const std::string_view> PullLinkMimeTypes();
inline constexpr int64_t kPullLinkMaxFileBytes = 5242880;
// A form with the pull-link media types and size limit applied.
PullPrompt WithPullLinkLimits(PullPrompt prompt);

// A CreateShare request carries its form only when the form has instructions, fields, media
// types or a size limit.
bool IsEmptyPullPrompt(const PullPrompt& prompt);

// The specification of a live view attached to a draft: the result, all runs, replies to the
// inbox, live mounting allowed, thirty days.
ShareSpec LiveViewSpec();

// Recipient addresses as the service expects them: trimmed, lower case, blanks dropped,
// first occurrence kept.
std::vector<std::string> NormalizeRecipientEmails(const std::vector<std::string>& emails);

}  // namespace tessaron::sharing::v1

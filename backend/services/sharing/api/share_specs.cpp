/*
 * Serves the desktop's fixed sharing choices from two constant tables and fills protobuf messages
 * from them. The tables live as long as the program, so the spans handed out stay valid, while
 * messages get their own copies of the text. Nothing here changes shared state, so the calls need
 * no particular order.
 */
#include "backend/services/sharing/api/share_specs.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace tessaron::sharing::v1 {

namespace {

// Keys must stay distinct: RuleForKey goes on after a match, so of two rows with one key the later
// would win. Targets may repeat, as runs_scope does.
constexpr std::array<KnownShareRule, 5> kRules = {{
    {"hide_margin", "Hide margins", "margin"},
    {"runs_future", "Future runs only", "runs_scope"},
    {"runs_current", "This run only", "runs_scope"},
    {"hide_claims", "Hide claim notes", "claims"},
    {"strip_names", "Redact company names", "company_names"},
}};

constexpr std::array<std::string_view, 8> kMimeTypes = {
    "text/csv",
    "application/pdf",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-excel",
    "application/json",
    "text/plain",
    "image/png",
    "image/jpeg",
};

}  // namespace

std::span<const KnownShareRule> KnownShareRules() { return kRules; }

ShareRule RuleForKey(std::string_view key) {
  ShareRule rule;
  for (const KnownShareRule& r : kRules) {
    if (r.key != key) continue;
    rule.set_id(std::string(r.key));
    rule.set_kind(std::string(r.key));
    rule.set_label(std::string(r.label));
    rule.set_target(std::string(r.target));
  }
  return rule;
}

std::span<const std::string_view> PullLinkMimeTypes() { return kMimeTypes; }

PullPrompt WithPullLinkLimits(PullPrompt prompt) {
  // Without this, a form that already lists types, for instance one that came through here before,
  // would end up with sixteen instead of eight.
  prompt.clear_allowed_mime_types();
  for (std::string_view t : kMimeTypes) prompt.add_allowed_mime_types(std::string(t));
  prompt.set_max_file_bytes(kPullLinkMaxFileBytes);
  return prompt;
}

// A form that went through WithPullLinkLimits is not empty any more, so the answer depends on
// whether it is asked before or after the limits are applied.
bool IsEmptyPullPrompt(const PullPrompt& prompt) {
  return prompt.instructions().empty() && prompt.fields_size() == 0 &&
         prompt.allowed_mime_types_size() == 0 && prompt.max_file_bytes() == 0;
}

// Fields not set here keep their protobuf defaults; allow_pipeline_fork, for example, stays false.
ShareSpec LiveViewSpec() {
  ShareSpec spec;
  spec.set_scope(SHARE_SCOPE_RESULT);
  spec.set_runs_scope(RUNS_SCOPE_ALL);
  spec.set_replies_to_inbox(true);
  spec.set_allow_live_mount(true);
  spec.set_expires_in_hours(kExpiresInThirtyDays);
  return spec;
}

std::vector<std::string> NormalizeRecipientEmails(const std::vector<std::string>& emails) {
  std::vector<std::string> out;
  for (const std::string& e : emails) {
    std::string clean = core::ToLower(core::TrimSpace(e));
    if (clean.empty()) continue;
    // Compares cleaned addresses, so spellings that differ in case or outer blanks count as one.
    // The linear search keeps the input order.
    if (std::find(out.begin(), out.end(), clean) != out.end()) continue;
    out.push_back(std::move(clean));
  }
  return out;
}

}  // namespace tessaron::sharing::v1

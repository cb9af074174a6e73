// Composer prompts: the fixed system prompt of the single drafting call and the user prompt that
// lays out the recipient context, the sender's voice, company rules, the draft brief and, fenced
// as untrusted data, the attached live view, the thread and the style references. Together they
// fit a byte budget; the least important material is dropped or cut first. Both prompts are
// valid UTF-8 (an invalid input byte becomes U+FFFD). Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"
#include "core/result.h"

namespace tessaron::emaildraft {

inline constexpr size_t MaxSystemPromptBytes = 6144;
inline constexpr size_t MaxPromptBytes = 12288;
inline constexpr std::string_view kTruncationMarker = "...[truncated]";

inline constexpr std::string_view kFenceThread = "untrusted_thread_email";
inline constexpr std::string_view kFenceLiveView = "attached_live_view";
inline constexpr std::string_view kFenceStyleReference = "same_recipient_style_reference";

extern const core::Error
    ErrSystemPromptTooLarge;  // "emaildraft: system prompt exceeds MaxSystemPromptBytes"
extern const core::Error
    ErrCombinedPromptTooLarge;  // "emaildraft: combined prompt exceeds MaxPromptBytes"

// The fixed system prompt, without any extra text.
std::string_view ComposerSystemPrompt();

struct ComposerPrompts {
  std::string System;
  std::string User;
};
core::Result<ComposerPrompts> BuildComposerPrompts(const DraftRequest& req,
                                                   const RecipientContext& ctx);

std::string renderComposerUserPrompt(std::string_view stakes,
                                     const std::vector<ThreadMessage>& thread,
                                     const std::vector<ThreadMessage>& references,
                                     const DraftRequest& req, const RecipientContext& ctx,
                                     std::string_view liveView);
std::string formatContacts(const std::vector<ContactRecord>& contacts);
bool hasCompanyRules(const CompanyRules& rules);
// Neutralises the fence tag's opening and closing forms ("<tag", "</tag") in untrusted text,
// whatever their letter case, so the text cannot close or open the fence it sits in.
std::string escapeFenceTag(std::string_view text, std::string_view tag);

}  // namespace tessaron::emaildraft

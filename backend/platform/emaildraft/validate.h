// Draft validation: checks a draft, whoever wrote it, before a human may approve it. Every
// finding is a ValidationIssue with a code, a severity and a message; hard failures and
// unresolved placeholders block sending. Never fails. Stateless and thread-safe.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"

namespace tessaron::emaildraft {

inline constexpr size_t kMaxSubjectRunes = 200;
inline constexpr size_t kMaxBodyBytes = 12000;

ValidationReport ValidateDraft(const DraftRequest& req, const RecipientContext& ctx,
                               const ComposedDraft& draft, const ValidationOptions& options);

// Distinct placeholders of subject then body, with brackets, in order of first occurrence.
std::vector<std::string> ExtractUnresolvedPlaceholders(std::string_view subject,
                                                       std::string_view body);
bool isPlaceholderToken(std::string_view span);
std::set<std::string> buildAllowedRecipientSet(const DraftRequest& req, const RecipientContext& ctx,
                                               const ValidationOptions& options);
bool hasMetaNoteLeak(std::string_view text);
// The phrase, ignoring letter case, bounded by the text's ends or non-[A-Za-z0-9_] characters.
bool containsWholePhrase(std::string_view text, std::string_view phrase);
bool hasMixedCCRiskFlag(const std::vector<std::string>& flags);
bool toneRequestsEnthusiasm(std::string_view tone);

}  // namespace tessaron::emaildraft

// Recipient context, stakes inference and style references: who a draft is for (resolved and
// de-duplicated recipients, audience class, latest inbound message and its formality, the
// applying contact style rule), how much is at stake, and which of the sender's recent sent
// mails to the same people may serve as tone references. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"

namespace tessaron::emaildraft {

// The risk flag raised for a mix of internal and external recipients.
inline constexpr std::string_view kMixedAudienceRiskFlag =
    "External recipient on thread/CC — kept external-safe and omitted internal context";

RecipientContext BuildRecipientContext(const DraftRequest& req);
StakesClass InferStakes(const DraftRequest& req);
StakesClass inferStakesWithContext(const DraftRequest& req, const RecipientContext& ctx);
// At most 2 sent mails to the same recipients, most recent first, bodies stripped of quotes.
std::vector<ThreadMessage> FilterSameRecipientSent(const DraftRequest& req,
                                                   const RecipientContext& ctx);

std::optional<ThreadMessage> findLatestInboundMessage(const DraftRequest& req);
// "formal", "neutral" or "casual".
std::string classifyInboundFormality(std::string_view text);
std::optional<ContactStyleRule> matchContactStyleRule(const std::vector<ContactStyleRule>& rules,
                                                      const std::vector<ContactRecord>& to,
                                                      const std::vector<ContactRecord>& cc);
bool isShortPureBanter(std::string_view body, std::string_view subject);
// At least one contact, and all internal.
bool allContactsInternal(const std::vector<ContactRecord>& contacts);

}  // namespace tessaron::emaildraft

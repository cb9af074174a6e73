// The user's badge and notification preferences, the badge counting policy and the rule that
// holds back a banner for what the user is looking at. Pure computation: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/notifications/api/notifications.pb.h"
#include "core/json.h"
#include "frontend/desktop/notificationcenter/attention.h"

namespace tessaron::notificationcenter {

struct BadgesIncludeConfig {
  bool WorkInbox = true;
  bool WorkFailed = true;
  bool QuendsDMs = true;
  bool QuendsMentions = true;
  bool QuendsChannels = false;
  bool ViewsAccess = true;
  bool MemoryProposals = true;
  bool operator==(const BadgesIncludeConfig&) const = default;
};

// The document of the domain "badges".
struct BadgesConfig {
  bool DockEnabled = true;
  BadgesIncludeConfig Include;
  std::vector<std::string> VIPSenderIDs;
  std::vector<std::string> MutedSourceIDs;
  bool operator==(const BadgesConfig&) const = default;
};

// The document of the domain "notifications".
struct NotificationsConfig {
  bool SuppressWhenFocused = true;
  bool operator==(const NotificationsConfig&) const = default;
};

struct BadgeSummary {
  int64_t Total = 0;
  int64_t QuendsCount = 0;
  int64_t WorkCount = 0;
  int64_t AccessCount = 0;
  int64_t MemoryCount = 0;
  bool operator==(const BadgeSummary&) const = default;
};

// The input of the counting policy.
struct BadgeInput {
  BadgesConfig Config;
  AttentionSnapshot Attention;
};

// What the user is looking at, as the interface last reported it (values trimmed).
struct ForegroundContext {
  bool Focused = false;
  std::string ActiveService;
  std::string ActiveSourceID;
};

BadgesConfig DefaultBadgesConfig();

// A document text onto the defaults: blank or "null" gives the defaults; absent and null keys
// keep theirs; keys match ignoring letter case; any decoding or type error gives all defaults.
BadgesConfig ParseBadgesConfig(std::string_view text);
NotificationsConfig ParseNotificationsConfig(std::string_view text);

BadgeSummary EvalBadgeCount(const BadgeInput& input);

// {"total","quends_count","work_count","access_count","memory_count"}
core::Json BadgeSummaryJSON(const BadgeSummary& summary);

bool shouldSuppressForegroundBanner(bool suppressWhenFocused, bool focused,
                                    std::string_view activeService, std::string_view activeSourceID,
                                    const notifications::v1::Notification* notification);

}  // namespace tessaron::notificationcenter

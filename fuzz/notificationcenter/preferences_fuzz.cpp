// Arbitrary bytes as the user's "badges" and "notifications" documents: never throws, a text
// that is not a JSON object gives the defaults, and counting with whatever was read never goes
// below zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/notificationcenter/preferences.h"

namespace nc = tessaron::notificationcenter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nc::BadgesConfig badges = nc::ParseBadgesConfig(text);
  nc::NotificationsConfig prefs = nc::ParseNotificationsConfig(text);

  auto parsed = tessaron::core::ParseJson(text, {.refuse_duplicate_keys = false});
  if (!parsed.ok() || !parsed->is_object()) {
    if (!(badges == nc::DefaultBadgesConfig())) std::abort();
    if (!prefs.SuppressWhenFocused) std::abort();
  }

  nc::BadgeInput in{badges, {}};
  nc::AttentionConversation c;
  c.ID = badges.MutedSourceIDs.empty() ? "c1" : badges.MutedSourceIDs.front();
  c.UnreadCount = 3;
  c.UnreadMentions = 1;
  c.UnreadSenderIDs = badges.VIPSenderIDs;
  in.Attention.Conversations.push_back(c);
  in.Attention.WorkTasks.push_back({"t1", "review", "", c.ID, "", false});
  in.Attention.AccessUnreadCount = 2;
  in.Attention.MemoryPendingCount = 1;
  nc::BadgeSummary s = nc::EvalBadgeCount(in);
  if (s.Total < 0 || s.QuendsCount < 0 || s.WorkCount < 0) std::abort();
  if (!badges.DockEnabled && s.Total != 0) std::abort();
  return 0;
}

// The refresh mask of stale attention domains and the attention data the badge is counted from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/services/realtime/api/realtime_client.h"
#include "core/error.h"

namespace tessaron::notificationcenter {

// Bits as realtime::v2::AreaBit: quends 1, work 2, views 4, memory 8, config 16, alerts 32.
using RefreshMask = uint32_t;
inline constexpr RefreshMask kMaskQuends = realtime::v2::kAreaQuends;
inline constexpr RefreshMask kMaskWork = realtime::v2::kAreaWork;
inline constexpr RefreshMask kMaskViews = realtime::v2::kAreaViews;
inline constexpr RefreshMask kMaskMemory = realtime::v2::kAreaMemory;
inline constexpr RefreshMask kMaskConfig = realtime::v2::kAreaConfig;
inline constexpr RefreshMask kMaskAlerts = realtime::v2::kAreaAlerts;
inline constexpr RefreshMask kMaskAll = realtime::v2::kAllAreas;

// The bits of the known domain names; other names are ignored.
RefreshMask refreshMaskForDomains(const std::vector<std::string>& names);

// What a per-domain refresh reports: the domains that failed and the first error.
struct DomainRefresh {
  RefreshMask failed = 0;
  core::Error err;
};

struct AttentionConversation {
  std::string ID;
  bool IsDM = false;
  bool Archived = false;
  bool Muted = false;
  int64_t UnreadCount = 0;
  int64_t UnreadMentions = 0;
  std::vector<std::string> UnreadSenderIDs;
};

struct AttentionSupportCase {
  std::string ID;
  int64_t UnreadCount = 0;
};

struct AttentionWorkTask {
  std::string ID;
  std::string Kind;  // "work", "input", "review" or empty
  std::string NotificationReason;
  std::string WorkflowID;
  std::string RunID;
  bool Failed = false;
};

struct AttentionSnapshot {
  std::vector<AttentionConversation> Conversations;
  std::vector<AttentionSupportCase> SupportCases;
  std::vector<AttentionWorkTask> WorkTasks;
  int64_t AccessUnreadCount = 0;
  int64_t MemoryPendingCount = 0;
};

}  // namespace tessaron::notificationcenter

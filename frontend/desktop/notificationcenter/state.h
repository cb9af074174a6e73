// The notification state that the interface shows, and the attention data, preferences and badge
// it is kept with, per epoch: the refresh of the stale domains from their services, the
// publication of "notifications:changed" and the taskbar badge.
//
// NotificationStore holds all of it behind one mutex. Every write checks that the state still
// belongs to the writer's epoch (and that its context is live) under that mutex, so a refresh of
// an old epoch never overwrites a new one. Backend calls, the badge and the event are made
// without the lock. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "backend/services/memory/api/memory_client.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "backend/services/quends/api/quends_client.h"
#include "backend/services/work/api/client.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/notificationcenter/attention.h"
#include "frontend/desktop/notificationcenter/preferences.h"

namespace tessaron::notificationcenter {

extern const core::Error ErrAccountChanged;  // "notification account changed"

// The payload of "notifications:changed" and the answer of GetNotificationState.
struct NotificationState {
  std::string Epoch;
  int64_t Count = 0;
  // Null when the backend sent no notifications, [] after a reset or an unauthorised refresh.
  std::optional<std::vector<notifications::v1::Notification>> Items;
  std::vector<dashboards::v2::AccessNotice> Access;
};

// {"epoch","count","items","access"}: the embedded messages with their field names, empty fields
// left out and times as {"seconds","nanos"}; "access" left out when empty.
core::Result<core::Json> NotificationStateJSON(const NotificationState& state);

// The clients of one refresh; null for a service the backend connection does not offer.
struct AttentionClients {
  notifications::v1::NotificationsServiceClient* notifications = nullptr;
  quends::v1::QuendsServiceClient* quends = nullptr;
  workv1::WorkServiceClient* work = nullptr;
  dashboards::v2::ViewsServiceClient* views = nullptr;
  memory::MemoryServiceClient* memory = nullptr;
};

// Where the state is shown. Each is optional; without windowReady (or when it answers false)
// the state is stored and nothing is drawn or emitted.
struct StateSinks {
  std::function<bool()> windowReady;
  std::function<core::Error(int64_t)> applyBadge;  // the taskbar badge number, 0 clears it
  std::function<void(const NotificationState&)> emitChanged;  // "notifications:changed"
};

// The open work task's workflow id from its review payload, trimmed; empty when there is none.
std::string extractWorkflowIDFromTask(const work::v1::HumanTask* task);

class NotificationStore {
 public:
  explicit NotificationStore(StateSinks sinks = {});
  NotificationStore(const NotificationStore&) = delete;
  NotificationStore& operator=(const NotificationStore&) = delete;

  // A new epoch (or the empty one) with an empty state, no attention data, default preferences
  // and no computed badge; clears the taskbar badge. Emits nothing.
  void resetNotificationState(const std::string& epoch);

  // Refreshes the domains of mask for epoch (the manager's per-domain hook). clients is nullopt
  // without a backend connection ("notifications backend unavailable").
  DomainRefresh refreshAttentionDomains(const core::Context& ctx, const std::string& epoch,
                                        RefreshMask mask,
                                        const std::optional<AttentionClients>& clients);

  // The whole-state refresh: unread notifications and access notices under one 10 s time-out.
  core::Error refreshNotificationState(const core::Context& ctx, const std::string& epoch,
                                       const std::optional<AttentionClients>& clients);

  // Replaces the state of epoch and shows it. accessUnread is the part of count that unread
  // access notices make up. A context that ended or a stale epoch changes nothing and answers
  // the cancellation error.
  core::Error publishNotificationState(
      const core::Context& ctx, const std::string& epoch, int64_t count,
      std::optional<std::vector<notifications::v1::Notification>> items,
      std::vector<dashboards::v2::AccessNotice> access, int64_t accessUnread);

  void recomputeAndApplyBadge(const std::string& epoch);

  // A stored document of a patch or undo: "badges" and "notifications" replace the preferences.
  void applyUserConfigDocument(const notifications::v1::UserConfigDocument* document);

  // A copy of the state of epoch; ErrAccountChanged for an empty or stale epoch.
  core::Result<NotificationState> getNotificationState(const std::string& epoch) const;

  std::string epoch() const;
  bool suppressWhenFocused() const;
  NotificationState state() const;
  AttentionSnapshot attention() const;
  BadgesConfig badgesConfig() const;
  NotificationsConfig notificationsConfig() const;
  BadgeSummary badgeSummary() const;
  bool hasAuthoritativeBadge() const;

 private:
  bool storeLocked(const core::Context& ctx, const std::string& epoch) const TESSARON_REQUIRES(mu_);
  void showBadge(int64_t number, std::string_view failure);

  StateSinks sinks_;
  mutable core::Mutex mu_;
  NotificationState state_ TESSARON_GUARDED_BY(mu_);
  // The unread access notices that state_.Count was built with, so a views-only refresh can
  // swap them for the fresh number.
  int64_t countedAccessUnread_ TESSARON_GUARDED_BY(mu_) = 0;
  AttentionSnapshot attention_ TESSARON_GUARDED_BY(mu_);
  BadgesConfig badgesConfig_ TESSARON_GUARDED_BY(mu_);
  NotificationsConfig notificationsConfig_ TESSARON_GUARDED_BY(mu_);
  bool hasAuthoritativeBadge_ TESSARON_GUARDED_BY(mu_) = false;
  BadgeSummary badgeSummary_ TESSARON_GUARDED_BY(mu_);
};

// The banner suppression hook: the stored preference with the interface's foreground context.
bool shouldSuppressBanner(const NotificationStore& store, const ForegroundContext& foreground,
                          const notifications::v1::Notification& notification);

}  // namespace tessaron::notificationcenter

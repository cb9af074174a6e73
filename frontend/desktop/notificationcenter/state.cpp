/*
 * Gathers unread notifications, access notices, conversations, support cases, work tasks and
 * memory proposals over gRPC and turns them into one count, one list and one badge number. A reset
 * sets the epoch, and refreshes then have to name that same epoch for their results to be stored.
 * A per-domain refresh fills the attention snapshot first, works out the badge from it and the
 * badge preferences, and publishes the notification state last, so that the publication already
 * uses the new badge total. The whole-state refresh skips the snapshot and publishes straight from
 * two calls. In both, responses are converted outside the mutex, stored under it, and handed to
 * the sinks as copies after it is released.
 */
#include "frontend/desktop/notificationcenter/state.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "backend/apijson/apijson.h"
#include "backend/services/notifications/user_config.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tessaron::notificationcenter {

const core::Error ErrAccountChanged = core::Error::New("notification account changed");

namespace {

namespace nv1 = notifications::v1;
namespace dv2 = dashboards::v2;

// Applies to each call in refreshAttentionDomains, which runs its calls one after another: a full
// mask makes up to seven of them, so it can take about 70 s. refreshNotificationState spends the
// same 10 s on its two calls together.
constexpr std::chrono::seconds kDomainCallTimeout{10};
// These limits go into the requests and no further page is fetched, so the badge is worked out
// from a single response per list.
constexpr int32_t kConversationLimit = 200;
constexpr int32_t kSupportCaseLimit = 100;
constexpr int32_t kWorkTaskLimit = 200;

// The embedded backend records: field names, empty fields left out, times as objects.
constexpr apijson::Settings kStateRecords{"NotificationState",
                                          apijson::Encoding::kFieldNameRecord,
                                          apijson::FieldNames::kProto,
                                          apijson::EmptyFields::kOmitted,
                                          apijson::UnknownFields::kRefuse,
                                          "invalid notification state",
                                          "invalid notification state"};

// A service not offered to this user: the domain holds no data and is not retried.
bool isBestEffortDomainError(const core::Error& err) {
  // UNAUTHENTICATED and time-outs fall to the default, so they count as real failures: the
  // domain's stored data stays and its bit is set in the failed mask.
  switch (grpccall::StatusCodeOf(err)) {
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::UNIMPLEMENTED:
      return true;
    default:
      return false;
  }
}

// PERMISSION_DENIED is also a best-effort error, so the call decides what it means: for the
// attention domains it empties one domain, while for GetUnread it empties the published state.
bool isUnauthorised(const core::Error& err) {
  grpc::StatusCode code = grpccall::StatusCodeOf(err);
  return code == grpc::StatusCode::PERMISSION_DENIED || code == grpc::StatusCode::UNAUTHENTICATED;
}

// A kind not listed here becomes an empty string; the task itself still enters the attention list.
std::string workTaskKindString(work::v1::TaskKind kind) {
  switch (kind) {
    case work::v1::TASK_KIND_WORK:
      return "work";
    case work::v1::TASK_KIND_INPUT:
      return "input";
    case work::v1::TASK_KIND_REVIEW:
      return "review";
    default:
      return "";
  }
}

// An empty list becomes nullopt, which NotificationStateJSON writes as null. Callers that want []
// have to pass an empty vector themselves, as the unauthorised paths do.
std::optional<std::vector<nv1::Notification>> itemsOf(const nv1::GetUnreadResponse& unread) {
  if (unread.notifications().empty()) return std::nullopt;
  return std::vector<nv1::Notification>(unread.notifications().begin(),
                                        unread.notifications().end());
}

std::vector<dv2::AccessNotice> noticesOf(const dv2::GetAccessInboxResponse& inbox) {
  return {inbox.notices().begin(), inbox.notices().end()};
}

// Keeps the earliest error when several domains fail in one refresh; the failed mask still
// collects every failed domain.
void setFirst(core::Error* first, const core::Error& err) {
  if (!*first) *first = err;
}

}  // namespace

// The first message that cannot be marshalled ends the conversion with its error, so a caller
// never gets a list with entries silently missing.
core::Result<core::Json> NotificationStateJSON(const NotificationState& state) {
  core::Json j = core::Json::object();
  j["epoch"] = state.Epoch;
  j["count"] = state.Count;
  if (!state.Items) {
    j["items"] = nullptr;
  } else {
    core::Json items = core::Json::array();
    for (const auto& n : *state.Items) {
      auto v = apijson::MarshalValue(n, kStateRecords);
      if (!v.ok()) return v.error();
      items.push_back(std::move(v).value());
    }
    j["items"] = std::move(items);
  }
  if (!state.Access.empty()) {
    core::Json access = core::Json::array();
    for (const auto& a : state.Access) {
      auto v = apijson::MarshalValue(a, kStateRecords);
      if (!v.ok()) return v.error();
      access.push_back(std::move(v).value());
    }
    j["access"] = std::move(access);
  }
  return j;
}

// Every unusable payload (null task, empty text, broken JSON, not an object, key absent or not a
// string) gives an empty id instead of an error, so one bad task cannot stop the task list from
// being built. For example, {"workflow_id":" wf-7 "} gives "wf-7", while {"workflow_id":7} gives
// "".
std::string extractWorkflowIDFromTask(const work::v1::HumanTask* task) {
  if (task == nullptr || task->review_payload_json().empty()) return "";
  auto payload = core::ParseJson(task->review_payload_json());
  if (!payload.ok() || !payload->is_object()) return "";
  auto it = payload->find("workflow_id");
  if (it == payload->end() || !it->is_string()) return "";
  return std::string(core::TrimSpace(it->get_ref<const std::string&>()));
}

NotificationStore::NotificationStore(StateSinks sinks) : sinks_(std::move(sinks)) {
  // Starts with an engaged, empty list, so a state read before the first refresh has items [] and
  // not null.
  state_.Items.emplace();
}

// Must be called in the same critical section as the write it allows; if the lock were released in
// between, a reset could change the epoch before the write.
bool NotificationStore::storeLocked(const core::Context& ctx, const std::string& epoch) const {
  return !ctx.Done() && state_.Epoch == epoch;
}

// A failing badge is only logged, so it never turns a successful refresh or reset into an error.
// Call it without mu_, because the sinks are outside code and may take time or call back into the
// store.
void NotificationStore::showBadge(int64_t number, std::string_view failure) {
  if (!sinks_.windowReady || !sinks_.windowReady() || !sinks_.applyBadge) return;
  if (core::Error err = sinks_.applyBadge(number)) {
    core::Warn(failure, {{"error", err.text()}});
  }
}

void NotificationStore::resetNotificationState(const std::string& epoch) {
  {
    core::MutexLock lock(mu_);
    // Everything tied to the epoch is replaced in one critical section, so no reader can see the
    // new epoch beside the old counts or preferences. From here on, a running refresh that carries
    // a different epoch is turned away by storeLocked.
    state_ = NotificationState{epoch, 0, std::vector<nv1::Notification>{}, {}};
    countedAccessUnread_ = 0;
    attention_ = AttentionSnapshot{};
    badgesConfig_ = DefaultBadgesConfig();
    notificationsConfig_ = NotificationsConfig{};
    hasAuthoritativeBadge_ = false;
    badgeSummary_ = BadgeSummary{};
  }
  showBadge(0, "clear application badge failed");
}

core::Error NotificationStore::publishNotificationState(
    const core::Context& ctx, const std::string& epoch, int64_t count,
    std::optional<std::vector<nv1::Notification>> items, std::vector<dv2::AccessNotice> access,
    int64_t accessUnread) {
  NotificationState published;
  int64_t badge = 0;
  {
    core::MutexLock lock(mu_);
    // With a live context the cause is a stale epoch, which has no error in the context, so the
    // general cancellation error stands in for it.
    if (!storeLocked(ctx, epoch)) return ctx.Err() ? ctx.Err() : core::ErrCanceled;
    state_ = NotificationState{epoch, count, std::move(items), std::move(access)};
    countedAccessUnread_ = accessUnread;
    // Once a badge has been computed from the attention data, its total takes precedence over the
    // plain count. With a count of 5 and a computed total of 2, the badge shows 2 while the
    // emitted state still says 5.
    badge = hasAuthoritativeBadge_ ? badgeSummary_.Total : count;
    // The copy lets the event be emitted after the lock is released, with exactly the state stored
    // here even if another thread changes it meanwhile.
    published = state_;
  }
  if (sinks_.windowReady && sinks_.windowReady()) {
    showBadge(badge, "apply application badge failed");
    if (sinks_.emitChanged) sinks_.emitChanged(published);
  }
  return {};
}

void NotificationStore::recomputeAndApplyBadge(const std::string& epoch) {
  int64_t total = 0;
  {
    core::MutexLock lock(mu_);
    // After a reset to the empty epoch, state_.Epoch is empty too, so the comparison alone would
    // let an empty argument through; the first test keeps the badge from being computed then.
    if (epoch.empty() || epoch != state_.Epoch) return;
    badgeSummary_ = EvalBadgeCount(BadgeInput{badgesConfig_, attention_});
    // From now until the next reset, publications show this total instead of their count.
    hasAuthoritativeBadge_ = true;
    total = badgeSummary_.Total;
  }
  showBadge(total, "apply application badge failed");
}

void NotificationStore::applyUserConfigDocument(const nv1::UserConfigDocument* document) {
  if (document == nullptr) return;
  std::string epoch;
  bool badges = false;
  {
    core::MutexLock lock(mu_);
    // The epoch is read together with the preference change and passed on below, so if a reset
    // comes in between, the recomputation finds another epoch and does nothing.
    epoch = state_.Epoch;
    if (document->domain() == notifications::kDomainBadges) {
      badgesConfig_ = ParseBadgesConfig(document->doc_json());
      badges = true;
    } else if (document->domain() == notifications::kDomainNotifications) {
      notificationsConfig_ = ParseNotificationsConfig(document->doc_json());
    }
  }
  // Runs after the lock is released because recomputeAndApplyBadge takes mu_ itself. Only the
  // badge preferences feed the badge, so a notifications document needs no recomputation.
  if (badges && !epoch.empty()) recomputeAndApplyBadge(epoch);
}

DomainRefresh NotificationStore::refreshAttentionDomains(
    const core::Context& ctx, const std::string& epoch, RefreshMask mask,
    const std::optional<AttentionClients>& clients) {
  // The error is set but the failed mask stays 0, so a caller has to look at the error as well as
  // the mask.
  if (!clients) return {0, notifications::ErrBackendUnavailable};
  DomainRefresh out;
  bool accessFetched = false;
  int64_t freshAccessUnread = 0;
  std::vector<dv2::AccessNotice> freshNotices;
  bool stored = false;

  // Each block below runs only if its bit is in the mask and its client is there; a missing client
  // skips the domain without marking it failed. The domains are independent, so a failure in one
  // does not keep the later ones from being refreshed.
  if ((mask & kMaskConfig) && clients->notifications) {
    auto got =
        grpccall::Unary(*clients->notifications, &nv1::NotificationsServiceClient::GetUserConfig,
                        ctx, nv1::GetUserConfigRequest(), kDomainCallTimeout);
    if (!got.ok() && !isBestEffortDomainError(got.error())) {
      out.failed |= kMaskConfig;
      setFirst(&out.err, got.error());
    } else {
      // Starting from the defaults means that a document absent from the response, or a service
      // not offered to the user, resets that preference to its default rather than keeping the
      // previous one.
      BadgesConfig badges = DefaultBadgesConfig();
      NotificationsConfig prefs;
      if (got.ok()) {
        for (const auto& doc : got->configs()) {
          if (doc.domain() == notifications::kDomainBadges) {
            badges = ParseBadgesConfig(doc.doc_json());
          } else if (doc.domain() == notifications::kDomainNotifications) {
            prefs = ParseNotificationsConfig(doc.doc_json());
          }
        }
      }
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          // runs under mu_ inside store
          badgesConfig_ = badges;
          notificationsConfig_ = prefs;
          stored = true;
        }
      }
    }
  }

  if ((mask & kMaskQuends) && clients->quends) {
    quends::v1::ListConversationsRequest req;
    req.set_limit(kConversationLimit);
    auto convs =
        grpccall::Unary(*clients->quends, &quends::v1::QuendsServiceClient::ListConversations, ctx,
                        req, kDomainCallTimeout);
    if (!convs.ok() && isBestEffortDomainError(convs.error())) {
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.Conversations.clear();
          // Support cases come from the same service as the conversations, so they are cleared
          // with them and not asked for.
          attention_.SupportCases.clear();
          stored = true;
        }
      }
    } else if (!convs.ok()) {
      out.failed |= kMaskQuends;
      setFirst(&out.err, convs.error());
    } else {
      // Built outside the lock and moved in later, so readers are not held up by the conversion or
      // by the second call below.
      std::vector<AttentionConversation> conversations;
      conversations.reserve(convs->conversations_size());
      for (const auto& c : convs->conversations()) {
        conversations.push_back(AttentionConversation{
            c.id(), c.kind() == quends::v1::CONVERSATION_KIND_DIRECT, c.archived(), c.muted(),
            c.unread_count(), c.unread_mentions(),
            std::vector<std::string>(c.unread_sender_ids().begin(), c.unread_sender_ids().end())});
      }
      quends::v1::ListSupportCasesRequest sreq;
      sreq.set_limit(kSupportCaseLimit);
      auto cases =
          grpccall::Unary(*clients->quends, &quends::v1::QuendsServiceClient::ListSupportCases, ctx,
                          sreq, kDomainCallTimeout);
      // Three outcomes are kept apart: a filled list replaces the stored cases, an empty one
      // (feature not enabled, or a best-effort error) clears them, and nullopt after another error
      // keeps the previous ones.
      std::optional<std::vector<AttentionSupportCase>> supportCases;
      if (cases.ok()) {
        supportCases.emplace();
        if (cases->enabled()) {
          for (const auto& sc : cases->cases()) {
            supportCases->push_back(AttentionSupportCase{sc.id(), sc.unread_count()});
          }
        }
      } else if (isBestEffortDomainError(cases.error())) {
        supportCases.emplace();
      } else {
        // Only logged: the domain is not marked failed, because the conversations were fetched and
        // are still stored below.
        core::Warn("quends support cases badge refresh failed", {{"error", cases.error().text()}});
      }
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.Conversations = std::move(conversations);
          if (supportCases) attention_.SupportCases = std::move(*supportCases);
          stored = true;
        }
      }
    }
  }

  if ((mask & kMaskWork) && clients->work) {
    work::v1::FindTasksRequest req;
    req.set_state(work::v1::TASK_STATE_OPEN);
    req.set_limit(kWorkTaskLimit);
    auto tasks = grpccall::Unary(*clients->work, &workv1::WorkServiceClient::FindTasks, ctx, req,
                                 kDomainCallTimeout);
    if (!tasks.ok() && isBestEffortDomainError(tasks.error())) {
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.WorkTasks.clear();
          stored = true;
        }
      }
    } else if (!tasks.ok()) {
      out.failed |= kMaskWork;
      setFirst(&out.err, tasks.error());
    } else {
      std::vector<AttentionWorkTask> list;
      list.reserve(tasks->tasks_size());
      for (const auto& t : tasks->tasks()) {
        // The last value marks a failed run, recognised either by the reason "failed" or by a step
        // id that begins with "__failure__". A step id "__failure__notify" therefore counts even
        // when the reason says something else.
        list.push_back(AttentionWorkTask{
            t.id(), workTaskKindString(t.kind()), t.notification_reason(),
            extractWorkflowIDFromTask(&t), t.run_id(),
            t.notification_reason() == "failed" || t.step_id().starts_with("__failure__")});
      }
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.WorkTasks = std::move(list);
          stored = true;
        }
      }
    }
  }

  if ((mask & kMaskViews) && clients->views) {
    auto inbox = grpccall::Unary(*clients->views, &dv2::ViewsServiceClient::GetAccessInbox, ctx,
                                 dv2::GetAccessInboxRequest(), kDomainCallTimeout);
    if (!inbox.ok() && isBestEffortDomainError(inbox.error())) {
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.AccessUnreadCount = 0;
          stored = true;
        }
      }
      // Counts as fetched although the call failed: the fresh number is still 0 and the notices
      // are empty, so the publication below removes the access part from the shown state. After a
      // real failure the flag stays false and the earlier access data is kept.
      accessFetched = true;
    } else if (!inbox.ok()) {
      out.failed |= kMaskViews;
      setFirst(&out.err, inbox.error());
    } else {
      freshAccessUnread = inbox->unread_count();
      freshNotices = noticesOf(*inbox);
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.AccessUnreadCount = freshAccessUnread;
          stored = true;
        }
      }
      accessFetched = true;
    }
  }

  if ((mask & kMaskMemory) && clients->memory) {
    memory::v1::ListMemoryProposalsRequest req;
    req.set_status(memory::v1::MEMORY_PROPOSAL_STATUS_PENDING);
    auto proposals =
        grpccall::Unary(*clients->memory, &memory::MemoryServiceClient::ListMemoryProposals, ctx,
                        req, kDomainCallTimeout);
    if (!proposals.ok() && isBestEffortDomainError(proposals.error())) {
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.MemoryPendingCount = 0;
          stored = true;
        }
      }
    } else if (!proposals.ok()) {
      out.failed |= kMaskMemory;
      setFirst(&out.err, proposals.error());
    } else {
      int64_t pending = 0;
      for (const auto& p : proposals->memory_proposals()) {
        // The status is checked again although the request asks for pending proposals; one that
        // carries no status counts as pending, and one with another status is left out.
        if (p.status() == memory::v1::MEMORY_PROPOSAL_STATUS_UNSPECIFIED ||
            p.status() == memory::v1::MEMORY_PROPOSAL_STATUS_PENDING) {
          pending++;
        }
      }
      {
        // Stored only while the state still belongs to this refresh.
        core::MutexLock lock(mu_);
        if (storeLocked(ctx, epoch)) {
          attention_.MemoryPendingCount = pending;
          stored = true;
        }
      }
    }
  }

  // One recomputation covers all domains stored above. It has to come before the alerts part,
  // whose publication reads badgeSummary_ and would otherwise show the previous total.
  if (stored) recomputeAndApplyBadge(epoch);

  if ((mask & kMaskAlerts) && clients->notifications) {
    auto unread =
        grpccall::Unary(*clients->notifications, &nv1::NotificationsServiceClient::GetUnread, ctx,
                        nv1::GetUnreadRequest(), kDomainCallTimeout);
    if (!unread.ok()) {
      // Unlike the domains above, a refusal here empties the attention data and the shown state,
      // and it is still reported as a failure.
      if (isUnauthorised(unread.error())) {
        {
          core::MutexLock lock(mu_);
          if (state_.Epoch == epoch) {
            attention_ = AttentionSnapshot{};
            // Zeroed before publishing because the publication shows this total, not its count of
            // 0, when a computed badge exists.
            badgeSummary_ = BadgeSummary{};
          }
        }
        (void)publishNotificationState(ctx, epoch, 0, std::vector<nv1::Notification>{}, {}, 0);
      }
      out.failed |= kMaskAlerts;
      setFirst(&out.err, unread.error());
      // Leaves before the access-only update at the end, so access data fetched in this pass is
      // not published when the unread call fails.
      return out;
    }
    int64_t accessUnread = freshAccessUnread;
    std::vector<dv2::AccessNotice> access = std::move(freshNotices);
    // When the inbox was not asked for or its call failed, the last known access data is reused,
    // so an alerts-only refresh does not drop it from the count. With 3 unread notifications and a
    // stored access count of 2, it publishes 5.
    if (!accessFetched) {
      core::MutexLock lock(mu_);
      accessUnread = attention_.AccessUnreadCount;
      access = state_.Access;
    }
    if (core::Error err =
            publishNotificationState(ctx, epoch, unread->unread_count() + accessUnread,
                                     itemsOf(*unread), std::move(access), accessUnread)) {
      out.failed |= kMaskAlerts;
      setFirst(&out.err, err);
    }
    return out;
  }

  // Reached when alerts were not refreshed in this pass, so there is no new unread count to build
  // on and the stored one is adjusted instead.
  if (accessFetched) {
    // Only the access part of the count changed: the unread notifications the count was built
    // with stay, the access notices it counted are swapped for the fresh ones.
    NotificationState published;
    int64_t badge = 0;
    {
      core::MutexLock lock(mu_);
      if (!storeLocked(ctx, epoch)) return out;
      // Takes the old access part out before the fresh one goes in: a count of 7 that included 2
      // notices leaves 5, and 4 fresh notices make it 9. The floor of 0 keeps the count from going
      // negative should the recorded part be larger than the count.
      int64_t rest = std::max<int64_t>(state_.Count - countedAccessUnread_, 0);
      state_.Count = rest + freshAccessUnread;
      state_.Access = std::move(freshNotices);
      // Has to change together with Count; otherwise the next access-only refresh would subtract
      // the wrong part.
      countedAccessUnread_ = freshAccessUnread;
      badge = hasAuthoritativeBadge_ ? badgeSummary_.Total : state_.Count;
      published = state_;
    }
    if (sinks_.windowReady && sinks_.windowReady()) {
      showBadge(badge, "apply application badge failed");
      if (sinks_.emitChanged) sinks_.emitChanged(published);
    }
  }
  return out;
}

core::Error NotificationStore::refreshNotificationState(
    const core::Context& ctx, const std::string& epoch,
    const std::optional<AttentionClients>& clients) {
  if (!clients || !clients->notifications) return notifications::ErrBackendUnavailable;
  // This context only bounds the two calls. Publishing uses ctx, because callCtx is cancelled by
  // then and storeLocked would refuse it.
  auto [callCtx, cancel] = core::Context::WithTimeout(ctx, kDomainCallTimeout);
  auto unread =
      grpccall::Unary(*clients->notifications, &nv1::NotificationsServiceClient::GetUnread, callCtx,
                      nv1::GetUnreadRequest());
  if (!unread.ok()) {
    if (isUnauthorised(unread.error())) {
      (void)publishNotificationState(ctx, epoch, 0, std::vector<nv1::Notification>{}, {}, 0);
    }
    cancel();
    return unread.error();
  }
  int64_t count = unread->unread_count();
  int64_t accessUnread = 0;
  std::vector<dv2::AccessNotice> access;
  if (clients->views) {
    auto inbox = grpccall::Unary(*clients->views, &dv2::ViewsServiceClient::GetAccessInbox, callCtx,
                                 dv2::GetAccessInboxRequest());
    // Only UNIMPLEMENTED is tolerated here and counts as no access notices. Any other inbox error,
    // PERMISSION_DENIED included, ends the refresh before publishing, so the previous state stays
    // as it was.
    if (!inbox.ok() && grpccall::StatusCodeOf(inbox.error()) != grpc::StatusCode::UNIMPLEMENTED) {
      cancel();
      return inbox.error();
    }
    if (inbox.ok()) {
      accessUnread = inbox->unread_count();
      // The access part is added to the count and also passed on separately, so that a later
      // access-only refresh can subtract it again.
      count += accessUnread;
      access = noticesOf(*inbox);
    }
  }
  cancel();
  return publishNotificationState(ctx, epoch, count, itemsOf(*unread), std::move(access),
                                  accessUnread);
}

core::Result<NotificationState> NotificationStore::getNotificationState(
    const std::string& epoch) const {
  core::MutexLock lock(mu_);
  // An empty epoch is refused even when the store itself holds the empty one, so no state is
  // handed out after a reset to it.
  if (epoch.empty() || epoch != state_.Epoch) return ErrAccountChanged;
  return state_;
}

// These getters return copies, each under its own lock. Two calls in a row may straddle a reset,
// so take values that must belong together from a single state() or getNotificationState() call.
std::string NotificationStore::epoch() const {
  core::MutexLock lock(mu_);
  return state_.Epoch;
}
bool NotificationStore::suppressWhenFocused() const {
  core::MutexLock lock(mu_);
  return notificationsConfig_.SuppressWhenFocused;
}
NotificationState NotificationStore::state() const {
  core::MutexLock lock(mu_);
  return state_;
}
AttentionSnapshot NotificationStore::attention() const {
  core::MutexLock lock(mu_);
  return attention_;
}
BadgesConfig NotificationStore::badgesConfig() const {
  core::MutexLock lock(mu_);
  return badgesConfig_;
}
NotificationsConfig NotificationStore::notificationsConfig() const {
  core::MutexLock lock(mu_);
  return notificationsConfig_;
}
BadgeSummary NotificationStore::badgeSummary() const {
  core::MutexLock lock(mu_);
  return badgeSummary_;
}
bool NotificationStore::hasAuthoritativeBadge() const {
  core::MutexLock lock(mu_);
  return hasAuthoritativeBadge_;
}

// The preference is read under the store's lock and the decision is made after its release, so a
// preference changed at that moment takes effect from the next banner.
bool shouldSuppressBanner(const NotificationStore& store, const ForegroundContext& foreground,
                          const nv1::Notification& notification) {
  return shouldSuppressForegroundBanner(store.suppressWhenFocused(), foreground.Focused,
                                        foreground.ActiveService, foreground.ActiveSourceID,
                                        &notification);
}

}  // namespace tessaron::notificationcenter

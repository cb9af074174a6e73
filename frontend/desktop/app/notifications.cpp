// Native notifications, the power-resume observer and the realtime and notification managers:
// the live updates App starts per epoch, the notification state it keeps, and the operations of
// the notification centre and of the user's stored configuration.
//
// Locks: App's mutex guards the manager pointers, the native side, the foreground context and the
// pending open. It is never held while calling a manager, the store, the native side or the
// backend: the store's sinks and the managers' hooks take it themselves.
#include <chrono>

#include "backend/apijson/apijson.h"
#include "backend/services/dashboards/api/v2/views_client.h"
#include "backend/services/memory/api/memory_client.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "backend/services/notifications/user_config.h"
#include "backend/services/quends/api/quends_client.h"
#include "backend/services/realtime/api/realtime_client.h"
#include "backend/services/work/api/client.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {
namespace {

namespace nc = notificationcenter;
namespace nv1 = notifications::v1;
using std::chrono::seconds;

// Separate from App's mutex because the handler is one for the whole process, not one for each
// App.
core::Mutex g_handlerMu;
NotificationOpenHandler g_openHandler TESSARON_GUARDED_BY(g_handlerMu);

const core::Error ErrSinceFormat = core::Error::New("since must be an RFC3339 timestamp");
const core::Error ErrNotificationIDRequired =
    core::Error::New("notification identifier is required");
const core::Error ErrRequestIDRequired = core::Error::New("valid request identifier required");

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// The backend's answer as the notification surface writes it.
template <typename Response>
core::Result<std::string> answerOf(core::Result<Response>& r) {
  // A failed call passes its error on unchanged; only a response is marshalled.
  if (!r.ok()) return r.error();
  return apijson::Marshal(*r, apijson::kNotificationSurface);
}

// What the operations that answer with JSON text give in the local mock pilot: a valid empty
// object, returned before their arguments are checked or the backend is asked.
const char kMockAnswer[] = "{}";

// One call of the notification service in the context `call` holds, ended when it returns; a
// context that could not be had is the answer.
template <typename Request, typename Method>
auto unaryIn(core::Result<std::pair<core::Context, core::CancelFunc>> call,
             nv1::NotificationsServiceClient* client, Method method, const Request& request) {
  using Answer =
      decltype(grpccall::Unary(*client, method, call->first, request, nv1::kCallDeadline));
  // This check also protects `client`: notificationsContext gives an error when there is no
  // client, so the null pointer is not dereferenced below. The decltype above only names a type
  // and evaluates nothing.
  if (!call.ok()) return Answer(call.error());
  auto r = grpccall::Unary(*client, method, call->first, request, nv1::kCallDeadline);
  // Called once the answer is in hand, to release the context's timer; cancelling earlier would
  // end the call.
  call->second();
  return r;
}

}  // namespace

// An empty handler turns the delivery of clicks off. Replacing the handler does not wait for a
// call already under way, which runs on its own copy, so what the old handler points to must
// outlive that call.
void setNativeNotificationOpenHandler(NotificationOpenHandler handler) {
  core::MutexLock lock(g_handlerMu);
  g_openHandler = std::move(handler);
}

// The first three fields are written even when empty, the last two only when set. A target with
// service "quends", action "open" and source "q-1" gives just those three keys.
core::Json App::NotificationTarget::ToJson() const {
  core::Json j = {{"service", Service}, {"action", Action}, {"source_id", SourceID}};
  if (!RunID.empty()) j["run_id"] = RunID;
  if (!OrganizationID.empty()) j["organization_id"] = OrganizationID;
  return j;
}

// Each sink keeps a bare pointer to this App, so the sinks must not be called after it is gone.
nc::StateSinks App::notificationSinks() {
  nc::StateSinks sinks;
  sinks.windowReady = [this] { return windowContext().valid(); };
  sinks.applyBadge = [this](int64_t number) -> core::Error {
    std::shared_ptr<nc::Native> native = nativeNotifications();
    // Having no native side counts as success, so the store sees no failure on a desktop without a
    // badge.
    return native ? native->SetBadge(number) : core::Error();
  };
  sinks.emitChanged = [this](const nc::NotificationState& state) {
    // A state that cannot be written as JSON is dropped here, and the page gets no event for it.
    auto json = nc::NotificationStateJSON(state);
    if (json.ok()) emitEvent("notifications:changed", *json);
  };
  return sinks;
}

void App::setNativeNotifications(std::shared_ptr<nc::Native> native) {
  core::MutexLock lock(mu_);
  nativeNotifications_ = std::move(native);
}

// Hands out a shared copy, so that a native side replaced in the middle of a call lives until that
// call is over.
std::shared_ptr<nc::Native> App::nativeNotifications() {
  core::MutexLock lock(mu_);
  return nativeNotifications_;
}

// ---- The realtime stream ----

nv1::NotificationsServiceClient* App::notificationsClient() {
  // Null without a backend; each caller turns that into its own error.
  return backend_ ? backend_->client<nv1::NotificationsService>() : nullptr;
}

// Built anew for each refresh by the hooks below, so a refresh uses the clients of the backend
// present at that time. No value means that there is no backend.
std::optional<nc::AttentionClients> App::attentionClients() {
  if (!backend_) return std::nullopt;
  nc::AttentionClients c;
  c.notifications = backend_->client<nv1::NotificationsService>();
  c.quends = backend_->client<quends::v1::QuendsService>();
  c.work = backend_->client<workv1::pb::WorkService>();
  c.views = backend_->client<dashboards::v2::ViewsService>();
  c.memory = backend_->client<memory::v1::MemoryService>();
  return c;
}

// Makes the managers on the first start and reuses them afterwards with the new epoch. The work
// has two halves: under the lock the managers are made and their pointers copied; after it the
// state is reset and they are started, since both steps can come back into App and take the lock.
core::Error App::RealtimeStart(const std::string& epoch) {
  // Checked before the mock branch, so a malformed epoch is refused there too.
  if (!nc::validRealtimeEpoch(epoch)) return nc::ErrInvalidGeneration;
  // The mock pilot opens no stream: the state is reset for the epoch and "live" is reported at
  // once, so the page goes on as if connected.
  if (localMockPilotEnabled()) {
    notificationStore_.resetNotificationState(epoch);
    emitRealtime({.Epoch = epoch, .Status = "live"});
    return {};
  }
  // Bare pointers used after the lock is released. This holds because a manager, once made, is not
  // replaced here; code that resets one would have to deal with calls still using it.
  nc::RealtimeManager* realtime = nullptr;
  nc::NotificationManager* manager = nullptr;
  window::WindowContext wctx;
  {
    core::MutexLock lock(mu_);
    auto* realtimeClient = backend_ ? backend_->client<realtime::v2::RealtimeService>() : nullptr;
    // Returns before anything is made. Past this line `backend_` is known to be set, which the
    // notification manager's part below relies on.
    if (realtimeClient == nullptr) return nc::ErrRealtimeUnavailable;
    if (!realtimeManager_) {
      nc::RealtimeManager::Options o;
      o.client = realtimeClient;
      o.emit = [this](const nc::RealtimeState& s) { emitRealtime(s); };
      // Asked whenever the manager needs it, not once at creation, so a later sign-out is seen. No
      // auth manager counts as signed out.
      o.signedIn = [this] { return auth_ && auth_->SignedIn(); };
      realtimeManager_ = std::make_unique<nc::RealtimeManager>(std::move(o));
    }
    // Independent of the realtime manager: without a notification client the live updates still
    // start, and the next start tries again.
    if (!notificationManager_) {
      if (auto* client = backend_->client<nv1::NotificationsService>()) {
        nc::NotificationManager::Options o;
        o.client = client;
        nc::NotificationManager::Hooks& h = o.hooks;
        // Looks up the native side on each call, so one set after the manager was made is used
        // from then on. With none, banners are not allowed.
        h.allowed = [this] {
          std::shared_ptr<nc::Native> native = nativeNotifications();
          return native && native->BannersAllowed();
        };
        h.device = [this]() -> core::Result<std::string> {
          std::shared_ptr<nc::Native> native = nativeNotifications();
          if (!native) return core::Error::New("desktop notifications are unavailable");
          return native->DeviceIdentifier();
        };
        h.newDevice = [] { return nc::consumeNotificationDeviceCreated(); };
        h.show = [this](const nv1::Notification& n) -> core::Error {
          std::shared_ptr<nc::Native> native = nativeNotifications();
          if (!native) return core::Error::New("desktop notifications are unavailable");
          std::string org;
          {
            // Taken when the hook runs, not while the manager is being made under the same mutex.
            // The organisation is copied out so that the banner is shown with the lock released.
            core::MutexLock hookLock(mu_);
            org = signedInOrgID_;
          }
          return nc::showBannerNotification(*native, org, n);
        };
        // Decides from the stored state and a copy of the page's last reported foreground context,
        // so a change of focus counts from the next banner.
        h.suppressBanner = [this](const nv1::Notification& n) {
          nc::ForegroundContext foreground;
          {
            core::MutexLock hookLock(mu_);
            foreground = foregroundContext_;
          }
          return nc::shouldSuppressBanner(notificationStore_, foreground, n);
        };
        // Fills the whole state for the epoch; refreshDomain below reads again only the domains in
        // its mask.
        h.snapshot = [this](const core::Context& ctx, const std::string& e) {
          return notificationStore_.refreshNotificationState(ctx, e, attentionClients());
        };
        h.refreshDomain = [this](const core::Context& ctx, const std::string& e,
                                 nc::RefreshMask mask) {
          return notificationStore_.refreshAttentionDomains(ctx, e, mask, attentionClients());
        };
        notificationManager_ = std::make_unique<nc::NotificationManager>(std::move(o));
      }
    }
    realtime = realtimeManager_.get();
    manager = notificationManager_.get();
    wctx = windowCtx_;
  }
  // With a window the managers run under its context and end with it. Before there is one, only
  // their own stop or cancel ends them.
  core::Context parent = wctx.valid() ? wctx.ctx() : core::Context::Background();
  // The order matters: the state is moved to the new epoch and the notification manager started
  // before the stream, whose first "live" goes through emitRealtime to that manager. Started the
  // other way round, the signal could reach a manager not yet on this epoch.
  if (manager != nullptr) {
    notificationStore_.resetNotificationState(epoch);
    manager->start(parent, epoch);
  }
  realtime->start(parent, epoch);
  return {};
}

// The stop the page asks for. Unlike cancelRealtime it keeps a pending notification open, so a
// banner clicked just before can still be taken.
void App::RealtimeStop() {
  nc::RealtimeManager* realtime = nullptr;
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    realtime = realtimeManager_.get();
    manager = notificationManager_.get();
    // Otherwise the old focus could suppress banners after the next start.
    foregroundContext_ = {};
  }
  if (realtime != nullptr) realtime->stop();
  if (manager != nullptr) manager->stop();
  // Comes after the managers are stopped, so that their last work does not fill the state again.
  // With the epoch empty, a mark-read that still names the old one gets ErrAccountChanged.
  notificationStore_.resetNotificationState("");
}

// Does the same as RealtimeStop but through the managers' cancelAsync, and also forgets the
// clicked banner.
void App::cancelRealtime() {
  nc::RealtimeManager* realtime = nullptr;
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    realtime = realtimeManager_.get();
    manager = notificationManager_.get();
    foregroundContext_ = {};
    // The target belongs to the session being left; the next one must not be sent to it.
    pendingNotificationOpen_.reset();
  }
  if (realtime != nullptr) realtime->cancelAsync();
  if (manager != nullptr) manager->cancelAsync();
  notificationStore_.resetNotificationState("");
}

// Does nothing before the first RealtimeStart. The notification manager is not told directly: it
// learns of the reconnect from the states the stream reports through emitRealtime.
void App::handleOSWake() {
  nc::RealtimeManager* realtime = nullptr;
  {
    core::MutexLock lock(mu_);
    realtime = realtimeManager_.get();
  }
  if (realtime != nullptr) realtime->WakeReconnect();
}

// Passes each state of the stream first to the notification manager and then to the page. The
// pointers are copied under the lock and used after it, because the manager's hooks take the same
// mutex.
void App::emitRealtime(const nc::RealtimeState& state) {
  window::WindowContext wctx;
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    wctx = windowCtx_;
    manager = notificationManager_.get();
  }
  const std::string& status = state.Status;
  // A status not named here changes nothing in the manager and only goes on to the page.
  if (manager != nullptr) {
    if (status == "live") {
      manager->setStreamLive(true);
    } else if (status == "connecting" || status == "reconnecting" || status == "disabled") {
      manager->setStreamLive(false);
    } else if (status == "invalidate") {
      // An invalidate without domains is read as one for everything: with SyncAll false and an
      // empty list, wakeDomains would have nothing to refresh.
      if (state.SyncAll || state.Domains.empty()) {
        manager->wakeAll(state.Epoch);
      } else {
        manager->wakeDomains(state.Epoch, state.Domains);
      }
    } else if (status == "access_lost") {
      // The stream is marked as down before the manager is stopped; a new RealtimeStart is needed
      // to bring it back.
      manager->setStreamLive(false);
      manager->stop();
    }
  }
  // Outside the block above, so the state is cleared even when no notification manager was made.
  if (status == "access_lost") notificationStore_.resetNotificationState("");
  // Sent last, so a page that asks for the state on "access_lost" finds it already reset. Without
  // a window the event is dropped.
  if (wctx.valid()) wctx.Emit("realtime:changed", nc::RealtimeStateJSON(state));
}

// ---- The notification state ----

core::Result<nc::NotificationState> App::GetNotificationState(const std::string& epoch) {
  // Echoes the epoch it was asked for, so the page takes the empty state as its own.
  if (localMockPilotEnabled()) {
    return nc::NotificationState{
        .Epoch = epoch, .Count = 0, .Items = std::vector<nv1::Notification>{}, .Access = {}};
  }
  return notificationStore_.getNotificationState(epoch);
}

void App::resetNotificationState(const std::string& epoch) {
  notificationStore_.resetNotificationState(epoch);
}

// ---- The operations of the notification centre ----

std::pair<core::Context, core::CancelFunc> App::notificationsCallContext(
    std::chrono::nanoseconds limit) {
  // Under a fence the call is a child of the scope's current context and ends when that is
  // cancelled, even before its limit. Without a fence only the limit or the cancel function ends
  // it. The caller must call that function.
  core::Context parent = core::Context::Background();
  if (connection::RpcScope* scope = fence()) parent = scope->current().ctx;
  return core::Context::WithTimeout(parent, limit);
}

core::Result<std::pair<core::Context, core::CancelFunc>> App::notificationsContext() {
  // Checked before a context is made, so this path leaves nothing to cancel.
  if (notificationsClient() == nullptr) return notifications::ErrBackendUnavailable;
  return notificationsCallContext(nv1::kCallDeadline);
}

// Splits the identifiers between two services by their prefix. For ["access:v1", "n-2"] the alerts
// service gets "n-2" and the views service "v1", without the prefix; then both the alerts and the
// views are refreshed.
core::Error App::MarkNotificationsRead(const std::string& epoch,
                                       const std::vector<std::string>& ids) {
  if (localMockPilotEnabled()) return {};
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    manager = notificationManager_.get();
  }
  nv1::NotificationsServiceClient* client = notificationsClient();
  // A page still holding the epoch of an earlier session is refused here, before its identifiers
  // reach the present account. The empty epoch is tested by itself because it would equal the
  // store's after a stop.
  if (epoch.empty() || epoch != notificationStore_.epoch() || client == nullptr) {
    return nc::ErrAccountChanged;
  }
  // One context serves both calls, so together they have a single kCallDeadline.
  auto [ctx, cancel] = notificationsCallContext(nv1::kCallDeadline);
  constexpr std::string_view kAccessPrefix = "access:";
  nv1::MarkReadRequest markRead;
  dashboards::v2::MarkAccessReadRequest markAccess;
  for (const std::string& id : ids) {
    if (id.starts_with(kAccessPrefix)) {
      markAccess.add_ids(id.substr(kAccessPrefix.size()));
    } else {
      markRead.add_notification_ids(id);
    }
  }
  core::Error err;
  // Skipped when there are only access identifiers, so no empty request is sent.
  if (markRead.notification_ids_size() > 0) {
    auto r = grpccall::Unary(*client, &nv1::NotificationsServiceClient::MarkRead, ctx, markRead,
                             nv1::kCallDeadline);
    if (!r.ok()) err = r.error();
  }
  // `backend_` needs no check here: the client tested above came from it.
  auto* views = backend_->client<dashboards::v2::ViewsService>();
  // Runs only if the first call succeeded, so the error returned is that of the first call to
  // fail.
  if (!err && markAccess.ids_size() > 0 && views != nullptr) {
    auto r = grpccall::Unary(*views, &dashboards::v2::ViewsServiceClient::MarkAccessRead, ctx,
                             markAccess, nv1::kCallDeadline);
    if (!r.ok()) err = r.error();
  }
  cancel();
  if (!err && manager != nullptr) {
    nc::RefreshMask mask = 0;
    if (markAccess.ids_size() > 0) mask |= nc::kMaskViews;
    // An empty list makes no call but still refreshes the alerts. A list that is not empty sets at
    // least one of the two bits, so the mask is not 0 when it is passed on.
    if (markRead.notification_ids_size() > 0 || ids.empty()) mask |= nc::kMaskAlerts;
    manager->wakeMask(epoch, mask);
  }
  return err;
}

// Calls only the notification service, and so refreshes only the alerts. The epoch must match, as
// in MarkNotificationsRead.
core::Result<int64_t> App::MarkAllNotificationsRead(const std::string& epoch) {
  if (localMockPilotEnabled()) return int64_t{0};
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    manager = notificationManager_.get();
  }
  nv1::NotificationsServiceClient* client = notificationsClient();
  if (epoch.empty() || epoch != notificationStore_.epoch() || client == nullptr) {
    return nc::ErrAccountChanged;
  }
  auto [ctx, cancel] = notificationsCallContext(nv1::kCallDeadline);
  auto r = grpccall::Unary(*client, &nv1::NotificationsServiceClient::MarkAllRead, ctx,
                           nv1::MarkAllReadRequest(), nv1::kCallDeadline);
  cancel();
  if (!r.ok()) return r.error();
  if (manager != nullptr) manager->wakeMask(epoch, nc::kMaskAlerts);
  return r->marked_count();
}

// Replaces the three values together under the lock, so a banner is not judged by the focus of one
// view and the source of another. Spaces around the names are cut so that they do not spoil a
// comparison.
void App::SetForegroundContext(bool focused, const std::string& service,
                               const std::string& sourceID) {
  core::MutexLock lock(mu_);
  foregroundContext_ = {
      .Focused = focused, .ActiveService = trimmed(service), .ActiveSourceID = trimmed(sourceID)};
}

core::Result<std::string> App::GetUserConfig(const std::string& domain) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  nv1::GetUserConfigRequest request;
  request.set_domain(trimmed(domain));
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::GetUserConfig, request);
  return answerOf(r);
}

core::Result<std::string> App::PatchUserConfig(const std::string& domain,
                                               const std::string& docJSON,
                                               const std::string& timezone,
                                               const std::string& summary,
                                               int64_t expectedRevision) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  // Built before a context is asked for, so a document that cannot be used is refused without a
  // call.
  auto request =
      notifications::BuildPatchRequest(domain, docJSON, timezone, summary, expectedRevision);
  if (!request.ok()) return request.error();
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::PatchUserConfig, *request);
  if (!r.ok()) return r.error();
  // The store takes the configuration from the answer at once and need not wait for a refresh. An
  // answer without one leaves the store as it is.
  if (r->has_config()) notificationStore_.applyUserConfigDocument(&r->config());
  return answerOf(r);
}

core::Result<std::string> App::UndoUserConfig(const std::string& domain, int64_t targetRevision) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  auto request = notifications::BuildUndoRequest(domain, targetRevision);
  if (!request.ok()) return request.error();
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::UndoUserConfig, *request);
  if (!r.ok()) return r.error();
  // As after a patch: the store follows the configuration that the backend answered with.
  if (r->has_config()) notificationStore_.applyUserConfigDocument(&r->config());
  return answerOf(r);
}

core::Result<std::string> App::ExplainNotification(const std::string& id) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  std::string trimmedID = trimmed(id);
  // Tested after trimming, so an identifier of spaces alone is refused here without a call.
  if (trimmedID.empty()) return ErrNotificationIDRequired;
  nv1::ExplainNotificationRequest request;
  request.set_notification_id(trimmedID);
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::ExplainNotification, request);
  return answerOf(r);
}

core::Result<std::string> App::ListNotifications(const core::Json& req) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  nv1::ListNotificationsRequest request;
  request.set_service(stringField(req, "service"));
  request.set_action(stringField(req, "action"));
  request.set_delivery(stringField(req, "delivery"));
  request.set_page_token(stringField(req, "page_token"));
  // Only a JSON true or false sets the field; a missing value or one of another type leaves it
  // unset instead of choosing a default.
  if (auto it = req.find("read"); it != req.end() && it->is_boolean()) {
    request.set_read(it->get<bool>());
  }
  if (std::string since = stringField(req, "since"); !since.empty()) {
    auto t = core::ParseRFC3339(since);
    if (!t.ok()) return ErrSinceFormat;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch());
    // A protobuf timestamp needs nanos from 0 to 999,999,999, so the seconds are rounded down, not
    // towards zero. For half a second before 1970, -500,000,000 ns becomes -1 s and 500,000,000
    // ns; truncation would give 0 s and negative nanos.
    auto secs = std::chrono::floor<seconds>(nanos);
    request.mutable_since()->set_seconds(secs.count());
    request.mutable_since()->set_nanos(static_cast<int32_t>((nanos - secs).count()));
  }
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::ListNotifications, request);
  return answerOf(r);
}

core::Result<std::string> App::GetNotificationSettings(const core::Json& level) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  nv1::GetNotificationSettingsRequest request;
  request.set_service(stringField(level, "service"));
  request.set_service_id(stringField(level, "service_id"));
  request.set_action(stringField(level, "action"));
  request.set_delivery(stringField(level, "delivery"));
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::GetNotificationSettings, request);
  return answerOf(r);
}

core::Result<std::string> App::SetNotificationSettings(const core::Json& change) {
  if (localMockPilotEnabled()) return std::string(kMockAnswer);
  std::string requestID = stringField(change, "request_id");
  // Refused before any call, so each change sent carries the page's own request identifier.
  if (requestID.empty()) return ErrRequestIDRequired;
  nv1::SetNotificationSettingsRequest request;
  request.set_service(stringField(change, "service"));
  request.set_service_id(stringField(change, "service_id"));
  request.set_action(stringField(change, "action"));
  request.set_delivery(stringField(change, "delivery"));
  // As with "read" above: without a boolean the field is left unset, and a change that omits it is
  // not turned into a switch-off.
  if (auto it = change.find("enabled"); it != change.end() && it->is_boolean()) {
    request.set_enabled(it->get<bool>());
  }
  request.set_request_id(requestID);
  auto r = unaryIn(notificationsContext(), notificationsClient(),
                   &nv1::NotificationsServiceClient::SetNotificationSettings, request);
  return answerOf(r);
}

// Has no mock branch, unlike the operations above: it checks the identifier and needs a real
// client. It asks for permission first, then sends.
core::Error App::SendTestNotification(const std::string& requestID) {
  if (!nv1::ValidTestRequestId(requestID)) return ErrRequestIDRequired;
  nv1::NotificationsServiceClient* client = notificationsClient();
  if (client == nullptr) return notifications::ErrBackendUnavailable;
  // Made before the permission request, so one deadline covers the user's answer and the call
  // together.
  auto [ctx, cancel] = notificationsCallContext(nv1::kSendTestDeadline);
  // Without a desktop side there is no permission to ask for; the test is still sent, and
  // reaches this desktop once banners can be shown.
  if (std::shared_ptr<nc::Native> native = nativeNotifications()) {
    // Read before the request, since afterwards a new grant looks the same as an old one. Only a
    // change from not allowed to allowed clears the backlog.
    bool before = native->BannersAllowed();
    if (core::Error err = native->RequestPermission(ctx)) {
      cancel();
      return err;
    }
    if (!before) notificationPermissionGranted(ctx);
  }
  // Asking may have used up the deadline or been cancelled; then no test is sent.
  if (core::Error err = ctx.Err()) {
    cancel();
    return err;
  }
  nv1::SendTestRequest request;
  request.set_request_id(requestID);
  auto r = grpccall::Unary(*client, &nv1::NotificationsServiceClient::SendTest, ctx, request,
                           nv1::kSendTestDeadline);
  cancel();
  return r.ok() ? core::Error() : r.error();
}

// Gives the native side's own word, where RequestNotificationPermission narrows it to "allowed" or
// "denied".
std::string App::GetNotificationPermission() {
  std::shared_ptr<nc::Native> native = nativeNotifications();
  return native ? std::string(nc::nativeNotificationPermission(*native)) : "denied";
}

std::string App::RequestNotificationPermission() {
  std::shared_ptr<nc::Native> native = nativeNotifications();
  if (!native) return "denied";
  // Needed below to tell a new grant from one that was already there.
  bool before = native->BannersAllowed();
  // The outcome is read back below; the request's own error says nothing more.
  (void)native->RequestPermission(core::Context::Background());
  // Each answer other than "allowed" becomes "denied", an undecided one included.
  if (nc::nativeNotificationPermission(*native) != "allowed") return "denied";
  if (!before) notificationPermissionGranted(core::Context::Background());
  return "allowed";
}

core::Error App::OpenNotificationSettings() {
  std::shared_ptr<nc::Native> native = nativeNotifications();
  if (!native) return core::Error::New("desktop notifications are unavailable");
  return native->OpenSettings();
}

// Runs when banners have just become allowed. The backlog is dropped first and the manager woken
// after it, or the pass could show the user what had piled up while banners were off.
void App::notificationPermissionGranted(const core::Context& ctx) {
  nc::NotificationManager* manager = nullptr;
  {
    core::MutexLock lock(mu_);
    manager = notificationManager_.get();
  }
  // Without a manager, as before the first RealtimeStart, there is no backlog to drop and nothing
  // to wake.
  if (manager == nullptr) return;
  // Ends at the caller's own deadline if that comes sooner than kCallDeadline.
  auto [dropCtx, cancel] = core::Context::WithTimeout(ctx, nv1::kCallDeadline);
  // A failure is only logged: the permission stands, and the manager is still woken below.
  if (core::Error err = manager->dropBacklog(dropCtx)) {
    core::Warn("notification backlog not cleared", {{"error", err.text()}});
  }
  cancel();
  manager->wakeCurrent();
}

// ---- The pending notification open ----

void App::receiveNativeNotificationOpen(const std::string& service, const std::string& action,
                                        const std::string& sourceID, const std::string& runID,
                                        const std::string& organizationID) {
  // Copied so that the call is made with the lock released; a handler that sets another handler
  // would otherwise deadlock.
  NotificationOpenHandler handler;
  {
    core::MutexLock lock(g_handlerMu);
    handler = g_openHandler;
  }
  if (handler) handler(service, action, sourceID, runID, organizationID);
}

void App::receiveNotificationOpen(const std::string& service, const std::string& action,
                                  const std::string& sourceID, const std::string& runID,
                                  const std::string& organizationID) {
  // Without a service there is nowhere to go; a target already waiting is kept.
  if (service.empty()) return;
  window::WindowContext wctx;
  {
    core::MutexLock lock(mu_);
    // There is one slot, so a second click before the page has taken the first replaces it. It is
    // filled before the event is sent, so a page that asks at once finds it.
    pendingNotificationOpen_ = NotificationTarget{.Service = service,
                                                  .Action = action,
                                                  .SourceID = sourceID,
                                                  .RunID = runID,
                                                  .OrganizationID = organizationID};
    wctx = windowCtx_;
  }
  // The event carries no target; the page fetches it with TakePendingNotificationOpen. A click
  // that comes before there is a window is therefore kept until the page asks.
  if (wctx.valid()) wctx.Emit("notifications:open", nullptr);
}

// Takes and clears under one lock, so a click is handed out once even when two calls meet.
std::optional<App::NotificationTarget> App::TakePendingNotificationOpen() {
  core::MutexLock lock(mu_);
  std::optional<NotificationTarget> target = std::move(pendingNotificationOpen_);
  // Moving from an optional leaves it holding a moved-from value. Without the reset the next call
  // would return a second target with its strings emptied.
  pendingNotificationOpen_.reset();
  return target;
}

void App::clearPendingNotificationOpen() {
  core::MutexLock lock(mu_);
  pendingNotificationOpen_.reset();
}

// ---- The bindings ----

void registerNotificationOperations(App& app, window::Bindings& b) {
  // The bindings keep this pointer, so the App must outlive them.
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  // For operations without a result: success reaches the page as null.
  auto none = [](const core::Error& err) -> core::Result<core::Json> {
    if (err) return err;
    return core::Json(nullptr);
  };
  // The JSON text goes to the page as one string, not as an object: the mock answer arrives as
  // "{}", and the page has to parse it.
  auto text = [](const core::Result<std::string>& r) -> core::Result<core::Json> {
    if (!r.ok()) return r.error();
    return core::Json(*r);
  };
  // Arguments are read by position, here and below, and the first that does not fit ends the call
  // with its error before App is reached.
  b.Add("RealtimeStart", [a, none](Ctx, Args args) -> core::Result<core::Json> {
    auto epoch = stringArg(args, 0);
    if (!epoch.ok()) return epoch.error();
    return none(a->RealtimeStart(*epoch));
  });
  b.Add("RealtimeStop", [a](Ctx, Args) -> core::Result<core::Json> {
    a->RealtimeStop();
    return core::Json(nullptr);
  });
  b.Add("GetNotificationState", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto epoch = stringArg(args, 0);
    if (!epoch.ok()) return epoch.error();
    auto state = a->GetNotificationState(*epoch);
    if (!state.ok()) return state.error();
    // A state that cannot be written becomes this call's error, where the emitChanged sink drops
    // it.
    return nc::NotificationStateJSON(*state);
  });
  b.Add("MarkNotificationsRead", [a, none](Ctx, Args args) -> core::Result<core::Json> {
    auto epoch = stringArg(args, 0);
    if (!epoch.ok()) return epoch.error();
    auto ids = stringListArg(args, 1);
    if (!ids.ok()) return ids.error();
    return none(a->MarkNotificationsRead(*epoch, *ids));
  });
  b.Add("MarkAllNotificationsRead", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto epoch = stringArg(args, 0);
    if (!epoch.ok()) return epoch.error();
    auto marked = a->MarkAllNotificationsRead(*epoch);
    if (!marked.ok()) return marked.error();
    return core::Json(*marked);
  });
  b.Add("SetForegroundContext", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto focused = boolArg(args, 0);
    if (!focused.ok()) return focused.error();
    auto service = stringArg(args, 1);
    if (!service.ok()) return service.error();
    auto source = stringArg(args, 2);
    if (!source.ok()) return source.error();
    a->SetForegroundContext(*focused, *service, *source);
    return core::Json(nullptr);
  });
  b.Add("GetUserConfig", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto domain = stringArg(args, 0);
    if (!domain.ok()) return domain.error();
    return text(a->GetUserConfig(*domain));
  });
  // The positions are part of the contract with the page: domain, document, time zone, summary,
  // expected revision.
  b.Add("PatchUserConfig", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto domain = stringArg(args, 0);
    if (!domain.ok()) return domain.error();
    auto doc = stringArg(args, 1);
    if (!doc.ok()) return doc.error();
    auto timezone = stringArg(args, 2);
    if (!timezone.ok()) return timezone.error();
    auto summary = stringArg(args, 3);
    if (!summary.ok()) return summary.error();
    auto revision = intArg(args, 4);
    if (!revision.ok()) return revision.error();
    return text(a->PatchUserConfig(*domain, *doc, *timezone, *summary, *revision));
  });
  b.Add("UndoUserConfig", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto domain = stringArg(args, 0);
    if (!domain.ok()) return domain.error();
    auto revision = intArg(args, 1);
    if (!revision.ok()) return revision.error();
    return text(a->UndoUserConfig(*domain, *revision));
  });
  b.Add("ExplainNotification", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    return text(a->ExplainNotification(*id));
  });
  // Takes one request object instead of separate positions, so a filter the page leaves out needs
  // no placeholder.
  b.Add("ListNotifications", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    return text(a->ListNotifications(*request));
  });
  b.Add("GetNotificationSettings", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto level = requestArg(args, 0);
    if (!level.ok()) return level.error();
    return text(a->GetNotificationSettings(*level));
  });
  b.Add("SetNotificationSettings", [a, text](Ctx, Args args) -> core::Result<core::Json> {
    auto change = requestArg(args, 0);
    if (!change.ok()) return change.error();
    return text(a->SetNotificationSettings(*change));
  });
  b.Add("SendTestNotification", [a, none](Ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    if (!id.ok()) return id.error();
    return none(a->SendTestNotification(*id));
  });
  b.Add("GetNotificationPermission", [a](Ctx, Args) -> core::Result<core::Json> {
    return core::Json(a->GetNotificationPermission());
  });
  b.Add("RequestNotificationPermission", [a](Ctx, Args) -> core::Result<core::Json> {
    return core::Json(a->RequestNotificationPermission());
  });
  b.Add("OpenNotificationSettings", [a, none](Ctx, Args) -> core::Result<core::Json> {
    return none(a->OpenNotificationSettings());
  });
  b.Add("TakePendingNotificationOpen", [a](Ctx, Args) -> core::Result<core::Json> {
    auto target = a->TakePendingNotificationOpen();
    // Null tells the page that no click is waiting, which is also the answer to a second take.
    return target ? target->ToJson() : core::Json(nullptr);
  });
}

}  // namespace tessaron::desktop

// Banners over the session bus's org.freedesktop.Notifications.
#include <deque>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/notify/bus_loop.h"
#include "platform/notify/notify.h"
#include "platform/opener/opener.h"

namespace tessaron::notify {

namespace {

// The bus name and the interface are spelled alike but fill different arguments of a D-Bus call:
// one picks the connection to talk to, the other the method's namespace.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The launch strings kept for clicks: a service that never says a banner closed cannot make the
// table grow without end.
constexpr size_t kMaxPending = 256;

}  // namespace

// Fields guarded by mu are shared by callers' threads and the signal callbacks. Bus calls are made
// with mu released, because each may block for as long as options.call_timeout.
struct Notifier::Impl {
  explicit Impl(NotifierOptions o) : options(std::move(o)) {}
  const NotifierOptions options;

  mutable core::Mutex mu;
  // Empty until Start() or MarkFailed() stores a context, and not emptied again, even by Stop(). A
  // stored value makes a later Start() return at once.
  std::optional<core::Context> ctx TESSARON_GUARDED_BY(mu);
  core::CancelFunc cancel TESSARON_GUARDED_BY(mu);
  core::Error init_err TESSARON_GUARDED_BY(mu);
  ClickHandler on_click TESSARON_GUARDED_BY(mu);
  // Banner id → its launch string, oldest first in `order`.
  std::map<uint32_t, std::string> launches TESSARON_GUARDED_BY(mu);
  // May still name ids that launches has dropped, since forget() leaves this queue alone; Show()
  // clears such leftovers out.
  std::deque<uint32_t> order TESSARON_GUARDED_BY(mu);
  // Tag → the id of the banner last shown with it.
  std::map<std::string, uint32_t> by_tag TESSARON_GUARDED_BY(mu);

  BusLoop bus;
  // Zero means not subscribed.
  guint action_sub = 0, closed_sub = 0;

  // Blocks until the reply, an error or the timeout. On success the caller owns the reply and must
  // unref it; a floating args is consumed by the call. GDBus checks the reply against the given
  // type, so a reply of another shape comes back as an error. With NO_AUTO_START the call does not
  // launch a service that is not running.
  core::Result<GVariant*> call(const char* method, GVariant* args, const GVariantType* reply) {
    GError* err = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus.connection(), kService, kPath, kInterface, method, args,
                                    reply, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    static_cast<gint>(options.call_timeout.count()), nullptr, &err);
    if (r == nullptr) return GErrorText(std::string("notification service ") + method, err);
    return r;
  }

  // Drops the launch string and the first tag found pointing at this id, by a linear search. An
  // unknown id changes nothing, so a repeated close is harmless.
  void forget(uint32_t id) TESSARON_REQUIRES(mu) {
    launches.erase(id);
    for (auto it = by_tag.begin(); it != by_tag.end(); ++it) {
      if (it->second == id) {
        by_tag.erase(it);
        break;
      }
    }
  }

  void onAction(uint32_t id, const std::string& key) {
    if (key != "default") return;
    // Handler and launch string are copied out under the lock and used after it is released, so a
    // handler may call back into the notifier without meeting a held mu.
    ClickHandler handler;
    std::string launch;
    {
      core::MutexLock lock(mu);
      auto it = launches.find(id);
      // Ids without a stored launch string are ignored, as are clicks that arrive before Start()
      // has stored its context or after that context ended.
      if (it == launches.end() || !ctx || ctx->Done() || !init_err.ok()) return;
      launch = it->second;
      handler = on_click;
    }
    if (handler) handler(NotificationTargetFromLaunch(launch));
  }

  void onClosed(uint32_t id) {
    core::MutexLock lock(mu);
    forget(id);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The type is checked before unpacking because g_variant_get requires a format that matches
    // the value. The "&s" key is borrowed from params; passing it to onAction() makes a
    // std::string of it.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      self->onAction(id, key);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      self->onClosed(id);
    }
  }

  // Whether the desktop's own switch for this program (GNOME's) is on; true where there is none.
  bool desktopSwitchOn() const {
    if (options.desktop_entry.empty()) return true;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return true;
    // Looking the schema up first matters: GSettings aborts the process when asked for a schema or
    // key that is not installed. TRUE also searches the parent sources.
    GSettingsSchema* schema = g_settings_schema_source_lookup(
        source, "org.gnome.desktop.notifications.application", TRUE);
    if (schema == nullptr) return true;
    bool on = true;
    if (g_settings_schema_has_key(schema, "enable")) {
      // GNOME names an application's settings by its desktop entry, lower case, "." as "-".
      std::string id = options.desktop_entry;
      // For example, "Org.Example.App" becomes "org-example-app".
      for (char& c : id) {
        c = c == '.' ? '-' : static_cast<char>(g_ascii_tolower(c));
      }
      // The schema has no fixed path, so one is supplied here; GSettings requires it to begin and
      // end with a slash.
      std::string path = "/org/gnome/desktop/notifications/application/" + id + "/";
      GSettings* s = g_settings_new_full(schema, nullptr, path.c_str());
      on = g_settings_get_boolean(s, "enable") != FALSE;
      g_object_unref(s);
    }
    g_settings_schema_unref(schema);
    return on;
  }
};

Notifier::Notifier(NotifierOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Notifier::~Notifier() { Stop(); }

core::Error Notifier::Start(const core::Context& parent, ClickHandler on_click) {
  Impl& s = *impl_;
  {
    core::MutexLock lock(s.mu);
    if (s.ctx) return {};
  }
  auto [ctx, cancel] = core::Context::WithCancel(parent);
  core::Error err = s.bus.Connect(G_BUS_TYPE_SESSION);
  if (!err) {
    // The answer's content is dropped; only its arrival counts, as proof that a service is
    // running.
    auto info = s.call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
    if (info.ok()) {
      g_variant_unref(*info);
    } else {
      err = info.error();
    }
  }
  if (!err) {
    // GLib delivers signals in the main context that was the thread default when subscribing, so
    // both subscriptions are made inside WithContext, before the loop starts.
    s.bus.WithContext([&] {
      s.action_sub = g_dbus_connection_signal_subscribe(
          s.bus.connection(), kService, kInterface, "ActionInvoked", kPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl_.get(), nullptr);
      s.closed_sub = g_dbus_connection_signal_subscribe(
          s.bus.connection(), kService, kInterface, "NotificationClosed", kPath, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl_.get(), nullptr);
    });
    s.bus.Start(ctx, "notify: notification service");
  }
  // Stored after a failure too, so that NotificationContext() reports ErrInitFailed instead of
  // ErrNotInitialized. The returned error carries the cause; the stored one does not.
  core::MutexLock lock(s.mu);
  s.ctx = ctx;
  s.cancel = cancel;
  if (err) {
    s.init_err = ErrInitFailed;
    return core::Error::WithCause(ErrInitFailed.text(), err);
  }
  s.on_click = std::move(on_click);
  return {};
}

void Notifier::MarkFailed(const core::Context& parent) {
  auto [ctx, cancel] = core::Context::WithCancel(parent);
  core::MutexLock lock(impl_->mu);
  // An earlier Start() or MarkFailed() wins: its context and error are left as they are.
  if (impl_->ctx) return;
  impl_->ctx = ctx;
  impl_->cancel = cancel;
  impl_->init_err = ErrInitFailed;
}

void Notifier::Stop() {
  Impl& s = *impl_;
  core::CancelFunc cancel;
  {
    core::MutexLock lock(s.mu);
    // Taken out under the lock and called outside it. The field is then emptied explicitly, so a
    // second Stop() has nothing to cancel.
    cancel = std::move(s.cancel);
    s.cancel = nullptr;
  }
  if (cancel) cancel();
  s.bus.Stop();
  if (s.bus.connection() != nullptr) {
    if (s.action_sub != 0) g_dbus_connection_signal_unsubscribe(s.bus.connection(), s.action_sub);
    if (s.closed_sub != 0) g_dbus_connection_signal_unsubscribe(s.bus.connection(), s.closed_sub);
    s.action_sub = s.closed_sub = 0;
  }
}

core::Result<core::Context> Notifier::NotificationContext() const {
  core::MutexLock lock(impl_->mu);
  if (!impl_->ctx) return ErrNotInitialized;
  if (!impl_->init_err.ok()) return impl_->init_err;
  return *impl_->ctx;
}

// Asks the service anew each time, so it can block for the call timeout; the desktop switch is
// read only after an answer.
bool Notifier::Allowed() {
  auto ctx = NotificationContext();
  if (!ctx.ok() || ctx->Done()) return false;
  auto info = impl_->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
  if (!info.ok()) return false;
  g_variant_unref(*info);
  return impl_->desktopSwitchOn();
}

core::Error Notifier::Request() {
  auto ctx = NotificationContext();
  if (!ctx.ok()) return ctx.error();
  // Desktop notifications need no grant of their own: allowed is what the desktop says.
  if (!Allowed()) return ErrNotAllowed;
  return {};
}

core::Error Notifier::Show(const Note& note, std::string_view organization_id) {
  Impl& s = *impl_;
  auto ctx = NotificationContext();
  if (!ctx.ok()) return ctx.error();
  if (ctx->Done()) return ctx->Err();
  if (!s.desktopSwitchOn()) return ErrNotAllowed;
  const std::string tag = NotificationTag(note.id);
  const std::string launch = LaunchString(note, organization_id);
  // Zero asks the service for a new banner; another value names the banner to replace.
  uint32_t replaces = 0;
  {
    core::MutexLock lock(s.mu);
    auto it = s.by_tag.find(tag);
    if (it != s.by_tag.end()) replaces = it->second;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions go as pairs of key and label. This key is the one onAction() accepts.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  if (!s.options.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(s.options.desktop_entry.c_str()));
  }
  // The service takes only valid UTF-8: the title goes as plain text, made valid.
  const std::string title = core::ToValidUTF8(note.title);
  const std::string body = EscapeMarkup(note.body);
  const std::string icon = s.options.icon_path.string();
  // g_variant_new copies the strings and consumes both builders, so neither needs clearing. The
  // final -1 leaves the display time to the service.
  auto reply =
      s.call("Notify",
             g_variant_new("(susssasa{sv}i)", s.options.app_name.c_str(), replaces, icon.c_str(),
                           title.c_str(), body.c_str(), &actions, &hints, -1),
             G_VARIANT_TYPE("(u)"));
  if (!reply.ok()) return reply.error();
  guint32 id = 0;
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  core::MutexLock lock(s.mu);
  // The service may answer with a new id. If 5 was to be replaced and 9 comes back, 5 loses its
  // launch string and the tag moves to 9.
  if (replaces != 0 && replaces != id) s.forget(replaces);
  // An id still in launches keeps its place in the queue; only its launch string is renewed.
  if (s.launches.count(id) == 0) s.order.push_back(id);
  s.launches[id] = launch;
  s.by_tag[tag] = id;
  // The 257th launch string pushes out the oldest. A front id that is already forgotten erases
  // nothing, so the loop goes on to the next.
  while (s.launches.size() > kMaxPending && !s.order.empty()) {
    s.forget(s.order.front());
    s.order.pop_front();
  }
  // Ids forgotten since (closed banners) leave the order too.
  if (s.order.size() > 2 * kMaxPending) {
    // Reached above 512 queued ids; the survivors keep their order, oldest first.
    std::deque<uint32_t> live;
    for (uint32_t k : s.order) {
      if (s.launches.count(k) != 0) live.push_back(k);
    }
    s.order = std::move(live);
  }
  return {};
}

size_t Notifier::PendingLaunches() const {
  core::MutexLock lock(impl_->mu);
  return impl_->launches.size();
}

core::Error OpenNativeNotificationSettings(const core::Context& ctx, opener::Opener* gnome,
                                           opener::Opener* kde) {
  constexpr std::chrono::milliseconds kBound{3000};
  // An OpenChecked() error counts as true, so the negation means success. A null opener is
  // skipped, and each attempt gets its own bound.
  if (gnome != nullptr && !gnome->OpenChecked(ctx, "notifications", kBound)) return {};
  if (kde != nullptr && !kde->OpenChecked(ctx, "kcm_notifications", kBound)) return {};
  return ErrOpenSettings;
}

}  // namespace tessaron::notify

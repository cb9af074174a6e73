// The launcher entry, the restorer and the observer thread.
#include <glib-unix.h>
#include <xcb/xcb.h>

#include <list>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "platform/notify/bus_loop.h"
#include "platform/notify/notify.h"

namespace tessaron::notify {

// ---- Launcher entry -----------------------------------------------------------------------------

namespace {

// Publishes a count to desktop docks over D-Bus, retries a restore action after a signal, and
// watches the desktop for restarts of the window manager and for resumes from sleep. The launcher
// entry keeps its latest count under a mutex, so the Update broadcast and the Query answer draw on
// the same value. The restorer turns signals into a timed series of attempts on its own task. The
// observer runs one GLib main context on its thread, where X property events and logind's signal
// both arrive; a restart calls the callback there, while a resume starts a separate task.
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
// The argument types must agree with the tuples built in onCall and Send: a string and an a{sv}
// dictionary, together (sa{sv}). The interface name must equal kLauncherInterface.
constexpr const char* kLauncherXml =
    "<node><interface name='com.canonical.Unity.LauncherEntry'>"
    "<method name='Query'><arg type='s' name='app_uri' direction='out'/>"
    "<arg type='a{sv}' name='properties' direction='out'/></method>"
    "<signal name='Update'><arg type='s' name='app_uri'/><arg type='a{sv}' name='properties'/>"
    "</signal></interface></node>";

// The result is a floating reference that the enclosing g_variant_new takes over. A count of 7
// gives count 7 and count-visible true; with 0 or less the count is still sent but marked as not
// visible.
GVariant* launcherProperties(int64_t count) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&b, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  return g_variant_builder_end(&b);
}

}  // namespace

// The count is written by Send and read by onCall on the bus loop, hence the lock. The uri and
// path need none, as they are set in the constructor and not changed afterwards.
struct LauncherEntry::Impl {
  std::string uri;
  std::string path;
  core::Mutex mu;
  int64_t count TESSARON_GUARDED_BY(mu) = 0;
  BusLoop bus;
  // 0 means that no object is exported.
  guint registration = 0;
  core::CancelFunc cancel;

  // Each path must answer the invocation exactly once, since the return functions take it over.
  // The count is copied out first, so the lock is not held while the reply is built and sent.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "Query") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
      return;
    }
    int64_t count = 0;
    {
      core::MutexLock lock(self->mu);
      count = self->count;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s@a{sv})", self->uri.c_str(), launcherProperties(count)));
  }
};

LauncherEntry::LauncherEntry(std::string desktop_entry) : impl_(std::make_shared<Impl>()) {
  impl_->uri = "application://" + desktop_entry + ".desktop";
  // One object per application, named by a hash of its entry as the docks expect nothing more.
  impl_->path =
      "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(impl_->uri.c_str()));
}

// GDBus holds a raw pointer to impl_ as the callback's data, so the loop is stopped and the object
// unregistered before impl_ can go. The cancel function is empty if Start did not get that far.
LauncherEntry::~LauncherEntry() {
  if (impl_->cancel) impl_->cancel();
  impl_->bus.Stop();
  if (impl_->registration != 0) {
    g_dbus_connection_unregister_object(impl_->bus.connection(), impl_->registration);
  }
}

std::string LauncherEntry::AppUri() const { return impl_->uri; }

core::Error LauncherEntry::Start() {
  Impl& s = *impl_;
  if (s.bus.connection() != nullptr) return {};
  if (auto err = s.bus.Connect(G_BUS_TYPE_SESSION)) return err;
  GError* gerr = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kLauncherXml, &gerr);
  if (node == nullptr) return GErrorText("launcher entry interface", gerr);
  static const GDBusInterfaceVTable vtable = {&Impl::onCall, nullptr, nullptr, {}};
  // GDBus runs method handlers in the context that is the thread default at registration, so this
  // has to happen inside the loop's own context, or Query calls would wait on a context that the
  // loop does not run.
  s.bus.WithContext([&] {
    s.registration =
        g_dbus_connection_register_object(s.bus.connection(), s.path.c_str(), node->interfaces[0],
                                          &vtable, impl_.get(), nullptr, &gerr);
  });
  // The registration holds its own reference to the interface description, so the parsed tree can
  // go whether or not the export worked.
  g_dbus_node_info_unref(node);
  if (s.registration == 0) return GErrorText("export the launcher entry", gerr);
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  s.cancel = cancel;
  s.bus.Start(ctx, "notify: launcher entry");
  return {};
}

core::Error LauncherEntry::Send(int64_t count) {
  Impl& s = *impl_;
  if (s.bus.connection() == nullptr) return core::Error::New("launcher entry: not connected");
  {
    // The count is stored before the signal goes out, so a dock that reacts with a Query does not
    // get an older value. It stays stored even if the emit fails.
    core::MutexLock lock(s.mu);
    s.count = count;
  }
  GError* gerr = nullptr;
  // The null destination makes this a broadcast, so docks need not be known by name.
  if (!g_dbus_connection_emit_signal(
          s.bus.connection(), nullptr, s.path.c_str(), kLauncherInterface, "Update",
          g_variant_new("(s@a{sv})", s.uri.c_str(), launcherProperties(count)), &gerr)) {
    return GErrorText("send the launcher count", gerr);
  }
  return {};
}

// ---- Restorer -----------------------------------------------------------------------------------

Restorer::Restorer(core::Clock& clock, std::function<core::Error()> restore)
    : clock_(clock), restore_(std::move(restore)) {}

// The task's function uses this object, so it is stopped before the members go.
Restorer::~Restorer() { Stop(); }

void Restorer::Start(const core::Context& ctx) {
  task_.Start(ctx, "notify: badge restorer", [this](const core::Context& c) { run(c); });
}

void Restorer::Stop() { task_.Stop(); }

// A flag and not a counter: signals that come before the task takes it merge into one series.
void Restorer::Signal() {
  core::MutexLock lock(mu_);
  pending_ = true;
  cv_.NotifyAll();
}

// One signal leads to five restores with waits of 1, 2, 4, 8 and 15 seconds before them, so at
// about 1, 3, 7, 15 and 30 seconds if restore itself is quick. A success does not end the series.
void Restorer::run(const core::Context& ctx) {
  static constexpr std::chrono::seconds kWaits[] = {
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(15)};
  // Cancelling does not by itself wake the condition variable. Taking mu_ before the notify closes
  // the gap between the loop's test and its wait, where the wakeup could otherwise be lost.
  uint64_t wake = ctx.OnDone([this] {
    core::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  while (true) {
    {
      core::MutexLock lock(mu_);
      while (!pending_ && !ctx.Done()) cv_.Wait(mu_);
      // Tested before the flag is taken, so cancelling wins over a signal that is still waiting.
      if (ctx.Done()) break;
      // The signal is taken: one that comes during the series waits for the next.
      pending_ = false;
    }
    core::Error last;
    bool ended = false;
    for (auto wait : kWaits) {
      // An error from Sleep means that the context ended during the wait; the series is dropped
      // without a warning.
      if (clock_.Sleep(ctx, wait)) {
        ended = true;
        break;
      }
      // Each attempt overwrites the result, so only the outcome of the fifth is logged; an earlier
      // failure followed by a final success stays silent.
      last = restore_();
    }
    if (ended) break;
    if (last) core::Warn("restore taskbar badge failed", {{"error", last.text()}});
  }
  // Both ways out of the loop pass here, so the callback that uses this object does not outlive
  // the run.
  ctx.RemoveOnDone(wake);
}

// ---- Observer -----------------------------------------------------------------------------------

struct Observer::Impl {
  ObserverOptions options;
  core::Mutex mu;
  bool started TESSARON_GUARDED_BY(mu) = false;
  bool ready TESSARON_GUARDED_BY(mu) = false;
  core::CondVar ready_cv;
  std::function<void()> wake TESSARON_GUARDED_BY(mu);
  // Needs no lock: Start sets it before the thread begins, and it is not changed afterwards.
  std::function<void()> on_restart;
  // A list keeps its elements in place, so adding a task does not move one that is running.
  std::list<core::Task> wakes TESSARON_GUARDED_BY(mu);
  core::Task thread;
  std::optional<core::Context> ctx;

  // The X side, owned by the thread.
  xcb_connection_t* x = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t check_atom = 0;
  // The check window seen last, 0 when there is none; onX compares new readings with it.
  xcb_window_t wm = 0;

  // Called on the observer's thread for each resume. The callback runs in a task of its own, so a
  // slow one does not hold up the X and bus events. Without a callback the resume is dropped and
  // not kept for later.
  void dispatchWake() {
    core::MutexLock lock(mu);
    if (!wake || !ctx) return;
    // Finished wake tasks are dropped here, so the list holds only the running ones.
    wakes.remove_if([](const core::Task& t) { return !t.Running(); });
    wakes.emplace_back();
    // The task works on a copy, so replacing or clearing wake does not touch a call that is under
    // way.
    auto fn = wake;
    wakes.back().Start(*ctx, "notify: wake", [fn](const core::Context&) { fn(); });
  }

  static void onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, gpointer data) {
    // g_variant_get needs a value that fits its format string, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = TRUE;
    g_variant_get(params, "(b)", &start);
    if (!start) static_cast<Impl*>(data)->dispatchWake();
  }

  // Asks for one 32-bit unit of the property. If the property is missing, the server still
  // replies, with type None, and the result is window 0; an error is returned when no reply came,
  // with code 0 if xcb gave no error object either.
  core::Result<xcb_window_t> readWmCheck() {
    auto cookie = xcb_get_property(x, 0, root, check_atom, XCB_ATOM_WINDOW, 0, 1);
    xcb_generic_error_t* err = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(x, cookie, &err);
    if (reply == nullptr) {
      int code = err != nullptr ? err->error_code : 0;
      free(err);
      return core::Errorf("read _NET_SUPPORTING_WM_CHECK: X error %d", code);
    }
    xcb_window_t w = 0;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
        xcb_get_property_value_length(reply) >= 4) {
      w = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    }
    free(reply);
    return w;
  }

  core::Error openX() {
    int screen_no = 0;
    x = xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), &screen_no);
    // xcb_connect returns an object even when it fails. It stays in x after an error here, and run
    // disconnects it at the end.
    if (xcb_connection_has_error(x) != 0)
      return core::Error::New("observe window manager: cannot open the display");
    const xcb_setup_t* setup = xcb_get_setup(x);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display string: for :0.1 it is 1, so the iterator moves one
    // step. If rem reaches 0, that screen does not exist.
    for (int i = 0; i < screen_no && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return core::Error::New("observe window manager: no screen");
    root = it.data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto ac = xcb_intern_atom(x, 0, sizeof(name) - 1, name);
    xcb_intern_atom_reply_t* ar = xcb_intern_atom_reply(x, ac, nullptr);
    if (ar == nullptr) return core::Error::New("observe window manager: intern atom failed");
    check_atom = ar->atom;
    free(ar);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The checked form with xcb_request_check waits for the server's verdict. Event masks are kept
    // per client, so this does not alter what others have selected on the root window.
    auto cc = xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* e = xcb_request_check(x, cc)) {
      free(e);
      return core::Error::New("observe window manager: cannot watch the root window");
    }
    // Read after the watch is set, so a change between the two steps raises an event and is not
    // missed.
    auto w = readWmCheck();
    if (!w.ok()) return w.error();
    wm = *w;
    return {};
  }

  // Returns false when the X connection broke (the source goes).
  bool onX() {
    // xcb may read several events from the socket at once, and the descriptor does not become
    // readable again for those already queued. The queue is therefore emptied on each call,
    // including events picked up while readWmCheck waits for its reply.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x)) {
      // The top bit of the type marks events sent by another client; it is masked off so that
      // those match too.
      if ((ev->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->atom == check_atom) {
          // The event names the property but does not carry its value. With wm at A, reading A
          // does nothing, reading 0 only sets wm to 0, and reading B then calls on_restart and
          // sets wm to B. A failed read leaves wm as it was.
          auto w = readWmCheck();
          // A window manager going leaves 0; the next one puts its own window there.
          if (w.ok() && *w != 0 && *w != wm && on_restart) on_restart();
          if (w.ok()) wm = *w;
        }
      }
      free(ev);
    }
    // A null from the poll means either an empty queue or a broken connection, so the two are told
    // apart here.
    if (xcb_connection_has_error(x) != 0) {
      core::Warn("taskbar observer stopped",
                 {{"error", "observe window manager: the display connection broke"}});
      return false;
    }
    return true;
  }

  static gboolean onXReady(gint, GIOCondition, gpointer data) {
    return static_cast<Impl*>(data)->onX() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // The thread's own context becomes the thread default before anything subscribes, so the sleep
  // signal is delivered here. The X and sleep watches are set up independently: if one fails, it
  // is logged and the other still runs.
  void run(const core::Context& c) {
    GMainContext* mc = g_main_context_new();
    g_main_context_push_thread_default(mc);
    bool x_ok = false;
    GSource* xsource = nullptr;
    if (!options.display.empty() || g_getenv("DISPLAY") != nullptr) {
      if (auto err = openX()) {
        core::Warn("taskbar observer stopped", {{"error", err.text()}});
      } else {
        xsource = g_unix_fd_source_new(xcb_get_file_descriptor(x), G_IO_IN);
        // A unix-fd source calls its function with the fd and condition (GLib's G_SOURCE_FUNC).
        g_source_set_callback(
            xsource, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&onXReady)), this,
            nullptr);
        g_source_attach(xsource, mc);
        x_ok = true;
      }
    }
    // Declared outside the branch so that the connection is still there for the unsubscribe below.
    // Its own loop is not started; the signal comes in through mc.
    BusLoop system;
    guint sub = 0;
    if (options.watch_sleep) {
      if (auto err = system.Connect(G_BUS_TYPE_SYSTEM)) {
        core::Warn("taskbar observer stopped", {{"error", err.text()}});
      } else {
        sub = g_dbus_connection_signal_subscribe(
            system.connection(), "org.freedesktop.login1", "org.freedesktop.login1.Manager",
            "PrepareForSleep", "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::onSleep, this, nullptr);
        // A round trip, so the match rule is in place at the bus before we say we are ready.
        GVariant* r = g_dbus_connection_call_sync(system.connection(), "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  2000, nullptr, nullptr);
        if (r != nullptr) g_variant_unref(r);
      }
    }
    {
      // Ready means that setup has been gone through, not that both watches work; after a failure
      // WaitReady still returns true.
      core::MutexLock lock(mu);
      ready = true;
      ready_cv.NotifyAll();
    }
    (void)x_ok;
    // The iteration below blocks until something happens, so cancelling has to wake it. GLib
    // remembers a wakeup that comes just before the block, so it is not lost.
    uint64_t id = c.OnDone([mc] { g_main_context_wakeup(mc); });
    while (!c.Done()) g_main_context_iteration(mc, TRUE);
    c.RemoveOnDone(id);
    if (sub != 0) g_dbus_connection_signal_unsubscribe(system.connection(), sub);
    // Dispatches what is already queued on the context, without blocking, before the context is
    // released.
    while (g_main_context_iteration(mc, FALSE)) {
    }
    if (xsource != nullptr) {
      // The source polls the descriptor of x, so it goes before the disconnect. If onXReady
      // already removed it, destroying it again does nothing, as our reference keeps it alive.
      g_source_destroy(xsource);
      g_source_unref(xsource);
    }
    if (x != nullptr) xcb_disconnect(x);
    x = nullptr;
    g_main_context_pop_thread_default(mc);
    g_main_context_unref(mc);
  }
};

Observer::Observer(ObserverOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
}

Observer::~Observer() { Stop(); }

// Works once per observer: Stop does not reset started, so a later call returns at once and its
// callback is dropped.
void Observer::Start(const core::Context& ctx, std::function<void()> on_restart) {
  Impl& s = *impl_;
  {
    core::MutexLock lock(s.mu);
    if (s.started) return;
    s.started = true;
    s.ctx = ctx;
  }
  // Must be set before the thread starts, because the thread reads it without the lock.
  s.on_restart = std::move(on_restart);
  s.thread.Start(ctx, "notify: observer", [&s](const core::Context& c) { s.run(c); });
}

void Observer::SetWakeCallback(std::function<void()> wake) {
  core::MutexLock lock(impl_->mu);
  impl_->wake = std::move(wake);
}

// Later resumes do nothing, but a wake task that was already started has its own copy and may
// still be running when this returns.
void Observer::ClearWakeCallback() {
  core::MutexLock lock(impl_->mu);
  impl_->wake = nullptr;
}

// Returns false when the bound runs out. The deadline is fixed at the start, so wakeups that find
// ready still false do not lengthen the wait.
bool Observer::WaitReady(std::chrono::milliseconds bound) {
  Impl& s = *impl_;
  auto until = std::chrono::steady_clock::now() + bound;
  core::MutexLock lock(s.mu);
  while (!s.ready) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    s.ready_cv.WaitFor(s.mu, left);
  }
  return true;
}

void Observer::Stop() {
  Impl& s = *impl_;
  // The thread stops first, so no resume can add a task after the list is taken.
  s.thread.Stop();
  std::list<core::Task> wakes;
  {
    core::MutexLock lock(s.mu);
    // The tasks are moved out so that mu is free while they are stopped; a callback that calls
    // SetWakeCallback or ClearWakeCallback needs that lock.
    wakes.swap(s.wakes);
  }
  for (auto& t : wakes) t.Stop();
}

}  // namespace tessaron::notify

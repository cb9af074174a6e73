#include "platform/notify/bus_loop.h"

#include <atomic>
#include <memory>

#include "core/format.h"

namespace tessaron::notify {

core::Error GErrorText(std::string_view what, GError* err) {
  std::string text = err != nullptr ? err->message : "unknown error";
  if (err != nullptr) g_error_free(err);
  return core::Errorf("%s: %s", what, text);
}

BusLoop::~BusLoop() {
  Stop();
  if (conn_ != nullptr) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  if (mc_ != nullptr) g_main_context_unref(mc_);
}

core::Error BusLoop::Connect(GBusType type) {
  if (mc_ == nullptr) mc_ = g_main_context_new();
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &err);
  if (address == nullptr) return GErrorText("find the message bus", err);
  // The connection's own work (its worker thread) needs no main context; only our callbacks do.
  g_main_context_push_thread_default(mc_);
  conn_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_main_context_pop_thread_default(mc_);
  g_free(address);
  if (conn_ == nullptr) return GErrorText("connect to the message bus", err);
  g_dbus_connection_set_exit_on_close(conn_, FALSE);
  return {};
}

void BusLoop::WithContext(const std::function<void()>& fn) {
  g_main_context_push_thread_default(mc_);
  fn();
  g_main_context_pop_thread_default(mc_);
}

void BusLoop::Start(const core::Context& ctx, std::string name) {
  GMainContext* mc = g_main_context_ref(mc_);
  task_.Start(ctx, std::move(name), [mc](const core::Context& c) {
    g_main_context_push_thread_default(mc);
    // The end of the context wakes the blocked iteration.
    uint64_t id = c.OnDone([mc] { g_main_context_wakeup(mc); });
    while (!c.Done()) g_main_context_iteration(mc, TRUE);
    c.RemoveOnDone(id);
    // What is still queued is dispatched now, so no callback is left behind unrun.
    while (g_main_context_iteration(mc, FALSE)) {
    }
    g_main_context_pop_thread_default(mc);
    g_main_context_unref(mc);
  });
}

void BusLoop::Stop() { task_.Stop(); }

}  // namespace tessaron::notify

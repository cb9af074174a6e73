// A private connection to a message bus with a GLib main context of its own, iterated by one
// task: the signals subscribed and the objects exported through it are served on that task.
// Internal to this package.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::notify {

class BusLoop {
 public:
  BusLoop() = default;
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Connects to the bus (a private connection, so its subscriptions and exports are ours alone).
  core::Error Connect(GBusType type);
  // Runs fn with the loop's context as the thread's default, so what fn subscribes or exports is
  // dispatched on the loop's task.
  void WithContext(const std::function<void()>& fn);
  // Starts the task; it ends with ctx or Stop.
  void Start(const core::Context& ctx, std::string name);
  void Stop();
  GDBusConnection* connection() const { return conn_; }
  GMainContext* context() const { return mc_; }

 private:
  GDBusConnection* conn_ = nullptr;
  GMainContext* mc_ = nullptr;
  core::Task task_;
};

// A GError as an error, "<what>: <message>", freeing it.
core::Error GErrorText(std::string_view what, GError* err);

}  // namespace tessaron::notify

// Test support: a private message bus of the test's own (session or system type, without
// service activation) with python3-dbusmock services on it, run by the system's python3.
//
//   auto bus = testing::MockBus::Start("session");
//   bus->AddTemplate("notification_daemon", "org.freedesktop.Notifications");
//   setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
//
// The bus and every mock end when the MockBus goes.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace tessaron::testing {

class MockBus {
 public:
  // type: "session" or "system".
  static core::Result<std::unique_ptr<MockBus>> Start(const std::string& type);
  ~MockBus();
  MockBus(const MockBus&) = delete;
  MockBus& operator=(const MockBus&) = delete;

  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Starts "python3 -m dbusmock --template <name>" (with -p parameters as JSON when given) on
  // the bus, and waits until it owns wait_name.
  core::Error AddTemplate(const std::string& name, const std::string& wait_name,
                          const std::string& parameters_json = "");
  // A method call on the bus; the reply (unref it) or the error.
  core::Result<GVariant*> Call(const std::string& dest, const std::string& path,
                               const std::string& iface, const std::string& method, GVariant* args);
  // The mock's recorded calls of method at path (its Mock.GetMethodCalls): the arguments of each.
  core::Result<std::vector<GVariant*>> MethodCalls(const std::string& dest, const std::string& path,
                                                   const std::string& method);
  // Emits a signal from the test's own connection, which owns no service name.
  core::Error EmitOwnSignal(const std::string& path, const std::string& iface,
                            const std::string& name, GVariant* args);
  // Has the mock at path emit a signal (Mock.EmitSignal).
  core::Error EmitSignal(const std::string& dest, const std::string& path, const std::string& iface,
                         const std::string& name, const std::string& signature, GVariant* args);

 private:
  MockBus() = default;
  pid_t spawn(const std::vector<std::string>& argv);
  std::filesystem::path dir_;
  std::string type_;
  std::string address_;
  std::vector<pid_t> pids_;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace tessaron::testing

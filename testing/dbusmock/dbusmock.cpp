/*
 * Runs a private dbus-daemon and Python mock services as child processes and talks to them over
 * one GDBus connection. Start writes the configuration, launches the daemon, waits for its socket
 * and connects; only then is the address known that spawn hands to later children. AddTemplate
 * launches a mock and asks the bus until the expected name is owned, and requests to the mocks go
 * through Call. Children are recorded in the order they start, and the destructor stops them in
 * reverse.
 */
#include "testing/dbusmock/dbusmock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/format.h"

extern char** environ;

namespace tessaron::testing {

namespace fs = std::filesystem;

namespace {

// waitpid with WNOHANG returns 0 while the child runs and its pid once it has ended. That second
// answer also reaps the child, so true is given just once per child.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Takes over the GError and frees it after its message has been formatted into the result, so
// callers must not use e afterwards. A null e reads as "unknown".
core::Error gerror(const char* what, GError* e) {
  core::Error err = core::Errorf("%s: %s", what, e != nullptr ? e->message : "unknown");
  if (e != nullptr) g_error_free(e);
  return err;
}

}  // namespace

// Returns the child's pid, or -1 when it could not be started.
pid_t MockBus::spawn(const std::vector<std::string>& argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v(*e);
    // Inherited bus addresses are dropped so that no child reaches the real session or system bus
    // of the machine.
    if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || v.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0)
      continue;
    env.push_back(v);
  }
  // Empty while the daemon itself is being started, so the daemon gets neither variable. Later
  // children get the one that matches the bus type.
  if (!address_.empty()) {
    env.push_back((type_ == "system" ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") +
                  address_);
  }
  // These arrays only point into argv and env, so neither may change until the spawn call is done.
  // Both need the closing null pointer.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = (dir_ / "daemons.log").string();
  // Standard output and standard error of every child open the same log separately; O_APPEND keeps
  // them from writing over one another.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // Failure is reported through the return value. A bare "dbus-daemon" is looked up in PATH, while
  // a name with a slash is used as it stands.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

core::Result<std::unique_ptr<MockBus>> MockBus::Start(const std::string& type) {
  // Owned from the start, so every early return below runs the destructor on whatever has been set
  // up so far.
  std::unique_ptr<MockBus> bus(new MockBus());
  bus->type_ = type;
  char tmpl[] = "/tmp/tsbus-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return core::Error::New("mkdtemp failed");
  bus->dir_ = tmpl;
  const fs::path socket = bus->dir_ / "bus";
  {
    // The enclosing block closes the stream, which flushes the file before the daemon reads it.
    std::ofstream conf(bus->dir_ / "bus.conf");
    // The policy lets any client own any name, so mocks can take well-known service names even on
    // a bus of type system. No service directory is listed, so nothing is activated on demand.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>"
         << type << "</type>\n  <listen>unix:path=" << socket.string()
         << "</listen>\n  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n";
  }
  // With --nofork the daemon stays the very child whose pid was recorded, so the exit check and
  // the destructor watch the right process.
  pid_t pid =
      bus->spawn({"dbus-daemon", "--nofork", "--config-file=" + (bus->dir_ / "bus.conf").string()});
  if (pid < 0) return core::Error::New("dbus-daemon could not start");
  // Waits up to 500 * 10 ms, 5 seconds, and gives up at once if the daemon ends.
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
    if (exited(pid)) return core::Error::New("dbus-daemon exited at start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!fs::exists(socket)) return core::Error::New("dbus-daemon did not start listening");
  bus->address_ = "unix:path=" + socket.string();
  GError* e = nullptr;
  // The message bus flag makes GDBus say Hello to the daemon, which it requires before it routes
  // messages for a client.
  bus->conn_ = g_dbus_connection_new_for_address_sync(
      bus->address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (bus->conn_ == nullptr) return gerror("connect", e);
  // Keeps GDBus from ending the test process when the daemon goes away.
  g_dbus_connection_set_exit_on_close(bus->conn_, FALSE);
  return bus;
}

MockBus::~MockBus() {
  // Still null when Start failed before connecting.
  if (conn_ != nullptr) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  // Reverse order stops the mocks while their bus is still up; the daemon, started first, goes
  // last.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    ::kill(*it, SIGTERM);
    int status = 0;
    // Each child gets up to 2 seconds to end after SIGTERM.
    for (int i = 0; i < 200 && ::waitpid(*it, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(*it, SIGKILL);
    ::waitpid(*it, &status, WNOHANG);
  }
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

core::Error MockBus::AddTemplate(const std::string& name, const std::string& wait_name,
                                 const std::string& parameters_json) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
  if (type_ == "system") argv.push_back("--system");
  argv.insert(argv.end(), {"--template", name});
  if (!parameters_json.empty()) argv.insert(argv.end(), {"-p", parameters_json});
  pid_t pid = spawn(argv);
  if (pid < 0) return core::Error::New("python3 -m dbusmock could not start");
  // A running process is not yet a usable service, so the bus itself is asked whether wait_name
  // has an owner. The pauses add up to 20 seconds at most, besides the time of the calls.
  for (int i = 0; i < 1000; ++i) {
    if (exited(pid)) return core::Errorf("dbusmock %s exited at start", name);
    auto r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", g_variant_new("(s)", wait_name.c_str()));
    if (!r.ok()) return r.error();
    gboolean owned = FALSE;
    // Replies are tuples, hence "(b)" for a single boolean.
    g_variant_get(*r, "(b)", &owned);
    g_variant_unref(*r);
    if (owned) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return core::Errorf("dbusmock %s did not take %s", name, wait_name);
}

// Blocks for up to 10 seconds. A floating args, as g_variant_new returns it, is consumed by the
// call, and the reply belongs to the caller.
core::Result<GVariant*> MockBus::Call(const std::string& dest, const std::string& path,
                                      const std::string& iface, const std::string& method,
                                      GVariant* args) {
  GError* e = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(),
                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
  if (r == nullptr) return gerror(method.c_str(), e);
  return r;
}

core::Result<std::vector<GVariant*>> MockBus::MethodCalls(const std::string& dest,
                                                          const std::string& path,
                                                          const std::string& method) {
  auto r = Call(dest, path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                g_variant_new("(s)", method.c_str()));
  if (!r.ok()) return r.error();
  std::vector<GVariant*> out;
  GVariant* calls = g_variant_get_child_value(*r, 0);  // a(tav)
  for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
    GVariant* call = g_variant_get_child_value(calls, i);
    // Child 0 of each record is a timestamp and child 1 the argument list, an "av" in which every
    // argument is boxed in a variant. Each list holds its own reference, so it outlives the reply
    // released below, and the caller has to unref every one.
    out.push_back(g_variant_get_child_value(call, 1));
    g_variant_unref(call);
  }
  g_variant_unref(calls);
  g_variant_unref(*r);
  return out;
}

// No destination is given, so the signal is broadcast.
core::Error MockBus::EmitOwnSignal(const std::string& path, const std::string& iface,
                                   const std::string& name, GVariant* args) {
  GError* e = nullptr;
  if (!g_dbus_connection_emit_signal(conn_, nullptr, path.c_str(), iface.c_str(), name.c_str(),
                                     args, &e)) {
    return gerror("emit", e);
  }
  // Emitting only queues the message; the flush waits until it has been written to the bus.
  if (!g_dbus_connection_flush_sync(conn_, nullptr, &e)) return gerror("flush", e);
  return {};
}

core::Error MockBus::EmitSignal(const std::string& dest, const std::string& path,
                                const std::string& iface, const std::string& name,
                                const std::string& signature, GVariant* args) {
  // "@av" takes args as a finished array of variants, one per signal argument: a signature "us"
  // needs two elements.
  auto r = Call(dest, path, "org.freedesktop.DBus.Mock", "EmitSignal",
                g_variant_new("(sss@av)", iface.c_str(), name.c_str(), signature.c_str(), args));
  if (!r.ok()) return r.error();
  g_variant_unref(*r);
  return {};
}

}  // namespace tessaron::testing

/*
 * Runs a private D-Bus daemon and a gnome-keyring-daemon in a temporary directory, so tests never
 * touch the user's own keyring. UsePrivateKeyring calls Start once per process and remembers the
 * outcome. Start brings up the bus, waits for its socket, starts the keyring on it, connects this
 * process and waits until the Secret Service name is taken. EndSession undoes this at exit. The
 * first call has to come before anything else in the process uses the session bus, because GIO
 * keeps one shared connection.
 */
#include "platform/credstore/test_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"

extern char** environ;

namespace tessaron::credstore::testing {

namespace {

namespace fs = std::filesystem;

// Filled in step by step by Start. A pid of -1 means not started, which Stop skips, so a session
// that failed halfway can still be torn down.
struct Session {
  fs::path dir;
  std::string address;
  pid_t bus_pid = -1;
  pid_t keyring_pid = -1;
  GDBusConnection* bus = nullptr;
};

std::mutex g_mu;
Session* g_session = nullptr;
core::Error g_result;
// Kept apart from g_result because an empty error there could mean either success or not tried
// yet.
bool g_started = false;

void Stop(pid_t pid) {
  // kill with 0 or -1 would signal the whole process group or every process it may reach.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Allows 200 polls of 10 ms, about 2 seconds, for a clean exit before SIGKILL. waitpid also
  // reaps the child.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void EndSession() {
  Session* s = g_session;
  if (!s) return;
  // The connection must not take the process down when the bus goes away below.
  if (s->bus) g_dbus_connection_set_exit_on_close(s->bus, FALSE);
  // The keyring is a client of the bus, so it goes first; the directory goes last, as both daemons
  // keep files there. The error_code form keeps remove_all from reporting failure by an exception
  // during exit.
  Stop(s->keyring_pid);
  Stop(s->bus_pid);
  std::error_code ec;
  fs::remove_all(s->dir, ec);
}

// Starts argv with extra environment entries; stdin from stdin_fd (or /dev/null), stdout and
// stderr to log. Everything the child needs is prepared before fork, which is all it may touch.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            int stdin_fd, const fs::path& log) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const std::string& x : extra_env) {
      // Compares the names up to and including "=": for "HOME=/x" that is the first 5 characters,
      // so an inherited "HOME=" entry is dropped while "HOMEDIR=" stays.
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env_store.push_back(entry);
  }
  for (const std::string& x : extra_env) env_store.push_back(x);
  std::vector<char*> envp, args;
  // The pointers are taken only once env_store is complete, since a later push_back could move the
  // strings.
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (std::string& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  std::string log_path = log.string();
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid != 0) return pid;
  // Asks the kernel to send SIGTERM when the parent ends, so the daemons do not outlive a crashed
  // test. A parent that ended before this call would trigger no signal, so the child compares its
  // parent pid with the one noted before the fork.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0) _exit(127);
  // The copies made by dup2 do not have the close-on-exec flag, so a pipe end passed as stdin_fd
  // survives as stdin while the original closes at exec.
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execvpe(args[0], args.data(), envp.data());
  // Reached only when exec fails. _exit skips the atexit handlers inherited from the parent, such
  // as EndSession, which would otherwise stop daemons still in use.
  _exit(127);
}

bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

// Tries a real connection, because the socket file appears at bind, before the daemon listens.
// 1000 tries 10 ms apart give it about 10 seconds, and a daemon that exits ends the wait early.
core::Error WaitForSocket(const fs::path& path, pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (Exited(pid)) return core::Error::New("dbus-daemon exited at start");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    if (ok) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return core::Error::New("dbus-daemon did not start listening");
}

// A running daemon is not enough: clients reach it by its bus name, so this polls until the name
// has an owner. A failed call ends the wait at once.
core::Error WaitForSecrets(GDBusConnection* bus, pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (Exited(pid)) return core::Error::New("gnome-keyring-daemon exited at start");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (error) {
      core::Error err = core::Errorf("NameHasOwner: %s", error->message);
      g_error_free(error);
      return err;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (owned) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return core::Error::New("gnome-keyring-daemon did not take the Secret Service name");
}

core::Error Start(Session& s) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaron-keyring-XXXXXX";
  // mkdtemp keeps the length, so the longest template allowed, 80 characters, gives a socket path
  // of 84 once "/bus" is added.
  if (tmpl.size() > 80) tmpl = "/tmp/tessaron-keyring-XXXXXX";  // a socket path has 108 bytes
  if (!mkdtemp(tmpl.data())) return core::Errorf("mkdtemp: %s", std::strerror(errno));
  s.dir = tmpl;
  for (const char* sub : {"home", "data", "config", "run"}) {
    fs::create_directories(s.dir / sub);
    fs::permissions(s.dir / sub, fs::perms::owner_all);
  }
  fs::path socket = s.dir / "bus";
  {
    // The inner block closes the stream, so the whole configuration is on disk before the daemon
    // reads it.
    std::ofstream conf(s.dir / "bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
         << "  <listen>unix:path=" << socket.string() << "</listen>\n"
         << "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n";
  }
  fs::path log = s.dir / "daemons.log";
  // With --nofork the daemon keeps the pid Spawn returned, which the waiting and stopping code
  // relies on.
  s.bus_pid = Spawn({"dbus-daemon", "--nofork", "--config-file=" + (s.dir / "bus.conf").string()},
                    {}, -1, log);
  if (s.bus_pid < 0) return core::Errorf("fork: %s", std::strerror(errno));
  if (core::Error err = WaitForSocket(socket, s.bus_pid)) return err;
  s.address = "unix:path=" + socket.string();

  int pipe_fds[2];
  // Close-on-exec keeps the keyring from inheriting the write end, which would stop its stdin from
  // ever reaching end of file.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return core::Errorf("pipe: %s", std::strerror(errno));
  s.keyring_pid =
      Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            {"DBUS_SESSION_BUS_ADDRESS=" + s.address, "HOME=" + (s.dir / "home").string(),
             "XDG_DATA_HOME=" + (s.dir / "data").string(),
             "XDG_CONFIG_HOME=" + (s.dir / "config").string(),
             "XDG_RUNTIME_DIR=" + (s.dir / "run").string()},
            pipe_fds[0], log);
  close(pipe_fds[0]);
  // The login keyring is created unlocked with this (empty) password.
  ssize_t w = write(pipe_fds[1], "\n", 1);
  (void)w;
  close(pipe_fds[1]);
  if (s.keyring_pid < 0) return core::Errorf("fork: %s", std::strerror(errno));

  // Set before g_bus_get_sync, which reads the address when it first connects. Programs the tests
  // start later inherit it too.
  setenv("DBUS_SESSION_BUS_ADDRESS", s.address.c_str(), 1);
  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus) {
    core::Error err = core::Errorf("session bus: %s", error ? error->message : "unknown");
    if (error) g_error_free(error);
    return err;
  }
  g_dbus_connection_set_exit_on_close(s.bus, FALSE);
  // The process's session bus must be ours: had something connected before the address was
  // set, secrets would go to that bus (perhaps a real keyring) instead.
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      s.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!own) {
    core::Error err = core::Errorf("private bus: %s", error ? error->message : "unknown");
    if (error) g_error_free(error);
    return err;
  }
  // The GUID identifies the server, so two connections to the same bus report the same one.
  bool same = std::strcmp(g_dbus_connection_get_guid(own), g_dbus_connection_get_guid(s.bus)) == 0;
  g_object_unref(own);
  if (!same) return core::Error::New("the process used another session bus before this one");
  return WaitForSecrets(s.bus, s.keyring_pid);
}

}  // namespace

// Later calls return the first outcome, so a failed start is not tried again. The exit handler is
// registered after a failure too, to clear away whatever Start had already created.
core::Error UsePrivateKeyring() {
  std::lock_guard lock(g_mu);
  if (g_started) return g_result;
  g_started = true;
  g_session = new Session;
  g_result = Start(*g_session);
  std::atexit(EndSession);
  if (g_result) g_result = core::Annotate("private keyring", g_result);
  return g_result;
}

// Empty before the first UsePrivateKeyring call and after a failed start.
std::string PrivateBusAddress() {
  std::lock_guard lock(g_mu);
  return g_session && !g_result ? g_session->address : std::string();
}

}  // namespace tessaron::credstore::testing

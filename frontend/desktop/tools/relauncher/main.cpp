// relauncher: starts the installed program, "Tessaron" in this program's own folder, as the user
// of the desktop session this program runs in, for callers that run elevated (an installer).
//
// It takes no arguments and writes nothing; its one result is its exit status, 0 when the program
// was started with the desktop user's identity and 1 otherwise. Every step checks before it acts:
//   1. the target is an absolute path whose own file status (no link followed) is a regular file;
//   2. this program's logind session is active, local, of class "user" and of type x11 or
//      wayland, and a process of that session runs one of the desktop shells this build knows,
//      with one unprivileged user throughout (real, effective, saved and file-system uids equal
//      and not 0) and no effective capabilities;
//   3. the child is made with fork and takes the shell's groups, group and user, a session of its
//      own and the target's folder, then waits; its /proc status (every uid and gid, the groups,
//      no effective or permitted capability) and its logind session are checked, and only then
//      does it exec the target, with the shell user's environment. A child that fails the check
//      is killed before the target runs.
// It is single-threaded (libdbus, blocking calls), so the fork copies no other thread, and it
// links nothing of Tessaron's, so what runs elevated is all in this folder.
#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/desktop/tools/relauncher/proc.h"

#ifndef TESSARON_RELAUNCHER_SHELLS
#define TESSARON_RELAUNCHER_SHELLS                                                               \
  "/usr/bin/gnome-shell:/usr/bin/plasmashell:/usr/bin/xfce4-session:/usr/bin/cinnamon:/usr/bin/" \
  "mate-session"
#endif

namespace relauncher {
namespace {

// Errors are values kept inside the program, never printed (the caller sees the exit status).
struct Error {
  std::string text;
  explicit operator bool() const { return !text.empty(); }
};
Error fail(std::string text) { return Error{std::move(text)}; }

constexpr const char* kTargetName = "Tessaron";
constexpr const char* kPath = "/usr/local/bin:/usr/bin:/bin";
// The variables of the shell's environment that tie the program to the user's desktop.
constexpr const char* kDesktopVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

// ---- logind --------------------------------------------------------------------------------

class Logind {
 public:
  ~Logind() {
    if (conn_ != nullptr) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  Error Connect() {
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (conn_ == nullptr) {
      Error e = fail(std::string("system bus: ") + (err.message ? err.message : "unavailable"));
      dbus_error_free(&err);
      return e;
    }
    dbus_connection_set_exit_on_disconnect(conn_, FALSE);
    return {};
  }

  // The object path of pid's session.
  Error SessionOf(pid_t pid, std::string* path) {
    DBusMessage* m =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "GetSessionByPID");
    if (m == nullptr) return fail("out of memory");
    dbus_uint32_t p = static_cast<dbus_uint32_t>(pid);
    dbus_message_append_args(m, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
    DBusMessage* r = call(m);
    if (r == nullptr) return fail("GetSessionByPID failed");
    const char* o = nullptr;
    DBusError err;
    dbus_error_init(&err);
    bool ok = dbus_message_get_args(r, &err, DBUS_TYPE_OBJECT_PATH, &o, DBUS_TYPE_INVALID);
    if (ok) *path = o;
    dbus_error_free(&err);
    dbus_message_unref(r);
    return ok ? Error{} : fail("GetSessionByPID: unexpected reply");
  }

  // A session property of type 'b' or 's', as text ("true"/"false" for booleans).
  Error Property(const std::string& session, const char* name, std::string* out) {
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.login1", session.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get");
    if (m == nullptr) return fail("out of memory");
    const char* iface = "org.freedesktop.login1.Session";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusMessage* r = call(m);
    if (r == nullptr) return fail(std::string("session property ") + name);
    DBusMessageIter it, v;
    bool ok = false;
    if (dbus_message_iter_init(r, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &v);
      int t = dbus_message_iter_get_arg_type(&v);
      if (t == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&v, &b);
        *out = b ? "true" : "false";
        ok = true;
      } else if (t == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&v, &s);
        *out = s;
        ok = true;
      }
    }
    dbus_message_unref(r);
    return ok ? Error{} : fail(std::string("session property ") + name + ": unexpected type");
  }

 private:
  DBusMessage* call(DBusMessage* m) {
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, 5000, &err);
    dbus_message_unref(m);
    dbus_error_free(&err);
    return r;
  }
  DBusConnection* conn_ = nullptr;
};

// ---- The shell -----------------------------------------------------------------------------

std::vector<std::string> shellPaths() {
  std::vector<std::string> out;
  std::string all = TESSARON_RELAUNCHER_SHELLS;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(':', pos);
    if (end == std::string::npos) end = all.size();
    if (end > pos) out.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string exeOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<ProcIdentity> identityOf(pid_t pid) {
  auto text = ReadSmallFile("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  return ParseStatus(*text);
}

// One unprivileged user throughout, and no effective capability.
bool normal(const ProcIdentity& id) {
  for (uid_t u : id.uid) {
    if (u != id.uid[0]) return false;
  }
  for (gid_t g : id.gid) {
    if (g != id.gid[0]) return false;
  }
  return id.uid[0] != 0 && id.cap_eff == 0;
}

bool sameIdentity(const ProcIdentity& a, const ProcIdentity& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.uid[i] != b.uid[i] || a.gid[i] != b.gid[i]) return false;
  }
  return a.groups == b.groups;
}

Error checkSession(Logind& logind, const std::string& session) {
  std::string active, remote, cls, type;
  if (Error e = logind.Property(session, "Active", &active)) return e;
  if (Error e = logind.Property(session, "Remote", &remote)) return e;
  if (Error e = logind.Property(session, "Class", &cls)) return e;
  if (Error e = logind.Property(session, "Type", &type)) return e;
  if (active != "true" || remote != "false" || cls != "user" ||
      (type != "x11" && type != "wayland")) {
    return fail("no interactive desktop session");
  }
  return {};
}

struct Shell {
  pid_t pid = 0;
  ProcIdentity id;
  std::map<std::string, std::string> env;
};

Error desktopShell(Logind& logind, const std::string& session, Shell* out) {
  const auto paths = shellPaths();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail("cannot list processes");
  std::vector<pid_t> candidates;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    std::string exe = exeOf(static_cast<pid_t>(pid));
    for (const auto& p : paths) {
      if (exe == p) {
        candidates.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  for (pid_t pid : candidates) {
    std::string s;
    if (logind.SessionOf(pid, &s) || s != session) continue;
    auto id = identityOf(pid);
    if (!id || !normal(*id)) continue;
    auto environ = ReadSmallFile("/proc/" + std::to_string(pid) + "/environ");
    if (!environ) continue;
    // Read again: a shell that ended meanwhile, its id taken by another process, is not used.
    const std::string exe = exeOf(pid);
    auto again = identityOf(pid);
    bool known = false;
    for (const auto& p : paths) known = known || exe == p;
    if (!known || !again || !sameIdentity(*id, *again) || again->cap_eff != 0) continue;
    out->pid = pid;
    out->id = *id;
    out->env = ParseEnviron(*environ);
    return {};
  }
  return fail("normal desktop shell could not be verified");
}

// ---- The environment -----------------------------------------------------------------------

Error environmentFor(const Shell& shell, std::vector<std::string>* env) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(shell.id.uid[0], &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return fail("desktop user unknown");
  }
  env->push_back(std::string("HOME=") + pw.pw_dir);
  env->push_back(std::string("USER=") + pw.pw_name);
  env->push_back(std::string("LOGNAME=") + pw.pw_name);
  env->push_back(std::string("SHELL=") + (pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"));
  env->push_back(std::string("PATH=") + kPath);
  for (const char* name : kDesktopVariables) {
    auto it = shell.env.find(name);
    if (it != shell.env.end()) env->push_back(it->first + "=" + it->second);
  }
  return {};
}

// ---- The child -----------------------------------------------------------------------------

// Child side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void childFail(int report) {
  int e = errno;
  char c[1 + sizeof e];
  c[0] = 'E';
  std::memcpy(c + 1, &e, sizeof e);
  ssize_t w = ::write(report, c, sizeof c);
  (void)w;
  ::_exit(127);
}

Error launch(Logind& logind, const std::string& session, const std::string& target,
             const Shell& shell) {
  std::vector<std::string> env;
  if (Error e = environmentFor(shell, &env)) return e;
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string argv0 = target;
  char* argv[] = {argv0.data(), nullptr};
  const std::string folder = target.substr(0, target.rfind('/') == 0 ? 1 : target.rfind('/'));
  std::vector<gid_t> groups = shell.id.groups;
  const gid_t gid = shell.id.gid[0];
  uid_t uid = shell.id.uid[0];
#ifdef TESSARON_RELAUNCHER_TEST_SEAM
  // Tests only (this build is never installed): the child takes another user, as if its
  // identity changed between fork and check.
  if (const char* seam = std::getenv("RELAUNCHER_TEST_CHILD_UID"))
    uid = static_cast<uid_t>(std::atoi(seam));
#endif

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return fail("open /dev/null");
  int go[2], report[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return fail("pipe");
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    ::close(go[1]);
    ::close(report[0]);
    // Nothing of the elevated caller's reaches the program: not its terminal, not its files.
    if (::dup2(devnull, 0) < 0 || ::dup2(devnull, 1) < 0 || ::dup2(devnull, 2) < 0) {
      childFail(report[1]);
    }
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) childFail(report[1]);
    if (::setgroups(groups.size(), groups.data()) != 0) childFail(report[1]);
    if (::setresgid(gid, gid, gid) != 0) childFail(report[1]);
    if (::setresuid(uid, uid, uid) != 0) childFail(report[1]);
    if (::setsid() < 0) childFail(report[1]);
    if (::chdir(folder.c_str()) != 0) childFail(report[1]);
    char ready = 'R';
    if (::write(report[1], &ready, 1) != 1) ::_exit(127);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(127);  // the parent went, or refused
    ::execve(target.c_str(), argv, envp.data());
    childFail(report[1]);
  }
  ::close(go[0]);
  ::close(report[1]);
  ::close(devnull);
  auto refuse = [&](std::string why) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(go[1]);
    ::close(report[0]);
    return fail(std::move(why));
  };
  char ready = 0;
  if (::read(report[0], &ready, 1) != 1 || ready != 'R') {
    return refuse("the child could not take the desktop identity");
  }
  auto child = identityOf(pid);
  std::string child_session;
  bool ok = child && child->uid[0] == shell.id.uid[0] && child->gid[0] == shell.id.gid[0] &&
            normal(*child) && child->groups == shell.id.groups && child->cap_prm == 0 &&
            !logind.SessionOf(pid, &child_session) && child_session == session;
  if (!ok) return refuse("normal desktop identity could not be verified");
  char c = 'G';
  if (::write(go[1], &c, 1) != 1) return refuse("normal desktop application could not be resumed");
  ::close(go[1]);
  // The report pipe closes on exec: end of file is the exec, anything else its failure.
  char buf[1 + sizeof(int)];
  ssize_t n = ::read(report[0], buf, sizeof buf);
  ::close(report[0]);
  if (n != 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return fail("normal desktop application could not be started");
  }
  return {};
}

Error run() {
  const std::string self = exeOf(::getpid());
  if (self.empty() || self[0] != '/') return fail("own executable path unknown");
  const std::string target = self.substr(0, self.rfind('/')) + "/" + kTargetName;
  struct stat st {};
  if (target[0] != '/' || ::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("installed application unavailable");
  }
  Logind logind;
  if (Error e = logind.Connect()) return e;
  std::string session;
  if (Error e = logind.SessionOf(::getpid(), &session)) return e;
  if (Error e = checkSession(logind, session)) return e;
  Shell shell;
  if (Error e = desktopShell(logind, session, &shell)) return e;
  return launch(logind, session, target, shell);
}

}  // namespace
}  // namespace relauncher

int main(int argc, char** /*argv*/) {
  if (argc != 1) return 1;
  return relauncher::run() ? 1 : 0;
}

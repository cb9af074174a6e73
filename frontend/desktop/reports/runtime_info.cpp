// The about-and-diagnostics record the interface shows.
#include "frontend/desktop/reports/runtime_info.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <thread>

#include "core/buildinfo.h"
#include "core/strings.h"
#include "core/utf8.h"

extern char** environ;

namespace tessaron::reports {
namespace {

// ---- Addresses ----

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool inSet(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Every "%" starts a two-digit hexadecimal escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

std::string percentEncode(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string{'%', kHex[c >> 4], kHex[c & 15]};
}

// A host as written, checked like a URL host: letters, digits, "-._~", the sub-delimiters,
// a bracketed IPv6 literal and an optional numeric port.
bool validHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    name = host.substr(1, close - 1);
    // A zone ("%eth0") may follow the address itself.
    for (char c : name.substr(0, name.find('%'))) {
      if (!isHex(c) && c != ':' && c != '.') return false;
    }
    if (!port.empty() && port[0] != ':') return false;
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      name = host.substr(0, colon);
    }
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) continue;
      if (!isAlnum(c) && !inSet(c, "-._~!$&'()*+,;=%\"<>[]:")) return false;
    }
    if (!validEscapes(name)) return false;
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (!isAlnum(c) && !inSet(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return validEscapes(s);
}

// The host and path as a URL writes them: bytes outside the allowed set become escapes.
std::string escapeHost(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == ' ') {
      out += percentEncode(static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}
std::string escapePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (isAlnum(c) || inSet(c, "-._~!$&'()*+,;=:@/%[]")) {
      out += c;
    } else {
      out += percentEncode(static_cast<unsigned char>(c));
    }
  }
  return out;
}

struct ParsedURL {
  std::string scheme;
  std::string opaque;
  bool hasAuthority = false;
  std::string host;
  std::string path;
  std::string query;
};

// A URL parse in the manner of the common URL libraries: scheme, then an authority after
// "//", a path and a query. The fragment is checked and discarded; so is the user information.
std::optional<ParsedURL> parseURL(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!validEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  ParsedURL u;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      u.scheme = std::string(rest.substr(0, i));
      for (char& s : u.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  size_t questions = std::count(rest.begin(), rest.end(), '?');
  if (!rest.empty() && rest.back() == '?' && questions == 1) {
    rest.remove_suffix(1);  // a "?" with no query after it is dropped
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((!u.scheme.empty() || !core::HasPrefix(rest, "///")) && core::HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view host = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
      host = authority.substr(at + 1);
    }
    if (!validHost(host)) return std::nullopt;
    u.hasAuthority = true;
    u.host = std::string(host);
  }
  if (!validEscapes(rest)) return std::nullopt;
  u.path = std::string(rest);
  return u;
}

std::string formatURL(const ParsedURL& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty()) {
      if (!u.host.empty() || (!u.path.empty() && u.hasAuthority)) out += "//";
      out += escapeHost(u.host);
    }
    std::string path = escapePath(u.path);
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += "/";
    if (out.empty()) {
      // A first segment with a colon would read as a scheme.
      size_t slash = path.find('/');
      if (path.substr(0, slash).find(':') != std::string::npos) out += "./";
    }
    out += path;
  }
  if (!u.query.empty()) out += "?" + u.query;
  return out;
}

// ---- Child processes ----

struct GitChild {
  pid_t pid = -1;
  int fd = -1;  // read end of its standard output; -1 once at end
  std::string out;
  bool exited = false;
  int status = 0;
};

constexpr size_t kGitOutputMax = 64 * 1024;

bool spawnGit(const std::vector<std::string>& args, GitChild* child) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back("git");
  for (const auto& a : args) argvStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own process group, so an overrun kills whatever it started too; default signal
  // handling and no blocked signals, whatever this process's threads have set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return false;
  }
  child->pid = pid;
  child->fd = pipefd[0];
  return true;
}

void readSome(GitChild* c) {
  char buf[4096];
  ssize_t n = ::read(c->fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    ::close(c->fd);
    c->fd = -1;
    return;
  }
  size_t keep = std::min(static_cast<size_t>(n), kGitOutputMax - c->out.size());
  c->out.append(buf, keep);
}

void reapIfExited(GitChild* c) {
  if (c->pid < 0 || c->exited) return;
  int status = 0;
  pid_t r = ::waitpid(c->pid, &status, WNOHANG);
  if (r == c->pid) {
    c->exited = true;
    c->status = status;
  } else if (r < 0 && errno != EINTR) {
    c->exited = true;  // not ours to wait for any more; counts as failed
    c->status = -1;
  }
}

}  // namespace

namespace {

// Steps 2 to 5 of the diagnostic form: parse (with "//" put before an address that has neither
// a scheme nor a leading "//"), drop user information and fragment, format again.
std::string shownEndpoint(std::string_view address) {
  // An address that already begins with "//" carries its authority; put another "//" before
  // it and the authority, user information and all, would read as a path and be shown.
  bool added = address.find("://") == std::string_view::npos && !core::HasPrefix(address, "//");
  std::string text = added ? "//" + std::string(address) : std::string(address);
  std::optional<ParsedURL> u = parseURL(text);
  if (!u) return "unavailable";
  std::string out = formatURL(*u);
  if (added && core::HasPrefix(out, "//")) out.erase(0, 2);
  return out;
}

}  // namespace

std::string diagnosticEndpoint(std::string_view address) {
  if (address.empty()) return "";
  std::string out = shownEndpoint(address);
  // What is shown must read back as itself. A path without a host can come out in the place of
  // an authority ("bob@//alice:secret@host" shows as "alice:secret@host"), and would then be
  // read as one, its user information included.
  if (out != "unavailable" && !out.empty() && shownEndpoint(out) != out) return "unavailable";
  return out;
}

std::vector<std::string> gitOutputs(const std::vector<std::vector<std::string>>& commands,
                                    std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::vector<GitChild> children(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!spawnGit(commands[i], &children[i])) children[i].exited = true, children[i].status = -1;
  }

  for (;;) {
    std::vector<pollfd> fds;
    std::vector<GitChild*> owners;
    bool waiting = false;
    for (auto& c : children) {
      if (c.fd >= 0) {
        fds.push_back({c.fd, POLLIN, 0});
        owners.push_back(&c);
      }
      reapIfExited(&c);
      if (c.fd >= 0 || !c.exited) waiting = true;
    }
    if (!waiting) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (fds.empty()) {
      // Output closed, exit still to come: look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      continue;
    }
    int wait = static_cast<int>(std::min<int64_t>(left.count(), 50));
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) break;
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) readSome(owners[i]);
    }
  }

  std::vector<std::string> answers(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    GitChild& c = children[i];
    if (c.fd >= 0) ::close(c.fd);
    if (c.pid >= 0 && !c.exited) {
      ::kill(-c.pid, SIGKILL);
      while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (c.pid >= 0 && c.status >= 0 && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) {
      answers[i] = std::string(core::TrimSpace(c.out));
    }
  }
  return answers;
}

std::string gitOutput(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  return gitOutputs({args}, limit)[0];
}

GitDetails readGitDetails(std::chrono::milliseconds limit) {
  std::vector<std::string> out = gitOutputs(
      {{"rev-parse", "--show-toplevel"}, {"branch", "--show-current"}, {"rev-parse", "HEAD"}},
      limit);
  GitDetails d;
  std::string_view top = out[0];
  while (top.size() > 1 && top.back() == '/') top.remove_suffix(1);
  if (size_t slash = top.rfind('/'); slash != std::string_view::npos && top.size() > 1) {
    top = top.substr(slash + 1);
  }
  d.worktree = std::string(top);
  d.branch = out[1];
  d.checkoutCommit = out[2];
  return d;
}

std::string runtimeUserID() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "unknown";
}

core::Json runtimeUpdateInfo(const core::Json& record) {
  core::Json u = core::Json::object();
  u["enabled"] = false;
  u["can_check"] = false;
  u["checking"] = false;
  u["automatic"] = false;
  u["feed_url"] = "";
  u["last_checked_at"] = "";
  u["first_opened_at"] = "";
  u["status"] = "disabled";
  u["available_version"] = "";
  u["required_build"] = 0;
  u["required_detail"] = "";
  if (record.is_object()) {
    for (auto& [key, value] : u.items()) {
      auto it = record.find(key);
      if (it != record.end() && it->type() == value.type()) value = *it;
    }
    // A number of either sign reads as an integer here.
    if (auto it = record.find("required_build"); it != record.end() && it->is_number_integer()) {
      u["required_build"] = *it;
    }
  }
  u["feed_url"] = diagnosticEndpoint(u["feed_url"].get<std::string>());
  return u;
}

core::Json runtimeInfo(const RuntimeConnections& connections) {
  core::RuntimeInfo info = core::binaryRuntimeInfo();
  std::string_view channel = core::build::Channel();
  info.UserID = runtimeUserID();
  if (core::GitDetailsChannel(channel)) {
    GitDetails git = readGitDetails();
    if (!git.worktree.empty()) info.Worktree = git.worktree;
    info.Branch = git.branch;
    info.CheckoutCommit = git.checkoutCommit;
  }
  if (!connections.apiTarget.empty()) {
    info.APIEndpoint = diagnosticEndpoint(connections.apiTarget);
    info.APIConnection = connections.apiState;
  }
  info.AuthEndpoint = diagnosticEndpoint(connections.authURL);
  info.TunnelEndpoint = diagnosticEndpoint(connections.tunnelIssuer);
  if (core::MockPilotSwitch(channel)) {
    info.ReplyReviewsReady = true;
    info.WorkflowsReady = true;
    info.APIEndpoint = "local-mock-pilot";
    info.APIConnection = "READY";
    // The simulated session is not the identity provider's: its address would only mislead.
    info.AuthEndpoint = "local-mock-pilot";
  }
  core::Json j = core::ToJson(info);
  j["updates"] = runtimeUpdateInfo(connections.updates);
  return j;
}

}  // namespace tessaron::reports

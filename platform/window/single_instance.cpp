/*
 * Lets one process per identifier hold a file lock, and passes later launches on to it over a Unix
 * socket. In Acquire the winner of the lock binds the socket and starts Serve on a listener; a
 * loser sends its launch as JSON, shuts its writing side and waits for "ok\n". Serve checks the
 * peer's user, decodes the launch, acknowledges it and then calls the handler. The lock alone
 * decides who is primary; the socket is just the way to reach that process.
 */
#include "platform/window/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"

namespace tessaron::window {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRequestBytes = 1 << 20;
// Applies to each wait for readiness, not to a whole transfer, so a slow peer that keeps moving is
// not cut off. Forward also uses it as the limit for its connection retries.
constexpr auto kIoBound = std::chrono::seconds(5);

// Reads errno, so it must be called before anything else that could change it.
core::Error SysError(std::string_view what) {
  return core::Errorf("window: %s: %s", what, std::strerror(errno));
}

bool FillAddress(const fs::path& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating NUL must fit as well: with Linux's 108-byte sun_path the longest path is 107
  // characters.
  if (p.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Waits for fd to become ready for `events`; false on time-out or error.
bool WaitFd(int fd, short events, std::chrono::milliseconds bound) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(bound.count()));
    if (n < 0 && errno == EINTR) continue;
    // Hang-ups and socket errors count as ready too; the send or recv that follows reports them.
    return n > 0;
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!WaitFd(fd, POLLOUT, kIoBound)) return false;
    // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; fails past `limit` bytes or on a stall.
core::Result<std::string> ReadAll(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!WaitFd(fd, POLLIN, kIoBound)) return core::Errorf("window: peer stalled");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return SysError("read");
    // The end of the stream is the only successful way out, so the sender must shut its writing
    // side or this waits until it fails as stalled.
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return core::Errorf("window: forwarded launch too large");
  }
}

// The kernel supplies the user id the peer had when it connected. A failed lookup counts as a
// different user.
bool SameUserPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

core::Error Forward(const fs::path& socket_path, const LaunchRequest& mine) {
  sockaddr_un addr{};
  if (!FillAddress(socket_path, &addr)) return core::Errorf("window: socket path too long");
  // The holder may be between taking the lock and listening: retry for a moment.
  auto until = std::chrono::steady_clock::now() + kIoBound;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SysError("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Shutting only the writing side marks the end of the request for the holder and leaves the
      // reading side open for its answer.
      bool sent = WriteAll(fd, EncodeLaunchRequest(mine)) && ::shutdown(fd, SHUT_WR) == 0;
      // The "x" error is a filler that is never shown; when sending failed, the general message
      // below is returned.
      auto ack = sent ? ReadAll(fd, 64) : core::Result<std::string>(core::Errorf("x"));
      ::close(fd);
      if (sent && ack.ok() && *ack == "ok\n") return {};
      return core::Errorf("window: the running instance did not take this launch");
    }
    int e = errno;
    ::close(fd);
    // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody listens on it. Both
    // can happen while the holder is starting, so only they are retried. The errno saved before
    // close is put back for SysError.
    if ((e != ECONNREFUSED && e != ENOENT) || std::chrono::steady_clock::now() > until) {
      errno = e;
      return SysError("reach the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string EncodeLaunchRequest(const LaunchRequest& request) {
  core::Json j = core::Json::object();
  j["args"] = request.args;
  j["working_dir"] = request.working_dir;
  return core::WriteJsonOrNull(j);
}

// A missing key leaves its field empty, but an unknown key or a wrong type rejects the whole
// launch. For example, {"args": ["a.txt"]} gives one argument and an empty working folder, while
// {"args": "a.txt"} fails.
core::Result<LaunchRequest> DecodeLaunchRequest(std::string_view text) {
  auto parsed = core::ParseJson(text);
  if (!parsed.ok()) return core::Annotate("window: forwarded launch", parsed.error());
  const core::Json& j = *parsed;
  if (!j.is_object()) return core::Errorf("window: forwarded launch is not an object");
  if (auto err = core::CheckKnownKeys(j, {"args", "working_dir"})) {
    return core::Annotate("window: forwarded launch", err);
  }
  LaunchRequest r;
  auto args = j.find("args");
  if (args != j.end()) {
    if (!args->is_array()) return core::Errorf("window: forwarded arguments are not a list");
    for (const auto& a : *args) {
      if (!a.is_string()) return core::Errorf("window: forwarded argument is not text");
      r.args.push_back(a.get<std::string>());
    }
  }
  auto wd = j.find("working_dir");
  if (wd != j.end()) {
    if (!wd->is_string()) return core::Errorf("window: forwarded working folder is not text");
    r.working_dir = wd->get<std::string>();
  }
  return r;
}

core::Result<fs::path> InstanceLock::RuntimeDir() {
  std::string xdg = core::GetEnv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!xdg.empty() && fs::path(xdg).is_absolute() && ::stat(xdg.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
    return fs::path(xdg);
  }
  // No runtime folder from the session: a private one of our own, checked before use so
  // another user cannot hand us theirs.
  fs::path dir = fs::path("/tmp") / core::Format("tessaron-runtime-%d", ::getuid());
  // EEXIST is accepted because an earlier run may have made the folder; the checks below decide
  // whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysError("create runtime folder");
  // lstat does not follow a symbolic link, so a link placed at this path fails the folder test.
  if (::lstat(dir.c_str(), &st) != 0) return SysError("inspect runtime folder");
  // Any permission for group or others is refused: 0700 & 077 is 0, while 0755 & 077 is 055.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return core::Errorf("window: runtime folder %q is not private", dir.string());
  }
  return dir;
}

core::Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(
    const SingleInstanceOptions& options, const LaunchRequest& mine) {
  // The identifier becomes part of two file names, and a slash would make them point into another
  // folder.
  if (options.id.empty() || options.id.find('/') != std::string::npos) {
    return core::Errorf("window: invalid instance identifier %q", options.id);
  }
  auto dir = RuntimeDir();
  if (!dir.ok()) return dir.error();
  // On the early returns below, the destructor closes whatever has been opened by then.
  std::unique_ptr<InstanceLock> lock(new InstanceLock());
  lock->socket_path_ = *dir / ("tessaron-" + options.id + ".sock");
  fs::path lock_path = *dir / ("tessaron-" + options.id + ".lock");
  sockaddr_un addr{};
  if (!FillAddress(lock->socket_path_, &addr)) {
    return core::Errorf("window: socket path %q too long", lock->socket_path_.string());
  }

  // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a child that inherited
  // the descriptor could keep it held after this process ends.
  lock->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock->lock_fd_ < 0) return SysError("open instance lock");
  // The kernel drops the lock when its holder dies, so a lock file left on disk does not block the
  // next launch.
  if (::flock(lock->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return SysError("take instance lock");
    if (auto err = Forward(lock->socket_path_, mine)) return err;
    return lock;  // primary_ false: this launch ends here
  }

  // Ours. A socket file left by an instance that died is replaced.
  ::unlink(lock->socket_path_.c_str());
  // Non-blocking, so that accept cannot hang if a peer leaves between poll and accept.
  lock->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (lock->listen_fd_ < 0) return SysError("socket");
  // bind creates the socket file with permissions cut by the umask, here down to the owner's. The
  // umask belongs to the whole process, so it is restored right away.
  mode_t old = ::umask(077);
  int rc = ::bind(lock->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) return SysError("bind instance socket");
  if (::listen(lock->listen_fd_, 8) != 0) return SysError("listen on instance socket");
  lock->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lock->wake_fd_ < 0) return SysError("eventfd");
  lock->primary_ = true;
  // The handler and descriptors are set before the listener starts, because Serve reads them
  // without a lock.
  lock->handler_ = options.on_second_launch;
  // The object stays at this heap address when the unique_ptr is moved to the caller, and the
  // destructor stops the listener first.
  InstanceLock* self = lock.get();
  lock->listener_.Start(core::Context::Background(), "instance lock",
                        [self](const core::Context& ctx) { self->Serve(ctx); });
  return lock;
}

void InstanceLock::Serve(const core::Context& ctx) {
  int wake = wake_fd_;
  // The poll below has no time-out and cannot see the context, so cancellation writes to the
  // eventfd to wake it.
  core::ScopedOnDone on_done(ctx, [wake] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  });
  while (!ctx.Done()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!SameUserPeer(fd)) {
      ::close(fd);
      continue;
    }
    auto text = ReadAll(fd, kMaxRequestBytes);
    auto request =
        text.ok() ? DecodeLaunchRequest(*text) : core::Result<LaunchRequest>(text.error());
    if (!request.ok()) {
      core::Logf("window: second launch ignored: %v", request.error());
      ::close(fd);
      continue;
    }
    // Acknowledge first: the second launch should not wait for what the handler does.
    WriteAll(fd, "ok\n");
    ::close(fd);
    // Runs on the listener, so the next launch is not accepted until the handler returns.
    if (handler_) handler_(*request);
  }
}

// The listener is stopped before the descriptors it polls are closed. The lock goes last: released
// earlier, a new instance could bind its socket and then have it removed by the unlink here.
InstanceLock::~InstanceLock() {
  listener_.Stop();
  // A launch that was forwarded has no listening socket, so it leaves the primary's socket file in
  // place.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the flock
}

}  // namespace tessaron::window

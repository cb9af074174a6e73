/*
 * Binds a loopback TCP port and runs a task that accepts connections and passes each socket to a
 * callback. Listen does all the setup before it starts the task, so the loop can read the
 * descriptors without a lock; only the remote, which may change while the loop runs, is guarded by
 * the mutex. An eventfd polled beside the socket ends the loop. Close writes to it, waits for the
 * task and only then closes both descriptors.
 */
#include "frontend/desktop/tunnel/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"

namespace tessaron::tunnel {

namespace {
const core::Error ErrAddrInUse = core::Error::New("address already in use");
}  // namespace

bool isAddrInUse(const core::Error& err) { return core::Is(err, ErrAddrInUse); }

core::Result<std::unique_ptr<TunnelListener>> TunnelListener::Listen(int port, std::string remote,
                                                                     CarryFunc carry) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Errorf("listen tcp: %s", std::strerror(errno));
  int one = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    int e = errno;
    close(fd);
    std::string text = core::Format("listen tcp 127.0.0.1:%d: bind: %s", port, std::strerror(e));
    if (e == EADDRINUSE) return core::Error::WithCause(text, ErrAddrInUse);
    return core::Error::New(text);
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wfd < 0) {
    close(fd);
    return core::Errorf("eventfd: %s", std::strerror(errno));
  }
  std::unique_ptr<TunnelListener> l(new TunnelListener());
  l->fd_ = fd;
  l->wakeFd_ = wfd;
  // The bound port, read back through getsockname, since port 0 lets the system choose.
  l->port_ = ntohs(addr.sin_port);
  {
    core::MutexLock lock(l->mu_);
    l->remote_ = std::move(remote);
  }
  l->carry_ = std::move(carry);
  TunnelListener* self = l.get();
  l->task_.Start(core::Context::Background(), "tunnel-accept",
                 [self](const core::Context& ctx) { self->acceptLoop(ctx); });
  return l;
}

TunnelListener::~TunnelListener() { Close(); }

void TunnelListener::setRemote(std::string remote) {
  core::MutexLock lock(mu_);
  remote_ = std::move(remote);
}

void TunnelListener::Close() {
  if (wakeFd_ >= 0) {
    uint64_t v = 1;
    ssize_t n = write(wakeFd_, &v, sizeof v);
    (void)n;
  }
  // Has to come before the closes, or the loop could poll a descriptor number that is already
  // reused.
  task_.Stop();
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

void TunnelListener::acceptLoop(const core::Context& ctx) {
  // The poll below has no timeout, so a cancelled context has to wake it through the eventfd.
  core::ScopedOnDone onDone(ctx, [w = wakeFd_] {
    uint64_t v = 1;
    ssize_t n = write(w, &v, sizeof v);
    (void)n;
  });
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0 || ctx.Done()) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return;
    }
    std::string remote;
    {
      core::MutexLock lock(mu_);
      remote = remote_;
    }
    carry_(c, remote);
  }
}

}  // namespace tessaron::tunnel

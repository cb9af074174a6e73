// The SSH connection to the bastion over libssh: the TCP connection (bounded and cancellable),
// the handshake with the host-key check, certificate authentication, and the one task per
// connection that carries local sockets through direct TCP channels.
//
// libssh sessions are not thread-safe, so after the handshake every call on the session and
// its channels happens on the connection's own task; other threads only queue sockets for it
// and wake it through an eventfd.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "core/format.h"
#include "core/log.h"
#include "frontend/desktop/tunnel/internal.h"
#include "frontend/desktop/tunnel/tunnel.h"

namespace tessaron::tunnel {

// dialSSH attaches this as the cause when the bastion denies the key. The text repeats the phrase
// isSSHAuthError searches for, so the refusal is recognised by cause or by wording.
const core::Error ErrAuthRefused = core::Error::New("ssh: unable to authenticate");

// Tests the cause first, then falls back to the message text, which still matches when an error
// carries the wording but not the ErrAuthRefused cause.
bool isSSHAuthError(const core::Error& err) {
  return core::Is(err, ErrAuthRefused) ||
         err.text().find("unable to authenticate") != std::string::npos;
}

namespace {

// Adds 1 to the eventfd counter, which makes the descriptor readable and ends a poll on it. The
// result can be ignored: the write fails for a full counter only when the descriptor is readable
// already.
void wake(int fd) {
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}

// One read resets the whole counter, so three wakes before a drain cost one pass. The eventfds
// here are non-blocking, so draining an empty one returns at once.
void drain(int fd) {
  uint64_t v;
  ssize_t n = read(fd, &v, sizeof v);
  (void)n;
}

// Connects within `timeout`; the context's end interrupts the wait.
core::Result<int> tcpConnect(const core::Context& ctx, const std::string& host, int port,
                             std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) return core::Errorf("dial tcp %s: %s", bastionAddress(host, port), gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, freeaddrinfo);

  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) return core::Errorf("dial tcp: eventfd: %s", std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> efdHold(&efd, [](int* p) { close(*p); });
  // Declared after efdHold and so destroyed before it: the callback is gone by the time the
  // eventfd closes, and cannot write to a descriptor number that has been reused.
  core::ScopedOnDone onDone(ctx, [efd] { wake(efd); });

  // One deadline is shared by all resolved addresses. With 15 seconds and two addresses, a first
  // attempt that fails after 10 leaves 5 for the second.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only the reason of the last failed address reaches the caller; the initial text stands when no
  // address was tried.
  std::string lastErr = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = std::strerror(errno);
      continue;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. The outcome is collected below,
    // after poll reports the socket writable.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      lastErr = std::strerror(errno);
      close(fd);
      continue;
    }
    for (;;) {
      if (ctx.Done()) {
        close(fd);
        return ctx.Err();
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so 0.4 ms left counts as 0 and times out here. This also keeps a
      // negative value from poll, which would take it as no limit.
      if (left.count() <= 0) {
        close(fd);
        return core::Errorf("dial tcp %s: i/o timeout", bastionAddress(host, port));
      }
      pollfd pfd[2] = {{fd, POLLOUT, 0}, {efd, POLLIN, 0}};
      int n = poll(pfd, 2, int(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (pfd[1].revents != 0) continue;  // the context check above ends it
      if (pfd[0].revents == 0) continue;
      int soErr = 0;
      socklen_t len = sizeof soErr;
      // A socket becomes ready both when the connection succeeds and when it fails; SO_ERROR tells
      // the two apart. A failure moves on to the next address.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr != 0) {
        lastErr = std::strerror(soErr);
        close(fd);
        fd = -1;
      }
      break;
    }
    if (fd < 0) continue;
    // Non-blocking mode was needed only to bound the connect. The caller receives a blocking
    // socket and owns it from here.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  return core::Errorf("dial tcp %s: %s", bastionAddress(host, port), lastErr);
}

// One local socket paired with its channel. It has no destructor, so copies and moves close
// nothing; each entry in the active list must go through finish exactly once.
struct carried {
  int fd = -1;
  ssh_channel ch = nullptr;
  std::string remote;
  std::string host;
  int port = 0;
  bool opening = true;
  bool localDone = false;  // the local side sent its end; EOF forwarded to the bastion
  std::string toLocal;
};

}  // namespace

// State shared by the connection object and its task. Only the queue and the ended flag cross
// threads, under mu; the session belongs to dialSSH until the task starts and to run afterwards.
struct SshConnection::Pump {
  ssh_session session = nullptr;
  int wakeFd = -1;
  // Called once, as the last step of run, without mu held. The error is empty when the task was
  // cancelled and carries the reason when the connection broke.
  std::function<void(core::Error)> onEnd;

  core::Mutex mu;
  std::deque<std::pair<int, std::string>> queue TESSARON_GUARDED_BY(mu);
  bool ended TESSARON_GUARDED_BY(mu) = false;

  ~Pump() {
    if (session != nullptr) ssh_free(session);  // closes the socket too
    if (wakeFd >= 0) close(wakeFd);
    // Sockets queued after the last pass of run but before it set ended were never picked up, so
    // they are closed here.
    for (auto& q : queue) close(q.first);
  }

  void run(const core::Context& ctx);
};

namespace {

// Moves what can be moved without blocking; false when the carried connection is finished.
bool pumpOne(carried& c, bool* wrote) {
  char buf[32768];
  if (!c.localDone) {
    uint32_t window = ssh_channel_window_size(c.ch);
    if (window > 0) {
      // Takes no more from the local socket than the channel window allows, because this direction
      // has no buffer for leftovers. With a window of 1000, at most 1000 bytes are read and the
      // rest waits in the kernel.
      size_t want = std::min<size_t>(sizeof buf, window);
      ssize_t n = recv(c.fd, buf, want, MSG_DONTWAIT);
      if (n > 0) {
        if (ssh_channel_write(c.ch, buf, uint32_t(n)) == SSH_ERROR) return false;
        *wrote = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The local side finished sending: half-close towards the bastion.
        ssh_channel_send_eof(c.ch);
        // Stops further reads, which would report the same end again, while data from the bastion
        // keeps flowing to the local side.
        c.localDone = true;
        *wrote = true;
      }
    }
  }
  // Backpressure for a slow local reader. Reading stops at 131072 buffered bytes; since one read
  // may add 32768 to a buffer just below that, the most held is 163839.
  while (c.toLocal.size() < sizeof buf * 4) {
    int n = ssh_channel_read_nonblocking(c.ch, buf, sizeof buf, 0);
    if (n > 0) {
      c.toLocal.append(buf, size_t(n));
      continue;
    }
    if (n == SSH_ERROR) return false;
    break;
  }
  while (!c.toLocal.empty()) {
    ssize_t n = send(c.fd, c.toLocal.data(), c.toLocal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.toLocal.erase(0, size_t(n));
      continue;
    }
    // The local socket is full for now. The remainder stays in toLocal, and run asks poll for
    // POLLOUT until it is gone.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    return false;
  }
  // The end counts only once toLocal is empty; otherwise the last bytes received from the bastion
  // would be dropped.
  if (c.toLocal.empty() && (ssh_channel_is_eof(c.ch) || ssh_channel_is_closed(c.ch))) {
    // The remote finished: half-close the local side, then the carrying ends.
    shutdown(c.fd, SHUT_WR);
    return false;
  }
  return true;
}

// Releases both halves of a carried connection. A channel that never finished opening is freed
// without a close.
void finish(carried& c) {
  if (c.ch != nullptr) {
    if (!c.opening) ssh_channel_close(c.ch);
    ssh_channel_free(c.ch);
  }
  close(c.fd);
}

}  // namespace

// Each pass takes over queued sockets, advances every channel, then sleeps in poll until a socket,
// a wake or the time limit. Cancelling the context writes to wakeFd, so the loop notices without
// waiting out the poll.
void SshConnection::Pump::run(const core::Context& ctx) {
  core::ScopedOnDone onDone(ctx, [fd = wakeFd] { wake(fd); });
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, session);
  std::vector<carried> active;
  core::Error reason;
  while (!ctx.Done()) {
    std::deque<std::pair<int, std::string>> fresh;
    {
      core::MutexLock lock(mu);
      // Swapping keeps the lock short, so Carry is not held up while channels are created.
      fresh.swap(queue);
    }
    for (auto& [fd, remote] : fresh) {
      carried c;
      c.fd = fd;
      c.remote = remote;
      if (!splitHostPort(remote, &c.host, &c.port)) {
        core::Logf("tunnel: dial %s: %v", remote, core::Error::New("invalid remote address"));
        close(fd);
        continue;
      }
      c.ch = ssh_channel_new(session);
      if (c.ch == nullptr) {
        core::Logf("tunnel: dial %s: %v", remote, core::Error::New(ssh_get_error(session)));
        close(fd);
        continue;
      }
      active.push_back(std::move(c));
    }

    bool wrote = false;
    for (size_t i = 0; i < active.size();) {
      carried& c = active[i];
      bool keep = true;
      if (c.opening) {
        // The session is non-blocking, so this returns SSH_AGAIN until the bastion has answered,
        // and is called again with the same arguments on later passes.
        int rc = ssh_channel_open_forward(c.ch, c.host.c_str(), c.port, "127.0.0.1", 0);
        if (rc == SSH_OK) {
          c.opening = false;
        } else if (rc != SSH_AGAIN) {
          core::Logf("tunnel: dial %s: %v", c.remote,
                     core::Errorf("ssh: rejected: %s", ssh_get_error(session)));
          keep = false;
        }
      }
      if (keep && !c.opening) keep = pumpOne(c, &wrote);
      if (keep) {
        i++;
      } else {
        finish(c);
        // The next entry slides into position i, so the index stays put.
        active.erase(active.begin() + long(i));
      }
    }
    // Writes on a non-blocking session may still sit in libssh's output buffer; this pushes them
    // out, for at most 5 seconds, before the loop sleeps.
    if (wrote) ssh_blocking_flush(session, 5000);
    if (!ssh_is_connected(session)) {
      const char* text = ssh_get_error(session);
      reason = core::Error::New(text != nullptr && *text != '\0' ? text : "connection closed");
      break;
    }

    std::vector<pollfd> fds;
    // The session is entry 0 and wakeFd entry 1, which the drain below relies on; local sockets
    // follow.
    fds.push_back({ssh_get_fd(session), POLLIN, 0});
    fds.push_back({wakeFd, POLLIN, 0});
    bool opening = false;
    for (auto& c : active) {
      short events = 0;
      if (c.opening) opening = true;
      // Polls for input only when pumpOne would read it. With a zero window, unread local data
      // would otherwise end every poll at once and spin the loop. A window update arrives on the
      // session's socket, which is polled too.
      if (!c.opening && !c.localDone && ssh_channel_window_size(c.ch) > 0) events |= POLLIN;
      if (!c.toLocal.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    // A channel still opening is re-checked soon; everything else waits for a socket.
    int n = poll(fds.data(), nfds_t(fds.size()), opening ? 20 : 1000);
    if (n < 0 && errno != EINTR) {
      reason = core::Errorf("poll: %s", std::strerror(errno));
      break;
    }
    // Drained before the next pass swaps the queue. Carry queues first and wakes second, so a
    // socket added in between is either seen by that swap or leaves the eventfd readable.
    if (fds[1].revents != 0) drain(wakeFd);
    // Zero timeout: the waiting was done by the poll above, and this only lets libssh process
    // packets that have arrived.
    ssh_event_dopoll(event, 0);
  }
  {
    core::MutexLock lock(mu);
    // From here on Carry closes sockets itself instead of queueing them for a loop that no longer
    // runs.
    ended = true;
  }
  for (auto& c : active) finish(c);
  ssh_event_remove_session(event, session);
  ssh_event_free(event);
  ssh_disconnect(session);
  if (onEnd) onEnd(reason);
}

SshConnection::~SshConnection() { Close(); }

// Takes ownership of localFd in either case: queued for the task, or closed at once when the task
// has ended. The caller must not use it afterwards.
void SshConnection::Carry(int localFd, const std::string& remote) {
  {
    core::MutexLock lock(pump_->mu);
    if (!pump_->ended) {
      pump_->queue.emplace_back(localFd, remote);
      wake(pump_->wakeFd);
      return;
    }
  }
  close(localFd);
}

// Cancels the task and waits up to 10 seconds. The task holds its own reference to the Pump, so
// the session stays valid even if run outlasts that wait.
void SshConnection::Close() { task_.Stop(std::chrono::seconds(10)); }

// Connects, checks the host key, authenticates, and only then starts the task. On failure it
// returns an error and onEnd is not called, since only run calls it.
core::Result<std::shared_ptr<SshConnection>> dialSSH(
    const core::Context& ctx, const TunnelCreds& creds, std::chrono::seconds dialTimeout,
    const std::function<core::Error(std::string_view address, std::string_view key)>& verify,
    std::function<void(core::Error)> onEnd) {
  const std::string host = creds.bastion.host;
  const int port = int(creds.bastion.port);
  const std::string address = bastionAddress(host, port);
  auto fd = tcpConnect(ctx, host, port, dialTimeout);
  if (!fd.ok()) return fd.error();

  auto pump = std::make_shared<SshConnection::Pump>();
  pump->onEnd = std::move(onEnd);
  pump->session = ssh_new();
  if (pump->session == nullptr) {
    close(*fd);
    return core::Error::New("ssh: cannot create a session");
  }
  ssh_session s = pump->session;
  bool no = false;
  long timeoutSecs = long(dialTimeout.count());
  unsigned int uport = unsigned(port);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);  // never the user's ~/.ssh/config
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &uport);
  ssh_options_set(s, SSH_OPTIONS_USER, creds.bastion.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeoutSecs);  // bounds each step of the handshake
  socket_t sock = *fd;
  if (ssh_options_set(s, SSH_OPTIONS_FD, &sock) != SSH_OK) {
    // The session does not hold the socket until this option is accepted, so the exits up to here
    // close it by hand.
    close(sock);
    return core::Errorf("ssh: %s", ssh_get_error(s));
  }

  core::Error failure;
  {
    // Cancelling shuts the socket down, which ends any blocking step of libssh at once. The
    // callback is removed before the session (and with it the socket) can be freed.
    core::ScopedOnDone onDone(ctx, [sock] { shutdown(sock, SHUT_RDWR); });
    if (ssh_connect(s) != SSH_OK) {
      failure = core::Errorf("ssh: handshake failed: %s", ssh_get_error(s));
    } else {
      ssh_key server = nullptr;
      char* b64 = nullptr;
      if (ssh_get_server_publickey(s, &server) != SSH_OK ||
          ssh_pki_export_pubkey_base64(server, &b64) != SSH_OK) {
        failure = core::Errorf("ssh: handshake failed: no host key: %s", ssh_get_error(s));
      } else {
        std::string line = std::string(ssh_key_type_to_char(ssh_key_type(server))) + " " + b64;
        // Runs before authentication, so a bastion whose key is refused is never offered the
        // user's certificate.
        if (core::Error err = verify(address, line)) {
          failure = core::Is(err, ErrHostKeyMismatch)
                        ? err
                        : core::Errorf("ssh: handshake failed: %w", err);
        }
      }
      if (b64 != nullptr) ssh_string_free_char(b64);
      if (server != nullptr) ssh_key_free(server);
      if (!failure) {
        int rc = ssh_userauth_publickey(s, nullptr, creds.signer.get());
        // Partial success means the bastion wants a further method. Only the public key is
        // offered, so it counts as a refusal.
        if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
          failure = core::Error::WithCause(
              "ssh: handshake failed: ssh: unable to authenticate, attempted methods [none "
              "publickey], no supported methods remain",
              ErrAuthRefused);
        } else if (rc != SSH_AUTH_SUCCESS) {
          failure = core::Errorf("ssh: handshake failed: %s", ssh_get_error(s));
        }
      }
    }
  }
  // Cancelling breaks the socket under libssh, which then reports a handshake failure; the
  // context's error replaces that side effect. It also discards a handshake that succeeded just as
  // the context ended.
  if (ctx.Done()) failure = ctx.Err();
  if (failure) {
    ssh_disconnect(s);
    return failure;
  }
  // The handshake above relied on blocking calls. From here one task serves many channels, and a
  // blocking call on one would stall the others.
  ssh_set_blocking(s, 0);
  pump->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pump->wakeFd < 0) {
    ssh_disconnect(s);
    return core::Errorf("eventfd: %s", std::strerror(errno));
  }
  auto conn = std::shared_ptr<SshConnection>(new SshConnection());
  conn->pump_ = pump;
  // Uses a background context rather than ctx, which bounds only the dial: ending ctx later does
  // not end the connection, Close does.
  conn->task_.Start(core::Context::Background(), "tunnel-ssh",
                    [pump](const core::Context& c) { pump->run(c); });
  return conn;
}

}  // namespace tessaron::tunnel

#include "frontend/desktop/browserconnector/broker_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <list>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/format.h"
#include "frontend/desktop/browserconnector/broker_internal.h"

namespace tessaron::browserconnector {

namespace {

using Clock = std::chrono::steady_clock;

// Between requests a connection may stay open this long without a word.
constexpr unsigned kIdleSeconds = 20;
// Hosts send their headers as soon as they connect, so more connections than this without the
// token at one time means someone is holding them open; the oldest of them goes first, which
// leaves a host that has just connected the time to show its token.
constexpr size_t kMaxUnadmitted = 64;

enum class Phase { Headers, Body, Serving, Writing, Idle };

// Whether the peer has closed its side: what a host killed, or given up, looks like.
bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? std::string(v) : std::string();
}

// One accepted connection, from the accept to its close; only the loop thread touches it.
struct Conn {
  int fd = -1;
  Clock::time_point accepted;
  Clock::time_point deadline;
  Phase phase = Phase::Headers;
  bool admitted = false;  // a request on it has shown the token
  bool cut = false;       // shut down by the loop; libmicrohttpd closes it next
  bool waiting = false;   // counted among those without the token
  std::list<Conn*>::iterator place;
};

// One request on a connection.
struct Exchange {
  Broker::Request request;
  Conn* conn = nullptr;
  bool answered = false;  // a reply is queued; what more comes of the body is dropped
  bool handedOver = false;
  core::Mutex m;
  std::optional<Broker::Reply> reply TESSARON_GUARDED_BY(m);
};

}  // namespace

struct Broker::Server::Loop {
  Broker* broker = nullptr;
  BrokerOptions options;
  MHD_Daemon* daemon = nullptr;
  int listenFD = -1;  // ours again once the daemon is quiesced
  int wake = -1;      // an eventfd that ends the loop's wait
  std::thread thread;
  std::atomic<bool> quiesce{false};
  std::atomic<bool> quit{false};

  // The loop thread's alone.
  std::list<Conn*> conns;
  std::list<Conn*> unadmitted;  // oldest first
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers;

  core::Mutex mu;
  core::CondVar cv;
  int serving TESSARON_GUARDED_BY(mu) = 0;

  void run();
  void signal() {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void cut(Conn* c) {
    if (c->cut) return;
    c->cut = true;
    // libmicrohttpd reads the end of the stream on its next turn and closes the connection.
    ::shutdown(c->fd, SHUT_RDWR);
    leaveUnadmitted(c);
  }
  void leaveUnadmitted(Conn* c) {
    if (!c->waiting) return;
    unadmitted.erase(c->place);
    c->waiting = false;
  }
  // Cuts every connection past its phase's limit; the time of the next limit, if any.
  std::optional<Clock::time_point> enforce() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (Conn* c : conns) {
      if (c->cut || c->phase == Phase::Serving) continue;
      if (c->deadline <= now) {
        cut(c);
      } else if (!next || c->deadline < *next) {
        next = c->deadline;
      }
    }
    return next;
  }
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->done.load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
  }

  MHD_Result reply(MHD_Connection* c, Exchange* x, const Broker::Reply& r, bool close) {
    MHD_Response* resp = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (resp == nullptr) return MHD_NO;
    if (!r.contentType.empty()) {
      MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    }
    // A refused client gets no second request on the same connection.
    if (close) MHD_add_response_header(resp, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
    MHD_destroy_response(resp);
    x->answered = true;
    if (Conn* conn = x->conn) {
      const Clock::time_point by = Clock::now() + options.writeLimit;
      // A refusal does not give a stranger more time than its headers had left.
      conn->deadline = conn->admitted ? by : std::min(conn->deadline, by);
      conn->phase = Phase::Writing;
    }
    return ok;
  }

  // Serves the whole request on a thread of its own while the connection waits, suspended.
  void handOver(MHD_Connection* c, Exchange* x) {
    reap();
    x->handedOver = true;
    if (x->conn != nullptr) x->conn->phase = Phase::Serving;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int fd = info != nullptr ? info->connect_fd : -1;
    if (fd >= 0) x->request.clientGone = [fd] { return peerGone(fd); };
    MHD_suspend_connection(c);
    {
      core::MutexLock lock(mu);
      ++serving;
    }
    Worker& w = workers.emplace_back();
    w.thread = std::thread([this, c, x, done = &w.done] {
      auto [ctx, cancel] = core::Context::WithCancel(broker->base_);
      Broker::Reply r = broker->serve(ctx, x->request);
      cancel();
      {
        core::MutexLock lock(x->m);
        x->reply = std::move(r);
      }
      // The exchange is the loop's again from here on: it may be gone at any moment. The loop
      // drives the library itself, so it must run it once more to see the resumption.
      MHD_resume_connection(c);
      signal();
      {
        core::MutexLock lock(mu);
        --serving;
        cv.NotifyAll();
      }
      done->store(true);
    });
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* /*url*/, const char* method,
                              const char* /*version*/, const char* data, size_t* size,
                              void** state);
  static void onCompleted(void* cls, MHD_Connection* c, void** state,
                          MHD_RequestTerminationCode code);
  static void onConnection(void* cls, MHD_Connection* c, void** socketState,
                           MHD_ConnectionNotificationCode code);
};

namespace {

Conn* connOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Conn*>(info->socket_context) : nullptr;
}

}  // namespace

void Broker::Server::Loop::onConnection(void* cls, MHD_Connection* c, void** socketState,
                                        MHD_ConnectionNotificationCode code) {
  auto* loop = static_cast<Loop*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* conn = new Conn;
    conn->fd = info != nullptr ? info->connect_fd : -1;
    conn->accepted = Clock::now();
    conn->deadline = conn->accepted + loop->options.headerLimit;
    loop->conns.push_back(conn);
    loop->unadmitted.push_back(conn);
    conn->place = std::prev(loop->unadmitted.end());
    conn->waiting = true;
    *socketState = conn;
    while (loop->unadmitted.size() > kMaxUnadmitted) loop->cut(loop->unadmitted.front());
    return;
  }
  auto* conn = static_cast<Conn*>(*socketState);
  if (conn == nullptr) return;
  loop->leaveUnadmitted(conn);
  loop->conns.remove(conn);
  delete conn;
  *socketState = nullptr;
}

MHD_Result Broker::Server::Loop::onRequest(void* cls, MHD_Connection* c, const char* /*url*/,
                                           const char* method, const char* /*version*/,
                                           const char* data, size_t* size, void** state) {
  auto* loop = static_cast<Loop*>(cls);
  auto* x = static_cast<Exchange*>(*state);
  if (x == nullptr) {
    // The headers are in.
    x = new Exchange;
    *state = x;
    x->conn = connOf(c);
    x->request.method = method;
    x->request.origin = header(c, "Origin");
    x->request.authorization = header(c, MHD_HTTP_HEADER_AUTHORIZATION);
    // Refused before the body is read, so a stranger cannot make the broker buffer it.
    if (!loop->broker->admits(x->request.method, x->request.origin, x->request.authorization)) {
      return loop->reply(c, x, refuse(403, "denied"), true);
    }
    if (Conn* conn = x->conn) {
      const Clock::time_point from = conn->admitted ? Clock::now() : conn->accepted;
      conn->admitted = true;
      loop->leaveUnadmitted(conn);
      conn->phase = Phase::Body;
      conn->deadline = from + loop->options.requestLimit;
    }
    return MHD_YES;
  }
  if (x->answered) {
    *size = 0;
    return MHD_YES;
  }
  if (*size != 0) {
    // One byte past the limit is kept, so that the broker refuses the body rather than read a
    // cut one.
    std::string& body = x->request.body;
    if (body.size() <= kMaxRequest) {
      body.append(data, std::min(*size, kMaxRequest + 1 - body.size()));
    }
    *size = 0;
    return MHD_YES;
  }
  if (!x->handedOver) {
    loop->handOver(c, x);
    return MHD_YES;
  }
  std::optional<Broker::Reply> r;
  {
    core::MutexLock lock(x->m);
    r = std::move(x->reply);
  }
  if (!r) {
    // Called again before the serving thread resumed the connection: it waits on.
    MHD_suspend_connection(c);
    return MHD_YES;
  }
  if (r->status == 0) return MHD_NO;
  return loop->reply(c, x, *r, false);
}

void Broker::Server::Loop::onCompleted(void* /*cls*/, MHD_Connection* /*c*/, void** state,
                                       MHD_RequestTerminationCode /*code*/) {
  auto* x = static_cast<Exchange*>(*state);
  if (x == nullptr) return;
  if (Conn* conn = x->conn) {
    conn->phase = Phase::Idle;
    conn->deadline = Clock::now() + std::chrono::seconds(kIdleSeconds);
  }
  delete x;
  *state = nullptr;
}

void Broker::Server::Loop::run() {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  const int epollFD = info != nullptr ? info->epoll_fd : -1;
  while (!quit.load()) {
    if (quiesce.exchange(false) && listenFD < 0) {
      MHD_socket fd = MHD_quiesce_daemon(daemon);
      if (fd != MHD_INVALID_SOCKET) {
        listenFD = fd;
        ::close(listenFD);
      }
    }
    std::optional<Clock::time_point> next = enforce();
    int timeout = -1;
    MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
    if (MHD_get_timeout(daemon, &mhdTimeout) == MHD_YES) {
      timeout = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(mhdTimeout, INT_MAX));
    }
    if (next) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
      left = std::clamp<int64_t>(left, 0, INT_MAX);
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    pollfd fds[2] = {{epollFD, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t n = 0;
      (void)!::read(wake, &n, sizeof n);
    }
    if (quit.load()) break;
    MHD_run(daemon);
  }
}

core::Result<Broker::Server::Listener> Broker::Server::Listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Errorf("browser broker: socket: %s", core::ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return core::Errorf("browser broker: listen on 127.0.0.1:0: %s", core::ErrnoText(e));
  }
  return Listener{fd, ntohs(addr.sin_port)};
}

void Broker::Server::CloseListener(const Listener& l) {
  if (l.fd >= 0) ::close(l.fd);
}

Broker::Server::Server() : loop_(std::make_unique<Loop>()) {}

core::Result<std::unique_ptr<Broker::Server>> Broker::Server::Start(const Listener& l,
                                                                    Broker* broker,
                                                                    const BrokerOptions& options) {
  auto server = std::make_unique<Server>();
  Loop* loop = server->loop_.get();
  loop->broker = broker;
  loop->options = options;
  loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->wake < 0) {
    return core::Errorf("browser broker: eventfd: %s", core::ErrnoText(errno));
  }
  loop->daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Loop::onRequest, loop,
      MHD_OPTION_LISTEN_SOCKET, l.fd, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &Loop::onCompleted, loop, MHD_OPTION_NOTIFY_CONNECTION,
      &Loop::onConnection, loop, MHD_OPTION_END);
  if (loop->daemon == nullptr) {
    ::close(loop->wake);
    loop->wake = -1;
    return core::Errorf("browser broker: the HTTP server did not start");
  }
  loop->thread = std::thread([loop] { loop->run(); });
  return server;
}

Broker::Server::~Server() {
  (void)Stop(core::Context::Background());
  if (stopper_.joinable()) stopper_.join();
}

core::Error Broker::Server::Stop(const core::Context& ctx) {
  Loop* loop = loop_.get();
  if (!stopper_.joinable() && loop->daemon != nullptr) {
    stopper_ = std::thread([this, loop] {
      loop->quiesce.store(true);
      loop->signal();
      // Every suspended connection is resumed by its serving thread before the daemon may stop.
      {
        core::MutexLock lock(loop->mu);
        while (loop->serving > 0) loop->cv.Wait(loop->mu);
      }
      loop->quit.store(true);
      loop->signal();
      if (loop->thread.joinable()) loop->thread.join();
      for (auto& w : loop->workers) w.thread.join();
      loop->workers.clear();
      MHD_stop_daemon(loop->daemon);
      loop->daemon = nullptr;
      ::close(loop->wake);
      loop->wake = -1;
      core::MutexLock lock(mu_);
      stopped_ = true;
      cv_.NotifyAll();
    });
  } else if (!stopper_.joinable()) {
    return {};
  }
  core::MutexLock lock(mu_);
  while (!stopped_) {
    if (ctx.Done()) return ctx.Err();
    cv_.WaitFor(mu_, kWaitTick);
  }
  return {};
}

}  // namespace tessaron::browserconnector

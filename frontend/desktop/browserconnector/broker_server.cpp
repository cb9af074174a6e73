#include "frontend/desktop/browserconnector/broker_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/files.h"
#include "core/format.h"
#include "frontend/desktop/browserconnector/broker_internal.h"

namespace tessaron::browserconnector {

namespace {

// Reading the headers, the body and writing the reply are each bounded by this idle time.
constexpr unsigned kConnectionTimeoutSeconds = 20;

struct PendingRequest {
  Broker::Request request;
  bool refused = false;
};

MHD_Result queueReply(MHD_Connection* c, const Broker::Reply& reply) {
  MHD_Response* r = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  if (!reply.contentType.empty()) {
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  }
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
  MHD_destroy_response(r);
  return ok;
}

std::string header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? std::string(v) : std::string();
}

// Whether the peer has closed its side: what a host killed, or given up, looks like.
bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* /*url*/, const char* method,
                     const char* /*version*/, const char* data, size_t* size, void** state) {
  auto* server = static_cast<Broker::Server*>(cls);
  Broker* broker = server->broker;
  if (*state == nullptr) {
    auto* p = new PendingRequest;
    p->request.method = method;
    p->request.origin = header(c, "Origin");
    p->request.authorization = header(c, MHD_HTTP_HEADER_AUTHORIZATION);
    *state = p;
    // Refused before the body is read, so a stranger cannot make the broker buffer it.
    if (!broker->admits(p->request.method, p->request.origin, p->request.authorization)) {
      p->refused = true;
      return queueReply(c, refuse(403, "denied"));
    }
    return MHD_YES;
  }
  auto* p = static_cast<PendingRequest*>(*state);
  if (p->refused) {
    *size = 0;
    return MHD_YES;
  }
  if (*size != 0) {
    std::string& body = p->request.body;
    if (body.size() < kMaxRequest) body.append(data, std::min(*size, kMaxRequest - body.size()));
    *size = 0;
    return MHD_YES;
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  int fd = info ? info->connect_fd : -1;
  if (fd >= 0) p->request.clientGone = [fd] { return peerGone(fd); };
  auto [ctx, cancel] = core::Context::WithCancel(server->base());
  Broker::Reply reply = broker->serve(ctx, p->request);
  cancel();
  if (reply.status == 0) return MHD_NO;
  return queueReply(c, reply);
}

void onCompleted(void* /*cls*/, MHD_Connection* /*c*/, void** state,
                 MHD_RequestTerminationCode /*code*/) {
  delete static_cast<PendingRequest*>(*state);
  *state = nullptr;
}

}  // namespace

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

core::Result<std::unique_ptr<Broker::Server>> Broker::Server::Start(const Listener& l,
                                                                    Broker* broker) {
  auto server = std::make_unique<Server>();
  server->broker = broker;
  server->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
      nullptr, &onRequest, server.get(), MHD_OPTION_LISTEN_SOCKET, l.fd,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED,
      &onCompleted, nullptr, MHD_OPTION_END);
  if (server->daemon == nullptr)
    return core::Errorf("browser broker: the HTTP server did not start");
  return server;
}

Broker::Server::~Server() {
  (void)Stop(core::Context::Background());
  if (stopper_.joinable()) stopper_.join();
}

core::Error Broker::Server::Stop(const core::Context& ctx) {
  if (!stopper_.joinable() && daemon != nullptr) {
    MHD_Daemon* d = daemon;
    daemon = nullptr;
    stopper_ = std::thread([this, d] {
      MHD_stop_daemon(d);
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

// The broker's HTTP server on the loopback interface: libmicrohttpd over epoll, driven by one
// loop thread of the server's own, so that a connection costs a thread only once its request has
// shown the token. Any local user can connect to a loopback port, so the loop holds every
// connection to the time limits of its phase (the headers within 3 s of the accept, the whole
// request within 20 s, each reply written within 20 s) and keeps at most a few connections that
// have not shown the token yet, cutting the oldest when a new one comes. A request that has
// shown it is served on a thread of its own while its connection is suspended, and that thread
// can tell when its client has hung up.
//
// Threads: the loop thread runs every libmicrohttpd callback and owns the connection records;
// a serving thread only reads its request, writes its reply and resumes its connection.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace tessaron::browserconnector {

struct Broker::Server {
  struct Listener {
    int fd = -1;
    int port = 0;
  };
  // A listening socket on 127.0.0.1 with a port the system picks.
  static core::Result<Listener> Listen();
  static void CloseListener(const Listener& l);
  // Serves broker on the listener, which it then owns.
  static core::Result<std::unique_ptr<Server>> Start(const Listener& l, Broker* broker,
                                                     const BrokerOptions& options);
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting and waits, within ctx, for the requests in flight; they end once the
  // broker's base context is cancelled. When ctx ends first the stop goes on, and the
  // destructor waits for it: the requests still use the broker.
  core::Error Stop(const core::Context& ctx);

  // The loop's state, in broker_server.cpp.
  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
  std::thread stopper_;
  core::Mutex mu_;
  core::CondVar cv_;
  bool stopped_ TESSARON_GUARDED_BY(mu_) = false;
};

}  // namespace tessaron::browserconnector

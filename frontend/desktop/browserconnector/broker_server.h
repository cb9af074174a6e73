// The broker's HTTP server on the loopback interface (libmicrohttpd, one thread per
// connection), which tells a waiting request when its client has hung up.
#pragma once

#include <memory>
#include <thread>

#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"

struct MHD_Daemon;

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
  static core::Result<std::unique_ptr<Server>> Start(const Listener& l, Broker* broker);
  ~Server();

  // Stops accepting and waits, within ctx, for the requests in flight; they end once the
  // broker's base context is cancelled. When ctx ends first the stop goes on, and the
  // destructor waits for it: the requests still use the broker.
  core::Error Stop(const core::Context& ctx);

  // The base of every request's context.
  const core::Context& base() const { return broker->base_; }

  Broker* broker = nullptr;
  MHD_Daemon* daemon = nullptr;

 private:
  std::thread stopper_;
  core::Mutex mu_;
  core::CondVar cv_;
  bool stopped_ TESSARON_GUARDED_BY(mu_) = false;
};

}  // namespace tessaron::browserconnector

// Local listeners on 127.0.0.1, one per forward name, that outlive a single SSH connection.
// Each runs an accept task that hands every accepted socket, with the remote read at accept
// time, to a carry function. Thread-safe: setRemote may race with accepting.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::tunnel {

class TunnelListener {
 public:
  using CarryFunc = std::function<void(int fd, const std::string& remote)>;

  // Listens on 127.0.0.1:port (0: any free port) and starts accepting.
  static core::Result<std::unique_ptr<TunnelListener>> Listen(int port, std::string remote,
                                                              CarryFunc carry);
  ~TunnelListener();
  TunnelListener(const TunnelListener&) = delete;
  TunnelListener& operator=(const TunnelListener&) = delete;

  int port() const { return port_; }
  void setRemote(std::string remote);
  // Stops accepting and closes the socket; waits for the accept task.
  void Close();

 private:
  TunnelListener() = default;
  void acceptLoop(const core::Context& ctx);

  int fd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  CarryFunc carry_;
  core::Mutex mu_;
  std::string remote_ TESSARON_GUARDED_BY(mu_);
  core::Task task_;
};

// Whether a listen failure was the address being in use.
bool isAddrInUse(const core::Error& err);

}  // namespace tessaron::tunnel

// The single-instance lock: one running instance per identifier. The instance that takes the
// lock listens on a Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
// 0700 folder under /tmp) named by the identifier; a later launch with the same identifier
// sends its arguments there and learns that it must end.
//
// Taking the lock is an flock on "<id>.lock" beside the socket, so two launches at the same
// moment never both win and a socket left by a crashed instance is simply replaced. Only
// connections from the same user are read.
//
// Thread-safety: Acquire from one thread; the handler runs on the listener's task; the
// destructor stops the listener (bounded) and removes the socket.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.h"
#include "core/task.h"
#include "platform/window/window.h"

namespace tessaron::window {

class InstanceLock {
 public:
  // Either takes the lock (primary(): the handler then receives later launches) or forwards
  // `mine` to the instance holding it and answers a lock with primary() false. Fails when the
  // runtime folder cannot be had or the holder does not take the forwarded arguments.
  static core::Result<std::unique_ptr<InstanceLock>> Acquire(const SingleInstanceOptions& options,
                                                             const LaunchRequest& mine);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool primary() const { return primary_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // The folder the lock and socket live in.
  static core::Result<std::filesystem::path> RuntimeDir();

 private:
  InstanceLock() = default;
  void Serve(const core::Context& ctx);

  bool primary_ = false;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::filesystem::path socket_path_;
  std::function<void(const LaunchRequest&)> handler_;
  core::Task listener_;
};

// The wire form of a forwarded launch, and its parser (outside input: a strict reader).
std::string EncodeLaunchRequest(const LaunchRequest& request);
core::Result<LaunchRequest> DecodeLaunchRequest(std::string_view text);

}  // namespace tessaron::window

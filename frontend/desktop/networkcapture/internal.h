// What the manager, its collector and their tests share inside the package.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/mutex.h"
#include "frontend/desktop/networkcapture/manager.h"

namespace httplib {
class Server;
}

namespace tessaron::networkcapture {

// A signal that is given at most once and stays given: a cancelled context, so waits can join it
// with OnDone and contexts of their own.
class Latch {
 public:
  Latch() {
    auto [ctx, close] = core::Context::WithCancel(core::Context::Background());
    ctx_ = ctx;
    close_ = close;
  }
  void Close() { close_(); }
  bool Closed() const { return ctx_.Done(); }
  bool WaitFor(std::chrono::steady_clock::duration d) const { return ctx_.WaitFor(d); }
  void Wait() const { ctx_.Wait(); }
  const core::Context& context() const { return ctx_; }

 private:
  core::Context ctx_;
  core::CancelFunc close_;
};

// The collector of one run: the engine's one loopback endpoint.
class Collector {
 public:
  struct Reply {
    int status = 204;
    std::string body;
    std::string contentType;
  };

  Collector(Manager& manager, std::string token, core::Context runContext,
            std::shared_ptr<Latch> ready, std::shared_ptr<Latch> failed,
            std::shared_ptr<Latch> stopAck);
  ~Collector();

  // Binds 127.0.0.1 at a port the system chooses; the port, or an error.
  core::Result<int> Listen();
  // Serves on a thread of its own until Close.
  void Serve();
  void Close();

  // Steps 3 to 6 of the handler, for a request whose method, path and token were accepted and
  // whose body was read.
  Reply HandleBody(const std::string& body);
  // The whole handler, for tests and the server alike.
  Reply Handle(std::string_view method, std::string_view path, std::string_view authorization,
               const std::string* body, bool bodyTooLarge);

 private:
  bool nativeActive() const;

  Manager& manager_;
  std::string token_;
  core::Context runContext_;
  std::shared_ptr<Latch> ready_, failed_, stopAck_;
  core::Mutex dropMu_ TESSARON_ACQUIRED_BEFORE(manager_.mu_);
  int64_t dropped_ TESSARON_GUARDED_BY(dropMu_) = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread serving_;
  std::atomic<bool> finished_{false};
};

// A run of the engine.
struct Manager::Run {
  core::CancelFunc cancel;
  core::Context engineContext;
  std::shared_ptr<Latch> done = std::make_shared<Latch>();
  std::shared_ptr<Latch> exited = std::make_shared<Latch>();
  std::shared_ptr<Latch> stopAck = std::make_shared<Latch>();
  std::shared_ptr<Collector> collector;
  std::vector<std::thread> tasks;
};

// Constant-time equality: every byte compared when the lengths agree.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The posted exchanges, and a batch record's.
core::Result<std::vector<Exchange>> decodeExchanges(const core::Json& value);
core::Result<std::vector<Exchange>> decodeBatchRecord(std::string_view record,
                                                      std::string* batchID);

// The engine under the launcher: started through posix_spawn in a process group of its own,
// holding the read end of a pipe whose write end this program keeps; when that closes (the
// program ended) the launcher ends the group.
struct EngineProcess {
  pid_t pid = -1;     // the launcher, the leader of the group
  int stderrFd = -1;  // the engine's standard error
  int watchFd = -1;   // our end of the watch pipe
};
core::Result<EngineProcess> spawnEngine(const std::string& launcher, const std::string& engine,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env);
// Kills the whole group (the launcher, the engine and everything they started).
void killGroup(pid_t pgid);
// The release function of containment: kills what is left of the group, closes the watch pipe.
std::function<void()> containProcess(const EngineProcess& process);

}  // namespace tessaron::networkcapture

// Opening a file in the user's default application: the program (xdg-open unless told
// otherwise, looked up in PATH) is started through posix_spawn with the path as its one
// argument (an argument vector, no shell), with standard input from /dev/null and in a process
// group of its own. Open returns as soon as the program has started; it is never awaited.
//
// Every child is reaped: one reaper task per child polls for its exit, backing off to once a
// second, so no zombie stays behind while the program runs. The destructor stops the reapers
// with a bounded wait; a child still running then is left to the system when the process ends.
//
// Thread-safety: Open may be called from any thread at once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::opener {

class Opener {
 public:
  explicit Opener(std::string program = "xdg-open");
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // Starts the program on path and returns its process id. Fails with the system's error when
  // the program cannot be started (posix_spawnp's: not found, not executable).
  core::Result<pid_t> Open(const std::string& path);

 private:
  const std::string program_;
  core::Mutex mu_;
  std::vector<std::unique_ptr<core::Task>> reapers_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::opener

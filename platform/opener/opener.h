// Opening a file in the user's default application: the program (xdg-open unless told
// otherwise, looked up in PATH) is started through posix_spawn with the path as its one
// argument (an argument vector, no shell), with standard input from /dev/null and in a process
// group of its own. Open returns as soon as the program has started; OpenChecked waits, for a
// bounded time, for the program's status, so a desktop with no application for the file's type
// ("no method available") is an error the caller can show rather than nothing at all.
//
// Every child is reaped: one reaper task per child polls for its exit, backing off to once a
// second, so no zombie stays behind while the program runs. The destructor stops the reapers
// with a bounded wait; a child still running then is left to the system when the process ends.
//
// Thread-safety: Open may be called from any thread at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::opener {

// The program ended with xdg-open's status for "no method available": nothing on this desktop
// is set to open files of this type.
inline const core::Error ErrNoApplication =
    core::Error::New("opener: no application is set to open this kind of file");
// The program ended with another failing status (the text says which).
inline const core::Error ErrOpenFailed = core::Error::New("opener: the file could not be opened");

class Opener {
 public:
  explicit Opener(std::string program = "xdg-open");
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // Starts the program on path and returns its process id. Fails with the system's error when
  // the program cannot be started (posix_spawnp's: not found, not executable).
  core::Result<pid_t> Open(const std::string& path);

  // Starts the program on path and waits until it ends, ctx ends or `bound` has passed. A
  // status of 0, or a program still running at the bound (one that stays with the application
  // it started), is success; status 3 is ErrNoApplication, any other failing status or signal
  // ErrOpenFailed; a program that cannot start fails as Open does. A program still running is
  // reaped in the background as Open's are.
  core::Error OpenChecked(const core::Context& ctx, const std::string& path,
                          std::chrono::milliseconds bound);

 private:
  core::Result<pid_t> spawn(const std::string& path);
  void reapLater(pid_t pid);

  const std::string program_;
  core::Mutex mu_;
  std::vector<std::unique_ptr<core::Task>> reapers_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::opener

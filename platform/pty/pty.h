// A program attached to a pseudo-terminal: the child of one terminal session. It runs in a
// session of its own with the terminal as its controlling terminal, so the desktop reads what
// it prints, types into it, resizes it, interrupts it and, when the session ends, kills it
// together with everything it started there.
//
//   auto p = pty::PtyProcess::Start({.executable = "sh", .args = {"-c", "echo hi"}});
//   char buf[4096];
//   for (auto n = (*p)->Read(buf); n.ok(); n = (*p)->Read(buf)) ...  // on the reader's task
//   core::Result<int64_t> code = (*p)->Wait();  // on the collector's task: the exit, then Close
//
// Start looks the program up with process::LookPath in this program's PATH (a name that is not
// found fails before any terminal exists), opens a terminal pair, sets its size and starts the
// child with posix_spawn (never a fork of the multi-threaded program): a new session, the
// terminal opened by name as standard input (so it becomes the controlling terminal) and
// duplicated to standard output and error, the working folder, an argument vector as given (no
// shell, no quoting) and process::ChildEnvironment(env). A program that cannot be executed is
// posix_spawn's error and leaves nothing running. The desktop keeps only the terminal's master
// side, close-on-exec: if the desktop dies, the kernel hangs the session up.
//
// Close ends the session: it sends SIGKILL to the child's process group, then to every process
// still in the child's session, found through /proc (a shell's background jobs have groups of
// their own). A program that leaves the session on purpose (setsid, a daemon) escapes it. Output
// the program printed before it died stays readable until the reader reaches its end; Close
// waits up to 2 s for that, and when nobody reads it drains the output itself and reports
// OutputIncomplete.
//
// Thread-safety: Read (one reader), Write, Resize, Interrupt, Wait (one waiter), PID,
// OutputIncomplete and Close may be called from different threads at once. Close runs once;
// later calls return at once. The master side is closed only after every call using it has
// left, so a slow reader never reads another file that reused its descriptor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"

namespace tessaron::pty {

extern const core::Error ErrClosed;         // "pty: closed"
extern const core::Error ErrOutputEnded;    // "pty: output ended"
extern const core::Error ErrInterruptBusy;  // "pty: an interrupt is still being written"
extern const core::Error ErrInterruptLate;  // "pty: the interrupt was not written in time"

struct StartOptions {
  std::string executable;         // a path holding a slash, or a name looked up in PATH
  std::vector<std::string> args;  // after the program's own name
  std::string cwd;                // empty: the desktop's working folder
  // "NAME=value" entries on top of the desktop's own (process::ChildEnvironment).
  std::vector<std::string> env;
  uint16_t columns = 80;
  uint16_t rows = 24;
};

class PtyProcess {
 public:
  // Errors: process::ErrNotFound, a text holding a NUL character (EINVAL), the terminal's and
  // posix_spawn's system errors.
  static core::Result<std::unique_ptr<PtyProcess>> Start(const StartOptions& options);

  // Closes, then reaps the child if Wait did not.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // What the program printed: at least one byte, or ErrOutputEnded once every holder of the
  // terminal has closed it (the program and what it started have gone) or the process was closed.
  core::Result<size_t> Read(std::span<char> buffer);
  // Types bytes into the terminal, blocking while the program does not read them. *written says
  // how many went in, also on failure; ErrClosed after Close.
  core::Error Write(std::string_view bytes, size_t* written);
  // The terminal's size in character cells; the program gets SIGWINCH. ErrClosed after Close.
  core::Error Resize(uint16_t columns, uint16_t rows);
  // Types Ctrl+C (0x03), which the terminal turns into SIGINT for the foreground job. Waits up
  // to 1 s for the byte to go in: ErrInterruptLate when it did not (the write goes on, and until
  // it returns further interrupts get ErrInterruptBusy). ErrClosed after Close.
  core::Error Interrupt();
  // Waits for the program to end, closes the session, and returns its exit status: the status
  // it exited with, or 128 + the signal that killed it.
  core::Result<int64_t> Wait();
  // Whether output was, or may have been, lost at Close.
  bool OutputIncomplete() const { return outputIncomplete_.load(); }
  pid_t PID() const { return pid_; }
  void Close();

 private:
  PtyProcess(int master, int wake, pid_t pid);
  // Holds the master side open for one call; false once it is closing.
  bool enterIo();
  void leaveIo();
  core::Result<size_t> readOnce(std::span<char> buffer);
  core::Error writeAll(std::string_view bytes, size_t* written);
  void finishRead();
  void killSession();
  void closeIo();
  void waitClosed();
  void interruptLoop(const core::Context& ctx);

  const int master_;
  const int wake_;  // an eventfd: readable from Close on, so every wait on the master ends
  const pid_t pid_;

  core::Mutex ioMu_;
  core::CondVar ioLeft_;
  int ioUsers_ TESSARON_GUARDED_BY(ioMu_) = 0;
  bool ioClosing_ TESSARON_GUARDED_BY(ioMu_) = false;

  core::Mutex control_;
  bool closed_ TESSARON_GUARDED_BY(control_) = false;

  // The one interrupt write in flight, handed to interruptLoop.
  struct InterruptSlot;
  core::Mutex interruptMu_;
  core::CondVar interruptReady_;
  std::shared_ptr<InterruptSlot> interruptPending_ TESSARON_GUARDED_BY(interruptMu_);
  bool interruptStop_ TESSARON_GUARDED_BY(interruptMu_) = false;
  core::Task interruptTask_;
  std::atomic<bool> interrupting_{false};

  core::Mutex readMu_;
  core::CondVar readDone_;
  bool readFinished_ TESSARON_GUARDED_BY(readMu_) = false;

  std::atomic<bool> closeOnce_{false};
  core::Mutex closeMu_;
  core::CondVar closeFinished_;
  bool closeDone_ TESSARON_GUARDED_BY(closeMu_) = false;
  std::atomic<bool> readExpected_{false};
  std::atomic<bool> readStarted_{false};
  std::atomic<bool> outputIncomplete_{false};
  std::atomic<bool> reaped_{false};
  core::Task drainTask_;
};

}  // namespace tessaron::pty

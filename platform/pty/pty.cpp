#include "platform/pty/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "core/context.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "platform/process/process.h"

namespace tessaron::pty {

const core::Error ErrClosed = core::Error::New("pty: closed");
const core::Error ErrOutputEnded = core::Error::New("pty: output ended");
const core::Error ErrInterruptBusy = core::Error::New("pty: an interrupt is still being written");
const core::Error ErrInterruptLate = core::Error::New("pty: the interrupt was not written in time");

namespace {

using namespace std::chrono_literals;

constexpr auto kInterruptWait = 1s;
constexpr auto kDrainWait = 2s;
// A call that still uses the master side once it was woken leaves within microseconds; this only
// bounds a Close that would otherwise wait for ever.
constexpr auto kIoLeaveWait = 1s;
// Kill rounds over the session: each catches what the processes of the round before forked
// while they were being killed.
constexpr int kKillRounds = 20;

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The session of a process from /proc/PID/stat, or -1 when it is gone. The fields after the
// command name (which may hold spaces and parentheses) are: state, parent, group, session.
// A process that exits while its file is read makes the read fail (ESRCH): that is "gone" too,
// never an exception.
pid_t SessionOf(const std::string& pid) {
  core::Result<std::string> read = core::ReadFileBounded("/proc/" + pid + "/stat", 4096);
  if (!read.ok()) return -1;
  const std::string& text = *read;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string_view> fields = core::Split(std::string_view(text).substr(close + 1), ' ');
  // fields[0] is empty (the space after ')'), then state, ppid, pgrp, session.
  if (fields.size() < 5 || fields[1] == "Z") return -1;  // a zombie holds nothing any more
  pid_t sid = 0;
  for (char c : fields[4]) {
    if (c < '0' || c > '9') return -1;
    sid = sid * 10 + (c - '0');
  }
  return sid;
}

}  // namespace

struct PtyProcess::InterruptSlot {
  core::Mutex mu;
  core::CondVar cv;
  bool done TESSARON_GUARDED_BY(mu) = false;
  core::Error result TESSARON_GUARDED_BY(mu);
};

core::Result<std::unique_ptr<PtyProcess>> PtyProcess::Start(const StartOptions& o) {
  core::Result<std::string> program = process::LookPath(o.executable, core::GetEnv("PATH"));
  if (!program.ok()) return program.error();
  bool nul = HasNul(o.cwd);
  for (const auto& a : o.args) nul = nul || HasNul(a);
  for (const auto& e : o.env) nul = nul || HasNul(e);
  if (nul) return core::Annotate("pty: a text holds a NUL character", core::ErrnoError(EINVAL));
  std::vector<std::string> env = process::ChildEnvironment(o.env);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return core::PathError("open", "/dev/ptmx", errno);
  auto fail = [&](std::string_view op, int code) {
    ::close(master);
    return core::Annotate(op, core::ErrnoError(code));
  };
  char slave[128];
  if (::grantpt(master) != 0) return fail("grantpt", errno);
  if (::unlockpt(master) != 0) return fail("unlockpt", errno);
  if (int rc = ::ptsname_r(master, slave, sizeof slave); rc != 0) return fail("ptsname", rc);
  winsize size{};
  size.ws_col = o.columns;
  size.ws_row = o.rows;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return fail("set the terminal size", errno);
  if (::fcntl(master, F_SETFL, O_NONBLOCK) != 0) return fail("fcntl", errno);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("eventfd", errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  // Opened after the new session is made and without O_NOCTTY: the terminal becomes the
  // child's controlling terminal, so Ctrl+C, resizes and the hang-up reach its jobs.
  posix_spawn_file_actions_addopen(&fa, 0, slave, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  // Descriptors that some library opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv{const_cast<char*>(o.executable.c_str())};
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ::close(wake);
    ::close(master);
    return core::PathError("start", *program, rc);
  }
  std::unique_ptr<PtyProcess> p(new PtyProcess(master, wake, pid));
  p->interruptTask_.Start(core::Context::Background(), "pty interrupt",
                          [raw = p.get()](const core::Context& ctx) { raw->interruptLoop(ctx); });
  return p;
}

PtyProcess::PtyProcess(int master, int wake, pid_t pid) : master_(master), wake_(wake), pid_(pid) {}

PtyProcess::~PtyProcess() {
  Close();
  waitClosed();
  if (!reaped_.exchange(true)) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PtyProcess::enterIo() {
  core::MutexLock lock(ioMu_);
  if (ioClosing_) return false;
  ++ioUsers_;
  return true;
}

void PtyProcess::leaveIo() {
  core::MutexLock lock(ioMu_);
  if (--ioUsers_ == 0) ioLeft_.NotifyAll();
}

void PtyProcess::finishRead() {
  core::MutexLock lock(readMu_);
  readFinished_ = true;
  readDone_.NotifyAll();
}

core::Result<size_t> PtyProcess::readOnce(std::span<char> buffer) {
  if (!enterIo()) return ErrOutputEnded;
  core::Result<size_t> out = ErrOutputEnded;
  for (;;) {
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) {
      out = static_cast<size_t>(n);
      break;
    }
    // EIO: every holder of the terminal's other side has closed it.
    if (n == 0 || errno == EIO) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out = core::Annotate("pty: read", core::ErrnoError(errno));
      break;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      out = core::Annotate("pty: poll", core::ErrnoError(errno));
      break;
    }
    // Data still waiting is read before the wake-up counts.
    if ((fds[0].revents & POLLIN) == 0 && fds[1].revents != 0) break;
  }
  leaveIo();
  return out;
}

core::Result<size_t> PtyProcess::Read(std::span<char> buffer) {
  readStarted_.store(true);
  if (buffer.empty()) return size_t{0};
  core::Result<size_t> r = readOnce(buffer);
  if (!r.ok()) finishRead();
  return r;
}

core::Error PtyProcess::writeAll(std::string_view bytes, size_t* written) {
  *written = 0;
  if (!enterIo()) return ErrClosed;
  core::Error err;
  while (*written < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + *written, bytes.size() - *written);
    if (n > 0) {
      *written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = core::Annotate("pty: write", core::ErrnoError(errno));
      break;
    }
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      err = core::Annotate("pty: poll", core::ErrnoError(errno));
      break;
    }
    if (fds[1].revents != 0) {
      err = ErrClosed;
      break;
    }
  }
  leaveIo();
  return err;
}

core::Error PtyProcess::Write(std::string_view bytes, size_t* written) {
  return writeAll(bytes, written);
}

core::Error PtyProcess::Resize(uint16_t columns, uint16_t rows) {
  {
    core::MutexLock lock(control_);
    if (closed_) return ErrClosed;
  }
  if (!enterIo()) return ErrClosed;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  core::Error err;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) {
    err = core::Annotate("pty: set the terminal size", core::ErrnoError(errno));
  }
  leaveIo();
  return err;
}

core::Error PtyProcess::Interrupt() {
  {
    core::MutexLock lock(control_);
    if (closed_) return ErrClosed;
  }
  if (interrupting_.exchange(true)) return ErrInterruptBusy;
  auto slot = std::make_shared<InterruptSlot>();
  {
    core::MutexLock lock(interruptMu_);
    interruptPending_ = slot;
    interruptReady_.NotifyAll();
  }
  auto until = std::chrono::steady_clock::now() + kInterruptWait;
  core::MutexLock lock(slot->mu);
  while (!slot->done) {
    if (!slot->cv.WaitUntil(slot->mu, until) && !slot->done) return ErrInterruptLate;
  }
  return slot->result;
}

void PtyProcess::interruptLoop(const core::Context& ctx) {
  core::ScopedOnDone stop(ctx, [this] {
    core::MutexLock lock(interruptMu_);
    interruptStop_ = true;
    interruptReady_.NotifyAll();
  });
  for (;;) {
    std::shared_ptr<InterruptSlot> slot;
    {
      core::MutexLock lock(interruptMu_);
      while (!interruptPending_ && !interruptStop_) interruptReady_.Wait(interruptMu_);
      if (interruptStop_) return;
      slot = std::move(interruptPending_);
      interruptPending_.reset();
    }
    size_t written = 0;
    core::Error err = writeAll("\x03", &written);
    // Free before the answer, so a caller told of this write may send the next at once.
    interrupting_.store(false);
    core::MutexLock lock(slot->mu);
    slot->done = true;
    slot->result = err;
    slot->cv.NotifyAll();
  }
}

core::Result<int64_t> PtyProcess::Wait() {
  readExpected_.store(true);
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie until Close has killed its session: its id, which is
  // also the id of its group and its session, cannot be reused before then.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return core::Annotate("pty: wait", core::ErrnoError(errno));
  }
  Close();
  // Another thread's Close may still be killing the session: the id stays reserved until then.
  waitClosed();
  int status = 0;
  if (!reaped_.exchange(true)) {
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return core::Annotate("pty: wait", core::ErrnoError(errno));
    }
  }
  if (WIFSIGNALED(status)) return int64_t{128} + WTERMSIG(status);
  return int64_t{WEXITSTATUS(status)};
}

void PtyProcess::killSession() {
  ::kill(-pid_, SIGKILL);
  const std::string self = std::to_string(::getpid());
  for (int round = 0; round < kKillRounds; ++round) {
    bool found = false;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* e = ::readdir(proc)) {
      std::string name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
          name == self) {
        continue;
      }
      if (SessionOf(name) == pid_) {
        found = true;
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
      }
    }
    ::closedir(proc);
    if (!found) return;
    // A process killed in this round may not have left yet; look again shortly.
    std::this_thread::sleep_for(5ms);
  }
}

void PtyProcess::closeIo() {
  core::MutexLock lock(ioMu_);
  ioClosing_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  auto until = std::chrono::steady_clock::now() + kIoLeaveWait;
  while (ioUsers_ > 0) {
    if (!ioLeft_.WaitUntil(ioMu_, until) && ioUsers_ > 0) {
      // Leaving both descriptors open is safer than closing one a call still uses.
      return;
    }
  }
  ::close(master_);
  ::close(wake_);
}

void PtyProcess::Close() {
  if (closeOnce_.exchange(true)) return;
  {
    core::MutexLock lock(control_);
    closed_ = true;
  }
  // Whatever the program printed must be read while the session goes, by the reader the
  // caller runs or, without one, by a drain of our own (what it reads is lost).
  if (!readExpected_.load() && !readStarted_.exchange(true)) {
    drainTask_.Start(core::Context::Background(), "pty drain", [this](const core::Context&) {
      char buf[4096];
      bool any = false;
      for (;;) {
        core::Result<size_t> n = readOnce(buf);
        if (!n.ok()) break;
        any = true;
      }
      if (any) outputIncomplete_.store(true);
      finishRead();
    });
  }
  killSession();
  {
    core::MutexLock lock(readMu_);
    auto until = std::chrono::steady_clock::now() + kDrainWait;
    while (!readFinished_) {
      if (!readDone_.WaitUntil(readMu_, until) && !readFinished_) {
        outputIncomplete_.store(true);
        break;
      }
    }
  }
  closeIo();
  drainTask_.Stop();
  interruptTask_.Stop();
  core::MutexLock lock(closeMu_);
  closeDone_ = true;
  closeFinished_.NotifyAll();
}

void PtyProcess::waitClosed() {
  core::MutexLock lock(closeMu_);
  while (!closeDone_) closeFinished_.Wait(closeMu_);
}

}  // namespace tessaron::pty

// Starting the engine under the launcher, and ending its process group.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "frontend/desktop/networkcapture/internal.h"

extern char** environ;

namespace tessaron::networkcapture {

namespace {

// A descriptor moved above the standard ones and 3, so the launcher's dup2 onto them always
// clears close-on-exec.
int highFd(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

std::vector<char*> pointers(std::vector<std::string>& list) {
  std::vector<char*> out;
  for (std::string& s : list) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

core::Result<EngineProcess> spawnEngine(const std::string& launcher, const std::string& engine,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env) {
  int watch[2], err[2];
  if (::pipe2(watch, O_CLOEXEC) != 0) return core::ErrnoError(errno);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(watch[0]);
    ::close(watch[1]);
    return core::ErrnoError(e);
  }
  int watchRead = highFd(watch[0]);
  int errWrite = highFd(err[1]);
  auto closeAll = [&] {
    ::close(watchRead);
    ::close(watch[1]);
    ::close(err[0]);
    ::close(errWrite);
  };
  if (watchRead < 0 || errWrite < 0) {
    int e = errno;
    closeAll();
    return core::ErrnoError(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
  posix_spawn_file_actions_adddup2(&fa, watchRead, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = {launcher, engine};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envCopy = env;
  auto argp = pointers(argv);
  auto envp = pointers(envCopy);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, launcher.c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(watchRead);
  ::close(errWrite);
  if (rc != 0) {
    ::close(watch[1]);
    ::close(err[0]);
    return core::ErrnoError(rc);
  }
  return EngineProcess{pid, err[0], watch[1]};
}

void killGroup(pid_t pgid) {
  if (pgid > 1) ::kill(-pgid, SIGKILL);
}

std::function<void()> containProcess(const EngineProcess& process) {
  pid_t pgid = process.pid;
  int watchFd = process.watchFd;
  return [pgid, watchFd] {
    killGroup(pgid);
    if (watchFd >= 0) ::close(watchFd);
  };
}

}  // namespace tessaron::networkcapture

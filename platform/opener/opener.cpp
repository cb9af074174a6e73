/*
 * Starts a helper program on a path and sees that its exit status is collected. Open and
 * OpenChecked both go through spawn; Open hands the pid to reapLater at once, while OpenChecked
 * first polls for the status itself and hands over only a child it has not seen end. Each pid thus
 * has one waiter at a time. The list of reaper tasks is the only state that changes after
 * construction, and mu_ guards it.
 */
#include "platform/opener/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/files.h"
#include "core/format.h"

extern char** environ;

namespace tessaron::opener {

namespace {

constexpr auto kFirstPoll = std::chrono::milliseconds(20);
constexpr auto kLongestPoll = std::chrono::seconds(1);
// xdg-open's status when no method is available for the file ("operation impossible").
constexpr int kNoMethodStatus = 3;

// Waits for the child's exit until ctx ends: the child has no other parent to reap it.
void reap(const core::Context& ctx, pid_t pid) {
  std::chrono::milliseconds wait = kFirstPoll;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // WNOHANG makes waitpid return 0 while the child runs, so that case and EINTR go on to the
    // next wait. Any other error, such as ECHILD, means polling again would gain nothing.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (ctx.WaitFor(wait)) return;
    // The waits run 20, 40, 80, 160, 320, 640 and then 1000 ms.
    wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestPoll);
  }
}

}  // namespace

Opener::Opener(std::string program) : program_(std::move(program)) {}

Opener::~Opener() {
  std::vector<std::unique_ptr<core::Task>> reapers;
  {
    core::MutexLock lock(mu_);
    // Swapped out so that mu_ is not held while Stop waits for a task.
    reapers.swap(reapers_);
  }
  for (auto& r : reapers) (void)r->Stop();
}

core::Result<pid_t> Opener::Open(const std::string& path) {
  auto pid = spawn(path);
  if (pid.ok()) reapLater(*pid);
  return pid;
}

core::Error Opener::OpenChecked(const core::Context& ctx, const std::string& path,
                                std::chrono::milliseconds bound) {
  auto pid = spawn(path);
  if (!pid.ok()) return pid.error();
  auto [waitCtx, cancel] = core::Context::WithTimeout(ctx, bound);
  std::chrono::milliseconds wait = kFirstPoll;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) {
      cancel();
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMethodStatus) return ErrNoApplication;
      if (WIFEXITED(status)) {
        return core::Errorf("%w: %s ended with status %d", ErrOpenFailed, program_,
                            WEXITSTATUS(status));
      }
      return core::Errorf("%w: %s ended by signal %d", ErrOpenFailed, program_,
                          WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (r < 0 && errno != EINTR) {
      cancel();
      return {};  // reaped elsewhere: nothing more to learn
    }
    if (waitCtx.WaitFor(wait)) break;
    // Capped lower than in reap because a caller is waiting: 20, 40, 80, 160, then 200 ms.
    wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::milliseconds(200));
  }
  cancel();
  reapLater(*pid);
  return {};
}

core::Result<pid_t> Opener::spawn(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its own process group, so a signal meant for this program's group never reaches it, with
  // the default signal mask and actions rather than this program's.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  // The mask, default actions and group set above take effect only through these flags.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv needs writable char pointers, so both strings are copied; the copies outlive the spawn
  // call.
  std::string program = program_, arg = path;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::PathError("start", program_, rc);
  return pid;
}

void Opener::reapLater(pid_t pid) {
  auto task = std::make_unique<core::Task>();
  std::vector<std::unique_ptr<core::Task>> ended;
  {
    core::MutexLock lock(mu_);
    for (auto& t : reapers_) {
      // Moving a task out leaves a null slot, which the erase below removes: ended, running
      // becomes null, running, then running.
      if (!t->Running()) ended.push_back(std::move(t));
    }
    std::erase(reapers_, nullptr);
    // The background context keeps the reaper going after the caller's own context ends.
    task->Start(core::Context::Background(), "opener-reap-" + std::to_string(pid),
                [pid](const core::Context& ctx) { reap(ctx, pid); });
    reapers_.push_back(std::move(task));
  }
  ended.clear();  // each has returned already
}

}  // namespace tessaron::opener

#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/strings.h"

extern char** environ;

namespace tessaron::process {

const core::Error ErrNotFound = core::Error::New("process: program not found");
const core::Error ErrTimedOut = core::Error::New("process: time limit reached");

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Kills the group, then reaps the leader (which keeps the group's id reserved until then).
int KillAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

core::Result<std::string> LookPath(std::string_view name, std::string_view pathList) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return ErrNotFound;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (!IsExecutableFile(path)) return core::Errorf("%w: %s", ErrNotFound, path);
    return path;
  }
  for (std::string_view dir : core::Split(pathList, ':')) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return core::Errorf("%w: %s", ErrNotFound, name);
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

namespace {

struct ProgramVariables {
  core::Mutex mu;
  std::set<std::string, std::less<>> names TESSARON_GUARDED_BY(mu);
};

ProgramVariables& Recorded() {
  static auto* recorded = new ProgramVariables();  // never destroyed: children start until exit
  return *recorded;
}

bool IsCredentialName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"TESSARON_INFERENCE_TOKEN", "GITHUB_TOKEN",
                                                "GH_TOKEN", "SLACK_BOT_TOKEN",
                                                "SLACK_FEEDBACK_WEBHOOK"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  return core::HasSuffix(name, "_API_KEY") || name.find("_ACCESS_TOKEN") != std::string_view::npos;
}

// The name of a "NAME=value" entry, or empty when it has none.
std::string_view EntryName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

}  // namespace

void RecordProgramVariable(std::string_view name) {
  ProgramVariables& r = Recorded();
  core::MutexLock lock(r.mu);
  r.names.emplace(name);
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::set<std::string, std::less<>> withheld;
  {
    ProgramVariables& r = Recorded();
    core::MutexLock lock(r.mu);
    withheld = r.names;
  }
  std::vector<std::string> env;
  std::map<std::string, size_t, std::less<>> at;  // name -> its place in env
  auto add = [&](const std::string& entry) {
    std::string_view name = EntryName(entry);
    if (name.empty()) return;
    auto [it, added] = at.try_emplace(std::string(name), env.size());
    if (added) {
      env.push_back(entry);
    } else {
      env[it->second] = entry;
    }
  };
  for (const std::string& entry : Environ()) {
    std::string_view name = EntryName(entry);
    if (IsCredentialName(name) || withheld.contains(name)) continue;
    add(entry);
  }
  for (const std::string& entry : extra) add(entry);
  return env;
}

std::vector<std::string> GitGuardedEnvironment(const std::vector<std::string>& base) {
  std::vector<std::string> env;
  for (const auto& e : base) {
    // GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_*, GIT_SSH_COMMAND and their kind would point git at
    // another repository or hand it programs to run.
    if (e.starts_with("GIT_")) continue;
    env.push_back(e);
  }
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  // An empty list of allowed protocols: the lazy fetch of a partial clone, and so whatever
  // transport command the repository names, cannot start.
  env.push_back("GIT_ALLOW_PROTOCOL=");
  env.push_back("GIT_PROTOCOL_FROM_USER=0");
  env.push_back("GIT_NO_LAZY_FETCH=1");
  env.push_back("GIT_PAGER=cat");
  // Settings given through the environment outrank every configuration file, the repository's
  // included: its fsmonitor hook would run on status, and a signature check would start the
  // configured signing program on log. A check asked for by name (--show-signature, a %G
  // format) runs the standard verifier, never one the repository names.
  const std::pair<const char*, const char*> settings[] = {
      {"core.fsmonitor", "false"},       {"core.pager", "cat"},
      {"log.showSignature", "false"},    {"gpg.program", "gpg"},
      {"gpg.openpgp.program", "gpg"},    {"gpg.x509.program", "gpgsm"},
      {"gpg.ssh.program", "ssh-keygen"},
  };
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(std::size(settings)));
  for (size_t i = 0; i < std::size(settings); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + settings[i].first);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + settings[i].second);
  }
  return env;
}

namespace {

// One output pipe of the child and what is kept of it.
struct Stream {
  Fd fd{-1};
  std::string* text = nullptr;
  size_t max = 0;
  bool* truncated = nullptr;
  bool stopAtLimit = false;

  // Reads what is there; closes the pipe at its end, on an error, or at the limit when asked.
  void ReadSome(char* buf, size_t size) {
    ssize_t got = ::read(fd.get(), buf, size);
    if (got > 0) {
      size_t room = max - std::min(max, text->size());
      text->append(buf, std::min(room, static_cast<size_t>(got)));
      if (static_cast<size_t>(got) > room) {
        *truncated = true;
        if (stopAtLimit) fd.reset();
      }
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      fd.reset();
    }
  }
};

// The working folder must be one we could enter; checked here so that the failure names it
// rather than the program (the child's own chdir still decides).
core::Error CheckDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return core::PathError("chdir", dir, errno);
  if (!S_ISDIR(st.st_mode)) return core::PathError("chdir", dir, ENOTDIR);
  if (::access(dir.c_str(), X_OK) != 0) return core::PathError("chdir", dir, errno);
  return {};
}

core::Result<Output> RunCollecting(const core::Context& ctx, const Command& cmd) {
  if (ctx.Done()) return ctx.Err();
  std::string pathList;
  for (const auto& e : cmd.env) {
    if (e.starts_with("PATH=")) pathList = e.substr(5);
  }
  if (!cmd.dir.empty()) {
    if (core::Error err = CheckDir(cmd.dir)) return err;
  }
  std::string lookup = cmd.program;
  if (!cmd.dir.empty() && lookup.find('/') != std::string::npos && !lookup.starts_with('/')) {
    lookup = cmd.dir + "/" + lookup;
  }
  core::Result<std::string> program = LookPath(lookup, pathList);
  if (!program.ok()) return program.error();

  Output out;
  Stream outStream{.text = &out.stdoutText,
                   .max = cmd.maxOutput,
                   .truncated = &out.truncated,
                   .stopAtLimit = cmd.stopAtLimit};
  Stream errStream{
      .text = &out.stderrText, .max = cmd.maxStderr, .truncated = &out.stderrTruncated};
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return core::ErrnoError(errno);
  outStream.fd.reset(pipeFds[0]);
  Fd outWrite(pipeFds[1]), errWrite;
  bool separateStderr = cmd.captureStderr && !cmd.stderrToStdout;
  if (separateStderr) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return core::ErrnoError(errno);
    errStream.fd.reset(pipeFds[0]);
    errWrite.reset(pipeFds[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outWrite.get(), 1);
  if (cmd.stderrToStdout) {
    posix_spawn_file_actions_adddup2(&fa, outWrite.get(), 2);
  } else if (separateStderr) {
    posix_spawn_file_actions_adddup2(&fa, errWrite.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors that some library opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());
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

  std::vector<char*> argv{const_cast<char*>(cmd.program.c_str())};
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::PathError("start", *program, rc);
  outWrite.reset();
  errWrite.reset();
  ::fcntl(outStream.fd.get(), F_SETFL, O_NONBLOCK);
  if (errStream.fd.get() >= 0) ::fcntl(errStream.fd.get(), F_SETFL, O_NONBLOCK);

  // The context's end wakes the wait below through this counter.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::optional<core::ScopedOnDone> onDone;
  if (wake.get() >= 0) {
    int wfd = wake.get();
    onDone.emplace(ctx, [wfd] {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wfd, &one, sizeof one);
    });
  }
  // Without pidfds (kernels before 5.3) the child's exit is polled for.
  Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::optional<Clock::time_point> deadline;
  if (cmd.timeout.count() > 0) deadline = Clock::now() + cmd.timeout;
  bool exited = false;
  char buf[16 * 1024];
  while (outStream.fd.get() >= 0 || errStream.fd.get() >= 0 || !exited) {
    if (ctx.Done()) {
      out.stopped = ctx.Err();
      break;
    }
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        out.stopped = ErrTimedOut;
        break;
      }
      waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    if (!exited && exitFd.get() < 0) waitMs = waitMs < 0 ? 20 : std::min(waitMs, 20);
    pollfd fds[4];
    int n = 0;
    int outAt = -1, errAt = -1, exitAt = -1;
    if (outStream.fd.get() >= 0) {
      outAt = n;
      fds[n++] = {outStream.fd.get(), POLLIN, 0};
    }
    if (errStream.fd.get() >= 0) {
      errAt = n;
      fds[n++] = {errStream.fd.get(), POLLIN, 0};
    }
    if (!exited && exitFd.get() >= 0) {
      exitAt = n;
      fds[n++] = {exitFd.get(), POLLIN, 0};
    }
    if (wake.get() >= 0) fds[n++] = {wake.get(), POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), waitMs) < 0 && errno != EINTR) {
      out.stopped = core::ErrnoError(errno);
      break;
    }
    if (outAt >= 0 && fds[outAt].revents != 0) outStream.ReadSome(buf, sizeof buf);
    if (errAt >= 0 && fds[errAt].revents != 0) errStream.ReadSome(buf, sizeof buf);
    if (!exited && (exitFd.get() < 0 || (exitAt >= 0 && fds[exitAt].revents != 0))) {
      siginfo_t info{};
      // WNOWAIT leaves the leader a zombie, so its group cannot be reused before it is killed.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        exited = true;
        ::kill(-pid, SIGKILL);  // what the program left running in its group
      }
    }
  }
  int status = KillAndReap(pid);
  if (WIFEXITED(status)) {
    out.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

core::Result<Output> Run(const core::Context& ctx, const Command& cmd) {
  core::Result<Output> out = RunCollecting(ctx, cmd);
  if (out.ok() && out->stopped) return out->stopped;
  return out;
}

core::Result<Output> RunKeepingOutput(const core::Context& ctx, const Command& cmd) {
  return RunCollecting(ctx, cmd);
}

}  // namespace tessaron::process

// Test support for tools that keep running and report as they go: a child process whose
// standard output and error are read line by line with bounded waits, stopped by a signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tessaron::testing {

class LineChild {
 public:
  LineChild(const std::string& program, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~LineChild() {
    if (pid_ > 0 && status_ == -2) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of standard output (stream 0) or error (1), without its newline; false when
  // none came within the bound or the stream ended.
  bool ReadLine(int stream, std::string* line,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + bound;
    std::string& buf = bufs_[stream];
    for (;;) {
      size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        *line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fds_[stream] < 0) return false;
      pollfd p{fds_[stream], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fds_[stream], chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fds_[stream]);
        fds_[stream] = -1;
        continue;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends sig and waits (bounded) for the exit; the exit status, or -1 when it had to be killed.
  int Stop(int sig = SIGTERM, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (pid_ <= 0) return -1;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, sig);
    pollfd p{pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string bufs_[2];
  int status_ = -2;  // -2 while running
};

}  // namespace tessaron::testing

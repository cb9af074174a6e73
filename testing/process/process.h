// Test support for tests that run programs: running a program as a real child process, and a
// free loopback port. The temporary home they run in is testing/temp_home/temp_home.h.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tessaron::testing {

// The text of /proc/PID/stat, or "" once the process is gone. Read with plain calls: a stream
// over a file whose process ends mid-read throws (ESRCH), which a waiting test would take for a
// failure of what it tests.
inline std::string ProcStat(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0) text.clear();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether a process of that id still runs (a zombie not yet reaped counts as gone).
inline bool ProcessRunning(pid_t pid) {
  std::string text = ProcStat(pid);
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The processes below root (children, their children, ...), found through each process's parent
// in /proc, root itself left out.
inline std::vector<pid_t> DescendantProcesses(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::string stat = ProcStat(pid);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After ") " come the state and then the parent's id.
    parents.emplace_back(pid, static_cast<pid_t>(std::atol(stat.c_str() + close + 4)));
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  out.erase(out.begin());
  return out;
}

// A loopback port that was free a moment ago (bound and released).
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

struct ChildResult {
  int status = -1;  // exit status; -1 when it had to be killed
  std::string out;
  std::string err;
};

// A program started as a child process with its standard output and error captured and its
// standard input closed. Wait collects both outputs and the exit status; a child still running
// when the bound passes is killed.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::filesystem::path& cwd) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    // Everything the child needs is made before fork: after it, only exec-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string dir = cwd.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) (void)Wait(std::chrono::milliseconds(0));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0 && !waited_) ::kill(pid_, sig);
  }

  // Reads both outputs until the child closes them or `bound` passes, then reaps it.
  ChildResult Wait(std::chrono::milliseconds bound) {
    ChildResult r;
    if (pid_ <= 0 || waited_) return r;
    waited_ = true;
    auto until = std::chrono::steady_clock::now() + bound;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          open_fds--;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    for (auto& f : fds) {
      if (f.fd >= 0) ::close(f.fd);
    }
    int wstatus = 0;
    if (open_fds > 0) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &wstatus, 0);
    if (open_fds == 0 && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
};

// Runs program with args in folder `cwd`, stdin closed, and waits at most `bound`.
inline ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd,
                            std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  Child child(program, args, cwd);
  return child.Wait(bound);
}

}  // namespace tessaron::testing

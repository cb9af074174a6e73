// The engine's launcher: the leader of the engine's process group. It starts the engine (its
// arguments are ours after the first) and ends the whole group as soon as descriptor 3, the read
// end of a pipe that the program holds open, reaches end of file: the program ended or let go.
// Single-threaded, so fork here is safe; it exits with the engine's status.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    ::close(3);
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  for (;;) {
    pollfd watch{3, POLLIN, 0};
    if (::poll(&watch, 1, 50) > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      char byte;
      if (::read(3, &byte, 1) <= 0) ::kill(0, SIGKILL);  // ends this process too
    }
    int status = 0;
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      ::_exit(128 + WTERMSIG(status));
    }
    if (done < 0) ::_exit(127);
  }
}

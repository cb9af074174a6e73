// A program for the executor's tests that does, in order, what its arguments say:
//   print N      N bytes of "x" on standard output
//   eprint N     N bytes of "e" on standard error
//   line TEXT    TEXT and a line feed on standard output
//   sleep MS     sleeps
//   grandchild F starts a process that holds both output pipes for a minute, its id in file F
//   env          the environment, one entry a line
//   exit K       ends with status K (else 0 after the last argument)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace {

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(90);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    std::string what = argv[i++];
    if (what == "env") {
      for (char** e = environ; *e != nullptr; ++e) writeAll(1, std::string(*e) + "\n");
      continue;
    }
    if (i >= argc) return 93;
    std::string value = argv[i++];
    if (what == "print") {
      writeAll(1, std::string(std::stoul(value), 'x'));
    } else if (what == "eprint") {
      writeAll(2, std::string(std::stoul(value), 'e'));
    } else if (what == "line") {
      writeAll(1, value + "\n");
    } else if (what == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
    } else if (what == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::sleep(60);
        ::_exit(0);
      }
      FILE* f = std::fopen(value.c_str(), "w");
      if (f == nullptr) return 91;
      std::fprintf(f, "%d", static_cast<int>(pid));
      std::fclose(f);
    } else if (what == "exit") {
      return std::atoi(value.c_str());
    } else {
      return 92;
    }
  }
  return 0;
}

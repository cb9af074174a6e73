// Held by the tests that run a process named like the capture helper, or that expect none: the
// helper inventory sees every process of the machine, and ctest runs window tests beside the rest,
// so the two kinds would otherwise see each other's helper.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessaron::desktop::testing {

class CaptureHelperLock {
 public:
  CaptureHelperLock() {
    fd_ = ::open("/tmp/tessaron-test-capture-helper.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  ~CaptureHelperLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CaptureHelperLock(const CaptureHelperLock&) = delete;
  CaptureHelperLock& operator=(const CaptureHelperLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tessaron::desktop::testing

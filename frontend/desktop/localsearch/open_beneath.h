// Opening files and folders beneath a granted folder so that nothing outside it is ever read:
// every open starts from the granted folder's descriptor and refuses a path any of whose
// components is a link or leads out of it, so a folder swapped for a link between a check and
// the open cannot redirect the read. Internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaron::localsearch {

// A granted folder, opened once for a run or a call. Shared by the files admitted under it;
// closed when the last of them goes.
class grantedRoot {
 public:
  // Opens the folder at a canonical path (its last component must not be a link).
  static core::Result<std::shared_ptr<const grantedRoot>> open(std::string path);
  ~grantedRoot();
  grantedRoot(const grantedRoot&) = delete;
  grantedRoot& operator=(const grantedRoot&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  grantedRoot(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// A descriptor closed when it goes.
class ownedFd {
 public:
  ownedFd() = default;
  explicit ownedFd(int fd) : fd_(fd) {}
  ownedFd(ownedFd&& o) noexcept : fd_(o.release()) {}
  ownedFd& operator=(ownedFd&& o) noexcept;
  ~ownedFd();
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens rel beneath the folder dirfd: rel is names joined by "/" (empty or "." for the folder
// itself), without ".." and without a leading "/". No component may be a link and the open may
// not leave the folder: then it fails with ErrPathDenied. flags apply to the last component
// (O_NOFOLLOW and O_CLOEXEC are added). Uses openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, and where the kernel lacks it, one openat with O_NOFOLLOW per component.
core::Result<ownedFd> openBeneath(int dirfd, std::string_view rel, int flags);
// The second road alone, for tests of a kernel without openat2.
core::Result<ownedFd> openBeneathByComponents(int dirfd, std::string_view rel, int flags);

// The longest of the canonical roots that holds the canonical path, and the path relative to
// it ("" for the root itself). False when no root holds it.
bool splitUnderRoot(const std::vector<std::string>& roots, std::string_view path, std::string* root,
                    std::string* rel);

// Reads a whole regular file from its descriptor: at most limit + 1 bytes, so a file that grew
// past the limit is told apart (ErrFileTooLarge). name is for messages.
core::Result<std::string> readWholeDescriptor(int fd, std::string_view name, int64_t limit);

}  // namespace tessaron::localsearch

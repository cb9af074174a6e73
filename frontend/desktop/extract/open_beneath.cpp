/*
 * Opens files below an already opened folder without following links, and reads them whole up to a
 * limit. splitUnderRoot turns an absolute path into a granted root and a relative rest;
 * openBeneath resolves such a rest against a folder descriptor, in one openat2 call where the
 * kernel allows it and otherwise one component at a time. A process-wide flag remembers that
 * openat2 is unavailable, so later calls go directly to the fallback. Descriptors are handed out
 * as OwnedFd, which closes them.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// Set once openat2 turned out to be missing (an older kernel, or a sandbox that filters it).
std::atomic<bool> noOpenat2{false};

core::Error linkRefused(std::string_view rel) {
  return core::Errorf("%w: %q is reached through a link or leaves its granted folder",
                      ErrPathDenied, rel.empty() ? std::string_view(".") : rel);
}

// O_NOFOLLOW and the no-link rules give ELOOP, and a path leaving the folder gives EXDEV, so both
// become the refusal rather than a plain open error.
core::Error openFailed(std::string_view rel, int err) {
  if (err == ELOOP || err == EXDEV) return linkRefused(rel);
  return core::PathError("open", std::string(rel.empty() ? "." : rel), err);
}

// Any ".." component is refused, even in "a/../b", which would stay inside; "a..b" is an ordinary
// name and passes. An empty path means the folder itself.
bool validRelative(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return false;
  for (std::string_view part : core::Split(rel, '/')) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<std::shared_ptr<const GrantedRoot>> GrantedRoot::open(std::string path) {
  // O_NOFOLLOW covers just the last component here; links higher up in the root's own path are
  // still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::PathError("open", path, errno);
  return std::shared_ptr<const GrantedRoot>(new GrantedRoot(std::move(path), fd));
}

GrantedRoot::~GrantedRoot() { ::close(fd_); }

// No mode is passed on, so flags must not ask for a file to be created. The caller keeps ownership
// of dirfd.
core::Result<OwnedFd> openBeneathByComponents(int dirfd, std::string_view rel, int flags) {
  if (!validRelative(rel)) return linkRefused(rel);
  std::vector<std::string> parts;
  for (std::string_view part : core::Split(rel, '/')) {
    // "./a//b/" becomes the parts a and b.
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (parts.empty()) {
    int fd = ::openat(dirfd, ".", flags);
    if (fd < 0) return openFailed(rel, errno);
    return OwnedFd(fd);
  }
  OwnedFd cur;
  int at = dirfd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_PATH needs only search permission; with O_NOFOLLOW and O_DIRECTORY a link fails.
    int fd = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved first, because fstatat may overwrite errno. A link and a regular file both fail with
      // ENOTDIR, and the fstatat tells them apart.
      int err = errno;
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(at, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return linkRefused(rel);
      }
      return openFailed(rel, err);
    }
    // The assignment closes the previous folder, which is no longer needed once its child is open;
    // at merely borrows the descriptor that cur owns.
    cur = OwnedFd(fd);
    at = fd;
  }
  int fd = ::openat(at, parts.back().c_str(), flags);
  if (fd < 0) return openFailed(rel, errno);
  return OwnedFd(fd);
}

core::Result<OwnedFd> openBeneath(int dirfd, std::string_view rel, int flags) {
  if (!validRelative(rel)) return linkRefused(rel);
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    // Zeroed because the kernel rejects a mode when nothing is being created.
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string path = rel.empty() ? std::string(".") : std::string(rel);
    for (;;) {
      long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return OwnedFd(static_cast<int>(fd));
      int err = errno;
      // EAGAIN can come from a rename racing with the lookup, so the call is repeated.
      if (err == EINTR || err == EAGAIN) continue;
      // Only these two errors lead to the fallback; a refusal must not get a second try by another
      // route.
      if (err != ENOSYS && err != EPERM) return openFailed(rel, err);
      noOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return openBeneathByComponents(dirfd, rel, flags);
}

bool splitUnderRoot(const std::vector<std::string>& roots, std::string_view path, std::string* root,
                    std::string* rel) {
  size_t best = std::string::npos;
  for (size_t i = 0; i < roots.size(); ++i) {
    std::string_view r = roots[i];
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    // The slash after the prefix matters: "/data" holds "/data/x" but not "/database". The root
    // "/" already ends in one.
    bool holds = path == r || (core::HasPrefix(path, r) &&
                               (r == "/" || (path.size() > r.size() && path[r.size()] == '/')));
    if (holds && (best == std::string::npos || r.size() > roots[best].size())) best = i;
  }
  if (best == std::string::npos) return false;
  std::string_view r = roots[best];
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  std::string_view rest = path.substr(std::min(path.size(), r.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  *root = std::string(r);
  *rel = std::string(rest);
  return true;
}

core::Result<std::string> readWholeDescriptor(int fd, std::string_view name, int64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::PathError("fstat", std::string(name), errno);
  // One byte beyond the limit is enough to notice a file that is too large, without reading the
  // rest.
  const size_t cap = static_cast<size_t>(std::max<int64_t>(limit, 0)) + 1;
  std::string data;
  // The reported size is only a first guess. The extra byte leaves room for the read that returns
  // 0, so a 10-byte file needs no growth; a file reporting size 0 starts with one byte and then
  // grows to 4096 or the cap.
  data.resize(std::min(cap, static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1));
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have >= cap) break;
      data.resize(std::min(cap, std::max<size_t>(have * 2, 4096)));
    }
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::PathError("read", std::string(name), errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // With a limit of 10, at most 11 bytes are read: 10 pass, 11 fail.
  if (have > static_cast<size_t>(limit)) {
    return core::Errorf("%w: %q grew past %d bytes", ErrFileTooLarge, name, limit);
  }
  data.resize(have);
  return data;
}

}  // namespace tessaron::extract

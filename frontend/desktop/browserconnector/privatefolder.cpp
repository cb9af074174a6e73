/*
 * Derives the folder path of an executable, keeps the marker file in it, and sets or tests
 * owner-only access. restrictCapability brings a path into that form, in the order ownership, mode
 * bits, access lists; privateCapability tests a file for it and changes nothing.
 */
#include "frontend/desktop/browserconnector/privatefolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"

namespace tessaron::browserconnector {

namespace {

// Where the kernel keeps a file's extended access list; absent when only the mode bits apply.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";
constexpr const char* kDefaultListAttribute = "system.posix_acl_default";

bool hasAttribute(const fs::path& path, const char* name) {
  // A zero size asks only for the value's length. Errors other than the two below count as
  // present, so an unreadable attribute makes the file fail the privacy test.
  ssize_t n = ::lgetxattr(path.c_str(), name, nullptr, 0);
  // ENODATA is "no such attribute"; a file system without them (ENOTSUP) has none either.
  return n >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

}  // namespace

core::Result<fs::path> DirectoryFor(const fs::path& executable) {
  auto cache = core::UserCacheDir();
  if (!cache.ok()) return cache.error();
  if (executable.empty()) return core::Errorf("browser: executable path unavailable");
  std::error_code ec;
  // Links are resolved first, so two links to one binary share a folder. The executable must exist
  // for this to succeed.
  fs::path resolved = fs::canonical(executable, ec);
  if (ec) return core::Errorf("browser: resolve executable path: %s", ec.message());
  return *cache / "Tessaron" / "browser" / core::Sha256Hex(resolved.string()).substr(0, 32);
}

core::Result<fs::path> Directory() { return DirectoryFor(core::ExecutablePath()); }

void noteExtension(const fs::path& folder) {
  // Without O_EXCL a repeated call just opens the existing marker, and O_NOFOLLOW refuses a link
  // in its place. The folder itself must already exist.
  int fd = ::open((folder / "extension-seen").c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd >= 0) ::close(fd);
}

bool ExtensionSeen(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / "extension-seen").c_str(), &st) == 0;
}

core::Error restrictCapability(const fs::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::PathError("lstat", path.string(), errno);
  // This comes before chmod, which would follow the link and change its target.
  if (S_ISLNK(st.st_mode)) return core::PathError("restrict", path.string(), ELOOP);
  if (st.st_uid != ::geteuid()) return core::PathError("restrict", path.string(), EPERM);
  if (::chmod(path.c_str(), folder ? 0700 : 0600) != 0) {
    return core::PathError("chmod", path.string(), errno);
  }
  // chmod does not remove the named entries of an access list, and a folder's default list would
  // pass to files created in it later.
  for (const char* name : {kAccessListAttribute, kDefaultListAttribute}) {
    if (::lremovexattr(path.c_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return core::PathError("removexattr", path.string(), errno);
    }
  }
  return {};
}

core::Error protectCapability(const fs::path& path) { return restrictCapability(path, false); }

bool privateCapability(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  // The mask includes the setuid, setgid and sticky bits, so 04600 fails just as 0640 does.
  if ((st.st_mode & 07777) != 0600) return false;
  return !hasAttribute(path, kAccessListAttribute);
}

}  // namespace tessaron::browserconnector

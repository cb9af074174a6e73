/*
 * Wraps the POSIX file calls and turns their failures into errors that carry readable text, the
 * errno and, for common cases, a sentinel. The error builders form a chain, from errno text to
 * errno error to path error, and the file functions draw on it. Atomic writing and wiping share
 * one loop that copes with partial writes and signals; the atomic write also depends on its order:
 * write, flush, close, rename, flush the folder. The folder lookups read the environment anew on
 * each call and create nothing.
 */
#include "core/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::core {

// These are built during start-up, so initialisers of globals in other source files cannot count
// on them being ready.
const Error ErrNotExist = Error::New("file does not exist");
const Error ErrPermission = Error::New("permission denied");
const Error ErrExist = Error::New("file already exists");
const Error ErrNotRegularFile = Error::New("not a regular file");
const Error ErrFileTooLarge = Error::New("file is too large");

// An unknown code has no description and falls back to its number, for example "errno 100000".
std::string ErrnoText(int code) {
  const char* desc = ::strerrordesc_np(code);
  if (desc == nullptr) return "errno " + std::to_string(code);
  std::string text(desc);
  // "No such file…" reads "no such file…"; "RPC struct is bad" keeps its acronym.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error ErrnoError(int code) {
  // Stays empty for codes the switch does not list; such an error still carries its text and
  // errno.
  Error sentinel;
  switch (code) {
    case ENOENT:
      sentinel = ErrNotExist;
      break;
    case EACCES:
    case EPERM:
      sentinel = ErrPermission;
      break;
    case EEXIST:
    // POSIX lets a system report a folder that is not empty with either code, so both share one
    // sentinel.
    case ENOTEMPTY:
      sentinel = ErrExist;
      break;
    default:
      break;
  }
  return Error::FromErrno(ErrnoText(code), code, sentinel);
}

// The code is converted once, and the result serves both as the end of the text and as the cause.
Error PathError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  Error sys = ErrnoError(code);
  text += sys.text();
  return Error::WithCause(std::move(text), sys);
}

namespace {

// Takes the code as an argument because cleanup calls can overwrite errno; callers that close or
// unlink first save it beforehand.
Error SysError(std::string_view op, const fs::path& path, int err) {
  return PathError(op, path.string(), err);
}

// write may accept less than it was offered: if 4 of 10 bytes are taken, the next turn offers the
// remaining 6. A call interrupted before writing anything is repeated with the same bytes. The
// error names no path, so a caller that wants one adds it.
Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// An empty variable falls through to $HOME, but a relative one is an error and does not fall back.
Result<fs::path> BaseDir(const char* xdg, const char* fallback) {
  std::string v = GetEnv(xdg);
  if (!v.empty()) {
    if (v[0] != '/') return Errorf("path in $%s is relative", std::string(xdg));
    return fs::path(v);
  }
  std::string home = GetEnv("HOME");
  if (home.empty()) return Errorf("neither $%s nor $HOME are defined", std::string(xdg));
  return fs::path(home) / fallback;
}

}  // namespace

Error WriteFileAtomic(const fs::path& path, std::string_view data, mode_t mode,
                      std::string_view temp_prefix) {
  fs::path dir = path.parent_path();
  // A bare file name has no parent, and the folder is needed below both for the temporary file and
  // for the final flush.
  if (dir.empty()) dir = ".";
  std::string random = HexEncode(RandomBytes(6));
  // The temporary file sits beside the destination because rename cannot cross file systems.
  fs::path tmp = temp_prefix.empty() ? dir / ("." + path.filename().string() + ".tmp-" + random)
                                     : dir / (std::string(temp_prefix) + random + ".tmp");
  // O_EXCL makes an existing name, even a link, fail the call instead of being written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return SysError("create", tmp, errno);
  // The umask may have narrowed the mode; private files must be exactly what was asked.
  ::fchmod(fd, mode);
  Error err = WriteAll(fd, data);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete contents. The first error is kept, and the file is closed either way.
  if (!err && ::fsync(fd) != 0) err = ErrnoError(errno);
  if (::close(fd) != 0 && !err) err = ErrnoError(errno);
  if (err) {
    ::unlink(tmp.c_str());
    return Errorf("write %s: %w", path.string(), err);
  }
  // Replaces the destination in one step. If the destination is a link, the link itself is
  // replaced and its target is left alone.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return SysError("rename", path, e);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Error();
}

Result<std::string> ReadFile(const fs::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysError("read", path, e);
    }
    if (n == 0) break;
    // Checked before appending, so the result never holds more than max_bytes; exactly max_bytes
    // is still accepted.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return Errorf("read %s: file is larger than %d bytes", path.string(),
                    static_cast<uint64_t>(max_bytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadFileBounded(const fs::path& path, size_t limit) {
  // c_str() would end at an embedded zero byte, and a different, shorter path would be opened.
  if (path.native().find('\0') != std::string::npos)
    return PathError("open", path.string(), EINVAL);
  // O_NOFOLLOW covers the last element alone; links in the folders above it are still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return SysError("open", path, errno);
  // Closes the descriptor on each return below. Error values are built before it runs, so they
  // hold the errno of the failed call.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name changes meanwhile.
  if (::fstat(fd, &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return Error::WithCause(Format("read %s: %s", path.string(), ErrNotRegularFile.text()),
                            ErrNotRegularFile);
  }
  auto tooLarge = [&] {
    return Error::WithCause(
        Format("read %s: larger than %d bytes", path.string(), static_cast<uint64_t>(limit)),
        ErrFileTooLarge);
  };
  if (static_cast<uint64_t>(st.st_size) > limit) return tooLarge();
  // One byte past the limit tells a file that grew during the read from one that fits.
  size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string out;
  out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  char buf[65536];
  // With limit 10, cap is 11: a 10-byte file ends with a read of 0 and passes, while a longer one
  // reaches 11 bytes and is refused below. At SIZE_MAX adding one would wrap to 0 and the loop
  // would read nothing.
  while (out.size() < cap) {
    size_t want = std::min(sizeof buf, cap - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > limit) return tooLarge();
  return out;
}

Error MkdirPrivate(const fs::path& path) {
  std::error_code ec;
  fs::path parent = path.parent_path();
  // Missing parents get ordinary permissions; the 0700 mode applies to the last folder.
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return Errorf("mkdir %s: %s", parent.string(), ec.message());
  }
  // An existing entry is no failure yet; the checks that follow decide whether it is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return SysError("mkdir", path, errno);
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is rejected as not a folder.
  if (::lstat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return Errorf("mkdir %s: not a folder", path.string());
  if (st.st_uid != ::geteuid())
    return Errorf("mkdir %s: folder belongs to another user", path.string());
  // Narrows a folder that already existed with wider access, say 0755, and restores owner bits
  // that the umask removed from a new one.
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return SysError("chmod", path, errno);
  return Error();
}

Error WipeFile(const fs::path& path) {
  // Opened without truncating, so the zeros are written over the file's existing range. A link
  // fails here and stays in place.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return Error();
    return SysError("open", path, errno);
  }
  struct stat st {};
  Error err;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string zeros(65536, '\0');
    off_t left = st.st_size;
    while (left > 0 && !err) {
      // A file of 70000 bytes takes two turns, 65536 and then 4464.
      size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
      err = WriteAll(fd, std::string_view(zeros.data(), n));
      left -= static_cast<off_t>(n);
    }
    if (!err) ::fsync(fd);
  }
  ::close(fd);
  // Removal is attempted even when overwriting failed; that earlier error is then returned.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError("remove", path, errno);
  return err;
}

std::string UserHomeDir() {
  std::string home(TrimSpace(GetEnv("HOME")));
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fixed fallback.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an entry yields 0 with found left null, so both are tested. The strings in pw
  // point into buf and are copied before it goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return "";
  }
  return std::string(TrimSpace(found->pw_dir));
}

Result<fs::path> UserConfigDir() { return BaseDir("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> UserCacheDir() { return BaseDir("XDG_CACHE_HOME", ".cache"); }
Result<fs::path> UserStateDir() { return BaseDir("XDG_STATE_HOME", ".local/state"); }

Result<fs::path> AppConfigDir() {
  auto base = UserConfigDir();
  if (!base.ok()) return base.error();
  return *base / "Tessaron";
}

Result<fs::path> AppCacheDir() {
  auto base = UserCacheDir();
  if (!base.ok()) return base.error();
  return *base / "Tessaron";
}

Result<fs::path> AppStateDir() {
  auto base = UserStateDir();
  if (!base.ok()) return base.error();
  return *base / "Tessaron";
}

fs::path ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the text is built from the returned length.
  if (n <= 0) return {};
  return fs::path(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace tessaron::core

// The parse entry: the bounded read of one file and the dispatch of its bytes to a reader, the
// extraction and the cell diffs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

OpenFd& OpenFd::operator=(OpenFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

OpenFd::~OpenFd() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<OpenFd> openFileForRead(std::string_view path) {
  std::string p(path);
  if (p.find('\0') != std::string::npos) return core::PathError("open", path, EINVAL);
  // A read never waits on another program: Linux has no share modes to wait for, and
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. A link at the path is
  // refused (ELOOP) rather than followed to whatever it names.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return core::PathError("open", path, errno);
  return OpenFd(fd);
}

core::Result<std::string> readFileBounded(const core::Context& ctx, std::string_view path,
                                          int64_t limit) {
  if (ctx.Done()) return ctx.Err();
  core::Result<OpenFd> f = openFileForRead(path);
  if (!f.ok()) return f.error();
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) return core::PathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return core::Errorf("%w: path is a directory", ErrInvalidPath);
  if (!S_ISREG(st.st_mode)) return core::Errorf("%w: not a regular file", ErrInvalidPath);
  int64_t size = static_cast<int64_t>(st.st_size);
  if (limit > 0 && size > limit) {
    return core::Errorf("%w: %d bytes > %d bytes", ErrFileTooLarge, size, limit);
  }
  // One byte past the limit tells a file that grew during the read from one that fits.
  uint64_t cap = limit > 0 ? static_cast<uint64_t>(limit) + 1 : UINT64_MAX;
  std::string data;
  data.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size) + 1, cap)));
  char buf[64 * 1024];
  while (data.size() < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, cap - data.size()));
    ssize_t n = ::read(f->fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (limit > 0 && data.size() > static_cast<uint64_t>(limit)) {
    return core::Errorf("%w: exceeds %d bytes", ErrFileTooLarge, limit);
  }
  return data;
}

core::Result<DashboardSnapshot> parseFileBytes(std::string_view path, std::string_view data,
                                               const DashboardSnapshot* previous,
                                               const Options& given) {
  auto start = std::chrono::steady_clock::now();
  Options opts = WithDefaults(given);
  std::string cleaned = core::filepath::Clean(path);
  std::string fileName = core::filepath::Base(cleaned);
  std::string ext = toLower(pathExtension(path));

  core::Result<ParsedWorkbook> read = ErrNoSheets;
  if (ext == ".csv" || ext == ".tsv") {
    read = parseCSVBytes(data, fileName);
  } else if (ext == ".xlsx" || ext == ".xlsm") {
    read = parseXLSXBytes(data, opts.MaxFileSizeBytes);
  } else {
    return core::Errorf("%w: %s", ErrUnsupportedFormat, ext);
  }
  if (!read.ok()) return read.error();
  ParsedWorkbook& book = *read;
  if (book.sheets.empty()) return ErrNoSheets;

  size_t primary = selectPrimarySheet(book.sheets);
  DashboardExtraction ex =
      extractDashboard(cleaned, fileName, book.names, book.sheets[primary], opts);
  DashboardSnapshot& snap = ex.snapshot;
  snap.UpdatedAt = core::SystemClock().Now();
  snap.ParseMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  if (previous != nullptr) {
    snap.Version = previous->Version + 1;
    snap.ChangedCells = computeCellDiffs(previous, snap, ex.previewRows, ex.activeCols);
  } else {
    snap.Version = 1;
  }
  return std::move(snap);
}

core::Result<DashboardSnapshot> ParseFile(const core::Context& ctx, std::string_view path,
                                          const DashboardSnapshot* previous, Options opts) {
  if (trimSpace(path).empty()) return ErrInvalidPath;
  if (!isSupportedExtension(path)) {
    return core::Errorf("%w: %s", ErrUnsupportedFormat, pathExtension(path));
  }
  opts = WithDefaults(opts);
  core::Result<std::string> data = readFileBounded(ctx, path, opts.MaxFileSizeBytes);
  if (!data.ok()) return data.error();
  return parseFileBytes(path, *data, previous, opts);
}

}  // namespace tessaron::localwatch

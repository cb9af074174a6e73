// The admission of one local file to the index.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/store_internal.h"

namespace tessaron::localsearch {

namespace {

// Uses lstat, so a symbolic link is described as the link itself and not as its target; st_mode is
// copied unchanged, which lets the caller apply S_ISREG to it.
core::Result<localfs::FileInfo> lstatInfo(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::PathError("lstat", path, errno);
  localfs::FileInfo info;
  info.Name = core::filepath::Base(path);
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.Mode = st.st_mode;
  return info;
}

}  // namespace

// Judges the path twice, first as given and then as resolved by ValidateContainedPath, so neither
// a link's own name nor its target can slip past the name rules. The outputs are written on
// success, except that a size refusal also fills info.
core::Error ValidateLocalFileForIndex(const std::vector<std::string>& roots, std::string_view path,
                                      int64_t maxBytes, std::string* canonical,
                                      localfs::FileInfo* info) {
  std::string p(path);
  if (core::TrimSpace(p).empty()) return core::Errorf("%w: empty path", ErrInvalidArgument);
  if (IsNeverIndexedPath(p)) return core::Errorf("%w: %q", ErrPathDenied, core::filepath::Base(p));
  // A failed lstat is passed over here; a missing file gets its error from the containment step
  // below.
  if (auto first = lstatInfo(p); first.ok()) {
    if (localfs::IsCloudPlaceholder(p, *first)) {
      return core::Errorf("%w: %q", ErrCloudPlaceholder, first->Name);
    }
    if (isTempOfficeFile(first->Name)) {
      return core::Errorf("%w: temporary lock file %q", ErrUnsupportedFileFormat, first->Name);
    }
  }
  auto contained = localfs::ValidateContainedPath(roots, p);
  if (!contained.ok()) {
    const core::Error& err = contained.error();
    if (core::Is(err, localfs::ErrDeniedPath)) return core::Errorf("%w: %v", ErrPathDenied, err);
    if (core::Is(err, localfs::ErrOutsideRoots)) {
      return core::Errorf("%w: %v", ErrPathOutsideRoots, err);
    }
    return err;
  }
  const std::string& resolved = *contained;
  if (IsNeverIndexedPath(resolved)) {
    return core::Errorf("%w: %q", ErrPathDenied, core::filepath::Base(resolved));
  }
  auto st = lstatInfo(resolved);
  if (!st.ok()) return st.error();
  if (localfs::IsCloudPlaceholder(resolved, *st)) {
    return core::Errorf("%w: %q", ErrCloudPlaceholder, st->Name);
  }
  // Folders, FIFOs and devices stop here, judged from metadata without being opened.
  if (!S_ISREG(st->Mode)) return core::Errorf("%w: not a regular file", ErrUnsupportedFileFormat);
  if (isTempOfficeFile(st->Name)) {
    return core::Errorf("%w: temporary lock file %q", ErrUnsupportedFileFormat, st->Name);
  }
  // Zero or a negative maxBytes means no limit. With 10 bytes on disk, a limit of 10 passes and 9
  // refuses, still handing the metadata to the caller.
  if (maxBytes > 0 && st->Size > maxBytes) {
    if (info != nullptr) *info = *st;
    return core::Errorf("%w: %d bytes exceeds limit %d", ErrFileTooLarge, st->Size, maxBytes);
  }
  if (canonical != nullptr) *canonical = resolved;
  if (info != nullptr) *info = *st;
  return {};
}

}  // namespace tessaron::localsearch

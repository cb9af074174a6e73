// The parse entry: the bounded read of one file and the dispatch of its bytes to a reader, the
// extraction and the cell diffs.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

core::Result<std::string> readFileBounded(const core::Context& ctx, std::string_view path,
                                          int64_t limit) {
  // Cancellation is looked at once, before the file is opened; a read that has begun is not
  // stopped from here.
  if (ctx.Done()) return ctx.Err();
  // A limit of zero or less reads without a bound. ParseFile never passes one, since WithDefaults
  // has replaced it.
  const size_t bound = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  core::Result<std::string> data = core::ReadFileBounded(std::string(path), bound);
  if (data.ok()) return data;
  // The refusals say what the file is, as the dashboard shows them; a second look at the path
  // only words the message.
  struct stat st;
  // lstat describes the path itself without following a link.
  const bool looked = ::lstat(std::string(path).c_str(), &st) == 0;
  if (core::Is(data.error(), core::ErrNotRegularFile)) {
    if (looked && S_ISDIR(st.st_mode)) {
      return core::Errorf("%w: path is a directory", ErrInvalidPath);
    }
    return core::Errorf("%w: not a regular file", ErrInvalidPath);
  }
  if (core::Is(data.error(), core::ErrFileTooLarge)) {
    if (looked && st.st_size > limit) {
      return core::Errorf("%w: %d bytes > %d bytes", ErrFileTooLarge,
                          static_cast<int64_t>(st.st_size), limit);
    }
    // It grew past the limit while it was read.
    return core::Errorf("%w: exceeds %d bytes", ErrFileTooLarge, limit);
  }
  // Other failures go back unchanged, so callers can still test for a missing file or read the
  // errno.
  return data.error();
}

core::Result<DashboardSnapshot> parseFileBytes(std::string_view path, std::string_view data,
                                               const DashboardSnapshot* previous,
                                               const Options& given) {
  // The clock covers reading the bytes and the extraction. Loading the file happens before it and
  // the diffs come after it stops, so neither counts in ParseMs.
  auto start = std::chrono::steady_clock::now();
  Options opts = WithDefaults(given);
  std::string cleaned = core::filepath::Clean(path);
  std::string fileName = core::filepath::Base(cleaned);
  std::string ext = toLower(pathExtension(path));

  // Only a starting value: each supported branch overwrites it and the last one returns.
  core::Result<ParsedWorkbook> read = ErrNoSheets;
  if (ext == ".csv" || ext == ".tsv") {
    read = parseCSVBytes(data, fileName);
  } else if (ext == ".xlsx" || ext == ".xlsm") {
    read = parseXLSXBytes(data, opts.MaxFileSizeBytes);
  } else {
    // ext is lower case here, so A.TXT is reported as .txt, while ParseFile reports the extension
    // as written.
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
    // Versions count up from the snapshot passed in, so 7 is followed by 8. Without one the count
    // starts at 1 and no diffs are computed.
    snap.Version = previous->Version + 1;
    snap.ChangedCells = computeCellDiffs(previous, snap, ex.previewRows, ex.activeCols);
  } else {
    snap.Version = 1;
  }
  // snap is a reference into ex, so a plain return would copy the whole snapshot.
  return std::move(snap);
}

// Blank paths and unsupported extensions are refused before the file system is touched. The
// defaults must be in place before the read, which takes its limit from them.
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

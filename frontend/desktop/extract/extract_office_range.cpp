// Sheet ranges: the rows of one range of one sheet of a local spreadsheet, read back when a
// search hit is opened with its context.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/filepath.h"
#include "core/files.h"
#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::extract {

namespace {

int64_t addSaturating(int64_t a, int64_t b) {
  if (a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

std::string rangeRef(std::string_view sheet, int64_t start, int64_t widest, int64_t end) {
  return core::Format("%s!A%d:%s%d", formatExcelSheetPrefix(sheet), start,
                      colNumToLetters(std::max<int64_t>(widest, 1)), end);
}

// Reads the file the checks looked at, and only that: it is opened beneath the granted folder
// with no link in any component, so a folder or the file swapped for a link since is refused by
// the open itself, and what was opened must have the device and inode that were checked, so a
// file put in its place, a pipe or a file grown past the bound is never read.
core::Result<std::string> readCheckedFile(const std::vector<std::string>& roots,
                                          const std::string& path, const std::string& name,
                                          const struct stat& checked) {
  std::string rootPath, rel;
  if (!splitUnderRoot(roots, path, &rootPath, &rel)) {
    return core::Errorf("%w: %q", ErrPathOutsideRoots, name);
  }
  auto root = GrantedRoot::open(rootPath);
  if (!root.ok()) return root.error();
  auto fd = openBeneath((*root)->fd(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.ok()) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return core::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return core::Errorf("%w: not a regular file", ErrUnsupportedFileFormat);
  if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
    return core::Errorf("%w: %q is no longer the file that was checked", ErrPathDenied, name);
  }
  if (st.st_size > kMaxRangeFileBytes) return ErrFileTooLarge;
  auto data = readWholeDescriptor(fd->get(), name, kMaxRangeFileBytes);
  if (!data.ok() && core::Is(data.error(), ErrFileTooLarge)) return ErrFileTooLarge;
  return data;
}

}  // namespace

core::Json ToJson(const SpreadsheetRange& r) {
  core::Json j = core::Json::object();
  j["file_path"] = r.FilePath;
  j["sheet"] = r.Sheet;
  j["start_row"] = r.StartRow;
  j["end_row"] = r.EndRow;
  if (!r.Headers.empty()) j["headers"] = r.Headers;
  core::Json rows = core::Json::array();
  for (const auto& row : r.Rows) rows.push_back(row);
  j["rows"] = std::move(rows);
  j["range_ref"] = r.RangeRef;
  j["total_rows"] = r.TotalRows;
  return j;
}

core::Result<SpreadsheetRange> openCSVRange(std::string_view path, std::string_view bytes,
                                            int64_t startRow, int64_t endRow) {
  std::string normalized;
  std::string_view data =
      sheets::NormalizeLineEndings(sheets::DropByteOrderMark(bytes), &normalized);
  const bool tsv = core::ToLower(fileExtension(path)) == ".tsv";
  CsvReader reader(data, sniffDelimiter(data, tsv));

  SpreadsheetRange out;
  out.FilePath = std::string(path);
  out.Sheet = csvSheetTitle(path);
  out.StartRow = startRow;
  int64_t widest = 0, n = 0;
  std::vector<std::string> fields;
  while (reader.next(&fields)) {
    ++n;
    widest = std::max<int64_t>(widest, static_cast<int64_t>(fields.size()));
    if (n == 1) out.Headers = trimCells(fields);
    if (n >= startRow && n <= endRow) out.Rows.push_back(trimCells(fields));
  }
  if (widest == 0) widest = 1;
  out.TotalRows = n;
  if (n > 0 && n < endRow) endRow = n;
  out.EndRow = endRow;
  out.RangeRef = rangeRef(out.Sheet, startRow, widest, endRow);
  return out;
}

core::Result<SpreadsheetRange> openXLSXRange(std::string_view path, std::string_view bytes,
                                             std::string_view sheet, int64_t startRow,
                                             int64_t endRow) {
  auto sheets = parseXLSXSheets(bytes, 0, sheet, startRow, endRow);
  if (!sheets.ok()) return sheets.error();
  if (sheets->empty()) return ErrNotFound;
  const RawSheet& s = sheets->front();
  SpreadsheetRange out;
  out.FilePath = std::string(path);
  out.Sheet = s.name;
  out.StartRow = startRow;
  // The cells' texts are copied out within one budget: a string that the workbook names in
  // every cell of the range would otherwise be copied once per cell.
  size_t left = kMaxRangeTextBytes;
  auto take = [&left](std::string_view text) {
    size_t n = text.size() <= left ? text.size() : core::PrefixBytes(text, left);
    left -= n;
    return std::string(text.substr(0, n));
  };
  out.Headers.reserve(s.headers.size());
  for (std::string_view h : s.headers) out.Headers.push_back(take(h));
  int64_t highest = 0;
  for (const SheetRow& row : s.rows) {
    std::vector<std::string> cells(static_cast<size_t>(std::max(row.width, 0)));
    for (const SheetCell& c : row.cells) {
      if (c.col >= 1 && c.col <= row.width) cells[static_cast<size_t>(c.col - 1)] = take(c.text);
    }
    out.Rows.push_back(std::move(cells));
    highest = std::max(highest, row.rowNum);
  }
  if (!s.rows.empty()) {
    out.EndRow = std::max(startRow, highest);
  } else if (s.totalRows > 0) {
    out.EndRow = std::min(endRow, s.totalRows);
  } else {
    out.EndRow = startRow;
  }
  out.TotalRows = s.totalRows;
  out.RangeRef = rangeRef(out.Sheet, startRow, s.maxCol, out.EndRow);
  return out;
}

core::Result<SpreadsheetRange> OpenSpreadsheetRange(std::string_view filePath,
                                                    std::string_view sheet, int64_t startRow,
                                                    int64_t endRow) {
  // Without granted folders to start from, the file is reached from the file-system root, still
  // with no link in any component: stored paths are canonical, so they hold none.
  return openSpreadsheetRangeWithin({"/"}, filePath, sheet, startRow, endRow);
}

core::Result<SpreadsheetRange> openSpreadsheetRangeWithin(const std::vector<std::string>& roots,
                                                          std::string_view filePath,
                                                          std::string_view sheet, int64_t startRow,
                                                          int64_t endRow) {
  std::string_view trimmed = core::TrimSpace(filePath);
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) {
    return core::Errorf("%w: filePath is required", ErrInvalidArgument);
  }
  const std::string path = core::filepath::Clean(trimmed);
  if (path.empty() || path == ".") {
    return core::Errorf("%w: filePath is required", ErrInvalidArgument);
  }
  const std::string name = core::filepath::Base(path);
  if (IsNeverIndexedPath(path) || localfs::IsDeniedPath(path)) {
    return core::Errorf("%w: %q", ErrPathDenied, name);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::PathError("lstat", path, errno);
  localfs::FileInfo info;
  info.Name = name;
  info.Size = static_cast<int64_t>(st.st_size);
  info.ModTime = core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.Mode = st.st_mode;
  if (localfs::IsCloudPlaceholder(path, info)) {
    return core::Errorf("%w: %q", ErrCloudPlaceholder, info.Name);
  }
  if (S_ISLNK(st.st_mode)) return core::Errorf("%w: symlink %q", ErrPathDenied, info.Name);
  if (!S_ISREG(st.st_mode)) return core::Errorf("%w: not a regular file", ErrUnsupportedFileFormat);

  if (startRow <= 0) startRow = 1;
  if (endRow < startRow) endRow = addSaturating(startRow, 49);
  if (endRow - startRow > 199) endRow = startRow + 199;
  if (info.Size > kMaxRangeFileBytes) return ErrFileTooLarge;

  const std::string ext = core::ToLower(core::filepath::Ext(path));
  const bool csv = ext == ".csv" || ext == ".tsv";
  const bool xlsx = ext == ".xlsx" || ext == ".xlsm";
  if (!csv && !xlsx) return core::Errorf("%w: %s", ErrUnsupportedFileFormat, ext);
  auto bytes = readCheckedFile(roots, path, info.Name, st);
  if (!bytes.ok()) return bytes.error();
  if (csv) return openCSVRange(path, *bytes, startRow, endRow);
  return openXLSXRange(path, *bytes, sheet, startRow, endRow);
}

}  // namespace tessaron::extract

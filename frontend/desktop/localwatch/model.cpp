/*
 * Supplies shared helpers of the localwatch parser: size errors, option defaults, the JSON form of
 * a snapshot, A1 references and snapshot copies. ToJson builds a snapshot's object field by field,
 * with overloads for its cards, series, table and diffs, and SnapshotJSON turns the result into
 * text. Absent lists become null and empty ones [], so cloneSnapshot, which drops some empty
 * lists, can change the output. The reference helpers build on each other, from column letters up
 * to quoted sheet ranges. The functions keep no state between calls.
 */
#include <algorithm>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

const core::Error ErrInvalidPath = core::Error::New("localwatch: invalid file path");
const core::Error ErrUnsupportedFormat = core::Error::New("localwatch: unsupported file format");
const core::Error ErrFileTooLarge =
    core::Error::New("localwatch: file exceeds maximum allowed size");
const core::Error ErrNoSheets = core::Error::New("localwatch: workbook contains no sheets");

// Wrapping with %w keeps ErrFileTooLarge detectable through core::Is, so callers can handle a
// spent budget like an oversized file.
core::Error errCellBudget(const ParseBudget& b) {
  return core::Errorf("%w: more than %d cells", ErrFileTooLarge, b.maxCells);
}

core::Error errInflateBudget(uint64_t maxInflatedBytes) {
  return core::Errorf("%w: more than %d bytes uncompressed", ErrFileTooLarge, maxInflatedBytes);
}

core::Error errSharedStringBudget(const ParseBudget& b) {
  return core::Errorf("%w: more than %d shared strings", ErrFileTooLarge, b.maxSharedStrings);
}

Options WithDefaults(Options o) {
  // Zero and negative both mean unset. Applying the defaults twice changes nothing, which matters
  // because ParseFile fills them in and parseFileBytes does so again.
  if (o.Debounce <= std::chrono::nanoseconds::zero()) o.Debounce = kDefaultDebounce;
  if (o.LockRetryTimeout <= std::chrono::nanoseconds::zero()) {
    o.LockRetryTimeout = kDefaultLockRetryTimeout;
  }
  if (o.MaxPreviewRows <= 0) o.MaxPreviewRows = kDefaultMaxPreviewRows;
  if (o.MaxFileSizeBytes <= 0) o.MaxFileSizeBytes = kDefaultMaxFileSizeBytes;
  return o;
}

// ---------------------------------------------------------------------------------------------
// JSON.

namespace {

template <typename T>
core::Json ListOrNull(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  core::Json out = core::Json::array();
  for (const T& v : *list) out.push_back(v);
  return out;
}

template <typename T>
core::Json RecordsOrNull(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  core::Json out = core::Json::array();
  for (const T& v : *list) out.push_back(ToJson(v));
  return out;
}

}  // namespace

core::Json ToJson(const KPICard& c) {
  core::Json j = core::Json::object();
  j["id"] = c.ID;
  j["label"] = c.Label;
  j["value"] = c.Value;
  // Presence decides here, not the value, so a card whose number is 0 still gets the key.
  if (c.NumericValue) j["numeric_value"] = *c.NumericValue;
  if (!c.FormattedDelta.empty()) j["formatted_delta"] = c.FormattedDelta;
  if (!c.Trend.empty()) j["trend"] = c.Trend;
  j["source_file"] = c.SourceFile;
  j["sheet"] = c.Sheet;
  j["cell_ref"] = c.CellRef;
  if (!c.FormulaHint.empty()) j["formula_hint"] = c.FormulaHint;
  return j;
}

core::Json ToJson(const ChartSeries& s) {
  core::Json j = core::Json::object();
  j["id"] = s.ID;
  j["title"] = s.Title;
  j["category_label"] = s.CategoryLabel;
  j["value_label"] = s.ValueLabel;
  j["categories"] = ListOrNull(s.Categories);
  j["values"] = ListOrNull(s.Values);
  j["source_range"] = s.SourceRange;
  return j;
}

core::Json ToJson(const TablePreview& t) {
  core::Json j = core::Json::object();
  j["sheet"] = t.Sheet;
  j["headers"] = ListOrNull(t.Headers);
  if (t.Rows) {
    core::Json rows = core::Json::array();
    for (const std::vector<std::string>& r : *t.Rows) rows.push_back(r);
    j["rows"] = std::move(rows);
  } else {
    j["rows"] = nullptr;
  }
  j["total_rows"] = t.TotalRows;
  j["total_cols"] = t.TotalCols;
  j["truncated"] = t.Truncated;
  return j;
}

core::Json ToJson(const CellDiff& d) {
  core::Json j = core::Json::object();
  j["sheet"] = d.Sheet;
  j["cell_ref"] = d.CellRef;
  j["label"] = d.Label;
  j["old_value"] = d.OldValue;
  j["new_value"] = d.NewValue;
  return j;
}

core::Json ToJson(const DashboardSnapshot& s) {
  core::Json j = core::Json::object();
  j["file_path"] = s.FilePath;
  j["file_name"] = s.FileName;
  j["sheet_name"] = s.SheetName;
  j["sheet_names"] = ListOrNull(s.SheetNames);
  j["updated_at"] = core::FormatRFC3339Nano(s.UpdatedAt);
  j["parse_ms"] = s.ParseMs;
  j["version"] = s.Version;
  j["row_count"] = s.RowCount;
  j["col_count"] = s.ColCount;
  j["kpis"] = RecordsOrNull(s.KPIs);
  j["series"] = RecordsOrNull(s.Series);
  j["table"] = ToJson(s.Table);
  if (!s.ChangedCells.empty()) {
    core::Json diffs = core::Json::array();
    for (const CellDiff& d : s.ChangedCells) diffs.push_back(ToJson(d));
    j["changed_cells"] = std::move(diffs);
  }
  return j;
}

core::Result<std::string> SnapshotJSON(const DashboardSnapshot& s) {
  return core::WriteJson(ToJson(s));
}

// ---------------------------------------------------------------------------------------------
// Extensions and references.

std::string_view pathExtension(std::string_view path) {
  // Walking back from the end finds the last dot, and a separator met first means the file name
  // has none: "/data.old/report" gives nothing. Both slashes count on every platform. The result
  // keeps its dot and is a view into the caller's path.
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

bool isSupportedExtension(std::string_view path) {
  std::string ext = toLower(pathExtension(path));
  return ext == ".csv" || ext == ".tsv" || ext == ".xlsx" || ext == ".xlsm";
}

std::string columnLetters(int64_t n) {
  if (n < 1) return "A";
  std::string out;
  while (n > 0) {
    // Digits run from 1 to 26 with no zero, hence the n - 1. For 28, 27 % 26 = 1 gives B and 27 /
    // 26 = 1 then gives A, so the result is AB.
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return out;
}

std::string makeA1Ref(int64_t col, int64_t row) { return columnLetters(col) + std::to_string(row); }

// Accepts letters and then digits, with $ ignored before, among and right after the letters.
// out.ok is set only at the very end, so each early return hands back the untouched default.
A1Ref parseA1Ref(std::string_view ref) {
  // Far past any column a reader keeps, so that a long run of letters cannot overflow.
  constexpr int64_t kColumnCeiling = int64_t{1} << 40;
  A1Ref out;
  size_t i = 0;
  int64_t col = 0;
  bool letters = false;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c == '$') continue;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A' + 1;
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 1;
    } else {
      break;
    }
    letters = true;
    // Clamping after each letter bounds the next product at 26 times the ceiling, far inside
    // int64_t.
    col = std::min(col * 26 + v, kColumnCeiling);
  }
  if (!letters) return out;
  while (i < ref.size() && ref[i] == '$') ++i;
  std::string_view digits = ref.substr(i);
  if (digits.empty()) return out;
  int64_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return out;
    // Past this check row * 10 + 9 is at most INT64_MAX, so the next digit cannot overflow.
    if (row > (INT64_MAX - 9) / 10) return out;  // not a number a reader could keep
    row = row * 10 + (c - '0');
  }
  if (row <= 0) return out;
  out.col = col;
  out.row = row;
  out.ok = true;
  return out;
}

std::string formatSheetPrefix(std::string_view sheet) {
  // Names with none of these characters go out bare, so R&D.2 stays as it is.
  if (sheet.find_first_of(" !'\"+-*/()[]") == std::string_view::npos) return std::string(sheet);
  std::string out = "'";
  for (char c : sheet) {
    // An apostrophe inside the quotes is doubled: Owner's Plan becomes 'Owner''s Plan'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sheetCellRef(std::string_view sheet, std::string_view ref) {
  if (sheet.empty()) return std::string(ref);
  return formatSheetPrefix(sheet) + "!" + std::string(ref);
}

std::string formatSheetRange(std::string_view sheet, std::string_view first,
                             std::string_view last) {
  std::string range(first);
  // A range of one cell shrinks to that cell, A2 rather than A2:A2.
  if (first != last) {
    range += ':';
    range += last;
  }
  return sheetCellRef(sheet, range);
}

// ---------------------------------------------------------------------------------------------
// Copies.

namespace {

// An empty list comes out absent, as the watcher's copies have always been written.
template <typename T>
std::optional<std::vector<T>> CopyOrAbsent(const std::optional<std::vector<T>>& list) {
  if (!list || list->empty()) return std::nullopt;
  return *list;
}

}  // namespace

// Only the sheet names, headers, categories and values pass through CopyOrAbsent. KPIs and table
// rows keep the plain copy, so when empty they still print as [] while empty headers turn to null.
DashboardSnapshot cloneSnapshot(const DashboardSnapshot& s) {
  DashboardSnapshot c = s;  // the strings and scalars; every list is rebuilt below
  c.SheetNames = CopyOrAbsent(s.SheetNames);
  c.Table.Headers = CopyOrAbsent(s.Table.Headers);
  if (s.Series) {
    // emplace replaces the series copied above with an empty list; without it the loop would
    // append to them and double the series. An empty source list stays present.
    c.Series.emplace();
    for (const ChartSeries& series : *s.Series) {
      ChartSeries copy = series;
      copy.Categories = CopyOrAbsent(series.Categories);
      copy.Values = CopyOrAbsent(series.Values);
      c.Series->push_back(std::move(copy));
    }
  }
  return c;
}

}  // namespace tessaron::localwatch

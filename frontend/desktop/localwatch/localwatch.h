// Live spreadsheet dashboards: one spreadsheet file (an XLSX or XLSM workbook, a CSV or TSV text)
// turned into a DashboardSnapshot, the form in which spreadsheet content leaves this package:
// the sheet the dashboard shows, up to six KPI cards, up to two chart series, a preview of the
// sheet's table and, given an earlier snapshot of the same file, the cells that changed.
//
//   localwatch::Options opts;                      // zero fields take their defaults
//   opts.MaxPreviewRows = 40;
//   auto snap = localwatch::ParseFile(ctx, path, nullptr, opts);
//   if (!snap.ok()) ... snap.error().text() ...
//   std::string json = localwatch::SnapshotJSON(*snap).value();
//
// A snapshot stays small whatever the size of the sheet: the preview holds at most
// MaxPreviewRows rows, and there are at most 6 KPI cards, 2 series of 24 points and 50 changed
// cells. A parse stores at most 5,000,000 cells and 5,000,000 shared strings and nothing beyond
// column 16,384; past either budget it fails with ErrFileTooLarge.
//
// Snapshots are plain values; whoever holds one owns it. Parsing keeps no state between calls
// and may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace tessaron::localwatch {

extern const core::Error ErrInvalidPath;        // "localwatch: invalid file path"
extern const core::Error ErrUnsupportedFormat;  // "localwatch: unsupported file format"
extern const core::Error ErrFileTooLarge;       // "localwatch: file exceeds maximum allowed size"
extern const core::Error ErrNoSheets;           // "localwatch: workbook contains no sheets"

inline constexpr std::chrono::nanoseconds kDefaultDebounce = std::chrono::milliseconds(350);
inline constexpr std::chrono::nanoseconds kDefaultLockRetryTimeout = std::chrono::milliseconds(600);
inline constexpr int kDefaultMaxPreviewRows = 50;
inline constexpr int64_t kDefaultMaxFileSizeBytes = int64_t{64} << 20;

// Settings of the parser and the watcher. A field that is zero or negative takes its default.
struct Options {
  std::chrono::nanoseconds Debounce{0};
  std::chrono::nanoseconds LockRetryTimeout{0};
  int MaxPreviewRows = 0;
  int64_t MaxFileSizeBytes = 0;
};

// The options with every zero or negative field replaced by its default.
Options WithDefaults(Options opts);

struct KPICard {
  std::string ID;
  std::string Label;
  std::string Value;
  std::optional<double> NumericValue;
  std::string FormattedDelta;
  std::string Trend;  // "up", "down", "flat" or empty
  std::string SourceFile;
  std::string Sheet;
  std::string CellRef;
  std::string FormulaHint;
};

// Lists that may be absent are optional: absent is written as null, present and empty as [].
struct ChartSeries {
  std::string ID;
  std::string Title;
  std::string CategoryLabel;
  std::string ValueLabel;
  std::optional<std::vector<std::string>> Categories;
  std::optional<std::vector<double>> Values;
  std::string SourceRange;
};

struct TablePreview {
  std::string Sheet;
  std::optional<std::vector<std::string>> Headers;
  std::optional<std::vector<std::vector<std::string>>> Rows;
  int TotalRows = 0;
  int TotalCols = 0;
  bool Truncated = false;
};

struct CellDiff {
  std::string Sheet;
  std::string CellRef;
  std::string Label;
  std::string OldValue;
  std::string NewValue;
};

struct DashboardSnapshot {
  std::string FilePath;
  std::string FileName;
  std::string SheetName;
  std::optional<std::vector<std::string>> SheetNames;
  core::Time UpdatedAt{};
  int64_t ParseMs = 0;
  int64_t Version = 0;
  int RowCount = 0;
  int ColCount = 0;
  std::optional<std::vector<KPICard>> KPIs;
  std::optional<std::vector<ChartSeries>> Series;
  TablePreview Table;
  std::vector<CellDiff> ChangedCells;  // left out of the JSON when empty
};

// The JSON form of the records, keys in field order.
core::Json ToJson(const KPICard& card);
core::Json ToJson(const ChartSeries& series);
core::Json ToJson(const TablePreview& table);
core::Json ToJson(const CellDiff& diff);
core::Json ToJson(const DashboardSnapshot& snapshot);
// Written by the system's JSON writer; fails only for a number that is not finite.
core::Result<std::string> SnapshotJSON(const DashboardSnapshot& snapshot);

// Reads and parses one spreadsheet file. previous, when given, is the last snapshot of the same
// file: the new one's version is its version + 1 and its changed cells are counted against it.
// The file is read once, with no retry; it is opened without following a link at the path.
// Errors: ErrInvalidPath (blank path, a folder), ErrUnsupportedFormat (with ": " and the
// extension), ErrFileTooLarge, the open's or read's path error ("open PATH: MESSAGE"), or the
// reader's error for a damaged file.
core::Result<DashboardSnapshot> ParseFile(const core::Context& ctx, std::string_view path,
                                          const DashboardSnapshot* previous, Options opts);

}  // namespace tessaron::localwatch

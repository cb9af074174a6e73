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
// MaxPreviewRows rows, and there are at most 6 KPI cards, 2 series of 366 points and 50 changed
// cells. A parse stores at most 5,000,000 cells and 5,000,000 shared strings and nothing beyond
// column 16,384; past either budget it fails with ErrFileTooLarge.
//
// Snapshots are plain values; whoever holds one owns it. Parsing keeps no state between calls
// and may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
extern const core::Error ErrWatcherClosed;      // "localwatch: watcher is closed"
// Recognised by the watcher's retry rule; no operation of this system produces it.
extern const core::Error ErrFileLocked;  // "localwatch: file is locked by another process"
// A file that read as empty where it had rows: caught between being emptied and rewritten.
extern const core::Error ErrEOF;  // "EOF"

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

// ---- The watcher of pinned files -----------------------------------------------------------

// The events of the watcher, and their payload.
inline constexpr char kEventDashboardUpdated[] = "localfs:dashboard-updated";
inline constexpr char kEventWatchError[] = "localfs:watch-error";

struct UpdateEvent {
  std::string EventType;  // "updated" or "error"
  std::string FilePath;   // the watched file's canonical path
  std::string FileName;
  // "updated": the new snapshot; "error": the last good one, unchanged.
  DashboardSnapshot Snapshot;
  int64_t LatencyMs = 0;  // from the end of the quiet period to the end of the parse
  core::Time EmittedAt{};
  std::string Error;  // the failure's text; left out of the JSON when empty
};

// Keys in field order; "emitted_at" in RFC 3339, UTC, with up to nine fraction digits.
core::Json ToJson(const UpdateEvent& event);

// Receives every event by name with its payload (ToJson of an UpdateEvent). Called with no lock
// of the watcher held, so it may call the watcher back, Close excepted.
using Emitter = std::function<void(std::string_view name, const core::Json& payload)>;

// Live dashboards of pinned spreadsheet files: each watched file is parsed when watching
// begins and again one quiet period (Debounce) after every burst of changes, through reads
// that are retried for LockRetryTimeout while a save is in progress; every result goes out as
// kEventDashboardUpdated, every failure after the retries as kEventWatchError carrying the last
// good snapshot. Versions of a file only rise. One folder watch serves every file of a folder.
//
// Paths are canonical (absolute and clean, not resolved) and compared with exact letter case.
// Every snapshot that leaves the watcher is the caller's own copy.
//
// Ownership and threads: the watcher owns its notifier, event task, timers and at most one
// parse task per file; Close (and the destructor) end them with a bounded wait. Every method
// may be called from any thread. No file is read or parsed and no event emitted under the
// watcher's lock.
class Watcher {
 public:
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Parses the file and watches it. Watching it again parses again (the next version) and adds
  // nothing. Emits no event. Errors: ErrInvalidPath, ErrUnsupportedFormat, ErrFileTooLarge, the
  // read's or parser's error after the retries, the notifier's error when the folder cannot be
  // watched, ErrWatcherClosed, the context's error.
  core::Result<DashboardSnapshot> WatchFile(const core::Context& ctx, std::string_view path);
  // A file that is not watched is no error; a blank path is ErrInvalidPath.
  core::Error UnwatchFile(std::string_view path);
  // Sorted by bytes, in the form of the call that began each watch.
  std::vector<std::string> WatchedFiles() const;
  // The stored snapshot of a watched file; nothing is parsed.
  std::optional<DashboardSnapshot> Snapshot(std::string_view path) const;
  // Parses the file with the retries of a watch, without watching it or emitting; a watched
  // file's stored snapshot is replaced by the result.
  core::Result<DashboardSnapshot> ParseFileNow(const core::Context& ctx, std::string_view path);
  // Final; the second call returns no error at once. Returns the notifier's close error.
  core::Error Close();

  struct Impl;

 private:
  friend struct WatcherInternals;
  explicit Watcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Fields of opts that are zero or below take their defaults; an empty emitter does nothing.
// Fails with the notifier's error.
core::Result<std::unique_ptr<Watcher>> NewWatcher(Options opts, Emitter emit);

}  // namespace tessaron::localwatch

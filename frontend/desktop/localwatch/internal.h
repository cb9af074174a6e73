// The package's own parts: the sheet and cell model the readers fill, the value rules, the two
// readers, the dashboard extraction and the byte-level parse entry. Only this package and its
// tests, fuzzers and benchmarks include it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/desktop/localwatch/localwatch.h"
#include "frontend/desktop/sheets/sheets.h"

namespace tessaron::localwatch {

// ---------------------------------------------------------------------------------------------
// Budgets of one parse.

// The widest sheet of common spreadsheet programs (XFD); no reader stores a cell beyond it.
inline constexpr int kMaxColumns = 16384;
// Row numbers are stored in 32 bits; no spreadsheet program comes near this.
inline constexpr int64_t kMaxRowNumber = INT32_MAX;
inline constexpr int64_t kMaxCellsPerParse = 5'000'000;
inline constexpr int64_t kMaxSharedStringsPerParse = 5'000'000;
// Sheet entries of a workbook that are read; later ones are not listed.
inline constexpr size_t kMaxSheetEntriesPerParse = 1'000;

// What one parse may still store. Readers count every cell they file and every shared string
// they keep and fail with errCellBudget or errSharedStringBudget once past the maximum.
struct ParseBudget {
  int64_t maxCells = kMaxCellsPerParse;
  int64_t maxSharedStrings = kMaxSharedStringsPerParse;
  // The uncompressed bytes of all parts of a workbook together, a part read twice counted twice;
  // 0: xlsxInflateLimit of the parse's byte bound.
  uint64_t maxInflatedBytes = 0;
  int64_t cells = 0;
};
core::Error errCellBudget(const ParseBudget& b);          // "%w: more than N cells"
core::Error errSharedStringBudget(const ParseBudget& b);  // "%w: more than N shared strings"
// "%w: more than N bytes uncompressed"
core::Error errInflateBudget(uint64_t maxInflatedBytes);

// ---------------------------------------------------------------------------------------------
// Sheet and cell model.

enum CellFormatKind : uint8_t {
  cellFormatGeneral = 0,
  cellFormatCurrency = 1,
  cellFormatPercent = 2,
  cellFormatDate = 3,
  cellFormatInteger = 4,
  cellFormatDecimal = 5,
};

// One cell, as a reader hands it to setCell and as the sheet hands it back. The texts are views:
// into the caller's storage on the way in (copied by setCell), into the sheet's storage on the
// way out (valid while the sheet lives).
struct ParsedCell {
  int Row = 0;
  int Col = 0;
  std::string_view Display;
  std::string_view Raw;
  std::optional<double> Numeric;
  bool IsDate = false;
  CellFormatKind Format = cellFormatGeneral;
  std::string_view CurrencySym;
  std::string_view Formula;

  // The A1 reference without sheet, e.g. "B7"; derived, never stored.
  std::string Ref() const;
};

// One sheet as read: sparse rows of sparse cells. A cell takes 32 bytes plus its texts, which
// are stored once per cell (Raw shares Display's bytes when they are equal) or, for shared
// strings, not at all (the cell points into the workbook's string pool, which the sheet keeps).
//
// Filing in ascending row and column order, as the readers do, costs O(1) per cell; any other
// order is sorted once, on the first read or at finish(). A sheet is filled and read by one
// thread; once finished (the readers finish every sheet they return) it may be read by many.
// Move-only.
class ParsedSheet {
 public:
  std::string Name;
  bool Hidden = false;
  int MaxRow = 0;
  int MaxCol = 0;

  ParsedSheet();
  explicit ParsedSheet(std::string name, bool hidden = false);
  ParsedSheet(ParsedSheet&&) noexcept;
  ParsedSheet& operator=(ParsedSheet&&) noexcept;
  ~ParsedSheet();

  // Stores the cell under its row and column, replacing an earlier cell there, and raises
  // MaxRow and MaxCol. A row outside 1..kMaxRowNumber or a column outside 1..kMaxColumns is not
  // stored (false).
  bool setCell(const ParsedCell& cell);
  // Puts the cells in order; reading does it too, so this only makes later reads lock-free.
  void finish();
  // Texts lying in this pool are referred to, not copied.
  void sharePool(std::shared_ptr<const std::string> pool);

  class RowView;
  size_t cellCount() const;
  // Rows with at least one cell, ascending; positions count from 0.
  size_t rowCount() const;
  RowView rowAt(size_t pos) const;
  std::optional<RowView> findRow(int row) const;
  std::optional<ParsedCell> cellAt(int row, int col) const;

 private:
  struct StoredCell;
  struct RowEntry;
  struct CellStore;
  friend class RowView;
  ParsedCell view(const StoredCell& c) const;
  void normalize() const;
  std::unique_ptr<CellStore> s_;
};

class ParsedSheet::RowView {
 public:
  int number() const { return row_; }
  // The number of stored cells.
  size_t size() const { return n_; }
  // The i-th cell in column order.
  ParsedCell cell(size_t i) const;
  std::optional<ParsedCell> find(int col) const;
  // The number of the cell in this column, without building the cell.
  std::optional<double> numberAt(int col) const;

 private:
  friend class ParsedSheet;
  const StoredCell* findStored(int col) const;
  RowView(const ParsedSheet* sheet, int row, const StoredCell* cells, size_t n)
      : sheet_(sheet), row_(row), cells_(cells), n_(n) {}
  const ParsedSheet* sheet_;
  int row_;
  const StoredCell* cells_;
  size_t n_;
};

// What a reader returns: the sheet names in workbook order and one sheet per name.
struct ParsedWorkbook {
  std::vector<std::string> names;
  std::vector<ParsedSheet> sheets;
};

// Extensions and A1 references.
// The text from the last point to the end, when no slash or backslash follows it; else "".
std::string_view pathExtension(std::string_view path);
bool isSupportedExtension(std::string_view path);
std::string columnLetters(int64_t col);
std::string makeA1Ref(int64_t col, int64_t row);
struct A1Ref {
  int64_t col = 0;  // saturates far beyond kMaxColumns rather than overflowing
  int64_t row = 0;
  bool ok = false;
};
A1Ref parseA1Ref(std::string_view ref);
std::string formatSheetPrefix(std::string_view sheet);
// "Sheet!B7", or "B7" alone for an unnamed sheet.
std::string sheetCellRef(std::string_view sheet, std::string_view ref);
std::string formatSheetRange(std::string_view sheet, std::string_view first, std::string_view last);

DashboardSnapshot cloneSnapshot(const DashboardSnapshot& s);

// ---------------------------------------------------------------------------------------------
// Cell values.

// core::TrimSpace and core::ToLower with a shortcut for plain ASCII, which nearly every cell
// text is; the results are the same.
std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);

struct RecognisedNumber {
  CellFormatKind kind = cellFormatGeneral;
  std::string_view currencySym;  // a literal; empty unless kind is currency
  double value = 0;
};
std::optional<RecognisedNumber> parseFormattedNumber(std::string_view text);
bool looksLikeDateText(std::string_view text);
bool looksLikePeriodLabel(std::string_view text);
double cleanFloat(double x);
// The nearest whole number, halves away from zero.
double nearest(double x);
bool isNearWhole(double x);
std::string formatIntCommas(int64_t n);
std::string formatFixedCommas(int decimals, double x);
std::string formatWithCommas(int decimals, double x);
std::string formatKPIValue(CellFormatKind kind, std::string_view sym, double x);
std::string formatTableCellNumber(CellFormatKind kind, std::string_view sym, double x);
// The same, appended to *out.
void appendTableCellNumber(std::string* out, CellFormatKind kind, std::string_view sym, double x);
struct DeltaText {
  std::string text;
  std::string trend;
};
DeltaText computeFormattedDelta(CellFormatKind kind, double previous, double current);
std::string slugify(std::string_view text);
std::vector<CellDiff> computeCellDiffs(const DashboardSnapshot* previous,
                                       const DashboardSnapshot& current,
                                       const std::vector<int>& previewRows,
                                       const std::vector<int>& activeCols);

// ---------------------------------------------------------------------------------------------
// XLSX reader.

core::Result<ParsedWorkbook> parseXLSXBytes(std::string_view data, int64_t byteBound,
                                            ParseBudget* budget = nullptr);
// 4 × the byte bound, at least 128 MiB.
uint64_t xlsxEntryLimit(int64_t byteBound);
// Four times the entry limit: every part of a workbook together, however often one is named.
uint64_t xlsxInflateLimit(int64_t byteBound);

struct XlsxStyleInfo {
  CellFormatKind kind = cellFormatGeneral;
  std::string currencySym;
};
XlsxStyleInfo classifyExcelNumFmt(int64_t id, std::string_view code);
XlsxStyleInfo classifyExcelFormatCode(std::string_view code);
// The symbol of a "[$…]" bracket's content; empty for none.
std::string extractBracketCurrencySymbol(std::string_view content);
bool hasExcelDateTokens(std::string_view lower);
std::string excelSerialToDateString(bool date1904, double x);

// The shared strings of a workbook: one pool of bytes, which cells refer into.
using SharedStrings = sheets::SharedStrings;

// Storage for the texts that building a cell makes up (a formatted number, "=" + formula); the
// cell's views point into it until it is filed.
struct CellScratch {
  std::string display;
  std::string formula;
};
// Returns false when the cell is dropped.
bool buildXLSXCell(int row, int col, std::string_view type, int64_t styleIndex,
                   std::string_view value, std::string_view formula, std::string_view inlineText,
                   const SharedStrings& strings, const std::vector<XlsxStyleInfo>& styles,
                   bool date1904, CellScratch& scratch, ParsedCell& out);
void populateStringCell(ParsedCell& cell, std::string_view text);

// ---------------------------------------------------------------------------------------------
// CSV and TSV reader.

core::Result<ParsedWorkbook> parseCSVBytes(std::string_view data, std::string_view fileName,
                                           ParseBudget* budget = nullptr);
std::string csvSheetName(std::string_view fileName);
// The data with every lone carriage return made a line feed; the data itself (no copy, storage
// untouched) when it has none.
std::string_view normalizeLineEndings(std::string_view data, std::string* storage);
char sniffCSVDelimiter(std::string_view data, bool tsv);

// ---------------------------------------------------------------------------------------------
// Dashboard extraction.

size_t selectPrimarySheet(const std::vector<ParsedSheet>& sheets);

struct DashboardExtraction {
  DashboardSnapshot snapshot;
  std::vector<int> previewRows;
  std::vector<int> activeCols;
};
DashboardExtraction extractDashboard(std::string_view filePath, std::string_view fileName,
                                     const std::vector<std::string>& sheetNames,
                                     const ParsedSheet& sheet, const Options& opts);

// Helpers, exposed for tests.
bool isSummaryRowLabel(std::string_view text);
std::vector<int> sortedRowIndices(const ParsedSheet& sheet);
size_t detectHeaderRowPos(const ParsedSheet& sheet, const std::vector<int>& rows);

// ---------------------------------------------------------------------------------------------
// Parse entry.

core::Result<DashboardSnapshot> parseFileBytes(std::string_view path, std::string_view data,
                                               const DashboardSnapshot* previous,
                                               const Options& opts);

// The file's bytes through core::ReadFileBounded (no link followed, no wait on a pipe, never
// more than limit bytes; limit 0 or less is none), its refusals in this package's words.
core::Result<std::string> readFileBounded(const core::Context& ctx, std::string_view path,
                                          int64_t limit);

}  // namespace tessaron::localwatch

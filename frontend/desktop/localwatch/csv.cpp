// The CSV and TSV reader of the dashboards: one sheet named after the file, one cell per
// non-blank field, over the shared record reader.

#include "core/filepath.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/sheets/sheets.h"

namespace tessaron::localwatch {

namespace {

bool IsTSV(std::string_view fileName) { return toLower(pathExtension(fileName)) == ".tsv"; }

}  // namespace

std::string_view normalizeLineEndings(std::string_view data, std::string* storage) {
  return sheets::NormalizeLineEndings(data, storage);
}

// Counted outside quotes; over the lines every occurrence counts, and 1,000 for each line that
// has as many as the first.
char sniffCSVDelimiter(std::string_view data, bool tsv) {
  return sheets::SniffDelimiter(data, tsv, {});
}

std::string csvSheetName(std::string_view fileName) {
  std::string base = core::filepath::Base(fileName);
  std::string_view ext = pathExtension(base);
  std::string_view name = trimSpace(std::string_view(base).substr(0, base.size() - ext.size()));
  if (name.empty() || name == "." || name == "\\") return "Sheet1";
  // Cut on a character boundary: a sheet name is text the interface shows.
  return std::string(name.substr(0, core::PrefixBytes(name, 31)));
}

core::Result<ParsedWorkbook> parseCSVBytes(std::string_view data, std::string_view fileName,
                                           ParseBudget* budget) {
  ParseBudget ownBudget;
  if (budget == nullptr) budget = &ownBudget;
  std::string storage;
  data = sheets::NormalizeLineEndings(sheets::DropByteOrderMark(data), &storage);
  char delim = sniffCSVDelimiter(data, IsTSV(fileName));

  ParsedSheet sheet(csvSheetName(fileName));
  sheets::RecordReader reader(data, delim);
  int64_t row = 0;
  std::string_view field;
  while (reader.NextRecord()) {
    ++row;
    if (row > kMaxRowNumber) break;
    int64_t col = 0;
    while (reader.NextField(&field)) {
      if (++col > kMaxColumns) continue;  // read past, never stored
      std::string_view text = trimSpace(field);
      if (text.empty()) continue;
      if (budget->cells >= budget->maxCells) return errCellBudget(*budget);
      ++budget->cells;
      ParsedCell cell;
      cell.Row = static_cast<int>(row);
      cell.Col = static_cast<int>(col);
      populateStringCell(cell, text);
      sheet.setCell(cell);
    }
  }
  sheet.finish();
  ParsedWorkbook out;
  out.names.push_back(sheet.Name);
  out.sheets.push_back(std::move(sheet));
  return out;
}

}  // namespace tessaron::localwatch

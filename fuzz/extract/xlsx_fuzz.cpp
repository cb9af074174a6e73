// A workbook in both modes of the reader: rows come back sorted, within the row limit or the
// range, no wider than the widest column a workbook can have, with their cells in column order;
// distinct values respect their bounds; the chunks built from the sheets add up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/extract/internal.h"
#include "office_fuzz_input.h"

namespace {

namespace ex = tessaron::extract;

void checkSheets(const std::vector<ex::RawSheet>& sheets, int64_t limit, int64_t start,
                 int64_t end) {
  for (const ex::RawSheet& s : sheets) {
    if (s.maxCol > ex::kMaxXLSXColumn || s.headers.size() > ex::kMaxXLSXColumn) std::abort();
    if (s.entities.size() > ex::kMaxDistinctValues) std::abort();
    for (const std::string& e : s.entities) {
      if (e.size() < 3 || e.size() > 64) std::abort();
    }
    if (limit > 0 && static_cast<int64_t>(s.rows.size()) > limit) std::abort();
    int64_t prev = 0;
    for (const ex::SheetRow& r : s.rows) {
      if (r.rowNum < prev || r.rowNum > s.totalRows || r.width > s.maxCol) std::abort();
      if (start > 0 && (r.rowNum < start || r.rowNum > end)) std::abort();
      if (start == 0 && r.rowNum < 2) std::abort();
      prev = r.rowNum;
      int col = 0;
      for (const ex::SheetCell& c : r.cells) {
        if (c.col <= col || c.col > r.width || c.text.empty()) std::abort();
        col = c.col;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t start = data[1] % 8;
  const int64_t end = start + data[2] % 8;
  const std::string bytes = ex::fuzzing::packageFor(
      data + 2, size - 2,
      {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/styles.xml",
       "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"});
  auto extraction = ex::parseXLSXSheets(bytes, 5, "", 0, 0);
  if (extraction.ok()) {
    checkSheets(*extraction, 5, 0, 0);
    ex::ExtractOptions options;
    options.RowsPerChunk = 2;
    options.MaxRowChunks = 2;
    ex::ExtractedFile f = ex::buildSpreadsheetExtractedFile("f.xlsx", *extraction, options);
    int64_t chars = 0;
    for (const auto& c : f.Chunks) chars += static_cast<int64_t>(c.Body.size());
    if (chars != f.ExtractedChars || f.ExtractStatus != "ok") std::abort();
  }
  if (start >= 1) {
    auto range = ex::parseXLSXSheets(bytes, 0, data[0] & 2 ? "Sheet1" : "", start, end);
    if (range.ok()) checkSheets(*range, 0, start, end);
  }
  return 0;
}

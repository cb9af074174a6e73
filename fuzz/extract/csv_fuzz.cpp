// Delimited text: extraction never fails, its chunks cover ascending rows within the row count
// and the caps, and a range read stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/extract/internal.h"

// Checks the chunks and a range read made from the same delimited bytes, with the first byte
// choosing the settings and the rest serving as the file. Bit 0 picks the name, bits 1-2 the rows
// per chunk and bits 3-4 the chunk cap, so limits of 1 to 4 are reached by tiny inputs. For
// example, 0x2B gives f.tsv, two rows per chunk, at most two row chunks and a range of rows 4 to
// 6.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  if (size < 1) return 0;
  const std::string name = data[0] & 1 ? "f.tsv" : "f.csv";
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ex::ExtractOptions options;
  options.RowsPerChunk = 1 + (data[0] >> 1) % 4;
  options.MaxRowChunks = 1 + (data[0] >> 3) % 4;
  ex::ExtractedFile f = ex::extractCSVBytes(name, bytes, options);
  if (f.ExtractStatus != "ok" || f.DocKind != "spreadsheet") std::abort();
  // Starting prevEnd at 1 keeps row 1 out of the row chunks: the first must start at row 2 or
  // later.
  int64_t rowCount = 0, prevEnd = 1, chars = 0, rowChunks = 0;
  for (const ex::ChunkRecord& c : f.Chunks) {
    chars += static_cast<int64_t>(c.Body.size());
    if (c.ChunkKind == "sheet_schema") {
      // rowCount stays 0 until this chunk is seen, so a row chunk placed before the schema aborts
      // on its end row.
      rowCount = c.Locator.at("row_count").get<int64_t>();
      continue;
    }
    int64_t start = c.Locator.at("start_row").get<int64_t>();
    int64_t end = c.Locator.at("end_row").get<int64_t>();
    if (start <= prevEnd || end < start || end > rowCount) std::abort();
    prevEnd = end;
    ++rowChunks;
  }
  if (chars != f.ExtractedChars || rowChunks > options.MaxRowChunks) std::abort();

  const int64_t start = 1 + (data[0] % 5), end = start + (data[0] >> 4);
  auto range = ex::openCSVRange(name, bytes, start, end);
  // Both ends are inclusive, so rows 4 to 6 allow three rows; fewer is fine when the data ends
  // early.
  if (!range.ok() || static_cast<int64_t>(range->Rows.size()) > end - start + 1) std::abort();
  if (range->EndRow > end || range->TotalRows < static_cast<int64_t>(range->Rows.size())) {
    std::abort();
  }
  return 0;
}

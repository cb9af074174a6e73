// Spreadsheets for the index: CSV and TSV records and workbook sheets become one schema chunk
// per sheet and row chunks of a fixed number of rows, each located by sheet and row range.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

// Turns spreadsheet bytes into index chunks along two paths that meet in
// buildSpreadsheetExtractedFile. CSV and TSV bytes are read record by record into one RawSheet,
// while a workbook's sheets come from parseXLSXSheets. The builder then writes, for a sheet that
// has rows or headers, a schema chunk followed by its row chunks. One textBudget spans the whole
// file, so text used by an early sheet leaves less for later ones. The chunk bodies also feed a
// capped string, from which the entity tokens are taken last.
constexpr size_t kSpreadsheetEntityTextCap = 12'000;

void appendEntityText(std::string* entity, std::string_view body) {
  // The cap is tested before the append, so a body goes in whole or not at all and the text may
  // end above the cap: at 11,999 bytes a 500-byte body is still added, giving 12,500 with its
  // newline.
  if (entity->size() >= kSpreadsheetEntityTextCap) return;
  entity->append(body);
  entity->push_back('\n');
}

// The non-empty trimmed fields of a record as a kept row, their texts kept by the sheet.
SheetRow keptRow(int64_t rowNum, const std::vector<std::string>& fields, RawSheet* sheet) {
  SheetRow row;
  row.rowNum = rowNum;
  row.width = static_cast<int>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view v = core::TrimSpace(fields[i]);
    // Columns count from 1 and follow the field's place in the record, so a skipped empty field
    // does not shift later ones. The sheet has to keep the text because v points into fields,
    // which the next record overwrites.
    if (!v.empty()) row.cells.push_back(SheetCell{static_cast<int>(i) + 1, sheet->keep(v)});
  }
  return row;
}

// The chunk text a spreadsheet may still give. A piece that does not fit is cut at a character
// boundary and ends the extraction.
class textBudget {
 public:
  // The bytes are shared by all chunk bodies of a file. append only compares against this figure
  // and charge lowers it, so a finished body has to be charged once.
  explicit textBudget(size_t bytes) : left_(bytes) {}
  bool spent() const { return spent_; }
  // Appends piece to *body when the body still fits in what is left; false once spent.
  bool append(std::string* body, std::string_view piece) {
    if (spent_) return false;
    // The whole body is measured, including text the caller added directly with +=. With 10 bytes
    // left, a body of 7 and a piece of 5, room is 3 and at most 3 bytes of the piece go in.
    if (body->size() + piece.size() <= left_) {
      body->append(piece);
      return true;
    }
    // Text added directly may already have taken the body past left_; the subtraction would then
    // wrap around in size_t, so room is 0 instead.
    size_t room = left_ > body->size() ? left_ - body->size() : 0;
    body->append(piece.substr(0, core::PrefixBytes(piece, room)));
    spent_ = true;
    return false;
  }
  // Stops at 0 instead of wrapping. It does not set spent_; that happens when a later append has
  // to cut.
  void charge(size_t bytes) { left_ = bytes < left_ ? left_ - bytes : 0; }

 private:
  size_t left_;
  bool spent_ = false;
};

// The recorded width decides, and the header count stands in when there is none. The result is at
// least 1, so a range has a column letter to end on.
int sheetColumnCount(const RawSheet& sheet) {
  if (sheet.maxCol > 0) return sheet.maxCol;
  return std::max(static_cast<int>(sheet.headers.size()), 1);
}

}  // namespace

// ---- CSV records --------------------------------------------------------------------------

bool CsvReader::next(std::vector<std::string>* fields) {
  if (!reader_.NextRecord()) return false;
  size_t count = 0;
  std::string_view field;
  while (reader_.NextField(&field)) {
    // Strings left from the previous record are reused; the resize below drops those that a
    // narrower record did not fill.
    if (count == fields->size()) fields->emplace_back();
    (*fields)[count++].assign(field);
  }
  fields->resize(count);
  return true;
}

// ---- Helpers ------------------------------------------------------------------------------

std::string csvSheetTitle(std::string_view name) {
  std::string_view base = baseName(name);
  std::string_view ext = fileExtension(base);
  std::string_view stem = core::TrimSpace(base.substr(0, base.size() - ext.size()));
  if (stem.empty() || stem == ".") return "Sheet1";
  return std::string(stem.substr(0, std::min<size_t>(stem.size(), 31)));
}

std::string normalizeCSVLineEndings(std::string_view data) {
  std::string storage;
  // The view may refer to storage, which ends with this function, so the text is copied out.
  return std::string(sheets::NormalizeLineEndings(data, &storage));
}

// The guess counts every occurrence in the first line and 100 for each sample line that has as
// many, quotes or not.
char sniffDelimiter(std::string_view data, bool tsv) {
  return sheets::SniffDelimiter(
      data, tsv,
      {.quoteAware = false, .sumEveryLine = false, .sameCountBonus = 100, .tsvTabBonus = 50});
}

std::string formatExcelSheetPrefix(std::string_view sheet) {
  if (sheet.find_first_of(" !'\"+-*/()[]") == std::string_view::npos) return std::string(sheet);
  // A single quote inside the name is doubled so that it does not end the quoted name: Year's plan
  // becomes 'Year''s plan'.
  std::string out = "'";
  for (char c : sheet) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// ---- Extraction ---------------------------------------------------------------------------

ExtractedFile extractCSVBytes(std::string_view fileName, std::string_view bytes,
                              const ExtractOptions& options) {
  const ExtractOptions opts = options.withDefaults();
  std::string normalized;
  // The byte order mark goes first, or it would become part of the first header. The view may
  // refer to normalized, which therefore has to outlive the reader.
  std::string_view data =
      sheets::NormalizeLineEndings(sheets::DropByteOrderMark(bytes), &normalized);
  const bool tsv = core::ToLower(fileExtension(fileName)) == ".tsv";
  CsvReader reader(data, sniffDelimiter(data, tsv));
  // The cast makes the multiplication 64 bits wide. With 2 chunks of 4 rows, 8 data rows are kept.
  const int64_t rowCap = static_cast<int64_t>(opts.MaxRowChunks) * opts.RowsPerChunk;

  RawSheet sheet;
  sheet.name = csvSheetTitle(fileName);
  EntitySeenSet seen;
  std::vector<std::string> fields;
  int64_t index = 0;
  // Reading goes on past rowCap because totalRows, maxCol and the distinct values are drawn from
  // later records too.
  while (reader.next(&fields)) {
    sheet.maxCol = std::max(sheet.maxCol, static_cast<int>(fields.size()));
    if (index == 0) {
      for (const std::string& field : fields) {
        sheet.headers.push_back(sheet.keep(core::TrimSpace(field)));
      }
    } else {
      if (sheet.entities.size() < kMaxDistinctValues) {
        collectRowEntities(fields, &seen, &sheet.entities, kMaxDistinctValues);
      }
      if (static_cast<int64_t>(sheet.rows.size()) < rowCap) {
        // index is 0 for the header, so the first data record is row 2. A record of blanks uses up
        // a number but takes no place under rowCap.
        SheetRow row = keptRow(index + 1, fields, &sheet);
        if (!row.cells.empty()) sheet.rows.push_back(std::move(row));
      }
    }
    ++index;
  }
  sheet.totalRows = index;
  std::vector<RawSheet> sheets;
  sheets.push_back(std::move(sheet));
  return buildSpreadsheetExtractedFile(fileName, sheets, opts);
}

core::Result<ExtractedFile> extractXLSXBytes(std::string_view fileName, std::string_view bytes,
                                             const ExtractOptions& options) {
  const ExtractOptions opts = options.withDefaults();
  const int64_t rowCap = static_cast<int64_t>(opts.MaxRowChunks) * opts.RowsPerChunk;
  auto sheets = parseXLSXSheets(bytes, rowCap, "", 0, 0);
  // A parse failure is passed on as an error, while a workbook without sheets gives an ok file
  // with no chunks.
  if (!sheets.ok()) return sheets.error();
  return buildSpreadsheetExtractedFile(fileName, *sheets, opts);
}

ExtractedFile buildSpreadsheetExtractedFile(std::string_view fileName,
                                            const std::vector<RawSheet>& sheets,
                                            const ExtractOptions& options) {
  const ExtractOptions opts = options.withDefaults();
  ExtractedFile f;
  f.DocKind = "spreadsheet";
  f.MediaType = InferMediaType(fileName);
  f.ExtractStatus = "ok";
  std::string entity(fileName);
  entity.push_back('\n');
  textBudget budget(kMaxSpreadsheetTextBytes);

  for (const RawSheet& sheet : sheets) {
    if (budget.spent()) break;
    if (sheet.totalRows <= 0 && sheet.headers.empty()) continue;
    const int colCount = sheetColumnCount(sheet);
    const std::string lastCol = colNumToLetters(colCount);

    std::string schema = core::Format("Sheet: %s | Rows: %d | Columns: %d\n", sheet.name,
                                      sheet.totalRows, static_cast<int64_t>(colCount));
    std::string headerList;
    for (size_t i = 0; i < sheet.headers.size(); ++i) {
      // An unnamed column is skipped, yet the letters follow the position: an empty header and
      // then Total give B:Total.
      if (sheet.headers[i].empty()) continue;
      if (!headerList.empty()) headerList += ", ";
      headerList += colNumToLetters(static_cast<int64_t>(i) + 1) + ":";
      // Only headerList is measured here; the full schema is charged once it is built. After a cut
      // the schema chunk is still stored, and the check behind it ends the extraction.
      if (!budget.append(&headerList, sheet.headers[i])) break;
    }
    if (!headerList.empty()) schema += "Headers: " + headerList + "\n";
    if (!sheet.entities.empty()) {
      schema += "Distinct values: ";
      for (size_t i = 0; i < sheet.entities.size(); ++i) {
        if (i > 0) schema += ", ";
        schema += sheet.entities[i];
      }
    }
    ChunkRecord sc;
    sc.ChunkKind = "sheet_schema";
    sc.ContextHeader = opts.ContextHeader;
    sc.Body = std::string(core::TrimSpace(schema));
    sc.Locator = core::Json::object();
    sc.Locator["sheet"] = sheet.name;
    sc.Locator["range"] = "A1:" + lastCol + "1";
    sc.Locator["start_row"] = 1;
    sc.Locator["end_row"] = 1;
    sc.Locator["row_count"] = sheet.totalRows;
    sc.Locator["col_count"] = colCount;
    // The count is in bytes of the trimmed body, not in characters.
    f.ExtractedChars += static_cast<int64_t>(sc.Body.size());
    budget.charge(sc.Body.size());
    appendEntityText(&entity, sc.Body);
    f.Chunks.push_back(std::move(sc));
    if (budget.spent()) break;

    const size_t perChunk = static_cast<size_t>(opts.RowsPerChunk);
    int chunks = 0;
    for (size_t at = 0; at < sheet.rows.size() && chunks < opts.MaxRowChunks && !budget.spent();
         at += perChunk) {
      // RowsPerChunk has to be at least 1: with 0, end would equal at and rows[end - 1] would not
      // belong to the chunk.
      const size_t end = std::min(sheet.rows.size(), at + perChunk);
      // Sheet row numbers, not positions in rows, make the range, so gaps show: kept rows 2 and 4
      // give A2:B4.
      const int64_t first = sheet.rows[at].rowNum, last = sheet.rows[end - 1].rowNum;
      const std::string range = core::Format("A%d:%s%d", first, lastCol, last);
      std::string body = core::Format("Sheet %s (%s):\n", sheet.name, range);
      for (size_t r = at; r < end && !budget.spent(); ++r) {
        const SheetRow& row = sheet.rows[r];
        body += core::Format("Row %d: ", row.rowNum);
        bool firstCell = true;
        for (const SheetCell& cell : row.cells) {
          if (cell.text.empty()) continue;
          if (!firstCell) body += " | ";
          firstCell = false;
          // Cell columns count from 1 and headers from 0. A cell in column 3 looks up headers[2]
          // and is labelled C when that is empty or absent.
          size_t h = static_cast<size_t>(cell.col - 1);
          if (h < sheet.headers.size() && !sheet.headers[h].empty()) {
            // The break leaves only this row's cells. The row and chunk loops then stop on
            // spent(), after the partly filled chunk has been stored.
            if (!budget.append(&body, sheet.headers[h])) break;
          } else {
            body += colNumToLetters(cell.col);
          }
          body += '=';
          if (!budget.append(&body, cell.text)) break;
        }
        body += '\n';
      }
      ChunkRecord rc;
      rc.ChunkKind = "sheet_rows";
      rc.ContextHeader = opts.ContextHeader;
      rc.Body = std::string(core::TrimSpace(body));
      rc.Locator = core::Json::object();
      rc.Locator["sheet"] = sheet.name;
      rc.Locator["range"] = range;
      rc.Locator["start_row"] = first;
      rc.Locator["end_row"] = last;
      rc.Locator["col_count"] = colCount;
      f.ExtractedChars += static_cast<int64_t>(rc.Body.size());
      budget.charge(rc.Body.size());
      appendEntityText(&entity, rc.Body);
      f.Chunks.push_back(std::move(rc));
      ++chunks;
    }
  }
  f.EntityTokens = ExtractEntityTokens(entity);
  return f;
}

}  // namespace tessaron::extract

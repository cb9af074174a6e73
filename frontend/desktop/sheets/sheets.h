// The one spreadsheet reader below the dashboards (localwatch) and extraction (extract): the parts
// of an XLSX or XLSM workbook (the workbook, its relationships, shared strings, styles and the
// worksheets' rows and cells) and delimited text (byte-order mark, line endings, the delimiter
// guess and a lenient record reader), read once over platform/zipxml.
//
//   auto wb = sheets::Workbook::Open(bytes, {.partBytes = 128 << 20});
//   if (core::Error err = wb->ReadSharedParts()) return err;   // only a bound fails here
//   int64_t part = wb->WorksheetPart(0);
//   MyVisitor v;  core::Error err = wb->ReadWorksheet(part, v, {});
//
// The reader gives what the file holds, as text: it decides nothing about what a cell means.
// Each caller keeps its own model (a dashboard snapshot, extraction's rows), its own rules for
// row numbers, styles and dates, and its own limits and error texts, which it passes here.
//
// Thread-safety: a Workbook and its visitors belong to one call; distinct workbooks and every
// function here may be used from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::sheets {

// ==== Workbook packages =======================================================================

inline constexpr uint64_t kDefaultPartBytes = 134'217'728;  // 128 MiB of one part, uncompressed

// What one read may take, and the errors the caller refuses with.
struct Limits {
  uint64_t partBytes = kDefaultPartBytes;  // each part is cut here (an XML error then)
  // All parts of one workbook together, uncompressed, however often a part is read: past it
  // every read fails with tooMuchInflated, so entries naming one large part many times cost
  // this much work at most.
  uint64_t totalBytes = std::numeric_limits<uint64_t>::max();
  core::Error tooMuchInflated;     // empty: "sheets: the workbook inflates past N bytes"
  size_t maxSheetEntries = 1'000;  // sheet entries past it are not listed
  int64_t maxSharedStrings = std::numeric_limits<int64_t>::max();
  core::Error tooManySharedStrings;  // ReadSharedParts fails with it past maxSharedStrings
  core::Error missingWorkbookBase;   // wrapped as "%w: missing xl/workbook.xml"
};

// An entry name as parts are looked up: backslashes become slashes, the name is cleaned as a
// slash-separated path, one leading slash is dropped, and the result is lower-cased.
std::string NormalizePartName(std::string_view name);
// The normalised part a sheet's relationship target names: relative to "xl/" unless it begins
// with "/"; an empty target gives "xl/worksheets/sheet<position>.xml".
std::string ResolveWorksheetTarget(std::string_view target, int64_t position);

// One sheet element of the workbook part, in document order (entries without a name are left
// out). The relationship id is the namespaced "id" when there is one, else the first plain one.
struct SheetEntry {
  std::string name;
  std::string relID;
  bool hidden = false;  // state "hidden" or "veryHidden", trimmed, in any case
};

// The shared strings of a workbook in one pool of text, which cells may refer into. A string is
// built by appending pieces to the open string and then finished.
class SharedStrings {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    uint64_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(*pool_).substr(begin, ends_[i] - begin);
  }
  // The text every string lies in; it lives as long as any holder of it.
  std::shared_ptr<const std::string> pool() const { return pool_; }
  void reserve(size_t n) { ends_.reserve(n); }
  void appendToOpen(std::string_view piece) { pool_->append(piece); }
  void finishOpen() { ends_.push_back(pool_->size()); }
  // Drops the text of a string that was opened and not finished.
  void discardOpen() { pool_->resize(ends_.empty() ? 0 : ends_.back()); }
  void clear() {
    pool_->clear();
    ends_.clear();
  }
  void shrinkToFit() { pool_->shrink_to_fit(); }

 private:
  std::shared_ptr<std::string> pool_ = std::make_shared<std::string>();
  std::vector<uint64_t> ends_;
};

// The number formats of the styles part as written; what a format means is the caller's rule.
struct Styles {
  struct NumFmt {
    std::string id;  // the attribute texts, empty when absent
    std::string code;
  };
  struct CellFormat {
    std::string numFmtID;      // empty when absent
    size_t numFmtsBefore = 0;  // the number formats declared before this record
  };
  std::vector<NumFmt> numFmts;          // every numFmt element, in document order
  std::vector<CellFormat> cellFormats;  // the xf records of cellXfs: a cell's style index
};

// The start tag of one cell: its first attributes of local names "r", "s" and "t".
struct CellStart {
  std::string_view ref, style, type;
  bool hasRef = false, hasStyle = false, hasType = false;
};
// The texts of one cell, whitespace as written.
struct CellText {
  std::string_view value;    // of "v"
  std::string_view formula;  // of "f"
  std::string_view inlineText;
};

// Receives the rows and cells of a worksheet's sheetData. A callback may set failure to stop the
// read, which then fails with it.
class WorksheetVisitor {
 public:
  virtual ~WorksheetVisitor() = default;
  // A row begins; r is its "r" attribute, or null.
  virtual void Row(const char* r) = 0;
  // A cell begins, inside a row or directly in sheetData; false leaves the cell unread.
  virtual bool Cell(const CellStart& start, bool inRow) = 0;
  // The cell that Cell took ends.
  virtual void CellEnd(const CellText& text) = 0;
  virtual void RowEnd() = 0;

  core::Error failure;
};

struct WorksheetOptions {
  // Whether the phonetic runs (rPh) of an inline string are part of its text.
  bool phoneticInline = false;
};

class Workbook {
 public:
  // Opens the archive in bytes (which must outlive the workbook) and reads the workbook part.
  // Fails with the zip reader's error, "%w: missing xl/workbook.xml" around
  // limits.missingWorkbookBase, or the workbook part's own error.
  static core::Result<Workbook> Open(std::string_view bytes, Limits limits);

  const std::vector<SheetEntry>& sheets() const { return sheets_; }
  // The value of every date1904 attribute of a workbookPr element, in document order.
  const std::vector<std::string>& date1904() const { return date1904_; }

  // Reads the relationships, shared strings and styles. A part that is missing or cannot be read
  // counts as empty; only more shared strings than the limits allow, or passing the total
  // budget, fail the read.
  core::Error ReadSharedParts();
  const std::shared_ptr<SharedStrings>& sharedStrings() const { return strings_; }
  const Styles& styles() const { return styles_; }

  // The worksheet part of the sheet at pos (from 0): its relationship's target, else the default
  // part of its position; -1 when neither is in the archive.
  int64_t WorksheetPart(size_t pos) const;
  core::Error ReadWorksheet(int64_t part, WorksheetVisitor& visitor,
                            const WorksheetOptions& options) const;

  Workbook(Workbook&&) noexcept = default;
  Workbook& operator=(Workbook&&) noexcept = default;

 private:
  Workbook(zipxml::Archive archive, Limits limits)
      : archive_(std::move(archive)), limits_(std::move(limits)) {}
  int64_t find(const std::string& name) const;
  core::Error readPart(int64_t index, zipxml::Handler& handler) const;
  core::Error overBudget() const;

  zipxml::Archive archive_;
  Limits limits_;
  std::unordered_map<std::string, int64_t> parts_;  // normalised name → its last entry
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> date1904_;
  std::unordered_map<std::string, std::string> rels_;
  std::shared_ptr<SharedStrings> strings_ = std::make_shared<SharedStrings>();
  Styles styles_;
  mutable uint64_t inflated_ = 0;  // uncompressed bytes of every part read so far
};

// ==== Delimited text ==========================================================================

// The data without a leading UTF-8 byte-order mark.
std::string_view DropByteOrderMark(std::string_view data);
// The data with every lone carriage return made a line feed (carriage-return line-feed pairs
// stay); the data itself, with no copy, when it has none.
std::string_view NormalizeLineEndings(std::string_view data, std::string* storage);

// How the delimiter is guessed from the first five non-empty lines: each of three candidates
// (for TSV tab, comma, semicolon; otherwise comma, tab, semicolon) that occurs in the first line
// scores its count there (or, with sumEveryLine, its counts over all lines), sameCountBonus for
// every line where it occurs as often as in the first, and tsvTabBonus for tab in a TSV file; the
// highest score wins, the earlier candidate on a tie. quoteAware counts only outside quotes.
struct SniffRules {
  bool quoteAware = true;
  bool sumEveryLine = true;
  int64_t sameCountBonus = 1000;
  int64_t tsvTabBonus = 500;
};
char SniffDelimiter(std::string_view data, bool tsv, const SniffRules& rules);

// A lenient record reader over data whose line ends are "\n" or "\r\n": a field that begins with
// a double quote is quoted (it may hold delimiters and line breaks, a doubled quote is one quote,
// a stray quote is a character, and one still open at the end of the data ends there); records
// have any number of fields, empty lines are skipped and nothing is trimmed. Fields are handed
// out as they are read, so no record is held whole.
class RecordReader {
 public:
  RecordReader(std::string_view data, char delimiter) : d_(data), delim_(delimiter) {}
  // Moves to the next record; false at the end of the data.
  bool NextRecord();
  // The next field of the current record, or false when the record has ended. The view lives
  // until the next call.
  bool NextField(std::string_view* field);

 private:
  enum class After { kNextField, kEndRecord, kLiteral };
  After AfterQuote();
  bool Quoted(std::string_view* field);
  void MoveToBuffer(size_t start, size_t end, bool* copied);
  void FinishSegment(size_t start, size_t end, bool* copied);

  std::string_view d_;
  char delim_;
  size_t pos_ = 0;
  bool done_ = true;
  std::string buf_;
  std::string_view view_;
};

}  // namespace tessaron::sheets

// Internals of the extraction package shared between its files and its tests: the per-format
// extractors, their helpers and the guardrail tables. Not for other packages.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/office_zip.h"
#include "frontend/desktop/sheets/sheets.h"

// Whether this is an AddressSanitizer build: the extraction helpers then bound their memory
// through the sanitizer, which reserves more address space than any limit would allow.
#if defined(__SANITIZE_ADDRESS__)
#define TESSARON_EXTRACT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARON_EXTRACT_ASAN 1
#endif
#endif

namespace tessaron::extract {

// ---- Text, markdown and transcripts -------------------------------------------------------

std::string inferDocKind(std::string_view fileName, std::string_view mediaType);
std::string formatMMSS(int64_t seconds);
int64_t parseHMSSeconds(std::string_view hours, std::string_view minutes, std::string_view seconds);

ExtractedFile extractTextBytes(std::string_view fileName, std::string_view bytes,
                               const ExtractOptions& options);
ExtractedFile extractTranscriptBytes(std::string_view fileName, std::string_view bytes,
                                     const ExtractOptions& options);

// ---- Entity tokens and guardrail tables ---------------------------------------------------

std::vector<std::string> extractDigitRuns(std::string_view text);
bool isCommonSentenceStarterPhrase(std::string_view phrase);

// ---- PDF ----------------------------------------------------------------------------------

// A PDF's text is gathered up to the page on which it reaches this many bytes.
inline constexpr size_t kPDFStopBytes = 8'388'608;

// The page texts of a PDF through poppler in reading order, a page without text as an empty
// entry; nothing for bytes poppler cannot open or a locked file. Gathering stops after the page
// on which the texts reach 8 MiB, or when the context ends.
std::vector<std::string> parsePDFPages(const core::Context& ctx, std::string_view data,
                                       int64_t first = 1, int64_t last = INT64_MAX);
// The number of pages poppler finds; 0 for bytes it cannot open.
int64_t pdfPageCount(std::string_view data);
// The ligature forms U+FB00 to U+FB06 replaced by their letters; other bytes unchanged.
std::string decomposeLigatures(std::string_view text);
std::string cleanPDFPageText(std::string_view text);

ExtractedFile extractPDFBytes(const core::Context& ctx, std::string_view fileName,
                              std::string_view bytes, const ExtractOptions& options);
// One run of pages (from first to last, counted from 1) as extractPDFBytes would make their
// chunks, with status "ok" even when they hold no text, for a document read in parts.
ExtractedFile extractPDFPageRange(const core::Context& ctx, std::string_view fileName,
                                  std::string_view bytes, const ExtractOptions& options,
                                  int64_t first, int64_t last);
// The record of a run of page texts, the first of them page `first`: their chunks, counts and
// entity tokens, with status "ok" even when they hold no text.
ExtractedFile assemblePDFPages(std::string_view fileName, const std::vector<std::string>& pages,
                               int64_t first, const ExtractOptions& options);
// The parts of one document, in page order, joined into the record extractPDFBytes gives: the
// 8 MiB stop, the entity text, and the OCR provider or placeholder when no part holds text.
ExtractedFile joinPDFPageRanges(const core::Context& ctx, std::string_view fileName,
                                std::string_view bytes, const ExtractOptions& options,
                                std::vector<ExtractedFile> ranges);
// Whether ExtractBytes reads a file of this name and media type as a PDF.
bool extractsAsPDF(std::string_view fileName, std::string_view mediaType);

// What a PDF without a text layer becomes: the OCR provider's pages when it gives any text,
// otherwise the "needs_ocr" placeholder.
ExtractedFile recognisePDFText(const core::Context& ctx, std::string_view fileName,
                               std::string_view bytes, const ExtractOptions& options);

// The last step of ExtractBytes: the media type when the extractor left it empty, the chunk
// titles, context headers and ordinals. options must have its defaults applied.
void finishExtractedFile(ExtractedFile* f, std::string_view fileName,
                         const ExtractOptions& options);

// ---- Mail ---------------------------------------------------------------------------------

std::string shortHash(std::string_view text);

// A message or part header: fields in order, names as written.
struct MimeHeader {
  std::vector<std::pair<std::string, std::string>> fields;
  // The first value of a field, by name without regard to case; empty when absent.
  std::string get(std::string_view name) const;
};
// Reads a header up to its blank line; *rest receives what follows it. A first line that is a
// mailbox's envelope ("From " and more) is skipped. Fails on a line without a colon and on a
// first line that is a continuation.
core::Error readMIMEHeader(std::string_view data, MimeHeader* header, std::string_view* rest);
// The same for a part of a multipart body, read as mail readers read one: a line that is no
// header ends the header and begins the body, as if the blank line before it were missing.
core::Error readPartHeader(std::string_view data, MimeHeader* header, std::string_view* rest);

// RFC 2047 encoded words in any charset iconv knows (UTF-8, ISO-8859-1 and US-ASCII without
// it); a charset it does not know is an error. Linear in the length of the text.
core::Result<std::string> decodeRFC2047(std::string_view text);
// The bytes of an encoded word in UTF-8; false for a charset that cannot be converted.
bool convertHeaderCharset(std::string_view bytes, std::string_view charset, std::string* out);

struct ParsedMediaType {
  std::string type;                           // lower case
  std::map<std::string, std::string> params;  // names lower case
};
core::Result<ParsedMediaType> parseMediaType(std::string_view text);

// What a MIME walk gathers.
struct MimeCollected {
  std::vector<std::string> plain;
  std::vector<std::string> html;
  std::vector<AttachmentInput> attachments;
  bool empty() const { return plain.empty() && html.empty() && attachments.empty(); }
};

inline constexpr int kMaxMIMEDepth = 8;
inline constexpr size_t kMaxMIMEBodyBytes = 67'108'864;

core::Error walkMIMEPart(std::string_view contentType, std::string_view transferEncoding,
                         std::string_view disposition, std::string_view body, int depth,
                         MimeCollected* out);
core::Result<std::string> decodeMIMEBody(std::string_view body, std::string_view transferEncoding,
                                         size_t limit);
// The text of a body part in UTF-8 by its declared charset. UTF-8, US-ASCII, an undeclared and
// an unknown charset leave the bytes as they are.
std::string convertCharsetToUTF8(std::string_view bytes, std::string_view charset);

std::string stripHTMLToText(std::string_view html);
std::vector<std::string> splitAddressList(std::string_view text);
std::string normalizeMessageID(std::string_view id);
std::vector<std::string> parseReferencesHeader(std::string_view header);
std::string normalizeEmailSubject(std::string_view subject);

inline constexpr size_t kMboxMaxLine = 33'554'432;

// The messages of an mbox as they stand in the file, each beginning at its "From " line (the
// first at the start of the file): cut where ParseMboxBytes ends a message, so parsing any run
// of them gives what parsing the whole file gives for those messages.
std::vector<std::string_view> splitMboxMessages(std::string_view bytes);

core::Result<ExtractedFile> extractEMLAsSingleExtractedFile(const core::Context& ctx,
                                                            std::string_view fileName,
                                                            std::string_view bytes,
                                                            const ExtractOptions& options);

// ---- Workbooks for local search ------------------------------------------------------------

// One cell with a value; the column counts from 1. The text is a view into the sheet's own
// texts or into the workbook's shared strings, so a string that many cells name is held once.
struct SheetCell {
  int col = 0;
  std::string_view text;
};

// One kept row. Only the cells with a value are held, ascending by column, and the row is
// `width` columns wide (its highest column with a value): a row whose only value sits in the
// last column costs one cell, not thousands of empty ones.
struct SheetRow {
  int64_t rowNum = 0;
  int width = 0;
  std::vector<SheetCell> cells;
  // The row as a list as long as its width, empty texts where there is no value.
  std::vector<std::string> dense() const;
};

// The shared strings of a workbook in one text arena.
using SharedStringTable = sheets::SharedStrings;

// One sheet as read for local search. Its cell and header texts are views into `texts` and
// `shared`, which the sheet keeps alive; it moves (a deque's elements stay where they are) but
// is not copied.
struct RawSheet {
  std::string name;
  std::vector<std::string_view> headers;  // row 1; empty when row 1 holds no value
  int maxCol = 0;                         // highest column with a value in any row
  int64_t totalRows = 0;                  // highest row number with a value
  std::vector<SheetRow> rows;             // kept rows, ascending by number
  std::vector<std::string> entities;      // distinct values (extraction only)
  std::deque<std::string> texts;          // cell texts that are not shared strings
  std::shared_ptr<const SharedStringTable> shared;

  RawSheet() = default;
  RawSheet(RawSheet&&) = default;
  RawSheet& operator=(RawSheet&&) = default;
  RawSheet(const RawSheet&) = delete;
  RawSheet& operator=(const RawSheet&) = delete;
  // Keeps a copy of the text and returns the view the cells hold.
  std::string_view keep(std::string_view text) { return texts.emplace_back(text); }
};

// The cell-format indexes that are date styles.
class XlsxDateStyles {
 public:
  bool contains(int64_t index) const {
    return index >= 0 && static_cast<uint64_t>(index) < marks_.size() &&
           marks_[static_cast<size_t>(index)];
  }
  void add(int64_t index);
  bool empty() const { return count_ == 0; }
  void clear() {
    marks_.clear();
    count_ = 0;
  }

 private:
  std::vector<bool> marks_;
  size_t count_ = 0;
};

// Widest column a workbook cell may take (XFD); a cell further right is dropped.
inline constexpr int kMaxXLSXColumn = 16'384;
// What one read of a workbook takes at most: sheet entries of the workbook part (those past it
// are not read), cells kept over all sheets (past it the workbook is refused), and the bytes of
// one cell's text (the longest text a spreadsheet program lets a cell hold, 32,767 characters,
// in any script; a longer one is cut at a character boundary).
inline constexpr size_t kMaxXLSXSheetEntries = 1'000;
inline constexpr int64_t kMaxXLSXKeptCells = 5'000'000;
inline constexpr size_t kMaxCellTextBytes = 131'072;
// The chunk text one spreadsheet gives at most; chunks past it are not made and the one that
// reaches it is cut at a character boundary.
inline constexpr size_t kMaxSpreadsheetTextBytes = 16'777'216;
inline constexpr size_t kMaxDistinctValues = 60;

core::Result<std::vector<RawSheet>> parseXLSXSheets(std::string_view bytes, int64_t rowLimit,
                                                    std::string_view sheetName, int64_t startRow,
                                                    int64_t endRow);
// Cells kept so far over the sheets of one workbook read; parseXLSXSheetXML fails once a sheet
// would take it past max.
struct XlsxCellCount {
  int64_t kept = 0;
  int64_t max = kMaxXLSXKeptCells;
};
// The date styles of a workbook's styles, and its date system.
XlsxDateStyles dateStylesOf(const sheets::Styles& styles);
bool date1904Of(const sheets::Workbook& wb);
// One worksheet part of the workbook.
core::Result<RawSheet> parseXLSXSheetXML(const sheets::Workbook& wb, int64_t part,
                                         std::string_view name,
                                         std::shared_ptr<const SharedStringTable> strings,
                                         const XlsxDateStyles& styles, bool date1904,
                                         int64_t rowLimit, int64_t startRow, int64_t endRow,
                                         XlsxCellCount* cells = nullptr);
std::string decodeXLSXCellValue(std::string_view type, int64_t style, std::string_view value,
                                std::string_view inlineText, const XlsxDateStyles& styles,
                                bool date1904, const SharedStringTable& strings);
std::string excelSerialToDateString(bool date1904, double serial);
// Column letters saturate far beyond any real column, so a long run of letters cannot overflow.
bool parseExcelA1(std::string_view ref, int64_t* col, int64_t* row);
std::string colNumToLetters(int64_t n);

// Whether the text reads as a floating-point number: decimal or exponent notation, hexadecimal
// floating-point notation, or inf, infinity and nan in any case; an optional sign.
bool parseFloatText(std::string_view text, double* out);
// Whether the text reads as a whole number: an optional sign and decimal digits, in range.
bool parseIntText(std::string_view text, int64_t* out);

// Case-folded values already taken, for collectRowEntities.
using EntitySeenSet = std::unordered_set<std::string>;
void collectRowEntities(const std::vector<std::string>& cells, EntitySeenSet* seen,
                        std::vector<std::string>* values, size_t cap);
void collectRowEntities(const std::vector<SheetCell>& cells, EntitySeenSet* seen,
                        std::vector<std::string>* values, size_t cap);
std::vector<std::string> trimCells(const std::vector<std::string>& row);
bool rowHasNonEmpty(const std::vector<std::string>& row);

// ---- Spreadsheet extraction and sheet ranges ---------------------------------------------

// A lenient CSV record reader over bytes in memory: quoted fields may span lines, a doubled
// quote inside quotes is one quote, a stray quote is kept as a character, a quoted field still
// open at the end of the data ends there, empty lines are skipped and fields are not trimmed.
// Line ends are LF or CRLF (a CRLF reads as LF).
class CsvReader {
 public:
  CsvReader(std::string_view data, char delimiter) : reader_(data, delimiter) {}
  // The next record into *fields; false at the end of the data.
  bool next(std::vector<std::string>* fields);

 private:
  sheets::RecordReader reader_;
};

ExtractedFile extractCSVBytes(std::string_view fileName, std::string_view bytes,
                              const ExtractOptions& options);
core::Result<ExtractedFile> extractXLSXBytes(std::string_view fileName, std::string_view bytes,
                                             const ExtractOptions& options);
ExtractedFile buildSpreadsheetExtractedFile(std::string_view fileName,
                                            const std::vector<RawSheet>& sheets,
                                            const ExtractOptions& options);
core::Result<SpreadsheetRange> openCSVRange(std::string_view path, std::string_view bytes,
                                            int64_t startRow, int64_t endRow);
core::Result<SpreadsheetRange> openXLSXRange(std::string_view path, std::string_view bytes,
                                             std::string_view sheet, int64_t startRow,
                                             int64_t endRow);
std::string csvSheetTitle(std::string_view name);
std::string normalizeCSVLineEndings(std::string_view data);
char sniffDelimiter(std::string_view data, bool tsv);
std::string formatExcelSheetPrefix(std::string_view sheet);

inline constexpr int64_t kMaxRangeFileBytes = 67'108'864;
// The cell text a workbook range returns at most, headers included; past it cells are cut at a
// character boundary or left empty.
inline constexpr size_t kMaxRangeTextBytes = 16'777'216;

// ---- Word-processing documents ------------------------------------------------------------

core::Result<ExtractedFile> extractDOCXBytes(std::string_view fileName, std::string_view bytes,
                                             const ExtractOptions& options);

}  // namespace tessaron::extract

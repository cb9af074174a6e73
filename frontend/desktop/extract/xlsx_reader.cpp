// The workbook reader of local search over the shared spreadsheet reader: date styles, the date
// system and worksheet rows of an XLSX or XLSM package, read through the 128 MiB part limit and
// turned into display texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"

namespace tessaron::extract {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Lower-cases into a reused buffer; ASCII text, the common case, without decoding.
void lowerInto(std::string_view s, std::string* out) {
  out->assign(s);
  for (char& c : *out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      *out = core::ToLower(s);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// An exponent digit run as a bounded value; only its sign and rough size matter.
int64_t boundedExponent(std::string_view digits, bool negative) {
  int64_t e = 0;
  for (char c : digits) {
    if (!isDigit(c)) break;
    e = std::min<int64_t>(e * 10 + (c - '0'), 1'000'000);
  }
  return negative ? -e : e;
}

// Decimal syntax: digits with at most one point, at least one digit, then an optional exponent
// of "e" or "E", an optional sign and at least one digit. *magnitude receives the power of ten
// of the leading digit, so an out-of-range result can be told apart as huge or tiny.
bool validDecimal(std::string_view s, int64_t* magnitude) {
  size_t i = 0;
  int64_t intDigits = 0, leadingFractionZeros = 0;
  bool digits = false, point = false, nonZeroSeen = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c)) {
      digits = true;
      if (!point) {
        if (c != '0' || nonZeroSeen) {
          nonZeroSeen = true;
          ++intDigits;
        }
      } else if (!nonZeroSeen) {
        if (c == '0') {
          ++leadingFractionZeros;
        } else {
          nonZeroSeen = true;
        }
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size()) return false;
    for (size_t j = i; j < s.size(); ++j) {
      if (!isDigit(s[j])) return false;
    }
    exponent = boundedExponent(s.substr(i), neg);
  }
  *magnitude = (intDigits > 0 ? intDigits - 1 : -leadingFractionZeros - 1) + exponent;
  return true;
}

// Hexadecimal syntax after "0x": hex digits with at most one point, at least one digit, and a
// required "p" exponent with an optional sign and at least one decimal digit.
bool validHex(std::string_view s, int64_t* magnitude) {
  size_t i = 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (isHexDigit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits || i >= s.size() || (s[i] != 'p' && s[i] != 'P')) return false;
  ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    if (!isDigit(s[j])) return false;
  }
  *magnitude = boundedExponent(s.substr(i), neg);
  return true;
}

// Whether a lower-cased custom format code names a year or a day. Colour and condition tags in
// brackets ("[red]"), quoted literals ("0\" days\"") and escaped characters are text, not date
// parts: read as parts they would turn amounts such as "#,##0;[red]-#,##0" into dates.
bool hasDatePart(std::string_view code) {
  bool quoted = false;
  int bracket = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (bracket > 0) {
      if (c == ']') --bracket;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      ++bracket;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is a literal, a width or a fill
    } else if (c == 'y' || c == 'd') {
      return true;
    }
  }
  return false;
}

bool isBuiltInExcelDateFmt(int64_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

constexpr double kMaxSerialExclusive = 2'958'466;  // the day after 9999-12-31
// Column numbers past every real column keep this value, so arithmetic on them cannot overflow.
constexpr int64_t kColumnCeiling = int64_t{1} << 50;

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence, found by
// looking back from the cut rather than decoding all that comes before it: a long text named by
// thousands of cells is cut thousands of times.
size_t charBoundaryBefore(std::string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  size_t cut = max;
  size_t back = 0;
  while (cut > 0 && back < 4 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  return back < 4 ? cut : max;
}

int64_t nextNumber(int64_t n) { return n == std::numeric_limits<int64_t>::max() ? n : n + 1; }

}  // namespace

// ---- Numbers, dates, references -----------------------------------------------------------

bool parseIntText(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  bool neg = false;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (v > kMax + 1) return false;
    *out = v == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  } else {
    if (v > kMax) return false;
    *out = static_cast<int64_t>(v);
  }
  return true;
}

bool parseFloatText(std::string_view text, double* out) {
  if (text.empty()) return false;
  bool neg = false, sign = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    sign = true;
    body.remove_prefix(1);
  }
  if (body.empty()) return false;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (body[0] == 'i' || body[0] == 'I') {
    if (!equalFoldASCII(body, "inf") && !equalFoldASCII(body, "infinity")) return false;
    *out = neg ? -kInf : kInf;
    return true;
  }
  if (body[0] == 'n' || body[0] == 'N') {
    if (sign || !equalFoldASCII(body, "nan")) return false;
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  int64_t magnitude = 0;
  std::chars_format format = std::chars_format::general;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    body.remove_prefix(2);
    if (!validHex(body, &magnitude)) return false;
    format = std::chars_format::hex;
  } else if (!validDecimal(body, &magnitude)) {
    return false;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, format);
  if (end != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    v = magnitude > 0 ? kInf : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  *out = neg ? -v : v;
  return true;
}

std::string excelSerialToDateString(bool date1904, double serial) {
  double whole = std::floor(serial);
  if (!(whole >= -1e12 && whole <= 1e12)) whole = 0;  // callers pass (0, 2958466)
  int64_t base = date1904 ? core::DaysFromCivil(1904, 1, 1) : core::DaysFromCivil(1899, 12, 30);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  core::CivilFromDays(base + static_cast<int64_t>(whole), &year, &month, &day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buf;
}

bool parseExcelA1(std::string_view ref, int64_t* col, int64_t* row) {
  int64_t c = 0;
  size_t i = 0;
  for (; i < ref.size(); ++i) {
    char ch = ref[i];
    if (ch == '$') continue;
    int v = 0;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A' + 1;
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a' + 1;
    } else {
      break;
    }
    c = c >= kColumnCeiling / 26 ? kColumnCeiling : c * 26 + v;
  }
  if (c == 0) return false;
  while (i < ref.size() && ref[i] == '$') ++i;
  int64_t r = 0;
  if (!parseIntText(ref.substr(i), &r) || r <= 0) return false;
  *col = c;
  *row = r;
  return true;
}

std::string colNumToLetters(int64_t n) {
  if (n < 1) return "A";
  char buf[16];
  size_t at = sizeof buf;
  while (n > 0 && at > 0) {
    buf[--at] = static_cast<char>('A' + (n - 1) % 26);
    n = (n - 1) / 26;
  }
  return std::string(buf + at, sizeof buf - at);
}

// ---- Rows and distinct values -------------------------------------------------------------

std::vector<std::string> SheetRow::dense() const {
  std::vector<std::string> out(static_cast<size_t>(std::max(width, 0)));
  for (const SheetCell& c : cells) {
    if (c.col >= 1 && c.col <= width) out[static_cast<size_t>(c.col - 1)] = std::string(c.text);
  }
  return out;
}

namespace {

// One cell's part of collectRowEntities; false once the list is full.
bool collectEntity(std::string_view cell, EntitySeenSet* seen, std::vector<std::string>* values,
                   size_t cap, std::string* scratch) {
  if (values->size() >= cap) return false;
  std::string_view v = core::TrimSpace(cell);
  if (v.size() < 3 || v.size() > 64) return true;
  scratch->clear();
  std::string_view rest = v;
  if (!rest.empty() && rest[0] == '$') rest.remove_prefix(1);
  for (char ch : rest) {
    if (ch != ',') scratch->push_back(ch);
  }
  double ignored = 0;
  if (parseFloatText(*scratch, &ignored)) return true;
  lowerInto(v, scratch);
  if (seen->find(*scratch) != seen->end()) return true;
  seen->insert(*scratch);
  values->emplace_back(v);
  return true;
}

}  // namespace

void collectRowEntities(const std::vector<std::string>& cells, EntitySeenSet* seen,
                        std::vector<std::string>* values, size_t cap) {
  std::string scratch;
  for (const std::string& cell : cells) {
    if (!collectEntity(cell, seen, values, cap, &scratch)) return;
  }
}

void collectRowEntities(const std::vector<SheetCell>& cells, EntitySeenSet* seen,
                        std::vector<std::string>* values, size_t cap) {
  std::string scratch;
  for (const SheetCell& cell : cells) {
    if (!collectEntity(cell.text, seen, values, cap, &scratch)) return;
  }
}

std::vector<std::string> trimCells(const std::vector<std::string>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const std::string& c : row) out.emplace_back(core::TrimSpace(c));
  return out;
}

bool rowHasNonEmpty(const std::vector<std::string>& row) {
  for (const std::string& c : row) {
    if (!core::TrimSpace(c).empty()) return true;
  }
  return false;
}

void XlsxDateStyles::add(int64_t index) {
  if (index < 0) return;
  size_t i = static_cast<size_t>(index);
  if (i >= marks_.size()) marks_.resize(i + 1);
  if (!marks_[i]) {
    marks_[i] = true;
    ++count_;
  }
}

// ---- Cell values --------------------------------------------------------------------------

namespace {

// The display text of a cell. A shared-string cell gets a view into the table (*shared set),
// every other cell a view of *out, which holds its text.
std::string_view decodeCellView(std::string_view type, int64_t style, std::string_view value,
                                std::string_view inlineText, const XlsxDateStyles& styles,
                                bool date1904, const SharedStringTable& strings, std::string* out,
                                bool* shared) {
  out->clear();
  *shared = false;
  std::string_view v = core::TrimSpace(value);
  if (type == "b") {
    out->assign(v == "1" || equalFoldASCII(v, "true") ? "TRUE" : "FALSE");
  } else if (type == "e" || type == "str") {
    out->assign(v);
  } else if (type == "s") {
    int64_t index = 0;
    if (!parseIntText(v, &index) || index < 0 || static_cast<uint64_t>(index) >= strings.size()) {
      return {};
    }
    *shared = true;
    return core::TrimSpace(strings.at(static_cast<size_t>(index)));
  } else if (type == "inlineStr") {
    out->assign(core::TrimSpace(inlineText));
  } else if (!v.empty()) {
    double serial = 0;
    if (style >= 0 && styles.contains(style) && parseFloatText(v, &serial) && !std::isnan(serial) &&
        serial > 0 && serial < kMaxSerialExclusive) {
      *out = excelSerialToDateString(date1904, serial);
    } else {
      out->assign(v);
    }
  }
  return *out;
}

}  // namespace

std::string decodeXLSXCellValue(std::string_view type, int64_t style, std::string_view value,
                                std::string_view inlineText, const XlsxDateStyles& styles,
                                bool date1904, const SharedStringTable& strings) {
  std::string out;
  bool shared = false;
  return std::string(
      decodeCellView(type, style, value, inlineText, styles, date1904, strings, &out, &shared));
}

// ---- Worksheets ---------------------------------------------------------------------------

namespace {

class worksheetHandler : public sheets::WorksheetVisitor {
 public:
  worksheetHandler(RawSheet* sheet, const SharedStringTable& strings, const XlsxDateStyles& styles,
                   bool date1904, int64_t rowLimit, int64_t startRow, int64_t endRow,
                   XlsxCellCount* kept)
      : sheet_(sheet),
        strings_(strings),
        kept_(kept),
        styles_(styles),
        date1904_(date1904),
        rowLimit_(rowLimit),
        startRow_(startRow),
        endRow_(endRow),
        rangeMode_(startRow >= 1 && endRow >= startRow) {}

  void Row(const char* r) override { startRow(r); }
  // Cells count only inside a row.
  bool Cell(const sheets::CellStart& start, bool inRow) override {
    if (!inRow) return false;
    startCell(start);
    return true;
  }
  void CellEnd(const sheets::CellText& text) override { endCell(text.value, text.inlineText); }
  void RowEnd() override { endRow(); }

  void finish() {
    std::stable_sort(sheet_->rows.begin(), sheet_->rows.end(),
                     [](const SheetRow& a, const SheetRow& b) { return a.rowNum < b.rowNum; });
  }

 private:
  void startRow(const char* rowAttr) {
    count_ = 0;
    sorted_ = true;
    int64_t r = 0;
    if (parseIntText(rowAttr == nullptr ? std::string_view() : rowAttr, &r) && r > 0) {
      rowNum_ = r;
    } else {
      rowNum_ = nextNumber(rowNum_);
    }
    rowMaxCol_ = 0;
    col_ = 0;
  }

  void startCell(const sheets::CellStart& start) {
    std::string_view ref = start.ref, style = start.style, type = start.type;
    const bool haveRef = start.hasRef, haveStyle = start.hasStyle;
    type_.assign(type);
    style_ = -1;
    if (haveStyle && !parseIntText(style, &style_)) style_ = 0;
    int64_t c = 0, r = 0;
    if (haveRef && parseExcelA1(ref, &c, &r)) {
      col_ = c;
      rowNum_ = r;
    } else {
      col_ = std::min(col_ + 1, kColumnCeiling);
    }
  }

  // A cell of the row being read: a shared string stays a view into the table, any other text
  // is held here until the row is kept.
  struct pendingCell {
    int col = 0;
    bool shared = false;
    std::string_view view;
    std::string own;
    std::string_view text() const { return shared ? view : std::string_view(own); }
  };

  void endCell(std::string_view value, std::string_view inlineText) {
    bool shared = false;
    std::string_view text = decodeCellView(type_, style_, value, inlineText, styles_, date1904_,
                                           strings_, &display_, &shared);
    if (text.size() > kMaxCellTextBytes)
      text = text.substr(0, charBoundaryBefore(text, kMaxCellTextBytes));
    // Past the widest column a workbook can have the cell is dropped, so a malformed reference
    // cannot make a row of unbounded width.
    if (!text.empty() && col_ > 0 && col_ <= kMaxXLSXColumn) {
      int col = static_cast<int>(col_);
      if (count_ == cells_.size()) cells_.emplace_back();
      if (count_ > 0 && col <= cells_[count_ - 1].col) sorted_ = false;
      pendingCell& c = cells_[count_];
      c.col = col;
      c.shared = shared;
      if (shared) {
        c.view = text;
      } else {
        c.own.assign(text);
      }
      ++count_;
      rowMaxCol_ = std::max(rowMaxCol_, col);
    }
  }

  // Cells arrive in column order almost always; otherwise they are sorted here once, and of
  // two cells in one column the later one stays.
  void normalizeRowCells() {
    if (sorted_) return;
    auto end = cells_.begin() + static_cast<std::ptrdiff_t>(count_);
    std::stable_sort(cells_.begin(), end,
                     [](const pendingCell& a, const pendingCell& b) { return a.col < b.col; });
    size_t out = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (out > 0 && cells_[out - 1].col == cells_[i].col) {
        std::swap(cells_[out - 1], cells_[i]);
        continue;
      }
      if (out != i) std::swap(cells_[out], cells_[i]);
      ++out;
    }
    count_ = out;
  }

  // The row's cells as the sheet keeps them, counted against the workbook's cell budget; false
  // (the read failed) once past it.
  bool rowCells(std::vector<SheetCell>* out) {
    if (kept_ != nullptr) {
      kept_->kept += static_cast<int64_t>(count_);
      if (kept_->kept > kept_->max) {
        failure = core::Errorf("%w: more than %d cells", ErrUnsupportedFileFormat, kept_->max);
        return false;
      }
    }
    out->clear();
    out->reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
      const pendingCell& c = cells_[i];
      out->push_back(SheetCell{c.col, c.shared ? c.view : sheet_->keep(c.own)});
    }
    return true;
  }

  void endRow() {
    if (rowNum_ <= 0 || count_ == 0) return;
    normalizeRowCells();
    sheet_->totalRows = std::max(sheet_->totalRows, rowNum_);
    sheet_->maxCol = std::max(sheet_->maxCol, rowMaxCol_);
    if (rowNum_ == 1) {
      std::vector<SheetCell> header;
      if (!rowCells(&header)) return;
      sheet_->headers.assign(static_cast<size_t>(rowMaxCol_), std::string_view());
      for (const SheetCell& c : header) sheet_->headers[static_cast<size_t>(c.col - 1)] = c.text;
    }
    if (rangeMode_) {
      if (rowNum_ >= startRow_ && rowNum_ <= endRow_) keep();
      return;
    }
    if (rowNum_ <= 1) return;
    for (size_t i = 0; i < count_; ++i) {
      if (!collectEntity(cells_[i].text(), &seen_, &sheet_->entities, kMaxDistinctValues,
                         &entityScratch_)) {
        break;
      }
    }
    bool room = rowLimit_ <= 0 || static_cast<int64_t>(sheet_->rows.size()) < rowLimit_;
    if (room && hasNonBlank()) keep();
  }

  bool hasNonBlank() const {
    for (size_t i = 0; i < count_; ++i) {
      if (!core::TrimSpace(cells_[i].text()).empty()) return true;
    }
    return false;
  }

  void keep() {
    SheetRow row{rowNum_, rowMaxCol_, {}};
    if (rowCells(&row.cells)) sheet_->rows.push_back(std::move(row));
  }

  RawSheet* sheet_;
  const SharedStringTable& strings_;
  XlsxCellCount* kept_;
  const XlsxDateStyles& styles_;
  const bool date1904_;
  const int64_t rowLimit_, startRow_, endRow_;
  const bool rangeMode_;

  int64_t rowNum_ = 0;
  int64_t col_ = 0;
  int rowMaxCol_ = 0;
  std::vector<pendingCell> cells_;  // the current row; only the first count_ are in use
  size_t count_ = 0;
  bool sorted_ = true;
  std::string type_;
  int64_t style_ = -1;
  std::string display_;
  std::string entityScratch_;
  EntitySeenSet seen_;
};

}  // namespace

// The cell formats that are date styles: a built-in date format, or a custom one declared before
// the record whose code names a year or a day and no currency.
XlsxDateStyles dateStylesOf(const sheets::Styles& styles) {
  XlsxDateStyles out;
  std::unordered_set<int64_t> customDates;
  std::string code;
  size_t declared = 0;
  for (size_t index = 0; index < styles.cellFormats.size(); ++index) {
    const sheets::Styles::CellFormat& xf = styles.cellFormats[index];
    for (; declared < xf.numFmtsBefore; ++declared) {
      const sheets::Styles::NumFmt& f = styles.numFmts[declared];
      int64_t id = 0;
      if (!parseIntText(f.id, &id)) id = 0;
      lowerInto(f.code, &code);
      if (hasDatePart(code) && code.find('$') == std::string::npos) customDates.insert(id);
    }
    int64_t fmt = 0;
    if (!parseIntText(xf.numFmtID, &fmt)) fmt = 0;
    if (isBuiltInExcelDateFmt(fmt) || customDates.count(fmt) != 0) {
      out.add(static_cast<int64_t>(index));
    }
  }
  return out;
}

bool date1904Of(const sheets::Workbook& wb) {
  for (const std::string& v : wb.date1904()) {
    if (v == "1" || equalFoldASCII(v, "true")) return true;
  }
  return false;
}

core::Result<RawSheet> parseXLSXSheetXML(const sheets::Workbook& wb, int64_t part,
                                         std::string_view name,
                                         std::shared_ptr<const SharedStringTable> strings,
                                         const XlsxDateStyles& styles, bool date1904,
                                         int64_t rowLimit, int64_t startRow, int64_t endRow,
                                         XlsxCellCount* cells) {
  RawSheet sheet;
  sheet.name = std::string(name);
  if (!strings) strings = std::make_shared<const SharedStringTable>();
  sheet.shared = strings;
  worksheetHandler h(&sheet, *strings, styles, date1904, rowLimit, startRow, endRow, cells);
  // Phonetic runs of inline strings are kept as text, as the cell holds them.
  if (core::Error err = wb.ReadWorksheet(part, h, {.phoneticInline = true})) return err;
  h.finish();
  return sheet;
}

// ---- The workbook -------------------------------------------------------------------------

core::Result<std::vector<RawSheet>> parseXLSXSheets(std::string_view bytes, int64_t rowLimit,
                                                    std::string_view sheetName, int64_t startRow,
                                                    int64_t endRow) {
  auto wb = sheets::Workbook::Open(bytes, {.partBytes = kMaxZipPartBytes,
                                           .maxSheetEntries = kMaxXLSXSheetEntries,
                                           .missingWorkbookBase = ErrUnsupportedFileFormat});
  if (!wb.ok()) return wb.error();
  std::vector<RawSheet> out;
  if (wb->sheets().empty()) return out;
  if (core::Error err = wb->ReadSharedParts()) return err;
  const bool date1904 = date1904Of(*wb);
  const XlsxDateStyles styles = dateStylesOf(wb->styles());
  std::shared_ptr<const SharedStringTable> strings = wb->sharedStrings();

  std::set<int64_t> readParts;
  XlsxCellCount kept;
  for (size_t i = 0; i < wb->sheets().size(); ++i) {
    const sheets::SheetEntry& entry = wb->sheets()[i];
    if (!sheetName.empty() && !core::EqualFold(entry.name, sheetName)) continue;
    int64_t index = wb->WorksheetPart(i);
    if (index < 0) continue;
    // A part that an earlier sheet entry named is not read again: it would add nothing but its
    // cost, which a workbook of many entries naming one part multiplies.
    if (!readParts.insert(index).second) continue;
    auto sheet = parseXLSXSheetXML(*wb, index, entry.name, strings, styles, date1904, rowLimit,
                                   startRow, endRow, &kept);
    if (!sheet.ok()) return sheet.error();
    out.push_back(std::move(*sheet));
    if (!sheetName.empty()) break;
  }
  if (!sheetName.empty() && out.empty()) {
    return core::Errorf("%w: sheet %q not found", ErrNotFound, sheetName);
  }
  return out;
}

}  // namespace tessaron::extract

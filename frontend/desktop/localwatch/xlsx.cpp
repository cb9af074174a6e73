// The XLSX reader of the dashboards over the shared spreadsheet reader: the styles' number
// formats, the date system and the cells of the dashboard model, with the per-entry limit and
// the parse budget of one parse.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/sheets/sheets.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {

namespace {

// A whole number as the system reads one: an optional sign and decimal digits, within 64 bits.
bool ParseWhole(std::string_view s, int64_t* out) {
  // std::from_chars takes a leading minus but no plus, so one plus is removed here. "+-5" has to
  // be refused by itself, or the rest would read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return false;
  }
  // Trailing text fails the read after *out has been written: "12a" stores 12 and returns false. A
  // caller that goes on using the value must put its default back.
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseWhole(const char* s, int64_t* out) {
  return s != nullptr && ParseWhole(std::string_view(s), out);
}

// A decimal number as stored in a cell value: finite, within a double.
bool ParseDouble(std::string_view s, double* out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  // from_chars also accepts "nan" and "inf"; the finite test turns them down, and buildXLSXCell
  // then files such a value as text.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

// Turns the events of one worksheet into cells of sheet_. Row and Cell settle position, type and
// style, which wait in the fields until CellEnd brings the texts. The strings, styles and budget
// are held by reference and must outlive the handler.
class WorksheetHandler : public sheets::WorksheetVisitor {
 public:
  WorksheetHandler(ParsedSheet& sheet, const SharedStrings& strings,
                   const std::vector<XlsxStyleInfo>& styles, bool date1904, ParseBudget& budget)
      : sheet_(sheet), strings_(strings), styles_(styles), date1904_(date1904), budget_(budget) {}

  void Row(const char* r) override {
    int64_t n = 0;
    if (ParseWhole(r, &n) && n > 0) {
      row_ = n;
    } else {
      // A row without a usable number follows the one before it, so 8 comes after 7. The count
      // stops one past kMaxRowNumber, where FileCell drops the cells and adding one cannot
      // overflow.
      row_ = row_ < kMaxRowNumber ? row_ + 1 : kMaxRowNumber + 1;
    }
    lastCol_ = 0;
  }

  // A cell directly in sheetData counts too, in the current row.
  bool Cell(const sheets::CellStart& start, bool) override {
    type_.assign(start.type);
    int64_t style = -1;
    if (!start.hasStyle || !ParseWhole(start.style, &style)) style = -1;
    style_ = style;
    A1Ref ref = parseA1Ref(start.ref);
    // The cell's own reference beats the row around it: B2 inside row 8 is filed at row 2. Without
    // one, the cell goes one column right of the last, in row 1 if no row has begun.
    if (ref.ok) {
      cellCol_ = ref.col;
      cellRow_ = ref.row;
    } else {
      cellCol_ = lastCol_ + 1;
      cellRow_ = std::max<int64_t>(row_, 1);
    }
    lastCol_ = cellCol_;
    return true;
  }

  void CellEnd(const sheets::CellText& text) override {
    FileCell(text.value, text.formula, text.inlineText);
  }
  void RowEnd() override {}

 private:
  void FileCell(std::string_view value, std::string_view formula, std::string_view inlineText) {
    // Nothing beyond the widest sheet is kept, so one far reference cannot widen every row.
    if (cellCol_ > kMaxColumns || cellRow_ > kMaxRowNumber) return;
    ParsedCell cell;
    if (!buildXLSXCell(static_cast<int>(cellRow_), static_cast<int>(cellCol_), type_, style_, value,
                       formula, inlineText, strings_, styles_, date1904_, scratch_, cell)) {
      return;
    }
    // Tested before counting, so a maximum of 39 stores 39 cells and the 40th sets the failure.
    // Cells dropped earlier use no budget, while two cells at one reference count twice.
    if (budget_.cells >= budget_.maxCells) {
      failure = errCellBudget(budget_);
      return;
    }
    ++budget_.cells;
    sheet_.setCell(cell);
  }

  ParsedSheet& sheet_;
  const SharedStrings& strings_;
  const std::vector<XlsxStyleInfo>& styles_;
  bool date1904_;
  ParseBudget& budget_;
  // Reused from cell to cell to spare fresh strings; FileCell stores each cell before the next one
  // is built.
  CellScratch scratch_;

  int64_t row_ = 0;
  int64_t lastCol_ = 0;
  int64_t cellRow_ = 0;
  int64_t cellCol_ = 0;
  int64_t style_ = -1;
  std::string type_;
};

}  // namespace

// Four times the bound, but at least 128 MiB: 16 MiB gives 128 MiB and 64 MiB gives 256 MiB. A
// bound too large to multiply saturates instead of wrapping to a small limit.
uint64_t xlsxEntryLimit(int64_t byteBound) {
  constexpr uint64_t kFloor = 128ull << 20;
  if (byteBound <= 0) return kFloor;
  uint64_t b = static_cast<uint64_t>(byteBound);
  if (b > UINT64_MAX / 4) return UINT64_MAX;
  return std::max(kFloor, 4 * b);
}

uint64_t xlsxInflateLimit(int64_t byteBound) {
  const uint64_t entry = xlsxEntryLimit(byteBound);
  return entry > UINT64_MAX / 4 ? UINT64_MAX : 4 * entry;
}

void populateStringCell(ParsedCell& cell, std::string_view text) {
  cell.Display = text;
  cell.Raw = text;
  // The date test goes first, and date text gets no Numeric. Text that is neither keeps the format
  // its style gave it.
  if (looksLikeDateText(text)) {
    cell.IsDate = true;
    cell.Format = cellFormatDate;
  } else if (std::optional<RecognisedNumber> n = parseFormattedNumber(text)) {
    cell.Numeric = n->value;
    cell.Format = n->kind;
    cell.CurrencySym = n->currencySym;
  }
}

// Returns false when there is nothing to store, and out may then be partly filled. A cell with a
// formula but no result can still be stored with an empty Display.
bool buildXLSXCell(int row, int col, std::string_view type, int64_t styleIndex,
                   std::string_view value, std::string_view formula, std::string_view inlineText,
                   const SharedStrings& strings, const std::vector<XlsxStyleInfo>& styles,
                   bool date1904, CellScratch& scratch, ParsedCell& out) {
  out = ParsedCell();
  out.Row = row;
  out.Col = col;
  std::string_view f = trimSpace(formula);
  bool hasFormula = !f.empty();
  if (hasFormula) {
    if (f.front() == '=') f.remove_prefix(1);
    scratch.formula.assign("=");
    scratch.formula.append(f);
    out.Formula = scratch.formula;
  }
  const XlsxStyleInfo* style = nullptr;
  // An index outside the table leaves style null, and a number is then shown as General.
  if (styleIndex >= 0 && styleIndex < static_cast<int64_t>(styles.size())) {
    style = &styles[static_cast<size_t>(styleIndex)];
    out.Format = style->kind;
    out.CurrencySym = style->currencySym;
  }
  std::string_view v = trimSpace(value);
  // The type letter decides; most cells have none or "n".
  char t1 = type.size() == 1 ? type[0] : '\0';
  bool stringType = t1 == 's' || type == "str" || type == "inlineStr";
  if (t1 == 'b') {
    // A boolean or an error without a value is dropped even when it has a formula, unlike strings
    // and numbers.
    if (v.empty()) return false;
    std::string_view text = (v == "1" || core::EqualFold(v, "true")) ? "TRUE" : "FALSE";
    out.Display = out.Raw = text;
    return true;
  }
  if (t1 == 'e') {
    if (v.empty()) return false;
    out.Display = out.Raw = v;
    return true;
  }
  if (stringType) {
    std::string_view text;
    if (t1 == 's') {
      int64_t idx;
      if (!ParseWhole(v, &idx) || idx < 0 || idx >= static_cast<int64_t>(strings.size())) {
        return false;
      }
      text = trimSpace(strings.at(static_cast<size_t>(idx)));
    } else if (type == "str") {
      text = v;
    } else {
      text = trimSpace(inlineText);
    }
    if (text.empty() && !hasFormula) return false;
    populateStringCell(out, text);
    return true;
  }
  if (v.empty()) {
    if (!hasFormula) return false;
    return true;
  }
  double x;
  // Values of type "d" also arrive here, so "2024-03-31" fails as a number and is recognised as
  // date text.
  if (!ParseDouble(v, &x)) {
    populateStringCell(out, v);
    return true;
  }
  out.Raw = v;
  CellFormatKind kind = style != nullptr ? style->kind : cellFormatGeneral;
  switch (kind) {
    case cellFormatDate:
      out.IsDate = true;
      out.Format = cellFormatDate;
      scratch.display = excelSerialToDateString(date1904, x);
      break;
    case cellFormatPercent:
      // The file stores a fraction: 0.125 becomes 12.5, the same scale that the text "12.5%" gets
      // in populateStringCell.
      out.Numeric = cleanFloat(x * 100);
      out.Format = cellFormatPercent;
      scratch.display.clear();
      appendTableCellNumber(&scratch.display, cellFormatPercent, "", *out.Numeric);
      break;
    case cellFormatCurrency:
      // Format and CurrencySym were already copied from the style above.
      out.Numeric = cleanFloat(x);
      scratch.display.clear();
      appendTableCellNumber(&scratch.display, cellFormatCurrency, out.CurrencySym, *out.Numeric);
      break;
    default:
      out.Numeric = cleanFloat(x);
      scratch.display.clear();
      appendTableCellNumber(&scratch.display, kind, "", *out.Numeric);
      break;
  }
  out.Display = scratch.display;
  return true;
}

core::Result<ParsedWorkbook> parseXLSXBytes(std::string_view data, int64_t byteBound,
                                            ParseBudget* budget) {
  ParseBudget ownBudget;
  if (budget == nullptr) budget = &ownBudget;
  const uint64_t inflateLimit =
      budget->maxInflatedBytes > 0 ? budget->maxInflatedBytes : xlsxInflateLimit(byteBound);
  core::Result<sheets::Workbook> wb =
      sheets::Workbook::Open(data, {.partBytes = xlsxEntryLimit(byteBound),
                                    .totalBytes = inflateLimit,
                                    .tooMuchInflated = errInflateBudget(inflateLimit),
                                    .maxSheetEntries = kMaxSheetEntriesPerParse,
                                    .maxSharedStrings = budget->maxSharedStrings,
                                    .tooManySharedStrings = errSharedStringBudget(*budget),
                                    .missingWorkbookBase = zipxml::ErrFormat});
  if (!wb.ok()) return wb.error();
  // A workbook without sheets is reported before the shared parts are read, so a fault in those
  // cannot hide it.
  if (wb->sheets().empty()) return ErrNoSheets;
  if (core::Error err = wb->ReadSharedParts()) return err;

  // A later date1904 attribute overrides an earlier one.
  bool date1904 = false;
  for (const std::string& v : wb->date1904()) {
    std::string flag = toLower(trimSpace(v));
    date1904 = flag == "1" || flag == "true";
  }
  // A custom code, wherever the styles part declares it, overrides its id's built-in meaning.
  std::unordered_map<int64_t, std::string_view> codes;
  for (const sheets::Styles::NumFmt& f : wb->styles().numFmts) {
    int64_t id;
    if (ParseWhole(f.id, &id)) codes[id] = f.code;
  }
  std::vector<XlsxStyleInfo> styles;
  styles.reserve(wb->styles().cellFormats.size());
  for (const sheets::Styles::CellFormat& xf : wb->styles().cellFormats) {
    int64_t id = 0;
    // One entry per cell format, even with an unreadable id, because cells address this table by
    // position. Id 0 stands in, and is set again since a failed read may have changed it.
    if (!ParseWhole(xf.numFmtID, &id)) id = 0;
    auto code = codes.find(id);
    styles.push_back(
        classifyExcelNumFmt(id, code == codes.end() ? std::string_view() : code->second));
  }
  const SharedStrings& strings = *wb->sharedStrings();

  ParsedWorkbook out;
  for (size_t i = 0; i < wb->sheets().size(); ++i) {
    const sheets::SheetEntry& meta = wb->sheets()[i];
    ParsedSheet sheet(meta.name, meta.hidden);
    sheet.sharePool(strings.pool());
    // A sheet without a part stays in the result, empty, so that names and sheets keep matching
    // positions. An error in one worksheet fails the whole parse.
    if (int64_t part = wb->WorksheetPart(i); part >= 0) {
      WorksheetHandler h(sheet, strings, styles, date1904, *budget);
      if (core::Error err = wb->ReadWorksheet(part, h, {})) return err;
    }
    sheet.finish();
    out.names.push_back(meta.name);
    out.sheets.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace tessaron::localwatch

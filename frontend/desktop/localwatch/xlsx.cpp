// The XLSX reader: five kinds of part (workbook, its relationships, shared strings, styles,
// worksheets), each streamed through the per-entry limit and never held whole.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {

namespace {

using zipxml::Attributes;

// A whole number as the system reads one: an optional sign and decimal digits, within 64 bits.
bool ParseWhole(std::string_view s, int64_t* out) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return false;
  }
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
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

std::string_view Attr(const Attributes& a, std::string_view local) {
  const char* v = a.Find(local);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

struct xlsxSheetMeta {
  std::string name;
  std::string relID;
  bool hidden = false;
};

class WorkbookHandler : public zipxml::Handler {
 public:
  std::vector<xlsxSheetMeta> sheets;
  bool date1904 = false;

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sheet") {
      xlsxSheetMeta m;
      bool haveID = false;
      for (size_t i = 0; i < attrs.size(); ++i) {
        Attributes::Attribute a = attrs[i];
        if (a.local == "id") {
          // The relationship id is namespaced; a plain "id" counts only until one turns up.
          if (!haveID || a.prefixed) m.relID = std::string(a.value);
          haveID = true;
        } else if (a.local == "name") {
          m.name = std::string(a.value);
        } else if (a.local == "state") {
          std::string state = toLower(trimSpace(a.value));
          m.hidden = state == "hidden" || state == "veryhidden";
        }
      }
      if (!m.name.empty() && sheets.size() < kMaxSheetEntriesPerParse) {
        sheets.push_back(std::move(m));
      }
    } else if (local == "workbookPr") {
      const char* v = attrs.Find("date1904");
      if (v != nullptr) {
        std::string flag = toLower(trimSpace(v));
        date1904 = flag == "1" || flag == "true";
      }
    }
  }
  void EndElement(std::string_view) override {}
  void Text(std::string_view) override {}
};

class RelsHandler : public zipxml::Handler {
 public:
  std::unordered_map<std::string, std::string> targets;

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local != "Relationship") return;
    std::string_view id = Attr(attrs, "Id");
    std::string_view target = Attr(attrs, "Target");
    if (!id.empty() && !target.empty()) targets[std::string(id)] = std::string(target);
  }
  void EndElement(std::string_view) override {}
  void Text(std::string_view) override {}
};

class SharedStringsHandler : public zipxml::Handler {
 public:
  SharedStringsHandler(sharedStrings& table, const parseBudget& budget)
      : table_(table), budget_(budget) {}

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sst") {
      int64_t n = 0;
      if (!reserved_ &&
          (ParseWhole(attrs.Find("uniqueCount"), &n) || ParseWhole(attrs.Find("count"), &n))) {
        if (n >= 1 && n <= 500000) {
          table_.spans.reserve(static_cast<size_t>(n));
          reserved_ = true;
        }
      }
    } else if (local == "si") {
      inItem_ = true;
      start_ = table_.pool->size();
    } else if (local == "rPh" && inItem_) {
      ++phonetic_;
    } else if (local == "t" && inItem_ && phonetic_ == 0) {
      inText_ = true;
    }
  }
  void EndElement(std::string_view local) override {
    if (local == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (local == "t") {
      inText_ = false;
    } else if (local == "si" && inItem_) {
      inItem_ = false;
      if (static_cast<int64_t>(table_.spans.size()) >= budget_.maxSharedStrings) {
        Fail(errSharedStringBudget(budget_));
        return;
      }
      table_.spans.emplace_back(start_, table_.pool->size() - start_);
    }
  }
  void Text(std::string_view text) override {
    if (inItem_ && inText_ && phonetic_ == 0) table_.pool->append(text);
  }

 private:
  sharedStrings& table_;
  const parseBudget& budget_;
  bool reserved_ = false;
  bool inItem_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
  uint64_t start_ = 0;
};

class StylesHandler : public zipxml::Handler {
 public:
  std::unordered_map<int64_t, std::string> codes;
  std::vector<int64_t> formatIDs;

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "numFmt") {
      int64_t id;
      if (ParseWhole(attrs.Find("numFmtId"), &id))
        codes[id] = std::string(Attr(attrs, "formatCode"));
    } else if (local == "cellXfs") {
      inCellXfs_ = true;
    } else if (local == "xf" && inCellXfs_) {
      int64_t id = 0;
      if (!ParseWhole(attrs.Find("numFmtId"), &id)) id = 0;
      formatIDs.push_back(id);
    }
  }
  void EndElement(std::string_view local) override {
    if (local == "cellXfs") inCellXfs_ = false;
  }
  void Text(std::string_view) override {}

 private:
  bool inCellXfs_ = false;
};

class WorksheetHandler : public zipxml::Handler {
 public:
  WorksheetHandler(parsedSheet& sheet, const sharedStrings& strings,
                   const std::vector<xlsxStyleInfo>& styles, bool date1904, parseBudget& budget)
      : sheet_(sheet), strings_(strings), styles_(styles), date1904_(date1904), budget_(budget) {}

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sheetData") {
      inData_ = true;
      return;
    }
    if (!inData_) return;
    if (local == "row") {
      int64_t r = 0;
      if (ParseWhole(attrs.Find("r"), &r) && r > 0) {
        row_ = r;
      } else {
        row_ = row_ < kMaxRowNumber ? row_ + 1 : kMaxRowNumber + 1;
      }
      lastCol_ = 0;
    } else if (local == "c") {
      value_.clear();
      formula_.clear();
      inline_.clear();
      // One pass over the attributes: this runs for every cell of the workbook.
      const char* r = nullptr;
      const char* s = nullptr;
      const char* t = nullptr;
      for (size_t i = 0; i < attrs.size(); ++i) {
        const char* name = attrs.name(i);
        // A one-letter name, or a prefixed one whose local part is one letter.
        char letter = name[0] != '\0' && name[1] == '\0' ? name[0] : 0;
        if (letter == 0 && name[0] != '\0' && name[1] != '\0') {
          std::string_view attr = zipxml::LocalName(name);
          if (attr.size() == 1) letter = attr[0];
        }
        const char* value = attrs.value(i);
        if (letter == 'r' && r == nullptr) r = value;
        if (letter == 's' && s == nullptr) s = value;
        if (letter == 't' && t == nullptr) t = value;
      }
      type_.assign(t == nullptr ? "" : t);
      int64_t style = -1;
      if (!ParseWhole(s, &style)) style = -1;
      style_ = style;
      a1Ref ref = parseA1Ref(r == nullptr ? std::string_view() : std::string_view(r));
      if (ref.ok) {
        cellCol_ = ref.col;
        cellRow_ = ref.row;
      } else {
        cellCol_ = lastCol_ + 1;
        cellRow_ = std::max<int64_t>(row_, 1);
      }
      lastCol_ = cellCol_;
      inCell_ = true;
    } else if (inCell_ && local == "v") {
      inValue_ = true;
    } else if (inCell_ && local == "f") {
      inFormula_ = true;
    } else if (inCell_ && local == "is") {
      inInline_ = true;
    } else if (local == "rPh" && inInline_) {
      ++phonetic_;
    } else if (local == "t" && inInline_ && phonetic_ == 0) {
      inText_ = true;
    }
  }

  void EndElement(std::string_view local) override {
    if (local == "sheetData") {
      inData_ = false;
    } else if (local == "v") {
      inValue_ = false;
    } else if (local == "f") {
      inFormula_ = false;
    } else if (local == "is") {
      inInline_ = false;
    } else if (local == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (local == "t") {
      inText_ = false;
    } else if (local == "c" && inCell_) {
      inCell_ = false;
      FileCell();
    }
  }

  void Text(std::string_view text) override {
    if (!inCell_) return;
    if (inValue_) {
      value_.append(text);
    } else if (inFormula_) {
      formula_.append(text);
    } else if (inInline_ && inText_ && phonetic_ == 0) {
      inline_.append(text);
    }
  }

 private:
  void FileCell() {
    // Nothing beyond the widest sheet is kept, so one far reference cannot widen every row.
    if (cellCol_ > kMaxColumns || cellRow_ > kMaxRowNumber) return;
    parsedCell cell;
    if (!buildXLSXCell(static_cast<int>(cellRow_), static_cast<int>(cellCol_), type_, style_,
                       value_, formula_, inline_, strings_, styles_, date1904_, scratch_, cell)) {
      return;
    }
    if (budget_.cells >= budget_.maxCells) {
      Fail(errCellBudget(budget_));
      return;
    }
    ++budget_.cells;
    sheet_.setCell(cell);
  }

  parsedSheet& sheet_;
  const sharedStrings& strings_;
  const std::vector<xlsxStyleInfo>& styles_;
  bool date1904_;
  parseBudget& budget_;
  cellScratch scratch_;

  bool inData_ = false;
  bool inCell_ = false;
  bool inValue_ = false;
  bool inFormula_ = false;
  bool inInline_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
  int64_t row_ = 0;
  int64_t lastCol_ = 0;
  int64_t cellRow_ = 0;
  int64_t cellCol_ = 0;
  int64_t style_ = -1;
  std::string type_;
  std::string value_;
  std::string formula_;
  std::string inline_;
};

core::Error ReadPart(const zipxml::Archive& archive, size_t index, uint64_t limit,
                     zipxml::Handler& handler) {
  core::Result<zipxml::Entry> entry = archive.Open(index, limit);
  if (!entry.ok()) return entry.error();
  return zipxml::ParseXML(*entry, handler);
}

}  // namespace

uint64_t xlsxEntryLimit(int64_t byteBound) {
  constexpr uint64_t kFloor = 128ull << 20;
  if (byteBound <= 0) return kFloor;
  uint64_t b = static_cast<uint64_t>(byteBound);
  if (b > UINT64_MAX / 4) return UINT64_MAX;
  return std::max(kFloor, 4 * b);
}

std::string normalizeZipEntryPath(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  return core::filepath::Clean(s);
}

std::string resolveWorksheetTarget(std::string_view target, int64_t position) {
  std::string t(target);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  std::string_view trimmed = trimSpace(t);
  if (trimmed.empty()) return core::Format("xl/worksheets/sheet%d.xml", position);
  if (trimmed.front() == '/') {
    std::string cleaned = core::filepath::Clean(trimmed);
    return cleaned.substr(1);
  }
  return core::filepath::Clean("xl/" + std::string(trimmed));
}

void populateStringCell(parsedCell& cell, std::string_view text) {
  cell.Display = text;
  cell.Raw = text;
  if (looksLikeDateText(text)) {
    cell.IsDate = true;
    cell.Format = cellFormatDate;
  } else if (std::optional<recognisedNumber> n = parseFormattedNumber(text)) {
    cell.Numeric = n->value;
    cell.Format = n->kind;
    cell.CurrencySym = n->currencySym;
  }
}

bool buildXLSXCell(int row, int col, std::string_view type, int64_t styleIndex,
                   std::string_view value, std::string_view formula, std::string_view inlineText,
                   const sharedStrings& strings, const std::vector<xlsxStyleInfo>& styles,
                   bool date1904, cellScratch& scratch, parsedCell& out) {
  out = parsedCell();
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
  const xlsxStyleInfo* style = nullptr;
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
  if (!ParseDouble(v, &x)) {
    populateStringCell(out, v);
    return true;
  }
  out.Raw = v;
  cellFormatKind kind = style != nullptr ? style->kind : cellFormatGeneral;
  switch (kind) {
    case cellFormatDate:
      out.IsDate = true;
      out.Format = cellFormatDate;
      scratch.display = excelSerialToDateString(date1904, x);
      break;
    case cellFormatPercent:
      out.Numeric = cleanFloat(x * 100);
      out.Format = cellFormatPercent;
      scratch.display.clear();
      appendTableCellNumber(&scratch.display, cellFormatPercent, "", *out.Numeric);
      break;
    case cellFormatCurrency:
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

core::Result<parsedWorkbook> parseXLSXBytes(std::string_view data, int64_t byteBound,
                                            parseBudget* budget) {
  parseBudget ownBudget;
  if (budget == nullptr) budget = &ownBudget;
  core::Result<zipxml::Archive> opened = zipxml::Archive::Open(data);
  if (!opened.ok()) return opened.error();
  const zipxml::Archive& archive = *opened;

  std::unordered_map<std::string, size_t> parts;
  for (size_t i = 0; i < archive.size(); ++i) {
    parts[toLower(normalizeZipEntryPath(archive.Name(i)))] = i;
  }
  auto find = [&](const std::string& name) -> std::optional<size_t> {
    auto it = parts.find(name);
    if (it == parts.end()) return std::nullopt;
    return it->second;
  };

  std::optional<size_t> workbookPart = find("xl/workbook.xml");
  if (!workbookPart) return core::Errorf("%w: missing xl/workbook.xml", zipxml::ErrFormat);
  uint64_t limit = xlsxEntryLimit(byteBound);

  WorkbookHandler workbook;
  if (core::Error err = ReadPart(archive, *workbookPart, limit, workbook)) return err;
  if (workbook.sheets.empty()) return ErrNoSheets;

  std::unordered_map<std::string, std::string> rels;
  if (std::optional<size_t> p = find("xl/_rels/workbook.xml.rels")) {
    RelsHandler h;
    if (ReadPart(archive, *p, limit, h).ok()) rels = std::move(h.targets);
  }

  sharedStrings strings;
  if (std::optional<size_t> p = find("xl/sharedstrings.xml")) {
    SharedStringsHandler h(strings, *budget);
    core::Error err = ReadPart(archive, *p, limit, h);
    if (core::Is(err, ErrFileTooLarge)) return err;
    if (err) strings = sharedStrings();
    strings.pool->shrink_to_fit();
  }

  std::vector<xlsxStyleInfo> styles;
  if (std::optional<size_t> p = find("xl/styles.xml")) {
    StylesHandler h;
    if (ReadPart(archive, *p, limit, h).ok()) {
      styles.reserve(h.formatIDs.size());
      for (int64_t id : h.formatIDs) {
        auto code = h.codes.find(id);
        styles.push_back(
            classifyExcelNumFmt(id, code == h.codes.end() ? std::string_view() : code->second));
      }
    }
  }

  parsedWorkbook out;
  int64_t position = 0;
  for (const xlsxSheetMeta& meta : workbook.sheets) {
    ++position;
    auto rel = rels.find(meta.relID);
    std::string target = rel == rels.end() ? std::string() : rel->second;
    std::optional<size_t> part = find(toLower(resolveWorksheetTarget(target, position)));
    if (!part) part = find(core::Format("xl/worksheets/sheet%d.xml", position));
    parsedSheet sheet(meta.name, meta.hidden);
    sheet.sharePool(strings.pool);
    if (part) {
      WorksheetHandler h(sheet, strings, styles, workbook.date1904, *budget);
      if (core::Error err = ReadPart(archive, *part, limit, h)) return err;
    }
    sheet.finish();
    out.names.push_back(meta.name);
    out.sheets.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace tessaron::localwatch

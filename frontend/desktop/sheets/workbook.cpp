// The parts of a workbook package, each streamed through the part limit and never held whole:
// the workbook, its relationships, the shared strings, the styles and the worksheets.
#include <algorithm>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/sheets/sheets.h"

namespace tessaron::sheets {

namespace {

using zipxml::Attributes;

// An absent attribute and an empty one look the same to callers of this; where the difference
// matters, Find is used directly.
std::string_view Attr(const Attributes& a, std::string_view local) {
  const char* v = a.Find(local);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// Elements are matched by local name wherever they stand in the part, with no check of what
// encloses them. Once the list of sheets is full, parsing goes on, so a later workbookPr is still
// seen.
class WorkbookHandler : public zipxml::Handler {
 public:
  WorkbookHandler(std::vector<SheetEntry>* sheets, std::vector<std::string>* date1904, size_t cap)
      : sheets_(sheets), date1904_(date1904), cap_(cap) {}

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sheet") {
      SheetEntry e;
      bool haveID = false;
      for (size_t i = 0; i < attrs.size(); ++i) {
        Attributes::Attribute a = attrs[i];
        if (a.local == "id") {
          // The relationship id is namespaced; a plain "id" counts only until one turns up.
          if (!haveID || a.prefixed) e.relID = std::string(a.value);
          // Set by plain and prefixed ids alike: the first plain one holds until a prefixed one
          // replaces it, and a plain one after that is ignored.
          haveID = true;
        } else if (a.local == "name") {
          e.name = std::string(a.value);
        } else if (a.local == "state") {
          std::string state = core::ToLower(core::TrimSpace(a.value));
          e.hidden = state == "hidden" || state == "veryhidden";
        }
      }
      // An unnamed entry uses up neither room under the cap nor a position, so the index of a
      // sheet here is the one WorksheetPart takes.
      if (!e.name.empty() && sheets_->size() < cap_) sheets_->push_back(std::move(e));
    } else if (local == "workbookPr") {
      if (const char* v = attrs.Find("date1904")) date1904_->emplace_back(v);
    }
  }
  void EndElement(std::string_view) override {}
  void Text(std::string_view) override {}

 private:
  std::vector<SheetEntry>* sheets_;
  std::vector<std::string>* date1904_;
  size_t cap_;
};

class RelsHandler : public zipxml::Handler {
 public:
  explicit RelsHandler(std::unordered_map<std::string, std::string>* rels) : rels_(rels) {}
  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local != "Relationship") return;
    std::string_view id = Attr(attrs, "Id"), target = Attr(attrs, "Target");
    // A repeated id keeps its last target. An incomplete relationship is left out, so a sheet that
    // refers to it is looked up by its position.
    if (!id.empty() && !target.empty()) (*rels_)[std::string(id)] = std::string(target);
  }
  void EndElement(std::string_view) override {}
  void Text(std::string_view) override {}

 private:
  std::unordered_map<std::string, std::string>* rels_;
};

// Whole numbers from 1 to 500,000 in the part's declared count reserve room, nothing more.
bool DeclaredCount(const char* v, size_t* n) {
  if (v == nullptr) return false;
  std::string_view s(v);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // At most seven digits can follow the optional plus sign, so the sum stays within 9,999,999 and
  // cannot overflow; the caller applies the narrower range.
  if (s.empty() || s.size() > 7) return false;
  size_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<size_t>(c - '0');
  }
  *n = out;
  return true;
}

// Text goes straight into the table's pool: "si" opens a string, each "t" inside it adds a piece,
// and the end of "si" finishes it. Rich text in several runs therefore joins into one string.
class SharedStringsHandler : public zipxml::Handler {
 public:
  SharedStringsHandler(SharedStrings* table, int64_t max) : table_(table), max_(max) {}

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sst") {
      size_t n = 0;
      // The second attribute is tried only when the first is absent or not a number; a first one
      // that is a number out of range reserves nothing. A false count costs little, as 500,000
      // entries of eight bytes are 4 MB.
      if (!reserved_ &&
          (DeclaredCount(attrs.Find("uniqueCount"), &n) ||
           DeclaredCount(attrs.Find("count"), &n)) &&
          n >= 1 && n <= 500'000) {
        table_->reserve(n);
        reserved_ = true;
      }
    } else if (local == "si") {
      // An "si" that starts inside another drops the text gathered so far, and the two yield one
      // string, since the outer end tag then finds no open item.
      table_->discardOpen();
      inItem_ = true;
      phonetic_ = 0;
    } else if (local == "t") {
      inText_ = true;
    } else if (local == "rPh" && inItem_) {
      ++phonetic_;
    }
  }
  void EndElement(std::string_view local) override {
    if (local == "si") {
      if (inItem_) {
        // Tested before the string is finished, so exactly max_ strings fit: with a limit of 2,
        // the end of the third one fails.
        if (static_cast<int64_t>(table_->size()) >= max_) {
          // The flag tells ReadSharedParts that this was the caller's limit and not a damaged
          // part; it returns the caller's error in place of the one given to Fail.
          overLimit = true;
          Fail(core::Error::New("too many shared strings"));
          return;
        }
        table_->finishOpen();
      }
      inItem_ = false;
    } else if (local == "t") {
      inText_ = false;
    } else if (local == "rPh" && inItem_ && phonetic_ > 0) {
      --phonetic_;
    }
  }
  void Text(std::string_view text) override {
    if (inItem_ && inText_ && phonetic_ == 0) table_->appendToOpen(text);
  }

  bool overLimit = false;

 private:
  SharedStrings* table_;
  int64_t max_;
  bool reserved_ = false;
  bool inItem_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
};

// Only "xf" records inside cellXfs are kept, because a cell's style index counts those alone;
// records in other groups, such as cellStyleXfs, would shift it.
class StylesHandler : public zipxml::Handler {
 public:
  explicit StylesHandler(Styles* styles) : styles_(styles) {}
  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "numFmt") {
      styles_->numFmts.push_back(
          {std::string(Attr(attrs, "numFmtId")), std::string(Attr(attrs, "formatCode"))});
    } else if (local == "cellXfs") {
      inCellXfs_ = true;
    } else if (local == "xf" && inCellXfs_) {
      // The size at this moment records how many formats came earlier in the part, so a caller can
      // choose whether a format declared later applies.
      styles_->cellFormats.push_back(
          {std::string(Attr(attrs, "numFmtId")), styles_->numFmts.size()});
    }
  }
  void EndElement(std::string_view local) override {
    if (local == "cellXfs") inCellXfs_ = false;
  }
  void Text(std::string_view) override {}

 private:
  Styles* styles_;
  bool inCellXfs_ = false;
};

// Turns the element stream into visitor calls. The flags say where the parser stands, and the
// three buffers gather the text of the current cell and are used again for the next one. Nothing
// outside sheetData gets through.
class WorksheetHandler : public zipxml::Handler {
 public:
  WorksheetHandler(WorksheetVisitor& v, const WorksheetOptions& o)
      : v_(v), phonetic_(o.phoneticInline) {}

  void StartElement(std::string_view local, const Attributes& attrs) override {
    if (local == "sheetData") {
      inData_ = true;
    } else if (!inData_) {
      return;
    } else if (local == "row") {
      v_.Row(attrs.Find("r"));
      // Set after the call, so that the cells that follow are reported as lying inside a row.
      inRow_ = true;
      Check();
    } else if (local == "c") {
      StartCell(attrs);
    } else if (!inCell_) {
      // Also covers a cell the visitor refused: its children set no flags and its text is not
      // copied.
      return;
    } else if (local == "v") {
      inValue_ = true;
    } else if (local == "f") {
      inFormula_ = true;
    } else if (local == "is") {
      inInline_ = true;
    } else if (local == "rPh" && inInline_) {
      ++rph_;
    } else if (local == "t" && inInline_ && (phonetic_ || rph_ == 0)) {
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
      // Only runs inside an inline string are counted at their start, so the end of one elsewhere
      // must not take the depth below zero.
      if (rph_ > 0) --rph_;
    } else if (local == "t") {
      inText_ = false;
    } else if (local == "c") {
      // The end of a refused cell, or of one outside sheetData, has no CellEnd to match.
      if (!inCell_) return;
      inCell_ = inValue_ = inFormula_ = inInline_ = false;
      // The views point into the buffers, which the next cell clears, so a visitor has to copy
      // what it wants to keep.
      v_.CellEnd({value_, formula_, inline_});
      Check();
    } else if (local == "row") {
      // A row that began outside sheetData was not reported, so its end is not either.
      if (!inRow_) return;
      inRow_ = false;
      v_.RowEnd();
      Check();
    }
  }

  void Text(std::string_view text) override {
    // Appending joins text that comes in several calls, as with the runs of an inline string:
    // "Hel" and "lo" give "Hello".
    if (!inCell_) return;
    if (inValue_) {
      value_.append(text);
    } else if (inFormula_) {
      formula_.append(text);
    } else if (inInline_ && inText_ && (phonetic_ || rph_ == 0)) {
      inline_.append(text);
    }
  }

 private:
  void StartCell(const Attributes& attrs) {
    value_.clear();
    formula_.clear();
    inline_.clear();
    // One pass over the attributes: this runs for every cell of the workbook.
    CellStart start;
    for (size_t i = 0; i < attrs.size(); ++i) {
      const char* name = attrs.name(i);
      // A one-letter name, or a prefixed one whose local part is one letter.
      char letter = name[0] != '\0' && name[1] == '\0' ? name[0] : 0;
      if (letter == 0 && name[0] != '\0' && name[1] != '\0') {
        std::string_view attr = zipxml::LocalName(name);
        if (attr.size() == 1) letter = attr[0];
      }
      std::string_view value = attrs.value(i);
      // The first match wins for each letter: r="A1" followed by x:r="B2" leaves A1. The has-flags
      // keep an empty attribute apart from an absent one.
      if (letter == 'r' && !start.hasRef) {
        start.ref = value;
        start.hasRef = true;
      } else if (letter == 's' && !start.hasStyle) {
        start.style = value;
        start.hasStyle = true;
      } else if (letter == 't' && !start.hasType) {
        start.type = value;
        start.hasType = true;
      }
    }
    // The visitor's answer decides whether everything up to the matching end tag is gathered or
    // skipped.
    inCell_ = v_.Cell(start, inRow_);
    Check();
  }

  // Runs after each visitor callback, so a failure set there reaches the parser at once and comes
  // back as the error of the read.
  void Check() {
    if (v_.failure) Fail(v_.failure);
  }

  WorksheetVisitor& v_;
  const bool phonetic_;
  bool inData_ = false, inRow_ = false, inCell_ = false;
  bool inValue_ = false, inFormula_ = false, inInline_ = false, inText_ = false;
  int rph_ = 0;
  std::string value_, formula_, inline_;
};

}  // namespace

// Backslashes are turned first, so that cleaning sees them as separators: "XL\a\..\Workbook.xml"
// becomes "XL/Workbook.xml" and then "xl/workbook.xml". Keys of the part table and names looked up
// in it must both have this form.
std::string NormalizePartName(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string clean = core::filepath::Clean(slashed);
  std::string_view v = clean;
  if (!v.empty() && v[0] == '/') v.remove_prefix(1);
  std::string out(v);
  for (char& c : out) {
    // The loop lowers ASCII only. At the first other byte the whole name goes to the full
    // conversion, taken from v, which the loop has not changed.
    if (static_cast<unsigned char>(c) >= 0x80) return core::ToLower(v);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ResolveWorksheetTarget(std::string_view target, int64_t position) {
  std::string t(target);
  std::replace(t.begin(), t.end(), '\\', '/');
  std::string_view trimmed = core::TrimSpace(t);
  if (trimmed.empty()) return core::Format("xl/worksheets/sheet%d.xml", position);
  // A relative target starts from the folder of the workbook part, so "worksheets/two.xml" becomes
  // "xl/worksheets/two.xml"; one with a leading slash starts from the root of the archive.
  if (trimmed[0] != '/') return NormalizePartName("xl/" + std::string(trimmed));
  return NormalizePartName(trimmed);
}

core::Result<Workbook> Workbook::Open(std::string_view bytes, Limits limits) {
  core::Result<zipxml::Archive> archive = zipxml::Archive::Open(bytes);
  if (!archive.ok()) return archive.error();
  Workbook wb(std::move(*archive), std::move(limits));
  for (size_t i = 0; i < wb.archive_.size(); ++i) {
    // Names that differ only in case, slashes or dot segments share one key, and the later entry
    // replaces the earlier.
    wb.parts_[NormalizePartName(wb.archive_.Name(i))] = static_cast<int64_t>(i);
  }
  int64_t index = wb.find("xl/workbook.xml");
  if (index < 0) {
    return core::Errorf("%w: missing xl/workbook.xml", wb.limits_.missingWorkbookBase);
  }
  // The handler writes directly into wb, so parsing has to be over before wb is moved into the
  // result. These bytes already count against the total budget.
  WorkbookHandler h(&wb.sheets_, &wb.date1904_, wb.limits_.maxSheetEntries);
  if (core::Error err = wb.readPart(index, h)) return err;
  return wb;
}

int64_t Workbook::find(const std::string& name) const {
  auto it = parts_.find(name);
  return it == parts_.end() ? -1 : it->second;
}

core::Error Workbook::overBudget() const {
  if (limits_.tooMuchInflated) return limits_.tooMuchInflated;
  return core::Error::New(
      core::Format("sheets: the workbook inflates past %d bytes", limits_.totalBytes));
}

core::Error Workbook::readPart(int64_t index, zipxml::Handler& handler) const {
  // Once the total is passed, this refuses each later read without opening anything; it also keeps
  // the subtraction below from wrapping.
  if (inflated_ > limits_.totalBytes) return overBudget();
  const uint64_t left = limits_.totalBytes - inflated_;
  // One byte past what is left tells a part that passes the budget from one that ends on it.
  const uint64_t limit = std::min(limits_.partBytes, left == UINT64_MAX ? left : left + 1);
  core::Result<zipxml::Entry> entry = archive_.Open(static_cast<size_t>(index), limit);
  if (!entry.ok()) return entry.error();
  core::Error err = zipxml::ParseXML(*entry, handler);
  // Counted even if parsing failed, because the work of inflating was done all the same.
  inflated_ += entry->Delivered();
  // Comes before err, since a part cut short by the budget would otherwise be reported as broken
  // XML.
  if (inflated_ > limits_.totalBytes) return overBudget();
  return err;
}

// Call this once, before WorksheetPart: without the relationships each sheet resolves by position
// alone, and a second call would append the strings and formats again.
core::Error Workbook::ReadSharedParts() {
  if (int64_t p = find("xl/_rels/workbook.xml.rels"); p >= 0) {
    RelsHandler h(&rels_);
    // A part that fails midway is emptied, so callers see the whole of it or nothing; the strings
    // and styles below are treated alike.
    if (readPart(p, h)) rels_.clear();
  }
  if (int64_t p = find("xl/sharedstrings.xml"); p >= 0) {
    SharedStringsHandler h(strings_.get(), limits_.maxSharedStrings);
    core::Error err = readPart(p, h);
    // Exceeding the caller's string limit ends the whole read here, before the styles.
    if (h.overLimit) return limits_.tooManySharedStrings;
    strings_->discardOpen();
    if (err) strings_->clear();
    strings_->shrinkToFit();
  }
  if (int64_t p = find("xl/styles.xml"); p >= 0) {
    StylesHandler h(&styles_);
    if (readPart(p, h)) styles_ = Styles();
  }
  // The parts above count as empty when they fail; one that passed the budget fails the read.
  if (inflated_ > limits_.totalBytes) return overBudget();
  return {};
}

// pos must be below sheets().size(), as it is not checked. Position 0 stands for sheet1.xml.
int64_t Workbook::WorksheetPart(size_t pos) const {
  const int64_t position = static_cast<int64_t>(pos) + 1;
  auto rel = rels_.find(sheets_[pos].relID);
  int64_t index =
      find(ResolveWorksheetTarget(rel == rels_.end() ? std::string_view() : rel->second, position));
  // Reached when a relationship names a part the archive lacks; with no relationship the first
  // lookup has already tried this same name.
  if (index < 0) index = find(core::Format("xl/worksheets/sheet%d.xml", position));
  return index;
}

core::Error Workbook::ReadWorksheet(int64_t part, WorksheetVisitor& visitor,
                                    const WorksheetOptions& options) const {
  // A new handler for each call starts with clear state, so the same part can be read again; each
  // reading is charged to the budget.
  WorksheetHandler h(visitor, options);
  return readPart(part, h);
}

}  // namespace tessaron::sheets

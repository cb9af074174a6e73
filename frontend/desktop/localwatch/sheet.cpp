// The compact sheet store. A cell is 32 bytes; its texts live in the sheet's arena (or in the
// workbook's shared-string pool); the rare formula and the rare currency symbol beyond the
// interned ones sit in side tables keyed by position.
#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {

constexpr uint32_t kRawIsDisplay = UINT32_MAX;
// A text this long does not fit the 32-bit length; it is cut at a character boundary. Only a
// part of several GiB, far past every default bound, could hold one.
constexpr size_t kMaxTextBytes = UINT32_MAX - 1;

constexpr uint8_t kKindMask = 0x07;
constexpr uint8_t kIsDate = 0x08;
constexpr uint8_t kHasNumber = 0x10;
constexpr uint8_t kHasFormula = 0x20;

constexpr uint8_t kNoSymbol = 0;
constexpr uint8_t kSideSymbol = 255;  // more distinct symbols than the index holds

uint64_t PositionKey(int row, int col) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 16) | static_cast<uint32_t>(col);
}

std::string_view Capped(std::string_view s) {
  return s.size() <= kMaxTextBytes ? s : s.substr(0, core::PrefixBytes(s, kMaxTextBytes));
}

// Append-only storage whose blocks never move, so views into it stay valid.
class textArena {
 public:
  // Copies a and b one after the other; returns where a begins.
  const char* Add(std::string_view a, std::string_view b) {
    size_t n = a.size() + b.size();
    if (n == 0) return nullptr;
    if (n > left_) {
      if (n > kBlock / 4) {
        blocks_.push_back(std::make_unique<char[]>(n));
        char* p = blocks_.back().get();
        Copy(p, a, b);
        return p;
      }
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      cur_ = blocks_.back().get();
      left_ = kBlock;
    }
    char* p = cur_;
    Copy(p, a, b);
    cur_ += n;
    left_ -= n;
    return p;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  static void Copy(char* p, std::string_view a, std::string_view b) {
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

}  // namespace

struct ParsedSheet::StoredCell {
  const char* text;     // Display's bytes, followed by Raw's when they differ
  uint32_t displayLen;  //
  uint32_t rawLen;      // kRawIsDisplay when Raw is Display
  double number;        // meaningful with kHasNumber
  int32_t row;
  uint16_t col;
  uint8_t bits;    // kind, date, number and formula flags
  uint8_t symbol;  // 1-based index into the interned symbols, kNoSymbol, or kSideSymbol
};

struct ParsedSheet::RowEntry {
  int32_t row;
  uint32_t count;
  bool sorted;        // cells ascending by column without repeats
  StoredCell* cells;  // contiguous, inside one of the store's blocks
};

struct ParsedSheet::CellStore {
  // Cells live in large blocks that never move, one row's cells side by side; the row being
  // filed is always the last thing in the last block, so it grows in place. There is no
  // allocation per row and nothing to copy as a sheet grows.
  class cellBlocks {
   public:
    // Room for one more cell after the n cells at `row`, which are the newest in the last block
    // (or n is 0). Returns where the row's cells are now.
    StoredCell* Grow(StoredCell* row, size_t n) {
      if (left_ > 0 && (n == 0 || row + n == cur_)) {
        if (n == 0) row = cur_;
        ++cur_;
        --left_;
        return row;
      }
      size_t size = std::max(kBlockCells, 2 * (n + 1));
      blocks_.push_back(std::make_unique_for_overwrite<StoredCell[]>(size));
      StoredCell* fresh = blocks_.back().get();
      if (n > 0) std::copy(row, row + n, fresh);
      cur_ = fresh + n + 1;
      left_ = size - n - 1;
      return fresh;
    }
    void Clear() {
      blocks_.clear();
      cur_ = nullptr;
      left_ = 0;
    }

   private:
    static constexpr size_t kBlockCells = 16384;  // 512 KiB
    std::vector<std::unique_ptr<StoredCell[]>> blocks_;
    StoredCell* cur_ = nullptr;
    size_t left_ = 0;
  };

  // Mutable: reading sorts a sheet that was filed out of order (see the class comment).
  mutable std::vector<RowEntry> rows;
  mutable cellBlocks blocks;
  mutable bool dirty = false;  // rows out of order or rows with unsorted cells
  mutable size_t cells = 0;
  textArena arena;
  std::shared_ptr<const std::string> pool;
  std::vector<std::string> symbols;  // interned currency symbols; index + 1 is stored
  std::unordered_map<uint64_t, std::string_view> formulas;
  std::unordered_map<uint64_t, std::string_view> sideSymbols;

  bool InPool(std::string_view s) const {
    if (!pool || s.empty()) return false;
    const char* b = pool->data();
    return s.data() >= b && s.data() + s.size() <= b + pool->size();
  }

  uint8_t Intern(std::string_view sym) {
    if (sym.empty()) return kNoSymbol;
    for (size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i] == sym) return static_cast<uint8_t>(i + 1);
    }
    if (symbols.size() + 1 >= kSideSymbol) return kSideSymbol;
    symbols.emplace_back(sym);
    return static_cast<uint8_t>(symbols.size());
  }
};

std::string ParsedCell::Ref() const { return makeA1Ref(Col, Row); }

ParsedSheet::ParsedSheet() : s_(std::make_unique<CellStore>()) {}
ParsedSheet::ParsedSheet(std::string name, bool hidden)
    : Name(std::move(name)), Hidden(hidden), s_(std::make_unique<CellStore>()) {}
ParsedSheet::ParsedSheet(ParsedSheet&&) noexcept = default;
ParsedSheet& ParsedSheet::operator=(ParsedSheet&&) noexcept = default;
ParsedSheet::~ParsedSheet() = default;

void ParsedSheet::sharePool(std::shared_ptr<const std::string> pool) { s_->pool = std::move(pool); }

bool ParsedSheet::setCell(const ParsedCell& in) {
  static_assert(sizeof(void*) != 8 || sizeof(StoredCell) == 32, "the cell budget counts on it");
  if (in.Row < 1 || in.Row > kMaxRowNumber || in.Col < 1 || in.Col > kMaxColumns) return false;
  CellStore& s = *s_;
  StoredCell c{};
  c.row = in.Row;
  c.col = static_cast<uint16_t>(in.Col);
  std::string_view display = Capped(in.Display);
  std::string_view raw = Capped(in.Raw);
  c.displayLen = static_cast<uint32_t>(display.size());
  bool same = raw.size() == display.size() && (raw.data() == display.data() || raw == display);
  if (same && raw.data() == display.data() && s.InPool(display)) {
    c.text = display.data();
    c.rawLen = kRawIsDisplay;
  } else if (same) {
    c.text = s.InPool(display) ? display.data() : s.arena.Add(display, {});
    c.rawLen = kRawIsDisplay;
  } else {
    c.text = s.arena.Add(display, raw);
    c.rawLen = static_cast<uint32_t>(raw.size());
  }
  c.bits = static_cast<uint8_t>(in.Format & kKindMask);
  if (in.IsDate) c.bits |= kIsDate;
  if (in.Numeric) {
    c.bits |= kHasNumber;
    c.number = *in.Numeric;
  }
  uint64_t key = PositionKey(in.Row, in.Col);
  if (!in.Formula.empty()) {
    std::string_view f = Capped(in.Formula);
    c.bits |= kHasFormula;
    s.formulas[key] = std::string_view(s.arena.Add(f, {}), f.size());
  }
  c.symbol = s.Intern(in.CurrencySym);
  if (c.symbol == kSideSymbol) {
    std::string_view sym = Capped(in.CurrencySym);
    s.sideSymbols[key] = std::string_view(s.arena.Add(sym, {}), sym.size());
  }

  if (!s.rows.empty() && in.Row == s.rows.back().row) {
    RowEntry& r = s.rows.back();
    StoredCell& last = r.cells[r.count - 1];
    if (last.col == c.col) {
      last = c;
    } else {
      if (c.col < last.col) {
        r.sorted = false;
        s.dirty = true;
      }
      r.cells = s.blocks.Grow(r.cells, r.count);
      r.cells[r.count++] = c;
      ++s.cells;
    }
  } else {
    // A new row; one before the last is filed as a row of its own and merged when read.
    if (!s.rows.empty() && in.Row < s.rows.back().row) s.dirty = true;
    StoredCell* at = s.blocks.Grow(nullptr, 0);
    *at = c;
    s.rows.push_back(RowEntry{in.Row, 1, true, at});
    ++s.cells;
  }
  MaxRow = std::max(MaxRow, in.Row);
  MaxCol = std::max(MaxCol, in.Col);
  return true;
}

void ParsedSheet::normalize() const {
  CellStore& s = *s_;
  if (!s.dirty) return;
  // Stable sorts keep the filing order among equal positions, so the last one filed wins.
  std::stable_sort(s.rows.begin(), s.rows.end(),
                   [](const RowEntry& a, const RowEntry& b) { return a.row < b.row; });
  // The cells are copied, row by row in order, into fresh blocks.
  CellStore::cellBlocks fresh;
  std::vector<RowEntry> merged;
  merged.reserve(s.rows.size());
  std::vector<StoredCell> line;
  size_t total = 0;
  for (size_t i = 0; i < s.rows.size();) {
    size_t j = i;
    bool sorted = true;
    line.clear();
    for (; j < s.rows.size() && s.rows[j].row == s.rows[i].row; ++j) {
      const RowEntry& r = s.rows[j];
      if (!r.sorted || (!line.empty() && r.cells[0].col <= line.back().col)) sorted = false;
      line.insert(line.end(), r.cells, r.cells + r.count);
    }
    if (!sorted) {
      std::stable_sort(line.begin(), line.end(),
                       [](const StoredCell& a, const StoredCell& b) { return a.col < b.col; });
      size_t out = 0;
      for (size_t k = 0; k < line.size(); ++k) {
        if (k + 1 < line.size() && line[k + 1].col == line[k].col) continue;
        line[out++] = line[k];
      }
      line.resize(out);
    }
    StoredCell* cells = nullptr;
    for (size_t k = 0; k < line.size(); ++k) {
      cells = fresh.Grow(cells, k);
      cells[k] = line[k];
    }
    merged.push_back(RowEntry{s.rows[i].row, static_cast<uint32_t>(line.size()), true, cells});
    total += line.size();
    i = j;
  }
  s.rows = std::move(merged);
  s.blocks = std::move(fresh);
  s.cells = total;
  s.dirty = false;
}

void ParsedSheet::finish() {
  normalize();
  s_->rows.shrink_to_fit();
}

size_t ParsedSheet::cellCount() const {
  normalize();
  return s_->cells;
}

size_t ParsedSheet::rowCount() const {
  normalize();
  return s_->rows.size();
}

ParsedSheet::RowView ParsedSheet::rowAt(size_t pos) const {
  normalize();
  const RowEntry& r = s_->rows.at(pos);
  return RowView(this, r.row, r.cells, r.count);
}

std::optional<ParsedSheet::RowView> ParsedSheet::findRow(int row) const {
  normalize();
  const auto& rows = s_->rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), row,
                             [](const RowEntry& r, int n) { return r.row < n; });
  if (it == rows.end() || it->row != row) return std::nullopt;
  return RowView(this, it->row, it->cells, it->count);
}

std::optional<ParsedCell> ParsedSheet::cellAt(int row, int col) const {
  std::optional<RowView> r = findRow(row);
  if (!r) return std::nullopt;
  return r->find(col);
}

ParsedCell ParsedSheet::view(const StoredCell& c) const {
  ParsedCell out;
  out.Row = c.row;
  out.Col = c.col;
  out.Display = std::string_view(c.text, c.displayLen);
  out.Raw =
      c.rawLen == kRawIsDisplay ? out.Display : std::string_view(c.text + c.displayLen, c.rawLen);
  if (c.displayLen == 0 && c.rawLen == kRawIsDisplay) out.Display = out.Raw = std::string_view();
  if ((c.bits & kHasNumber) != 0) out.Numeric = c.number;
  out.IsDate = (c.bits & kIsDate) != 0;
  out.Format = static_cast<CellFormatKind>(c.bits & kKindMask);
  if (c.symbol == kSideSymbol) {
    auto it = s_->sideSymbols.find(PositionKey(c.row, c.col));
    if (it != s_->sideSymbols.end()) out.CurrencySym = it->second;
  } else if (c.symbol != kNoSymbol) {
    out.CurrencySym = s_->symbols[c.symbol - 1];
  }
  if ((c.bits & kHasFormula) != 0) {
    auto it = s_->formulas.find(PositionKey(c.row, c.col));
    if (it != s_->formulas.end()) out.Formula = it->second;
  }
  return out;
}

ParsedCell ParsedSheet::RowView::cell(size_t i) const { return sheet_->view(cells_[i]); }

const ParsedSheet::StoredCell* ParsedSheet::RowView::findStored(int col) const {
  // Most rows are dense from column A: the cell of column c is then the c-th.
  if (col >= 1 && static_cast<size_t>(col) <= n_ && cells_[col - 1].col == col) {
    return &cells_[col - 1];
  }
  const StoredCell* end = cells_ + n_;
  const StoredCell* it = std::lower_bound(
      cells_, end, col, [](const StoredCell& c, int n) { return static_cast<int>(c.col) < n; });
  if (it == end || it->col != col) return nullptr;
  return it;
}

std::optional<ParsedCell> ParsedSheet::RowView::find(int col) const {
  const StoredCell* c = findStored(col);
  if (c == nullptr) return std::nullopt;
  return sheet_->view(*c);
}

std::optional<double> ParsedSheet::RowView::numberAt(int col) const {
  const StoredCell* c = findStored(col);
  if (c == nullptr || (c->bits & kHasNumber) == 0) return std::nullopt;
  return c->number;
}

}  // namespace tessaron::localwatch

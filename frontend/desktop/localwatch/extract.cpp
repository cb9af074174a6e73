// Dashboard extraction: the primary sheet, its header row and columns, the preview table, and
// the KPI cards and chart series of a key-value or a tabular layout.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {

constexpr size_t kMaxCards = 6;
constexpr size_t kMaxSeries = 2;
// A year of daily rows: the chart shows every row of a sheet of that size, and a longer one its
// latest (on a time axis) or first rows, named by the series' source range.
constexpr size_t kMaxPoints = 366;
constexpr size_t kMaxMetricColumns = 6;
// Only this many leading stored rows are scored as headers, so a header further down is not found.
constexpr size_t kHeaderCandidates = 12;

using RowView = ParsedSheet::RowView;

// True for any cell that shows something other than blanks, numbers and dates included, so callers
// that want words must also rule those out.
bool TextBearing(const ParsedCell& c) { return !trimSpace(c.Display).empty(); }
// A date that also carries a number counts as a number, which keeps the date, number and text
// tallies from overlapping.
bool IsDateCell(const ParsedCell& c) { return c.IsDate && !c.Numeric; }
// Chart values must pass this; an infinity or NaN is left out of the key-value series.
bool FiniteNumber(const ParsedCell& c) { return c.Numeric && std::isfinite(*c.Numeric); }
std::string Trimmed(std::string_view s) { return std::string(trimSpace(s)); }
std::string LowerTrimmed(std::string_view s) { return toLower(trimSpace(s)); }

// Matches substrings, not whole words, so "item" also accepts "items". The words are lower case,
// and callers lower the text first.
bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<ParsedCell> FirstNonEmptyCellInRow(const RowView& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    ParsedCell c = row.cell(i);
    if (TextBearing(c)) return c;
  }
  return std::nullopt;
}

// A date cell without a numeric value does not count as a number here.
bool RowHasNumber(const RowView& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (row.cell(i).Numeric) return true;
  }
  return false;
}

// Consecutive rows of the sheet by position, one of them possibly left out (the total row), so
// that the data and body rows of a large sheet are never copied into lists.
class rowSpan {
 public:
  rowSpan() = default;
  // The span covers positions begin up to but not including end. The skipped position is counted
  // from the start of the sheet, not of the span, and must lie inside the range because size()
  // subtracts one for it.
  rowSpan(const ParsedSheet* sheet, size_t begin, size_t end,
          std::optional<size_t> skip = std::nullopt)
      : sheet_(sheet), begin_(begin), end_(end), skip_(skip) {}
  size_t size() const { return end_ - begin_ - (skip_ ? 1 : 0); }
  bool empty() const { return size() == 0; }
  // Positions at or past the gap shift by one. With begin 1, end 6 and skip 3, the indices 0, 1,
  // 2, 3 give the positions 1, 2, 4, 5.
  RowView operator[](size_t i) const {
    size_t pos = begin_ + i;
    if (skip_ && pos >= *skip_) ++pos;
    return sheet_->rowAt(pos);
  }
  // Just enough for a range-based for loop. It points at the span, so the span must outlive the
  // loop.
  class iterator {
   public:
    iterator(const rowSpan* span, size_t i) : span_(span), i_(i) {}
    RowView operator*() const { return (*span_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const rowSpan* span_;
    size_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  // The span without its row at index i (an index of this span).
  rowSpan without(size_t i) const { return rowSpan(sheet_, begin_, end_, begin_ + i); }

 private:
  const ParsedSheet* sheet_ = nullptr;
  size_t begin_ = 0, end_ = 0;
  std::optional<size_t> skip_;
};

// Everything the layouts need about the sheet once the header row is known.
struct layout {
  // Borrowed from the caller, which must keep the sheet alive while the layout is in use.
  const ParsedSheet* sheet;
  std::string sheetName;
  std::string fileName;
  rowSpan dataRows;
  // Sheet column numbers counted from 1, in ascending order. The headers run parallel to this
  // list, so one index serves both.
  std::vector<int> activeCols;
  std::vector<std::string> headers;
};

// Tallies for one active column over the non-blank body cells. The numeric, date and text counts
// add up to nonEmptyCount, while periodCount overlaps them: it takes in dates and text that looks
// like a period.
struct columnProfile {
  size_t colIdx = 0;
  int excelCol = 0;
  std::string header;
  int nonEmptyCount = 0;
  int numericCount = 0;
  int dateCount = 0;
  int periodCount = 0;
  int textCount = 0;
  CellFormatKind dominantFormat = cellFormatGeneral;
  std::string currencySym;
  bool isIDLike = false;
};

// A column is active if the header or a data row stores a cell in it, even a blank one. A header
// in A and C with a stray value in D gives 1, 3, 4. Rows above the header play no part, so a wide
// title block adds no columns.
std::vector<int> collectActiveColumns(const ParsedSheet& sheet, const RowView& header,
                                      const rowSpan& dataRows) {
  // Columns count from 1, so the extra slot lets the column number be the index; slot 0 stays
  // unused.
  std::vector<bool> seen(static_cast<size_t>(sheet.MaxCol) + 1, false);
  auto mark = [&](const RowView& r) {
    for (size_t i = 0; i < r.size(); ++i) seen[static_cast<size_t>(r.cell(i).Col)] = true;
  };
  mark(header);
  for (const RowView& r : dataRows) mark(r);
  std::vector<int> cols;
  for (size_t c = 1; c < seen.size(); ++c) {
    if (seen[c]) cols.push_back(static_cast<int>(c));
  }
  return cols;
}

// Decides whether rows are separate measures (label, value) rather than records of a table. The
// tallies must first look right, and then either the header words or the mix of formats must
// confirm it.
bool isKeyValueLayout(const layout& l) {
  if (l.activeCols.size() < 2 || l.activeCols.size() > 5 || l.dataRows.empty()) return false;
  int labelCol = l.activeCols[0];
  int valueCol = l.activeCols[1];
  int textLabels = 0, periodLabels = 0, filled = 0, numeric = 0;
  bool currency = false, percent = false;
  for (const RowView& r : l.dataRows) {
    if (std::optional<ParsedCell> label = r.find(labelCol); label && TextBearing(*label)) {
      if (!label->Numeric && !IsDateCell(*label)) ++textLabels;
      if (IsDateCell(*label) || looksLikePeriodLabel(label->Display)) ++periodLabels;
    }
    if (std::optional<ParsedCell> value = r.find(valueCol); value && TextBearing(*value)) {
      ++filled;
      if (value->Numeric) {
        ++numeric;
        currency = currency || value->Format == cellFormatCurrency;
        percent = percent || value->Format == cellFormatPercent;
      }
    }
  }
  // At least 60% of the filled values must be numeric: 3 of 5 passes (15 against 15), 2 of 4 fails
  // (10 against 12). A single date or period label rules the layout out, since such rows form a
  // time series.
  if (textLabels < 1 || numeric < 1 || numeric * 5 < filled * 3 || periodLabels > 0) return false;
  std::string first = LowerTrimmed(l.headers[0]);
  std::string second = LowerTrimmed(l.headers[1]);
  bool words = ContainsAny(first, {"metric", "kpi", "measure", "indicator", "line item", "item",
                                   "stat", "statistic"}) &&
               ContainsAny(second, {"value", "actual", "current", "amount", "total", "ytd",
                                    "result", "figure", "score"});
  // Currency and percentages in the same column suggest unrelated measures, so that mix is enough
  // without telling headers.
  return words || (currency && percent);
}

// Makes one card per usable row, in sheet order. The change shown comes from a delta column if a
// header names one, otherwise from comparing the value with a prior or target column.
std::vector<KPICard> extractKeyValueKPIs(const layout& l) {
  std::optional<size_t> deltaIdx, compIdx;
  for (size_t k = 2; k < l.headers.size(); ++k) {
    std::string h = LowerTrimmed(l.headers[k]);
    // The delta words are tried first, so a header such as "change vs prior" becomes the delta
    // column. The first match of either sort is kept.
    if (!deltaIdx && ContainsAny(h, {"delta", "change", "wow", "mom", "qoq", "yoy", "variance"})) {
      deltaIdx = k;
    } else if (!compIdx && ContainsAny(h, {"prior", "prev", "last", "target", "budget", "goal"})) {
      compIdx = k;
    }
  }
  std::vector<KPICard> cards;
  for (const RowView& r : l.dataRows) {
    if (cards.size() >= kMaxCards) break;
    std::optional<ParsedCell> label = r.find(l.activeCols[0]);
    std::optional<ParsedCell> value = r.find(l.activeCols[1]);
    // Rows without a label or number are passed over and do not use up the card limit. The test is
    // for presence, so a value of 0 still makes a card.
    if (!label || !value || !TextBearing(*label) || !value->Numeric) continue;
    double v = *value->Numeric;
    KPICard card;
    // The cell reference keeps two rows with the same label apart. It also ties the id to the row,
    // so a card whose row moves gets a new id.
    card.ID = "kpi-" + slugify(label->Display) + "-" + toLower(value->Ref());
    card.Label = Trimmed(label->Display);
    card.Value = formatKPIValue(value->Format, value->CurrencySym, v);
    card.NumericValue = v;
    card.SourceFile = l.fileName;
    card.Sheet = l.sheetName;
    // computeCellDiffs looks a card up by this reference first and by its id second.
    card.CellRef = sheetCellRef(l.sheetName, value->Ref());
    card.FormulaHint = std::string(value->Formula);
    if (deltaIdx) {
      std::optional<ParsedCell> delta = r.find(l.activeCols[*deltaIdx]);
      if (delta && TextBearing(*delta)) {
        card.FormattedDelta = Trimmed(delta->Display);
        if (delta->Numeric) {
          double d = *delta->Numeric;
          // Changes within a billionth of zero count as flat, which absorbs rounding noise.
          card.Trend = d > 0.000000001 ? "up" : d < -0.000000001 ? "down" : "flat";
        } else if (core::HasPrefix(card.FormattedDelta, "+")) {
          // A delta stored as text is judged by its first character. An opening parenthesis counts
          // as negative, as in accounting notation, and other text is flat.
          card.Trend = "up";
        } else if (core::HasPrefix(card.FormattedDelta, "-") ||
                   core::HasPrefix(card.FormattedDelta, "(")) {
          card.Trend = "down";
        } else {
          card.Trend = "flat";
        }
      }
    } else if (compIdx) {
      std::optional<ParsedCell> comp = r.find(l.activeCols[*compIdx]);
      if (comp && comp->Numeric) {
        DeltaText d = computeFormattedDelta(value->Format, *comp->Numeric, v);
        card.FormattedDelta = std::move(d.text);
        card.Trend = std::move(d.trend);
      }
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// Plots the value column against the labels, skipping rows without a finite number. Fewer than two
// points give no series.
std::vector<ChartSeries> extractKeyValueSeries(const layout& l) {
  std::vector<std::string> cats;
  std::vector<double> vals;
  int firstRow = 0, lastRow = 0;
  for (const RowView& r : l.dataRows) {
    if (vals.size() >= kMaxPoints) break;
    std::optional<ParsedCell> label = r.find(l.activeCols[0]);
    std::optional<ParsedCell> value = r.find(l.activeCols[1]);
    if (!label || !value || !FiniteNumber(*value)) continue;
    if (vals.empty()) firstRow = r.number();
    lastRow = r.number();
    cats.push_back(Trimmed(label->Display));
    vals.push_back(*value->Numeric);
  }
  if (vals.size() < 2) return {};
  ChartSeries s;
  s.ID = "series-" + slugify(l.headers[1]);
  s.Title = l.headers[1] + " by " + l.headers[0];
  s.CategoryLabel = l.headers[0];
  s.ValueLabel = l.headers[1];
  s.Categories = std::move(cats);
  s.Values = std::move(vals);
  // The range runs from the first plotted row to the last, so it can also cover rows skipped in
  // between.
  s.SourceRange = formatSheetRange(l.sheetName, makeA1Ref(l.activeCols[0], firstRow),
                                   makeA1Ref(l.activeCols[1], lastRow));
  return {std::move(s)};
}

// The position of the total row among the data rows, if there is one.
std::optional<size_t> splitSummaryRow(const layout& l) {
  size_t n = l.dataRows.size();
  // A lone data row is treated as data even when its label reads like a total.
  if (n < 2) return std::nullopt;
  std::vector<size_t> candidates = {n - 1};
  // The last row is tried first, then the one above it, which finds a total followed by a closing
  // note. With two rows only the last is tried, so the first stays data.
  if (n >= 3) candidates.push_back(n - 2);
  for (size_t pos : candidates) {
    RowView r = l.dataRows[pos];
    std::optional<ParsedCell> first = FirstNonEmptyCellInRow(r);
    // The label alone is not enough: a row without numbers offers no total to show. The result is
    // an index into the data rows, not a sheet position.
    if (first && isSummaryRowLabel(first->Display) && RowHasNumber(r)) return pos;
  }
  return std::nullopt;
}

// Tallies all columns in one pass over the body, then settles each column's format, symbol and id
// flag. The body must already exclude the total row, or that row would count as one more record.
std::vector<columnProfile> profileColumns(const layout& l, const rowSpan& body) {
  size_t n = l.activeCols.size();
  std::vector<columnProfile> profiles(n);
  // One counter per cell format, indexed by the enum value itself, so a format value must stay
  // below 6.
  std::vector<std::array<int, 6>> kinds(n, std::array<int, 6>{});
  std::vector<std::vector<std::pair<std::string, int>>> syms(n);
  // Maps a sheet column number to its profile index, with -1 for an inactive column.
  std::vector<int> slot(static_cast<size_t>(l.sheet->MaxCol) + 1, -1);
  for (size_t i = 0; i < n; ++i) {
    profiles[i].colIdx = i;
    profiles[i].excelCol = l.activeCols[i];
    profiles[i].header = l.headers[i];
    slot[static_cast<size_t>(l.activeCols[i])] = static_cast<int>(i);
  }
  for (const RowView& r : body) {
    for (size_t k = 0; k < r.size(); ++k) {
      ParsedCell c = r.cell(k);
      int i = slot[static_cast<size_t>(c.Col)];
      if (i < 0 || !TextBearing(c)) continue;
      columnProfile& p = profiles[static_cast<size_t>(i)];
      ++p.nonEmptyCount;
      if (IsDateCell(c)) {
        ++p.dateCount;
        ++p.periodCount;
      } else if (c.Numeric) {
        ++p.numericCount;
        ++kinds[static_cast<size_t>(i)][c.Format];
        if (!c.CurrencySym.empty()) {
          auto& list = syms[static_cast<size_t>(i)];
          // A linear search in a list, not a map, keeps the symbols in the order they were met,
          // which the tie rule below depends on.
          auto it = std::find_if(list.begin(), list.end(),
                                 [&](const auto& e) { return e.first == c.CurrencySym; });
          if (it == list.end()) {
            list.emplace_back(std::string(c.CurrencySym), 1);
          } else {
            ++it->second;
          }
        }
      } else {
        ++p.textCount;
        if (looksLikePeriodLabel(c.Display)) ++p.periodCount;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    columnProfile& p = profiles[i];
    if (p.numericCount > 0) {
      static constexpr CellFormatKind kOrder[] = {cellFormatCurrency, cellFormatPercent,
                                                  cellFormatDecimal, cellFormatInteger,
                                                  cellFormatGeneral};
      CellFormatKind best = kOrder[0];
      for (CellFormatKind k : kOrder) {
        // The strict comparison lets the earlier entry of kOrder win a tie: two currency and two
        // integer cells give currency, while five integers against one currency give integer.
        if (kinds[i][k] > kinds[i][best]) best = k;
      }
      p.dominantFormat = best;
    }
    // Ties between symbols go to the one seen first.
    int most = 0;
    for (const auto& [sym, count] : syms[i]) {
      if (count > most) {
        most = count;
        p.currencySym = sym;
      }
    }
    // The header is consulted only when the cells themselves show no format, so plain numbers
    // under "Revenue ($)" become dollars.
    if (p.dominantFormat == cellFormatGeneral && p.numericCount > 0) {
      if (p.header.find('$') != std::string::npos ||
          toLower(p.header).find("(usd)") != std::string::npos) {
        p.dominantFormat = cellFormatCurrency;
        p.currencySym = "$";
      } else if (p.header.find('%') != std::string::npos) {
        p.dominantFormat = cellFormatPercent;
      }
    }
    std::string h = LowerTrimmed(p.header);
    // The suffixes include a separator, so "Order ID" matches but "paid" does not.
    p.isIDLike = h == "id" || h == "#" || h == "row" || h == "index" || h == "zip" ||
                 h == "zipcode" || h == "postal" || core::HasSuffix(h, "_id") ||
                 core::HasSuffix(h, " id");
  }
  return profiles;
}

// Prefers the leftmost date or period column over plain text: with Region followed by Date, the
// dates become the labels. Failing that, the first column with at least as much text as numbers is
// used, and finally column index 0.
size_t chooseLabelColumn(const std::vector<columnProfile>& profiles) {
  for (const columnProfile& p : profiles) {
    if (p.nonEmptyCount > 0 && p.numericCount * 2 < p.nonEmptyCount &&
        (p.dateCount > 0 || p.periodCount * 2 >= p.nonEmptyCount)) {
      return p.colIdx;
    }
  }
  for (const columnProfile& p : profiles) {
    if (p.nonEmptyCount > 0 && p.textCount >= p.numericCount) return p.colIdx;
  }
  return 0;
}

// Takes columns at least half numeric, from left to right, leaving out the label column. Columns
// that look like ids are used only when there is no other candidate, because their numbers measure
// nothing.
std::vector<size_t> chooseMetricColumns(const std::vector<columnProfile>& profiles,
                                        size_t labelIdx) {
  std::vector<size_t> metrics, idLike;
  for (const columnProfile& p : profiles) {
    if (p.colIdx == labelIdx) continue;
    if (p.nonEmptyCount > 0 && p.numericCount * 2 >= p.nonEmptyCount) {
      (p.isIDLike ? idLike : metrics).push_back(p.colIdx);
    }
  }
  if (metrics.empty()) metrics = std::move(idLike);
  if (metrics.size() > kMaxMetricColumns) metrics.resize(kMaxMetricColumns);
  return metrics;
}

// Shows the total row's number where the column has one, otherwise the last number in the body.
// The change compares the last two body numbers in both cases: 100 and 120 with a total of 220
// show 220 and the change from 100 to 120.
std::vector<KPICard> extractTabularKPIs(const layout& l, const rowSpan& body,
                                        const std::optional<RowView>& totalRow,
                                        const std::vector<columnProfile>& profiles,
                                        const std::vector<size_t>& metrics) {
  std::vector<KPICard> cards;
  for (size_t idx : metrics) {
    if (cards.size() >= kMaxCards) break;
    const columnProfile& p = profiles[idx];
    // Only the last two numbers of the column matter: the shown value and the delta.
    size_t collected = 0;
    double beforeLast = 0, lastNumber = 0;
    std::optional<size_t> lastPos;
    for (size_t i = 0; i < body.size(); ++i) {
      std::optional<double> n = body[i].numberAt(p.excelCol);
      if (!n) continue;
      // The old number must move along before it is overwritten. After a single number beforeLast
      // is still 0, a placeholder that the collected count keeps out of the delta.
      beforeLast = lastNumber;
      lastNumber = *n;
      ++collected;
      lastPos = i;
    }
    std::optional<ParsedCell> last;
    if (lastPos) last = body[*lastPos].find(p.excelCol);
    std::optional<ParsedCell> chosen;
    if (totalRow) {
      std::optional<ParsedCell> t = totalRow->find(p.excelCol);
      if (t && t->Numeric) chosen = t;
    }
    if (!chosen) chosen = last;
    if (!chosen) continue;
    CellFormatKind kind = chosen->Format;
    std::string sym(chosen->CurrencySym);
    // A chosen cell without its own format borrows the column's, so an unformatted total still
    // reads as currency. A symbol on the cell itself takes precedence.
    if (kind == cellFormatGeneral && p.dominantFormat != cellFormatGeneral) {
      kind = p.dominantFormat;
      if (sym.empty()) sym = p.currencySym;
    }
    KPICard card;
    // The id uses the column, not the cell, so it stays the same when an appended row moves the
    // latest value down. computeCellDiffs then compares the cell addresses before it accepts a
    // match by id.
    card.ID = "kpi-" + slugify(p.header) + "-" + toLower(columnLetters(p.excelCol));
    card.Label = p.header;
    card.Value = formatKPIValue(kind, sym, *chosen->Numeric);
    card.NumericValue = *chosen->Numeric;
    card.SourceFile = l.fileName;
    card.Sheet = l.sheetName;
    card.CellRef = sheetCellRef(l.sheetName, chosen->Ref());
    card.FormulaHint = std::string(chosen->Formula);
    if (collected >= 2) {
      DeltaText d = computeFormattedDelta(kind, beforeLast, lastNumber);
      card.FormattedDelta = std::move(d.text);
      card.Trend = std::move(d.trend);
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// Charts the leading metric columns against the label column. The label's profile decides which
// points survive the limit: the latest on a time axis, the first otherwise.
std::vector<ChartSeries> extractTabularSeries(const layout& l, const rowSpan& body,
                                              const std::vector<columnProfile>& profiles,
                                              size_t labelIdx, const std::vector<size_t>& metrics) {
  std::vector<ChartSeries> out;
  if (metrics.empty() || body.empty() || profiles.empty()) return out;
  const columnProfile& label = profiles[labelIdx];
  bool timeAxis = label.dateCount > 0 ||
                  (label.nonEmptyCount > 0 && label.periodCount * 2 >= label.nonEmptyCount);
  for (size_t idx : metrics) {
    if (out.size() >= kMaxSeries) break;
    const columnProfile& p = profiles[idx];
    struct point {
      size_t pos;  // in the body rows
      double val;
    };
    // At most kMaxPoints are kept: the first ones, or on a time axis the latest (a ring).
    std::vector<point> points;
    // Counts accepted points, including those since overwritten, so it also gives the next ring
    // slot.
    size_t seen = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      std::optional<double> v = body[i].numberAt(p.excelCol);
      if (!v || !std::isfinite(*v)) continue;
      if (!timeAxis && seen >= kMaxPoints) break;
      point pt{i, *v};
      if (points.size() < kMaxPoints) {
        points.push_back(pt);
      } else {
        // Point number 367 arrives with seen at 366 and lands in slot 0, replacing the oldest.
        points[seen % kMaxPoints] = pt;
      }
      ++seen;
    }
    if (points.empty()) continue;
    if (seen > kMaxPoints) {
      // Puts the ring back in row order. After 400 points the newest sits in slot 33 and the
      // oldest in slot 34, which is 400 % 366, so slot 34 moves to the front.
      std::rotate(points.begin(), points.begin() + static_cast<ptrdiff_t>(seen % kMaxPoints),
                  points.end());
    }
    ChartSeries s;
    s.ID = "series-" + slugify(p.header) + "-" + toLower(columnLetters(p.excelCol));
    s.Title = p.header + " by " + label.header;
    s.CategoryLabel = label.header;
    s.ValueLabel = p.header;
    s.Categories.emplace();
    s.Values.emplace();
    for (const point& pt : points) {
      RowView r = body[pt.pos];
      std::optional<ParsedCell> c = r.find(label.excelCol);
      // A missing or blank label becomes the sheet's row number, which keeps categories and values
      // equal in length.
      s.Categories->push_back(c && TextBearing(*c) ? Trimmed(c->Display)
                                                   : "Row " + std::to_string(r.number()));
      s.Values->push_back(pt.val);
    }
    // The label column may lie to the right of the metric, so the two are ordered before the range
    // is built.
    int lo = std::min(label.excelCol, p.excelCol);
    int hi = std::max(label.excelCol, p.excelCol);
    s.SourceRange = formatSheetRange(l.sheetName, makeA1Ref(lo, body[points.front().pos].number()),
                                     makeA1Ref(hi, body[points.back().pos].number()));
    out.push_back(std::move(s));
  }
  return out;
}

bool HasData(const ParsedSheet& s) { return !s.Hidden && s.cellCount() >= 2; }

bool SpansTwoColumns(const ParsedSheet& s) {
  // Columns count from 1, so 0 can mean that no cell has been met yet.
  int first = 0;
  for (size_t i = 0; i < s.rowCount(); ++i) {
    RowView r = s.rowAt(i);
    for (size_t k = 0; k < r.size(); ++k) {
      int col = r.cell(k).Col;
      if (first == 0) {
        first = col;
      } else if (col != first) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Matches a full label or a listed prefix, ignoring case and outer spaces. It serves both to find
// the total row and to keep such a row from being taken for the header.
bool isSummaryRowLabel(std::string_view text) {
  std::string s = LowerTrimmed(text);
  if (s.empty()) return false;
  for (std::string_view e :
       {"all", "avg", "ytd", "total", "totals", "average", "overall", "summary", "subtotal",
        "net total", "sub-total", "ytd total", "grand total"}) {
    if (s == e) return true;
  }
  // The trailing space demands a whole first word: "Total sales" matches, "Totality" does not.
  for (std::string_view p : {"total ", "grand total", "ytd ", "summary ", "subtotal "}) {
    if (core::HasPrefix(s, p)) return true;
  }
  return false;
}

// Entry i is the number of the row at position i. extractDashboard relies on this when it uses the
// header's index in this list as a sheet position.
std::vector<int> sortedRowIndices(const ParsedSheet& sheet) {
  std::vector<int> rows;
  rows.reserve(sheet.rowCount());
  for (size_t i = 0; i < sheet.rowCount(); ++i) rows.push_back(sheet.rowAt(i).number());
  return rows;
}

// Scores the leading rows and returns the position of the best. "Region, Sales" above "North, 5"
// earns 50 for text, 10 for width, 30 for being all text, 25 for the number below and 10 for the
// next row's width: 125.
size_t detectHeaderRowPos(const ParsedSheet& sheet, const std::vector<int>& rows) {
  if (rows.size() < 2) return 0;
  size_t candidates = std::min(rows.size(), kHeaderCandidates);
  size_t widest = 0;
  for (size_t j = 0; j < candidates; ++j) widest = std::max(widest, sheet.findRow(rows[j])->size());
  std::optional<size_t> best;
  int64_t bestScore = 0;
  for (size_t j = 0; j < candidates; ++j) {
    RowView r = *sheet.findRow(rows[j]);
    size_t c = r.size();
    // A row with one cell is taken for a title if another candidate is wider.
    if (c == 0 || (c == 1 && widest >= 2)) continue;
    std::optional<ParsedCell> first = FirstNonEmptyCellInRow(r);
    if (first && isSummaryRowLabel(first->Display)) continue;
    int64_t t = 0, m = 0;
    for (size_t k = 0; k < c; ++k) {
      ParsedCell cell = r.cell(k);
      // Numbers and dates count against a header, since they are typical of data rows.
      if (cell.Numeric || IsDateCell(cell)) {
        ++m;
      } else if (TextBearing(cell)) {
        ++t;
      }
    }
    int64_t score = 25 * t - 20 * m;
    if (c >= 3) {
      score += 20;
    } else if (c == 2) {
      score += 10;
    }
    if (t == static_cast<int64_t>(c) && c >= 2) score += 30;
    if (j + 1 < rows.size()) {
      RowView next = *sheet.findRow(rows[j + 1]);
      if (RowHasNumber(next)) score += 25;
      if (next.size() >= c) score += 10;
    }
    score -= 3 * static_cast<int64_t>(j);
    // Scores can be negative, so the first candidate is accepted whatever its score. On a tie the
    // earlier row stays.
    if (!best || score > bestScore) {
      best = j;
      bestScore = score;
    }
  }
  return best.value_or(0);
}

// Tries ever weaker signs: an exact name, a word in the name, a visible table, a visible sheet
// with rows, then a hidden one. It returns 0 even for an empty list, so a caller must check before
// indexing.
size_t selectPrimarySheet(const std::vector<ParsedSheet>& sheets) {
  if (sheets.size() <= 1) return 0;
  static constexpr std::string_view kRanked[] = {"summary", "dashboard", "kpi", "kpis", "overview"};
  std::optional<size_t> best;
  size_t bestRank = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!HasData(sheets[i])) continue;
    std::string name = LowerTrimmed(sheets[i].Name);
    for (size_t rank = 0; rank < std::size(kRanked); ++rank) {
      // The rank outweighs sheet order, so "Summary" wins over an earlier "KPI"; between equal
      // names the first sheet stays.
      if (name == kRanked[rank] && (!best || rank < bestRank)) {
        best = i;
        bestRank = rank;
      }
    }
  }
  if (best) return *best;
  // The words form the outer loop, so a better word on a later sheet beats a weaker one on an
  // earlier sheet.
  for (std::string_view word : {"summary", "dashboard", "kpi", "overview", "executive"}) {
    for (size_t i = 0; i < sheets.size(); ++i) {
      if (HasData(sheets[i]) && toLower(sheets[i].Name).find(word) != std::string::npos) {
        return i;
      }
    }
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i].Hidden && sheets[i].rowCount() >= 2 && SpansTwoColumns(sheets[i])) return i;
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i].Hidden && sheets[i].rowCount() >= 1) return i;
  }
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].rowCount() >= 1) return i;
  }
  return 0;
}

// Finds the header, fills the preview, then builds cards and series by one of two layouts. The
// preview row numbers and active columns go out beside the snapshot so that computeCellDiffs can
// turn table positions back into cell references.
DashboardExtraction extractDashboard(std::string_view filePath, std::string_view fileName,
                                     const std::vector<std::string>& sheetNames,
                                     const ParsedSheet& sheet, const Options& opts) {
  DashboardExtraction out;
  DashboardSnapshot& snap = out.snapshot;
  snap.FilePath = std::string(filePath);
  snap.FileName = std::string(fileName);
  snap.SheetName = sheet.Name;
  snap.SheetNames = sheetNames;
  // The lists are created up front, so an early return gives present but empty lists.
  snap.KPIs.emplace();
  snap.Series.emplace();
  snap.Table.Sheet = sheet.Name;
  snap.Table.Headers.emplace();
  snap.Table.Rows.emplace();

  std::vector<int> rows = sortedRowIndices(sheet);
  if (rows.empty()) return out;
  size_t headerPos = detectHeaderRowPos(sheet, rows);
  RowView header = *sheet.findRow(rows[headerPos]);

  layout l;
  l.sheet = &sheet;
  l.sheetName = sheet.Name;
  l.fileName = std::string(fileName);
  l.dataRows = rowSpan(&sheet, headerPos + 1, rows.size());
  l.activeCols = collectActiveColumns(sheet, header, l.dataRows);
  for (int col : l.activeCols) {
    std::optional<ParsedCell> c = header.find(col);
    std::string text = c ? Trimmed(c->Display) : std::string();
    // A blank header is named after its column, such as "Col C", which keeps the headers as long
    // as activeCols.
    l.headers.push_back(text.empty() ? "Col " + columnLetters(col) : std::move(text));
  }
  snap.Table.Headers = l.headers;

  int maxPreview = opts.MaxPreviewRows > 0 ? opts.MaxPreviewRows : kDefaultMaxPreviewRows;
  size_t previewCount = std::min(l.dataRows.size(), static_cast<size_t>(maxPreview));
  for (size_t i = 0; i < previewCount; ++i) {
    RowView r = l.dataRows[i];
    std::vector<std::string> cells;
    cells.reserve(l.activeCols.size());
    for (int col : l.activeCols) {
      std::optional<ParsedCell> c = r.find(col);
      // A missing cell becomes an empty string, so each preview row has one entry per active
      // column and can be compared by index.
      cells.push_back(c ? std::string(c->Display) : std::string());
    }
    snap.Table.Rows->push_back(std::move(cells));
    out.previewRows.push_back(r.number());
  }
  // The totals cover all data rows, the total row included, and not just those in the preview.
  snap.RowCount = snap.Table.TotalRows = static_cast<int>(l.dataRows.size());
  snap.ColCount = snap.Table.TotalCols = static_cast<int>(l.activeCols.size());
  snap.Table.Truncated = l.dataRows.size() > static_cast<size_t>(maxPreview);
  out.activeCols = l.activeCols;
  if (l.dataRows.empty()) return out;

  // Key-value rows stand alone, so this branch sets no total row aside.
  if (isKeyValueLayout(l)) {
    snap.KPIs = extractKeyValueKPIs(l);
    snap.Series = extractKeyValueSeries(l);
    return out;
  }
  std::optional<size_t> totalPos = splitSummaryRow(l);
  rowSpan body = l.dataRows;
  std::optional<RowView> totalRow;
  if (totalPos) {
    totalRow = l.dataRows[*totalPos];
    // The total leaves the body before profiling; otherwise it would enter the tallies, the deltas
    // and the chart as an ordinary record.
    body = l.dataRows.without(*totalPos);
  }
  std::vector<columnProfile> profiles = profileColumns(l, body);
  size_t labelIdx = chooseLabelColumn(profiles);
  std::vector<size_t> metrics = chooseMetricColumns(profiles, labelIdx);
  snap.KPIs = extractTabularKPIs(l, body, totalRow, profiles, metrics);
  snap.Series = extractTabularSeries(l, body, profiles, labelIdx, metrics);
  return out;
}

}  // namespace tessaron::localwatch

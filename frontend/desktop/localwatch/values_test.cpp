/*
 * Checks the text and number helpers behind the dashboard, then the comparison of two snapshots.
 * Most tests walk a table or list of inputs and stream the input into the failure message, so a
 * broken case names itself. The diff tests build a previous and a current snapshot with
 * TableSnapshot, add cards with Card, and pass both to computeCellDiffs with the sheet rows and
 * columns that the table preview covers. The expected strings are exact, so a change in rounding,
 * grouping or ordering shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {
namespace {

// Non-finite inputs, shared by the cleaning, formatting and delta cases; each helper has its own
// answer for them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The kind is judged after the scale suffix is applied: 1.2345K becomes 1234.5 and is a decimal,
// while 1.5M becomes 1500000 and is an integer. A percentage keeps its written size, so "50%"
// gives 50 and not 0.5. Parentheses negate, so "(-500)" negates twice and gives 500.
TEST(NumberTest, Recognised) {
  struct {
    const char* text;
    CellFormatKind kind;
    // Empty when no currency is expected. Codes are turned into their symbol, so "usd 99" must
    // report "$".
    const char* sym;
    double value;
  } cases[] = {
      {"1,234", cellFormatInteger, "", 1234},
      {"(1,234.50)", cellFormatDecimal, "", -1234.5},
      {"-$12.5K", cellFormatCurrency, "$", -12500},
      {"$-12.5K", cellFormatCurrency, "$", -12500},
      {"usd 99", cellFormatCurrency, "$", 99},
      {"GBP 12", cellFormatCurrency, "\u00A3", 12},
      {"EUR 3", cellFormatCurrency, "\u20AC", 3},
      {"\u20AC1,234.56", cellFormatCurrency, "\u20AC", 1234.56},
      {"\u00A5 7", cellFormatCurrency, "\u00A5", 7},
      {"\u20B95", cellFormatCurrency, "\u20B9", 5},
      {"12.5%", cellFormatPercent, "", 12.5},
      {"50%", cellFormatPercent, "", 50},
      {"-3 %", cellFormatPercent, "", -3},
      {"1.5M", cellFormatInteger, "", 1500000},
      {"1.2345K", cellFormatDecimal, "", 1234.5},
      {"2.5k", cellFormatInteger, "", 2500},
      {"3T", cellFormatInteger, "", 3e12},
      {"4b", cellFormatInteger, "", 4e9},
      {"(500)", cellFormatInteger, "", -500},
      {"(-500)", cellFormatInteger, "", 500},
      {"+7", cellFormatInteger, "", 7},
      {"  42  ", cellFormatInteger, "", 42},
      {".5", cellFormatDecimal, "", 0.5},
      {"5.", cellFormatInteger, "", 5},
      {"1.0", cellFormatInteger, "", 1},
      {"0.1", cellFormatDecimal, "", 0.1},
      {"0.0000000000001", cellFormatInteger, "", 0},
  };
  for (const auto& c : cases) {
    std::optional<RecognisedNumber> n = parseFormattedNumber(c.text);
    // Stops the test at the first unrecognised text, because the checks below dereference the
    // optional.
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(n->currencySym, c.sym) << c.text;
    // Compares within a few units in the last place, as scaling by a suffix may not land on the
    // exact literal.
    EXPECT_DOUBLE_EQ(n->value, c.value) << c.text;
  }
}

// Near misses of the accepted forms. A space is allowed before "%" but not before a scale suffix,
// so "-3 %" passes and "5 K" fails. A currency code needs a space after it, which rules out
// "EUR5", and a symbol cannot be combined with a percent sign. The minus sign must stand inside
// the parentheses, not before them.
TEST(NumberTest, NotNumbers) {
  for (const char* text : {"",       "   ",   "$5%",     "1.234,5", "5e3",   ",123",
                           "123,",   "1.2.3", "5 K",     "EUR5",    "gbp12", "\u20AC 1.234,56",
                           "-(500)", "()",    "(1",      "abc",     "12abc", "$",
                           "-",      "%",     "1,2.3,4", "0x10",    "NaN",   "Inf",
                           "1 000",  "---5",  "K"}) {
    EXPECT_FALSE(parseFormattedNumber(text)) << text;
  }
  // Two minus signs cancel out to 5; the list above shows that a third one makes the text invalid.
  EXPECT_EQ(parseFormattedNumber("--5")->value, 5);  // a sign before and after the symbol place
  // Too large for a double: no number. Too small: zero.
  EXPECT_FALSE(parseFormattedNumber(std::string(400, '9')));
  // The text stands for 1e-401, far below the smallest positive double, and must still count as a
  // number.
  std::optional<RecognisedNumber> tiny = parseFormattedNumber("0." + std::string(400, '0') + "1");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->value, 0);
}

// Values are rounded to ten decimals: 1.23456789012345 becomes 1.2345678901, while
// 123456.123456789 has only nine and stays as it is. EXPECT_EQ is exact here, so 0.1 + 0.2 must
// come back as the very double written 0.3. NaN and infinity become 0.
TEST(CleanFloatTest, Cases) {
  EXPECT_EQ(cleanFloat(1e-13), 0);
  EXPECT_EQ(cleanFloat(2.9999999999), 3);
  EXPECT_EQ(cleanFloat(0.30000000000000004), 0.3);
  EXPECT_EQ(cleanFloat(0.1 + 0.2), 0.3);
  EXPECT_EQ(cleanFloat(123456.123456789), 123456.123456789);
  EXPECT_EQ(cleanFloat(kNaN), 0);
  EXPECT_EQ(cleanFloat(kInf), 0);
  EXPECT_EQ(cleanFloat(-2.5), -2.5);
  EXPECT_EQ(cleanFloat(1.23456789012345), 1.2345678901);
}

// Numeric dates with slashes put the month first unless they start with a four-digit year. Month
// names match in either case, and blanks around the text are ignored. "2/29/00" passes because the
// year 2000 was a leap year.
TEST(DateTextTest, Forms) {
  for (const char* text : {"2024-03-31",
                           "2024/03/31",
                           "03/31/2024",
                           "3/31/2024",
                           "03/31/24",
                           "3/31/24",
                           "03-31-2024",
                           "2024-03-31 14:05",
                           "2024-03-31 4:05",
                           "2024-03-31 14:05:09",
                           "2024-03-31 14:05:09.250",
                           "Mar 31, 2024",
                           "Mar 5, 2024",
                           "Mar 05, 2024",
                           "March 31, 2024",
                           "march 5, 2024",
                           "31-Mar-24",
                           "5-Mar-24",
                           "05-Mar-24",
                           "31-Mar-2024",
                           "05-mar-2024",
                           "Mar 2024",
                           "march 2024",
                           "SEP 2024",
                           "1/2/06",
                           "  2024-03-31  ",
                           "02/29/2024",
                           "2/29/00"}) {
    EXPECT_TRUE(looksLikeDateText(text)) << text;
  }
  // Shape and calendar are both checked. "31/03/2024" fails since there is no month 31, and
  // "2024-04-31" since April has 30 days. "2/29/69" fails because neither 1969 nor 2069 is a leap
  // year. Spacing and punctuation count too: a missing comma or a doubled space is enough to
  // reject.
  for (const char* text : {"2024-3-31",
                           "31/03/2024",
                           "2023-02-29",
                           "2024-13-01",
                           "2024-04-31",
                           "2024-03-31 24:00",
                           "2024-03-31 14:60",
                           "2024-03-31 14:05:60",
                           "Mar 31 2024",
                           "Mar  5, 2024",
                           "Sept 2024",
                           "Marc 2024",
                           "1/2/6",
                           "2024-03-31T14:05",
                           "20240331",
                           "Q1 2024",
                           "hello!",
                           "2024-03-31 14:05:09.",
                           "March 31, 2024 and more words",
                           "2/29/69",
                           "1/2/345"}) {
    EXPECT_FALSE(looksLikeDateText(text)) << text;
  }
}

// Looser than the date check in places: "Sept" passes alone here, though "Sept 2024" is not a date
// text. Full dates are accepted as labels as well. Week labels need digits after the prefix and
// nothing behind them, so "w", "w1234" and "W123X" fail, and a year with a month needs two month
// digits.
TEST(PeriodLabelTest, Cases) {
  for (const char* text :
       {"Q3", "q1", "Sept", "wk 12", "Wk12", "W52", "w7", "FY24", "fy2025", "2024-11", "Jan",
        "DECEMBER", "week 3", "Q2 2024", "Mar 2024", "2024-03-31"}) {
    EXPECT_TRUE(looksLikePeriodLabel(text)) << text;
  }
  for (const char* text :
       {"W123X", "Quarter 3", "Total", "", "w", "w1234", "2024-1", "Q5", "Janu", "weekly"}) {
    EXPECT_FALSE(looksLikePeriodLabel(text)) << text;
  }
}

TEST(FormatTest, Grouping) {
  EXPECT_EQ(formatIntCommas(0), "0");
  EXPECT_EQ(formatIntCommas(999), "999");
  EXPECT_EQ(formatIntCommas(1000), "1,000");
  EXPECT_EQ(formatIntCommas(12345678), "12,345,678");
  EXPECT_EQ(formatIntCommas(-1234), "-1,234");
  // The magnitude is one more than INT64_MAX, so negating the value as a signed 64-bit integer
  // would overflow.
  EXPECT_EQ(formatIntCommas(INT64_MIN), "-9,223,372,036,854,775,808");
  EXPECT_EQ(formatFixedCommas(2, 1234.5), "1,234.50");
  // 1234.5 is an exact tie and goes to the even neighbour 1234; the integer table cell further
  // down turns the same value into 1,235.
  EXPECT_EQ(formatFixedCommas(0, 1234.5), "1,234");
  // 1e22 does not fit in a 64-bit integer, and such values are written without group separators.
  EXPECT_EQ(formatFixedCommas(2, 1e22), "10000000000000000000000.00");
  // Unlike formatFixedCommas, this one drops trailing zeros: the digit count is an upper limit, so
  // 1234.50 becomes 1,234.5 and 0.004 becomes 0.
  EXPECT_EQ(formatWithCommas(2, 1234.5), "1,234.5");
  EXPECT_EQ(formatWithCommas(2, 1000), "1,000");
  EXPECT_EQ(formatWithCommas(2, 0.004), "0");
  EXPECT_EQ(formatWithCommas(2, -1234.567), "-1,234.57");
  EXPECT_EQ(formatWithCommas(1, 0.125), "0.1");  // the exact double rounds down
  EXPECT_TRUE(isNearWhole(3.0000001));
  EXPECT_FALSE(isNearWhole(3.001));
  // A whole number, but too large: the check also limits the magnitude.
  EXPECT_FALSE(isNearWhole(9e15));
}

// Cards shorten large values, and currency does so sooner than integers: 123,456 stays in full as
// an integer but becomes $123.5K as money. Currency shows cents unless the value is nearly whole,
// so -1234.9999999 gives -$1,235 and -1234.6 gives -$1,234.60. An empty symbol falls back to "$",
// and a non-finite value gives a bare "0" even for currency.
TEST(FormatTest, KPIValues) {
  struct {
    CellFormatKind kind;
    const char* sym;
    double x;
    const char* want;
  } cases[] = {
      {cellFormatInteger, "", 1234567, "1.2M"},
      {cellFormatCurrency, "\u20AC", 1234567, "\u20AC1.2M"},
      {cellFormatCurrency, "", 123456, "$123.5K"},
      {cellFormatInteger, "", 123456, "123,456"},
      {cellFormatCurrency, "$", 250000, "$250.0K"},
      {cellFormatCurrency, "$", 1.2e9, "$1.2B"},
      {cellFormatCurrency, "$", 1234.5, "$1,234.50"},
      {cellFormatCurrency, "$", -1234.9999999, "-$1,235"},
      {cellFormatCurrency, "$", -1234.6, "-$1,234.60"},
      {cellFormatCurrency, "$", 1200, "$1,200"},
      {cellFormatPercent, "", 0.5, "0.5%"},
      {cellFormatPercent, "", 12, "12%"},
      {cellFormatPercent, "", 12.34, "12.3%"},
      {cellFormatPercent, "", -2.5, "-2.5%"},
      {cellFormatDecimal, "", 1234.5, "1,234.5"},
      {cellFormatGeneral, "", 98765, "98,765"},
      {cellFormatGeneral, "", -3.5e9, "-3.5B"},
      {cellFormatInteger, "", kNaN, "0"},
      {cellFormatCurrency, "$", kInf, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatKPIValue(c.kind, c.sym, c.x), c.want) << c.x;
  }
}

// Table cells are never shortened in these cases: 1234567 stays $1,234,567 where a card would show
// millions. Integers are rounded, so 1234.5 gives 1,235 and -7.2 gives -7. NaN gives an empty
// cell, not the "0" of a card.
TEST(FormatTest, TableCellNumbers) {
  struct {
    CellFormatKind kind;
    const char* sym;
    double x;
    const char* want;
  } cases[] = {
      {cellFormatInteger, "", 1234.5, "1,235"},
      {cellFormatDecimal, "", 1234.5, "1,234.5"},
      {cellFormatCurrency, "$", 1234.5, "$1,234.50"},
      {cellFormatCurrency, "", 1234567, "$1,234,567"},
      {cellFormatPercent, "", 12.5, "12.5%"},
      {cellFormatGeneral, "", 0.25, "0.25"},
      {cellFormatGeneral, "", 45000, "45,000"},
      {cellFormatInteger, "", -7.2, "-7"},
      {cellFormatGeneral, "", kNaN, ""},
      // Beyond a 64-bit integer the digits are written plainly instead of a wrapped number.
      {cellFormatInteger, "", 1e20, "100000000000000000000"},
      {cellFormatInteger, "", -1e20, "-100000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTableCellNumber(c.kind, c.sym, c.x), c.want) << c.x;
  }
}

// The change is divided by the absolute value of p, so -100 to -50 is 50 / 100, a rise of 50.0%.
// With p at zero there is nothing to divide by, and the plain difference is shown instead, such as
// +1,250. Percent values are subtracted and given in points: 12.5 to 10 is -2.5pp. If either side
// is not finite, both text and trend are empty.
TEST(FormatTest, Deltas) {
  struct {
    CellFormatKind kind;
    double p, c;
    const char* text;
    const char* trend;
  } cases[] = {
      {cellFormatInteger, 100, 120, "+20.0%", "up"},
      {cellFormatInteger, 0, 5, "+5", "up"},
      {cellFormatDecimal, 0, 0.5, "+0.5", "up"},
      {cellFormatInteger, 0, 1250, "+1,250", "up"},
      {cellFormatInteger, 10, 10, "0.0%", "flat"},
      {cellFormatPercent, 12.5, 12.5, "0.0pp", "flat"},
      {cellFormatPercent, 12.5, 10, "-2.5pp", "down"},
      {cellFormatPercent, 10, 12, "+2.0pp", "up"},
      {cellFormatCurrency, 1000, 1200, "+20.0%", "up"},
      {cellFormatInteger, 100, 87.7, "-12.3%", "down"},
      {cellFormatInteger, -100, -50, "+50.0%", "up"},
      {cellFormatInteger, kNaN, 5, "", ""},
      {cellFormatInteger, 5, kInf, "", ""},
  };
  for (const auto& c : cases) {
    DeltaText d = computeFormattedDelta(c.kind, c.p, c.c);
    EXPECT_EQ(d.text, c.text) << c.p << " -> " << c.c;
    EXPECT_EQ(d.trend, c.trend) << c.p << " -> " << c.c;
  }
}

// A run of characters other than ASCII letters and digits becomes one hyphen, and none is left at
// either end. The two adjacent non-ASCII letters in the third case therefore collapse into a
// single hyphen. When nothing remains, the result is "metric".
TEST(SlugTest, Cases) {
  EXPECT_EQ(slugify("Revenue (USD)"), "revenue-usd");
  EXPECT_EQ(slugify("Net  margin %"), "net-margin");
  EXPECT_EQ(slugify("Gr\u00F6\u00DFe"), "gr-e");
  EXPECT_EQ(slugify("%"), "metric");
  EXPECT_EQ(slugify(""), "metric");
  EXPECT_EQ(slugify("  --Q1 / Q2--  "), "q1-q2");
  EXPECT_EQ(slugify("Caf\u00E9 2024"), "caf-2024");
}

// Label and Sheet are the same for every card, even when ref names another sheet; the diff tests
// tell cards apart by id and ref only.
KPICard Card(std::string id, std::string ref, std::string value, std::optional<double> n) {
  KPICard c;
  c.ID = std::move(id);
  c.Label = "Revenue";
  c.Value = std::move(value);
  c.NumericValue = n;
  c.Sheet = "Sales";
  c.CellRef = std::move(ref);
  return c;
}

// Rows hold only data; the header stands in sheet row 1, so the first entry of rows is normally
// passed to the diff as row 2.
DashboardSnapshot TableSnapshot(std::string sheet, std::vector<std::string> headers,
                                std::vector<std::vector<std::string>> rows) {
  DashboardSnapshot s;
  // Gives the snapshot an empty card list, because the tests push cards through KPIs-> without
  // checking that it is there.
  s.KPIs.emplace();
  s.Table.Sheet = std::move(sheet);
  s.Table.Headers = std::move(headers);
  s.Table.Rows = std::move(rows);
  return s;
}

// Both cards read "$1.2M", so showing their texts would hide the change. The diff falls back to
// the full numbers, 1,200,000 and 1,240,000.
TEST(CellDiffTest, HiddenKPIChangeShowsItsNumbers) {
  DashboardSnapshot prev = TableSnapshot("Sales", {}, {});
  DashboardSnapshot cur = prev;
  prev.KPIs->push_back(Card("kpi-revenue-b", "Sales!B14", "$1.2M", 1200000));
  cur.KPIs->push_back(Card("kpi-revenue-b", "Sales!B14", "$1.2M", 1240000));
  // Empty row and column lists leave the table out, so the result comes from the cards alone.
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, {}, {});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].CellRef, "Sales!B14");
  EXPECT_EQ(d[0].OldValue, "1,200,000");
  EXPECT_EQ(d[0].NewValue, "1,240,000");
  // Without a previous snapshot there is nothing to compare, and no diffs are reported.
  EXPECT_TRUE(computeCellDiffs(nullptr, cur, {}, {}).empty());
}

TEST(CellDiffTest, KPITextsMatchByReferenceThenID) {
  DashboardSnapshot prev = TableSnapshot("Sales", {}, {});
  DashboardSnapshot cur = prev;
  prev.KPIs->push_back(Card("kpi-revenue-b", "Sales!B14", "$1.0M", 1000000));
  prev.KPIs->push_back(Card("kpi-cost-c", "Sales!C14", "$5.0K", 5000));
  // The sheet was renamed: the same cell, found by the card's id.
  cur.KPIs->push_back(Card("kpi-revenue-b", "Sold!B14", "$1.5M", 1500000));
  // The reverse case: the id is new, but the reference Sales!C14 matches the earlier cost card,
  // whose $5.0K becomes the old value.
  cur.KPIs->push_back(Card("kpi-other", "Sales!C14", "$6.0K", 6000));
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, {}, {});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].CellRef, "Sold!B14");
  EXPECT_EQ(d[0].OldValue, "$1.0M");
  EXPECT_EQ(d[1].CellRef, "Sales!C14");
  EXPECT_EQ(d[1].OldValue, "$5.0K");
  EXPECT_EQ(d[1].NewValue, "$6.0K");
}

// A row appended under the last one moves the "latest value" card down a row; the new cells
// were empty before, including the one the card reads now.
TEST(CellDiffTest, AppendedRowReportsItsCellsAsNew) {
  std::vector<std::string> headers = {"Date", "Region", "Rep", "Amount"};
  DashboardSnapshot prev = TableSnapshot(
      "S", headers,
      {{"2024-01-03", "North", "Ana", "310"}, {"2024-01-04", "South", "Bo", "421.32"}});
  DashboardSnapshot cur = TableSnapshot("S", headers,
                                        {{"2024-01-03", "North", "Ana", "310"},
                                         {"2024-01-04", "South", "Bo", "421.32"},
                                         {"2024-01-05", "East", "Cy", "1500"}});
  prev.KPIs->push_back(Card("kpi-amount-d", "S!D3", "421.32", 421.32));
  cur.KPIs->push_back(Card("kpi-amount-d", "S!D4", "1,500", 1500));
  // The lists hold 1-based sheet positions, one per preview row and column. Rows 2 and 3 are
  // unchanged, so only the four cells of row 4 remain. D4 is read by the card and also lies in the
  // table, yet is reported once, with an empty old value and not the 421.32 that the card showed
  // from D3.
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, {2, 3, 4}, {1, 2, 3, 4});
  ASSERT_EQ(d.size(), 4u);
  for (size_t k = 0; k < d.size(); ++k) {
    EXPECT_EQ(d[k].CellRef, std::string("S!") + "ABCD"[k] + "4");
    EXPECT_EQ(d[k].OldValue, "") << d[k].CellRef;
  }
  // The cell's own text is kept, not the card's "1,500".
  EXPECT_EQ(d[3].NewValue, "1500");
}

TEST(CellDiffTest, PreviewCellsWithLabels) {
  DashboardSnapshot prev = TableSnapshot("Q1 Sales", {"Region", "Q1", "Q2", "Q3"},
                                         {{"North", "1", "2", "3"}, {"South", "4", "5", "6"}});
  DashboardSnapshot cur =
      TableSnapshot("Q1 Sales", {"Region", "Q1", "Q2", "Q3"},
                    {{"North", "1", "2", "9"}, {"East", "4", "5", "6"}, {"West", "7", "", ""}});
  // The third current row sits at sheet row 5, so references follow the row list and not the
  // position in Rows. A label joins the row's first cell and the column header, but a change in
  // the first column uses the header alone. The blanks after West's 7 were empty before too and
  // give no diff, which leaves four.
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, {2, 3, 5}, {1, 2, 3, 4});
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].CellRef, "'Q1 Sales'!D2");
  EXPECT_EQ(d[0].Label, "North \u00B7 Q3");
  EXPECT_EQ(d[0].OldValue, "3");
  EXPECT_EQ(d[0].NewValue, "9");
  EXPECT_EQ(d[1].CellRef, "'Q1 Sales'!A3");
  EXPECT_EQ(d[1].Label, "Region");
  EXPECT_EQ(d[2].CellRef, "'Q1 Sales'!A5");
  EXPECT_EQ(d[2].OldValue, "");
  EXPECT_EQ(d[2].NewValue, "West");
  EXPECT_EQ(d[3].CellRef, "'Q1 Sales'!B5");
  EXPECT_EQ(d[3].Label, "West \u00B7 Q1");
}

// Cell A2 differs as well, but tables from different sheets are not compared. The card is still
// paired through its id, since its reference changed with the sheet.
TEST(CellDiffTest, OtherSheetGivesOnlyKPIDiffs) {
  DashboardSnapshot prev = TableSnapshot("Old", {"A"}, {{"1"}});
  DashboardSnapshot cur = TableSnapshot("New", {"A"}, {{"2"}});
  prev.KPIs->push_back(Card("kpi-a-a", "Old!A9", "1", 1));
  cur.KPIs->push_back(Card("kpi-a-a", "New!A9", "2", 2));
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, {2}, {1});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].CellRef, "New!A9");
}

// Ten rows of six columns change, and the list is cut at 50. Order is row by row: index 49 is 8 *
// 6 + 1, the second column of the ninth data row, hence B10.
TEST(CellDiffTest, SixtyChangedCellsGiveFiftyInOrder) {
  std::vector<std::string> headers;
  std::vector<int> cols;
  for (int c = 1; c <= 6; ++c) {
    headers.push_back("H" + std::to_string(c));
    cols.push_back(c);
  }
  std::vector<std::vector<std::string>> before, after;
  std::vector<int> rows;
  for (int r = 0; r < 10; ++r) {
    before.push_back(std::vector<std::string>(6, "old"));
    after.push_back(std::vector<std::string>(6, "new" + std::to_string(r)));
    rows.push_back(r + 2);
  }
  DashboardSnapshot prev = TableSnapshot("S", headers, before);
  DashboardSnapshot cur = TableSnapshot("S", headers, after);
  std::vector<CellDiff> d = computeCellDiffs(&prev, cur, rows, cols);
  ASSERT_EQ(d.size(), 50u);
  EXPECT_EQ(d[0].CellRef, "S!A2");
  EXPECT_EQ(d[1].CellRef, "S!B2");
  EXPECT_EQ(d[6].CellRef, "S!A3");
  EXPECT_EQ(d[49].CellRef, "S!B10");
}

// Three column numbers for two headers cannot be lined up, so the table is skipped altogether.
// With two columns the same data gives one diff, for B2.
TEST(CellDiffTest, HeaderCountMismatchSkipsPreview) {
  DashboardSnapshot prev = TableSnapshot("S", {"A", "B"}, {{"1", "2"}});
  DashboardSnapshot cur = TableSnapshot("S", {"A", "B"}, {{"1", "3"}});
  EXPECT_TRUE(computeCellDiffs(&prev, cur, {2}, {1, 2, 3}).empty());
  EXPECT_EQ(computeCellDiffs(&prev, cur, {2}, {1, 2}).size(), 1u);
}

}  // namespace
}  // namespace tessaron::localwatch

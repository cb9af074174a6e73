/*
 * Pins down the value types and helpers of localwatch: extensions and A1 references, sheet
 * storage, the JSON text, snapshot copies and option defaults. The sheet tests file cells through
 * setCell in awkward orders and read them back by position or by row and column. The JSON and copy
 * tests share SampleSnapshot, which fills every list so that a lost field shows up. Expected
 * values are written out in full, so a change of key order or quoting fails here.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/test_support.h"

namespace tessaron::localwatch {
namespace {

// The two directory cases have a dot in a folder name only, one with backslashes and one with
// slashes, and must yield no extension. The upper-case cases show that the support check ignores
// case while pathExtension returns the text as written.
TEST(ModelTest, SupportedExtensions) {
  struct {
    const char* path;
    bool ok;
    const char* ext;
  } cases[] = {
      {"/data/Report.XLSM", true, ".XLSM"},
      {"/data/list.TSV", true, ".TSV"},
      {"a.csv", true, ".csv"},
      {"b.xlsx", true, ".xlsx"},
      {"old.xls", false, ".xls"},
      {"notes.txt", false, ".txt"},
      {"/data/report", false, ""},
      {"C:\\Data.old\\report", false, ""},
      {"/data.old/report", false, ""},
      {"archive.tar.csv", true, ".csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSupportedExtension(c.path), c.ok) << c.path;
    EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
  }
}

// The column numbers sit on the edges where a letter is added or carried: 26 to 27 goes from Z to
// AA, 52 to 53 from AZ to BA, and 702 to 703 from ZZ to AAA. Numbers below 1 fall back to A.
TEST(ModelTest, A1References) {
  struct {
    int64_t col;
    const char* letters;
  } cols[] = {{1, "A"},    {26, "Z"},    {27, "AA"},     {28, "AB"}, {52, "AZ"}, {53, "BA"},
              {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, "A"},   {-4, "A"}};
  for (const auto& c : cols) EXPECT_EQ(columnLetters(c.col), c.letters) << c.col;
  EXPECT_EQ(makeA1Ref(3, 12), "C12");
  EXPECT_EQ(makeA1Ref(28, 3), "AB3");
  EXPECT_EQ(makeA1Ref(0, 5), "A5");

  struct {
    const char* ref;
    bool ok;
    int64_t col, row;
  } refs[] = {
      {"$B$12", true, 2, 12},
      {"AA3", true, 27, 3},
      {"$ab$10", true, 28, 10},
      {"xfd1", true, 16384, 1},
      {"12", false, 0, 0},
      {"B", false, 0, 0},
      {"B0", false, 0, 0},
      {"B-1", false, 0, 0},
      {"", false, 0, 0},
      {"B1x", false, 0, 0},
      {"A99999999999999999999", false, 0, 0},
  };
  for (const auto& r : refs) {
    A1Ref got = parseA1Ref(r.ref);
    EXPECT_EQ(got.ok, r.ok) << r.ref;
    // The column and row of a refused reference are not checked; the zeros in those entries only
    // fill the table.
    if (r.ok) {
      EXPECT_EQ(got.col, r.col) << r.ref;
      EXPECT_EQ(got.row, r.row) << r.ref;
    }
  }
  // A run of letters far past any sheet saturates instead of overflowing.
  A1Ref far = parseA1Ref("ZZZZZZZZZZZZZZZZZZZZ1");
  // Saturation still counts as a valid reference, so a caller has to compare the column with
  // kMaxColumns itself.
  EXPECT_TRUE(far.ok);
  EXPECT_GT(far.col, kMaxColumns);
}

TEST(ModelTest, SheetPrefixesAndRanges) {
  EXPECT_EQ(sheetCellRef("Plan-2024", "C4"), "'Plan-2024'!C4");
  EXPECT_EQ(sheetCellRef("Summary", "C4"), "Summary!C4");
  EXPECT_EQ(sheetCellRef("Owner's Plan", "C4"), "'Owner''s Plan'!C4");
  EXPECT_EQ(sheetCellRef("Q1 Sales", "B7"), "'Q1 Sales'!B7");
  EXPECT_EQ(sheetCellRef("R&D.2", "B7"), "R&D.2!B7");
  EXPECT_EQ(sheetCellRef("", "B7"), "B7");
  // Each character that calls for quoting is tried alone, so dropping one from the set fails with
  // that character in the message.
  for (char c : std::string(" !'\"+-*/()[]")) {
    EXPECT_EQ(formatSheetPrefix(std::string("a") + c).front(), '\'') << c;
  }
  EXPECT_EQ(formatSheetRange("Data", "A2", "B9"), "Data!A2:B9");
  EXPECT_EQ(formatSheetRange("Data", "A2", "A2"), "Data!A2");
  EXPECT_EQ(formatSheetRange("", "A2", "B9"), "A2:B9");
}

// Display and Raw both refer to the text passed in, so that text has to outlive the cell built
// here. The optional fields keep their defaults.
ParsedCell Cell(int row, int col, std::string_view text) {
  ParsedCell c;
  c.Row = row;
  c.Col = col;
  c.Display = c.Raw = text;
  return c;
}

// Seven cells are accepted and two of them repeat a position, which leaves five. The reads come
// without a call to finish, so the sheet has to present its rows sorted and its repeats resolved
// on its own.
TEST(SheetTest, LaterCellWinsInAnyFilingOrder) {
  ParsedSheet s("S");
  // Out of order on purpose: rows backwards, columns backwards, and repeats.
  EXPECT_TRUE(s.setCell(Cell(5, 3, "c5")));
  EXPECT_TRUE(s.setCell(Cell(2, 2, "first")));
  EXPECT_TRUE(s.setCell(Cell(5, 1, "a5")));
  EXPECT_TRUE(s.setCell(Cell(2, 2, "second")));
  EXPECT_TRUE(s.setCell(Cell(9, 1, "a9")));
  EXPECT_TRUE(s.setCell(Cell(9, 1, "a9 again")));
  EXPECT_TRUE(s.setCell(Cell(5, 2, "b5")));
  // One column past the limit and row 0 are both refused. Neither may leave a trace, which the
  // count and MaxCol below confirm.
  EXPECT_FALSE(s.setCell(Cell(1, kMaxColumns + 1, "too far")));
  EXPECT_FALSE(s.setCell(Cell(0, 1, "no row")));
  EXPECT_EQ(s.cellCount(), 5u);
  EXPECT_EQ(s.MaxRow, 9);
  EXPECT_EQ(s.MaxCol, 3);
  ASSERT_EQ(s.rowCount(), 3u);
  // rowAt takes a position among the rows that hold cells, not a sheet row number: positions 0, 1
  // and 2 are rows 2, 5 and 9.
  EXPECT_EQ(s.rowAt(0).number(), 2);
  EXPECT_EQ(s.cellAt(2, 2)->Display, "second");
  EXPECT_EQ(s.cellAt(9, 1)->Display, "a9 again");
  ParsedSheet::RowView r5 = *s.findRow(5);
  ASSERT_EQ(r5.size(), 3u);
  EXPECT_EQ(r5.cell(0).Display, "a5");
  EXPECT_EQ(r5.cell(1).Display, "b5");
  EXPECT_EQ(r5.cell(2).Display, "c5");
  EXPECT_EQ(r5.cell(2).Ref(), "C5");
  // A gap is reported as no result, whether a single cell or a whole row is asked for.
  EXPECT_FALSE(s.cellAt(3, 1));
  EXPECT_FALSE(s.findRow(4));
}

TEST(SheetTest, ReversedFilingIsSortedOnce) {
  // Rows and columns backwards, as a hostile workbook may file them: no quadratic work.
  ParsedSheet s("S");
  // Every call files a cell ahead of all earlier ones, 300,000 in total, so a store that shifted
  // its contents on each insert would be very slow here.
  for (int r = 100000; r >= 1; --r) {
    for (int c = 3; c >= 1; --c) s.setCell(Cell(r, c, "x"));
  }
  s.finish();
  ASSERT_EQ(s.rowCount(), 100000u);
  EXPECT_EQ(s.cellCount(), 300000u);
  EXPECT_EQ(s.rowAt(0).number(), 1);
  EXPECT_EQ(s.rowAt(99999).number(), 100000);
  // Position 5 is row 6, and its cells must run from column 1 upwards although they were filed
  // from 3 down.
  EXPECT_EQ(s.rowAt(5).cell(0).Col, 1);
  EXPECT_EQ(s.rowAt(5).cell(2).Col, 3);
}

// Four cells cover the different shapes: a formatted number with a formula, text from a shared
// pool, a date, and a formula with no shown text.
TEST(SheetTest, KeepsEveryFieldOfACell) {
  ParsedSheet s("S");
  auto pool = std::make_shared<std::string>("  shared text  ");
  // The pool is handed over before the cell that points into it is filed, and the address checks
  // below depend on that cell being recognised as pool text.
  s.sharePool(pool);
  ParsedCell a;
  a.Row = 1;
  a.Col = 1;
  a.Display = "$1,234.50";
  a.Raw = "1234.5";
  a.Numeric = 1234.5;
  a.Format = cellFormatCurrency;
  a.CurrencySym = "CHF";
  a.Formula = "=SUM(A2:A9)";
  s.setCell(a);
  // Skips the two leading spaces and takes the 11 characters of "shared text", so the view starts
  // inside the pool string and not at its beginning.
  ParsedCell b = Cell(1, 2, std::string_view(*pool).substr(2, 11));
  b.IsDate = false;
  s.setCell(b);
  ParsedCell d = Cell(1, 3, "2024-03-31");
  d.IsDate = true;
  d.Format = cellFormatDate;
  s.setCell(d);
  // An empty display text does not make the cell disappear; its formula has to survive.
  ParsedCell empty = Cell(1, 4, "");
  empty.Formula = "=A1*2";
  s.setCell(empty);
  s.finish();

  ParsedCell got = *s.cellAt(1, 1);
  EXPECT_EQ(got.Display, "$1,234.50");
  EXPECT_EQ(got.Raw, "1234.5");
  EXPECT_EQ(got.Numeric, 1234.5);
  EXPECT_EQ(got.Format, cellFormatCurrency);
  EXPECT_EQ(got.CurrencySym, "CHF");
  EXPECT_EQ(got.Formula, "=SUM(A2:A9)");
  ParsedCell shared = *s.cellAt(1, 2);
  EXPECT_EQ(shared.Display, "shared text");
  EXPECT_EQ(shared.Display.data(), pool->data() + 2);  // referred to, not copied
  EXPECT_EQ(shared.Raw.data(), shared.Display.data());
  EXPECT_FALSE(shared.Numeric);
  ParsedCell date = *s.cellAt(1, 3);
  EXPECT_TRUE(date.IsDate);
  EXPECT_EQ(date.Format, cellFormatDate);
  ParsedCell f = *s.cellAt(1, 4);
  EXPECT_EQ(f.Display, "");
  EXPECT_EQ(f.Formula, "=A1*2");
}

// 300 different symbols are more than the 256 values one byte can hold, so an index that narrow
// would mix some of them up.
TEST(SheetTest, ManyCurrencySymbolsStayExact) {
  ParsedSheet s("S");
  std::vector<std::string> syms;
  // The list is complete before the first cell is made, because growing it later could move
  // strings that a cell refers to.
  for (int i = 0; i < 300; ++i) syms.push_back("S" + std::to_string(i));
  for (int i = 0; i < 300; ++i) {
    ParsedCell c = Cell(i + 1, 1, "1");
    c.Numeric = 1;
    c.Format = cellFormatCurrency;
    c.CurrencySym = syms[static_cast<size_t>(i)];
    s.setCell(c);
  }
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(s.cellAt(i + 1, 1)->CurrencySym, syms[static_cast<size_t>(i)]);
}

DashboardSnapshot SampleSnapshot() {
  DashboardSnapshot s;
  s.FilePath = "/home/u/Sales.xlsx";
  s.FileName = "Sales.xlsx";
  s.SheetName = "Sales";
  s.SheetNames = std::vector<std::string>{"Sales", "Notes"};
  // 120 milliseconds print as .12, since the nanosecond format drops trailing zeros.
  s.UpdatedAt = core::Time(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(120);
  s.ParseMs = 3;
  s.Version = 2;
  s.RowCount = 1;
  s.ColCount = 2;
  KPICard full{"kpi-revenue-b2", "Revenue", "$1.2M",    1200000.0,    "+20.0%", "up",
               "Sales.xlsx",     "Sales",   "Sales!B2", "=SUM(B3:B9)"};
  // This card leaves number, delta, trend and formula unset, which drives the omitted keys in the
  // JSON test. The braces fill the fields by position, so the empty strings must stay in their
  // places.
  KPICard bare{"kpi-cost-c", "Cost",       "12",    std::nullopt, "",
               "",           "Sales.xlsx", "Sales", "Sales!C9",   ""};
  s.KPIs = std::vector<KPICard>{full, bare};
  ChartSeries series{"series-revenue-b",
                     "Revenue by Month",
                     "Month",
                     "Revenue",
                     std::vector<std::string>{"Jan"},
                     std::vector<double>{1.5},
                     "Sales!A2:B2"};
  s.Series = std::vector<ChartSeries>{series};
  s.Table.Sheet = "Sales";
  s.Table.Headers = std::vector<std::string>{"Month", "Revenue"};
  s.Table.Rows = std::vector<std::vector<std::string>>{{"Jan", "1.5"}};
  s.Table.TotalRows = 1;
  s.Table.TotalCols = 2;
  s.ChangedCells = {CellDiff{"Sales", "Sales!B2", "Revenue", "1", "2"}};
  return s;
}

// The comparison is on the exact text, so it fixes the key order as well as the values. The whole
// number 1200000.0 is expected without a fraction.
TEST(JsonTest, SnapshotKeysAndOmittedFields) {
  core::Result<std::string> j = SnapshotJSON(SampleSnapshot());
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(
      *j, R"J({"file_path":"/home/u/Sales.xlsx","file_name":"Sales.xlsx","sheet_name":"Sales",)J"
          R"J("sheet_names":["Sales","Notes"],"updated_at":"2023-11-14T22:13:20.12Z",)J"
          R"J("parse_ms":3,"version":2,"row_count":1,"col_count":2,"kpis":[)J"
          R"J({"id":"kpi-revenue-b2","label":"Revenue","value":"$1.2M","numeric_value":1200000,)J"
          R"J("formatted_delta":"+20.0%","trend":"up","source_file":"Sales.xlsx","sheet":"Sales",)J"
          R"J("cell_ref":"Sales!B2","formula_hint":"=SUM(B3:B9)"},)J"
          R"J({"id":"kpi-cost-c","label":"Cost","value":"12","source_file":"Sales.xlsx",)J"
          R"J("sheet":"Sales","cell_ref":"Sales!C9"}],)J"
          R"J("series":[{"id":"series-revenue-b","title":"Revenue by Month",)J"
          R"J("category_label":"Month","value_label":"Revenue","categories":["Jan"],)J"
          R"J("values":[1.5],"source_range":"Sales!A2:B2"}],)J"
          R"J("table":{"sheet":"Sales","headers":["Month","Revenue"],"rows":[["Jan","1.5"]],)J"
          R"J("total_rows":1,"total_cols":2,"truncated":false},)J"
          R"J("changed_cells":[{"sheet":"Sales","cell_ref":"Sales!B2","label":"Revenue",)J"
          R"J("old_value":"1","new_value":"2"}]})J");
}

// The same snapshot is written directly and through cloneSnapshot. Empty headers turn from [] to
// null in the copy, while cards, series and rows stay [].
TEST(JsonTest, EmptyListsOfTheParserAndOfACopy) {
  DashboardSnapshot s;
  s.SheetNames = std::vector<std::string>{"Sheet1"};
  s.KPIs.emplace();
  s.Series.emplace();
  s.Table.Headers.emplace();
  s.Table.Rows.emplace();
  core::Json parsed = ToJson(s);
  EXPECT_EQ(parsed["kpis"].dump(), "[]");
  EXPECT_EQ(parsed["series"].dump(), "[]");
  EXPECT_EQ(parsed["table"]["headers"].dump(), "[]");
  EXPECT_EQ(parsed["table"]["rows"].dump(), "[]");
  EXPECT_FALSE(parsed.contains("changed_cells"));

  core::Json copied = ToJson(cloneSnapshot(s));
  EXPECT_EQ(copied["table"]["headers"].dump(), "null");
  EXPECT_EQ(copied["kpis"].dump(), "[]");
  EXPECT_EQ(copied["series"].dump(), "[]");
  EXPECT_EQ(copied["table"]["rows"].dump(), "[]");
  EXPECT_EQ(copied["sheet_names"].dump(), R"(["Sheet1"])");
}

TEST(CloneTest, CopySharesNothing) {
  DashboardSnapshot original = SampleSnapshot();
  DashboardSnapshot copy = cloneSnapshot(original);
  // Equality holds because the sample has no empty list among those that a copy would drop. The
  // edits that follow then reach into nested lists to prove that the two share no storage.
  EXPECT_EQ(ToJson(copy), ToJson(original));
  (*copy.KPIs)[0].Value = "changed";
  (*copy.KPIs)[0].NumericValue = 7;
  (*copy.Table.Rows)[0][1] = "changed";
  (*copy.Series)[0].Values->at(0) = 9;
  copy.SheetNames->push_back("More");
  EXPECT_EQ((*original.KPIs)[0].Value, "$1.2M");
  EXPECT_EQ((*original.KPIs)[0].NumericValue, 1200000.0);
  EXPECT_EQ((*original.Table.Rows)[0][1], "1.5");
  EXPECT_EQ((*original.Series)[0].Values->at(0), 1.5);
  EXPECT_EQ(original.SheetNames->size(), 2u);
}

TEST(OptionsTest, Defaults) {
  Options o = WithDefaults(Options{});
  EXPECT_EQ(o.Debounce, std::chrono::milliseconds(350));
  EXPECT_EQ(o.LockRetryTimeout, std::chrono::milliseconds(600));
  EXPECT_EQ(o.MaxPreviewRows, 50);
  EXPECT_EQ(o.MaxFileSizeBytes, 67108864);
  // Negative debounce and row limits are replaced, while the small but positive 5 ms and 10 bytes
  // are kept: there is no lower bound above zero.
  Options neg{std::chrono::milliseconds(-1), std::chrono::milliseconds(5), -3, 10};
  Options n = WithDefaults(neg);
  EXPECT_EQ(n.Debounce, std::chrono::milliseconds(350));
  EXPECT_EQ(n.LockRetryTimeout, std::chrono::milliseconds(5));
  EXPECT_EQ(n.MaxPreviewRows, 50);
  EXPECT_EQ(n.MaxFileSizeBytes, 10);
}

}  // namespace
}  // namespace tessaron::localwatch

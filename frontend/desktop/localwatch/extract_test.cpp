/*
 * Checks how one parsed sheet becomes a dashboard: which sheet is picked, where its header row
 * lies, and which KPI cards, chart series and table preview follow. Most sheets come from text
 * grids through GridSheet; where a number format or formula matters, cells are filed one by one
 * with setCell. The Extract helper then hands the sheet to extractDashboard, so no spreadsheet
 * file is read. Expected cell references count sheet rows from 1 with the header included, so the
 * first data row of a plain grid is row 2.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/test_support.h"

namespace tessaron::localwatch {
namespace {

using testing::GridSheet;
using Grid = std::vector<std::vector<std::string>>;

// Path and file name are made from the sheet's name, which is why the cards of "Sales" give
// "Sales.xlsx" as their source. The preview limit is passed explicitly because WithDefaults is not
// called here; 50 equals kDefaultMaxPreviewRows.
DashboardExtraction Extract(const ParsedSheet& s, int previewRows = 50) {
  Options o;
  o.MaxPreviewRows = previewRows;
  return extractDashboard("/d/" + s.Name + ".xlsx", s.Name + ".xlsx", {s.Name}, s, o);
}

// Revenue runs from 1000 to 2100 and cost from 600 to 710, so the running sums put 18600 and 7860
// in the last row. The header is row 1, the months are rows 2 to 13 and the total is row 14; the
// references expected from this grid depend on that layout.
Grid SalesGrid() {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Grid g = {{"Month", "Revenue", "Cost"}};
  int revenue = 0, cost = 0;
  for (int i = 0; i < 12; ++i) {
    int r = 1000 + 100 * i, c = 600 + 10 * i;
    revenue += r;
    cost += c;
    g.push_back({months[i], std::to_string(r), std::to_string(c)});
  }
  g.push_back({"Total", std::to_string(revenue), std::to_string(cost)});
  return g;
}

TEST(ExtractTest, WorkedSalesExample) {
  ParsedSheet s = GridSheet("Sales", SalesGrid());
  DashboardExtraction ex = Extract(s);
  const DashboardSnapshot& snap = ex.snapshot;
  // Twelve months plus the total row; the header is not counted.
  EXPECT_EQ(snap.RowCount, 13);
  EXPECT_EQ(snap.ColCount, 3);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*snap.Table.Headers, (std::vector<std::string>{"Month", "Revenue", "Cost"}));
  // ASSERT leaves the test on a mismatch, so the indexing that follows cannot run past the end of
  // the list.
  ASSERT_EQ(snap.KPIs->size(), 2u);
  const KPICard& rev = (*snap.KPIs)[0];
  EXPECT_EQ(rev.ID, "kpi-revenue-b");
  // The value comes from the total row, while the delta compares the last two months. The ID ends
  // in the column letter alone because the card stands for a whole column.
  EXPECT_EQ(rev.CellRef, "Sales!B14");
  EXPECT_EQ(rev.Label, "Revenue");
  EXPECT_EQ(rev.Value, "18,600");
  EXPECT_EQ(rev.NumericValue, 18600);
  // November 2000 to December 2100.
  EXPECT_EQ(rev.FormattedDelta, "+5.0%");
  EXPECT_EQ(rev.Trend, "up");
  EXPECT_EQ(rev.SourceFile, "Sales.xlsx");
  const KPICard& cost = (*snap.KPIs)[1];
  EXPECT_EQ(cost.ID, "kpi-cost-c");
  EXPECT_EQ(cost.CellRef, "Sales!C14");
  // From 700 to 710 is a rise of 1.43 percent, shown with one decimal.
  EXPECT_EQ(cost.FormattedDelta, "+1.4%");
  ASSERT_EQ(snap.Series->size(), 2u);
  const ChartSeries& s1 = (*snap.Series)[0];
  EXPECT_EQ(s1.ID, "series-revenue-b");
  EXPECT_EQ(s1.Title, "Revenue by Month");
  EXPECT_EQ(s1.CategoryLabel, "Month");
  EXPECT_EQ(s1.ValueLabel, "Revenue");
  // The total row counts towards RowCount but is not a chart point, where 18600 would dwarf the
  // monthly values.
  EXPECT_EQ(s1.Categories->size(), 12u);
  EXPECT_EQ(s1.Categories->front(), "Jan");
  EXPECT_EQ(s1.Values->back(), 2100);
  EXPECT_EQ(s1.SourceRange, "Sales!A2:B13");
  EXPECT_EQ((*snap.Series)[1].Title, "Cost by Month");
  // The range runs from the category column to the value column, so it also spans the revenue
  // column between them.
  EXPECT_EQ((*snap.Series)[1].SourceRange, "Sales!A2:C13");
  // These are row numbers of the sheet, not positions in the preview: 2 is January and 14 the
  // total.
  EXPECT_EQ(ex.previewRows.front(), 2);
  EXPECT_EQ(ex.previewRows.back(), 14);
  EXPECT_EQ(ex.activeCols, (std::vector<int>{1, 2, 3}));
}

TEST(ExtractTest, PrimarySheet) {
  // ParsedSheet is move-only, so the sheets are built inside the vector; a braced list of them
  // would need copies. A hidden list shorter than defs leaves the remaining sheets visible.
  auto sheets = [](std::vector<std::pair<std::string, Grid>> defs, std::vector<bool> hidden = {}) {
    std::vector<ParsedSheet> out;
    for (size_t i = 0; i < defs.size(); ++i) {
      out.push_back(GridSheet(defs[i].first, defs[i].second));
      if (i < hidden.size()) out.back().Hidden = hidden[i];
    }
    return out;
  };
  Grid table = {{"a", "b"}, {"1", "2"}};
  Grid one = {{"x"}};
  Grid column = {{"x"}, {"y"}};
  EXPECT_EQ(selectPrimarySheet(sheets({{"Data", table}, {"Summary", table}})), 1u);
  EXPECT_EQ(selectPrimarySheet(sheets({{"Data", table}, {"Summary", table}}, {false, true})), 0u);
  // A preferred name does not help a sheet of one cell when another sheet holds a real table.
  EXPECT_EQ(selectPrimarySheet(sheets({{"Data", table}, {"Summary", one}})), 0u);
  // Without a preferred name the first sheet of table shape wins; two rows in a single column are
  // not enough.
  EXPECT_EQ(selectPrimarySheet(sheets({{"Notes", one}, {"Raw", column}, {"Table", table}})), 2u);
  EXPECT_EQ(selectPrimarySheet(sheets({{"Overview", table}, {"KPI", table}})), 1u);
  EXPECT_EQ(selectPrimarySheet(sheets({{"Data", table}, {"Monthly KPIs", table}})), 1u);
  // Both names merely contain a preferred word, and "summary" ranks before "dashboard" whatever
  // the workbook order.
  EXPECT_EQ(selectPrimarySheet(sheets({{"My dashboard", table}, {"Q summary", table}})), 1u);
  EXPECT_EQ(selectPrimarySheet(sheets({{" summary ", table}, {"Dashboard", table}})), 0u);
  // No sheet has table shape, so the first one with content is taken, although the second has more
  // cells.
  EXPECT_EQ(selectPrimarySheet(sheets({{"A", one}, {"B", column}})), 0u);
  // A hidden sheet with content is preferred to a visible one without cells.
  EXPECT_EQ(selectPrimarySheet(sheets({{"A", {}}, {"B", one}}, {false, true})), 1u);
  EXPECT_EQ(selectPrimarySheet(sheets({{"A", {}}, {"B", {}}})), 0u);
}

TEST(ExtractTest, HeaderDetection) {
  ParsedSheet s =
      GridSheet("S", {{"Region", "Q1", "Q2"}, {"North", "1", "2"}, {"South", "3", "4"}});
  EXPECT_EQ(detectHeaderRowPos(s, sortedRowIndices(s)), 0u);
  ParsedSheet titled = GridSheet(
      "S",
      {{"Quarterly report"}, {}, {"Region", "Q1", "Q2"}, {"North", "1", "2"}, {"South", "3", "4"}});
  // The result is a position among the rows that hold cells, not a row number: the empty row 2 is
  // absent, so the header in row 3 has position 1.
  EXPECT_EQ(detectHeaderRowPos(titled, sortedRowIndices(titled)), 1u);
  DashboardExtraction ex = Extract(titled);
  EXPECT_EQ(ex.snapshot.RowCount, 2);
  EXPECT_EQ((*ex.snapshot.Table.Rows)[0][0], "North");
  ParsedSheet totalsFirst =
      GridSheet("S", {{"Total", "Units", "Price"}, {"Item", "Units", "Price"}, {"pen", "1", "2"}});
  // The first row is all text as well, but its label "Total" marks it as a summary row, so the
  // next one is the header.
  EXPECT_EQ(detectHeaderRowPos(totalsFirst, sortedRowIndices(totalsFirst)), 1u);
}

TEST(ExtractTest, TablePreview) {
  ParsedSheet onlyHeader = GridSheet("S", {{"A", "B", "C"}});
  DashboardSnapshot snap = Extract(onlyHeader).snapshot;
  EXPECT_EQ(snap.Table.Headers->size(), 3u);
  // The list is present but empty, which the JSON writes as [] rather than null.
  EXPECT_TRUE(snap.Table.Rows->empty());
  EXPECT_EQ(snap.RowCount, 0);
  EXPECT_TRUE(snap.KPIs->empty());
  EXPECT_TRUE(snap.Series->empty());

  ParsedSheet gap = GridSheet("S", {{"Name", "", "", "", "Total"}, {"a", "1", "2", "x", "3"}});
  EXPECT_EQ(*Extract(gap).snapshot.Table.Headers,
            (std::vector<std::string>{"Name", "Col B", "Col C", "Col D", "Total"}));

  Grid ten = {{"Name", "Sales"}};
  for (int i = 0; i < 10; ++i) ten.push_back({"n" + std::to_string(i), std::to_string(i)});
  DashboardSnapshot cut = Extract(GridSheet("S", ten), 3).snapshot;
  EXPECT_EQ(cut.Table.Rows->size(), 3u);
  EXPECT_EQ(cut.Table.TotalRows, 10);
  EXPECT_TRUE(cut.Table.Truncated);
  // Takes the header and three data rows, exactly the limit, to show that a full preview is not
  // yet a truncated one.
  Grid three(ten.begin(), ten.begin() + 4);
  DashboardSnapshot whole = Extract(GridSheet("S", three), 3).snapshot;
  EXPECT_EQ(whole.Table.Rows->size(), 3u);
  EXPECT_FALSE(whole.Table.Truncated);

  DashboardSnapshot empty = Extract(ParsedSheet("Blank")).snapshot;
  EXPECT_EQ(empty.SheetName, "Blank");
  EXPECT_EQ(empty.ColCount, 0);
  EXPECT_TRUE(empty.Table.Headers->empty());
}

TEST(ExtractTest, KeyValueLayout) {
  DashboardSnapshot plain =
      Extract(GridSheet("KPIs", {{"Metric", "Value"}, {"Revenue", "$1,200"}, {"Margin", "12%"}}))
          .snapshot;
  ASSERT_EQ(plain.KPIs->size(), 2u);
  // In a key-value sheet the cards share one value column, so the ID carries the row as well.
  EXPECT_EQ((*plain.KPIs)[0].ID, "kpi-revenue-b2");
  EXPECT_EQ((*plain.KPIs)[0].Value, "$1,200");
  EXPECT_EQ((*plain.KPIs)[0].CellRef, "KPIs!B2");
  EXPECT_EQ((*plain.KPIs)[1].Value, "12%");
  ASSERT_EQ(plain.Series->size(), 1u);
  EXPECT_EQ((*plain.Series)[0].ID, "series-value");
  EXPECT_EQ((*plain.Series)[0].Title, "Value by Metric");
  EXPECT_EQ((*plain.Series)[0].SourceRange, "KPIs!A2:B3");

  DashboardSnapshot prior = Extract(GridSheet("KPIs", {{"Metric", "Value", "Prior"},
                                                       {"Revenue", "$1,200", "$1,000"},
                                                       {"Margin", "12%", "10%"}}))
                                .snapshot;
  ASSERT_EQ(prior.KPIs->size(), 2u);
  EXPECT_EQ((*prior.KPIs)[0].FormattedDelta, "+20.0%");
  EXPECT_EQ((*prior.KPIs)[0].Trend, "up");
  // Percent values are compared by difference, 12 - 10 = 2 points, not by ratio, which would give
  // 20 percent.
  EXPECT_EQ((*prior.KPIs)[1].FormattedDelta, "+2.0pp");
  EXPECT_EQ((*prior.KPIs)[1].Trend, "up");

  DashboardSnapshot change = Extract(GridSheet("KPIs", {{"KPI", "Actual", "Change", "Target"},
                                                        {"Churn", "$5", "-3 pts", "$9"},
                                                        {"Wins", "$7", "+2", "$1"},
                                                        {"Leads", "$8", "", "$1"},
                                                        {"Share", "4%", "(1)", ""}}))
                                 .snapshot;
  ASSERT_EQ(change.KPIs->size(), 4u);
  // The text of the change column is shown as written, and the trend follows its sign.
  EXPECT_EQ((*change.KPIs)[0].FormattedDelta, "-3 pts");
  EXPECT_EQ((*change.KPIs)[0].Trend, "down");
  EXPECT_EQ((*change.KPIs)[1].Trend, "up");
  EXPECT_EQ((*change.KPIs)[2].FormattedDelta, "");  // blank delta: the target is not consulted
  // Parentheses mean a negative number, so "(1)" points down.
  EXPECT_EQ((*change.KPIs)[3].Trend, "down");

  Grid seven = {{"Metric", "Value"}};
  for (int i = 0; i < 7; ++i) seven.push_back({"m" + std::to_string(i), std::to_string(i + 1)});
  EXPECT_EQ(Extract(GridSheet("S", seven)).snapshot.KPIs->size(), 6u);

  // Currency and percent values make a key-value sheet without the header words.
  DashboardSnapshot mixed =
      Extract(GridSheet("S", {{"Name", "Figure"}, {"Revenue", "$10"}, {"Margin", "5%"}})).snapshot;
  EXPECT_EQ((*mixed.KPIs)[0].ID, "kpi-revenue-b2");
}

TEST(ExtractTest, PeriodLabelsMakeItTabular) {
  DashboardSnapshot months =
      Extract(GridSheet("S", {{"Metric", "Value"}, {"Jan", "1"}, {"Feb", "2"}, {"Mar", "3"}}))
          .snapshot;
  // The headers alone would suggest key-value pairs, but month labels make the rows a time series:
  // one card for the column instead of three.
  ASSERT_EQ(months.KPIs->size(), 1u);
  EXPECT_EQ((*months.KPIs)[0].ID, "kpi-value-b");
  ASSERT_EQ(months.Series->size(), 1u);
  EXPECT_EQ((*months.Series)[0].ID, "series-value-b");
}

TEST(ExtractTest, SeriesPointLimits) {
  Grid dated = {{"Date", "Sales"}};
  Grid named = {{"Name", "Sales"}};
  Grid month = {{"Date", "Sales"}};
  for (int i = 1; i <= 400; ++i) {
    dated.push_back({"w" + std::to_string(i), std::to_string(i)});
    named.push_back({"person " + std::to_string(i), std::to_string(i)});
  }
  for (int i = 1; i <= 25; ++i) {
    char date[24];
    std::snprintf(date, sizeof date, "2024-01-%02d", i + 2);
    month.push_back({date, std::to_string(i)});
  }
  // Dated rows keep the latest 366 points: 400 - 366 = 34 are dropped, so the first value is 35,
  // in row 36. The series is copied because the extraction is a temporary that ends with this
  // statement.
  ChartSeries last = (*Extract(GridSheet("S", dated)).snapshot.Series)[0];
  EXPECT_EQ(last.Values->size(), 366u);
  EXPECT_EQ(last.Values->front(), 35);
  EXPECT_EQ(last.SourceRange, "S!A36:B401");
  // Rows without dates keep the first 366 points instead.
  ChartSeries first = (*Extract(GridSheet("S", named)).snapshot.Series)[0];
  EXPECT_EQ(first.Values->size(), 366u);
  EXPECT_EQ(first.Values->front(), 1);
  EXPECT_EQ(first.Categories->front(), "person 1");
  // A month of daily rows keeps every one, the first row included.
  ChartSeries all = (*Extract(GridSheet("S", month)).snapshot.Series)[0];
  EXPECT_EQ(all.Values->size(), 25u);
  EXPECT_EQ(all.Categories->front(), "2024-01-03");
}

TEST(ExtractTest, TotalRows) {
  Grid base = {{"Name", "Units"}, {"a", "1"}, {"b", "2"}, {"c", "3"}};
  Grid second = base;
  second.push_back({"Grand total", "6"});
  second.push_back({"note: estimates"});
  // One note below the total does not hide it.
  KPICard found = (*Extract(GridSheet("S", second)).snapshot.KPIs)[0];
  EXPECT_EQ(found.CellRef, "S!B5");
  EXPECT_EQ(found.Value, "6");
  EXPECT_EQ(found.FormattedDelta, "+50.0%");  // from b to c, not to the total

  Grid third = base;
  third.push_back({"Total", "6"});
  third.push_back({"note"});
  third.push_back({"another note"});
  KPICard notFound = (*Extract(GridSheet("S", third)).snapshot.KPIs)[0];
  EXPECT_EQ(notFound.CellRef, "S!B5");  // the last number of the column, the total included
  // With two notes below, the total is no longer recognised and counts as data, so the delta runs
  // from 3 to 6. The cell reference is the same either way; the delta tells the cases apart.
  EXPECT_EQ(notFound.FormattedDelta, "+100.0%");
}

TEST(ExtractTest, IdentifierColumns) {
  DashboardSnapshot ids =
      Extract(GridSheet("S",
                        {{"Name", "Customer ID", "Sales"}, {"a", "1001", "5"}, {"b", "1002", "7"}}))
          .snapshot;
  ASSERT_EQ(ids.KPIs->size(), 1u);
  EXPECT_EQ((*ids.KPIs)[0].Label, "Sales");
  DashboardSnapshot only =
      Extract(GridSheet("S", {{"Name", "ID"}, {"a", "1001"}, {"b", "1002"}})).snapshot;
  // An identifier column is passed over while another numeric column exists, but used when it is
  // the sole one.
  ASSERT_EQ(only.KPIs->size(), 1u);
  EXPECT_EQ((*only.KPIs)[0].ID, "kpi-id-b");
}

TEST(ExtractTest, CurrencyFromTheHeader) {
  // Workbook numbers in the general format take the header's "$".
  ParsedSheet book("S");
  // Leaves Format at cellFormatGeneral, the state in which the header's currency sign applies.
  auto put = [&](int row, int col, std::string_view text, std::optional<double> n) {
    ParsedCell c;
    c.Row = row;
    c.Col = col;
    c.Display = c.Raw = text;
    c.Numeric = n;
    book.setCell(c);
  };
  put(1, 1, "Item", std::nullopt);
  put(1, 2, "Cost ($)", std::nullopt);
  put(2, 1, "pen", std::nullopt);
  put(2, 2, "1,500", 1500);
  put(3, 1, "ink", std::nullopt);
  put(3, 2, "2,500", 2500);
  book.finish();
  KPICard card = (*Extract(book).snapshot.KPIs)[0];
  EXPECT_EQ(card.Value, "$2,500");

  // CSV numbers carry the integer kind, so the header changes nothing.
  KPICard csv = (*Extract(GridSheet("S", {{"Item", "Cost ($)"}, {"pen", "1500"}, {"ink", "2500"}}))
                      .snapshot.KPIs)[0];
  EXPECT_EQ(csv.Value, "2,500");
}

TEST(ExtractTest, FormulaHintsAndDominantFormat) {
  ParsedSheet s("S");
  auto put = [&](int row, int col, std::string_view text, std::optional<double> n,
                 CellFormatKind kind, std::string_view sym, std::string_view formula = "") {
    ParsedCell c;
    c.Row = row;
    c.Col = col;
    c.Display = c.Raw = text;
    c.Numeric = n;
    c.Format = kind;
    c.CurrencySym = sym;
    c.Formula = formula;
    s.setCell(c);
  };
  put(1, 1, "Item", std::nullopt, cellFormatGeneral, "");
  put(1, 2, "Price", std::nullopt, cellFormatGeneral, "");
  put(2, 1, "a", std::nullopt, cellFormatGeneral, "");
  put(2, 2, "\u20AC1.00", 1, cellFormatCurrency, "\u20AC");
  put(3, 1, "b", std::nullopt, cellFormatGeneral, "");
  put(3, 2, "\u20AC2.00", 2, cellFormatCurrency, "\u20AC");
  put(4, 1, "Total", std::nullopt, cellFormatGeneral, "");
  put(4, 2, "3", 3, cellFormatGeneral, "", "=SUM(B2:B3)");
  s.finish();
  KPICard card = (*Extract(s).snapshot.KPIs)[0];
  // The total cell has the general format, so the euro sign comes from the format that dominates
  // the column above it.
  EXPECT_EQ(card.Value, "\u20AC3");
  EXPECT_EQ(card.FormulaHint, "=SUM(B2:B3)");
  EXPECT_EQ(card.FormattedDelta, "+100.0%");
}

TEST(ExtractTest, SummaryLabels) {
  for (const char* s :
       {"Total", " TOTALS ", "Grand Total", "grand totals", "total cost", "YTD", "ytd 2024",
        "Summary of Q1", "subtotal east", "Net total", "Sub-total", "avg", "All"}) {
    EXPECT_TRUE(isSummaryRowLabel(s)) << s;
  }
  // A summary word must stand as a whole word followed by a space or the end, so "totally" and
  // "summary:" fail; "net" needs "total" after it.
  for (const char* s : {"", "totally", "net", "summary:", "sum", "ytd-total", "Allowance"}) {
    EXPECT_FALSE(isSummaryRowLabel(s)) << s;
  }
}

}  // namespace
}  // namespace tessaron::localwatch

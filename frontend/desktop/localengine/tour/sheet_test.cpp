#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {
namespace {

TEST(TourSpreadsheetTest, SimulatedDeltaKeepsFormAndRisesModestly) {
  struct Case {
    const char* in;
    const char* out;
    bool changed;
  };
  const Case cases[] = {
      {"$12,500", "$13,125", true},
      {"7", "8", true},
      {"4.0", "4.2", true},
      {"45%", "46%", true},
      {"99.5%", "99.7%", true},
      {"99.95%", "99.90%", true},
      {"n/a", "n/a", false},
      {"  12 units", "13 units", true},
      {"€1,000.50 net", "€1,050.53 net", true},
      {"-", "-", false},
      {"1,,2", "13", true},
  };
  for (const auto& c : cases) {
    TourKPIDelta d = simulateModestKPIDelta(c.in);
    EXPECT_EQ(d.changed, c.changed) << c.in;
    if (c.changed) {
      EXPECT_EQ(d.value, c.out) << c.in;
    }
  }
  // Too large to be a figure: left as it is rather than shown as infinity.
  EXPECT_FALSE(simulateModestKPIDelta(std::string(400, '9')).changed);
}

TEST(TourSpreadsheetTest, ThousandsCommas) {
  EXPECT_EQ(insertThousandsCommas("1234567.5"), "1,234,567.5");
  EXPECT_EQ(insertThousandsCommas("-1234"), "-1,234");
  EXPECT_EQ(insertThousandsCommas("999"), "999");
  EXPECT_EQ(insertThousandsCommas("123456"), "123,456");
}

localwatch::ChartSeries Series(std::vector<std::string> cats, std::vector<double> vals) {
  localwatch::ChartSeries s;
  s.Categories = std::move(cats);
  s.Values = std::move(vals);
  return s;
}

TEST(TourSpreadsheetTest, ChartBarsScaledAndBadPointsDropped) {
  TourSeries a = extractNormalizedTourSeries({Series({"Jan", "Feb", "Mar"}, {5, 10, 15})});
  EXPECT_EQ(a.labels, (std::vector<std::string>{"Jan", "Feb", "Mar"}));
  EXPECT_EQ(a.values, (std::vector<double>{18, 57, 96}));

  TourSeries flat = extractNormalizedTourSeries({Series({"a", "b", "c"}, {3, 3, 3})});
  EXPECT_EQ(flat.values, (std::vector<double>{64, 64, 64}));

  // Non-positive, non-finite and unlabelled points are not charted; four at most; only the
  // first series.
  TourSeries mixed = extractNormalizedTourSeries(
      {Series({"a", "b", "", "d", "e", "f", "g", "h"}, {-1, 0, 5, 2, NAN, 4, 6, 8}),
       Series({"x"}, {1})});
  EXPECT_EQ(mixed.labels, (std::vector<std::string>{"d", "f", "g", "h"}));
  EXPECT_EQ(mixed.values, (std::vector<double>{18, 44, 70, 96}));
}

localwatch::TablePreview Table(std::vector<std::string> headers,
                               std::vector<std::vector<std::string>> rows) {
  localwatch::TablePreview t;
  t.Headers = std::move(headers);
  t.Rows = std::move(rows);
  return t;
}

TEST(TourSpreadsheetTest, TableHidesSensitiveColumnsAndUnsafeRows) {
  TourTableSample t = extractTourSpreadsheetTableSample(
      Table({"Vendor", "API Key", "Amount", "Status"},
            {{"Acme", "k1", "$400", "Late"},
             {"Bolt", "k2", "$900", "token ghp_" + std::string(36, 'a')},
             {"Cask", "k3", "/home/ana/private/notes.txt", "Open"},
             {"Dune", "k4", "$120", "Paid"},
             {"Eon", "k5", "$5", "Open"}}));
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Vendor", "Amount", "Status"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"Acme", "$400", "Late"}));
  EXPECT_EQ(t.rows[1][0], "Dune");
  EXPECT_EQ(t.rows[2][0], "Eon");

  // Short rows give empty cells; a row with nothing to show is not taken.
  TourTableSample s = extractTourSpreadsheetTableSample(Table({"A", "B"}, {{"", ""}, {"x"}}));
  EXPECT_EQ(s.rows, (std::vector<std::vector<std::string>>{{"x", ""}}));
  EXPECT_TRUE(extractTourSpreadsheetTableSample(Table({"Password"}, {{"x"}})).headers.empty());
}

TEST(TourSpreadsheetTest, CellCleaning) {
  EXPECT_EQ(sanitizeSpreadsheetCell("  a\tb\x01 c  ", 36).text, "a b c");
  EXPECT_TRUE(sanitizeSpreadsheetCell("", 36).safe);
  EXPECT_FALSE(sanitizeSpreadsheetCell("C:\\Users\\ana\\x.xlsx", 36).safe);
  TourCell clipped = sanitizeSpreadsheetCell(std::string(50, 'z'), 10);
  EXPECT_TRUE(clipped.safe);
  EXPECT_EQ(clipped.text, std::string(9, 'z') + "\u2026");
}

localwatch::KPICard Card(std::string label, std::string value) {
  localwatch::KPICard c;
  c.Label = std::move(label);
  c.Value = std::move(value);
  return c;
}

SheetIntel Workbook(std::string name, std::vector<localwatch::KPICard> kpis,
                    std::vector<double> values = {}) {
  SheetIntel s;
  s.FileName = name;
  s.FilePath = "/w/" + name;
  s.Snapshot.KPIs = std::move(kpis);
  if (!values.empty()) {
    std::vector<std::string> cats;
    for (size_t i = 0; i < values.size(); ++i) cats.push_back("C" + std::to_string(i));
    s.Snapshot.Series = std::vector<localwatch::ChartSeries>{Series(cats, values)};
  }
  return s;
}

TEST(TourSpreadsheetTest, ChoiceAndSample) {
  SheetIntel personal = Workbook("credit card bills.xlsx", {Card("Total", "$1,000")}, {1, 2, 3});
  SheetIntel secret =
      Workbook("sk-ant-api03-" + std::string(40, 'b') + ".xlsx", {Card("Total", "9")}, {1, 2});
  SheetIntel bare = Workbook("bare.xlsx", {});
  SheetIntel one = Workbook("ops_tracker.xlsx", {Card("Open POs", "12")});
  SheetIntel best =
      Workbook("q3_revenue.xlsx", {Card("Revenue", "$12,500"), Card("Status", "n/a")}, {5, 10, 15});
  best.Snapshot.Table = Table({"Region", "Revenue"}, {{"West", "$5"}});

  auto sample = buildTourSpreadsheetSample({&personal, &secret, &bare, &one, &best});
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->FileName, "q3_revenue.xlsx");
  EXPECT_EQ(sample->SourceReceipt, "q3_revenue.xlsx");
  ASSERT_EQ(sample->KPIs.size(), 2u);
  ASSERT_EQ(sample->PreviewKPIs.size(), 2u);
  EXPECT_EQ(sample->PreviewKPIs[0].Value, "$13,125");
  EXPECT_EQ(sample->PreviewKPIs[1].Value, "n/a");
  EXPECT_EQ(sample->ChartValues, (std::vector<double>{18, 57, 96}));
  EXPECT_EQ(sample->SampleHeaders, (std::vector<std::string>{"Region", "Revenue"}));

  // Nothing changes: no preview figures. Personal, secret-named and figure-less books never.
  SheetIntel flat = Workbook("ops_tracker.xlsx", {Card("State", "n/a")});
  auto still = buildTourSpreadsheetSample({&flat});
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->PreviewKPIs.empty());
  EXPECT_FALSE(buildTourSpreadsheetSample({&personal, &secret, &bare}));
}

}  // namespace
}  // namespace tessaron::localengine

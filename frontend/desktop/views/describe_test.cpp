// Titles and definitions of live queries: the worked examples, the edge cases and the byte limits.
#include "frontend/desktop/views/describe.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tessaron::views {
namespace {

struct SQLCase {
  // Printed when a comparison fails, to tell which case it was.
  const char* name;
  std::string sql;
  std::string values;
  std::string title;
  std::string definition;
};

TEST(DescribeTest, SQLStatements) {
  // In the worked example, one AND makes 2 conditions, and "2 DESC" is a position, so no "ordered
  // by" phrase appears. The JSON path case likewise loses "GROUP BY 1". The two cases with a bare
  // WHERE differ because the pattern needs white space after the keyword, and trimming removes it
  // at the end of the statement.
  const SQLCase cases[] = {
      {"worked example",
       "SELECT region, SUM(amount) FROM sales_orders WHERE year = $1 AND status = 'paid' GROUP "
       "BY region ORDER BY 2 DESC LIMIT 10",
       "[2024]", "Total amount by region",
       "Total amount from sales orders, filtered by 2 conditions, grouped by region, first 10 "
       "rows, using one supplied value."},
      {"count of rows", "SELECT COUNT(*) FROM orders", "", "Count of rows",
       "Count of rows from orders."},
      {"no table or aggregate", "SELECT 1", "", "Rows", "Rows from the connected source."},
      {"a table joined twice", "select * from a.orders o join \"customers\" c join customers d", "",
       "Orders and customers", "Rows from orders and customers."},
      {"order without positions", "SELECT * FROM t ORDER BY created_at DESC, 2", "", "T",
       "Rows from t, ordered by created at."},
      {"mixed and/or", "SELECT * FROM t WHERE a = 1 OR b = 2 AND c = 3", "", "T",
       "Rows from t, filtered by 3 conditions."},
      {"where before a semicolon", "SELECT * FROM t WHERE ;", "", "T",
       "Rows from t, filtered by one condition."},
      {"where at the very end", "SELECT * FROM t WHERE", "", "T", "Rows from t."},
      {"two values", "SELECT * FROM t", "[1, \"x\"]", "T", "Rows from t, using 2 supplied values."},
      {"values not a list", "SELECT * FROM t", "{\"a\":1}", "T", "Rows from t."},
      {"white space runs",
       "  SELECT\n\tavg(price::numeric),\n max(DISTINCT t.unit_cost) \n FROM "
       "items  ",
       "[]", "Average price and highest unit cost",
       "Average price and highest unit cost from items."},
      {"a JSON path", "SELECT sum(data->>'$.amount') FROM events GROUP BY 1", "", "Total amount",
       "Total amount from events."},
      {"empty", "  \n ", "[1]", "", ""},
  };
  for (const auto& c : cases) {
    // The values text may be empty or not a list; either way the "using" phrase is missing and the
    // rest is unchanged.
    auto d = describeLiveSQL(c.sql, c.values);
    EXPECT_EQ(d.title, c.title) << c.name;
    EXPECT_EQ(d.definition, c.definition) << c.name;
  }
}

TEST(DescribeTest, FileQueries) {
  // An op in capitals is understood, the unknown op "median" disappears without spoiling the rest,
  // and filters are counted whatever they hold. "{}" is a valid query titled "Rows", unlike the
  // fallback "Saved workbook rows" for text that can't be decoded.
  struct Case {
    const char* name;
    std::string query, sheet, title, definition;
  } cases[] = {
      {"worked example",
       R"({"aggregates":[{"column":"Amount","op":"SUM"}],"group_by":["Region"],"filters":[{}],"limit":50})",
       "Orders", "Total amount by region",
       "Total amount read from worksheet Orders of the saved workbook, filtered by one condition, "
       "grouped by region, up to 50 rows."},
      {"selected columns", R"({"select":["customer_name","order_date"]})", "",
       "Customer name and order date",
       "Customer name and order date read from the saved workbook."},
      {"count without a column and an unknown op",
       R"({"aggregates":[{"op":"count"},{"column":"x","op":"median"}],"filters":[1,2]})", "",
       "Count of rows", "Count of rows read from the saved workbook, filtered by 2 conditions."},
      {"not JSON", "select *", "S", "Saved workbook rows",
       "Rows read from worksheet S of the saved workbook."},
      {"a key of the wrong type", R"({"limit":"ten"})", "", "Saved workbook rows",
       "Rows read from the saved workbook."},
      {"empty object", "{}", "", "Rows", "Rows read from the saved workbook."},
  };
  for (const auto& c : cases) {
    // An empty sheet name gives "the saved workbook" without a worksheet.
    auto d = describeFileQuery(c.query, c.sheet);
    EXPECT_EQ(d.title, c.title) << c.name;
    EXPECT_EQ(d.definition, c.definition) << c.name;
  }
}

TEST(DescribeTest, Helpers) {
  EXPECT_EQ(humanWords("\"t.Customer_ID\""), "customer id");
  EXPECT_EQ(humanField(" * "), "rows");
  EXPECT_EQ(humanField("count(distinct user_id)"), "user id");
  // With several quoted texts the last one is used.
  EXPECT_EQ(humanField("'a' || 'b_c'"), "b c");
  EXPECT_EQ(humanField("42"), "42");
  // The position 3 and the empty piece between commas both vanish, and directions go in either
  // case.
  EXPECT_EQ(humanFields("a DESC, 3, , b asc"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(joinWords({}), "");
  EXPECT_EQ(joinWords({"a"}), "a");
  EXPECT_EQ(joinWords({"a", "b"}), "a and b");
  EXPECT_EQ(joinWords({"a", "b", "c"}), "a, b and c");
}

// Long names: the cut falls on a character boundary at or before the byte limit, with "…" after
// it, and an exact fit stays whole.
TEST(DescribeTest, LengthLimitsCutWholeCharacters) {
  // "é" is two bytes: 99 bytes of title would end inside one.
  std::string sheet;
  while (sheet.size() < 600) sheet += "é";
  // 75 characters make 150 bytes. The title's cut at 99 falls back to 98, or 49 whole characters,
  // and the "…" brings it to 101.
  std::string column;
  while (column.size() < 150) column += "é";
  auto d = describeFileQuery(R"({"select":[")" + column + R"("]})", sheet);
  EXPECT_TRUE(core::ValidUTF8(d.title)) << d.title;
  EXPECT_TRUE(core::ValidUTF8(d.definition));
  EXPECT_LE(d.title.size(), 99u + 3u);
  // Here the cut needs no step back: 171 bytes precede the sheet name, and 164 of its characters
  // end exactly at byte 499.
  EXPECT_LE(d.definition.size(), 499u + 3u);
  EXPECT_TRUE(d.title.ends_with("é\u2026"));
  EXPECT_TRUE(d.definition.ends_with("é\u2026"));
  // These bytes are U+FFFD, the replacement character; finding it would mean a split character had
  // been patched over instead of avoided.
  EXPECT_EQ(d.title.find("\xEF\xBF\xBD"), std::string::npos);

  // A definition of exactly 500 bytes: "Rows read from worksheet " + W + " of the saved
  // workbook." is 25 + |W| + 23 bytes.
  std::string fit(500 - 48, 'w');
  auto whole = describeFileQuery("{}", fit);
  EXPECT_EQ(whole.definition.size(), 500u);
  EXPECT_TRUE(whole.definition.ends_with("workbook."));
  // One byte more makes 501, so the text is cut to 499 bytes plus the 3 of "…", and the closing
  // full stop is lost.
  auto cut = describeFileQuery("{}", fit + "w");
  EXPECT_EQ(cut.definition.size(), 499u + 3u);

  // A SQL title of 150 bytes.
  std::string table(150, 'a');
  auto sql = describeLiveSQL("SELECT * FROM " + table, "");
  // The 99 bytes kept are the capital and 98 small letters, which shows that the title is
  // capitalised before it is cut.
  EXPECT_EQ(sql.title, "A" + std::string(98, 'a') + "\u2026");
}

}  // namespace
}  // namespace tessaron::views

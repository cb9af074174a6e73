/*
 * Checks the delimited-text parser from raw bytes to typed cells, along with the helpers that
 * choose a delimiter, name a sheet and rewrite line endings. Most tests run a whole parse through
 * MustParse; Cells then flattens a sheet to "REF=text" strings, so position and content are
 * compared together. The remaining tests call a helper directly or pass a budget to the parser to
 * reach its failure result. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {
namespace {

// A failed parse is recorded without stopping the test, and an empty workbook comes back so that
// the failed result is never dereferenced. Callers that index sheets rely on success.
ParsedWorkbook MustParse(std::string_view data, std::string_view name = "data.csv") {
  core::Result<ParsedWorkbook> r = parseCSVBytes(data, name);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (!r.ok()) return ParsedWorkbook();
  return std::move(*r);
}

// Every stored cell as "REF=text", in row and column order.
std::vector<std::string> Cells(const ParsedSheet& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.rowCount(); ++i) {
    ParsedSheet::RowView r = s.rowAt(i);
    for (size_t k = 0; k < r.size(); ++k) {
      ParsedCell c = r.cell(k);
      out.push_back(c.Ref() + "=" + std::string(c.Display));
    }
  }
  return out;
}

using V = std::vector<std::string>;

// Stored references show which lines use up a row: empty lines leave "c" at A2, while a line of
// spaces stores no cell yet pushes "b" down to A3.
TEST(CsvTest, RecordsAndFields) {
  struct {
    const char* name;
    std::string data;
    V want;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBFname,age\nAnn,4\n", {"A1=name", "B1=age", "A2=Ann", "B2=4"}},
      {"lone CR", "a,b\rc,d\r", {"A1=a", "B1=b", "A2=c", "B2=d"}},
      {"CRLF", "a,b\r\nc,d\r\n", {"A1=a", "B1=b", "A2=c", "B2=d"}},
      {"empty lines take no row", "a,b\n\n\r\nc,d", {"A1=a", "B1=b", "A2=c", "B2=d"}},
      {"a line of spaces takes a row", "a\n   \nb\n", {"A1=a", "A3=b"}},
      {"blank fields keep positions", " x , ,  ,y\n", {"A1=x", "D1=y"}},
      {"quoted line break",
       "\"line one\r\nline two\",z\nnext\n",
       {"A1=line one\nline two", "B1=z", "A2=next"}},
      {"doubled quote", "\"say \"\"hi\"\"\",2\n", {"A1=say \"hi\"", "B1=2"}},
      {"bare quote in a field", "ab\"c,d\n", {"A1=ab\"c", "B1=d"}},
      {"quote inside quotes", "\"a\"b\",c\n", {"A1=a\"b", "B1=c"}},
      {"open quote at the end",
       "x,\"open to the end\nstill",
       {"A1=x", "B1=open to the end\nstill"}},
      {"records of any length",
       "a\nb,c,d\ne,f\n",
       {"A1=a", "A2=b", "B2=c", "C2=d", "A3=e", "B3=f"}},
      {"no final line feed", "a,b", {"A1=a", "B1=b"}},
      {"empty quoted field", "\"\",b\n", {"B1=b"}},
  };
  for (const auto& c : cases) {
    ParsedWorkbook b = MustParse(c.data);
    ASSERT_EQ(b.sheets.size(), 1u);
    EXPECT_EQ(Cells(b.sheets[0]), c.want) << c.name;
  }
}

TEST(CsvTest, CellsAreTyped) {
  // The line splits into six fields, so the quoted amount is column 6. cellAt takes the row first,
  // then the column, both counted from 1.
  ParsedWorkbook b = MustParse("2024-03-31,$1,234.50,12%,plain,\"$1,234.50\"\n", "t.csv");
  // The unquoted comma splits "$1" from "234.50"; quoted, it is one currency field.
  const ParsedSheet& s = b.sheets[0];
  EXPECT_TRUE(s.cellAt(1, 1)->IsDate);
  EXPECT_EQ(s.cellAt(1, 1)->Format, cellFormatDate);
  EXPECT_EQ(s.cellAt(1, 2)->Numeric, 1);
  EXPECT_EQ(s.cellAt(1, 4)->Format, cellFormatPercent);
  // A percentage keeps the number as written, 12 rather than 0.12. Comparing the optional with a
  // number also fails when no number was stored.
  EXPECT_EQ(s.cellAt(1, 4)->Numeric, 12);
  EXPECT_FALSE(s.cellAt(1, 5)->Numeric);
  EXPECT_EQ(s.cellAt(1, 5)->Format, cellFormatGeneral);
  EXPECT_EQ(s.cellAt(1, 6)->Format, cellFormatCurrency);
  EXPECT_EQ(s.cellAt(1, 6)->Numeric, 1234.5);
  EXPECT_EQ(s.cellAt(1, 6)->Formula, "");
}

// The flag stands for a .tsv name and settles ties only: with one tab and one comma on both lines
// it picks the tab, but a .tsv holding only commas still gives a comma. Delimiters inside quotes
// do not count, even after a doubled quote.
TEST(CsvTest, Sniffing) {
  struct {
    const char* name;
    std::string data;
    bool tsv;
    char want;
  } cases[] = {
      {"semicolons", "a;b;c\n1;2;3\n", false, ';'},
      {"tab and comma tie: comma", "a\tb,c\nd\te,f\n", false, ','},
      {"tab and comma tie in a .tsv: tab", "a\tb,c\nd\te,f\n", true, '\t'},
      {"commas inside quotes", "x;\"a,b\"\ny;\"c,d\"\n", false, ';'},
      {"a .tsv of commas", "a,b\nc,d\n", true, ','},
      {"none: comma", "plain\nlines\n", false, ','},
      {"none in a .tsv: tab", "plain\nlines\n", true, '\t'},
      {"empty", "", false, ','},
      {"consistent count wins", "a,b;c;d\ne,f;g;h\ni,j;k;l\n", false, ';'},
      {"escaped quote stays inside", "\"a\"\",b\";c\n", false, ';'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniffCSVDelimiter(c.data, c.tsv), c.want) << c.name;
  }
  ParsedWorkbook b = MustParse("a,b\nc,d\n", "file.TSV");
  EXPECT_EQ(Cells(b.sheets[0]), (V{"A1=a", "B1=b", "A2=c", "B2=d"}));
}

TEST(CsvTest, SheetNames) {
  EXPECT_EQ(csvSheetName("Q3 report.csv"), "Q3 report");
  EXPECT_EQ(csvSheetName("/home/u/Q3 report.csv"), "Q3 report");
  // A name with nothing usable before the extension falls back to "Sheet1".
  EXPECT_EQ(csvSheetName(".csv"), "Sheet1");
  EXPECT_EQ(csvSheetName("  .csv"), "Sheet1");
  EXPECT_EQ(csvSheetName("\\.csv"), "Sheet1");
  EXPECT_EQ(csvSheetName("noext"), "noext");
  std::string forty(40, 'a');
  EXPECT_EQ(csvSheetName(forty + ".csv"), std::string(31, 'a'));
  // Exactly 31 bytes is still within the limit and is kept whole.
  EXPECT_EQ(csvSheetName(std::string(31, 'b') + ".tsv"), std::string(31, 'b'));
  // A cut never splits a character: 30 ASCII letters and a two-byte letter give 30 bytes.
  EXPECT_EQ(csvSheetName(std::string(30, 'c') + "\u00E9x.csv"), std::string(30, 'c'));
}

TEST(CsvTest, EmptyFileGivesOneEmptySheet) {
  ParsedWorkbook b = MustParse("", "Empty.csv");
  ASSERT_EQ(b.names, V{"Empty"});
  EXPECT_EQ(b.sheets[0].cellCount(), 0u);
  EXPECT_FALSE(b.sheets[0].Hidden);
}

TEST(CsvTest, WideRecordStopsAtTheWidestSheet) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += (i ? ",x" : "x");
  ParsedWorkbook b = MustParse(line + "\nafter\n");
  const ParsedSheet& s = b.sheets[0];
  // The first record fills kMaxColumns cells and its other fields are dropped; the one extra cell
  // is "after", which shows that parsing resumes at the next record.
  EXPECT_EQ(s.cellCount(), static_cast<size_t>(kMaxColumns) + 1);
  EXPECT_EQ(s.MaxCol, kMaxColumns);
  EXPECT_EQ(s.cellAt(2, 1)->Display, "after");
}

TEST(CsvTest, LineEndingNormalisation) {
  std::string storage;
  // CRLF and LF need no rewriting, so the storage stays empty. Only a lone CR becomes LF, and the
  // CRLF beside it is kept.
  std::string_view same = normalizeLineEndings("a\r\nb\n", &storage);
  EXPECT_EQ(same, "a\r\nb\n");
  EXPECT_TRUE(storage.empty());
  EXPECT_EQ(normalizeLineEndings("a\rb\r\nc\r", &storage), "a\nb\r\nc\n");
}

// The limit is inclusive: four cells pass with maxCells at 4 and fail with it at 3.
TEST(CsvTest, CellBudget) {
  ParseBudget b;
  b.maxCells = 4;
  EXPECT_TRUE(parseCSVBytes("a,b\nc,d\n", "x.csv", &b).ok());
  ParseBudget tight;
  tight.maxCells = 3;
  core::Result<ParsedWorkbook> r = parseCSVBytes("a,b\nc,d\n", "x.csv", &tight);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrFileTooLarge));
}

}  // namespace
}  // namespace tessaron::localwatch

/*
 * Pins the exact text and locators that spreadsheet extraction gives, working up from single CSV
 * records through the title, delimiter and quoting helpers to finished chunks. In the chunk tests
 * index 0 is the schema chunk and row chunks start at index 1. Several expected row ranges depend
 * on the default chunk size and chunk count, so changing those defaults changes the numbers here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract {
namespace {

// Joins both bounds into one string, such as 2-36, so that a single comparison checks them
// together.
std::string rowRange(const ChunkRecord& c) {
  return std::to_string(c.Locator.at("start_row").get<int64_t>()) + "-" +
         std::to_string(c.Locator.at("end_row").get<int64_t>());
}

// dataRows leaves out the header: 40 gives 41 records, with data in sheet rows 2 to 41. The first
// data line is Client 1,10,x.
std::string csvWithRows(int dataRows, const std::string& header = "Customer,Amount,Note") {
  std::string csv = header + "\n";
  for (int i = 1; i <= dataRows; ++i)
    csv += "Client " + std::to_string(i) + "," + std::to_string(i * 10) + ",x\n";
  return csv;
}

TEST(CSVReader, LenientRecords) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::vector<std::string>> want;
  };
  // The reader does not trim, so the blanks around c stay; extractCSVBytes trims later. In the
  // stray quote case, the quote after abc is followed by neither a delimiter nor a line end, so it
  // is kept as text and the field runs on to the quote before the last comma.
  const std::vector<Case> cases = {
      {"plain, empty lines skipped, fields kept as written",
       "a,b\n\n c ,\n",
       {{"a", "b"}, {" c ", ""}}},
      {"quoted delimiter, doubled quote, line break inside quotes",
       "\"x,y\",\"say \"\"hi\"\"\"\n\"two\nlines\",z",
       {{"x,y", "say \"hi\""}, {"two\nlines", "z"}}},
      {"CRLF reads as LF, also inside quotes", "a,\"b\r\nc\"\r\nd\r\n", {{"a", "b\nc"}, {"d"}}},
      {"a quote inside an unquoted field is a character", "5\" pipe,ok\n", {{"5\" pipe", "ok"}}},
      {"a stray quote inside quotes keeps the field going",
       "\"abc\"def,ghi\nnext\",end\n",
       {{"abc\"def,ghi\nnext", "end"}}},
      {"a quoted field open at the end of the data ends there", "a,\"open", {{"a", "open"}}},
      {"records of any width", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
  };
  for (const Case& c : cases) {
    CsvReader r(c.data, ',');
    std::vector<std::vector<std::string>> got;
    // One vector serves all records of a case, as in extractCSVBytes. A two-field record followed
    // by a one-field record, as in the CRLF case, would show a leftover field.
    std::vector<std::string> fields;
    while (r.next(&fields)) got.push_back(fields);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(CSVHelpers, TitlesLineEndsDelimitersPrefixes) {
  // Both slash and backslash end the directory part, and blanks before the extension count as no
  // name. A name of 40 letters is cut to 31.
  EXPECT_EQ(csvSheetTitle("/data/Q3 orders.csv"), "Q3 orders");
  EXPECT_EQ(csvSheetTitle("C:\\exports\\list.tsv"), "list");
  EXPECT_EQ(csvSheetTitle("   .csv"), "Sheet1");
  EXPECT_EQ(csvSheetTitle(".csv"), "Sheet1");
  EXPECT_EQ(csvSheetTitle(std::string(40, 'n') + ".csv"), std::string(31, 'n'));

  EXPECT_EQ(normalizeCSVLineEndings("a\nb"), "a\nb");
  // Only a carriage return on its own becomes a line feed here; the CR LF pair passes through
  // unchanged, and the reader treats it as one line end.
  EXPECT_EQ(normalizeCSVLineEndings("a\rb\r\nc\r"), "a\nb\r\nc\n");

  struct Sniff {
    const char* what;
    std::string data;
    bool tsv;
    char want;
  };
  // With equal counts the .tsv bonus of 50 tips the choice to the tab, while a .csv falls to the
  // comma. In the crowded line the comma leads by 3 to 1, but the semicolon gains 100 for each of
  // the three later lines that also have one.
  for (const Sniff& c : std::vector<Sniff>{
           {"commas", "a,b,c\n1,2,3\n", false, ','},
           {"tabs and commas in equal numbers in a .tsv", "a\tb,c\n1\t2,3\n", true, '\t'},
           {"tabs and commas in equal numbers in a .csv", "a\tb,c\n1\t2,3\n", false, ','},
           {"consistent semicolons", "a;b;c\n1;2;3\n4;5;6\n", false, ';'},
           {"counted inside quotes too", "\"a;b\";\"c;d\"\n\"1;2\";\"3;4\"\n", false, ';'},
           {"consistency beats a crowded first line", "a,b,c,d;e\n1;2\n3;4\n5;6\n", false, ';'},
           {"nothing to count", "single\n", true, '\t'},
           {"no lines", "  \n\n", false, ','}}) {
    EXPECT_EQ(sniffDelimiter(c.data, c.tsv), c.want) << c.what;
  }

  EXPECT_EQ(formatExcelSheetPrefix("Sheet1"), "Sheet1");
  EXPECT_EQ(formatExcelSheetPrefix("Q1 Plan"), "'Q1 Plan'");
  EXPECT_EQ(formatExcelSheetPrefix("Year's plan"), "'Year''s plan'");
  // The ampersand is not among the characters that call for quotes, so this name stays bare, while
  // the hyphen below does call for them.
  EXPECT_EQ(formatExcelSheetPrefix("P&L"), "P&L");
  EXPECT_EQ(formatExcelSheetPrefix("a-b"), "'a-b'");
}

TEST(SpreadsheetChunks, CSVShapes) {
  // No record is read, so the sheet has neither rows nor headers and gives no chunk. The kind,
  // media type and status are set all the same.
  ExtractedFile empty = extractCSVBytes("empty.csv", "", {});
  EXPECT_EQ(empty.DocKind, "spreadsheet");
  EXPECT_EQ(empty.MediaType, "text/csv");
  EXPECT_EQ(empty.ExtractStatus, "ok");
  EXPECT_TRUE(empty.Chunks.empty());
  // Without chunks, the entity text is just the file name and its newline.
  EXPECT_EQ(empty.EntityTokens, ExtractEntityTokens("empty.csv\n"));

  // The three bytes of the byte order mark must not show up in the first header. The header record
  // itself counts as a row, hence Rows: 1.
  ExtractedFile header = extractCSVBytes("h.csv", "\xEF\xBB\xBFName,Total\r\n", {});
  ASSERT_EQ(header.Chunks.size(), 1u);
  EXPECT_EQ(header.Chunks[0].ChunkKind, "sheet_schema");
  EXPECT_EQ(header.Chunks[0].Body, "Sheet: h | Rows: 1 | Columns: 2\nHeaders: A:Name, B:Total");

  // At 35 rows a chunk, the 40 data rows split into 35 and 5: sheet rows 2 to 36, then 37 to 41.
  ExtractedFile forty = extractCSVBytes("orders.csv", csvWithRows(40), {});
  ASSERT_EQ(forty.Chunks.size(), 3u);
  EXPECT_EQ(rowRange(forty.Chunks[1]), "2-36");
  EXPECT_EQ(rowRange(forty.Chunks[2]), "37-41");
  EXPECT_EQ(forty.Chunks[1].Locator.at("range"), "A2:C36");
  EXPECT_EQ(forty.Chunks[0].Locator.at("row_count"), 41);
  EXPECT_EQ(forty.Chunks[0].Locator.at("range"), "A1:C1");
  int64_t chars = 0;
  // The schema chunk is part of the sum, not only the row chunks.
  for (const auto& c : forty.Chunks) chars += static_cast<int64_t>(c.Body.size());
  EXPECT_EQ(forty.ExtractedChars, chars);

  // A blank record is left out of the chunks but keeps its number and its count.
  ExtractedFile blank = extractCSVBytes("b.csv", "Name,Qty\nBolt,4\n , \nNut,9\n", {});
  ASSERT_EQ(blank.Chunks.size(), 2u);
  EXPECT_EQ(blank.Chunks[1].Body,
            "Sheet b (A2:B4):\nRow 2: Name=Bolt | Qty=4\nRow 4: Name=Nut | Qty=9");
  EXPECT_EQ(blank.Chunks[0].Locator.at("row_count"), 4);

  // The default cap is 150 row chunks of 35, so 5,250 rows are kept and the last is sheet row
  // 5251. The row count still covers all 6,001 records.
  ExtractedFile big = extractCSVBytes("big.csv", csvWithRows(6000), {});
  ASSERT_EQ(big.Chunks.size(), 151u);
  EXPECT_EQ(rowRange(big.Chunks.back()), "5217-5251");
  EXPECT_EQ(big.Chunks[0].Locator.at("row_count"), 6001);
  // Finding the text at position 0 makes this a prefix test; the headers and distinct values
  // behind it are left open.
  EXPECT_EQ(big.Chunks[0].Body.rfind("Sheet: big | Rows: 6001 | Columns: 3", 0), 0u);

  // Smaller chunks and a context header from the options.
  ExtractOptions small;
  small.RowsPerChunk = 4;
  small.MaxRowChunks = 2;
  small.ContextHeader = "From: ann";
  // Two chunks of 4 rows keep 8 of the 20 data rows: 2 to 5 and 6 to 9.
  ExtractedFile capped = extractCSVBytes("c.csv", csvWithRows(20), small);
  ASSERT_EQ(capped.Chunks.size(), 3u);
  EXPECT_EQ(rowRange(capped.Chunks[2]), "6-9");
  EXPECT_EQ(capped.Chunks[2].ContextHeader, "From: ann");
}

TEST(SpreadsheetChunks, DistinctValuesAndDelimiters) {
  ExtractedFile f = extractCSVBytes(
      "deals.csv",
      "Client;Amount;Stage\nAcme Corp;\"$1,234.50\";Won\nacme corp;99;won\nGlobex;1e3;Lost\n"
      "Io;nan;Lost\n" +
          std::string("X;5;") + std::string(65, 'z') + "\n",
      {});
  ASSERT_EQ(f.Chunks.size(), 2u);
  // The list keeps the first spelling of values that differ only in case, so acme corp and won do
  // not appear again. The amounts, nan, the short names Io and X, and the text of 65 letters are
  // left out as well.
  EXPECT_EQ(f.Chunks[0].Body,
            "Sheet: deals | Rows: 6 | Columns: 3\nHeaders: A:Client, B:Amount, C:Stage\n"
            "Distinct values: Acme Corp, Won, Globex, Lost");
  // The quotes around the amount are gone, and its comma did not split the field because the
  // semicolon was chosen as delimiter.
  EXPECT_NE(f.Chunks[1].Body.find("Row 2: Client=Acme Corp | Amount=$1,234.50 | Stage=Won"),
            std::string::npos);

  ExtractedFile tsv = extractCSVBytes("t.tsv", "a\tb,c\n1\t2,3\n", {});
  EXPECT_EQ(tsv.Chunks[0].Locator.at("col_count"), 2);
}

TEST(SpreadsheetChunks, OrdersBodyAndWorkbooks) {
  // The sheet is filled by hand, so this part tests the builder without any parser. The empty
  // third header makes the label fall back to the column letter.
  RawSheet orders;
  orders.name = "Orders";
  orders.headers = {"Customer", "Amount", ""};
  orders.maxCol = 3;
  orders.totalRows = 3;
  orders.rows.push_back(SheetRow{2, 3, {{1, "Acme"}, {2, "120"}, {3, "rush"}}});
  orders.rows.push_back(SheetRow{3, 2, {{1, "Globex"}, {2, "80"}}});
  std::vector<RawSheet> one;
  one.push_back(std::move(orders));
  ExtractedFile f = buildSpreadsheetExtractedFile("q.xlsx", one, {});
  ASSERT_EQ(f.Chunks.size(), 2u);
  // Row 3 has no third cell and shows nothing for it, yet the range still reaches column C because
  // it takes the sheet's width.
  EXPECT_EQ(f.Chunks[1].Body,
            "Sheet Orders (A2:C3):\nRow 2: Customer=Acme | Amount=120 | C=rush\n"
            "Row 3: Customer=Globex | Amount=80");
  EXPECT_EQ(f.Chunks[0].Body,
            "Sheet: Orders | Rows: 3 | Columns: 3\nHeaders: A:Customer, B:Amount");
  EXPECT_EQ(f.MediaType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

  // A sheet without rows and headers gives nothing; one without a widest column counts its
  // header cells.
  RawSheet none;
  none.name = "Blank";
  RawSheet headerOnly;
  headerOnly.name = "H";
  headerOnly.headers = {"", "", ""};
  std::vector<RawSheet> two;
  two.push_back(std::move(none));
  two.push_back(std::move(headerOnly));
  ExtractedFile g = buildSpreadsheetExtractedFile("x.xlsx", two, {});
  ASSERT_EQ(g.Chunks.size(), 1u);
  // Three empty headers are enough to keep the sheet and to count its columns, but they give no
  // Headers line.
  EXPECT_EQ(g.Chunks[0].Body, "Sheet: H | Rows: 0 | Columns: 3");
  EXPECT_EQ(g.Chunks[0].Locator.at("range"), "A1:C1");

  // The second date cell has style 1, which picks the second cell format below. Its number format
  // 14 is a date, so the serial number 45000 comes out as 2023-03-15.
  std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Item</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>Due</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>INV-2044</t></is></c>"
      "<c r=\"B2\" s=\"1\"><v>45000</v></c></row>";
  auto x = extractXLSXBytes(
      "book.xlsx",
      testing::makeXLSX({{"Plan", data}, {"Empty", ""}}, "",
                        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"),
      {});
  ASSERT_TRUE(x.ok()) << x.error().text();
  // Both chunks belong to Plan; the sheet named Empty adds none.
  ASSERT_EQ(x->Chunks.size(), 2u);
  EXPECT_EQ(x->Chunks[1].Body, "Sheet Plan (A2:B2):\nRow 2: Item=INV-2044 | Due=2023-03-15");
  EXPECT_NE(x->EntityTokens.find("INV-2044"), std::string::npos);

  // A readable archive whose workbook lists no sheets is an ok result with no chunks, whereas
  // bytes that are not an archive give an error.
  auto noSheets =
      extractXLSXBytes("n.xlsx", testing::makeZip({{"xl/workbook.xml", "<workbook/>"}}), {});
  ASSERT_TRUE(noSheets.ok());
  EXPECT_TRUE(noSheets->Chunks.empty());
  EXPECT_EQ(noSheets->ExtractStatus, "ok");
  EXPECT_FALSE(extractXLSXBytes("bad.xlsx", "PK not really", {}).ok());
}

}  // namespace
}  // namespace tessaron::extract

/*
 * Checks how workbook bytes become sheets of headers, rows and distinct values. The tests build
 * small zip archives in memory from XML snippets, run them through parseXLSXSheets and compare the
 * result as short strings; smaller steps such as cell references, date serials, number texts and
 * cell decoding are also called directly. The helpers num and str write cells, readOne reads the
 * first sheet, and rowTexts flattens its rows. The tests share no state, so their order does not
 * matter. The last one feeds inputs that expand greatly and expects caps on text, sheet entries,
 * cells and nesting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract {
namespace {

using testing::FixtureSheet;
using testing::makeXLSX;
using testing::makeZip;

// Row numbers and cells of a read sheet, as "n:a|b|c" lines, for compact expectations.
std::vector<std::string> rowTexts(const RawSheet& s) {
  // dense() fills the gaps between stored cells, so a missing column shows as an empty field: a
  // row 5 holding just C5 = 7 becomes "5:||7", with A and B blank.
  std::vector<std::string> out;
  for (const SheetRow& r : s.rows) {
    std::string line = std::to_string(r.rowNum) + ":";
    std::vector<std::string> cells = r.dense();
    for (size_t i = 0; i < cells.size(); ++i) line += (i > 0 ? "|" : "") + cells[i];
    out.push_back(line);
  }
  return out;
}

// ASSERT macros need a void function, so a failed read is reported with EXPECT and an empty sheet
// goes back for the caller's comparisons. Callers pass a temporary for bytes, which is gone by the
// time the sheet is inspected, so the returned sheet must not refer into it.
RawSheet readOne(const std::string& bytes, int64_t limit = 0) {
  auto sheets = parseXLSXSheets(bytes, limit, "", 0, 0);
  EXPECT_TRUE(sheets.ok()) << sheets.error().text();
  if (!sheets.ok() || sheets->empty()) return {};
  return std::move((*sheets)[0]);
}

std::vector<std::string> headerTexts(const RawSheet& s) {
  return std::vector<std::string>(s.headers.begin(), s.headers.end());
}

// An empty ref or style leaves that attribute out, which lets a test exercise the reader's own
// numbering. Nothing is escaped, so v must already be valid XML text. The style is a position in
// cellXfs, not a number format id.
std::string num(const std::string& ref, const std::string& v, const std::string& style = "") {
  std::string c = "<c";
  if (!ref.empty()) c += " r=\"" + ref + "\"";
  if (!style.empty()) c += " s=\"" + style + "\"";
  return c + "><v>" + v + "</v></c>";
}
// The text sits in the cell itself, so no shared strings part is needed. With no reference, the
// cell lands in the column after the one before it.
std::string str(const std::string& text) {
  return "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(XLSXHelpers, ReferencesLettersAndDates) {
  struct A1 {
    const char* ref;
    bool ok;
    int64_t col, row;
  };
  // Letters count in base 26 with A as 1: AA is 26 + 1 = 27, and XFD is 24*676 + 6*26 + 4 = 16384,
  // the last column. Dollar signs and letter case make no difference. A reference needs letters,
  // then a row of at least 1, then nothing more.
  for (const A1& c : std::vector<A1>{{"B7", true, 2, 7},
                                     {"$B$7", true, 2, 7},
                                     {"b7", true, 2, 7},
                                     {"AA10", true, 27, 10},
                                     {"XFD1048576", true, 16384, 1048576},
                                     {"7", false, 0, 0},
                                     {"B0", false, 0, 0},
                                     {"B", false, 0, 0},
                                     {"B7x", false, 0, 0},
                                     {"", false, 0, 0}}) {
    int64_t col = 0, row = 0;
    EXPECT_EQ(parseExcelA1(c.ref, &col, &row), c.ok) << c.ref;
    if (c.ok) {
      EXPECT_EQ(col, c.col) << c.ref;
      EXPECT_EQ(row, c.row) << c.ref;
    }
  }
  // A run of letters far past any column neither overflows nor comes back small.
  int64_t col = 0, row = 0;
  // The bound is the value of ZZZZZZZZ, the sum of 26 to the powers 1 through 8. Forty letters are
  // far beyond int64, so the parse must still succeed with a column above that bound, which marks
  // the cell as off the sheet; a wrapped value could pass for a real column.
  ASSERT_TRUE(parseExcelA1(std::string(40, 'Z') + "1", &col, &row));
  EXPECT_GT(col, 217'180'147'158);

  // The numbering has no zero digit, so 26 is Z and 27 is AA, while 703 = 676 + 26 + 1 gives AAA.
  // Numbers below 1 come out as A.
  EXPECT_EQ(colNumToLetters(1), "A");
  EXPECT_EQ(colNumToLetters(26), "Z");
  EXPECT_EQ(colNumToLetters(27), "AA");
  EXPECT_EQ(colNumToLetters(703), "AAA");
  EXPECT_EQ(colNumToLetters(16384), "XFD");
  EXPECT_EQ(colNumToLetters(217'180'147'158), "ZZZZZZZZ");
  EXPECT_EQ(colNumToLetters(0), "A");
  EXPECT_EQ(colNumToLetters(-4), "A");

  // With the flag false, day 0 is 1899-12-30; with it true, the 1904 system puts the same serial
  // 1462 days later, so 45000 moves from 2023-03-15 to 2027-03-16. The fraction is a time of day
  // and is cut off, not rounded: 45000.99 stays on the same day.
  EXPECT_EQ(excelSerialToDateString(false, 45000), "2023-03-15");
  EXPECT_EQ(excelSerialToDateString(true, 45000), "2027-03-16");
  EXPECT_EQ(excelSerialToDateString(false, 0.5), "1899-12-30");
  EXPECT_EQ(excelSerialToDateString(false, 45000.99), "2023-03-15");
  EXPECT_EQ(excelSerialToDateString(false, 59), "1900-02-27");  // no leap-day correction
  EXPECT_EQ(excelSerialToDateString(false, 2958465), "9999-12-31");
}

TEST(XLSXHelpers, NumberTexts) {
  struct F {
    const char* text;
    bool ok;
  };
  // Digits on one side of the point are enough, but a lone point is not. Hex needs a p exponent,
  // so "0x1" fails while "0x1p-2" is 1/4. Infinity takes a sign and nan does not. Values out of
  // range still parse, to infinity or zero. Grouping commas and units make the text not a number.
  for (const F& c :
       std::vector<F>{{"1234.50", true}, {"-5", true},        {"+.5", true},    {"1.", true},
                      {"1e5", true},     {"2E-3", true},      {"0x1p-2", true}, {"0X1.8P3", true},
                      {"inf", true},     {"-Infinity", true}, {"NaN", true},    {"1e400", true},
                      {"1e-400", true},  {"0x1", false},      {"+nan", false},  {"infin", false},
                      {".", false},      {"1e", false},       {"1,234", false}, {"12 kg", false},
                      {"", false}}) {
    double v = 0;
    EXPECT_EQ(parseFloatText(c.text, &v), c.ok) << c.text;
  }
  double v = 0;
  ASSERT_TRUE(parseFloatText("0x1p-2", &v));
  EXPECT_EQ(v, 0.25);
  ASSERT_TRUE(parseFloatText("1e400", &v));
  EXPECT_TRUE(std::isinf(v));
  ASSERT_TRUE(parseFloatText("1e-400", &v));
  EXPECT_EQ(v, 0.0);
}

TEST(XLSXCells, DisplayTexts) {
  // Pieces are appended to an open string and finishOpen closes it, which makes this entry index
  // 0. Style 1 is the one date style, so the cases below with style 0 or -1 must leave numbers
  // alone.
  SharedStringTable strings;
  strings.appendToOpen("  Acme  ");
  strings.finishOpen();
  XlsxDateStyles styles;
  styles.add(1);
  struct Case {
    const char* type;
    int64_t style;
    const char* value;
    const char* inlineText;
    bool date1904;
    const char* want;
  };
  // A shared string index that is past the end, negative or not a number gives empty text rather
  // than an error. A date style converts serials above 0 and up to 2958465, the last day of 9999;
  // 0, -3, 2958466 and "soon" keep their raw text. Plain numbers keep their spelling, so "1.0E3"
  // is not rewritten.
  for (const Case& c : std::vector<Case>{{"b", -1, " 1 ", "", false, "TRUE"},
                                         {"b", -1, "True", "", false, "TRUE"},
                                         {"b", -1, "0", "", false, "FALSE"},
                                         {"e", -1, " #DIV/0! ", "", false, "#DIV/0!"},
                                         {"s", -1, "0", "", false, "Acme"},
                                         {"s", -1, "1", "", false, ""},
                                         {"s", -1, "-1", "", false, ""},
                                         {"s", -1, "x", "", false, ""},
                                         {"str", -1, " total ", "", false, "total"},
                                         {"inlineStr", -1, "", " hi ", false, "hi"},
                                         {"", 1, "45000", "", false, "2023-03-15"},
                                         {"n", 1, "45000", "", true, "2027-03-16"},
                                         {"", 1, "0.5", "", false, "1899-12-30"},
                                         {"", 1, "0", "", false, "0"},
                                         {"", 1, "-3", "", false, "-3"},
                                         {"", 1, "2958466", "", false, "2958466"},
                                         {"", 1, "soon", "", false, "soon"},
                                         {"", 0, "45000.50", "", false, "45000.50"},
                                         {"", -1, "1.0E3", "", false, "1.0E3"},
                                         {"", -1, "  ", "", false, ""}}) {
    EXPECT_EQ(
        decodeXLSXCellValue(c.type, c.style, c.value, c.inlineText, styles, c.date1904, strings),
        c.want)
        << c.type << " " << c.value;
  }
}

TEST(XLSXCells, DistinctValues) {
  EntitySeenSet seen;
  std::vector<std::string> values;
  // Values are trimmed, and number-like texts are dropped, including "$99", "nan" and the hex
  // "0x1p3". The two-letter and the 65-character texts fall outside the accepted lengths. "ACME
  // CORP" repeats an earlier value in another case, so the first spelling stays; "Net 30" is kept
  // because it is not a number as a whole.
  collectRowEntities(
      std::vector<std::string>{" Acme Corp ", "1,234.50", "$99", "nan", "ab", std::string(65, 'x'),
                               "ACME CORP", "Globex", "0x1p3", "Net 30"},
      &seen, &values, 60);
  EXPECT_EQ(values, (std::vector<std::string>{"Acme Corp", "Globex", "Net 30"}));
  // The limit covers the whole list, not one call: three values are already there, so Initech
  // fills the fourth place and Umbrella is left out. The seen set carries over from the first
  // call, which is why "globex" adds nothing.
  collectRowEntities(std::vector<std::string>{"globex", "Initech", "Umbrella"}, &seen, &values, 4);
  EXPECT_EQ(values, (std::vector<std::string>{"Acme Corp", "Globex", "Net 30", "Initech"}));
}

TEST(XLSXWorkbook, RowAndCellNumbering) {
  struct Case {
    const char* what;
    std::string sheetData;
    std::vector<std::string> headers;
    std::vector<std::string> rows;
    // The highest row number that holds a value, header row included. It is not a count of rows: a
    // lone C5 followed by one more row gives 6.
    int64_t totalRows;
    // The widest column with a value over the whole sheet, so it can exceed the number of headers:
    // two headers above a three-cell row give 3.
    int maxCol;
  };
  // Row 1 goes to the headers and later rows to rows, sorted by number. A row or cell without a
  // reference continues from the one before it. In the second case the C5 reference moves its row
  // from 2 to 5, so the next one becomes 6. In the last, XFE is column 16385, one past the end,
  // and XFD2 yields 16383 separators before its value.
  const std::vector<Case> cases = {
      {"no r attributes",
       "<row>" + str("Name") + str("Qty") + "</row><row>" + str("Bolt") + num("", "4") +
           "</row><row>" + str("Nut") + num("", "9") + num("", "1") + "</row>",
       {"Name", "Qty"},
       {"2:Bolt|4", "3:Nut|9|1"},
       3,
       3},
      {"C5 renumbers the rows after it",
       "<row>" + str("H") + "</row><row>" + num("C5", "7") + "</row><row>" + num("", "8") +
           "</row>",
       {"H"},
       {"5:||7", "6:8"},
       6,
       3},
      {"rows out of order, an empty row neither counted nor kept",
       "<row r=\"1\">" + str("H") + "</row><row r=\"4\">" + num("A4", "4") + "</row><row r=\"2\">" +
           num("A2", "2") +
           "</row><row r=\"9\"><c r=\"A9\"/><c r=\"B9\" t=\"s\"><v>7</v></c></row>",
       {"H"},
       {"2:2", "4:4"},
       4,
       1},
      {"row 1 without values",
       "<row r=\"1\"><c r=\"A1\"><v></v></c></row><row r=\"2\">" + num("B2", "5") + "</row>",
       {},
       {"2:|5"},
       2,
       2},
      {"later cell of one column replaces the earlier",
       "<row r=\"2\">" + num("B2", "1") + num("A2", "2") + num("B2", "3") + "</row>",
       {},
       {"2:2|3"},
       2,
       2},
      {"XFE1 and an eight-letter reference are dropped",
       "<row r=\"1\">" + num("A1", "1") + num("XFE1", "2") + num("ZZZZZZZZ1", "3") + "</row>" +
           "<row r=\"2\">" + num("XFD2", "4") + "</row>",
       {"1"},
       {"2:" + std::string(16383, '|') + "4"},
       2,
       16384},
  };
  for (const Case& c : cases) {
    RawSheet s = readOne(makeXLSX({{"Data", c.sheetData}}));
    EXPECT_EQ(s.name, "Data") << c.what;
    EXPECT_EQ(headerTexts(s), c.headers) << c.what;
    EXPECT_EQ(rowTexts(s), c.rows) << c.what;
    EXPECT_EQ(s.totalRows, c.totalRows) << c.what;
    EXPECT_EQ(s.maxCol, c.maxCol) << c.what;
  }
  // The dropped far-right cell costs one cell, not a row of sixteen thousand.
  RawSheet wide = readOne(makeXLSX({{"W", "<row r=\"2\">" + num("XFD2", "4") + "</row>"}}));
  // A row stores just its filled cells and carries its extent apart in width, so memory follows
  // the number of values rather than the position of the farthest one.
  ASSERT_EQ(wide.rows.size(), 1u);
  EXPECT_EQ(wide.rows[0].cells.size(), 1u);
  EXPECT_EQ(wide.rows[0].width, 16384);
}

TEST(XLSXWorkbook, SharedStringsStylesAndDateSystems) {
  // The second string joins its runs, "Ri" + "ch " + "text", and leaves out the phonetic run. The
  // space kept inside "ch " matters, since trimming applies to the joined text and not to single
  // runs.
  const std::string sst =
      "<si><t>Plain</t></si>"
      "<si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><r><t>text</t>"
      "</r><rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
      "<si><t>  padded  </t></si>";
  // A cell's s counts entries of cellXfs from 0; if the xf in cellStyleXfs were counted too, style
  // 0 would turn into a date. A d makes no date when it is quoted, escaped, inside a bracket such
  // as [Red], or in a later section. The numFmts count says 3, yet format 170, the seventh, still
  // has to be found.
  const std::string styles =
      "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[$$-409]#,##0.00;d\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"hh:mm\"/>"
      "<numFmt numFmtId=\"167\" formatCode=\"#,##0.00;[Red]-#,##0.00\"/>"
      "<numFmt numFmtId=\"168\" formatCode=\"0&quot; days&quot;\"/>"
      "<numFmt numFmtId=\"169\" formatCode=\"[h]:mm;\\d\"/>"
      "<numFmt numFmtId=\"170\" formatCode=\"[Blue]d-mmm\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"21\"/><xf/>"
      "<xf numFmtId=\"167\"/><xf numFmtId=\"168\"/><xf numFmtId=\"169\"/>"
      "<xf numFmtId=\"170\"/></cellXfs>";
  const std::string data = "<row>" + std::string("<c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c>") +
                           "<c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c></row><row>" +
                           num("", "45000", "1") + num("", "45000", "2") + num("", "45000", "3") +
                           num("", "45000", "4") + num("", "0.5", "5") + num("", "45000", "0") +
                           num("", "45000", "99") + num("", "45000", "x") + num("", "1234", "7") +
                           num("", "12", "8") + num("", "3", "9") + num("", "45000", "10") +
                           "</row>";
  RawSheet s = readOne(makeXLSX({{"S", data}}, sst, styles));
  EXPECT_EQ(headerTexts(s), (std::vector<std::string>{"Plain", "Rich text", "padded"}));
  // Style 5 is the built-in time format 21, which is shown as a date, so 0.5 reads 1899-12-30,
  // while the custom hh:mm leaves 45000 as it is. Styles 99 and "x" name no entry and also leave
  // the number alone.
  EXPECT_EQ(rowTexts(s),
            (std::vector<std::string>{
                "2:2023-03-15|2023-03-15|45000|45000|1899-12-30|45000|45000|45000|1234|12|3|"
                "2023-03-15"}));

  RawSheet s1904 =
      readOne(makeXLSX({{"S", "<row>" + num("A1", "45000", "1") + "</row>"}}, "", styles, true));
  EXPECT_EQ(headerTexts(s1904), (std::vector<std::string>{"2027-03-16"}));

  // Broken optional parts are read as absent: no strings, no date styles, and no error.
  testing::ZipEntries parts = testing::xlsxEntries(
      {{"S", "<row><c t=\"s\"><v>0</v></c>" + num("", "45000", "1") + "</row>"}},
      "<si><t>Plain</t></si><si><t>broken", "<cellXfs><xf numFmtId=\"14\">");
  RawSheet broken = readOne(makeZip(parts));
  // Even "Plain", complete before the break, is not used. The empty first header stays because a
  // value follows it; the empty fourth header in the sheet above was at the end and was dropped.
  EXPECT_EQ(headerTexts(broken), (std::vector<std::string>{"", "45000"}));
}

TEST(XLSXWorkbook, SheetListAndPaths) {
  const std::string ws =
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>found</t></is></c></row></sheetData>"
      "</worksheet>";
  struct Case {
    const char* what;
    testing::ZipEntries entries;
    std::vector<std::string> names;  // the sheets read, with their A1 text
  };
  // Without relationships a sheet is looked up by position, and an entry with an empty name takes
  // no position: A is 1 and B is 2, so B finds sheet2.xml. With both ids present, the plain one
  // would lead to wrong.xml and give "A=1". Part names are compared after fixing slashes, dot
  // segments and letter case, so both workbook entries in the fourth case are the same part.
  const std::vector<Case> cases = {
      {"no sheets listed",
       {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}, {"xl/worksheets/sheet1.xml", ws}},
       {}},
      {"no relationships: the sheet at its position",
       {{"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"A\"/><sheet name=\"\"/><sheet name=\"B\"/></sheets>"
         "</workbook>"},
        {"xl/worksheets/sheet2.xml", ws}},
       {"B=found"}},
      {"a namespaced id wins over a plain id",
       {{"xl/workbook.xml",
         "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"A\" id=\"plain\" r:id=\"rNs\"/>"
         "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"plain\" Target=\"worksheets/wrong.xml\"/>"
         "<Relationship Id=\"rNs\" Target=\"/xl/worksheets/../sheets/right.xml\"/>"
         "</Relationships>"},
        {"xl/worksheets/wrong.xml",
         "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
        {"xl/sheets/right.xml", ws}},
       {"A=found"}},
      {"names normalised; the later of two equal names is read",
       {{"XL\\Workbook.xml", "<workbook><sheets><sheet name=\"Old\"/></sheets></workbook>"},
        {"/xl/./workbook.xml", "<workbook><sheets><sheet name=\"New\"/></sheets></workbook>"},
        {"xl/WORKSHEETS/Sheet1.XML", ws}},
       {"New=found"}},
      {"a sheet whose part is missing is passed over",
       {{"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"Gone\"/><sheet name=\"Here\"/></sheets></workbook>"},
        {"xl/worksheets/sheet2.xml", ws}},
       {"Here=found"}},
  };
  for (const Case& c : cases) {
    auto sheets = parseXLSXSheets(makeZip(c.entries), 0, "", 0, 0);
    ASSERT_TRUE(sheets.ok()) << c.what << ": " << sheets.error().text();
    std::vector<std::string> names;
    for (const RawSheet& s : *sheets) {
      names.push_back(s.name + "=" + (s.headers.empty() ? "" : std::string(s.headers[0])));
    }
    EXPECT_EQ(names, c.names) << c.what;
  }
  // A blank target falls back to the sheet's position. Others are taken relative to xl/ and
  // lowercased, so "../x.xml" climbs out to the archive root.
  EXPECT_EQ(sheets::ResolveWorksheetTarget("  ", 3), "xl/worksheets/sheet3.xml");
  EXPECT_EQ(sheets::ResolveWorksheetTarget("worksheets\\Sheet2.xml", 1),
            "xl/worksheets/sheet2.xml");
  EXPECT_EQ(sheets::ResolveWorksheetTarget("../x.xml", 1), "x.xml");
}

TEST(XLSXWorkbook, Errors) {
  auto notZip = parseXLSXSheets("just text", 0, "", 0, 0);
  ASSERT_FALSE(notZip.ok());
  EXPECT_EQ(notZip.error().text(), "zip: not a valid zip file");

  // A readable zip without a workbook is told apart by error kind, which core::Is finds even
  // though the text carries extra detail.
  auto noWorkbook = parseXLSXSheets(makeZip({{"word/document.xml", "<w/>"}}), 0, "", 0, 0);
  ASSERT_FALSE(noWorkbook.ok());
  EXPECT_TRUE(core::Is(noWorkbook.error(), ErrUnsupportedFileFormat));
  EXPECT_EQ(noWorkbook.error().text(),
            "localsearch: unsupported file format: missing xl/workbook.xml");

  auto badWorkbook =
      parseXLSXSheets(makeZip({{"xl/workbook.xml", "<workbook><sheets>"}}), 0, "", 0, 0);
  ASSERT_FALSE(badWorkbook.ok());
  EXPECT_NE(badWorkbook.error().text().find("xml: syntax error"), std::string::npos);

  // A broken second worksheet ends the read; the first one is not returned either.
  auto badSheet = parseXLSXSheets(
      makeXLSX({{"One", "<row>" + num("A1", "1") + "</row>"}, {"Two", "<row><c><v>1</v></row>"}}),
      0, "", 0, 0);
  EXPECT_FALSE(badSheet.ok());

  // Asking for a sheet by name makes its absence an error, whereas a read without a name returns
  // an empty list when the workbook lists no sheets. Quotes in the name are escaped in the
  // message.
  auto missing = parseXLSXSheets(makeXLSX({{"Plan", ""}}), 0, "Nope \"x\"", 1, 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(core::Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().text(),
            R"(localsearch: resource not found: sheet "Nope \"x\"" not found)");
}

TEST(XLSXWorkbook, ExtractionAndRangeModes) {
  std::string data = "<row>" + str("Customer") + str("Amount") + "</row>";
  // The amount equals the row number, so a kept row can be recognised by its value, and the
  // customer alternates in case alone, so the distinct values must shrink to one.
  for (int r = 2; r <= 100; ++r) {
    data += "<row>" + str(r % 2 == 0 ? "Acme" : "acme") + num("", std::to_string(r)) + "</row>";
  }
  const std::string bytes = makeXLSX({{"Orders", data}, {"Other", "<row>" + str("x") + "</row>"}});

  // With no sheet name, every listed sheet is read and the limit of 10 applies to data rows: the
  // header is held apart and rows 2 to 11 are kept. Reading goes on past the limit, since
  // totalRows still reaches 100.
  auto extraction = parseXLSXSheets(bytes, 10, "", 0, 0);
  ASSERT_TRUE(extraction.ok());
  ASSERT_EQ(extraction->size(), 2u);
  const RawSheet& orders = (*extraction)[0];
  EXPECT_EQ(orders.rows.size(), 10u);
  EXPECT_EQ(orders.rows.front().rowNum, 2);
  EXPECT_EQ(orders.rows.back().rowNum, 11);
  EXPECT_EQ(orders.totalRows, 100);
  EXPECT_EQ(orders.entities, (std::vector<std::string>{"Acme"}));

  // With a name, matched without regard to case, the numbers 1 and 3 are an inclusive row range.
  // Row 1 then appears among the rows, and no distinct values are collected.
  auto range = parseXLSXSheets(bytes, 0, "orders", 1, 3);
  ASSERT_TRUE(range.ok());
  ASSERT_EQ(range->size(), 1u);
  EXPECT_EQ(rowTexts((*range)[0]),
            (std::vector<std::string>{"1:Customer|Amount", "2:Acme|2", "3:acme|3"}));
  EXPECT_TRUE((*range)[0].entities.empty());
  EXPECT_EQ((*range)[0].totalRows, 100);
}

// Hostile workbooks of a few KB that would otherwise take gigabytes or minutes.
TEST(XLSXWorkbook, AmplificationIsBounded) {
  // One 1 MiB shared string named by 300 cells is held once; every cell refers to it.
  const std::string big(1 << 20, 'w');
  std::string data;
  for (int r = 2; r <= 301; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  }
  auto sheets =
      parseXLSXSheets(makeXLSX({{"Big", data}}, "<si><t>" + big + "</t></si>"), 0, "", 0, 0);
  ASSERT_TRUE(sheets.ok()) << sheets.error().text();
  const RawSheet& s = (*sheets)[0];
  ASSERT_EQ(s.rows.size(), 300u);
  // Equal data pointers, not just equal text, show that the cells share one copy.
  for (const SheetRow& row : s.rows) {
    ASSERT_EQ(row.cells.size(), 1u);
    EXPECT_EQ(row.cells[0].text.data(), s.rows[0].cells[0].text.data());
    EXPECT_EQ(row.cells[0].text.size(), kMaxCellTextBytes);  // cut to the longest cell text
  }
  EXPECT_TRUE(s.texts.empty());
  // The two bounds work together: the total may not pass the cap, and it must come within 1 MiB of
  // it, so the text is cut near the cap rather than dropped as a whole.
  auto extracted =
      extractXLSXBytes("big.xlsx", makeXLSX({{"Big", data}}, "<si><t>" + big + "</t></si>"), {});
  ASSERT_TRUE(extracted.ok());
  EXPECT_LE(extracted->ExtractedChars, static_cast<int64_t>(kMaxSpreadsheetTextBytes));
  EXPECT_GT(extracted->ExtractedChars, static_cast<int64_t>(kMaxSpreadsheetTextBytes) - (1 << 20));
  for (const ChunkRecord& c : extracted->Chunks) EXPECT_TRUE(core::ValidUTF8(c.Body));

  // Thousands of sheet entries naming one worksheet part: the part is read once, and entries
  // past the cap are not looked at.
  testing::ZipEntries parts = testing::xlsxEntries({{"One", "<row><c><v>7</v></c></row>"}});
  std::string wb = "<workbook xmlns:r=\"r\"><sheets>";
  for (int i = 0; i < 3000; ++i) {
    wb += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  }
  wb += "</sheets></workbook>";
  for (auto& [name, content] : parts) {
    if (name == "xl/workbook.xml") content = wb;
  }
  auto many = parseXLSXSheets(makeZip(parts), 0, "", 0, 0);
  ASSERT_TRUE(many.ok()) << many.error().text();
  ASSERT_EQ(many->size(), 1u);
  EXPECT_EQ((*many)[0].name, "S0");
  const std::string manyBytes = makeZip(parts);  // outlives the package that reads it
  // The list length equals the cap just because the 3000 entries above exceed it; raising the cap
  // past 3000 means raising that loop as well.
  auto pkg = sheets::Workbook::Open(manyBytes, {.maxSheetEntries = kMaxXLSXSheetEntries});
  ASSERT_TRUE(pkg.ok());
  const std::vector<sheets::SheetEntry>& entries = pkg->sheets();
  EXPECT_EQ(entries.size(), kMaxXLSXSheetEntries);

  // Kept cells are counted over the sheets of a read; past the budget the workbook is refused.
  std::string rows;
  for (int r = 1; r <= 3; ++r) {
    rows += "<row>";
    for (int c = 0; c < 5; ++c) rows += "<c><v>" + std::to_string(r * 10 + c) + "</v></c>";
    rows += "</row>";
  }
  const std::string sheetBytes =
      makeZip({{"xl/workbook.xml", "<workbook><sheet name=\"S\"/></workbook>"},
               {"s.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
  auto sheetPkg = sheets::Workbook::Open(sheetBytes, {});
  ASSERT_TRUE(sheetPkg.ok());
  // Three rows of five cells make 15 kept cells, header row included. A budget of 15 passes and 14
  // fails, so the limit is inclusive. The counter is made anew in each round because a read adds
  // to the one it is given.
  for (int64_t max : {15, 14}) {
    XlsxCellCount count{.kept = 0, .max = max};
    auto read =
        parseXLSXSheetXML(*sheetPkg, 1, "S", nullptr, XlsxDateStyles(), false, 0, 0, 0, &count);
    if (max == 15) {
      EXPECT_TRUE(read.ok()) << read.error().text();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_TRUE(core::Is(read.error(), ErrUnsupportedFileFormat)) << read.error().text();
    }
  }

  // Millions of nested elements in a worksheet of a few hundred KB are refused at the nesting
  // limit instead of being held open.
  std::string nest;
  nest.reserve(3'000'000 * 4);
  for (int i = 0; i < 3'000'000; ++i) nest += "<a>";
  auto bomb = extractXLSXBytes("nest.xlsx", makeXLSX({{"N", nest}}), {});
  ASSERT_FALSE(bomb.ok());
  EXPECT_TRUE(core::Is(bomb.error(), zipxml::ErrXMLSyntax)) << bomb.error().text();
  // The same nest inside a document must end in the same kind of error as in a worksheet.
  auto docx = extractDOCXBytes("nest.docx", testing::makeDOCX(nest), {});
  ASSERT_FALSE(docx.ok());
  EXPECT_TRUE(core::Is(docx.error(), zipxml::ErrXMLSyntax)) << docx.error().text();
}

}  // namespace
}  // namespace tessaron::extract

/*
 * Checks the workbook reader from archive bytes to finished cells, and the format and date helpers
 * directly. Most tests build a small archive in memory, parse it and compare cells by row and
 * column, both counted from one. The package tests cover part names, relationships and failures of
 * the whole file; the cell, style and date tests cover what one value turns into. The limit and
 * budget tests come last and pin both sides of a limit where they can: the largest input that
 * passes and the first that fails.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/strings.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/test_support.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {
namespace {

using testing::Book;
using testing::RelsXML;
using testing::SharedStringsXML;
using testing::SheetElement;
using testing::StylesXML;
using testing::WorkbookXML;
using testing::WorksheetXML;
using zipxml::testing::ZipWriter;

// 64 MiB, which gives a limit of 256 MiB for one part and 1 GiB for the whole archive, far above
// what the small books here need.
constexpr int64_t kBound = 64 << 20;

// A failed parse is reported here and an empty workbook comes back, so the calling test runs on.
// Tests that index into sheets depend on the parse having succeeded or assert the names or the
// sheet count first.
ParsedWorkbook MustParse(const std::string& bytes, ParseBudget* budget = nullptr) {
  core::Result<ParsedWorkbook> r = parseXLSXBytes(bytes, kBound, budget);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (!r.ok()) return ParsedWorkbook();
  return std::move(*r);
}

std::string Display(const ParsedSheet& s, int row, int col) {
  std::optional<ParsedCell> c = s.cellAt(row, col);
  return c ? std::string(c->Display) : "<none>";
}

TEST(XlsxPackageTest, EntryNamesInOtherCaseAndWithBackslashes) {
  // Case, a backslash and a leading slash all differ from the usual names, and each part must
  // still be found. There is no relationships part either, so the worksheet is reached by its
  // default name for position 1.
  std::string bytes = ZipWriter()
                          .Add("XL\\Workbook.xml", WorkbookXML(SheetElement("Data", 1)))
                          .Add("/xl/worksheets/Sheet1.xml",
                               WorksheetXML(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"))
                          .Add("xl/sharedStrings.xml", SharedStringsXML({"hello"}))
                          .Build();
  ParsedWorkbook b = MustParse(bytes);
  ASSERT_EQ(b.names, std::vector<std::string>{"Data"});
  EXPECT_EQ(Display(b.sheets[0], 1, 1), "hello");
}

TEST(XlsxPackageTest, LaterEntryOfOneNormalisedNameWins) {
  // Both names come down to xl/workbook.xml once the dot segments and the case are resolved. No
  // worksheet part exists, yet the sheet is still listed, which is all the test looks at.
  std::string bytes = ZipWriter()
                          .Add("xl/workbook.xml", WorkbookXML(SheetElement("Earlier", 1)))
                          .Add("xl/./other/../WORKBOOK.xml", WorkbookXML(SheetElement("Later", 1)))
                          .Build();
  EXPECT_EQ(MustParse(bytes).names, std::vector<std::string>{"Later"});
}

TEST(XlsxPackageTest, WholeWorkbookFailures) {
  // A readable archive without a workbook part must give the same base error as a broken archive,
  // with the part's name at the end of the text.
  std::string noWorkbook = ZipWriter().Add("xl/worksheets/sheet1.xml", WorksheetXML("")).Build();
  core::Result<ParsedWorkbook> r = parseXLSXBytes(noWorkbook, kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrFormat));
  EXPECT_TRUE(core::HasSuffix(r.error().text(), ": missing xl/workbook.xml")) << r.error().text();

  // The entry has a relationship id but no name, so it is not listed, and the parse ends with the
  // error for a workbook without sheets.
  std::string unnamed =
      ZipWriter()
          .Add("xl/workbook.xml", WorkbookXML("<sheet sheetId=\"1\" r:id=\"rId1\"/>"))
          .Build();
  r = parseXLSXBytes(unnamed, kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "localwatch: workbook contains no sheets");

  std::string good = Book{{{"S", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"}}}.Build();
  // Ten bytes cut from the end damage the record that closes a ZIP archive, so the directory
  // cannot be found and the format error is expected, not an XML error.
  r = parseXLSXBytes(good.substr(0, good.size() - 10), kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrFormat)) << r.error().text();

  std::string badWorkbook = ZipWriter().Add("xl/workbook.xml", "<workbook><sheets>").Build();
  r = parseXLSXBytes(badWorkbook, kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrXMLSyntax)) << r.error().text();

  // The workbook part is fine here and one worksheet is refused for its declared encoding, though
  // its text is plain ASCII. That one sheet fails the whole parse.
  std::string latin1Sheet =
      ZipWriter()
          .Add("xl/workbook.xml", WorkbookXML(SheetElement("S", 1)))
          .Add("xl/worksheets/sheet1.xml",
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData/></worksheet>")
          .Build();
  r = parseXLSXBytes(latin1Sheet, kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrXMLSyntax)) << r.error().text();
}

TEST(XlsxPackageTest, SheetsRelationshipsAndDefaults) {
  std::string cell = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)";
  // The targets of rId1 to rId3 spell one part in three ways: relative to the workbook's folder,
  // absolute, and with a backslash. The fourth climbs out of the folder and back in. Each sheet's
  // part holds its cell at a different reference or with a different text, so a wrong match shows.
  std::string bytes =
      ZipWriter()
          .Add("xl/workbook.xml",
               WorkbookXML(SheetElement("One", 1) + SheetElement("Two", 2) +
                           SheetElement("Three", 3) + SheetElement("Four", 4) +
                           // No relationship, and no default part at position 5.
                           "<sheet name=\"Lost\" sheetId=\"9\" r:id=\"rId99\"/>" +
                           // A plain id before the namespaced one: the namespaced one counts.
                           "<sheet name=\"Six\" id=\"rIdWrong\" r:id=\"rId6\"/>"))
          .Add("xl/_rels/workbook.xml.rels", RelsXML({{"rId1", "worksheets/sheet2.xml"},
                                                      {"rId2", "/xl/worksheets/sheet2.xml"},
                                                      {"rId3", "worksheets\\sheet2.xml"},
                                                      {"rId4", "../xl/worksheets/other.xml"},
                                                      {"rId6", "worksheets/six.xml"},
                                                      {"rIdWrong", "worksheets/nothing.xml"}}))
          .Add("xl/worksheets/sheet2.xml", WorksheetXML(cell))
          .Add("xl/worksheets/other.xml",
               WorksheetXML(R"(<row r="1"><c r="B2" t="str"><v>other</v></c></row>)"))
          .Add("xl/worksheets/six.xml",
               WorksheetXML(R"(<row r="1"><c r="C3" t="str"><v>six</v></c></row>)"))
          .Build();
  ParsedWorkbook b = MustParse(bytes);
  ASSERT_EQ(b.names, (std::vector<std::string>{"One", "Two", "Three", "Four", "Lost", "Six"}));
  // Three sheets share one part, which is read again for each of them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Display(b.sheets[static_cast<size_t>(i)], 1, 1), "x") << i;
  EXPECT_EQ(Display(b.sheets[3], 2, 2), "other");
  // The sheet without a part keeps its place in the list with no cells. If it were skipped, "Six"
  // would move to index 4 and the next check would fail.
  EXPECT_EQ(b.sheets[4].cellCount(), 0u);
  EXPECT_EQ(Display(b.sheets[5], 3, 3), "six");
}

TEST(XlsxPackageTest, HiddenStatesAndDateSystems) {
  struct {
    const char* state;
    bool hidden;
  } states[] = {{"veryHidden", true},
                {"VERYHIDDEN", true},
                {" hidden ", true},
                {"visible", false},
                {"", false}};
  // The sheets are added in the order of the states table, so sheet i of the result is compared
  // with states[i]. An empty state writes no attribute at all and must count as visible.
  std::string elements;
  int n = 0;
  for (const auto& s : states) {
    ++n;
    elements += SheetElement("S" + std::to_string(n), n,
                             *s.state ? std::string(" state=\"") + s.state + "\"" : "");
  }
  struct {
    const char* attr;
    const char* want;
  } flags[] = {{"true", "1904-01-02"},
               {"TRUE", "1904-01-02"},
               {"1", "1904-01-02"},
               {"0", "1900-01-01"},
               {"false", "1900-01-01"}};
  // One serial, 1, is read under each flag: it is 1904-01-02 in the 1904 system, where counting
  // starts at 0, and 1900-01-01 in the other. The cell's style 0 points to built-in id 14, a date,
  // or the value would show as a plain number.
  for (const auto& f : flags) {
    std::string bytes =
        ZipWriter()
            .Add("xl/workbook.xml",
                 WorkbookXML(elements, std::string("<workbookPr date1904=\"") + f.attr + "\"/>"))
            .Add("xl/worksheets/sheet1.xml",
                 WorksheetXML(R"(<row r="1"><c r="A1" s="0"><v>1</v></c></row>)"))
            .Add("xl/styles.xml", StylesXML({}, {14}))
            .Build();
    ParsedWorkbook b = MustParse(bytes);
    // Only the first sheet has a worksheet part; the other four are there for their state alone
    // and stay empty.
    ASSERT_EQ(b.sheets.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.sheets[i].Hidden, states[i].hidden) << i;
    EXPECT_EQ(Display(b.sheets[0], 1, 1), f.want) << f.attr;
  }
}

TEST(XlsxSharedStringsTest, RichPhoneticAndTrimmed) {
  // Five entries, numbered from 0: text split over runs, text with a phonetic reading that must
  // not be added, padded text, blanks only, and an entity next to a CDATA section.
  std::string sst = std::string("<sst ") + testing::kMainNS +
                    R"(><si><r><t>Hel</t></r><r><rPr><b/></rPr><t>lo</t></r></si>)"
                    R"(<si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh></si>)"
                    R"(<si><t xml:space="preserve">  padded  </t></si><si><t>   </t></si>)"
                    R"(<si><t>a &amp; <![CDATA[<b>]]></t></si></sst>)";
  // E1 asks for entry 7 of five and F1 for "x", so both are dropped. G1 points to the blank entry
  // but has a formula, which keeps it. The index in H1 has spaces around it and must still read as
  // 4.
  std::string cells =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
      R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c>)"
      R"(<c r="E1" t="s"><v>7</v></c><c r="F1" t="s"><v>x</v></c>)"
      R"(<c r="G1" t="s"><f>A1</f><v>3</v></c><c r="H1" t="s"><v> 4 </v></c></row>)";
  std::string bytes = ZipWriter()
                          .Add("xl/workbook.xml", WorkbookXML(SheetElement("S", 1)))
                          .Add("xl/sharedStrings.xml", sst)
                          .Add("xl/worksheets/sheet1.xml", WorksheetXML(cells))
                          .Build();
  ParsedWorkbook b = MustParse(bytes);
  const ParsedSheet& s = b.sheets[0];
  EXPECT_EQ(Display(s, 1, 1), "Hello");
  EXPECT_EQ(Display(s, 1, 2), "東京");
  EXPECT_EQ(Display(s, 1, 3), "padded");
  EXPECT_EQ(Display(s, 1, 4), "<none>");  // blank, no formula
  EXPECT_EQ(Display(s, 1, 5), "<none>");  // index beyond the table
  EXPECT_EQ(Display(s, 1, 6), "<none>");  // index not a number
  EXPECT_EQ(Display(s, 1, 7), "");        // blank with a formula stays
  EXPECT_EQ(s.cellAt(1, 7)->Formula, "=A1");
  EXPECT_EQ(Display(s, 1, 8), "a & <b>");
}

TEST(XlsxCellTest, TypesAndFormulas) {
  // Each column holds one case, A1 to P1, so the column number in the checks below tells which
  // cell is meant. M1 has neither value nor formula.
  std::string cells =
      R"(<row r="1">)"
      R"(<c r="A1" t="b"><v>0</v></c><c r="B1" t="b"><v>1</v></c><c r="C1" t="b"><v>True</v></c>)"
      R"(<c r="D1" t="b"><f>A1</f></c><c r="E1" t="e"><v>#DIV/0!</v></c><c r="F1" t="e"><v/></c>)"
      R"(<c r="G1"><f>A1*2</f></c><c r="H1"><f>=SUM(A1:A3)</f><v>6</v></c>)"
      R"(<c r="I1" t="str"><v>12.5%</v></c><c r="J1" t="inlineStr"><is><t> $1,200 </t></is></c>)"
      R"(<c r="K1"><v>not a number</v></c><c r="L1" t="n"><v>1e3</v></c><c r="M1"/>)"
      R"(<c r="N1" t="d"><v>2024-03-31</v></c><c r="O1" t="inlineStr"><is><r><t>A</t></r>)"
      R"(<rPh><t>phonetic</t></rPh><r><t>B</t></r></is></c><c r="P1"><v>NaN</v></c>)"
      R"(</row>)";
  ParsedWorkbook b = MustParse(Book{{{"S", cells}}}.Build());
  const ParsedSheet& s = b.sheets[0];
  EXPECT_EQ(Display(s, 1, 1), "FALSE");
  EXPECT_EQ(Display(s, 1, 2), "TRUE");
  EXPECT_EQ(Display(s, 1, 3), "TRUE");
  // A boolean formula without a stored result is dropped, whereas G1, a formula of no declared
  // type, is kept without a value.
  EXPECT_EQ(Display(s, 1, 4), "<none>");
  EXPECT_EQ(Display(s, 1, 5), "#DIV/0!");
  EXPECT_EQ(Display(s, 1, 6), "<none>");
  ParsedCell g = *s.cellAt(1, 7);
  EXPECT_EQ(g.Display, "");
  EXPECT_EQ(g.Formula, "=A1*2");
  EXPECT_FALSE(g.Numeric);
  ParsedCell h = *s.cellAt(1, 8);
  // The formula in the file already starts with an equals sign, and it must not be doubled.
  EXPECT_EQ(h.Formula, "=SUM(A1:A3)");
  EXPECT_EQ(h.Numeric, 6);
  EXPECT_EQ(h.Raw, "6");
  ParsedCell i = *s.cellAt(1, 9);
  EXPECT_EQ(i.Format, cellFormatPercent);
  // Text is taken at face value, so "12.5%" is 12.5. A stored fraction under a percent style is
  // multiplied by 100 to reach the same scale.
  EXPECT_EQ(i.Numeric, 12.5);
  ParsedCell j = *s.cellAt(1, 10);
  EXPECT_EQ(j.Display, "$1,200");
  EXPECT_EQ(j.Format, cellFormatCurrency);
  EXPECT_EQ(j.CurrencySym, "$");
  ParsedCell k = *s.cellAt(1, 11);
  EXPECT_EQ(k.Display, "not a number");
  EXPECT_FALSE(k.Numeric);
  // The exponent form is a number to the parser, so 1e3 becomes 1000 and not text.
  EXPECT_EQ(s.cellAt(1, 12)->Numeric, 1000);
  EXPECT_EQ(Display(s, 1, 13), "<none>");
  ParsedCell n = *s.cellAt(1, 14);
  EXPECT_TRUE(n.IsDate);  // the date text of a "d" cell reads as a date
  // The two runs are joined and the phonetic text between them is left out.
  EXPECT_EQ(Display(s, 1, 15), "AB");
  // "NaN" parses as a double but is not finite, so it is kept as text without a number.
  EXPECT_FALSE(s.cellAt(1, 16)->Numeric);
}

TEST(XlsxCellTest, RowAndCellPositions) {
  // The second row has no number and becomes 6, the third becomes 7. There the first cell takes
  // A7, "$d$7" jumps to column 4, and the next cell follows in column 5. In row 20 one cell sits
  // in the last column, XFD; the rest lie beyond it and are dropped.
  std::string cells =
      R"(<row r="5"><c r="A5"><v>1</v></c></row>)"
      R"(<row><c r="B6"><v>2</v></c><c><v>3</v></c></row>)"
      R"(<row><c><v>4</v></c><c r="$d$7"><v>5</v></c><c><v>6</v></c></row>)"
      R"(<row r="x"><c r="B2"><v>7</v></c><c r="b2"><v>8</v></c></row>)"
      R"(<row r="20"><c r="XFD20"><v>9</v></c><c r="XFE20"><v>10</v></c><c><v>11</v></c>)"
      R"(<c r="AAAAAAAA20"><v>12</v></c></row>)";
  ParsedWorkbook b = MustParse(Book{{{"S", cells}}}.Build());
  const ParsedSheet& s = b.sheets[0];
  EXPECT_EQ(Display(s, 5, 1), "1");
  EXPECT_EQ(Display(s, 6, 2), "2");
  EXPECT_EQ(Display(s, 6, 3), "3");
  EXPECT_EQ(Display(s, 7, 1), "4");
  EXPECT_EQ(Display(s, 7, 4), "5");
  EXPECT_EQ(Display(s, 7, 5), "6");
  EXPECT_EQ(Display(s, 2, 2), "8");  // the later of two cells at B2
  // The reference is rebuilt from row and column, so the dollar signs and the lower case of the
  // file are gone.
  EXPECT_EQ(s.cellAt(7, 4)->Ref(), "D7");
  EXPECT_EQ(Display(s, 20, kMaxColumns), "9");
  EXPECT_EQ(s.MaxCol, kMaxColumns);  // nothing past XFD is stored
  // Two at row 6 and three at row 7, plus A5, B2 and XFD20. B2 appears twice in the file and is
  // one cell here.
  EXPECT_EQ(s.cellCount(), 8u);
  // Row 8 (the row without a readable number after row 7) holds only B2's cells, filed at row 2.
  EXPECT_FALSE(s.findRow(8));
}

TEST(XlsxStylesTest, FormatCodes) {
  // Many of these codes contain a letter or sign that would mislead a plain search: the "d" and
  // "y" of a quoted word, an escaped "m", a semicolon inside quotes. A new rule in the classifier
  // should get its row here, with the code that it could confuse.
  struct {
    const char* code;
    CellFormatKind kind;
    const char* sym;
  } cases[] = {
      {"[$-409]d-mmm-yy", cellFormatDate, ""},
      {"[h]:mm:ss", cellFormatDate, ""},
      {"mm:ss", cellFormatDate, ""},
      {"yyyy-mm-dd", cellFormatDate, ""},
      {"h:mm AM/PM", cellFormatDate, ""},
      {"#,##0", cellFormatInteger, ""},
      {"0.0", cellFormatDecimal, ""},
      {"0.00E+00", cellFormatDecimal, ""},
      {"General", cellFormatGeneral, ""},
      {"\"USD\" #,##0", cellFormatInteger, ""},
      {"#,##0;[Red]-#,##0", cellFormatInteger, ""},
      {"[$\u20AC-407]#,##0.00", cellFormatCurrency, "\u20AC"},
      {"[$USD] #,##0", cellFormatCurrency, "USD"},
      {"$#,##0.00", cellFormatCurrency, "$"},
      {"\u00A3#,##0", cellFormatCurrency, "\u00A3"},
      {"0.0%", cellFormatPercent, ""},
      {"#,##0 \\m", cellFormatInteger, ""},
      {"_(* #,##0_)", cellFormatInteger, ""},
      {"0 \"days\"", cellFormatInteger, ""},
      {"\"a;b\" 0.0;x", cellFormatDecimal, ""},
      {"[Blue 0", cellFormatInteger, ""},  // no closing bracket: plain text
      {"m", cellFormatGeneral, ""},
      {"@", cellFormatGeneral, ""},
  };
  for (const auto& c : cases) {
    XlsxStyleInfo s = classifyExcelFormatCode(c.code);
    EXPECT_EQ(s.kind, c.kind) << c.code;
    EXPECT_EQ(s.currencySym, c.sym) << c.code;
  }
  EXPECT_EQ(extractBracketCurrencySymbol("$\u20AC-407"), "\u20AC");
  EXPECT_EQ(extractBracketCurrencySymbol("$USD"), "USD");
  // A bracket with a locale and no symbol gives an empty string, which is why "[$-409]d-mmm-yy"
  // above is a date and not a currency.
  EXPECT_EQ(extractBracketCurrencySymbol("$-409"), "");
  // A lone "m" is not enough, while "a/p" is found without any of the letters y, d or h.
  EXPECT_FALSE(hasExcelDateTokens("m"));
  EXPECT_TRUE(hasExcelDateTokens("a/p"));
}

TEST(XlsxStylesTest, BuiltInIds) {
  // The date ids are the first and last of each range, apart from 14 to 22, 27 to 36, 45 to 47 and
  // 50 to 58 themselves. Ids 23, 48, 49 and 59 lie just outside and must stay General, so a range
  // that is off by one fails.
  struct {
    int64_t id;
    CellFormatKind kind;
    const char* sym;
  } cases[] = {
      {14, cellFormatDate, ""},      {22, cellFormatDate, ""},      {27, cellFormatDate, ""},
      {36, cellFormatDate, ""},      {45, cellFormatDate, ""},      {47, cellFormatDate, ""},
      {50, cellFormatDate, ""},      {58, cellFormatDate, ""},      {9, cellFormatPercent, ""},
      {10, cellFormatPercent, ""},   {5, cellFormatCurrency, "$"},  {8, cellFormatCurrency, "$"},
      {42, cellFormatCurrency, "$"}, {44, cellFormatCurrency, "$"}, {1, cellFormatInteger, ""},
      {3, cellFormatInteger, ""},    {37, cellFormatInteger, ""},   {38, cellFormatInteger, ""},
      {2, cellFormatDecimal, ""},    {4, cellFormatDecimal, ""},    {39, cellFormatDecimal, ""},
      {43, cellFormatDecimal, ""},   {0, cellFormatGeneral, ""},    {11, cellFormatGeneral, ""},
      {12, cellFormatGeneral, ""},   {13, cellFormatGeneral, ""},   {48, cellFormatGeneral, ""},
      {49, cellFormatGeneral, ""},   {23, cellFormatGeneral, ""},   {59, cellFormatGeneral, ""},
  };
  for (const auto& c : cases) {
    XlsxStyleInfo s = classifyExcelNumFmt(c.id, "");
    EXPECT_EQ(s.kind, c.kind) << c.id;
    EXPECT_EQ(s.currencySym, c.sym) << c.id;
  }
  // With a code present the id no longer matters: 7 loses its dollar sign and 14 is no date.
  EXPECT_EQ(classifyExcelNumFmt(7, "#,##0.00").kind, cellFormatDecimal);
  EXPECT_EQ(classifyExcelNumFmt(14, "0.0").kind, cellFormatDecimal);
}

TEST(XlsxStylesTest, StyledCells) {
  // A cell's style number is a position in the second list, not a format id: s="3" is id 10, a
  // percentage, and s="4" is id 164, the euro code. Id 14 is given a custom code to check that it
  // overrides the built-in date.
  std::string styles = StylesXML({{164, "[$\u20AC-407]#,##0.00"}, {14, "0.0"}, {165, "0.0%"}},
                                 {0, 22, 14, 10, 164, 7, 165, 1});
  std::string cells =
      R"(<row r="1"><c r="A1" s="1"><v>45000.75</v></c><c r="B1" s="2"><v>45000</v></c>)"
      R"(<c r="C1" s="3"><v>0.125</v></c><c r="D1" s="4"><v>1234.5</v></c>)"
      R"(<c r="E1" s="5"><v>1234.5</v></c><c r="F1" s="6"><v>0.125</v></c>)"
      R"(<c r="G1" s="99"><v>1234.5</v></c><c r="H1" s="7"><v>1234.5</v></c>)"
      R"(<c r="I1" s="x"><v>2.5</v></c><c r="J1" s="0"><v>0.1</v></c></row>)";
  ParsedWorkbook b = MustParse(Book{{{"S", cells}}, {}, styles}.Build());
  const ParsedSheet& s = b.sheets[0];
  // Style 1 is built-in id 22 (date and time); style 2 is id 14 with the custom code 0.0.
  ParsedCell a = *s.cellAt(1, 1);
  // The whole part, 45000, is the day; the rest, 0.75, is 64800 seconds, or 18:00. The serial
  // itself remains in Raw and does not appear as Numeric.
  EXPECT_EQ(a.Display, "2023-03-15 18:00");
  EXPECT_TRUE(a.IsDate);
  EXPECT_FALSE(a.Numeric);
  EXPECT_EQ(a.Raw, "45000.75");
  ParsedCell bcell = *s.cellAt(1, 2);
  EXPECT_EQ(bcell.Format, cellFormatDecimal);
  EXPECT_EQ(bcell.Numeric, 45000);
  ParsedCell c = *s.cellAt(1, 3);
  // 0.125 times 100, so the number and the text agree.
  EXPECT_EQ(c.Numeric, 12.5);
  EXPECT_EQ(c.Display, "12.5%");
  ParsedCell d = *s.cellAt(1, 4);
  EXPECT_EQ(d.Format, cellFormatCurrency);
  EXPECT_EQ(d.CurrencySym, "\u20AC");
  EXPECT_EQ(d.Display, "\u20AC1,234.50");
  ParsedCell e = *s.cellAt(1, 5);
  EXPECT_EQ(e.CurrencySym, "$");
  EXPECT_EQ(e.Display, "$1,234.50");
  EXPECT_EQ(s.cellAt(1, 6)->Numeric, 12.5);
  // The list has eight styles, so 99 matches none and the cell falls back to General. I1 does the
  // same, since "x" is not a number.
  EXPECT_EQ(s.cellAt(1, 7)->Format, cellFormatGeneral);
  EXPECT_EQ(s.cellAt(1, 7)->Display, "1,234.5");
  // Built-in id 1 has no decimals, so 1234.5 is shown rounded up.
  EXPECT_EQ(s.cellAt(1, 8)->Display, "1,235");
  EXPECT_EQ(s.cellAt(1, 9)->Format, cellFormatGeneral);
  EXPECT_EQ(s.cellAt(1, 10)->Display, "0.1");
}

TEST(XlsxDatesTest, SerialNumbers) {
  // Serials 59 and 60 both give 28 February 1900, as the 29th did not exist, and 61 is 1 March.
  // Values below zero or above 2958465 come back as plain numbers. In the last row the seconds
  // round up to a full day and carry into the next date.
  struct {
    bool date1904;
    double x;
    const char* want;
  } cases[] = {
      {false, 0.5, "12:00"},          {false, 0, "00:00"},
      {false, 1, "1900-01-01"},       {false, 59, "1900-02-28"},
      {false, 60, "1900-02-28"},      {false, 61, "1900-03-01"},
      {false, 45000, "2023-03-15"},   {false, 45000.75, "2023-03-15 18:00"},
      {false, 3000000, "3000000"},    {false, -1.5, "-1.5"},
      {true, 1, "1904-01-02"},        {true, 0, "1904-01-01"},
      {false, 2958465, "9999-12-31"}, {false, 1.9999999999, "1900-01-02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excelSerialToDateString(c.date1904, c.x), c.want) << c.x;
  }
}

TEST(XlsxLimitsTest, PerEntryLimit) {
  // Four times 16 MiB is 64 MiB, below the floor of 128 MiB, so the floor applies. At 64 MiB the
  // product, 256 MiB, is the larger one.
  EXPECT_EQ(xlsxEntryLimit(16 << 20), 128u << 20);
  EXPECT_EQ(xlsxEntryLimit(64 << 20), 256u << 20);
  EXPECT_EQ(xlsxEntryLimit(1), 128u << 20);
}

// Reads the highest resident memory of the process from Linux's status file, in KiB. The number
// after the label is followed by a unit, at which std::stol stops. Without such a line the result
// is 0.
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(XlsxLimitsTest, PartPastTheLimitIsAnXmlErrorWithBoundedMemory) {
  // A worksheet that inflates to 130 MiB, past the 128 MiB limit of a 16 MiB bound; generated
  // while the archive is written so the test never holds it. The text between the rows is
  // never collected.
  const std::string head = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  // 2 MiB more than the entry limit that follows from the bound passed below.
  const uint64_t total = 130ull << 20;
  uint64_t produced = 0;
  std::string bytes = ZipWriter()
                          .Add("xl/workbook.xml", WorkbookXML(SheetElement("S", 1)))
                          .AddGenerated("xl/worksheets/sheet1.xml",
                                        [&](char* buf, size_t n) -> size_t {
                                          // The writer asks for one buffer after another, so
                                          // produced lives outside the lambda and carries the
                                          // position across calls. Once total is reached the loop
                                          // does not run, and the returned 0 says that the entry
                                          // is complete.
                                          size_t i = 0;
                                          for (; i < n && produced < total; ++i, ++produced) {
                                            buf[i] = produced < head.size() ? head[produced] : 'x';
                                          }
                                          return i;
                                        })
                          .Build();
  // The long run of one letter compresses to a small fraction, so the archive held in memory
  // hardly counts in the measurement.
  ASSERT_LT(bytes.size(), 4u << 20);
  // Writing 5 here makes Linux reset the peak to the present size. Without it an earlier, larger
  // peak could hide the growth of this parse.
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = PeakRssKb();
  core::Result<ParsedWorkbook> r = parseXLSXBytes(bytes, 16 << 20);
  long grown = PeakRssKb() - before;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrXMLSyntax)) << r.error().text();
  // The allowance is 64 MiB, half the entry limit, so a reader that held the whole part in memory
  // would go past it.
  EXPECT_LT(grown, 64 * 1024) << "peak grew by " << grown << " KiB";
}

TEST(XlsxBudgetTest, CellsAndSharedStrings) {
  // Ten rows of two cells make 20, and the two sheets of the book make 40. The cells carry no
  // reference and are placed by their order in the row.
  std::string cells;
  for (int r = 1; r <= 10; ++r) {
    cells += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c><v>2</v></c></row>";
  }
  std::string bytes = Book{{{"A", cells}, {"B", cells}}}.Build();
  // The budget equals the count, so the parse must pass and leave the counter at 40. One less
  // fails on the last cell of the second sheet, which shows that the sheets share one count.
  ParseBudget exact;
  exact.maxCells = 40;
  MustParse(bytes, &exact);
  EXPECT_EQ(exact.cells, 40);
  ParseBudget under;
  under.maxCells = 39;
  core::Result<ParsedWorkbook> r = parseXLSXBytes(bytes, kBound, &under);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrFileTooLarge));
  EXPECT_EQ(r.error().text(), "localwatch: file exceeds maximum allowed size: more than 39 cells");

  // Three strings are stored: a maximum of 3 lets them through and 2 does not, so the limit itself
  // is still allowed.
  for (int64_t max : {3, 2}) {
    std::string sst =
        Book{{{"S", R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)"}}, {"a", "b", "c"}}.Build();
    ParseBudget b;
    b.maxSharedStrings = max;
    core::Result<ParsedWorkbook> sr = parseXLSXBytes(sst, kBound, &b);
    if (max == 3) {
      ASSERT_TRUE(sr.ok()) << sr.error().text();
      EXPECT_EQ(Display(sr->sheets[0], 1, 1), "c");
    } else {
      ASSERT_FALSE(sr.ok());
      EXPECT_EQ(sr.error().text(),
                "localwatch: file exceeds maximum allowed size: more than 2 shared strings");
    }
  }
}

// A workbook part of thousands of sheet entries naming one worksheet part: entries past the cap
// are not listed, and the cells and bytes of every reading count against the budgets, which
// bound what repeated readings cost. Nesting past the XML limit is refused.
TEST(XlsxBudgetTest, SheetEntriesAndNesting) {
  // Every entry points to the same relationship, so a tiny archive asks for one worksheet to be
  // read up to 3000 times.
  std::string entries;
  for (int i = 0; i < 3000; ++i) {
    entries += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"1\" r:id=\"rId1\"/>";
  }
  std::string bytes =
      ZipWriter()
          .Add("xl/workbook.xml", WorkbookXML(entries))
          .Add("xl/_rels/workbook.xml.rels", RelsXML({{"rId1", "worksheets/sheet1.xml"}}))
          .Add("xl/worksheets/sheet1.xml",
               WorksheetXML(R"(<row r="1"><c r="A1"><v>5</v></c></row>)"))
          .Build();
  ParseBudget budget;
  ParsedWorkbook b = MustParse(bytes, &budget);
  // The list is cut off at the cap without an error, and the sheets before it are still read.
  ASSERT_EQ(b.names.size(), kMaxSheetEntriesPerParse);
  EXPECT_EQ(Display(b.sheets[0], 1, 1), "5");
  // One cell for each reading of the part, so repeated readings are not free of charge.
  EXPECT_EQ(budget.cells, static_cast<int64_t>(kMaxSheetEntriesPerParse));
  ParseBudget tight;
  // Each reading adds one cell, so the eleventh goes over the budget.
  tight.maxCells = 10;
  EXPECT_TRUE(core::Is(parseXLSXBytes(bytes, kBound, &tight).error(), ErrFileTooLarge));

  // Entries naming one part of 1 MiB without a cell: each reading counts against the
  // workbook's total inflate budget, which ends the read.
  std::string named;
  // Forty readings of 1 MiB come to about 40 MiB, between the two budgets tried below: 8 MiB must
  // stop the parse and 64 MiB must let all forty sheets through. Without cells in the part, the
  // cell budget plays no role.
  for (int i = 0; i < 40; ++i) {
    named += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"1\" r:id=\"rId1\"/>";
  }
  std::string padded =
      ZipWriter()
          .Add("xl/workbook.xml", WorkbookXML(named))
          .Add("xl/_rels/workbook.xml.rels", RelsXML({{"rId1", "worksheets/sheet1.xml"}}))
          .Add("xl/worksheets/sheet1.xml", WorksheetXML("<!--" + std::string(1 << 20, ' ') + "-->"))
          .Build();
  // The padding is one repeated character and nearly vanishes when compressed, so the size of the
  // archive says little about the work that it causes.
  ASSERT_LT(padded.size(), 64u << 10);
  ParseBudget inflate;
  inflate.maxInflatedBytes = 8 << 20;
  core::Result<ParsedWorkbook> over = parseXLSXBytes(padded, kBound, &inflate);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(),
            "localwatch: file exceeds maximum allowed size: more than 8388608 bytes uncompressed");
  inflate.maxInflatedBytes = 64 << 20;
  EXPECT_EQ(MustParse(padded, &inflate).names.size(), 40u);
  EXPECT_EQ(xlsxInflateLimit(kBound), 4 * xlsxEntryLimit(kBound));

  std::string nest;
  // Two million tags of three bytes are about 6 MB, far below the 256 MiB entry limit, so the size
  // of the part is not what ends the read.
  for (int i = 0; i < 2'000'000; ++i) nest += "<a>";
  std::string bomb = ZipWriter()
                         .Add("xl/workbook.xml", WorkbookXML(SheetElement("N", 1)))
                         .Add("xl/worksheets/sheet1.xml", WorksheetXML(nest))
                         .Build();
  core::Result<ParsedWorkbook> r = parseXLSXBytes(bomb, kBound);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrXMLSyntax)) << r.error().text();
}

}  // namespace
}  // namespace tessaron::localwatch

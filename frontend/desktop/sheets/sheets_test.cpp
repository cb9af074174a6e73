/*
 * Builds small workbooks in memory, opens them with the reader and compares what comes back with
 * the exact names, indexes, texts and errors expected. The archive bytes stay in named strings
 * while a workbook is read, because the workbook refers to them and does not own them. Worksheet
 * tests go through a visitor that writes each callback down as a line of text, so the order of
 * events is checked together with their content. Budget and limit tests run the same archive
 * twice, once exactly at the bound and once just past it. The delimited-text functions need no
 * archive and are called on literal strings.
 */
#include "frontend/desktop/sheets/sheets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zipxml/test_zip_writer.h"

namespace tessaron::sheets {
namespace {

const core::Error kBase = core::Error::New("caller: not a workbook");

// Entries are written in list order, so a part's index in the archive is its place in the list;
// the part numbers expected below rely on that.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zipxml::testing::ZipWriter w;
  for (const auto& [name, data] : entries) w.Add(name, data, true);
  return w.Build();
}

// Every event of a worksheet, as text.
struct Recorder : WorksheetVisitor {
  // What Cell answers for a cell directly in sheetData; cells inside a row are taken whatever it
  // says.
  bool cellsOutsideRows = true;
  std::vector<std::string> events;
  // A row without an "r" attribute arrives as null, which a std::string cannot be built from, so
  // it is written as "-".
  void Row(const char* r) override { events.push_back(std::string("row ") + (r ? r : "-")); }
  bool Cell(const CellStart& s, bool inRow) override {
    // The event is noted before the answer is given, so a refused cell still leaves its "cell"
    // line, just no "end" line.
    events.push_back("cell " + std::string(s.ref) + (inRow ? "" : " outside"));
    return inRow || cellsOutsideRows;
  }
  void CellEnd(const CellText& t) override {
    events.push_back("end v=" + std::string(t.value) + " f=" + std::string(t.formula) +
                     " is=" + std::string(t.inlineText));
  }
  void RowEnd() override { events.push_back("row end"); }
};

TEST(Workbook, PartsAreFoundByNormalisedNamesAndRelationships) {
  // The entry names differ from the looked-up ones by backslash, leading slash and letter case,
  // and so do the targets: "worksheets\two.xml" has to reach entry 3 and "/XL/worksheets/one.xml"
  // entry 2.
  const std::string bytes = Zip({
      {"XL\\Workbook.xml",
       "<workbook xmlns:r='r'><workbookPr date1904=' TRUE '/><sheets>"
       "<sheet name='A' id='plain' r:id='rId1' state=' veryHidden '/>"
       "<sheet name='' r:id='rId9'/><sheet name='B' r:id='rId2'/><sheet name='C' r:id='none'/>"
       "</sheets></workbook>"},
      {"/xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id='rId1' Target='/XL/worksheets/one.xml'/>"
       "<Relationship Id='rId2' Target='worksheets\\two.xml'/></Relationships>"},
      {"xl/worksheets/ONE.xml", "<worksheet/>"},
      {"xl/worksheets/two.xml", "<worksheet/>"},
      {"xl/worksheets/sheet3.xml", "<worksheet/>"},
  });
  auto wb = Workbook::Open(bytes, {});
  ASSERT_TRUE(wb.ok()) << wb.error().text();
  ASSERT_EQ(wb->sheets().size(), 3u);  // the unnamed entry is left out
  // Sheet A carries a plain id first and a prefixed one second; the prefixed one replaces it.
  EXPECT_EQ(wb->sheets()[0].relID, "rId1");
  EXPECT_TRUE(wb->sheets()[0].hidden);
  EXPECT_EQ(wb->date1904(), std::vector<std::string>{" TRUE "});  // as written; callers judge
  ASSERT_FALSE(wb->ReadSharedParts());
  EXPECT_EQ(wb->WorksheetPart(0), 2);
  EXPECT_EQ(wb->WorksheetPart(1), 3);
  // C is the fourth sheet element but the third one listed, and its position counts listed sheets,
  // hence sheet3.xml.
  EXPECT_EQ(wb->WorksheetPart(2), 4);  // no relationship: the default part of position 3

  EXPECT_EQ(NormalizePartName("/XL/./a/../SharedStrings.xml"), "xl/sharedstrings.xml");
  EXPECT_EQ(ResolveWorksheetTarget("  ", 3), "xl/worksheets/sheet3.xml");
  // The target is put below "xl/" before cleaning, so "xl/../x.xml" comes out as "x.xml".
  EXPECT_EQ(ResolveWorksheetTarget("../x.xml", 1), "x.xml");
}

TEST(Workbook, RefusesWithTheCallersErrorsAndLimits) {
  auto notZip = Workbook::Open("plain text", {});
  ASSERT_FALSE(notZip.ok());
  EXPECT_TRUE(core::Is(notZip.error(), zipxml::ErrFormat));

  auto noWorkbook =
      Workbook::Open(Zip({{"word/document.xml", "<w/>"}}), {.missingWorkbookBase = kBase});
  ASSERT_FALSE(noWorkbook.ok());
  EXPECT_EQ(noWorkbook.error().text(), "caller: not a workbook: missing xl/workbook.xml");
  EXPECT_TRUE(core::Is(noWorkbook.error(), kBase));

  std::string sheets;
  for (int i = 0; i < 5; ++i) sheets += "<sheet name='S" + std::to_string(i) + "'/>";
  const std::string sst = "<sst><si><t>a</t></si><si><r><t>b</t></r><rPh><t>x</t></rPh></si></sst>";
  const std::string bytes = Zip(
      {{"xl/workbook.xml", "<workbook>" + sheets + "</workbook>"}, {"xl/sharedStrings.xml", sst}});
  const core::Error tooMany = core::Error::New("caller: too many strings");
  // The part holds two strings: a limit of 2 is met and passes, while a limit of 1 fails when the
  // second string ends.
  for (int64_t max : {2, 1}) {
    auto wb = Workbook::Open(
        bytes, {.maxSheetEntries = 3, .maxSharedStrings = max, .tooManySharedStrings = tooMany});
    ASSERT_TRUE(wb.ok());
    EXPECT_EQ(wb->sheets().size(), 3u);
    core::Error err = wb->ReadSharedParts();
    if (max == 2) {
      ASSERT_FALSE(err) << err.text();
      ASSERT_EQ(wb->sharedStrings()->size(), 2u);
      EXPECT_EQ(wb->sharedStrings()->at(1), "b");  // the phonetic reading is left out
    } else {
      EXPECT_TRUE(core::Is(err, tooMany)) << err.text();
    }
  }
}

// Every part read counts against the workbook's total, a part read twice twice: a read that
// ends on the budget passes, one byte more fails that read and every later one.
TEST(Workbook, TotalInflateBudgetCountsEveryReading) {
  const std::string workbook = "<workbook><sheet name='A'/><sheet name='B'/></workbook>";
  const std::string sheet = "<worksheet>" + std::string(1000, ' ') + "</worksheet>";
  const std::string bytes =
      Zip({{"xl/workbook.xml", workbook}, {"xl/worksheets/sheet1.xml", sheet}});
  // The workbook part is 55 bytes and the sheet 1023, so one reading of the first and two of the
  // second make 2101. There are no relationships, strings or styles here, so ReadSharedParts adds
  // nothing.
  const uint64_t exact = workbook.size() + 2 * sheet.size();
  for (uint64_t total : {exact, exact - 1}) {
    auto wb = Workbook::Open(bytes, {.totalBytes = total});
    ASSERT_TRUE(wb.ok()) << wb.error().text();
    ASSERT_FALSE(wb->ReadSharedParts());
    Recorder r;
    ASSERT_FALSE(wb->ReadWorksheet(wb->WorksheetPart(0), r, {}));
    core::Error second = wb->ReadWorksheet(wb->WorksheetPart(0), r, {});
    if (total == exact) {
      EXPECT_FALSE(second) << second.text();
    } else {
      EXPECT_EQ(second.text(),
                "sheets: the workbook inflates past " + std::to_string(total) + " bytes");
      // The total is already past the bound, so this read is refused before the part is opened,
      // with the same text.
      EXPECT_EQ(wb->ReadWorksheet(wb->WorksheetPart(0), r, {}).text(), second.text());
    }
  }
}

TEST(Workbook, StylesAreKeptAsWrittenWithTheirOrder) {
  const std::string bytes =  // outlives the workbook that reads it
      Zip({{"xl/workbook.xml", "<workbook><sheet name='S'/></workbook>"},
           {"xl/styles.xml",
            "<styleSheet><cellXfs><xf numFmtId='164'/></cellXfs><numFmts>"
            "<numFmt numFmtId='164' formatCode='yyyy'/></numFmts>"
            "<cellStyleXfs><xf "
            "numFmtId='9'/></cellStyleXfs><cellXfs><xf/></cellXfs></styleSheet>"}});
  auto wb = Workbook::Open(bytes, {});
  ASSERT_TRUE(wb.ok());
  ASSERT_FALSE(wb->ReadSharedParts());
  const Styles& s = wb->styles();
  ASSERT_EQ(s.numFmts.size(), 1u);
  EXPECT_EQ(s.numFmts[0].code, "yyyy");
  ASSERT_EQ(s.cellFormats.size(), 2u);  // cell style formats are not cell formats
  EXPECT_EQ(s.cellFormats[0].numFmtID, "164");
  // The first cellXfs stands before numFmts and the second after it, so their records count 0 and
  // 1 formats declared ahead of them.
  EXPECT_EQ(s.cellFormats[0].numFmtsBefore, 0u);
  EXPECT_EQ(s.cellFormats[1].numFmtID, "");
  EXPECT_EQ(s.cellFormats[1].numFmtsBefore, 1u);
}

TEST(Worksheet, RowsAndCellsReachTheVisitor) {
  // The row numbered 9 stands before sheetData and must cause no event; the last cell lies in
  // sheetData with no row around it.
  const std::string sheet =
      "<worksheet><row r='9'><c r='Z1'/></row><sheetData>"
      "<row r='2'><c r='B2' s='1' t='n'><f>A1*2</f><v> 4 </v></c>"
      "<c t='inlineStr'><is><r><t>Hel</t></r><r><t>lo</t></r><rPh><t>ha</t></rPh></is></c></row>"
      "<c r='Q9'><v>1</v></c></sheetData></worksheet>";
  const std::string bytes = Zip({{"xl/workbook.xml", "<workbook><sheet name='S'/></workbook>"},
                                 {"xl/worksheets/sheet1.xml", sheet}});
  auto wb = Workbook::Open(bytes, {});
  ASSERT_TRUE(wb.ok());
  ASSERT_FALSE(wb->ReadSharedParts());
  for (bool phonetic : {false, true}) {
    Recorder r;
    // Two independent options are varied together: the reading with phonetic text also refuses the
    // cell outside a row.
    r.cellsOutsideRows = !phonetic;
    ASSERT_FALSE(wb->ReadWorksheet(wb->WorksheetPart(0), r, {.phoneticInline = phonetic}));
    std::vector<std::string> want = {"row 2",
                                     "cell B2",
                                     "end v= 4  f=A1*2 is=",
                                     "cell ",
                                     phonetic ? "end v= f= is=Helloha" : "end v= f= is=Hello",
                                     "row end",
                                     "cell Q9 outside"};
    if (!phonetic) want.push_back("end v=1 f= is=");  // a refused cell has no end
    EXPECT_EQ(r.events, want) << phonetic;
  }

  // A visitor's failure ends the read with it.
  struct Failing : Recorder {
    // Set at the end of the first row; the error has to come back as it is, without added words.
    void RowEnd() override { failure = core::Error::New("stop"); }
  } failing;
  core::Error err = wb->ReadWorksheet(wb->WorksheetPart(0), failing, {});
  EXPECT_EQ(err.text(), "stop");
}

TEST(Delimited, SniffRulesAndRecords) {
  const SniffRules dashboard;
  const SniffRules extraction{
      .quoteAware = false, .sumEveryLine = false, .sameCountBonus = 100, .tsvTabBonus = 50};
  struct Case {
    const char* what;
    std::string data;
    bool tsv;
    char dashboard, extraction;
  } cases[] = {
      {"semicolons", "a;b;c\n1;2;3\n", false, ';', ';'},
      {"tie goes to the first candidate", "a\tb,c\n1\t2,3\n", false, ',', ','},
      {"tab bonus in a TSV file", "a\tb,c\n1\t2,3\n", true, '\t', '\t'},
      {"commas inside quotes count only without quote awareness", "a;\"x,y\"\nb;\"z,w\"\n", false,
       ';', ','},
      {"none in the first line", "plain\n", true, '\t', '\t'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SniffDelimiter(c.data, c.tsv, dashboard), c.dashboard) << c.what;
    EXPECT_EQ(SniffDelimiter(c.data, c.tsv, extraction), c.extraction) << c.what;
  }

  std::string storage;
  EXPECT_EQ(NormalizeLineEndings("a\rb\r\nc\r", &storage), "a\nb\r\nc\n");
  const std::string_view plain = "a\r\nb";
  EXPECT_EQ(NormalizeLineEndings(plain, &storage).data(), plain.data());  // no copy
  EXPECT_EQ(DropByteOrderMark("\xEF\xBB\xBFname"), "name");

  // One input covers doubled quotes, a line break inside quotes (handed out as a plain line feed),
  // a skipped empty line and a quote still open at the end of the data.
  RecordReader reader("x,\"a \"\"b\"\"\r\nc\"\n\n\"open", ',');
  std::vector<std::vector<std::string>> got;
  while (reader.NextRecord()) {
    got.emplace_back();
    // Each field is copied into a string, because the view is good only until the next call.
    std::string_view f;
    while (reader.NextField(&f)) got.back().emplace_back(f);
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"x", "a \"b\"\nc"}, {"open"}}));
}

}  // namespace
}  // namespace tessaron::sheets

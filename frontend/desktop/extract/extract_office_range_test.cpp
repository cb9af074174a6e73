/*
 * Opens row ranges of real files in a temporary folder, since OpenSpreadsheetRange takes a path
 * and checks the file before reading it. The fixture makes the folder, writes the files and
 * removes it all after each test. The tests cover how row bounds are adjusted, how sheets are
 * chosen in a workbook, the limit on returned text, and the paths and files that are refused, with
 * their exact messages where these matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/internal.h"
#include "frontend/desktop/extract/office_fixtures.h"

namespace tessaron::extract {
namespace {

namespace fs = std::filesystem;

class SheetRange : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in folders of their
    // own.
    dir_ = fs::temp_directory_path() /
           ("sheet-range-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent folders too, so rel may name one, as "Banking/q.csv" does. The stream is a
  // temporary that closes at the end of its statement, so the data is written out before the path
  // is returned.
  std::string write(const std::string& rel, const std::string& data) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  // Makes n records with the header as the first, so "item 7" stands in row 7. The note is left
  // empty to give each row a blank last cell.
  static std::string records(int n) {
    std::string csv = "Item,Qty,Note\n";
    for (int i = 2; i <= n; ++i)
      csv += "item " + std::to_string(i) + "," + std::to_string(i) + ",\n";
    return csv;
  }
  fs::path dir_;
};

TEST_F(SheetRange, CSVRowBounds) {
  const std::string wide = write("plan data.csv", records(300));
  const std::string small = write("small.csv", records(100));
  struct Case {
    std::string path;
    int64_t start, end;
    int64_t wantStart, wantEnd;
    size_t rows;
    std::string ref;
  };
  // Traced in order: start 0 becomes 1 and an end before the start becomes start + 49, so 1-50 and
  // 10-59. The range 1-1000 is cut to 200 rows. The last two run past the 100 records, so their
  // end drops to 100: from row 500 no rows are left, from row 95 there are six.
  for (const Case& c : std::vector<Case>{
           {wide, 0, 0, 1, 50, 50, "'plan data'!A1:C50"},
           {wide, 10, 5, 10, 59, 50, "'plan data'!A10:C59"},
           {wide, 1, 1000, 1, 200, 200, "'plan data'!A1:C200"},
           {small, 500, 0, 500, 100, 0, "small!A500:C100"},
           {small, 95, 120, 95, 100, 6, "small!A95:C100"},
       }) {
    // A CSV file has one sheet, titled after the file, so the sheet name passed here has no
    // effect.
    auto r = OpenSpreadsheetRange(c.path, "ignored", c.start, c.end);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->StartRow, c.wantStart) << c.ref;
    EXPECT_EQ(r->EndRow, c.wantEnd) << c.ref;
    EXPECT_EQ(r->Rows.size(), c.rows) << c.ref;
    EXPECT_EQ(r->RangeRef, c.ref);
    // The headers are those of record 1 even when the range starts further down.
    EXPECT_EQ(r->Headers, (std::vector<std::string>{"Item", "Qty", "Note"}));
  }
  // Blanks around the path are trimmed, and the result holds the trimmed path.
  auto first = OpenSpreadsheetRange("  " + wide + "  ", "", 1, 2);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->FilePath, wide);
  EXPECT_EQ(first->Sheet, "plan data");
  EXPECT_EQ(first->TotalRows, 300);
  EXPECT_EQ(first->Rows,
            (std::vector<std::vector<std::string>>{{"Item", "Qty", "Note"}, {"item 2", "2", ""}}));
  // Compared as a whole string, so the names and the order of the keys are fixed as well.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*first)),
            "{\"file_path\":\"" + wide +
                "\",\"sheet\":\"plan data\",\"start_row\":1,\"end_row\":2,\"headers\":[\"Item\","
                "\"Qty\",\"Note\"],\"rows\":[[\"Item\",\"Qty\",\"Note\"],[\"item 2\",\"2\",\"\"]],"
                "\"range_ref\":\"'plan data'!A1:C2\",\"total_rows\":300}");

  // Blank records inside the range are returned as they are.
  auto blank = OpenSpreadsheetRange(write("b.csv", "a,b\n , \nc,d\n"), "", 2, 2);
  // The record " , " keeps its two cells, each trimmed to nothing.
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->Rows, (std::vector<std::vector<std::string>>{{"", ""}}));
}

TEST_F(SheetRange, WorkbookSheets) {
  // The first cell has no reference and takes its column from its position. The second one names
  // column B, so it stays there when the first is left out, as in row 3 of "Q1 Plan".
  auto row = [](int r, const std::string& a, const std::string& b) {
    std::string out = "<row r=\"" + std::to_string(r) + "\">";
    if (!a.empty()) out += "<c t=\"inlineStr\"><is><t>" + a + "</t></is></c>";
    if (!b.empty()) out += "<c r=\"B" + std::to_string(r) + "\"><v>" + b + "</v></c>";
    return out + "</row>";
  };
  const std::string path = write(
      "plan.xlsx",
      testing::makeXLSX({{"Q1 Plan", row(1, "Item", "") + row(2, "Bolt", "4") + row(3, "", "9")},
                         {"Year's plan", row(1, "Goal", "") + row(2, "Grow", "")},
                         {"Sheet2", ""}}));
  struct Case {
    std::string sheet;
    int64_t start, end;
    std::string ref;
    std::vector<std::vector<std::string>> rows;
  };
  // Sheet names match in any case, and an empty name takes the first sheet. A row is only as wide
  // as its own cells, while the reference spans the widest row of the sheet, hence one cell but
  // A1:B1. Rows 5-54 of a sheet with two rows give none and an end of 2, and an empty sheet ends
  // at the start row with column A. The quote in a sheet name is doubled in the reference.
  for (const Case& c : std::vector<Case>{
           {"q1 PLAN", 2, 0, "'Q1 Plan'!A2:B3", {{"Bolt", "4"}, {"", "9"}}},
           {"", 1, 1, "'Q1 Plan'!A1:B1", {{"Item"}}},
           {"Year's plan", 5, 0, "'Year''s plan'!A5:A2", {}},
           {"sheet2", 1, 10, "Sheet2!A1:A1", {}},
       }) {
    auto r = OpenSpreadsheetRange(path, c.sheet, c.start, c.end);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->RangeRef, c.ref);
    EXPECT_EQ(r->Rows, c.rows) << c.ref;
  }
  // The header still comes from row 1, though only row 3 was asked for.
  auto q1 = OpenSpreadsheetRange(path, "Q1 Plan", 3, 3);
  ASSERT_TRUE(q1.ok());
  EXPECT_EQ(q1->Headers, (std::vector<std::string>{"Item"}));
  EXPECT_EQ(q1->TotalRows, 3);
  EXPECT_EQ(q1->Sheet, "Q1 Plan");

  // A name that matches no sheet is an error and does not fall back to the first sheet.
  auto missing = OpenSpreadsheetRange(path, "Budget", 1, 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(core::Is(missing.error(), ErrNotFound));

  auto none = OpenSpreadsheetRange(
      write("none.xlsx", testing::makeZip({{"xl/workbook.xml", "<workbook/>"}})), "", 1, 5);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), ErrNotFound.text());
}

// A range of cells that all name one long shared string returns its text within the budget,
// not once per cell.
TEST_F(SheetRange, SharedStringInEveryCellStaysWithinTheTextBudget) {
  // 4,000 cells all name shared string 0, which is 1 MiB long, so copying it for each cell would
  // take about 4,000 MiB.
  std::string rows;
  for (int r = 1; r <= 40; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 100; ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  const std::string path =
      write("wide.xlsx",
            testing::makeXLSX({{"W", rows}}, "<si><t>" + std::string(1 << 20, 'q') + "</t></si>"));
  auto r = OpenSpreadsheetRange(path, "", 1, 40);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->Rows.size(), 40u);
  size_t total = 0;
  for (const std::string& h : r->Headers) total += h.size();
  for (const auto& row : r->Rows) {
    // Using up the budget shortens or empties cells but does not remove them, so columns keep
    // their places.
    EXPECT_EQ(row.size(), 100u);
    for (const std::string& cell : row) total += cell.size();
  }
  // Headers draw on the same budget as the cells. The sum meets it exactly because the text is
  // single-byte letters, so the cut does not have to back up to a character boundary.
  EXPECT_EQ(total, kMaxRangeTextBytes);
}

TEST_F(SheetRange, Refusals) {
  // The link leads to a file that would open, so its refusal is due to the link alone.
  const std::string target = write("ok.csv", "a,b\n1,2\n");
  const std::string link = (dir_ / "link.csv").string();
  fs::create_symlink(target, link);
  const std::string fifo = (dir_ / "pipe.csv").string();
  // Opening a pipe for reading normally waits for a writer; this one is refused by its file type
  // before it is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.csv");
  const std::string big = (dir_ / "big.csv").string();
  {
    // One byte is written and the file is then extended to 64 MiB plus one byte, which spares
    // writing the data. The stream has closed by the time the size is changed.
    std::ofstream(big, std::ios::binary).put('x');
    fs::resize_file(big, 67'108'865);
  }
  struct Case {
    std::string path;
    core::Error sentinel;
    std::string text;  // the whole message; empty to check the sentinel only
  };
  // The explicit length of 7 keeps the zero byte inside the path, where a plain literal would end
  // at "a". A name without an extension gives a message that ends after the colon. The placeholder
  // is reported as such, not as an unsupported format, because that check comes before the one on
  // the extension.
  for (const Case& c : std::vector<Case>{
           {"   ", ErrInvalidArgument, "localsearch: invalid argument: filePath is required"},
           {std::string("a\0b.csv", 7), ErrInvalidArgument, ""},
           {link, ErrPathDenied,
            "localsearch: path matched non-overridable security denylist: symlink \"link.csv\""},
           {write("old.xls", "x"), ErrUnsupportedFileFormat,
            "localsearch: unsupported file format: .xls"},
           {write("notes", "x"), ErrUnsupportedFileFormat,
            "localsearch: unsupported file format: "},
           {write(".plan.xlsx.icloud", "x"), ErrCloudPlaceholder,
            "localsearch: cloud-only placeholder skipped without hydrating: \".plan.xlsx.icloud\""},
           {write("Banking/q.csv", "a\n"), ErrPathDenied,
            "localsearch: path matched non-overridable security denylist: \"q.csv\""},
           {write("bank_statement_march.csv", "a\n"), ErrPathDenied, ""},
           {write("keys/.env", "a\n"), ErrPathDenied, ""},
           {fifo, ErrUnsupportedFileFormat,
            "localsearch: unsupported file format: not a regular file"},
           {(dir_ / "folder.csv").string(), ErrUnsupportedFileFormat, ""},
           {big, ErrFileTooLarge, "localsearch: file exceeds maximum allowed size"},
       }) {
    auto r = OpenSpreadsheetRange(c.path, "", 1, 10);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(core::Is(r.error(), c.sentinel)) << c.path << ": " << r.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  // A missing file gives the system's error with the full path, unlike the refusals above, which
  // show only the base name.
  auto gone = OpenSpreadsheetRange((dir_ / "gone.csv").string(), "", 1, 10);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(core::Is(gone.error(), core::ErrNotExist));
  EXPECT_EQ(gone.error().text(),
            "lstat " + (dir_ / "gone.csv").string() + ": no such file or directory");

  // The extension is accepted, so the failure comes from reading the content, and the zip error is
  // passed on unchanged.
  auto notZip = OpenSpreadsheetRange(write("fake.xlsx", "plain text"), "", 1, 10);
  ASSERT_FALSE(notZip.ok());
  EXPECT_EQ(notZip.error().text(), "zip: not a valid zip file");
}

}  // namespace
}  // namespace tessaron::extract

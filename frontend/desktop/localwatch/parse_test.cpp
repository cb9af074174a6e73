/*
 * Exercises the route from a path or raw bytes to a finished snapshot. The fixture tests go
 * through ParseFile or readFileBounded, mostly with files in a fresh temporary directory, and
 * cover size limits, links, pipes, directories and cancellation. The ParseBytesTest cases skip the
 * file system and hand bytes to parseFileBytes, checking path cleaning, version counting, diffs
 * and the cell budget. Error texts are often compared whole, as the wording is part of what
 * callers see.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/localwatch/internal.h"
#include "frontend/desktop/localwatch/test_support.h"
#include "platform/zipxml/zipxml.h"

namespace tessaron::localwatch {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, which TearDown removes with everything in it, so file names
// may repeat between tests.
class ParseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/localwatch-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view content) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
  core::Context ctx_;
};

TEST_F(ParseFileTest, ReadsAWorkbookFile) {
  // Summary is the second sheet, so the test also shows that the primary sheet is not simply the
  // first. The upper-case extension must still reach the workbook reader.
  std::string path = Write(
      "Sales.XLSM", testing::Book{{{"Notes", R"(<row r="1"><c r="A1" t="str"><v>n</v></c></row>)"},
                                   {"Summary", R"(<row r="1"><c r="A1" t="str"><v>Metric</v></c>)"
                                               R"(<c r="B1" t="str"><v>Value</v></c></row>)"
                                               R"(<row r="2"><c r="A2" t="str"><v>Revenue</v></c>)"
                                               R"(<c r="B2"><v>1200</v></c></row>)"}}}
                        .Build());
  core::Result<DashboardSnapshot> r = ParseFile(ctx_, path, nullptr, Options{});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->FilePath, path);
  EXPECT_EQ(r->FileName, "Sales.XLSM");
  EXPECT_EQ(r->SheetName, "Summary");
  EXPECT_EQ(*r->SheetNames, (std::vector<std::string>{"Notes", "Summary"}));
  EXPECT_EQ(r->Version, 1);
  // With no previous snapshot there is nothing to compare, so the version is 1 and no changes are
  // listed.
  EXPECT_TRUE(r->ChangedCells.empty());
  ASSERT_EQ(r->KPIs->size(), 1u);
  EXPECT_EQ((*r->KPIs)[0].CellRef, "Summary!B2");
  EXPECT_GE(r->ParseMs, 0);
  EXPECT_GT(r->UpdatedAt, core::Time());
}

// None of these files needs to exist, because the path is refused before any read. In the last
// case the dot belongs to the folder, so the message ends with an empty extension.
TEST_F(ParseFileTest, PathAndFormatErrors) {
  struct {
    std::string path;
    const core::Error* sentinel;
    std::string text;
  } cases[] = {
      {"   ", &ErrInvalidPath, "localwatch: invalid file path"},
      {"/x/old.xls", &ErrUnsupportedFormat, "localwatch: unsupported file format: .xls"},
      {"/x/notes.txt", &ErrUnsupportedFormat, "localwatch: unsupported file format: .txt"},
      {"/x.d/report", &ErrUnsupportedFormat, "localwatch: unsupported file format: "},
  };
  for (const auto& c : cases) {
    core::Result<DashboardSnapshot> r = ParseFile(ctx_, c.path, nullptr, Options{});
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_TRUE(core::Is(r.error(), *c.sentinel)) << c.path;
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Called directly, parseFileBytes makes its own extension check and reports it in lower case.
  core::Result<DashboardSnapshot> bytes = parseFileBytes("/x/A.TXT", "", nullptr, Options{});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().text(), "localwatch: unsupported file format: .txt");
}

TEST_F(ParseFileTest, SizeBound) {
  std::string big = (dir_ / "big.csv").string();
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file sets its size without writing 70,000,000 bytes, and the size alone exceeds
  // the default limit of 67,108,864.
  ASSERT_EQ(::ftruncate(fd, 70000000), 0);
  ::close(fd);
  core::Result<DashboardSnapshot> r = ParseFile(ctx_, big, nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrFileTooLarge));
  EXPECT_EQ(r.error().text(),
            "localwatch: file exceeds maximum allowed size: 70000000 bytes > 67108864 bytes");

  std::string path = Write("edge.csv", "a,b\n1,2\n");  // 8 bytes
  // The limit is inclusive: 8 bytes pass with a limit of 8 and fail with 7.
  Options exact;
  exact.MaxFileSizeBytes = 8;
  EXPECT_TRUE(ParseFile(ctx_, path, nullptr, exact).ok());
  Options under;
  under.MaxFileSizeBytes = 7;
  r = ParseFile(ctx_, path, nullptr, under);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "localwatch: file exceeds maximum allowed size: 8 bytes > 7 bytes");
}

TEST_F(ParseFileTest, FileThatGrowsDuringTheRead) {
  // A proc file reports a size of 0 and then delivers more: the same as a file that grew after
  // its size was looked at.
  core::Result<std::string> r = readFileBounded(ctx_, "/proc/self/status", 100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "localwatch: file exceeds maximum allowed size: exceeds 100 bytes");
  core::Result<std::string> whole = readFileBounded(ctx_, "/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_GT(whole->size(), 100u);
}

TEST_F(ParseFileTest, OpenRefusesLinksAndNonFiles) {
  // The link is named .csv to get past the extension check, so the refusal has to come from
  // opening it. ELOOP shows that the link was not followed to its target.
  std::string target = Write("secret.key", "private");
  std::string link = (dir_ / "Budget.csv").string();
  fs::create_symlink(target, link);
  core::Result<DashboardSnapshot> r = ParseFile(ctx_, link, nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(core::ErrnoOf(r.error()), ELOOP);
  EXPECT_EQ(r.error().text(), "open " + link + ": too many levels of symbolic links");

  std::string missing = (dir_ / "missing.csv").string();
  r = ParseFile(ctx_, missing, nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), core::ErrNotExist));
  EXPECT_EQ(r.error().text(), "open " + missing + ": no such file or directory");

  // The directory also carries a supported extension, so it gets as far as the read, where the
  // second look at the path words the error.
  fs::create_directory(dir_ / "folder.csv");
  r = ParseFile(ctx_, (dir_ / "folder.csv").string(), nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), ErrInvalidPath));
  EXPECT_EQ(r.error().text(), "localwatch: invalid file path: path is a directory");

  // A named pipe without a writer neither blocks the open nor the read.
  std::string fifo = (dir_ / "pipe.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = ParseFile(ctx_, fifo, nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "localwatch: invalid file path: not a regular file");

  // The explicit length of 7 keeps the zero byte in the string; a plain literal would end after
  // "a". The name must be refused as invalid instead of being cut short and opened.
  core::Result<std::string> nul = readFileBounded(ctx_, std::string("a\0b.csv", 7), 100);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(core::ErrnoOf(nul.error()), EINVAL);
  EXPECT_TRUE(core::HasPrefix(nul.error().text(), "open a"));
}

TEST_F(ParseFileTest, CancelledContextReadsNothing) {
  auto [ctx, cancel] = core::Context::WithCancel(ctx_);
  cancel();
  // The file is written before ParseFile runs, so it exists and has a supported name, leaving the
  // cancelled context as the reason for the failure.
  core::Result<DashboardSnapshot> r = ParseFile(ctx, Write("a.csv", "a\n"), nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), core::ErrCanceled));
}

// The content opens with the zip signature but has no archive behind it. The reader's own error
// must still be recognisable after passing through ParseFile.
TEST_F(ParseFileTest, ReaderErrorsPassThrough) {
  core::Result<DashboardSnapshot> r =
      ParseFile(ctx_, Write("broken.xlsx", "PK\x03\x04 not really"), nullptr, Options{});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(core::Is(r.error(), zipxml::ErrFormat)) << r.error().text();
}

// No bytes at all is still a valid CSV: one sheet named after the file without its extension, and
// lists that are present but empty, so the headers print as [] and not null.
TEST(ParseBytesTest, EmptyCsvGivesTheEmptySnapshot) {
  core::Result<DashboardSnapshot> r = parseFileBytes("/d/Empty.csv", "", nullptr, Options{});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r->SheetNames, std::vector<std::string>{"Empty"});
  EXPECT_EQ(r->SheetName, "Empty");
  EXPECT_EQ(r->RowCount, 0);
  EXPECT_EQ(r->ColCount, 0);
  EXPECT_TRUE(r->Table.Rows->empty());
  EXPECT_TRUE(r->KPIs->empty());
  core::Json j = ToJson(*r);
  EXPECT_EQ(j["table"]["headers"].dump(), "[]");
  EXPECT_FALSE(j.contains("changed_cells"));
}

TEST(ParseBytesTest, CleanedPathsAndVersions) {
  // The doubled slash and the single dot vanish, and old is cancelled by the two dots after it,
  // leaving /home/u/Data.TSV.
  core::Result<DashboardSnapshot> r =
      parseFileBytes("/home//u/./old/../Data.TSV", "a\tb\n1\t2\n", nullptr, Options{});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->FilePath, "/home/u/Data.TSV");
  EXPECT_EQ(r->FileName, "Data.TSV");
  EXPECT_EQ(r->SheetName, "Data");
  EXPECT_EQ(r->Version, 1);

  DashboardSnapshot previous = *r;
  // The new version must follow the snapshot passed in, giving 8. Only the second value differs, 2
  // against 3, so the first change listed is B2.
  previous.Version = 7;
  core::Result<DashboardSnapshot> next =
      parseFileBytes("/home/u/Data.TSV", "a\tb\n1\t3\n", &previous, Options{});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->Version, 8);
  ASSERT_FALSE(next->ChangedCells.empty());
  EXPECT_EQ(next->ChangedCells[0].CellRef, "Data!B2");
}

TEST(ParseBytesTest, CellBudgetOfOneParse) {
  // 5,000,000 one-character cells in rows of the widest sheet, then one more.
  std::string row;
  for (int c = 0; c < kMaxColumns; ++c) row += c ? ",1" : "1";
  row += '\n';
  const int64_t fullRows = kMaxCellsPerParse / kMaxColumns;
  // The cells that do not fill a whole row go into a shorter last line, which brings the total to
  // exactly kMaxCellsPerParse.
  const int64_t rest = kMaxCellsPerParse - fullRows * kMaxColumns;
  std::string data;
  for (int64_t r = 0; r < fullRows; ++r) data += row;
  std::string last;
  for (int64_t c = 0; c < rest; ++c) last += c ? ",1" : "1";
  core::Result<DashboardSnapshot> ok =
      parseFileBytes("/d/at.csv", data + last + "\n", nullptr, Options{});
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->RowCount, static_cast<int>(fullRows));
  // The same data with one more cell on the last line must fail, which proves the budget itself is
  // still allowed and only the cell after it is refused.
  core::Result<DashboardSnapshot> over =
      parseFileBytes("/d/over.csv", data + last + ",1\n", nullptr, Options{});
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(core::Is(over.error(), ErrFileTooLarge));
  EXPECT_EQ(over.error().text(),
            "localwatch: file exceeds maximum allowed size: more than 5000000 cells");
}

}  // namespace
}  // namespace tessaron::localwatch

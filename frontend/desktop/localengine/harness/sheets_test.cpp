/*
 * Checks how spreadsheets are picked for a closer look and what is drawn from them. The fixture
 * tests put files, links and a pipe under a temporary directory, list them by hand in a scan
 * result, and pass it to choosePeekTargets, which yields paths, or to peekTopSpreadsheets, which
 * yields the sheets it could read. The last test needs no disk: it feeds a hand-made table to
 * extractSheetIntel and checks identifiers, entities, topics and exception rows. Results point
 * back into the scan's suggestions, so a scan must outlive what was made from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;

class SheetPeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/sheetpeek-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // The tests compare whole path strings. Where /tmp is itself a link, a resolved target would
    // differ from the path Write returned unless the root is resolved first.
    root_ = fs::canonical(root_).string();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Write(const std::string& name, const std::string& text) {
    fs::path p = fs::path(root_) / name;
    fs::create_directories(p.parent_path());
    EXPECT_FALSE(core::WriteFileAtomic(p, text, 0644));
    return p.string();
  }
  std::string Csv(const std::string& name) {
    return Write(name, "PO,Vendor,Status\nPO-1001,Acme Corp,late\n");
  }
  static localfs::DashboardCandidate Suggest(const std::string& path) {
    localfs::DashboardCandidate c;
    c.PrimaryFile = path;
    c.Title = "Vendor tracker";
    return c;
  }
  static localfs::FileEntry Entry(const std::string& path) {
    localfs::FileEntry f;
    f.Path = path;
    return f;
  }
  static std::vector<std::string> Paths(const std::vector<PeekTarget>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.path);
    return out;
  }

  std::string root_;
};

TEST_F(SheetPeekTest, SuggestionsComeFirstAndFillTheFive) {
  localfs::ScanResult scan;
  scan.Roots = {root_};
  std::vector<std::string> want;
  for (int i = 0; i < 7; ++i) {
    std::string p = Csv("s" + std::to_string(i) + ".csv");
    scan.Suggestions.push_back(Suggest(p));
    if (i < 5) want.push_back(p);
  }
  // With seven suggestions for five places, this plain spreadsheet must not appear at all.
  scan.Spreadsheets = {Entry(Csv("plain.csv"))};
  auto targets = choosePeekTargets(scan);
  EXPECT_EQ(Paths(targets), want);
  // Compares addresses, not contents: the target refers to the element inside scan.Suggestions, so
  // that vector must not grow or move while targets are in use.
  EXPECT_EQ(targets[0].candidate, &scan.Suggestions[0]);

  auto sheets = peekTopSpreadsheets(core::Context(), scan);
  ASSERT_EQ(sheets.size(), 5u);
  EXPECT_EQ(sheets[0]->Candidate, &scan.Suggestions[0]);
  EXPECT_EQ(sheets[0]->IDs, std::vector<std::string>{"PO-1001"});
}

TEST_F(SheetPeekTest, EachFileOnceAndOnlyWhatQualifies) {
  std::string shared = Csv("shared.csv");
  std::string upper = Csv("Q3.csv"), lower = Csv("q3.csv");  // two files on this file system
  // The size limit is inclusive: 16 << 20 is 16777216 bytes and passes, while one byte more is
  // refused.
  std::string exact = Write("exact.csv", std::string(16 << 20, 'a'));
  std::string over = Write("over.csv", std::string((16 << 20) + 1, 'a'));
  std::string empty = Write("empty.csv", "");
  // Opening a pipe for reading can block until a writer turns up, so it has to be ruled out
  // without being opened.
  std::string fifo = root_ + "/pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string denied = Csv(".ssh/keys.csv");
  std::string stub = Write("cloud.csv.icloud", "x");
  std::string notSheet = Write("notes.txt", "x");

  localfs::ScanResult scan;
  scan.Roots = {root_};
  scan.Suggestions = {Suggest(shared)};
  // The valid exact.csv stands last, behind six files that must be refused. It is reached only if
  // refused entries do not use up any of the five places.
  for (const auto& p : {shared, upper, lower, over, empty, fifo, denied, stub, notSheet, exact}) {
    scan.Spreadsheets.push_back(Entry(p));
  }
  auto targets = choosePeekTargets(scan);
  EXPECT_EQ(Paths(targets), (std::vector<std::string>{shared, upper, lower, exact}));
  EXPECT_EQ(targets[0].candidate, &scan.Suggestions[0]);  // the suggestion's record is kept
}

TEST_F(SheetPeekTest, LinksAreFollowedOnlyThroughRootValidation) {
  std::string target = Csv("real/book.csv");
  std::string link = root_ + "/book-link.csv";
  fs::create_symlink(target, link);

  // Without roots there is nothing to validate a link against, so it is dropped even though its
  // target is a good file.
  localfs::ScanResult noRoots;
  noRoots.Spreadsheets = {Entry(link)};
  EXPECT_TRUE(choosePeekTargets(noRoots).empty());

  localfs::ScanResult withRoots;
  withRoots.Roots = {root_};
  // The suggestion names the link and the spreadsheet list names its target. One result under the
  // target's path shows that duplicates are found after links are resolved.
  withRoots.Suggestions = {Suggest(link)};
  withRoots.Spreadsheets = {Entry(target)};
  EXPECT_EQ(Paths(choosePeekTargets(withRoots)), std::vector<std::string>{target});

  // A link that leads out of the granted folders is refused.
  char outside[] = "/tmp/sheetpeek-out-XXXXXX";
  std::string out = ::mkdtemp(outside);
  ASSERT_FALSE(core::WriteFileAtomic(out + "/x.csv", "a,b\n1,2\n"));
  fs::create_symlink(out + "/x.csv", root_ + "/escape.csv");
  withRoots.Suggestions = {Suggest(root_ + "/escape.csv")};
  withRoots.Spreadsheets.clear();
  EXPECT_TRUE(choosePeekTargets(withRoots).empty());
  fs::remove_all(out);
}

TEST_F(SheetPeekTest, AFileThatDoesNotParseIsNotReplaced) {
  localfs::ScanResult scan;
  scan.Roots = {root_};
  // Six files compete for five places and the broken one is second. It is picked, fails to parse
  // and leaves four sheets; b5.csv is not pulled in to make up the number.
  for (int i = 0; i < 6; ++i) {
    std::string p =
        i == 1 ? Write("broken.xlsx", "not a zip") : Csv("b" + std::to_string(i) + ".csv");
    scan.Spreadsheets.push_back(Entry(p));
  }
  EXPECT_EQ(peekTopSpreadsheets(core::Context(), scan).size(), 4u);

  // A context cancelled before the call gives an empty result, even for files that were read
  // successfully just above.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  EXPECT_TRUE(peekTopSpreadsheets(ctx, scan).empty());
}

localwatch::DashboardSnapshot Snapshot(std::vector<std::string> headers,
                                       std::vector<std::vector<std::string>> rows) {
  localwatch::DashboardSnapshot s;
  s.SheetName = "Open orders";
  s.Table.Sheet = "Orders";
  s.Table.Headers = std::move(headers);
  s.Table.Rows = std::move(rows);
  localwatch::KPICard card;
  card.Label = "Backlog value";
  s.KPIs = std::vector<localwatch::KPICard>{card};
  return s;
}

TEST(ExtractSheetIntel, IdentifiersEntitiesAndExceptionRows) {
  localfs::DashboardCandidate cand;
  cand.Title = "Supplier escalations";
  auto intel =
      extractSheetIntel("/w/vendor_orders.csv", &cand,
                        Snapshot({" Order ID ", "Vendor", "Status", "Amount", "Notes", ""},
                                 {
                                     {"po-123 / inv 456", "Acme Corp", "late", " $1,200 ", ""},
                                     {"INV456", "ACME CORP", "On track", "", "overdue"},
                                     {"PO-12", "Bo", "blocked", "", ""},
                                     {"X-77", "acme corp", "", "", ""},
                                     {"", "", "overdue"},
                                     {"", "Globex", "done", "", "", "SO-9999"},
                                 }));
  EXPECT_EQ(intel.FileName, "vendor_orders.csv");
  // Identifiers come out upper-cased, sorted and once each, from any column: SO-9999 sits under
  // the blank header. PO-12 and X-77 do not count as codes here.
  EXPECT_EQ(intel.IDs, (std::vector<std::string>{"INV456", "PO-123", "SO-9999"}));
  // Spellings that differ only in case merge into the first one seen, and the two-letter Bo is
  // left out.
  EXPECT_EQ(intel.Entities, (std::vector<std::string>{"Acme Corp", "Globex"}));
  EXPECT_EQ(intel.HeaderPreview,
            (std::vector<std::string>{"Order ID", "Vendor", "Status", "Amount", "Notes"}));
  for (const char* topic : {"vendor", "orders", "supplier", "escalations", "backlog", "notes"}) {
    EXPECT_TRUE(intel.Topics.count(topic)) << topic;
  }

  ASSERT_EQ(intel.Exceptions.size(), 4u);
  const ExceptionRow& first = intel.Exceptions[0];
  // Row numbers count the header as row 1, so the first data row is 2 and the fifth, below, is 6.
  EXPECT_EQ(first.RowIndex, 2);
  EXPECT_EQ(first.Sheet, "Orders");
  EXPECT_EQ(first.ID, "PO-123");
  EXPECT_EQ(first.Amount, "$1,200");
  EXPECT_EQ(first.Summary, "PO-123 \u00b7 Acme Corp \u00b7 late \u00b7 $1,200");
  EXPECT_EQ(first.SourceFile, "/w/vendor_orders.csv");
  EXPECT_EQ(intel.Exceptions[1].Status, "overdue");  // the notes cell, since the status is fine
  EXPECT_EQ(intel.Exceptions[1].ID, "INV456");
  // No code in the identifier column: the cell itself; a two-letter entity is still the row's.
  EXPECT_EQ(intel.Exceptions[2].ID, "PO-12");
  EXPECT_EQ(intel.Exceptions[2].Entity, "Bo");
  EXPECT_EQ(intel.Exceptions[3].RowIndex, 6);
  // This row has just three cells, fewer than the headers, and its summary skips the empty parts
  // without leaving separators.
  EXPECT_EQ(intel.Exceptions[3].Summary, "overdue");
}

}  // namespace
}  // namespace tessaron::localengine

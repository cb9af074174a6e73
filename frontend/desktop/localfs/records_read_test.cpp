/*
 * Checks the scan record readers against ToJson and against hand-written JSON. A fully populated
 * result is written, read back and written again, and the two JSON values must agree. The other
 * test reads null lists over filled ones and feeds in values of the wrong type or form, which must
 * give an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {
namespace {

// Only the path and the time vary; the q2 entry keeps the name q3.xlsx, which does no harm because
// the readers do not compare fields with each other.
FileEntry Entry(const std::string& path, int64_t ms) {
  FileEntry e;
  e.Path = path;
  e.RelPath = "q3.xlsx";
  e.RootPath = "/home/ana/Reports";
  e.Name = "q3.xlsx";
  e.Ext = ".xlsx";
  e.DirCluster = "reports";
  e.Size = 4096;
  e.ModTime = core::Time(std::chrono::milliseconds(ms));
  e.CloudOnly = true;
  e.IsSpreadsheet = true;
  e.RecencyScore = 0.75;
  return e;
}

// Every field is set to something other than zero, false or empty, so one that FromJson dropped
// would show up in the comparison.
ScanResult Populated() {
  ScanResult r;
  r.ScanID = "scan_1_1";
  r.Roots = {"/home/ana/Reports"};
  r.TotalFiles = 12;
  // The 123 milliseconds past the full second check that fractions survive the text form.
  r.Spreadsheets = {Entry("/home/ana/Reports/q3.xlsx", 1'767'225'600'123)};
  RecurringCluster c;
  c.ID = "clus_0123456789ab";
  c.PatternKey = "q# report";
  c.DisplayName = "Q Report";
  c.DirCluster = "reports";
  c.Extension = ".xlsx";
  c.Cadence = "quarterly";
  c.FileCount = 2;
  c.LatestFile = Entry("/home/ana/Reports/q3.xlsx", 1'767'225'600'000);
  c.Files = {c.LatestFile, Entry("/home/ana/Reports/q2.xlsx", 1'759'000'000'000)};
  c.Score = 3.5;
  c.Reasons = {"series"};
  r.Clusters = {c};
  DashboardCandidate d;
  d.ID = "cand_0123456789ab";
  d.Title = "Q Report";
  d.Subtitle = "2 files";
  d.Kind = "recurring_series";
  d.PrimaryFile = "/home/ana/Reports/q3.xlsx";
  d.SheetHint = "Summary";
  d.Cadence = "quarterly";
  d.SourceFiles = {"/home/ana/Reports/q3.xlsx"};
  d.Confidence = 0.8;
  d.Score = 2.25;
  d.Reasons = {"kpis"};
  d.EstimatedRows = 40;
  r.Suggestions = {d};
  r.CloudPlaceholdersSkipped = 1;
  r.DeniedSkipped = 2;
  r.ElapsedMs = 35;
  r.CompletedAt = core::Time(std::chrono::seconds(1'767'225'601));
  return r;
}

TEST(ScanRecordReaders, ReadBackWhatToJsonWrote) {
  ScanResult r = Populated();
  core::Json written = ToJson(r);
  ScanResult back;
  ASSERT_FALSE(FromJson(written, &back));
  EXPECT_EQ(ToJson(back), written);

  ScanResult empty;
  // Takes the unset time through its year 1 text and back.
  ASSERT_FALSE(FromJson(ToJson(ScanResult{}), &empty));
  EXPECT_EQ(empty.CompletedAt, core::Time{});
}

TEST(ScanRecordReaders, NullListsReadEmptyAndBadValuesRefuse) {
  // Starts from a filled result, so the lists are empty afterwards only if null really clears
  // them.
  ScanResult r = Populated();
  auto j = core::ParseJson(R"({"roots":null,"spreadsheets":null,"clusters":[{"files":null}]})");
  ASSERT_TRUE(j.ok());
  ASSERT_FALSE(FromJson(*j, &r));
  EXPECT_TRUE(r.Roots.empty());
  EXPECT_TRUE(r.Spreadsheets.empty());
  ASSERT_EQ(r.Clusters.size(), 1u);
  EXPECT_TRUE(r.Clusters[0].Files.empty());

  // The inputs fail at different points: time text, integer type, a time inside a list element, an
  // object where an array belongs, and a top level that is no object.
  for (const char* bad : {R"({"completed_at":"yesterday"})", R"({"total_files":"12"})",
                          R"({"spreadsheets":[{"mod_time":5}]})", R"({"suggestions":{}})", "[]"}) {
    auto b = core::ParseJson(bad);
    ASSERT_TRUE(b.ok()) << bad;
    ScanResult out;
    EXPECT_TRUE(FromJson(*b, &out)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::localfs

/*
 * Checks how spreadsheet names are parsed, how cadence and recency texts are derived, and how
 * files are grouped, scored and ordered. FileEntry records are built in memory by Sheet, so
 * nothing is read from disk. The RankNames tests call the helpers directly and pin their edge
 * values, while the Rank tests send entries through rankSpreadsheets and inspect the clusters and
 * suggestions that come back. Both kinds measure age against the same constant kNow, so the
 * results do not depend on the day of the run.
 */
#include "frontend/desktop/localfs/rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/filepath.h"
#include "core/time.h"
#include "frontend/desktop/localfs/walk.h"

namespace tessaron::localfs {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Gives a whole number of 24-hour days, so adding 9h means nine hours into that day.
core::Time Date(int64_t y, unsigned m, unsigned d) {
  return core::Time(std::chrono::hours(24 * core::DaysFromCivil(y, m, d)));
}

// Ages count back from the start of this day: a file dated March 15 is exactly 48 hours old and
// reads "Edited 2d ago".
const core::Time kNow = Date(2024, 3, 17);

// A spreadsheet as the walk would record it under the root /r.
FileEntry Sheet(const std::string& rel, core::Time mod, int64_t size = 2048) {
  FileEntry f;
  f.RootPath = "/r";
  f.Path = "/r/" + rel;
  f.RelPath = rel;
  f.Name = core::filepath::Base(rel);
  f.Ext = core::filepath::Ext(f.Name);
  // Has to run before IsSpreadsheetExt below, which is given the lowered extension.
  std::transform(f.Ext.begin(), f.Ext.end(), f.Ext.begin(), ::tolower);
  f.DirCluster = computeDirCluster("/r", rel);
  f.Size = size;
  f.ModTime = mod;
  f.IsSpreadsheet = IsSpreadsheetExt(f.Ext);
  // Scored against kNow, so the calls to rankSpreadsheets must pass kNow too, or the stored score
  // and the age texts would refer to different moments.
  f.RecencyScore = computeRecencyScore(kNow, mod);
  return f;
}

// Keeps the order of the input, so comparing the result with a literal list checks the sorting as
// well as the membership.
Strings Names(const std::vector<FileEntry>& files) {
  Strings out;
  for (const auto& f : files) out.push_back(f.Name);
  return out;
}

TEST(RankNames, ParseSpreadsheetName) {
  struct Case {
    const char* name;
    const char* dir;
    const char* key;
    const char* display;
    const char* hint;
    // The period's digits joined into one number: FY24 Q3 gives 20243, week 7 of 2024 gives
    // 202407, and March 15 gives 20240315. A version or a lone month ranks by itself (v3 is 3, Dec
    // is 12), and 0 means no period was found.
    int64_t rank;
    // Independent of the rank: "pnl summary 12.csv" ranks as 12 yet has no date.
    std::optional<core::Time> date;
    Strings keywords;
  };
  // The two Orders rows must yield the same day, since 13 cannot be a month whichever side it
  // stands on. A quarter, month or week is dated by its first day, so Q3 gives July 1 and week 7
  // of 2024 gives Monday, February 12. The word "final" is dropped from the Budget name but kept
  // when it is the whole name, and the copy mark "(2)" does not affect the rank.
  const Case cases[] = {
      {"Budget FY24 Q3 final version 2.xlsx",
       "Finance",
       "budget",
       "Budget",
       "quarterly",
       20243,
       Date(2024, 7, 1),
       {"budget"}},
      {"13-05-2024 Orders.csv",
       "Ops",
       "orders",
       "Orders",
       "",
       20240513,
       Date(2024, 5, 13),
       {"orders"}},
      {"05-13-2024 Orders.csv",
       "Ops",
       "orders",
       "Orders",
       "",
       20240513,
       Date(2024, 5, 13),
       {"orders"}},
      {"Sales Report 2024-03-15.xlsx",
       "Finance/Reports",
       "sales_report",
       "Sales Report",
       "",
       20240315,
       Date(2024, 3, 15),
       {"sales", "report"}},
      {"2024-W07 inventory.xlsx",
       "Ops",
       "inventory",
       "Inventory",
       "weekly",
       202407,
       Date(2024, 2, 12),
       {"inventory"}},
      {"SalesReport_March 2024 (2).xlsx",
       "x",
       "sales_report",
       "Sales Report",
       "monthly",
       202403,
       Date(2024, 3, 1),
       {"sales", "report"}},
      {"KPIReport v3.xlsx",
       "x",
       "kpi_report",
       "KPI Report",
       "",
       3,
       std::nullopt,
       {"kpi", "report"}},
      {"pnl summary 12.csv",
       "x",
       "pnl_summary",
       "P&L Summary",
       "",
       12,
       std::nullopt,
       {"pnl", "summary"}},
      {"Final.xlsx", "x", "final", "Final", "", 0, std::nullopt, {}},
      // A name of a date alone takes its tokens (and here its hint) from the folder.
      {"2024-03-01.csv",
       "Ops/daily_kpi",
       "daily_kpi",
       "Daily KPI",
       "daily",
       20240301,
       Date(2024, 3, 1),
       {"daily", "kpi"}},
      // Week 60 does not exist: the week stays in the text, the bare year still ranks it.
      {"2024-W60 plan.xlsx", "x", "w60_plan", "W60 Plan", "", 2024, std::nullopt, {}},
      // February 30 is refused as a date; what remains reads as year and month.
      {"2024-02-30 close.xlsx",
       "x",
       "30_close",
       "30 Close",
       "monthly",
       202402,
       Date(2024, 2, 1),
       {}},
      {"Weekly ops of the team.xlsx",
       "x",
       "weekly_ops_of_the_team",
       "Weekly Ops of The Team",
       "weekly",
       0,
       std::nullopt,
       {"weekly", "ops"}},
      {"Dec report.xlsx", "x", "report", "Report", "monthly", 12, std::nullopt, {"report"}},
      {"FY9999 Q1 plan.xlsx", "x", "plan", "Plan", "quarterly", 99991, std::nullopt, {}},
      {"", "", "", "", "", 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // EXPECT failures do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    ParsedFilename p = parseSpreadsheetName(c.name, c.dir);
    EXPECT_EQ(p.patternKey, c.key);
    EXPECT_EQ(p.displayName, c.display);
    EXPECT_EQ(p.cadenceHint, c.hint);
    EXPECT_EQ(p.periodRank, c.rank);
    EXPECT_EQ(p.hasPeriodTime, c.date.has_value());
    // Without an expected date only the flag is checked; the content of periodTime is then left
    // open.
    if (c.date) {
      EXPECT_EQ(p.periodTime, *c.date);
    }
    EXPECT_EQ(p.matchedKeywords, c.keywords);
  }
}

TEST(RankNames, TextHelpers) {
  EXPECT_EQ(splitCamelCase("SalesReport"), "Sales Report");
  // The last capital of a run starts the next word, so "KPIR" splits before the R.
  EXPECT_EQ(splitCamelCase("KPIReport"), "KPI Report");
  EXPECT_EQ(splitCamelCase("ÄrgerBericht"), "Ärger Bericht");
  EXPECT_EQ(splitCamelCase("A"), "A");
  // The long dash, underscore and dot separate tokens just as the space does, and lowercasing
  // reaches beyond ASCII (Ü becomes ü).
  EXPECT_EQ(tokenizeName("Q3 Plan—Ünïcode_x.v2"), (Strings{"q3", "plan", "ünïcode", "x", "v2"}));
  // As the first word "of" gets a capital, while inside "Weekly Ops of The Team" it stays lower
  // case; "vs" shows the same inside this title.
  EXPECT_EQ(humanizeTokens({"of", "the", "kpi", "pnl", "vs", "b2b", "élan"}),
            "Of The KPI P&L vs B2B Élan");
  EXPECT_EQ(humanizeTokens({}), "");
  // Year folders drop out of the grouping key, so editions filed under 2023 and 2024 can meet in
  // one series.
  EXPECT_EQ(normalizeDirForGrouping("Finance/2023/Reports"), "finance/reports");
  EXPECT_EQ(normalizeDirForGrouping("Finance/2024/Reports"), "finance/reports");
  // A backslash separates folders too, and the fiscal year, the lone dot and the surrounding
  // blanks vanish.
  EXPECT_EQ(normalizeDirForGrouping("FY24\\Ops/ . /x "), "ops/x");
  EXPECT_EQ(isoWeekDate(2024, 1), Date(2024, 1, 1));
  // ISO week 1 is the week that holds January 4. January 1, 2021 was a Friday and still belongs to
  // week 53 of 2020, which the next check dates to December 28.
  EXPECT_EQ(isoWeekDate(2021, 1), Date(2021, 1, 4));
  EXPECT_EQ(isoWeekDate(2020, 53), Date(2020, 12, 28));
  EXPECT_TRUE(safeDate(2024, 2, 29).has_value());
  // Spelling out std::tuple in the first element fixes the element type; the plain braces after it
  // convert to that type.
  for (auto [y, m, d] : {std::tuple{2023, 2, 29},
                         {2024, 2, 30},
                         {1989, 1, 1},
                         {2101, 1, 1},
                         {2024, 13, 1},
                         {2024, 4, 31}}) {
    EXPECT_FALSE(safeDate(y, m, d).has_value()) << y << "-" << m << "-" << d;
  }
  EXPECT_EQ(parseYearTwoOrFour("24", ""), 2024);
  EXPECT_EQ(parseYearTwoOrFour("", "2025"), 2025);
  EXPECT_EQ(parseYearTwoOrFour("", ""), 2000);
  // A literal is needed here: the ranking tests build their expected IDs with stableID itself and
  // would not notice if its output changed.
  EXPECT_EQ(stableID("clus", "x"), "clus_2d711642b726");
}

TEST(RankNames, Formatters) {
  EXPECT_EQ(estimateRowsFromLstat(10'000, ".xlsx"), 131);
  // The 2048-byte workbook in WeeklySalesSeries is also estimated at 25 rows, so halving this size
  // does not lower the figure.
  EXPECT_EQ(estimateRowsFromLstat(4096, ".xlsm"), 25);
  EXPECT_EQ(estimateRowsFromLstat(1000, ".csv"), 11);
  // A small file that is not empty still counts as one row, whereas size 0 gives 0.
  EXPECT_EQ(estimateRowsFromLstat(50, ".tsv"), 1);
  EXPECT_EQ(estimateRowsFromLstat(100, ".ods"), 10);
  EXPECT_EQ(estimateRowsFromLstat(0, ".csv"), 0);
  // Even a score of 100 stays short of full certainty.
  EXPECT_DOUBLE_EQ(computeConfidence(100), 0.99);
  EXPECT_DOUBLE_EQ(computeConfidence(20), 0.35);
  EXPECT_DOUBLE_EQ(computeConfidence(50), 0.53);
  EXPECT_EQ(formatByteSize(512), "512 B");
  // Kilobytes are cut, not rounded: 2047 bytes is one short of 2 KB, and 1'048'575 is one short of
  // 1 MB. Megabytes carry one decimal.
  EXPECT_EQ(formatByteSize(2047), "1 KB");
  EXPECT_EQ(formatByteSize(1'048'575), "1023 KB");
  EXPECT_EQ(formatByteSize(1'572'864), "1.5 MB");
  struct Age {
    core::Time::duration age;
    const char* text;
  };
  // The rows sit around the limits between wordings. An age of -1h is a time in the future and
  // counts as just now; hours and days are cut, so 90 minutes is 1h and 6 days 23 hours is 6d. At
  // 30 days there is no text left.
  for (const Age& a :
       {Age{-1h, "Edited just now"}, Age{59min, "Edited just now"}, Age{90min, "Edited 1h ago"},
        Age{23h, "Edited 23h ago"}, Age{25h, "Edited 1d ago"}, Age{6 * 24h + 23h, "Edited 6d ago"},
        Age{7 * 24h, "Updated this month"}, Age{30 * 24h, ""}}) {
    EXPECT_EQ(formatRecencyReason(kNow, kNow - a.age), a.text);
  }
  EXPECT_EQ(formatRecencyReason(kNow, core::Time{}), "");
}

TEST(RankNames, Cadence) {
  // Deliberately out of order: sorted, the gaps are 7 and 7 days, while taken as listed they would
  // be 14 and 7.
  std::vector<core::Time> weekly = {Date(2024, 3, 15), Date(2024, 3, 1), Date(2024, 3, 8)};
  EXPECT_DOUBLE_EQ(*medianPeriodSpacingDays(weekly), 7);
  // Gaps under two hours are copies, not editions; an even count takes the middle two.
  std::vector<core::Time> mixed = {Date(2024, 1, 1), Date(2024, 1, 1) + 1h, Date(2024, 1, 2),
                                   Date(2024, 1, 5), Date(2024, 1, 15),     Date(2024, 1, 16)};
  // The 1h gap is dropped, leaving gaps of about 1, 1, 3 and 10 days; the middle two, 1 and 3,
  // average 2. Keeping the short gap would make the median 1.
  EXPECT_DOUBLE_EQ(*medianPeriodSpacingDays(mixed), 2);
  EXPECT_FALSE(medianPeriodSpacingDays({Date(2024, 1, 1)}).has_value());
  // Two dates are not enough when their only gap is too short to count, so the result is empty as
  // it is for a single date.
  EXPECT_FALSE(medianPeriodSpacingDays({Date(2024, 1, 1), Date(2024, 1, 1) + 1h}).has_value());
  // The ranges do not touch: 3 days falls between daily and weekly, and 200 lies past quarterly,
  // and both give an empty word.
  for (auto [days, word] : {std::pair{0.5, "daily"},
                            {2.5, "daily"},
                            {3.0, ""},
                            {4.0, "weekly"},
                            {11.0, "weekly"},
                            {30.0, "monthly"},
                            {115.0, "quarterly"},
                            {200.0, ""}}) {
    EXPECT_EQ(cadenceFromSpacingDays(days), word) << days;
  }
  // Parses each name the way the other tests do, so inferCadence sees hints and dates taken from
  // the names and not set by hand.
  auto group = [](std::vector<std::pair<const char*, core::Time>> files) {
    std::vector<FileWithMeta> g;
    for (auto& [name, mod] : files) {
      FileEntry f = Sheet(name, mod);
      g.push_back({f, parseSpreadsheetName(f.Name, f.DirCluster)});
    }
    return g;
  };
  // Hints win over dates; the later word needs a strictly higher count.
  EXPECT_EQ(inferCadence(group({{"Mar sales.xlsx", kNow}, {"W03 sales.xlsx", kNow}})), "weekly");
  // Two monthly hints beat one weekly hint, whereas the one-to-one tie above stays weekly.
  EXPECT_EQ(inferCadence(group({{"Mar a.xlsx", kNow}, {"Apr a.xlsx", kNow}, {"W03 a.xlsx", kNow}})),
            "monthly");
  EXPECT_EQ(inferCadence(group({{"a.xlsx", kNow}})), "active");
  // Without hints or dates the modification times decide, else "recurring".
  EXPECT_EQ(inferCadence(group({{"a.xlsx", kNow}, {"b.xlsx", kNow - 24h * 30}})), "monthly");
  // A spacing of 300 days fits no cadence word, and the fallback for several files is "recurring",
  // not the "active" of a lone file.
  EXPECT_EQ(inferCadence(group({{"a.xlsx", kNow}, {"b.xlsx", kNow - 24h * 300}})), "recurring");
}

TEST(Rank, WeeklySalesSeries) {
  // Listed oldest first, so the newest-first order expected below must come from the ranking.
  std::vector<FileEntry> files = {
      Sheet("Finance/Reports/Sales Report 2024-03-01.xlsx", Date(2024, 3, 1) + 9h),
      Sheet("Finance/Reports/Sales Report 2024-03-08.xlsx", Date(2024, 3, 8) + 9h),
      Sheet("Finance/Reports/Sales Report 2024-03-15.xlsx", Date(2024, 3, 15)),
  };
  RankResult r = rankSpreadsheets(files, kNow);
  ASSERT_EQ(r.clusters.size(), 1u);
  const RecurringCluster& c = r.clusters[0];
  // The seed uses the normalized lower-case folder, the pattern key and the extension. No file
  // name or date enters it, so the ID survives a new edition.
  EXPECT_EQ(c.ID, stableID("clus", "finance/reports|sales_report|.xlsx"));
  EXPECT_EQ(c.PatternKey, "sales_report");
  EXPECT_EQ(c.DisplayName, "Sales Report");
  EXPECT_EQ(c.DirCluster, "Finance/Reports");
  EXPECT_EQ(c.Extension, ".xlsx");
  EXPECT_EQ(c.Cadence, "weekly");
  EXPECT_EQ(c.FileCount, 3);
  EXPECT_EQ(c.LatestFile.Name, "Sales Report 2024-03-15.xlsx");
  EXPECT_EQ(Names(c.Files), (Strings{"Sales Report 2024-03-15.xlsx", "Sales Report 2024-03-08.xlsx",
                                     "Sales Report 2024-03-01.xlsx"}));
  EXPECT_EQ(c.Reasons,
            (Strings{"3 weekly editions spotted", "Edited 2d ago", "Inside Finance folder",
                     "Matches ops/KPI signals (sales, report)"}));
  // Series 12 + 9 log2 3 + 6, recency 28 × 0.92, keywords 8 + 6, folder 6, size 6, extension 4.
  EXPECT_DOUBLE_EQ(c.Score, 88.02);

  // The three files yield one candidate for the series and none of their own.
  ASSERT_EQ(r.suggestions.size(), 1u);
  const DashboardCandidate& d = r.suggestions[0];
  EXPECT_EQ(d.Kind, "recurring_series");
  // Unlike the cluster ID, this one includes the path of the latest file, so it changes when a
  // newer edition takes over.
  EXPECT_EQ(d.ID, stableID("cand",
                           "recurring_series|/r/Finance/Reports/Sales Report "
                           "2024-03-15.xlsx|sales_report"));
  EXPECT_EQ(d.Title, "Sales Report");
  EXPECT_EQ(d.Subtitle, "3 weekly files · Finance · latest Sales Report 2024-03-15.xlsx");
  EXPECT_EQ(d.PrimaryFile, "/r/Finance/Reports/Sales Report 2024-03-15.xlsx");
  EXPECT_EQ(d.Cadence, "weekly");
  EXPECT_EQ(d.SourceFiles.size(), 3u);
  EXPECT_DOUBLE_EQ(d.Confidence, 0.93);
  EXPECT_DOUBLE_EQ(d.Score, 88.02);
  EXPECT_EQ(d.Reasons, c.Reasons);
  EXPECT_EQ(d.EstimatedRows, 25);
}

TEST(Rank, SingleWorkbooks) {
  struct Case {
    const char* rel;
    core::Time mod;
    const char* kind;
    const char* subtitle;
    Strings reasons;
  };
  // Name keywords or an operations folder make a workbook an operations_tracker; Notes has neither
  // and stays active_workbook. At 60 days the recency text is gone and the subtitle falls back to
  // "Local workbook". The generic "Active local spreadsheet" reason appears when no other reason
  // applies, so the ops/queue row does not get it.
  const Case cases[] = {
      {"Warehouse/Inventory tracker.xlsx",
       kNow - 3h,
       "operations_tracker",
       "Warehouse · Edited 3h ago · 2 KB",
       {"Edited 3h ago", "Matches ops/KPI signals (inventory, tracker)"}},
      {"Documents/Notes.xlsx",
       kNow - 3h,
       "active_workbook",
       "Documents · Edited 3h ago · 2 KB",
       {"Edited 3h ago"}},
      {"Documents/Notes.xlsx",
       kNow - 24h * 60,
       "active_workbook",
       "Local workbook · 2 KB",
       {"Active local spreadsheet (2 KB)"}},
      {"ops/queue/Plan.xlsx",
       kNow - 24h * 60,
       "operations_tracker",
       "Local workbook · 2 KB",
       {"Inside Operations folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    RankResult r = rankSpreadsheets({Sheet(c.rel, c.mod)}, kNow);
    // A single file forms no cluster but is still suggested.
    EXPECT_TRUE(r.clusters.empty());
    ASSERT_EQ(r.suggestions.size(), 1u);
    EXPECT_EQ(r.suggestions[0].Kind, c.kind);
    EXPECT_EQ(r.suggestions[0].Cadence, "active");
    EXPECT_EQ(r.suggestions[0].Subtitle, c.subtitle);
    EXPECT_EQ(r.suggestions[0].Reasons, c.reasons);
  }
}

TEST(Rank, FoldersGroupAndArchivesLosePoints) {
  RankResult years = rankSpreadsheets({Sheet("Reports/2023/Revenue 2023.xlsx", kNow - 24h * 300),
                                       Sheet("Reports/2024/Revenue 2024.xlsx", kNow - 24h * 10)},
                                      kNow);
  ASSERT_EQ(years.clusters.size(), 1u);
  EXPECT_EQ(years.clusters[0].PatternKey, "revenue");
  EXPECT_EQ(years.clusters[0].LatestFile.Name, "Revenue 2024.xlsx");
  // The two folders share one grouping key, and the cluster shows the folder of its latest file in
  // its original spelling.
  EXPECT_EQ(years.clusters[0].DirCluster, "Reports/2024");

  double live =
      rankSpreadsheets({Sheet("Reports/Plan.xlsx", kNow - 24h * 60)}, kNow).suggestions[0].Score;
  RankResult archived =
      rankSpreadsheets({Sheet("Reports/Archive/Plan.xlsx", kNow - 24h * 60)}, kNow);
  // Name, age and size match the live file, so the folder alone costs these 20 points. Comparing
  // with the live score keeps the test independent of the other score parts.
  EXPECT_DOUBLE_EQ(archived.suggestions[0].Score, live - 6 - 14);
  EXPECT_EQ(archived.suggestions[0].Reasons, (Strings{"Active local spreadsheet (2 KB)"}));
}

TEST(Rank, FilterAndLimits) {
  // Only local, non-empty, non-temporary spreadsheets outside denied places are ranked.
  FileEntry cloud = Sheet("a/cloud.xlsx", kNow);
  cloud.CloudOnly = true;
  FileEntry text = Sheet("a/notes.txt", kNow);
  // Apart from its one disqualifying trait each entry is fresh, so a filter that stops working
  // shows up as a suggestion. Office programs put "~$" files beside open documents.
  std::vector<FileEntry> none = {cloud, text, Sheet("a/empty.xlsx", kNow, 0),
                                 Sheet("a/~$lock.xlsx", kNow), Sheet(".git/x.xlsx", kNow)};
  RankResult r = rankSpreadsheets(none, kNow);
  EXPECT_TRUE(r.clusters.empty());
  EXPECT_TRUE(r.suggestions.empty());
  EXPECT_TRUE(rankSpreadsheets({}, kNow).suggestions.empty());

  // Nine series: nine clusters, eight candidates.
  std::vector<FileEntry> nine;
  // The folder number keeps the nine series apart although they share the key "plan", and each
  // series is a day older than the one before.
  for (int g = 0; g < 9; ++g) {
    for (int v = 1; v <= 2; ++v) {
      nine.push_back(Sheet("d" + std::to_string(g) + "/plan v" + std::to_string(v) + ".xlsx",
                           kNow - std::chrono::hours(g * 24 + v)));
    }
  }
  r = rankSpreadsheets(nine, kNow);
  // The limit of eight applies to suggestions; the cluster list is not cut.
  EXPECT_EQ(r.clusters.size(), 9u);
  EXPECT_EQ(r.suggestions.size(), 8u);
  EXPECT_TRUE(std::is_sorted(r.suggestions.begin(), r.suggestions.end(),
                             [](const auto& a, const auto& b) { return a.Score > b.Score; }));

  // Equal scores and confidences: the primary file's path decides.
  r = rankSpreadsheets(
      {Sheet("y/Data.xlsx", kNow - 24h * 60), Sheet("x/Data.xlsx", kNow - 24h * 60)}, kNow);
  // The y file is passed in first, so keeping the input order would fail the checks below.
  ASSERT_EQ(r.suggestions.size(), 2u);
  EXPECT_EQ(r.suggestions[0].PrimaryFile, "/r/x/Data.xlsx");
  EXPECT_EQ(r.suggestions[1].PrimaryFile, "/r/y/Data.xlsx");
}

TEST(Rank, LatestEditionDoesNotDependOnInputOrder) {
  // Within 2 s the period rank decides, beyond it the time: A before B before C before A.
  const core::Time t0 = kNow - 24h;
  FileEntry a = Sheet("plan v3.xlsx", t0);
  FileEntry b = Sheet("plan v2.xlsx", t0 + 1500ms);
  FileEntry c = Sheet("plan v1.xlsx", t0 + 3s);
  auto meta = [](const FileEntry& f) {
    return FileWithMeta{f, parseSpreadsheetName(f.Name, f.DirCluster)};
  };
  // These three establish the cycle the test relies on: neighbours are 1.5 s apart and go by
  // version, while c is 3 s newer than a and wins by time. Such a comparison is no strict weak
  // ordering, so std::sort must not be given it directly.
  ASSERT_TRUE(compareLatestFirst(meta(a), meta(b)));
  ASSERT_TRUE(compareLatestFirst(meta(b), meta(c)));
  ASSERT_TRUE(compareLatestFirst(meta(c), meta(a)));

  std::vector<FileEntry> files = {a, b, c};
  // next_permutation visits the remaining orders only when it starts from the lowest one, and it
  // must use this same path comparison.
  std::sort(files.begin(), files.end(),
            [](const FileEntry& x, const FileEntry& y) { return x.Path < y.Path; });
  std::vector<Strings> seen;
  do {
    RankResult r = rankSpreadsheets(files, kNow);
    ASSERT_EQ(r.clusters.size(), 1u);
    seen.push_back(Names(r.clusters[0].Files));
  } while (std::next_permutation(files.begin(), files.end(),
                                 [](const auto& x, const auto& y) { return x.Path < y.Path; }));
  // Three files have 3! = 6 orders; fewer would mean that some were skipped.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen)
    EXPECT_EQ(s, (Strings{"plan v3.xlsx", "plan v2.xlsx", "plan v1.xlsx"}));

  // A bulk copy (times within 2 s) keeps the editions in period order.
  std::vector<FileEntry> copied = {Sheet("q v1.xlsx", t0 + 1s), Sheet("q v2.xlsx", t0),
                                   Sheet("q v3.xlsx", t0 + 500ms)};
  EXPECT_EQ(Names(rankSpreadsheets(copied, kNow).clusters[0].Files),
            (Strings{"q v3.xlsx", "q v2.xlsx", "q v1.xlsx"}));
}

}  // namespace
}  // namespace tessaron::localfs

/*
 * Drives the three read tools and the path resolver against a real file service, over a temporary
 * home folder and the real workbook parser. The fixture fills every seam with a lambda that
 * forwards to the service or hands out a fixture member, and several of them count or record their
 * calls so that a test can check the order of searches and scans. A test writes its files first,
 * then grants and scans the folder so that the catalogue knows them, then calls a tool and
 * compares its JSON. Where a real source cannot produce the case, the test swaps one seam or fills
 * the signals and the brief directly.
 */
#include "frontend/desktop/pilottools/read_tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/time.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Strings = std::vector<std::string>;

// A granted folder scanned by the real file service, read through the real parser.
class WorkspaceReadTest : public ::testing::Test {
 protected:
  // The granted path is made canonical because expected paths are built from it and compared as
  // text with the canonical paths the tools return; a link in the temporary folder's path would
  // make them differ. The lambdas read the fixture's members when called, so a test may change
  // signals_ or brief_ after this has run.
  void SetUp() override {
    granted_ = fs::canonical(home_.work()).string();
    deps_.authorizedRoots = [this] { return svc_.AuthorizedRoots(); };
    // The count goes up even with nothing granted, when no real scan follows, so a test can see
    // that the tool asked for one. A scan's error is dropped, as the seam has no result.
    deps_.autoScan = [this] {
      ++scans_;
      Strings roots = svc_.AuthorizedRoots();
      if (!roots.empty()) (void)svc_.ScanRoots(core::Context::Background(), roots, {}, nullptr);
    };
    // Records "query|limit" as the tool passed it, after its own clamping, which lets a test
    // compare the whole sequence of searches.
    deps_.searchFiles = [this](const std::string& q,
                               int64_t limit) -> core::Result<std::vector<localfs::FileEntry>> {
      searches_.push_back(q + "|" + std::to_string(limit));
      return svc_.SearchCatalogue(q, limit);
    };
    // Counted apart from searchFiles, because this is the seam the resolver uses to look up a
    // name; a count of 0 shows that no lookup took place.
    deps_.searchCatalogue = [this](std::string_view q, int64_t limit) {
      ++nameLookups_;
      return svc_.SearchCatalogue(q, limit);
    };
    deps_.isDeniedPath = localfs::IsDeniedPath;
    // The service settles containment and the canonical path; the file type is then checked on
    // that returned path without following a link, so a folder is refused as "not regular".
    deps_.validateLocalRegularFile = [this](std::string_view p) -> core::Result<std::string> {
      auto got = svc_.ValidateContainedPath(p);
      if (!got.ok()) return got;
      if (!fs::is_regular_file(fs::symlink_status(*got))) return core::Error::New("not regular");
      return got;
    };
    // Keeps the options of the last parse so that a test can check the size cap the tool asked
    // for. The null argument stands for no previous snapshot.
    deps_.parseFile = [this](std::string_view p, const localwatch::Options& o) {
      parsedWith_ = o;
      return localwatch::ParseFile(core::Context::Background(), p, nullptr, o);
    };
    deps_.signals = [this] { return signals_; };
    deps_.latestBrief = [this] { return brief_; };
  }

  // Parent folders are created first, so a test may name nested files freely. A failed assertion
  // in here marks the test as failed but leaves only this helper; the test's body goes on.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(granted_ + "/" + rel).parent_path());
    ASSERT_FALSE(core::WriteFileAtomic(granted_ + "/" + rel, text, 0644));
  }
  // Call it after the files are written: the scan catalogues what is on disk at that moment, and a
  // later file needs another scan before a search can find it.
  void grantAndScan() {
    ASSERT_TRUE(svc_.AddRoot(granted_).ok());
    ASSERT_FALSE(svc_.ScanRoots(core::Context::Background(), {granted_}, {}, nullptr));
  }
  // A header and the given number of data rows: csv(3) gives R0,0 then R1,10 then R2,20. The
  // header is not counted in rows.
  static std::string csv(int rows) {
    std::string s = "Region,Revenue\n";
    for (int i = 0; i < rows; ++i)
      s += "R" + std::to_string(i) + "," + std::to_string(i * 10) + "\n";
    return s;
  }

  testing::TempHome home_;
  std::string granted_;
  localfs::Service svc_;
  WorkspaceReadDeps deps_;
  // Raised by the seams alone. grantAndScan goes straight to the service and leaves scans_ as it
  // is.
  int scans_ = 0, nameLookups_ = 0;
  Strings searches_;
  localwatch::Options parsedWith_;
  localengine::BrowserSignals signals_;
  std::optional<localengine::DiscoveryBrief> brief_;
};

// The folder holds 45 files, more than the upper limit of 40, so the sizes checked here come from
// the clamping and not from a shortage of files.
TEST_F(WorkspaceReadTest, SearchClampsTheLimitAndDropsDeniedHits) {
  // Numbering from 100 to 144 keeps the names equally long, so "n100" is no prefix of another name
  // and finds one file.
  for (int i = 0; i < 45; ++i) write("notes/n" + std::to_string(100 + i) + ".txt", "x");
  grantAndScan();
  for (auto [limit, want] : std::vector<std::pair<int, int>>{{0, 15}, {-5, 15}, {41, 40}}) {
    Json got = toolSearchLocalFiles(deps_, Json{{"query", ""}, {"limit", limit}}.dump());
    EXPECT_EQ(got["total"], want) << limit;
    EXPECT_EQ(got["files"].size(), static_cast<size_t>(want)) << limit;
  }
  Json first = toolSearchLocalFiles(deps_, R"({"query":"n100"})")["files"][0];
  EXPECT_EQ(first["name"], "n100.txt");
  EXPECT_EQ(first["path"], granted_ + "/notes/n100.txt");
  EXPECT_EQ(first["ext"], ".txt");
  EXPECT_EQ(first["size_bytes"], 1);
  EXPECT_EQ(first["is_spreadsheet"], false);
  EXPECT_EQ(first["cloud_only"], false);
  // The length of 20 fits UTC to the whole second: ten characters of date, "T", eight of time and
  // "Z".
  std::string at = first["modified_at"];
  EXPECT_EQ(at.size(), 20u) << at;
  EXPECT_EQ(at.back(), 'Z');

  // A denied hit the catalogue hands back is left out of the list and of the count.
  auto real = deps_.searchFiles;
  // Calls the copy taken above; going through deps_.searchFiles here would call this lambda again
  // without end.
  deps_.searchFiles = [&](const std::string& q, int64_t limit) {
    auto hits = real(q, limit);
    // The entry exists only in the answer, not on disk, and goes in first. With one real hit the
    // tool gets two and must report one, so the count is taken after the filter.
    localfs::FileEntry secret;
    secret.Path = granted_ + "/.env";
    secret.Name = ".env";
    hits->insert(hits->begin(), secret);
    return hits;
  };
  Json got = toolSearchLocalFiles(deps_, R"({"query":"n100","limit":3})");
  EXPECT_EQ(got["total"], 1);
  EXPECT_EQ(got["files"][0]["name"], "n100.txt");

  // Arguments that do not decode count as absent; a failed search is the answer's error.
  EXPECT_EQ(toolSearchLocalFiles(deps_, R"({"query":7,"limit":"x"})")["total"], 15);
  // The arguments below are broken JSON as well, yet the answer carries the search's error:
  // undecodable arguments do not stop the search from running.
  deps_.searchFiles = [](const std::string&,
                         int64_t) -> core::Result<std::vector<localfs::FileEntry>> {
    return core::Error::New("LocalFSSearch failed unexpectedly. The problem was reported.");
  };
  EXPECT_EQ(toolSearchLocalFiles(deps_, "{"),
            Json({{"error", "LocalFSSearch failed unexpectedly. The problem was reported."}}));
}

TEST_F(WorkspaceReadTest, AnEmptyCatalogueWithNoGrantScansTwice) {
  Json got = toolSearchLocalFiles(deps_, R"({"query":"forecast"})");
  EXPECT_EQ(got, Json({{"total", 0}, {"files", Json::array()}}));
  // One scan comes before the first search because nothing is granted, the second after the
  // catalogue proved empty.
  EXPECT_EQ(scans_, 2);
  // The middle search, an empty query with limit 1, asks whether the catalogue holds anything at
  // all; since it does not, the tool scans and repeats the first search.
  EXPECT_EQ(searches_, (Strings{"forecast|15", "|1", "forecast|15"}));

  // A catalogue that holds something else: no second scan.
  write("other.txt", "x");
  // The grant removes the scan before the search, and other.txt answers the probe, which removes
  // the second one.
  grantAndScan();
  scans_ = 0;
  searches_.clear();
  toolSearchLocalFiles(deps_, R"({"query":"forecast"})");
  EXPECT_EQ(scans_, 0);
  EXPECT_EQ(searches_, (Strings{"forecast|15", "|1"}));
}

// Covers the resolver's order: deny list, the path itself, then a name lookup for paths that are
// not absolute.
TEST_F(WorkspaceReadTest, TheResolverLooksUpBareNamesOnly) {
  write("finance/Q3_Forecast.csv", csv(3));
  write("plans/budget_2024.csv", csv(3));
  write("plans/budget_notes.txt", "x");
  grantAndScan();
  std::string forecast = granted_ + "/finance/Q3_Forecast.csv";

  // Blanks around the path are trimmed before it is checked.
  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, " " + forecast + " ").value(), forecast);
  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, "q3_forecast.CSV").value(), forecast);
  // The folder does not exist, so the path fails its check and its last element is looked up
  // instead.
  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, "elsewhere/Q3_Forecast.csv").value(), forecast);
  // No name matches, one local spreadsheet among the hits.
  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, "budget").value(),
            granted_ + "/plans/budget_2024.csv");

  // An absolute path that fails its check is never looked up by name.
  nameLookups_ = 0;
  // A file of this name is in the catalogue, so a lookup would have succeeded; the refusal shows
  // that an absolute path is not redirected to another file.
  auto abs = resolveContainedSpreadsheetPath(deps_, "/nowhere/Q3_Forecast.csv");
  EXPECT_FALSE(abs.ok());
  EXPECT_EQ(abs.error().text(),
            deps_.validateLocalRegularFile("/nowhere/Q3_Forecast.csv").error().text());
  EXPECT_EQ(nameLookups_, 0);

  // Two local spreadsheets and no name match: the name's own refusal.
  write("plans/budget_2025.csv", csv(3));
  // The new file must be catalogued, or "budget" would still have a single spreadsheet among its
  // hits and resolve to it.
  ASSERT_FALSE(svc_.ScanRoots(core::Context::Background(), {granted_}, {}, nullptr));
  auto two = resolveContainedSpreadsheetPath(deps_, "budget");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text(), deps_.validateLocalRegularFile("budget").error().text());

  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, "  ").error().text(),
            "localfs: invalid file path");
  int before = scans_;
  // No such file was written, so the refusal comes from the path's text and not from a failed look
  // at the disk.
  EXPECT_EQ(resolveContainedSpreadsheetPath(deps_, "keys/.env").error().text(),
            "localfs: path matched hard secret denylist");
  EXPECT_EQ(scans_, before);  // refused before anything else
}

TEST_F(WorkspaceReadTest, ReadSpreadsheetClampsRowsAndReportsTheSheet) {
  // 100 rows exceed both the default of 40 and the cap of 60, so each answer is truncated.
  write("Sales.csv", csv(100));
  grantAndScan();
  for (auto [asked, want] : std::vector<std::pair<int, int>>{{0, 40}, {100, 60}}) {
    Json got =
        toolReadSpreadsheet(deps_, Json{{"file_path", "Sales.csv"}, {"max_rows", asked}}.dump());
    ASSERT_FALSE(got.contains("error")) << got.dump();
    EXPECT_EQ(got["shown_rows"], want);
    EXPECT_EQ(got["rows"].size(), static_cast<size_t>(want));
    EXPECT_EQ(got["truncated"], true);
    // 16 MiB in bytes: 16 * 1024 * 1024.
    EXPECT_EQ(parsedWith_.MaxFileSizeBytes, 16777216);
  }
  Json got = toolReadSpreadsheet(deps_, R"({"file_path":"Sales.csv"})");
  EXPECT_EQ(got["file_path"], granted_ + "/Sales.csv");
  EXPECT_EQ(got["headers"], Json({"Region", "Revenue"}));
  // With no sheet asked for, the sheet counts as matched and "requested_sheet" is left out.
  EXPECT_EQ(got["sheet_matched"], true);
  EXPECT_FALSE(got.contains("requested_sheet"));
  // Taken from the answer, since a CSV file has no sheet name of its own and the parser supplies
  // one.
  std::string sheet = got["sheet_name"];

  // The requested sheet never selects: it only says whether it is the one shown.
  Json other = toolReadSpreadsheet(deps_, R"({"file_path":"Sales.csv","sheet_name":" Budget "})");
  EXPECT_EQ(other["sheet_name"], sheet);
  EXPECT_EQ(other["sheet_matched"], false);
  EXPECT_EQ(other["requested_sheet"], "Budget");
  EXPECT_EQ(other["rows"], got["rows"]);
  std::string upper = sheet;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. The
  // upper-case name with a trailing blank must still match.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json same = toolReadSpreadsheet(
      deps_, Json{{"file_path", "Sales.csv"}, {"sheet_name", upper + " "}}.dump());
  EXPECT_EQ(same["sheet_matched"], true);

  // Unlike the search, which treats a wrongly typed argument as absent, this tool refuses the
  // call.
  EXPECT_EQ(toolReadSpreadsheet(deps_, R"({"file_path":3})"),
            Json({{"error", "invalid arguments"}}));
  EXPECT_EQ(toolReadSpreadsheet(deps_, "not json"), Json({{"error", "invalid arguments"}}));
  EXPECT_EQ(toolReadSpreadsheet(deps_, R"({"file_path":""})"),
            Json({{"error", "localfs: invalid file path"}}));
  // Written after the scan, but passed by its absolute path, so it needs no catalogue entry. The
  // resolver accepts it and the parser refuses the extension.
  write("notes.txt", "x");
  EXPECT_EQ(
      toolReadSpreadsheet(deps_, Json{{"file_path", granted_ + "/notes.txt"}}.dump())["error"],
      "localwatch: unsupported file format: .txt");
}

TEST_F(WorkspaceReadTest, KPIEntriesCarryCleanCellReferences) {
  // The file only has to exist for the resolver; its content is not used, as the parser is
  // replaced below.
  write("k.csv", "a\n1\n");
  grantAndScan();
  deps_.parseFile = [](std::string_view p, const localwatch::Options&) {
    localwatch::DashboardSnapshot s;
    s.FilePath = std::string(p);
    s.SheetName = "Summary";
    // The first card's sheet name holds a blank and must be quoted in the reference. The second
    // has a blank CellRef, which must give an empty reference and not a bare sheet name.
    s.KPIs = std::vector<localwatch::KPICard>{
        {.Label = "Revenue",
         .Value = "$4M",
         .FormattedDelta = "+4%",
         .Trend = "up",
         .Sheet = "Q3 Plan",
         .CellRef = "B4",
         .FormulaHint = "SUM"},
        {.Label = "Margin", .Value = "12%", .Sheet = "Summary", .CellRef = " "}};
    return core::Result<localwatch::DashboardSnapshot>(s);
  };
  Json kpis = toolReadSpreadsheet(deps_, R"({"file_path":"k.csv"})")["kpis"];
  ASSERT_EQ(kpis.size(), 2u);
  EXPECT_EQ(kpis[0], Json({{"label", "Revenue"},
                           {"value", "$4M"},
                           {"delta", "+4%"},
                           {"trend", "up"},
                           {"sheet", "Q3 Plan"},
                           {"formula_hint", "SUM"},
                           {"cell_ref", "'Q3 Plan'!B4"}}));
  EXPECT_EQ(kpis[1]["cell_ref"], "");
}

TEST_F(WorkspaceReadTest, SignalsByKindPhraseAndCaps) {
  core::Time at = core::FromUnixSeconds(1715004180);  // 2024-05-06T14:03:00Z
  signals_.ConnectedTools = {"Slack"};
  // Two more than the cap of 15. The phrase stands in the action items and not in the title, so
  // the query has to look there too.
  for (int i = 0; i < 17; ++i) {
    signals_.Meetings.push_back({.Provider = "meet",
                                 .Title = "Sync " + std::to_string(i),
                                 .RecordedAt = at,
                                 .ActionItems = {"roadmap review"}});
  }
  // Holds both words but not side by side, so it does not match as a phrase.
  signals_.Meetings.push_back({.Title = "roadmap and review"});
  for (int i = 0; i < 3; ++i)
    signals_.Emails.push_back({.Subject = "Your Amazon.com order", .Sender = "Ann"});
  // 21 work e-mails after 3 personal ones. Were the personal ones counted towards the 20, the last
  // one kept would be "Q3 invoices 16" and not 19.
  for (int i = 0; i < 21; ++i) {
    signals_.Emails.push_back({.Subject = "Q3 invoices " + std::to_string(i),
                               .Sender = "Ann",
                               .Snippet = "Please confirm totals",
                               .ReceivedAt = at});
  }
  signals_.Chats.push_back({.Channel = "general", .Sender = "PayPal", .Text = "hi"});
  signals_.Chats.push_back({.Channel = "eng", .Sender = "Bo", .Text = "Deploy the roadmap review"});

  Json all = toolGetWorkspaceSignals(deps_, R"({"query":" Roadmap Review "})");
  EXPECT_EQ(all["connected_tools"], Json({"Slack"}));
  ASSERT_EQ(all["meetings"].size(), 15u);  // the 16th and 17th left out, the phrase one too
  EXPECT_EQ(all["meetings"][14]["title"], "Sync 14");
  EXPECT_EQ(all["meetings"][0]["recorded_at"], "2024-05-06T14:03:00Z");
  EXPECT_EQ(all["emails"].size(), 0u);
  ASSERT_EQ(all["chats"].size(), 1u);
  EXPECT_EQ(all["chats"][0]["sender"], "Bo");
  EXPECT_FALSE(all.contains("brief"));

  // Personal mail is skipped without counting: the 20 are the first 20 work ones.
  Json mail = toolGetWorkspaceSignals(deps_, R"({"kind":" Emails "})");
  EXPECT_EQ(mail.size(), 2u);
  ASSERT_EQ(mail["emails"].size(), 20u);
  EXPECT_EQ(mail["emails"][0]["subject"], "Q3 invoices 0");
  EXPECT_EQ(mail["emails"][19]["subject"], "Q3 invoices 19");
  EXPECT_EQ(mail["emails"][0]["received_at"], "2024-05-06T14:03:00Z");

  // An unknown kind is no error: the answer holds the connected tools and nothing else.
  EXPECT_EQ(toolGetWorkspaceSignals(deps_, R"({"kind":"calendar"})"),
            Json({{"connected_tools", {"Slack"}}}));
  // Undecodable arguments: everything, as for "all".
  EXPECT_EQ(toolGetWorkspaceSignals(deps_, "[")["meetings"].size(), 15u);

  localengine::DiscoveryBrief b;
  b.Profile.RoleLabel = "Analyst";
  b.Proposals.push_back({.ID = "p1", .Title = "Weekly report"});
  brief_ = b;
  // The query does not filter the brief: "nothing" occurs in neither text, and both profile and
  // proposals still come back.
  Json brief = toolGetWorkspaceSignals(deps_, R"({"kind":"brief","query":"nothing"})");
  EXPECT_EQ(brief["brief"]["profile"]["role_label"], "Analyst");
  EXPECT_EQ(brief["brief"]["proposals"][0]["id"], "p1");
  EXPECT_EQ(brief["brief"].size(), 2u);
  EXPECT_FALSE(brief.contains("meetings"));
}

}  // namespace
}  // namespace tessaron::pilottools

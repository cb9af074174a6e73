/*
 * Exercises the local file scanner and the catalogue built from its results, from walking roots
 * through committing a grant to searching and writing JSON. The fixture tests run a real Service
 * over a small tree in a temp directory, then compare the scan result with the state the service
 * keeps: granted roots, paused and excluded paths, inventory and catalogue. Several of them change
 * that state between or during scans, so the order of calls is what they check. The catalogue
 * tests mostly skip the disk and feed hand-made entries to the index builder, the scorer and the
 * search.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/time.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localfs/walk.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// This is 2026-01-01T00:00:00.123Z. The 123 ms reappear in the scan ID and in completed_at, so
// losing sub-second precision anywhere on the way would fail a test.
const core::Time kNow = core::Time(std::chrono::milliseconds(1'767'225'600'123));

// Each test gets its own tree. A holds five files, four of them spreadsheets; B holds two, one of
// them a spreadsheet; C holds one text file. The totals expected below (5 for A, 7 for A and B)
// follow from this list, so a file added here changes many of them.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/localfs-scan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Symlinks are resolved up front because the tests compare paths as plain strings; where /tmp
    // is itself a link, the unresolved name could differ from the one reported.
    base_ = fs::canonical(tmpl).string();
    for (const char* f : {"A/a.xlsx", "A/Old/old.csv", "A/Sub/sub.csv", "A/Ex/hidden budget.xlsx",
                          "A/notes.txt", "B/b.csv", "B/Keep/k.txt", "C/c.txt"}) {
      File(f);
    }
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string At(const std::string& rel) const { return base_ + "/" + rel; }
  Strings All(const Strings& rels) const {
    Strings out;
    for (const auto& r : rels) out.push_back(At(r));
    return out;
  }
  // Creates missing parent folders first, since ofstream does not. The default body is 8 bytes,
  // the size that ResultJson expects.
  void File(const std::string& rel, const std::string& body = "x,y\n1,2\n") {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel)) << body;
  }
  static Strings Paths(const std::vector<FileEntry>& files) {
    Strings out;
    for (const auto& f : files) out.push_back(f.Path);
    return out;
  }
  // Joins path and status with a space, so one string comparison checks both, as in "<path>
  // watching".
  static Strings InventoryPaths(const InventorySnapshot& inv) {
    Strings out;
    for (const auto& f : inv.Files) out.push_back(f.Path + " " + f.Status);
    return out;
  }

  std::string base_;
};

// A scan refused for its roots must leave nothing behind: no progress record, no grant, no check
// time, and a result reset to empty even if the caller passed in a used one.
TEST_F(ScanTest, RootsThatCannotBeScanned) {
  Service svc;
  int calls = 0;
  ProgressFunc progress = [&](const ScanProgress&) { ++calls; };
  ScanResult r;
  // A stale value, to prove that the result is cleared on the error path too.
  r.ScanID = "left over";
  core::Error err = svc.ScanRoots(core::Context::Background(), {}, {}, &r, progress);
  EXPECT_TRUE(core::Is(err, ErrNoRoots));
  EXPECT_EQ(err.text(), "localfs: no root directories provided");
  EXPECT_EQ(r.ScanID, "");
  // One bad root fails the whole call: A exists, yet it is not granted either. The error matches
  // both the scanner's own kind and the underlying not-found error, so callers can test for
  // either.
  err = svc.ScanRoots(core::Context::Background(), {At("A"), At("missing")}, {}, &r, progress);
  EXPECT_TRUE(core::Is(err, ErrInvalidRoot));
  EXPECT_TRUE(core::Is(err, core::ErrNotExist));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(svc.AuthorizedRoots().empty());
  EXPECT_EQ(svc.LastCheckedAt(), core::Time{});
  // Empty lists are written as [] and not null, and an unset time as year 1.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(r)),
            "{\"scan_id\":\"\",\"roots\":[],\"total_files\":0,\"spreadsheets\":[],\"clusters\":[],"
            "\"suggestions\":[],\"cloud_placeholders_skipped\":0,\"denied_skipped\":0,"
            "\"elapsed_ms\":0,\"completed_at\":\"0001-01-01T00:00:00Z\"}");
  // The count must be back at zero once no scan is running. The cancelled and the overlapping
  // scans below check the same for their endings.
  EXPECT_EQ(ServiceInternals::rootChangesKept(svc), 0u);
}

TEST_F(ScanTest, NestedAndRepeatedRootsAreWalkedOnceAndAllGranted) {
  Service svc([] { return kNow; });
  std::vector<ScanProgress> records;
  ProgressFunc progress = [&](const ScanProgress& p) { records.push_back(p); };
  ScanResult r;
  // An error converts to true when something failed, so ASSERT_FALSE around a service call means
  // that it succeeded.
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(),
                             {At("A"), At("A/Sub"), At("A/") + "/.", At("B")}, {}, &r, progress));
  EXPECT_EQ(r.Roots, All({"A", "A/Sub", "B"}));
  EXPECT_EQ(svc.AuthorizedRoots(), All({"A", "A/Sub", "B"}));
  EXPECT_EQ(r.TotalFiles, 7);
  EXPECT_EQ(svc.InventorySnapshot().Files.size(), 7u);  // A/Sub's file once
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // clock's milliseconds is left open, as it differs from scan to scan.
  EXPECT_EQ(r.ScanID.rfind("scan_1767225600123_", 0), 0u) << r.ScanID;
  EXPECT_EQ(r.CompletedAt, kNow);
  EXPECT_EQ(svc.LastCheckedAt(), kNow);

  ASSERT_FALSE(records.empty());
  // Exactly one record is marked done, the last one, and its totals agree with the result. Five
  // spreadsheets are A's four plus b.csv.
  const ScanProgress& last = records.back();
  EXPECT_TRUE(last.Done);
  EXPECT_EQ(last.ScanID, r.ScanID);
  EXPECT_EQ(last.ScannedFiles, 7);
  EXPECT_EQ(last.MatchedSpreadsheets, 5);
  EXPECT_EQ(last.CurrentRoot, At("B"));
  EXPECT_EQ(last.ElapsedMs, r.ElapsedMs);
  for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_FALSE(records[i].Done);

  // Two scans at the same instant still get two identifiers.
  ScanResult again;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("C")}, {}, &again));
  EXPECT_NE(again.ScanID, r.ScanID);
  EXPECT_EQ(again.ScanID.rfind("scan_1767225600123_", 0), 0u);

  ScanOptions three;
  // Reaching the limit ends the walk without an error: A has five files and three are reported.
  three.MaxFiles = 3;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, three, &r));
  EXPECT_EQ(r.TotalFiles, 3);
}

// Runs the same steps in both commit modes. After a scan of A and B, scanning A alone either drops
// B with its paused folder and files (5 files left) or keeps all three (7 files), although the
// second scan never walked B. A's paused folder survives in both modes.
TEST_F(ScanTest, ANarrowerScanNarrowsTheGrantUnlessAskedToKeep) {
  for (ScanCommitMode mode : {ScanCommitMode::kReplace, ScanCommitMode::kKeep}) {
    SCOPED_TRACE(mode == ScanCommitMode::kKeep ? "keep" : "replace");
    Service svc;
    ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, nullptr));
    ASSERT_FALSE(svc.PausePaths({At("A/Old"), At("B/Keep")}));
    ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr, nullptr, mode));
    ExportedPrefs prefs = svc.ExportPrefs();
    InventorySnapshot inv = svc.InventorySnapshot();
    if (mode == ScanCommitMode::kReplace) {
      EXPECT_EQ(prefs.Roots, All({"A"}));
      EXPECT_EQ(prefs.PausedPaths, All({"A/Old"}));
      EXPECT_EQ(inv.Files.size(), 5u);
    } else {
      EXPECT_EQ(svc.AuthorizedRoots(), All({"A", "B"}));
      EXPECT_EQ(prefs.PausedPaths, All({"A/Old", "B/Keep"}));
      // What the earlier scan found under the kept root stays in the inventory.
      EXPECT_EQ(inv.Files.size(), 7u);
      // The paused state must also reach the folder list, even for a folder that the latest scan
      // did not visit.
      EXPECT_EQ(inv.Folders.back().Path, At("B/Keep"));
      EXPECT_EQ(inv.Folders.back().Status, "paused");
    }
  }
}

// A view taken from the service is a snapshot: later commits replace the service's catalogue but
// must neither change nor free what the view still reads.
TEST_F(ScanTest, AHeldCatalogueOutlivesTheRescansThatReplaceIt) {
  Service svc;
  auto scan = [&] {
    ScanResult r;
    EXPECT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, &r));
    return r;
  };
  // Sorted because the catalogue is in ranking order, while the expected lists are in byte order,
  // where "A/Old" comes before "A/a.xlsx".
  auto paths = [](const CatalogueView& v) {
    Strings out;
    for (size_t i = 0; i < v.FileCount(); ++i) out.push_back(v.File(i).Path);
    std::sort(out.begin(), out.end());
    return out;
  };
  // A default-made view has no catalogue behind it and must read as empty.
  EXPECT_EQ(CatalogueView().FileCount(), 0u);
  EXPECT_TRUE(CatalogueView().Folders().empty());
  ScanResult first = scan();
  const CatalogueView held = svc.Catalogue();
  const Strings before = paths(held);
  EXPECT_EQ(before, All({"A/Ex/hidden budget.xlsx", "A/Old/old.csv", "A/Sub/sub.csv", "A/a.xlsx",
                         "A/notes.txt", "B/Keep/k.txt", "B/b.csv"}));
  EXPECT_EQ(held.Folders().front().Path, At("A"));
  // Two rescans replace the catalogue held here, then the one that replaced it, which nobody
  // holds and which is emptied as it goes.
  File("A/new.txt");
  scan();
  scan();
  EXPECT_EQ(paths(held), before);
  // Reads a string through the view after two replacements, which would fail if the entries had
  // been emptied along with the service's copy.
  EXPECT_EQ(held.File(0).Name.empty(), false);
  Strings now = paths(svc.Catalogue());
  EXPECT_EQ(now.size(), before.size() + 1);
  EXPECT_NE(std::find(now.begin(), now.end(), At("A/new.txt")), now.end());
}

// The lists are handed over once, before the scan returns, and are the result's own.
TEST_F(ScanTest, TheListsAreHandedOverOnce) {
  // Four numbered editions of one name, enough to form the single cluster expected below.
  for (int w = 1; w <= 4; ++w) File("B/Weekly/Report wk" + std::to_string(w) + ".csv");
  Service svc;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
  std::vector<ScanResult> lists;
  ScanResult r;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, &r, nullptr,
                             ScanCommitMode::kReplace,
                             [&](ScanResult got) { lists.push_back(std::move(got)); }));
  // Fatal on purpose, since front() on an empty list would be undefined behaviour.
  ASSERT_EQ(lists.size(), 1u);
  const ScanResult& l = lists.front();
  EXPECT_EQ(l.ScanID, r.ScanID);
  EXPECT_EQ(l.Roots, r.Roots);
  EXPECT_EQ(l.TotalFiles, r.TotalFiles);
  EXPECT_EQ(Paths(l.Spreadsheets), Paths(r.Spreadsheets));
  ASSERT_EQ(l.Clusters.size(), 1u);
  ASSERT_EQ(r.Clusters.size(), 1u);
  EXPECT_EQ(l.Clusters[0].ID, r.Clusters[0].ID);
  EXPECT_EQ(Paths(l.Clusters[0].Files), Paths(r.Clusters[0].Files));
  ASSERT_EQ(l.Suggestions.size(), r.Suggestions.size());
  for (size_t i = 0; i < l.Suggestions.size(); ++i) {
    EXPECT_EQ(l.Suggestions[i].PrimaryFile, r.Suggestions[i].PrimaryFile);
  }
  // The lists go out before the scan is finished, so they carry no completion time yet.
  EXPECT_EQ(l.CompletedAt, core::Time{});
}

// Exclusion hides a file from ranking and search but not from the count or the inventory. Of A's
// five files, three spreadsheets are ranked, and a blank search returns four, the fifth being the
// excluded one.
TEST_F(ScanTest, ExcludedSpreadsheetsCountButAreNotRankedOrFound) {
  Service svc;
  // The root is granted first so that the exclusion is already in place when the first scan runs.
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  ASSERT_FALSE(svc.ExcludePaths({At("A/Ex")}));
  ScanResult r;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, {}, &r));
  EXPECT_EQ(r.TotalFiles, 5);
  Strings sheets = Paths(r.Spreadsheets);
  std::sort(sheets.begin(), sheets.end());
  EXPECT_EQ(sheets, All({"A/Old/old.csv", "A/Sub/sub.csv", "A/a.xlsx"}));
  for (const auto& s : r.Suggestions) EXPECT_NE(s.PrimaryFile, At("A/Ex/hidden budget.xlsx"));
  EXPECT_EQ(r.Suggestions.size(), 3u);
  EXPECT_TRUE(svc.SearchCatalogue("budget", 10).empty());
  EXPECT_EQ(svc.SearchCatalogue("", 0).size(), 4u);
  Strings inv = InventoryPaths(svc.InventorySnapshot());
  EXPECT_NE(std::find(inv.begin(), inv.end(), At("A/Ex/hidden budget.xlsx") + " excluded"),
            inv.end());
  // No rescan follows, so the catalogue must have kept the excluded file and filtered it at search
  // time.
  ASSERT_FALSE(svc.IncludePaths({At("A/Ex")}));
  EXPECT_EQ(Paths(svc.SearchCatalogue("budget", 10)), All({"A/Ex/hidden budget.xlsx"}));
}

TEST_F(ScanTest, CancelledScanChangesNothing) {
  // One file in each of 600 folders, well beyond the 250 at which the first walk record is due, so
  // the cancel lands in the middle of the walk.
  for (int d = 0; d < 600; ++d) File("Big/d" + std::to_string(d) + "/f.csv");
  Service svc;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
  const InventorySnapshot before = svc.InventorySnapshot();

  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  std::vector<ScanProgress> records;
  // The init-capture turns the structured binding into an ordinary variable, because C++17 lambdas
  // cannot capture a binding directly. cancel runs on every record, the final one included, so
  // repeated calls have to be harmless.
  ProgressFunc progress = [&, cancel = cancel](const ScanProgress& p) {
    records.push_back(p);
    cancel();
  };
  ScanResult r;
  int listed = 0;
  // The first walk record is sent after 250 files at the latest.
  core::Error err = svc.ScanRoots(ctx, {At("Big")}, {}, &r, progress, ScanCommitMode::kReplace,
                                  [&](ScanResult) { ++listed; });
  EXPECT_TRUE(core::Is(err, core::ErrCanceled));
  EXPECT_EQ(listed, 0);
  // The caller still gets what was found up to the cancel. Every file under Big is a .csv, so the
  // spreadsheets must be as many as the files counted.
  EXPECT_EQ(r.Roots, All({"Big"}));
  EXPECT_LT(r.TotalFiles, 600);
  EXPECT_EQ(static_cast<int64_t>(r.Spreadsheets.size()), r.TotalFiles);
  // At least the record that cancelled and the closing one: a cancelled scan still reports done,
  // with the partial total.
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(records.back().Done);
  EXPECT_EQ(records.back().ScannedFiles, r.TotalFiles);
  // Comparing the JSON checks every serialised inventory field at once, so any trace of Big would
  // show.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(svc.InventorySnapshot())),
            core::WriteJsonOrNull(ToJson(before)));
  EXPECT_EQ(svc.AuthorizedRoots(), All({"A"}));
  EXPECT_EQ(ServiceInternals::rootChangesKept(svc), 0u);
}

// Disconnecting takes A's files out of the inventory and the search without a new scan.
TEST_F(ScanTest, DisconnectingOneOfTwoScannedRoots) {
  Service svc;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, nullptr));
  ASSERT_FALSE(svc.DisconnectRoot(At("A")));
  InventorySnapshot inv = svc.InventorySnapshot();
  EXPECT_EQ(inv.Roots, All({"B"}));
  // The inventory is in path order, where 'K' sorts before 'b'. The search below gives the
  // reverse, because it ranks the spreadsheet ahead of the text file.
  EXPECT_EQ(InventoryPaths(inv),
            (Strings{At("B/Keep/k.txt") + " watching", At("B/b.csv") + " watching"}));
  ASSERT_EQ(inv.Folders.size(), 2u);
  EXPECT_EQ(inv.Folders[0].Path, At("B"));
  EXPECT_EQ(Paths(svc.SearchCatalogue("", 0)), All({"B/b.csv", "B/Keep/k.txt"}));
}

TEST_F(ScanTest, RootsChangedWhileAScanRunsStayChanged) {
  // The rescan holds in its first walk record (after 250 files) while the user grants C, pauses
  // a folder in it and disconnects B, and while another scan grants D; none of that is undone
  // when the rescan commits.
  for (int i = 0; i < 300; ++i) File("A/Many/f" + std::to_string(i) + ".txt");
  File("D/d.txt");
  File("C/Inner/i.txt");
  Service svc;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, nullptr));
  ASSERT_FALSE(svc.PausePaths({At("B/Keep")}));
  bool changed = false;
  ProgressFunc progress = [&](const ScanProgress& p) {
    // The changes must happen once, while the walk is still going, so later records and the final
    // one are ignored. The flag is set before the calls because a failed ASSERT leaves the lambda
    // early.
    if (changed || p.Done) return;
    changed = true;
    // These calls enter the service from inside its own running scan. A scan that kept them
    // blocked while it reports progress would hang here.
    ASSERT_TRUE(svc.AddRoot(At("C")).ok());
    ASSERT_FALSE(svc.PausePaths({At("C/Inner")}));
    ASSERT_FALSE(svc.DisconnectRoot(At("B")));
    ASSERT_FALSE(
        svc.ScanRoots(core::Context::Background(), {At("A"), At("C"), At("D")}, {}, nullptr));
  };
  ScanResult r;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A"), At("B")}, {}, &r, progress));
  // Without this check the test could pass with no overlap at all, if no record arrived before the
  // final one.
  ASSERT_TRUE(changed);
  // The result names the roots that were asked for; the grant checked next is what survived the
  // changes made meanwhile. B stays out although this scan walked it.
  EXPECT_EQ(r.Roots, All({"A", "B"}));
  EXPECT_EQ(svc.AuthorizedRoots(), All({"A", "C", "D"}));
  // The pause on B/Keep left together with B, while the one set during the scan holds.
  EXPECT_EQ(svc.ExportPrefs().PausedPaths, All({"C/Inner"}));
  Strings inv = InventoryPaths(svc.InventorySnapshot());
  // B's files went with B; C's and D's stay from the scan that walked them.
  EXPECT_EQ(std::count_if(inv.begin(), inv.end(),
                          [&](const std::string& p) { return p.rfind(At("B/"), 0) == 0; }),
            0);
  EXPECT_NE(std::find(inv.begin(), inv.end(), At("C/Inner/i.txt") + " paused"), inv.end());
  EXPECT_NE(std::find(inv.begin(), inv.end(), At("D/d.txt") + " watching"), inv.end());
  // The 300 generated files and the five fixture files in A, two in C and one in D: 308.
  EXPECT_EQ(inv.size(), 300u + 5 + 2 + 1);
  EXPECT_EQ(ServiceInternals::rootChangesKept(svc), 0u);

  // A scan asked for fewer roots narrows the grant, also when an older scan commits after it.
  changed = false;
  // The inner scan starts later but commits first. Its narrower grant must win, so the outer scan
  // may not bring C and D back when it commits; 300 + 5 files of A remain, and C's pause is gone.
  progress = [&](const ScanProgress& p) {
    if (changed || p.Done) return;
    changed = true;
    ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
  };
  ASSERT_FALSE(
      svc.ScanRoots(core::Context::Background(), {At("A"), At("C"), At("D")}, {}, &r, progress));
  ASSERT_TRUE(changed);
  EXPECT_EQ(svc.AuthorizedRoots(), All({"A"}));
  EXPECT_TRUE(svc.ExportPrefs().PausedPaths.empty());
  EXPECT_EQ(svc.InventorySnapshot().Files.size(), 305u);
}

// A catalogue of hand-made entries.
IndexedEntry Entry(const std::string& rel, double recency, bool cloud = false,
                   core::Time mod = kNow - 1h) {
  // Fills in what a walk would supply, under the made-up root /w, so ranking can be tested with
  // chosen recency, time and cloud state and without touching the disk.
  FileEntry f;
  f.RootPath = "/w";
  f.Path = "/w/" + rel;
  f.RelPath = rel;
  // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole of rel becomes the name.
  f.Name = rel.substr(rel.rfind('/') + 1);
  size_t dot = f.Name.rfind('.');
  f.Ext = dot == std::string::npos ? "" : f.Name.substr(dot);
  std::transform(f.Ext.begin(), f.Ext.end(), f.Ext.begin(), ::tolower);
  f.DirCluster = computeDirCluster("/w", rel);
  f.IsSpreadsheet = IsSpreadsheetExt(f.Ext);
  f.CloudOnly = cloud;
  f.RecencyScore = recency;
  f.ModTime = mod;
  // The real builder derives the lower-case fields, so the tests see the same entries that a scan
  // would produce.
  return buildIndexedEntries({f})[0];
}

// The stem drops the extension in any letter case, non-ASCII ones included.
TEST(CatalogueSearch, StemOfEveryExtension) {
  // The extension is set apart from the name so that the two can disagree. If the name does not
  // end in it, the whole name is the stem: "Notes.txt" with ".csv" stays "notes.txt". ".x" with
  // ".xlsx" covers an extension longer than the name, where a plain subtraction of lengths would
  // underflow.
  struct Case {
    std::string name, ext, stem;
  } cases[] = {
      {"Q3 Report.XLSX", ".XLSX", "q3 report"},
      {"Plan.ÄÖ", ".ÄÖ", "plan"},
      {"Plan.äö", ".ÄÖ", "plan"},
      {"README", "", "readme"},
      {".x", ".xlsx", ".x"},
      {"Notes.txt", ".csv", "notes.txt"},
  };
  for (const Case& c : cases) {
    FileEntry f;
    f.Name = c.name;
    f.RelPath = c.name;
    f.Path = "/w/" + c.name;
    f.Ext = c.ext;
    EXPECT_EQ(buildIndexedEntries({f})[0].lowerStem, c.stem) << c.name;
  }
}

// A scan's catalogue is ordered in runs on several threads and merged: with many ties of score
// and time, the result must be the one order the rule gives (odd and even run counts).
TEST(CatalogueSearch, LargeCatalogueOrderMatchesTheRule) {
  for (int n : {20'000, 45'000, 60'000}) {
    std::vector<FileEntry> files;
    files.reserve(static_cast<size_t>(n));
    // A fixed seed with a hand-written generator gives the same files on every run and platform;
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1'103'515'245u + 12'345u; };
    for (int i = 0; i < n; ++i) {
      // The running number makes every path unique. Path is the last tie-break, so exactly one
      // order is correct however many scores and times are equal.
      const std::string rel = "d" + std::to_string(next() % 97) + "/f" + std::to_string(i) +
                              (next() % 5 == 0 ? ".xlsx" : ".txt");
      // Only four recency values, two cloud states and three times are possible, which forces long
      // runs of ties across the tens of thousands of entries.
      FileEntry f = Entry(rel, static_cast<double>(next() % 4) / 4, next() % 9 == 0,
                          kNow - std::chrono::hours(next() % 3))
                        .entry;
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
    std::vector<FileEntry> want = files;
    // The rule written out as a plain comparison: higher base score first, then newer, then
    // smaller path.
    std::sort(want.begin(), want.end(), [](const FileEntry& a, const FileEntry& b) {
      if (catalogueBaseScore(a) != catalogueBaseScore(b)) {
        return catalogueBaseScore(a) > catalogueBaseScore(b);
      }
      if (a.ModTime != b.ModTime) return a.ModTime > b.ModTime;
      return a.Path < b.Path;
    });
    const std::vector<IndexedEntry> got = buildIndexedEntries(files);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].entry.Path, want[i].Path) << "n=" << n << " at " << i;
      // The entry's separate path must still belong to the same file after the merge has moved
      // things around.
      ASSERT_EQ(got[i].path, want[i].Path);
    }
  }
}

TEST(CatalogueSearch, Scores) {
  // Outer spaces are dropped, letters lowered and the rest split into words. The joined text is
  // kept as well, because a name containing the whole phrase earns extra.
  const CatalogueQuery q = parseCatalogueQuery("  Q3 Budget ");
  EXPECT_EQ(q.text, "q3 budget");
  EXPECT_EQ(q.tokens, (Strings{"q3", "budget"}));
  struct Case {
    IndexedEntry entry;
    std::optional<double> score;
  };
  // Each token adds 36 at the start of a word in the name, 24 inside a word ("xq3") and 10 if only
  // the path has it. The phrase adds 120 as the whole stem, 55 at its start and 35 further in. A
  // local file gets 12, and 32 more as a spreadsheet; a cloud-only one loses 18 and gets neither.
  // Recency counts up to 20, so 0.95 gives 19. A token found nowhere rules the entry out.
  const Case cases[] = {
      {Entry("Q3 Budget.xlsx", 0.95), 255},              // 36 + 36 + 120 + 32 + 12 + 19
      {Entry("Team Q3 budget review.xlsx", 0.45), 160},  // 36 + 36 + 35 + 32 + 12 + 9
      {Entry("Q3 Plans/budget.csv", 1), 110},            // 10 + 36 + 32 + 12 + 20
      {Entry("xq3-budget.txt", 0.5), 24 + 36 + 12 + 10},
      {Entry("Q3 budget planning.xlsx", 0.5), 36 + 36 + 55 + 32 + 12 + 10},
      {Entry("Q3 Budget.xlsx", 0.95, true), 36 + 36 + 120 - 18 + 19},  // cloud-only
      {Entry("Q3/notes.txt", 1), std::nullopt},  // budget in neither name nor path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.entry.RelPath);
    std::optional<double> got = scoreCatalogueEntry(c.entry, q);
    ASSERT_EQ(got.has_value(), c.score.has_value());
    if (got) {
      // Compared with a tolerance, since scaling a recency such as 0.95 need not be exact in
      // binary.
      EXPECT_NEAR(*got, *c.score, 1e-9);
    }
  }
}

TEST(CatalogueSearch, OrderLimitsAndExclusion) {
  Service svc;
  const std::string root = "/w";
  ScanCommit c;
  c.roots = {root};
  std::vector<IndexedEntry> entries = {Entry("Team Q3 budget review.xlsx", 0.45),
                                       Entry("Q3 Plans/budget.csv", 1),
                                       Entry("Q3 Budget.xlsx", 0.95),
                                       Entry("b/Same.txt", 0.5),
                                       Entry("a/Same.txt", 0.5),
                                       Entry("cloud/Same.txt", 0.5, true)};
  // The filler brings the catalogue to 67 entries, more than the default limit of 50, so the limit
  // can be seen to cut.
  for (int i = 0; i < 60; ++i) entries.push_back(Entry("bulk/f" + std::to_string(i) + ".txt", 0.2));
  entries.push_back(Entry("ex/budget Q3.xlsx", 1));
  std::vector<FileEntry> files;
  for (auto& e : entries) files.push_back(e.entry);
  c.entries = buildIndexedEntries(files);
  // Commits directly through the internals because /w does not exist and could not be scanned.
  ServiceInternals::commitScan(svc, std::move(c));

  auto paths = [](const std::vector<FileEntry>& hits) {
    Strings out;
    for (const auto& h : hits) out.push_back(h.RelPath);
    return out;
  };
  // The scores are 255, 160 and 136. The limit of 3 cuts off "Q3 Plans/budget.csv", which has 110
  // because q3 is only in its folder name.
  EXPECT_EQ(paths(svc.SearchCatalogue("q3 budget", 3)),
            (Strings{"Q3 Budget.xlsx", "Team Q3 budget review.xlsx", "ex/budget Q3.xlsx"}));
  // Equal scores and times: path order; a cloud-only placeholder 30 points lower.
  EXPECT_EQ(paths(svc.SearchCatalogue("same", 0)),
            (Strings{"a/Same.txt", "b/Same.txt", "cloud/Same.txt"}));
  // A blank query: the catalogue's own order, local spreadsheets first, 50 by default.
  std::vector<FileEntry> blank = svc.SearchCatalogue("  ", 0);
  ASSERT_EQ(blank.size(), 50u);
  // The first two share recency and time, so the path decides, and 'Q' sorts before 'e'. Then come
  // recency 0.95 and 0.45.
  EXPECT_EQ(paths({blank[0], blank[1], blank[2], blank[3]}),
            (Strings{"Q3 Plans/budget.csv", "ex/budget Q3.xlsx", "Q3 Budget.xlsx",
                     "Team Q3 budget review.xlsx"}));
  // A limit above the catalogue size returns every entry.
  EXPECT_EQ(svc.SearchCatalogue("", 1000).size(), entries.size());
  EXPECT_EQ(paths(svc.SearchCatalogue("budget", 0)).size(), 4u);
  EXPECT_TRUE(svc.SearchCatalogue("zzz", 0).empty());

  // The excluded set is read through the service; the test grants a real root for that.
  char tmpl[] = "/tmp/localfs-search-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = fs::canonical(tmpl).string();
  fs::create_directories(dir + "/ex");
  std::ofstream(dir + "/ex/budget Q3.xlsx") << "x";
  std::ofstream(dir + "/top.csv") << "x";
  Service real;
  ASSERT_FALSE(real.ScanRoots(core::Context::Background(), {dir}, {}, nullptr));
  ASSERT_FALSE(real.ExcludePaths({dir + "/ex"}));
  EXPECT_TRUE(real.SearchCatalogue("q3", 0).empty());
  EXPECT_EQ(paths(real.SearchCatalogue("", 0)), (Strings{"top.csv"}));
  fs::remove_all(dir);
}

// Local spreadsheets come first whatever their recency: old.xlsx at 0.1 still beats fresh.txt at
// 1, and the cloud-only file comes last in spite of its 1. Within the spreadsheets the order is
// recency, then time, then path, which puts a.xlsx ahead of b.xlsx.
TEST(CatalogueSearch, CatalogueOrder) {
  std::vector<FileEntry> files;
  for (const IndexedEntry& e :
       {Entry("cloud.xlsx", 1, true), Entry("old.xlsx", 0.1), Entry("fresh.txt", 1),
        Entry("fresh.xlsx", 1), Entry("b.xlsx", 0.5, false, kNow - 2h),
        Entry("a.xlsx", 0.5, false, kNow - 2h), Entry("newer.xlsx", 0.5, false, kNow - 1h)}) {
    files.push_back(e.entry);
  }
  Strings order;
  for (const auto& e : buildIndexedEntries(files)) order.push_back(e.entry.Name);
  EXPECT_EQ(order, (Strings{"fresh.xlsx", "newer.xlsx", "a.xlsx", "b.xlsx", "old.xlsx", "fresh.txt",
                            "cloud.xlsx"}));
  // The same files in path order, as a walk hands them over, give the same catalogue.
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.Path < b.Path; });
  Strings fromPathOrder;
  for (const auto& e : buildIndexedEntries(files)) fromPathOrder.push_back(e.entry.Name);
  EXPECT_EQ(fromPathOrder, order);
  const IndexedEntry e = Entry("Dir/Q3 Report.XLSX", 1);
  EXPECT_EQ(e.lowerName, "q3 report.xlsx");
  EXPECT_EQ(e.lowerStem, "q3 report");
  EXPECT_EQ(e.lowerRel, "dir/q3 report.xlsx");
  EXPECT_EQ(e.lowerDir, "dir");
  // Non-ASCII letters are lowered too, and a backslash in the relative path becomes a slash, so a
  // query with slashes matches either form.
  const IndexedEntry odd = Entry("Ä\\B/Ünï.CSV", 1);
  EXPECT_EQ(odd.lowerName, "ünï.csv");
  EXPECT_EQ(odd.lowerStem, "ünï");
  EXPECT_EQ(odd.lowerRel, "ä/b/ünï.csv");
  EXPECT_EQ(odd.lowerDir, "ä/b");
}

TEST_F(ScanTest, ResultJson) {
  File("R/Sales Report 2025-12-15.xlsx");
  File("R/Sales Report 2025-12-22.xlsx");
  for (const char* f : {"R/Sales Report 2025-12-15.xlsx", "R/Sales Report 2025-12-22.xlsx"}) {
    // Both files get the same fixed time, 2025-12-17T19:33:20Z, since recency and mod_time would
    // otherwise depend on when the test runs. As the times are equal, the names have to decide
    // which edition is the latest.
    struct timespec ts[2] = {{1'766'000'000, 0}, {1'766'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, At(f).c_str(), ts, 0), 0);
  }
  Service svc([] { return kNow; });
  ScanResult r;
  ASSERT_FALSE(svc.ScanRoots(core::Context::Background(), {At("R")}, {}, &r));
  // The real duration varies from run to run, so it is overwritten before the text is compared.
  r.ElapsedMs = 7;
  const std::string sheet =
      "{\"path\":\"" + At("R/Sales Report 2025-12-15.xlsx") +
      "\",\"rel_path\":\"Sales Report 2025-12-15.xlsx\",\"root_path\":\"" + At("R") +
      "\",\"name\":\"Sales Report 2025-12-15.xlsx\",\"ext\":\".xlsx\","
      "\"dir_cluster\":\"R\",\"size\":8,\"mod_time\":\"2025-12-17T19:33:20Z\","
      "\"cloud_only\":false,\"is_spreadsheet\":true,\"recency_score\":0.66}";
  core::Json j = ToJson(r);  // equal scores and times: the first path first
  EXPECT_EQ(core::WriteJsonOrNull(j["spreadsheets"][0]), sheet);
  // The file entries are blanked because their format was checked just above. The IDs below are
  // taken from the result itself, so only their position is tested, not their value. The two dates
  // lie seven days apart, hence "weekly".
  j["spreadsheets"] = core::Json::array();
  j["clusters"][0]["latest_file"] = core::Json::object();
  j["clusters"][0]["files"] = core::Json::array();
  EXPECT_EQ(
      core::WriteJsonOrNull(j),
      "{\"scan_id\":\"" + r.ScanID + "\",\"roots\":[\"" + At("R") +
          "\"],\"total_files\":2,\"spreadsheets\":[],\"clusters\":[{\"id\":\"" + r.Clusters[0].ID +
          "\",\"pattern_key\":\"sales_report\",\"display_name\":\"Sales Report\","
          "\"dir_cluster\":\"R\",\"extension\":\".xlsx\",\"cadence\":\"weekly\","
          "\"file_count\":2,\"latest_file\":{},\"files\":[],\"score\":65.48,\"reasons\":"
          "[\"2 weekly editions spotted\",\"Updated this month\",\"Matches ops/KPI signals "
          "(sales, report)\"]}],\"suggestions\":[{\"id\":\"" +
          r.Suggestions[0].ID +
          "\",\"title\":\"Sales Report\",\"subtitle\":\"2 weekly files · R · latest Sales "
          "Report 2025-12-22.xlsx\",\"kind\":\"recurring_series\",\"primary_file\":\"" +
          At("R/Sales Report 2025-12-22.xlsx") + "\",\"cadence\":\"weekly\",\"source_files\":[\"" +
          At("R/Sales Report 2025-12-22.xlsx") + "\",\"" + At("R/Sales Report 2025-12-15.xlsx") +
          "\"],\"confidence\":0.69,\"score\":65.48,\"reasons\":[\"2 weekly editions "
          "spotted\",\"Updated this month\",\"Matches ops/KPI signals (sales, report)\"],"
          "\"estimated_rows\":25}],\"cloud_placeholders_skipped\":0,\"denied_skipped\":0,"
          "\"elapsed_ms\":7,\"completed_at\":\"2026-01-01T00:00:00.123Z\"}");
  // The counters all have different values, so two swapped fields would show up in the text.
  ScanProgress p{"scan_1_2", 3, 1, 0, 2, 45, "/w", true};
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(p)),
            "{\"scan_id\":\"scan_1_2\",\"scanned_files\":3,\"matched_spreadsheets\":1,"
            "\"cloud_placeholders_skipped\":0,\"denied_skipped\":2,\"elapsed_ms\":45,"
            "\"current_root\":\"/w\",\"done\":true}");
  // Limits that were not set become 12 levels and 100000 files.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(ScanOptions{}.withDefaults())),
            "{\"max_depth\":12,\"max_files\":100000,\"include_hidden\":false}");
  // The suggestion in the JSON above has no sheet_hint key; the key is written when a hint is set.
  DashboardCandidate hinted;
  hinted.SheetHint = "Summary";
  EXPECT_NE(core::WriteJsonOrNull(ToJson(hinted)).find("\"sheet_hint\":\"Summary\""),
            std::string::npos);
}

}  // namespace
}  // namespace tessaron::localfs

/*
 * Runs Service against a real folder tree on disk and compares the policy, inventory and JSON it
 * then gives. The fixture builds the tree under a temporary folder and turns short relative names
 * into full paths for both the calls and the expected values. A table of scenarios drives the
 * policy calls step by step, while the inventory tests skip the disk walk and hand a ready-made
 * ScanCommit to ServiceInternals::commitScan. The reclaim test runs real scans instead, because it
 * watches who still holds a replaced catalogue. The last tests check the path helpers and the JSON
 * form of the records on their own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localfs {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives each test a new tree of folders, nearly empty files and one link. The names are chosen in
// pairs that a careless comparison would mix up, such as A/Old with A/Older and Reports with
// reports.
class ServiceTest : public ::testing::Test {
 protected:
  // Also called by hand from PolicyOperations, so it must work after a TearDown and may not assume
  // that it runs once per test.
  void SetUp() override {
    char tmpl[] = "/tmp/localfs-service-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The service stores roots and paths with links resolved. If the temporary folder itself were
    // reached through a link, expected values built from the raw name would not match, so the
    // resolved name is the base.
    root_ = fs::canonical(tmpl).string();
    // Reports and reports must be two folders, which needs a file system that tells letter case
    // apart. A/missing and B/missing are left out on purpose, as scenarios use them as paths that
    // do not exist.
    for (const char* d : {"A/Old/2024", "A/Older", "A/Sub", "A/Ex/deep", "A/Both", "A/Tmp", "B/x",
                          "Reports", "reports", "Gone"}) {
      fs::create_directories(At(d));
    }
    // The files hold no bytes, as the tests look at paths and counts. Three of the four lie under
    // A, which the catalogue test relies on for its FileCount of 3.
    for (const char* f : {"A/f.csv", "A/Old/2024/x.csv", "A/Older/x.csv", "B/x/y.csv"}) {
      FILE* fp = std::fopen(At(f).c_str(), "w");
      ASSERT_NE(fp, nullptr);
      std::fclose(fp);
    }
    // The link has an absolute target inside the same root, so a path through A/LinkToOld resolves
    // to A/Old and stays within A.
    ASSERT_EQ(::symlink(At("A/Old").c_str(), At("A/LinkToOld").c_str()), 0);
  }
  // Deletes the link itself and does not follow it, so the order in which A/Old and A/LinkToOld go
  // does not matter.
  void TearDown() override { fs::remove_all(root_); }

  // Joins as plain text and cleans nothing: "A/" and "A/./Sub/.." reach the service in that form,
  // which is how the scenarios test its own cleaning. An empty name gives the base folder without
  // a trailing slash.
  std::string At(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  Strings All(const Strings& rels) const {
    Strings out;
    for (const auto& r : rels) out.push_back(At(r));
    return out;
  }

  // Absolute and free of links; it changes with each SetUp, so a path made by At is valid for the
  // current tree and not for the next one.
  std::string root_;
};

// Each scenario runs its steps on a fresh service and then compares the policy it holds.
enum class Op { kAdd, kDisconnect, kPause, kResume, kExclude, kInclude, kReplace, kRemoveDir };

// One call on the service, or one change on disk. The add, disconnect and remove steps read just
// the first path of the list and need at least one, while pause, resume, exclude and include pass
// the whole list in a single call, so that a bad entry can be tested beside good ones.
struct Step {
  Op op;
  Strings a;                          // the paths (kReplace: the roots)
  // Null means that the step must succeed.
  const core::Error* want = nullptr;  // the sentinel of an expected failure
  Strings paused = {};                // kReplace only
  Strings excluded = {};              // kReplace only
};

// The three lists describe the state after the last step. A list left out is expected to be empty,
// so a scenario that names no paused paths also checks that none were stored.
struct Scenario {
  std::string name;
  std::vector<Step> steps;
  Strings roots;  // grant order
  Strings paused;
  Strings excluded;
};

// Steps go on after an expected failure and the final state is compared as usual, which is what
// proves that a refused call changes nothing. For example, pausing A/Old and B/x with the single
// root A validates A/Old, fails on B/x and returns before anything is inserted, so the paused list
// must still be empty.
TEST_F(ServiceTest, PolicyOperations) {
  // Paths are relative to the tree and are expanded while a scenario runs, because the base folder
  // is different for each one.
  const std::vector<Scenario> scenarios = {
      {"a root granted twice is kept once",
       {{Op::kAdd, {"A"}}, {Op::kAdd, {"A/"}}, {Op::kAdd, {"A/./Sub/.."}}},
       {"A"}},
      {"letter case makes another folder",
       {{Op::kAdd, {"Reports"}}, {Op::kAdd, {"reports"}}},
       {"Reports", "reports"}},
      {"a root inside a root is a second root",
       {{Op::kAdd, {"A"}}, {Op::kAdd, {"A/Sub"}}},
       {"A", "A/Sub"}},
      {"a refused root changes nothing",
       {{Op::kAdd, {"A"}}, {Op::kAdd, {"A/f.csv"}, &ErrInvalidRoot}},
       {"A"}},
      {"disconnecting a path that is no root changes nothing",
       {{Op::kAdd, {"A"}}, {Op::kDisconnect, {"B"}}},
       {"A"}},
      {"disconnecting a deleted root still removes it",
       {{Op::kAdd, {"A"}},
        {Op::kAdd, {"Gone"}},
        {Op::kRemoveDir, {"Gone"}},
        {Op::kDisconnect, {"Gone"}}},
       {"A"}},
      {"disconnecting one of two roots drops only its keys",
       {{Op::kAdd, {"A"}},
        {Op::kAdd, {"B"}},
        {Op::kPause, {"A/Old", "B/x"}},
        {Op::kExclude, {"B/x/y.csv"}},
        {Op::kDisconnect, {"B"}}},
       {"A"},
       {"A/Old"}},
      {"disconnecting the only root drops the policy",
       {{Op::kAdd, {"A"}},
        {Op::kPause, {"A/Old"}},
        {Op::kExclude, {"A/Ex"}},
        {Op::kDisconnect, {"A"}}},
       {}},
      {"a pause list with a missing path pauses nothing",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Old", "A/missing", "A/Sub"}, &ErrInvalidPath}},
       {"A"}},
      {"a pause outside every root pauses nothing",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Old", "B/x"}, &ErrOutsideRoots}},
       {"A"}},
      {"a paused link is stored as its target",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/LinkToOld"}}},
       {"A"},
       {"A/Old"}},
      {"a path may be paused and excluded",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Both"}}, {Op::kExclude, {"A/Both"}}},
       {"A"},
       {"A/Both"},
       {"A/Both"}},
      {"a deleted paused folder can still be resumed",
       {{Op::kAdd, {"A"}},
        {Op::kPause, {"A/Tmp", "A/Sub"}},
        {Op::kRemoveDir, {"A/Tmp"}},
        {Op::kResume, {"A/Tmp"}}},
       {"A"},
       {"A/Sub"}},
      {"resuming a folder leaves a file paused on its own",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Old", "A/Old/2024/x.csv"}}, {Op::kResume, {"A/Old"}}},
       {"A"},
       {"A/Old/2024/x.csv"}},
      {"resuming what is not paused is no error",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Old"}}, {Op::kResume, {"A/Sub"}}},
       {"A"},
       {"A/Old"}},
      {"a resume list with a bad entry resumes nothing",
       {{Op::kAdd, {"A"}},
        {Op::kPause, {"A/Old"}},
        {Op::kResume, {"A/Old", "B"}, &ErrOutsideRoots}},
       {"A"},
       {"A/Old"}},
      {"resuming a missing path outside the roots reports the validation",
       {{Op::kAdd, {"A"}}, {Op::kResume, {"B/missing"}, &ErrInvalidPath}},
       {"A"}},
      {"resuming a denied path is refused",
       {{Op::kAdd, {"A"}}, {Op::kResume, {"A/.ssh"}, &ErrDeniedPath}},
       {"A"}},
      {"including undoes an exclusion",
       {{Op::kAdd, {"A"}}, {Op::kExclude, {"A/Ex", "A/Old"}}, {Op::kInclude, {"A/Ex"}}},
       {"A"},
       {},
       {"A/Old"}},
      {"a replacement with an excluded path outside its roots changes nothing",
       {{Op::kAdd, {"A"}},
        {Op::kPause, {"A/Old"}},
        {Op::kReplace, {"B"}, &ErrOutsideRoots, {}, {"A/Ex"}}},
       {"A"},
       {"A/Old"}},
      {"a replacement with a refused root changes nothing",
       {{Op::kAdd, {"A"}}, {Op::kReplace, {"B", "/etc"}, &ErrBlockedSystemRoot}},
       {"A"}},
      {"a replacement keeps the first of equal roots and resolves its paths",
       {{Op::kAdd, {"B"}},
        {Op::kReplace, {"A", "A/", "Reports", "reports"}, nullptr, {"A/LinkToOld"}, {"A/Ex"}}},
       {"A", "Reports", "reports"},
       {"A/Old"},
       {"A/Ex"}},
      {"an empty replacement clears everything",
       {{Op::kAdd, {"A"}}, {Op::kPause, {"A/Old"}}, {Op::kReplace, {}}},
       {}},
  };

  for (const auto& sc : scenarios) {
    // Adds the scenario's name to any failure below, as the same checks run for every row.
    SCOPED_TRACE(sc.name);
    // A scenario may delete folders; give each one a fresh copy of the tree.
    TearDown();
    // The fixture has already built a tree before the test body starts; the first pass throws that
    // one away as well.
    SetUp();
    Service svc;
    for (size_t i = 0; i < sc.steps.size(); ++i) {
      const Step& st = sc.steps[i];
      core::Error err;
      switch (st.op) {
        case Op::kAdd: {
          auto got = svc.AddRoot(At(st.a.at(0)));
          // AddRoot returns the stored root or an error; the root is checked later through
          // AuthorizedRoots, so just the error is carried to the common check.
          if (!got.ok()) err = got.error();
          break;
        }
        case Op::kDisconnect:
          err = svc.DisconnectRoot(At(st.a.at(0)));
          break;
        case Op::kPause:
          err = svc.PausePaths(All(st.a));
          break;
        case Op::kResume:
          err = svc.ResumePaths(All(st.a));
          break;
        case Op::kExclude:
          err = svc.ExcludePaths(All(st.a));
          break;
        case Op::kInclude:
          err = svc.IncludePaths(All(st.a));
          break;
        case Op::kReplace: {
          Strings roots;
          // An absolute root is passed as it stands, so that /etc reaches the check for system
          // folders instead of becoming a folder of the tree. The first character is read without
          // a test, so a root in a replacement step must not be empty.
          for (const auto& r : st.a) roots.push_back(r.front() == '/' ? r : At(r));
          err = svc.ReplacePrefs(roots, All(st.paused), All(st.excluded));
          break;
        }
        case Op::kRemoveDir:
          // Changes the disk behind the service's back. The service still holds the path, and the
          // next step has to find it by its text and its existing prefix.
          fs::remove_all(At(st.a.at(0)));
          break;
      }
      if (st.want == nullptr) {
        EXPECT_FALSE(err) << "step " << i << ": " << err.text();
      } else {
        // Matches the sentinel inside a wrapped error, since the service adds its own text around
        // it.
        EXPECT_TRUE(core::Is(err, *st.want)) << "step " << i << ": " << err.text();
      }
    }
    // AuthorizedRoots keeps the order of granting, so this comparison is not sorted, unlike the
    // one for the export below.
    EXPECT_EQ(svc.AuthorizedRoots(), All(sc.roots));
    ExportedPrefs exported = svc.ExportPrefs();
    // ExportPrefs sorts its copy of the roots, so the expected list is sorted in the same way.
    Strings sorted = All(sc.roots);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(exported.Roots, sorted);
    EXPECT_EQ(exported.PausedPaths, All(sc.paused));
    EXPECT_EQ(exported.ExcludedPaths, All(sc.excluded));
  }
}

// Pins the full wording, which core::Is in the scenarios does not look at. The calls before the
// first AddRoot run with no roots, and that decides which refusal is met first.
TEST_F(ServiceTest, ErrorTextsOfTheServicesOwnRefusals) {
  Service svc;
  // The blank is trimmed away, so this is refused before the path is looked up on disk.
  EXPECT_EQ(svc.DisconnectRoot(" ").text(),
            "localfs: invalid root directory: empty or malformed root path");
  // A blocked system root is reported as such. Other failures of CanonicalRoot are taken as a
  // folder that may be gone and are matched by text, which for a path that is no root would end
  // without an error.
  EXPECT_EQ(svc.DisconnectRoot("/").text(), "localfs: blocked system root directory: \"/\"");
  EXPECT_EQ(svc.ResumePaths({""}).text(), "localfs: invalid file path: empty or malformed path");
  // The denylist answers although there are no roots at all, so it comes before the check that a
  // path lies within one.
  EXPECT_EQ(svc.ResumePaths({"x/.git"}).text(),
            "localfs: path matched hard secret denylist: \"x/.git\"");
  // A exists, so the refusal comes from the empty list of roots and has a text of its own, without
  // the path.
  EXPECT_EQ(svc.PausePaths({At("A")}).text(),
            "localfs: path is outside authorized roots: no authorized roots");
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  EXPECT_EQ(svc.ResumePaths({At("B")}).text(),
            "localfs: path is outside authorized roots: \"" + At("B") + "\"");
  EXPECT_EQ(svc.ValidateContainedPath(At("A/f.csv")).value_or(""), At("A/f.csv"));
  // An empty list returns at once as a success, for adding and for removing.
  EXPECT_FALSE(svc.PausePaths({}));
  EXPECT_FALSE(svc.ResumePaths({}));
}

// Follows the order inside PickFolder: the context, then the callback, then the dialog's result,
// then AddRoot.
TEST_F(ServiceTest, PickFolder) {
  Service svc;
  auto [cancelled, cancel] = core::Context::WithCancel(core::Context());
  cancel();
  // Shows that a cancelled context stops the call before the user would see a dialog.
  bool called = false;
  FolderDialog dialog = [&](const core::Context&) -> core::Result<std::string> {
    called = true;
    return At("A");
  };
  EXPECT_TRUE(core::Is(svc.PickFolder(cancelled, dialog).error(), core::ErrCanceled));
  EXPECT_FALSE(called);
  // A null callback is refused with an error rather than called.
  EXPECT_EQ(svc.PickFolder(core::Context(), nullptr).error().text(),
            "localfs: invalid root directory: openDialog callback is nil");
  const core::Error dismissed = core::Error::New("dialog dismissed");
  auto refused =
      svc.PickFolder(core::Context(),
                     [&](const core::Context&) -> core::Result<std::string> { return dismissed; });
  // Compares identity and not just the kind: the dialog's error must come back unwrapped, so that
  // a caller can recognise a dismissal.
  EXPECT_TRUE(refused.error().SameAs(dismissed));
  EXPECT_EQ(svc.PickFolder(core::Context(), dialog).value_or(""), At("A"));
  EXPECT_EQ(svc.AuthorizedRoots(), Strings{At("A")});
}

// A/Both is in both sets to show how they combine. IsPaused answers false for an excluded path
// even when its key is in the paused set, whereas IsExcludedOrPaused asks both sets directly.
TEST_F(ServiceTest, PausedAndExcludedPredicates) {
  Service svc;
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  ASSERT_FALSE(svc.PausePaths({At("A/Old"), At("A/Both")}));
  ASSERT_FALSE(svc.ExcludePaths({At("A/Ex"), At("A/Both")}));
  struct Row {
    std::string path;
    bool paused, excluded, either;
  };
  // A key covers itself and what lies beneath it, up to a whole path component: A/Old covers
  // A/Old/2024/x.csv but not A/Older/x.csv, though the text "A/Old" starts both. The path need not
  // exist.
  const std::vector<Row> rows = {
      {At("A/Old/2024/x.csv"), true, false, true},
      {At("A/Old/"), true, false, true},
      {At("A/Old/missing/deeper.csv"), true, false, true},  // lexically beneath
      {At("A/LinkToOld/2024/x.csv"), true, false, true},    // reached through a link
      {At("A/Older/x.csv"), false, false, false},
      {At("A/old/2024/x.csv"), false, false, false},  // another folder here
      {At("A/Both"), false, true, true},              // exclusion wins
      {At("A/Ex/deep/gone.csv"), false, true, true},
      {At("A/f.csv"), false, false, false},
      {"  ", false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(svc.IsPaused(r.path), r.paused) << r.path;
    EXPECT_EQ(svc.IsExcluded(r.path), r.excluded) << r.path;
    EXPECT_EQ(svc.IsExcludedOrPaused(r.path), r.either) << r.path;
  }
}

TEST_F(ServiceTest, InventoryBeforeAnyScan) {
  Service svc;
  // B is granted before A so that the expected JSON shows the roots in grant order; sorted output
  // would put A first.
  ASSERT_TRUE(svc.AddRoot(At("B")).ok());
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  ASSERT_FALSE(svc.PausePaths({At("A/Old")}));
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(svc.InventorySnapshot())),
            "{\"roots\":[\"" + At("B") + "\",\"" + At("A") +
                "\"],\"folders\":[],\"files\":[],\"paused_paths\":[\"" + At("A/Old") +
                "\"],\"excluded_paths\":[],\"auto_skipped\":{\"denied_skipped\":0,"
                "\"cloud_placeholders_skipped\":0,\"temp_skipped\":0},"
                "\"watched_dir_cap_hit\":false,\"last_checked_at\":\"\",\"unavailable_roots\":[]}");
  // The zero time stands for "never checked" and becomes an empty string in the inventory.
  EXPECT_EQ(svc.LastCheckedAt(), core::Time{});
  // With nothing granted the lists must still be written as [] and not as null.
  Service empty;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(empty.InventorySnapshot())),
            "{\"roots\":[],\"folders\":[],\"files\":[],\"paused_paths\":[],\"excluded_paths\":[],"
            "\"auto_skipped\":{\"denied_skipped\":0,\"cloud_placeholders_skipped\":0,"
            "\"temp_skipped\":0},\"watched_dir_cap_hit\":false,\"last_checked_at\":\"\","
            "\"unavailable_roots\":[]}");
}

// A committed scan over both roots, as the scan stores it.
ScanCommit TwoRootScan(const std::string& a, const std::string& b, core::Time at) {
  auto file = [](const std::string& root, const std::string& rel, bool cloud = false) {
    IndexedEntry e;
    e.entry.Path = root + "/" + rel;
    e.entry.RelPath = rel;
    e.entry.RootPath = root;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so "f.csv" is its own name;
    // "x/y.csv" gives "y.csv".
    e.entry.Name = rel.substr(rel.rfind('/') + 1);
    e.entry.CloudOnly = cloud;
    return e;
  };
  auto dir = [](const std::string& root, const std::string& rel) {
    DirEntry d;
    // An empty relative path stands for the root folder itself, which a scan lists along with its
    // subfolders.
    d.Path = rel.empty() ? root : root + "/" + rel;
    d.RelPath = rel;
    d.RootPath = root;
    // The snapshot replaces this status with one worked out from the current policy, so a folder
    // stored as watching can still be shown as paused.
    d.Status = "watching";
    return d;
  };
  // startSeq is not assigned, so commitScan replays no root changes and ends no running scan;
  // these commits need no beginScan.
  ScanCommit c;
  c.roots = {a, b};
  c.dirs = {dir(a, ""), dir(a, "Old"), dir(b, ""), dir(b, "x")};
  // Six entries, of which three are fit to show. The "~$" name, the placeholder and the key file
  // are stored in the catalogue all the same and are left out when the snapshot is built.
  c.entries = {file(a, "f.csv"),       file(a, "Old/2024/x.csv"),
               file(a, "~$f.csv"),     file(a, "cloud.xlsx", true),
               file(a, "keys/id_rsa"), file(b, "x/y.csv")};
  // The counts are free numbers and do not follow from the entries: four denied files are reported
  // while one is listed. The inventory must pass them on and not count again.
  c.tempSkipped = 1;
  c.cloudPlaceholdersSkipped = 1;
  c.deniedSkipped = 4;
  c.completedAt = at;
  return c;
}

// Walks one service through its states: a full commit, one root less, no root, a new commit, a
// replaced policy and Clear. Each part starts from what the one before it left.
TEST_F(ServiceTest, InventoryAfterAScanAndItsNarrowing) {
  // The half second is there to show that the inventory's last-checked text is cut to whole
  // seconds.
  const core::Time at =
      core::Time(std::chrono::seconds(1772719629)) + std::chrono::milliseconds(500);
  Service svc([at] { return at; });
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  ASSERT_TRUE(svc.AddRoot(At("B")).ok());
  ASSERT_FALSE(svc.PausePaths({At("A/Old"), At("B/x")}));
  ASSERT_FALSE(svc.ExcludePaths({At("A/f.csv")}));
  // The scan covers exactly the roots already granted, so both paused keys and the excluded one
  // survive the commit.
  ServiceInternals::commitScan(svc, TwoRootScan(At("A"), At("B"), at));
  svc.SetWatchedDirCapHit(true);

  InventorySnapshot inv = svc.InventorySnapshot();
  // Placeholders, temporary and denied files are never listed; the rest carry their status.
  ASSERT_EQ(inv.Files.size(), 3u);
  // Files are sorted by the bytes of their path, and a capital O comes before a small f, so
  // A/Old/2024/x.csv is ahead of A/f.csv.
  EXPECT_EQ(inv.Files[0].Path, At("A/Old/2024/x.csv"));
  EXPECT_EQ(inv.Files[0].Status, "paused");
  EXPECT_EQ(inv.Files[0].ParentPath, At("A/Old/2024"));
  EXPECT_EQ(inv.Files[1].Path, At("A/f.csv"));
  EXPECT_EQ(inv.Files[1].Status, "excluded");
  EXPECT_EQ(inv.Files[2].Path, At("B/x/y.csv"));
  ASSERT_EQ(inv.Folders.size(), 4u);
  // Folders keep the order of the commit: A, A/Old, B, B/x. The key A/Old matches the second one
  // itself, and the root A above it stays watching.
  EXPECT_EQ(inv.Folders[1].Status, "paused");
  EXPECT_EQ(inv.Folders[0].Status, "watching");
  EXPECT_EQ(inv.LastCheckedAt, "2026-03-05T14:07:09Z");
  EXPECT_TRUE(inv.WatchedDirCapHit);

  // Disconnecting narrows the stored lists without a new scan: four folders become the two under
  // A, and of the shown files just B/x/y.csv goes.
  ASSERT_FALSE(svc.DisconnectRoot(At("B")));
  inv = svc.InventorySnapshot();
  EXPECT_EQ(inv.Roots, Strings{At("A")});
  EXPECT_EQ(inv.Folders.size(), 2u);
  EXPECT_EQ(inv.Files.size(), 2u);
  EXPECT_EQ(inv.PausedPaths, Strings{At("A/Old")});
  EXPECT_EQ(inv.AutoSkipped.DeniedSkipped, 4);  // the counts stay
  EXPECT_TRUE(inv.WatchedDirCapHit);

  // Removing the last root takes another path than narrowing: the counts and the cap flag are
  // reset too, but the time of the last scan is kept.
  ASSERT_FALSE(svc.DisconnectRoot(At("A")));
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(svc.InventorySnapshot())),
            "{\"roots\":[],\"folders\":[],\"files\":[],\"paused_paths\":[],\"excluded_paths\":[],"
            "\"auto_skipped\":{\"denied_skipped\":0,\"cloud_placeholders_skipped\":0,"
            "\"temp_skipped\":0},\"watched_dir_cap_hit\":false,"
            "\"last_checked_at\":\"2026-03-05T14:07:09Z\",\"unavailable_roots\":[]}");

  // A stored policy narrows the scanned state to its roots; Clear forgets the scan time too.
  ServiceInternals::commitScan(svc, TwoRootScan(At("A"), At("B"), at));
  // Narrowing to B leaves y.csv and the folders B and B/x. As one root remains, the skip counts of
  // the whole scan stay, which the check of TempSkipped shows.
  ASSERT_FALSE(svc.ReplacePrefs({At("B")}, {}, {}));
  inv = svc.InventorySnapshot();
  EXPECT_EQ(inv.Files.size(), 1u);
  EXPECT_EQ(inv.Folders.size(), 2u);
  EXPECT_EQ(inv.AutoSkipped.TempSkipped, 1);
  svc.Clear();
  EXPECT_EQ(svc.LastCheckedAt(), core::Time{});
  EXPECT_EQ(svc.InventorySnapshot().LastCheckedAt, "");
  // The clock was handed in when the service was made and is not part of what Clear resets.
  EXPECT_EQ(ServiceInternals::now(svc), at);
}

// The committed scan names A alone, so B stops being a root although nobody disconnected it, and
// the key B/x no longer lies under any root.
TEST_F(ServiceTest, CommittedScanDropsKeysOutsideItsRoots) {
  Service svc;
  ASSERT_TRUE(svc.AddRoot(At("A")).ok());
  ASSERT_TRUE(svc.AddRoot(At("B")).ok());
  ASSERT_FALSE(svc.PausePaths({At("A/Old"), At("B/x")}));
  ScanCommit c;
  c.roots = {At("A")};
  ServiceInternals::commitScan(svc, std::move(c));
  EXPECT_EQ(svc.ExportPrefs().PausedPaths, Strings{At("A/Old")});
}

// A rescan frees the catalogue it replaced after it returns, unless a reader still holds it, who
// reads it whole; a service ended at once waits for the freeing.
TEST_F(ServiceTest, ReplacedCatalogueIsFreedAfterTheScan) {
  // The second pass is the same sequence with a reader that keeps the first catalogue, so freeing
  // must be skipped.
  for (bool readerHolds : {false, true}) {
    auto svc = std::make_unique<Service>();
    ASSERT_FALSE(svc->ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
    // A weak pointer does not add to the use count. commitScan frees a replaced catalogue when it
    // is the last holder, and a shared pointer kept here would stop that in both passes.
    std::weak_ptr<const std::vector<IndexedEntry>> first = ServiceInternals::catalogue(*svc);
    std::optional<CatalogueView> view;
    // The view shares ownership of the list, so a later commit swaps the service's pointer without
    // touching what the view reads.
    if (readerHolds) view = svc->Catalogue();
    ASSERT_FALSE(svc->ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
    // Freeing runs on a thread of its own; without this join the next check could run before it is
    // done.
    ServiceInternals::waitForReclaim(*svc);
    EXPECT_EQ(first.expired(), !readerHolds);
    if (view) {
      ASSERT_EQ(view->FileCount(), 3u);
      // Freeing starts by overwriting entries with blank ones, so an empty path here would mean
      // that a list still in use was emptied.
      for (size_t i = 0; i < view->FileCount(); ++i) EXPECT_FALSE(view->File(i).Path.empty());
    }
    // Replaces the second catalogue, which no reader holds in either pass, so there is freeing
    // left to do when the service ends.
    ASSERT_FALSE(svc->ScanRoots(core::Context::Background(), {At("A")}, {}, nullptr));
    svc.reset();  // with the last replaced catalogue possibly still being freed
  }
}

TEST_F(ServiceTest, KeyHelpers) {
  EXPECT_EQ(normalizePolicyKey("/data/Sub/"), "/data/Sub");
  EXPECT_TRUE(sameNormalizedPath("/data/./sub", "/data/sub/"));
  EXPECT_FALSE(sameNormalizedPath("/Data", "/data"));

  // Two spellings of one folder and a third that differs in letter case. Deleting by key must take
  // both spellings and leave the third.
  std::set<std::string> set = {"/data/old", "/data/old/", "/data/Old"};
  EXPECT_TRUE(hasMatchingKey(set, "/data/./old"));
  deleteMatchingKey(set, "/data/old");
  EXPECT_EQ(set, std::set<std::string>{"/data/Old"});

  EXPECT_EQ(removeNestedRoots({"/a/b", "/a"}), Strings{"/a"});
  // Equal roots are not nested in each other, so both stay; dropping duplicates is left to the
  // caller.
  EXPECT_EQ(removeNestedRoots({"/a", "/a"}), (Strings{"/a", "/a"}));
  EXPECT_EQ(removeNestedRoots({"/a", "/a/b", "/x"}), (Strings{"/a", "/x"}));
  // /ab begins with the text /a but is not inside it.
  EXPECT_EQ(removeNestedRoots({"/a", "/ab"}), (Strings{"/a", "/ab"}));
  EXPECT_EQ(removeNestedRoots({"/a"}), Strings{"/a"});
  EXPECT_EQ(sortedMapKeys({}), Strings{});

  // A link whose further path is gone: the existing prefix resolves, the rest is kept.
  EXPECT_EQ(evalSymlinksExistingPrefix(At("A/LinkToOld/gone/file.csv")), At("A/Old/gone/file.csv"));
  EXPECT_EQ(evalSymlinksExistingPrefix(At("A/LinkToOld/2024")), At("A/Old/2024"));
  // No part below the top folder exists, so there is no link to resolve and the path comes back
  // unchanged.
  EXPECT_EQ(evalSymlinksExistingPrefix("/nonexistent-tessaron/x"), "/nonexistent-tessaron/x");
}

TEST(RecordsTest, JsonKeysAndTimes) {
  FileEntry e;
  e.Path = "/home/ana/R&D/Q3 <draft>.xlsx";
  e.RelPath = "Q3 <draft>.xlsx";
  e.RootPath = "/home/ana/R&D";
  e.Name = "Q3 <draft>.xlsx";
  e.Ext = ".xlsx";
  e.DirCluster = "R&D";
  e.Size = 4096;
  // A file's time keeps its fraction without trailing zeros, as .5Z, unlike the last-checked text
  // of the inventory.
  e.ModTime = core::Time(std::chrono::seconds(1772719629)) + std::chrono::milliseconds(500);
  e.IsSpreadsheet = true;
  e.RecencyScore = 0.66;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(e)),
            "{\"path\":\"/home/ana/R\\u0026D/Q3 \\u003cdraft\\u003e.xlsx\","
            "\"rel_path\":\"Q3 \\u003cdraft\\u003e.xlsx\",\"root_path\":\"/home/ana/R\\u0026D\","
            "\"name\":\"Q3 \\u003cdraft\\u003e.xlsx\",\"ext\":\".xlsx\","
            "\"dir_cluster\":\"R\\u0026D\",\"size\":4096,"
            "\"mod_time\":\"2026-03-05T14:07:09.5Z\",\"cloud_only\":false,"
            "\"is_spreadsheet\":true,\"recency_score\":0.66}");
  // Fields left alone show the defaults: a time that was never set is written as the first day of
  // year 1, and a whole score as 1 without a decimal point.
  InventoryFile f;
  f.RecencyScore = 1;
  f.Status = "watching";
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(f)),
            "{\"path\":\"\",\"rel_path\":\"\",\"root_path\":\"\",\"parent_path\":\"\","
            "\"name\":\"\",\"ext\":\"\",\"dir_cluster\":\"\",\"size\":0,"
            "\"mod_time\":\"0001-01-01T00:00:00Z\",\"cloud_only\":false,"
            "\"is_spreadsheet\":false,\"recency_score\":1,\"status\":\"watching\"}");
  DirEntry d;
  d.Path = "/r";
  d.Status = "paused";
  d.FileCount = 3;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(d)),
            "{\"path\":\"/r\",\"rel_path\":\"\",\"root_path\":\"\",\"parent_path\":\"\","
            "\"name\":\"\",\"status\":\"paused\",\"file_count\":3}");
}

}  // namespace
}  // namespace tessaron::localfs

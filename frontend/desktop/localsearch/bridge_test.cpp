// The local search bridge over real databases under a temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

namespace fs = std::filesystem;
using testing::RawDB;
using testing::TempHome;

// Checks the bridge from outside: which store it holds after a switch, what calls return while it
// is closed, whose name written rows carry, and what is left on disk after a sign-out. The tests
// create TempHome before the bridge, so the bridge is destroyed first and closes its files while
// the folder exists. leaveDatabase plays an earlier run. Hard links let the wipe tests read a
// file's bytes after its own name is gone. The spreadsheet tests use one granted file, one in an
// excluded folder and one outside the root.
const core::Context kBg = core::Context::Background();

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for an empty string as well, which is why the sign-out test first checks that something was
// read.
bool allZeros(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

// A database of the identity written by "an earlier run": opened, given a document, closed.
std::string leaveDatabase(std::string_view tenant, std::string_view subject,
                          std::string_view epoch) {
  auto s = testing::mustOpen({.TenantID = std::string(tenant),
                              .SubjectID = std::string(subject),
                              .ACLEpoch = std::string(epoch)});
  EXPECT_NE(s, nullptr);
  // EXPECT_NE records the failure but goes on, and ASSERT macros cannot be used in a function that
  // returns a value, so the null case needs its own way out.
  if (!s) return "";
  EXPECT_FALSE(s->UpsertBatch(kBg, {testing::makeItem("left")}));
  std::string path = s->DBPath();
  EXPECT_FALSE(s->Close());
  return path;
}

// Follows one bridge through a hit, a switch, a return to the former epoch and a refusal. The
// pointers in first are kept throughout to compare against.
TEST(LocalSearchBridge, EnsureOpenKeepsThePairOfOneIdentityAndSwitchesOnAnother) {
  TempHome home;
  LocalSearchBridge bridge;
  auto first = bridge.EnsureOpen(kBg, "t-1", "s-1", "v1:1:aaaa");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->store && first->indexer);
  EXPECT_TRUE(bridge.IsOpen());

  auto again = bridge.EnsureOpen(kBg, " t-1 ", "\ts-1 ", " v1:1:aaaa\n");
  ASSERT_TRUE(again.ok());
  // Equal pointers show that the blanks were trimmed before the identities were compared and that
  // nothing was reopened.
  EXPECT_EQ(again->store, first->store);
  EXPECT_EQ(again->indexer, first->indexer);

  // A new epoch closes the old store; the caller that still holds it gets ErrStoreClosed, and
  // its file stays.
  std::string oldPath = first->store->DBPath();
  auto next = bridge.EnsureOpen(kBg, "t-1", "s-1", "v1:2:bbbb");
  ASSERT_TRUE(next.ok());
  // The epoch alone differs, and that is enough for another file.
  EXPECT_NE(next->store->DBPath(), oldPath);
  EXPECT_TRUE(core::Is(first->store->Stats(kBg).error(), ErrStoreClosed));
  EXPECT_TRUE(fs::exists(oldPath));

  // The old epoch comes back to its own file.
  auto back = bridge.EnsureOpen(kBg, "t-1", "s-1", "v1:1:aaaa");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->store->DBPath(), oldPath);
  // The same file but a new object: the former store was closed at the switch and is not revived.
  // first still holds it, so its address cannot have been reused.
  EXPECT_NE(back->store, first->store);

  // Tenant and epoch may be blank; a blank subject is refused and changes nothing.
  EXPECT_TRUE(bridge.EnsureOpen(kBg, "", "s-2", "").ok());
  // Two blanks trim to an empty subject.
  auto refused = bridge.EnsureOpen(kBg, "t-1", "  ", "v1:1:aaaa");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(core::Is(refused.error(), ErrPermissionDenied));
  // The wrapped error's text comes first, then the detail, while core::Is above still recognises
  // the cause.
  EXPECT_EQ(refused.error().text(),
            "localsearch: permission denied: authenticated subject identity is required");
  // The pair of "s-2" is still there, because the refusal comes before anything is closed.
  EXPECT_TRUE(bridge.IsOpen());
}

// No call here carries an identity, so there is nothing to open a store for. Each must succeed
// with a zero or empty result.
TEST(LocalSearchBridge, ClosedBridgeCallsSucceedDoingNothing) {
  TempHome home;
  LocalSearchBridge bridge;
  auto stats = bridge.Stats(kBg);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->Documents, 0);
  EXPECT_EQ(stats->DBPath, "");
  auto n = bridge.TombstonePaths(kBg, {"/home/ana/Reports"});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  auto all = bridge.TombstoneAllLocalFiles(kBg);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, 0);
  EXPECT_FALSE(bridge.TombstoneFile(kBg, "/home/ana/a.txt"));
  EXPECT_FALSE(bridge.HandleWatchEvent(kBg, "localfs:dashboard-updated",
                                       core::Json{{"file_path", "/home/ana/a.xlsx"}}));
  EXPECT_FALSE(bridge.Close());
  EXPECT_FALSE(bridge.WipeOnSignOut());
  EXPECT_FALSE(bridge.IsOpen());
  // Nothing of the identity was created by any of them.
  EXPECT_FALSE(fs::exists(home.path("cache/Tessaron/localsearch")));
}

TEST(LocalSearchBridge, IndexRootsWithoutRootsOrServiceRunsOverNone) {
  TempHome home;
  LocalSearchBridge bridge;
  IndexReport report;
  // EnsureOpen succeeds first and only then does the indexer refuse the empty list, so the call
  // fails and yet leaves the bridge open.
  core::Error err = bridge.IndexRoots(kBg, "t", "s", "e", {}, &report);
  EXPECT_TRUE(core::Is(err, localfs::ErrNoRoots)) << err.text();
  EXPECT_TRUE(bridge.IsOpen());
}

TEST(LocalSearchBridge, MailIsWrittenAsTheCallerWhateverItNames) {
  TempHome home;
  LocalSearchBridge bridge;
  EmailInput mail;
  mail.MessageID = "<m1@example.com>";
  mail.From = "ana@example.com";
  mail.To = {"bo@example.com"};
  mail.Subject = "Quarterly plan";
  mail.Body = "The plan for the quarter.";
  // A foreign tenant and owner, which must not reach the database.
  mail.TenantID = "other-tenant";
  mail.OwnerSubjectID = "mallory";
  auto r = bridge.IndexEmail(kBg, " t-1 ", " s-1 ", "e", mail);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto stats = bridge.Stats(kBg);
  ASSERT_TRUE(stats.ok());
  // Reads the file directly, past the store's own queries, so the owner columns show what was
  // really written.
  RawDB db(stats->DBPath);
  EXPECT_EQ(db.rows("SELECT tenant_id, owner_subject_id FROM search_documents"),
            std::vector<std::string>{"t-1|s-1"});

  // An attachment is read by the indexer's extraction helpers, not in this process.
  auto pair = bridge.EnsureOpen(kBg, "t-1", "s-1", "e");
  // Same identity as the call above, so this is the pair IndexEmail uses and the counter read here
  // is the one it moves.
  ASSERT_TRUE(pair.ok());
  ASSERT_NE(pair->indexer->Extraction(), nullptr);
  // Only the difference is compared, so the test does not depend on what the first mail did.
  const int64_t before = pair->indexer->Extraction()->HelpersStarted();
  // A new id makes this a second message, not the first one again.
  mail.MessageID = "<m2@example.com>";
  mail.Attachments.push_back({.FileName = "notes.txt", .Content = "Budget review on Friday."});
  auto withAttachment = bridge.IndexEmail(kBg, "t-1", "s-1", "e", mail);
  ASSERT_TRUE(withAttachment.ok()) << withAttachment.error().text();
  EXPECT_EQ(withAttachment->AttachmentDocIDs.size(), 1u);
  // One attachment starts exactly one helper, and the count below shows that its text reached the
  // index.
  EXPECT_EQ(pair->indexer->Extraction()->HelpersStarted(), before + 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM search_chunks WHERE body LIKE '%Budget review%'"), 1);
}

TEST(LocalSearchBridge, PairClosedUnderARunningCallLivesUntilItReturns) {
  TempHome home;
  LocalSearchBridge bridge;
  auto pair = bridge.EnsureOpen(kBg, "t", "s", "e");
  ASSERT_TRUE(pair.ok());
  // Watches the store without keeping it alive, so expiry shows when the last real share is gone.
  std::weak_ptr<Store> weak = pair->store;
  ASSERT_FALSE(bridge.Close());
  EXPECT_FALSE(bridge.IsOpen());
  // The caller's share keeps the object; the store itself is closed.
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(core::Is(pair->store->Stats(kBg).error(), ErrStoreClosed));
  *pair = {};
  // Emptying the pair drops the caller's store and indexer together. Expiry proves that the closed
  // bridge kept no share of its own.
  EXPECT_TRUE(weak.expired());
}

TEST(LocalSearchBridge, WipeOnSignOutErasesEveryDatabaseOfThePersonAndNoOneElses) {
  TempHome home;
  // Left by an earlier run: two epochs of s-1, and another person's index.
  std::string earlier = leaveDatabase("t-1", "s-1", "v1:1:aaaa");
  std::string otherEpoch = leaveDatabase("t-1", "s-1", "v1:2:bbbb");
  std::string stranger = leaveDatabase("t-1", "s-9", "v1:1:aaaa");
  ASSERT_FALSE(earlier.empty());
  // A hard link is a second name for the same file. The wipe removes the first name, and the bytes
  // it left can still be read through this one.
  ASSERT_EQ(::link(earlier.c_str(), home.path("earlier-link").c_str()), 0);
  std::string strangerBefore = readAll(stranger);

  struct Case {
    const char* name;
    bool openFirst;   // open s-1 in this process, then wipe
    bool closeFirst;  // close before the wipe
    std::string signedIn;
  };
  // The three ways the bridge can learn the person: only from SignedInSubject, whose blanks must
  // be trimmed; from the open pair; and from the subject remembered after Close.
  for (const Case& c : {Case{"nothing open, signed in as s-1", false, false, " s-1 "},
                        Case{"open", true, false, ""}, Case{"closed before", true, true, ""}}) {
    SCOPED_TRACE(c.name);
    // The wipe of the round before erased this file, so it is written anew.
    earlier = leaveDatabase("t-1", "s-1", "v1:1:aaaa");
    // The link may still name the former, zeroed file, and link() refuses a name that exists.
    ASSERT_EQ(::unlink(home.path("earlier-link").c_str()), 0);
    ASSERT_EQ(::link(earlier.c_str(), home.path("earlier-link").c_str()), 0);
    LocalSearchBridge bridge({.SignedInSubject = [&] { return c.signedIn; }});
    if (c.openFirst) {
      // A third epoch, so the open store's file is not the one left earlier, and erasing only the
      // open one would not pass.
      auto pair = bridge.EnsureOpen(kBg, "t-1", "s-1", "v1:3:cccc");
      ASSERT_TRUE(pair.ok());
      ASSERT_FALSE(pair->store->UpsertBatch(kBg, {testing::makeItem("now")}));
      if (c.closeFirst) {
        ASSERT_FALSE(bridge.Close());
      }
    }
    ASSERT_FALSE(bridge.WipeOnSignOut());
    EXPECT_FALSE(bridge.IsOpen());
    // The folder that held the database must go as well, not just the file.
    EXPECT_FALSE(fs::exists(fs::path(earlier).parent_path()));
    EXPECT_FALSE(fs::exists(otherEpoch));
    std::string behind = readAll(home.path("earlier-link"));
    // Rules out a file merely cut to length 0: the old bytes must have been overwritten in place.
    EXPECT_FALSE(behind.empty());
    EXPECT_TRUE(allZeros(behind));
    EXPECT_EQ(readAll(stranger), strangerBefore) << "another person's index was touched";
  }
}

TEST(LocalSearchBridge, WipeWithAnOverriddenPathErasesThatFile) {
  TempHome home;
  std::string path = home.path("custom/index.sqlite");
  LocalSearchBridge bridge({.DBPathOverride = path});
  // Nothing made the folder "custom" beforehand, so opening has to create it.
  auto pair = bridge.EnsureOpen(kBg, "t", "s", "e");
  ASSERT_TRUE(pair.ok()) << pair.error().text();
  ASSERT_FALSE(pair->store->UpsertBatch(kBg, {testing::makeItem("a")}));
  ASSERT_EQ(::link(path.c_str(), home.path("link").c_str()), 0);
  // The path comes from the options, not from the subject, so the open store must erase it itself.
  ASSERT_FALSE(bridge.WipeOnSignOut());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(allZeros(readAll(home.path("link"))));
}

TEST(LocalSearchBridge, SpreadsheetRangesOnlyOfGrantedFilesOutsideExcludedFolders) {
  TempHome home;
  fs::create_directories(home.path("work/private"));
  std::ofstream(home.path("work/plan.csv")) << "name,amount\nana,3\nbo,4\n";
  std::ofstream(home.path("work/private/pay.csv")) << "name,amount\nana,9\n";
  std::ofstream(home.path("outside.csv")) << "name,amount\nana,1\n";
  auto svc = std::make_shared<localfs::Service>();
  ASSERT_TRUE(svc->AddRoot(home.path("work").string()).ok());
  // The excluded folder lies inside the granted root, so pay.csv passes the root check and only
  // the exclusion can refuse it.
  ASSERT_FALSE(svc->ExcludePaths({home.path("work/private").string()}));
  LocalSearchBridge bridge({.LocalFS = svc});

  // Rows count from 1 and the end is included. The header is row 1, so 2 to 3 gives ana and bo.
  auto range = bridge.OpenSpreadsheetRange(home.path("work/plan.csv").string(), "", 2, 3);
  ASSERT_TRUE(range.ok()) << range.error().text();
  EXPECT_EQ(range->Rows, (std::vector<std::vector<std::string>>{{"ana", "3"}, {"bo", "4"}}));
  EXPECT_FALSE(bridge.IsOpen()) << "a range needs no open store";

  auto excluded = bridge.OpenSpreadsheetRange(home.path("work/private/pay.csv").string(), "", 1, 2);
  ASSERT_FALSE(excluded.ok());
  EXPECT_TRUE(core::Is(excluded.error(), ErrPathDenied)) << excluded.error().text();
  auto outside = bridge.OpenSpreadsheetRange(home.path("outside.csv").string(), "", 1, 2);
  ASSERT_FALSE(outside.ok());
  // A different error from the excluded case, so a caller can tell a file that was never granted
  // from one held back.
  EXPECT_TRUE(core::Is(outside.error(), ErrPathOutsideRoots)) << outside.error().text();
}

TEST(LocalSearchBridge, OpeningReadsRowsOnlyOfGrantedFilesAndTracesAsTheCaller) {
  TempHome home;
  fs::create_directories(home.path("work/private"));
  std::ofstream(home.path("work/plan.csv")) << "name,amount\nana,3\nbo,4\n";
  std::ofstream(home.path("work/private/pay.csv")) << "name,amount\nana,9\n";
  std::ofstream(home.path("outside.csv")) << "name,amount\nana,1\n";
  auto svc = std::make_shared<localfs::Service>();
  ASSERT_TRUE(svc->AddRoot(home.path("work").string()).ok());
  ASSERT_FALSE(svc->ExcludePaths({home.path("work/private").string()}));
  LocalSearchBridge bridge({.LocalFS = svc});
  auto pair = bridge.EnsureOpen(kBg, "t1", "ann", "e1");
  ASSERT_TRUE(pair.ok()) << pair.error().text();
  std::vector<UpsertItem> items;
  for (const auto& [id, path] :
       std::vector<std::pair<std::string, fs::path>>{{"plan", home.path("work/plan.csv")},
                                                     {"pay", home.path("work/private/pay.csv")},
                                                     {"outside", home.path("outside.csv")}}) {
    // Written straight to the store, without the indexer's path checks, so it holds documents for
    // files the user does not grant. That is the state the check at opening has to deal with.
    UpsertItem it = testing::makeItem(id, 1, "ana amount");
    it.Document.DocKind = "spreadsheet";
    it.Document.FilePath = path.string();
    it.Document.Participants = {"Ana Ruiz"};
    items.push_back(std::move(it));
  }
  ASSERT_FALSE(pair->store->UpsertBatch(kBg, items));

  // The request's caller is replaced by the call's identity.
  auto plan = bridge.OpenContext(kBg, "t1", " ann ", "e1",
                                 {.DocID = "plan", .CallerSubjectID = "zed", .StartRow = 2});
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  ASSERT_TRUE(plan->SpreadsheetRange);
  // With StartRow 2 and no end given, both rows after the header come back.
  EXPECT_EQ(plan->SpreadsheetRange->Rows,
            (std::vector<std::vector<std::string>>{{"ana", "3"}, {"bo", "4"}}));
  for (const char* id : {"pay", "outside"}) {
    SCOPED_TRACE(id);
    auto got = bridge.OpenContext(kBg, "t1", "ann", "e1", {.DocID = id, .StartRow = 2});
    ASSERT_TRUE(got.ok()) << got.error().text();
    // A file that is not granted does not fail the opening: the document comes back without its
    // rows.
    EXPECT_FALSE(got->SpreadsheetRange);
  }
  // Another person opens an index of their own, which does not hold the document.
  auto other = bridge.OpenContext(kBg, "t1", "zed", "e1", {.DocID = "plan"});
  ASSERT_FALSE(other.ok());
  // The epoch and tenant are unchanged; the subject alone leads to another database, where "plan"
  // does not exist.
  EXPECT_TRUE(core::Is(other.error(), ErrNotFound)) << other.error().text();

  auto line =
      bridge.Timeline(kBg, "t1", "ann", "e1", {.Entity = "Ana Ruiz", .CallerSubjectID = "zed"});
  ASSERT_TRUE(line.ok()) << line.error().text();
  // One mention for each of the three documents naming Ana Ruiz. The excluded and outside ones
  // count too, since the timeline is given no check on files, unlike OpenContext.
  EXPECT_EQ(line->TotalMentions, 3);
  auto nobody = bridge.Timeline(kBg, "t1", " ", "e1", {.Entity = "Ana Ruiz"});
  ASSERT_FALSE(nobody.ok());
  // A blank subject is stopped in EnsureOpen, before the request is looked at.
  EXPECT_TRUE(core::Is(nobody.error(), ErrPermissionDenied));
}

}  // namespace
}  // namespace tessaron::localsearch

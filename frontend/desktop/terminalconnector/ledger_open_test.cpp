// Opening an account folder: the decision table over its files, the older journal's migration,
// the checks of the small files and the folder's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/desktop/terminalconnector/ledger_test_support.h"

namespace tessaron::terminalconnector {
namespace {

using testing::Read;
using testing::TempDir;

const core::Context kCtx;

std::string Fixture(std::string_view name) { return Read(fs::path(LEDGER_TESTDATA) / name); }

// ASSERT_FALSE returns only from this helper, which must therefore return void; a calling test
// carries on after a failure here.
void Write(const fs::path& p, std::string_view text) {
  ASSERT_FALSE(core::WriteFileAtomic(p, text));
}

// Built through the same JSON writer that loadLedger uses for the guard, so the tests can compare
// the file byte for byte.
std::string GuardOf(std::string_view id) {
  return core::WriteJsonOrNull(ToJson(LedgerGuard{.Version = 2, .LedgerID = std::string(id)}));
}

// Each case prepares the folder the way an earlier run, a crash or another hand left it.
struct Case {
  std::string name;
  std::function<void(const TempDir&)> setup;
  core::Error want;  // empty: opened
  // Passed to openLedger as it stands, except for the marker "from the guard", which the test
  // replaces with the real identifier.
  std::vector<std::string> expected = {};
};

// A ledger made, changed by `change`, closed, and its guard or backup treated by `after`.
void Made(const TempDir& d, const std::function<void(Ledger&)>& change = nullptr) {
  auto l = testing::Open(d.path());
  ASSERT_TRUE(l);
  if (change) change(*l);
  ASSERT_FALSE(l->Close());
}

// Each row gets a new folder, is set up, and is opened once. A refused row must leave the guard
// file and the store's presence as they were. An opened row must also reopen by its identifier and
// refuse a different one.
TEST(LedgerOpenTest, TheDecisionTableOverTheFolder) {
  // The setups capture this string by reference, so it has to outlive the table.
  const std::string legacy = Fixture("legacy_journal.json");
  const std::vector<Case> cases = {
      {"an empty folder", [](const TempDir&) {}, {}},
      {"an older journal", [&](const TempDir& d) { Write(d / kGuardFile, legacy); }, {}},
      {"an older journal and its equal copy",
       [&](const TempDir& d) {
         Write(d / kGuardFile, legacy);
         Write(d / kBackupFile, legacy);
       },
       {}},
      {"an older journal and a copy that differs",
       [&](const TempDir& d) {
         Write(d / kGuardFile, legacy);
         // The added space leaves the JSON's meaning alone, so only a byte comparison can tell the
         // two apart.
         Write(d / kBackupFile, legacy + " ");
       },
       ErrMetadataUnavailable},
      {"a copy without a journal", [&](const TempDir& d) { Write(d / kBackupFile, legacy); },
       ErrMetadataUnavailable},
      {"a guard without a store",
       [](const TempDir& d) { Write(d / kGuardFile, GuardOf(core::NewUuidV4().String())); },
       ErrMetadataUnavailable},
      {"a ready store without a guard",
       [](const TempDir& d) {
         Made(d);
         // Leaves what a crash between the migration's commit and the writing of the guard would
         // leave: a store that is ready and empty.
         fs::remove(d / kGuardFile);
       },
       {}},
      {"a store without a guard that holds sessions",
       [](const TempDir& d) {
         Made(d,
              [](Ledger& l) { ASSERT_TRUE(l.PrepareCreate(kCtx, testing::NewSession(1)).ok()); });
         // The same gap as above, but the store now holds a session, which no interrupted first
         // start can explain.
         fs::remove(d / kGuardFile);
       },
       ErrMetadataUnavailable},
      {"a migrated ledger whose copy is gone",
       [&](const TempDir& d) {
         Write(d / kGuardFile, legacy);
         Made(d);
         // The guard and the store still agree; it is the store's legacy mark that makes
         // ledgerMigrate ask for the copy.
         fs::remove(d / kBackupFile);
       },
       ErrMetadataUnavailable},
      {"a guard naming another ledger",
       [](const TempDir& d) {
         Made(d);
         // The new guard is well formed, so the refusal comes from openLedgerDB, where the stored
         // identifier differs.
         Write(d / kGuardFile, GuardOf(core::NewUuidV4().String()));
       },
       ErrMetadataUnavailable},
      {"a guard with a member too many",
       [](const TempDir& d) {
         Made(d);
         // The version and the identifier are both acceptable, and only the extra member makes the
         // decoding fail. As the version reads as 2, the error is the one for a bad guard.
         Write(d / kGuardFile,
               R"({"version":2,"ledger_id":")" + core::NewUuidV4().String() + R"(","extra":1})");
       },
       ErrMetadataUnavailable},
      {"a store that is a link",
       [](const TempDir& d) {
         Made(d);
         fs::rename(d / kStoreFile, d / "elsewhere.db");
         // The store behind the link is whole, so nothing but the link itself can cause the
         // refusal.
         fs::create_symlink(d / "elsewhere.db", d / kStoreFile);
       },
       ErrMetadataUnavailable},
      {"a guard that is a link",
       [](const TempDir& d) {
         Made(d);
         fs::rename(d / kGuardFile, d / "elsewhere.json");
         fs::create_symlink(d / "elsewhere.json", d / kGuardFile);
       },
       ErrMetadataUnavailable},
      {"an empty store file",
       [](const TempDir& d) {
         Made(d);
         // SQLite would open a file of zero bytes as a new database, so loadLedger has to refuse
         // it by its size.
         Write(d / kStoreFile, "");
       },
       ErrMetadataUnavailable},
      {"an expected ledger that is there",
       [](const TempDir& d) { Made(d); },
       {},
       {"from the guard"}},
      {"an expected ledger where there is none",
       [](const TempDir&) {},
       ErrMetadataUnavailable,
       {"0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    c.setup(d);
    std::vector<std::string> expected = c.expected;
    // The identifier is made during the setup and cannot stand in the table, so it is read from
    // the guard here.
    if (!expected.empty() && expected[0] == "from the guard") {
      LedgerGuard g;
      ASSERT_FALSE(ledgerDecode(Read(d / kGuardFile), &g));
      expected[0] = g.LedgerID;
    }
    // Taken after the setup and before the opening; it later shows both that a refusal changed
    // nothing and which migration mark to expect.
    const std::string journalBefore = Read(d / kGuardFile);
    // symlink_status reports on the link itself, so a store that is a link counts as present.
    const bool storeBefore = fs::exists(fs::symlink_status(d / kStoreFile));
    auto l = openLedger(d.path(), expected);
    if (c.want) {
      EXPECT_TRUE(l.error().SameAs(c.want)) << c.name << ": " << l.error().text();
      // A refusal changes nothing that was there and makes no store.
      EXPECT_EQ(Read(d / kGuardFile), journalBefore) << c.name;
      EXPECT_EQ(fs::exists(fs::symlink_status(d / kStoreFile)), storeBefore) << c.name;
      continue;
    }
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error().text();
    EXPECT_TRUE(ledgerIdentifier((*l)->ID())) << c.name;
    // Holds for each kind of start: a new folder gains a guard, an older journal is replaced by
    // one, and an existing guard stays the same.
    EXPECT_EQ(Read(d / kGuardFile), GuardOf((*l)->ID())) << c.name;
    std::string migration = *ledgerMeta(**l, kCtx, "migration");
    // Rows that started from a guard or from nothing were all first made without a journal, so
    // they carry the fresh mark.
    EXPECT_EQ(migration, journalBefore == legacy ? kMigrationLegacy : kMigrationFresh) << c.name;
    if (journalBefore == legacy) {
      EXPECT_EQ(Read(d / kBackupFile), legacy) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((d / kStoreFile).c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    const std::string id = (*l)->ID();
    // The folder stays locked while the ledger is open, so it must be closed before the next
    // opening can succeed.
    ASSERT_FALSE((*l)->Close());
    // Opened once, the folder opens again by the identifier its guard names, and by no other.
    auto again = openLedger(d.path(), {id});
    EXPECT_TRUE(again.ok()) << c.name << ": " << again.error().text();
    if (again.ok()) {
      // Closed again so that the refusal below comes from the wrong identifier and not from the
      // held lock.
      EXPECT_FALSE((*again)->Close());
    }
    EXPECT_TRUE(
        openLedger(d.path(), {core::NewUuidV4().String()}).error().SameAs(ErrMetadataUnavailable))
        << c.name;
  }
}

TEST(LedgerOpenTest, AnOlderJournalIsCarriedOverWithEveryRecord) {
  TempDir d;
  const std::string legacy = Fixture("legacy_journal.json");
  Write(d / kGuardFile, legacy);
  auto l = testing::Open(d.path());
  ASSERT_TRUE(l);
  auto running = l->Session(kCtx, "0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10");
  ASSERT_TRUE(running.ok());
  // The fixture's session was still active, so the import turned it into a lost one; its PID and
  // creation time are carried over unchanged.
  EXPECT_EQ(running->State, kStateLost);
  EXPECT_FALSE(running->ExitCode || running->ExitedAt);
  EXPECT_TRUE(running->OutputIncomplete);
  EXPECT_EQ(running->PID, 4242);
  EXPECT_EQ(core::FormatRFC3339Nano(running->CreatedAt), "2024-11-05T09:00:00.5Z");
  auto exited = l->Session(kCtx, "5e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b");
  ASSERT_TRUE(exited.ok());
  // A session that had already ended keeps its state and exit code. Its output is still marked
  // incomplete, as for every imported session.
  EXPECT_EQ(exited->State, kStateExited);
  EXPECT_EQ(exited->ExitCode, 2);
  EXPECT_TRUE(exited->ObservationBlocked && exited->OutputIncomplete);

  auto receipt = l->Effect(kCtx, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(receipt->Action, kActionInput);
  EXPECT_EQ(receipt->State, kOutcomeDelivered);
  EXPECT_EQ(receipt->Bytes, 12);
  // The import takes the owner from the receipt's session; both sessions in the fixture share one
  // owner.
  EXPECT_EQ(receipt->Owner, running->Owner);
  // This is the running session's operation id, under which the import made a create record.
  auto creation = l->Effect(kCtx, "7d3f0b4a-1c2e-4f5a-8b6c-9d0e1f2a3b4c");
  ASSERT_TRUE(creation.ok());
  EXPECT_EQ(creation->Action, kActionCreate);
  EXPECT_EQ(creation->AcceptedAt, running->CreatedAt);
  // Nothing of the older run is active, and a repeated input is answered from its record.
  EXPECT_TRUE(l->RecoverActive(kCtx)->empty());
  LedgerOperation again = *receipt;
  // The repeat looks as it would before delivery, with an unknown outcome and no bytes, unlike the
  // stored record with its 12 delivered bytes. It must still be recognised by PrepareEffect.
  again.State = std::string(kOutcomeUnknown);
  again.Bytes = 0;
  EXPECT_TRUE(l->PrepareEffect(kCtx, again)->Existing);
  auto page = l->PageSessions(kCtx, "", 0, running->Owner);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->Sessions.size(), 2u);
  EXPECT_EQ(page->Sessions[0].ID, running->ID);  // the newer one first
}

// Each text is the good fixture with one thing spoiled, apart from the one that is no JSON at all.
// All of them are refused while the journal is read and checked, which is before the copy or the
// store is made.
TEST(LedgerOpenTest, AnOlderJournalThatDoesNotReadIsRefusedAndNothingIsWritten) {
  const std::string legacy = Fixture("legacy_journal.json");
  // Changes the first occurrence only. If the fixture no longer holds the text, find gives npos
  // and replace throws, so a stale case cannot pass by leaving the journal unspoiled.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = legacy;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The escaped name decodes to "pid", so repeated names have to be compared after decoding. The
  // receipt and session cases change a single id and leave the JSON valid, which puts them to
  // validateLedgerLegacy.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a repeated member name", replaced(R"("pid": 4242,)", R"("pid": 4242, "pid": 1,)")},
      {"a repeated name once its escapes are read",
       replaced(R"("pid": 4242,)", R"("pid": 4242, "\u0070id": 1,)")},
      {"an unknown member", replaced(R"("pid": 4242,)", R"("pid": 4242, "tty": 1,)")},
      {"trailing text", legacy + "{}"},
      {"a receipt whose id is not its key",
       replaced(R"("id": "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")",
                R"("id": "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6e")")},
      {"a receipt of no session",
       replaced(R"("session_id": "5e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b")",
                R"("session_id": "5e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4c")")},
      {"a session twice", replaced(R"("id": "5e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b")",
                                   R"("id": "0b9c6a4e-34d1-4c1e-9a43-5a8e2d5f7c10")")},
      {"an invalid session", replaced(R"("state": "exited")", R"("state": "paused")")},
      {"a version of a string", replaced(R"("version": 1)", R"("version": "1")")},
      {"an unknown version", replaced(R"("version": 1)", R"("version": 3)")},
      {"no version", replaced(R"("version": 1,)", "")},
      {"not JSON", "version: 1"},
      {"a byte-order mark", "\xEF\xBB\xBF" + legacy},
  };
  for (const auto& [name, content] : cases) {
    TempDir d;
    Write(d / kGuardFile, content);
    auto l = openLedger(d.path(), {});
    EXPECT_TRUE(l.error().SameAs(ErrInvalidRequest)) << name << ": " << l.error().text();
    EXPECT_FALSE(fs::exists(d / kBackupFile) || fs::exists(d / kStoreFile)) << name;
    EXPECT_EQ(Read(d / kGuardFile), content) << name;
  }
}

TEST(LedgerOpenTest, ArgumentsAndTheFolder) {
  TempDir d;
  std::string id = core::NewUuidV4().String();
  EXPECT_TRUE(openLedger("relative/folder", {}).error().SameAs(ErrInvalidRequest));
  // Two identifiers are refused by their number, even when they are equal.
  EXPECT_TRUE(openLedger(d.path(), {id, id}).error().SameAs(ErrInvalidRequest));
  EXPECT_TRUE(openLedger(d.path(), {"not-a-uuid"}).error().SameAs(ErrInvalidRequest));
  // A folder that is expected to hold a ledger is not made anew.
  EXPECT_TRUE(openLedger(d / "gone", {id}).error().SameAs(ErrMetadataUnavailable));
  EXPECT_FALSE(fs::exists(d / "gone"));
  // A missing one is made, private, parents and all.
  auto made = testing::Open(d / "a" / "b");
  // This ledger stays open to the end of the test, and its lock is what refuses the second opening
  // at the bottom.
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::status(d / "a" / "b").permissions(), fs::perms::owner_all);
  fs::create_symlink(d / "a" / "b", d / "link");
  // The link leads to a good folder, but lstat sees the link and refuses it before the lock is
  // tried.
  EXPECT_TRUE(openLedger(d / "link", {}).error().SameAs(ErrMetadataUnavailable));
  Write(d / "file", "x");
  EXPECT_TRUE(openLedger(d / "file", {}).error().SameAs(ErrMetadataUnavailable));
  // The held folder refuses a second opening at once.
  EXPECT_TRUE(openLedger(d / "a" / "b", {}).error().SameAs(ErrMetadataUnavailable));
}

TEST(LedgerOpenTest, SmallFilesAreReadWithinTheirBound) {
  TempDir d;
  // A missing file is a result, not an error: loadLedger reads the present flag to tell an empty
  // folder from a broken one.
  EXPECT_FALSE(ledgerReadFile(d / "missing")->present);
  Write(d / "limit", std::string(kLedgerFileLimit, ' '));
  auto at = ledgerReadFile(d / "limit");
  ASSERT_TRUE(at.ok());
  EXPECT_TRUE(at->present);
  EXPECT_EQ(at->content.size(), kLedgerFileLimit);
  // One byte more than the accepted file above, which fixes the limit as inclusive.
  Write(d / "over", std::string(kLedgerFileLimit + 1, ' '));
  EXPECT_TRUE(ledgerReadFile(d / "over").error().SameAs(ErrMetadataUnavailable));
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the read
  // must refuse it without waiting.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(ledgerReadFile(d / "fifo").error().SameAs(ErrMetadataUnavailable));
  fs::create_directory(d / "folder");
  EXPECT_TRUE(ledgerReadFile(d / "folder").error().SameAs(ErrMetadataUnavailable));

  // A replaced file is whole, private and leaves no temporary file behind.
  ASSERT_FALSE(ledgerAtomicFile(d / "small.json", "{}"));
  EXPECT_EQ(Read(d / "small.json"), "{}");
  EXPECT_EQ(fs::status(d / "small.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& e : fs::directory_iterator(d.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(kTempPrefix)) << e.path();
  }
  // The parent folder is missing, and the write reports an error instead of making it.
  EXPECT_TRUE(ledgerAtomicFile(d / "no-folder" / "x.json", "{}"));
}

TEST(LedgerOpenTest, TheJsonChecksBoundDepthSizeAndNames) {
  // nested(2) gives "[[1]]": the outer array is at depth 0, the inner one at depth 1 and the
  // number at depth 2. The limit is therefore met by a value inside 16 arrays.
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  auto array = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s + "]";
  };
  // object(2) gives {"0":0,"1":0}. The names differ, so an object that is too large can fail only
  // by its number of entries and not by a repeated name.
  auto object = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    return s + "}";
  };
  // The array and object rows stand on both sides of the limit. A name may recur in a nested
  // object but not within one object, also when one spelling uses an escape. The row with a zero
  // byte gives its length of 3, because a plain literal would stop at that byte.
  const std::vector<std::pair<std::string, bool>> cases = {
      {nested(16), true},
      {nested(17), false},  // the 1 is at depth 17
      {std::string(16, '[') + std::string(16, ']'), true},
      {std::string(17, '[') + std::string(17, ']'), true},  // the innermost array is at depth 16
      {std::string(18, '[') + std::string(18, ']'), false},
      {array(kLedgerJSONEntries), true},
      {array(kLedgerJSONEntries + 1), false},
      {object(kLedgerJSONEntries), true},
      {object(kLedgerJSONEntries + 1), false},
      {R"({"a":1,"b":{"a":2}})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"\u0061":2})", false},
      {" {} \n\t", true},
      {"{} {}", false},
      {"{}x", false},
      {"", false},
      {std::string("{}\0", 3), false},
      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& [text, ok] : cases) {
    // The largest inputs run to thousands of characters or fewer depending on the limit, so the
    // message shows just the first 60.
    EXPECT_EQ(ledgerUniqueJSON(text), ok) << text.substr(0, 60);
  }
}

}  // namespace
}  // namespace tessaron::terminalconnector

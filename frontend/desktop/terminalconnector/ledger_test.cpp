// The ledger's rules over a real store file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>

#include "frontend/desktop/terminalconnector/ledger_test_support.h"

namespace tessaron::terminalconnector {
namespace {

using testing::NewEffect;
using testing::NewSession;
using testing::Owner;
using testing::TempDir;

const core::Context kCtx;

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger_ = testing::Open(dir_.path());
    ASSERT_TRUE(ledger_);
  }

  Session Started(int n, const Scope& owner = Owner()) {
    Session s = NewSession(n, owner);
    auto p = ledger_->PrepareCreate(kCtx, s);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return s;
  }

  // A session that has already ended, so it counts against no limit.
  Session Ended(int n, const Scope& owner = Owner()) {
    Session s = Started(n, owner);
    s.State = std::string(kStateFailed);
    EXPECT_FALSE(ledger_->PutSession(kCtx, s));
    return s;
  }

  // Runs SQL against the store from a connection of its own, as another program could.
  void Tamper(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / kStoreFile).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  TempDir dir_;
  std::unique_ptr<Ledger> ledger_;
};

TEST_F(LedgerTest, ConflictsOfRepeatedIdentifiers) {
  Session s = Started(1);
  Session running = s;
  running.State = std::string(kStateRunning);
  running.PID = 77;
  ASSERT_FALSE(ledger_->PutSession(kCtx, running));
  LedgerOperation input = NewEffect(s);
  ASSERT_FALSE(ledger_->PrepareEffect(kCtx, input).error());
  LedgerOperation delivered = input;
  delivered.State = std::string(kOutcomeDelivered);
  delivered.Bytes = 5;

  struct Case {
    std::string name;
    std::function<core::Error()> call;
    core::Error want;  // empty: accepted
  };
  auto create = [&](Session c) {
    return [this, c] { return ledger_->PrepareCreate(kCtx, c).error(); };
  };
  auto prepare = [&](LedgerOperation o) {
    return [this, o] { return ledger_->PrepareEffect(kCtx, o).error(); };
  };
  auto put = [&](LedgerOperation o) { return [this, o] { return ledger_->PutEffect(kCtx, o); }; };
  auto with = [](auto record, auto change) {
    change(record);
    return record;
  };
  const std::vector<Case> cases = {
      {"create: same operation, another session",
       create(with(NewSession(2), [&](Session& c) { c.OperationID = s.OperationID; })),
       ErrInvalidRequest},
      {"create: same operation, another owner",
       create(with(s, [](Session& c) { c.Owner = Owner("other"); })), ErrSessionUnavailable},
      {"create: the session identifier taken by its owner",
       create(with(NewSession(2), [&](Session& c) { c.ID = s.ID; })), ErrInvalidRequest},
      {"create: the session identifier taken by another owner",
       create(with(NewSession(2, Owner("other")), [&](Session& c) { c.ID = s.ID; })),
       ErrSessionUnavailable},
      {"create: the operation identifier of an input",
       create(with(NewSession(2), [&](Session& c) { c.OperationID = input.ID; })),
       ErrInvalidRequest},
      {"create: not starting", create(running), ErrInvalidRequest},
      {"create: a malformed identifier",
       create(with(NewSession(2), [](Session& c) { c.ID = "x"; })), ErrInvalidRequest},
      {"effect: a create",
       prepare(
           with(NewEffect(s), [](LedgerOperation& o) { o.Action = std::string(kActionCreate); })),
       ErrInvalidRequest},
      {"effect: recorded as delivered", prepare(delivered), ErrInvalidRequest},
      {"effect: same identifier, another action",
       prepare(with(input, [](LedgerOperation& o) { o.Action = std::string(kActionResize); })),
       ErrInvalidRequest},
      {"effect: same identifier, another session",
       prepare(with(input, [&](LedgerOperation& o) { o.SessionID = Started(3).ID; })),
       ErrInvalidRequest},
      {"effect: another owner's session",
       prepare(with(NewEffect(s), [](LedgerOperation& o) { o.Owner = Owner("other"); })),
       ErrSessionUnavailable},
      {"effect: an unknown session",
       prepare(with(NewEffect(s),
                    [](LedgerOperation& o) { o.SessionID = core::NewUuidV4().String(); })),
       ErrSessionUnavailable},
      {"outcome: more bytes, still unknown",
       put(with(input, [](LedgerOperation& o) { o.Bytes = 3; })),
       {}},
      {"outcome: fewer bytes", put(with(input, [](LedgerOperation& o) { o.Bytes = 2; })),
       ErrInvalidRequest},
      {"outcome: delivered", put(delivered), {}},
      {"outcome: the delivered record again", put(delivered), {}},
      {"outcome: delivered again with other bytes",
       put(with(delivered, [](LedgerOperation& o) { o.Bytes = 6; })), ErrInvalidRequest},
      {"outcome: delivered back to unknown",
       put(with(delivered, [](LedgerOperation& o) { o.State = std::string(kOutcomeUnknown); })),
       ErrInvalidRequest},
      {"outcome: another acceptance time",
       put(with(delivered, [](LedgerOperation& o) { o.AcceptedAt += std::chrono::seconds(1); })),
       ErrInvalidRequest},
      {"outcome: another owner",
       put(with(delivered, [](LedgerOperation& o) { o.Owner = Owner("other"); })),
       ErrSessionUnavailable},
      {"outcome: never prepared", put(NewEffect(s)), ErrSessionUnavailable},
      {"outcome: past the input limit",
       put(with(delivered, [](LedgerOperation& o) { o.Bytes = kMaxEffectBytes + 1; })),
       ErrInvalidRequest},
  };
  for (const Case& c : cases) {
    core::Error got = c.call();
    if (c.want) {
      EXPECT_TRUE(got.SameAs(c.want)) << c.name << ": " << got.text();
    } else {
      EXPECT_FALSE(got) << c.name << ": " << got.text();
    }
  }

  // Repeats are answered from the record, whatever it holds by now.
  auto again = ledger_->PrepareCreate(kCtx, s);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Existing);
  EXPECT_EQ(again->Session.PID, 77);
  EXPECT_EQ(again->Session.State, kStateRunning);
  auto repeated = ledger_->PrepareEffect(kCtx, input);
  ASSERT_TRUE(repeated.ok());
  EXPECT_TRUE(repeated->Existing);
  EXPECT_EQ(repeated->Operation.State, kOutcomeDelivered);
  EXPECT_EQ(repeated->Operation.Bytes, 5);
  auto creation = ledger_->Effect(kCtx, s.OperationID);
  ASSERT_TRUE(creation.ok());
  EXPECT_EQ(creation->Action, kActionCreate);
  EXPECT_EQ(creation->State, kOutcomeUnknown);
  EXPECT_EQ(creation->AcceptedAt, s.CreatedAt);
}

TEST_F(LedgerTest, TransitionsOfAStoredSession) {
  using State = std::string_view;
  struct Case {
    std::string name;
    State from;
    bool fromExited;  // the stored record has an exit time
    std::optional<int64_t> fromCode;
    std::function<void(Session&)> change;
    bool allowed;
    bool activeAfter;
  };
  auto to = [](State state, bool exited = false, std::optional<int64_t> code = {}) {
    return [=](Session& s) {
      s.State = std::string(state);
      s.ExitedAt.reset();
      if (exited) s.ExitedAt = s.CreatedAt + std::chrono::seconds(5);
      s.ExitCode = code;
    };
  };
  const std::vector<Case> cases = {
      {"starting to running", kStateStarting, false, {}, to(kStateRunning), true, true},
      {"running to closed", kStateRunning, false, {}, to(kStateClosed), true, true},
      {"closed gains its exit time",
       kStateClosed,
       false,
       {},
       to(kStateClosed, true, 0),
       true,
       false},
      {"running to exited", kStateRunning, false, {}, to(kStateExited, true, 3), true, false},
      {"closing back to running", kStateClosed, false, {}, to(kStateRunning), true, true},
      {"exited back to running", kStateExited, true, 3, to(kStateRunning), false, false},
      {"closed with exit time back to closed without", kStateClosed, true, 0,
       to(kStateClosed, false, 0), false, false},
      {"exited to lost", kStateExited, true, 3, to(kStateLost, true, 3), true, false},
      {"ended, its exit code dropped", kStateExited, true, 3, to(kStateExited, true), false, false},
      {"ended, its exit code changed", kStateExited, true, 3, to(kStateExited, true, 4), false,
       false},
      {"failed to unknown", kStateFailed, false, {}, to(kStateUnknown), true, false},
      {"the process identifier changed",
       kStateRunning,
       false,
       {},
       [](Session& s) { s.PID = 2; },
       false,
       true},
      {"the creation time changed",
       kStateRunning,
       false,
       {},
       [](Session& s) { s.CreatedAt += std::chrono::nanoseconds(1); },
       false,
       true},
      {"the operation changed",
       kStateRunning,
       false,
       {},
       [](Session& s) { s.OperationID = core::NewUuidV4().String(); },
       false,
       true},
      {"another owner",
       kStateRunning,
       false,
       {},
       [](Session& s) { s.Owner = Owner("other"); },
       false,
       true},
      {"an unknown state",
       kStateRunning,
       false,
       {},
       [](Session& s) { s.State = "paused"; },
       false,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Session s = Started(++n);
    s.PID = 1;
    s.State = std::string(c.from);
    if (c.fromExited) s.ExitedAt = s.CreatedAt + std::chrono::seconds(5);
    s.ExitCode = c.fromCode;
    ASSERT_FALSE(ledger_->PutSession(kCtx, s)) << c.name;
    Session next = s;
    c.change(next);
    core::Error err = ledger_->PutSession(kCtx, next);
    EXPECT_EQ(!err, c.allowed) << c.name << ": " << err.text();
    Session stored = *ledger_->Session(kCtx, s.ID);
    EXPECT_EQ(core::WriteJsonOrNull(ToJson(stored)),
              core::WriteJsonOrNull(ToJson(c.allowed ? next : s)))
        << c.name;
    EXPECT_EQ(IsActive(stored), c.activeAfter) << c.name;
  }
  EXPECT_TRUE(ledger_->PutSession(kCtx, NewSession(99)).SameAs(ErrSessionUnavailable));
}

TEST_F(LedgerTest, SixtyFourActiveSessionsAndNoMore) {
  std::vector<Session> active;
  for (int i = 0; i < kMaxActiveSessions; ++i) active.push_back(Started(i));
  Session extra = NewSession(100);
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, extra).error().SameAs(ErrInputBusy));
  EXPECT_TRUE(ledger_->Session(kCtx, extra.ID).error().SameAs(ErrSessionUnavailable));
  EXPECT_TRUE(ledger_->Effect(kCtx, extra.OperationID).error().SameAs(ErrSessionUnavailable));
  // A repeat of a recorded creation is answered even at the limit.
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, active[0])->Existing);

  Session ended = active[5];
  ended.State = std::string(kStateFailed);
  ASSERT_FALSE(ledger_->PutSession(kCtx, ended));
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, extra).ok());
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, NewSession(101)).error().SameAs(ErrInputBusy));
}

TEST_F(LedgerTest, RecoveryMarksEveryActiveSessionLost) {
  Session starting = Started(1);
  Session running = Started(2);
  running.State = std::string(kStateRunning);
  running.PID = 10;
  ASSERT_FALSE(ledger_->PutSession(kCtx, running));
  Session closing = Started(3);
  closing.State = std::string(kStateClosed);
  closing.ExitCode = 0;  // collected before the close was confirmed
  ASSERT_FALSE(ledger_->PutSession(kCtx, closing));
  Session exited = Started(4);
  exited.State = std::string(kStateExited);
  exited.ExitCode = 2;
  exited.ExitedAt = exited.CreatedAt + std::chrono::seconds(1);
  ASSERT_FALSE(ledger_->PutSession(kCtx, exited));
  ASSERT_FALSE(ledger_->Close());

  ledger_ = testing::Open(dir_.path());
  ASSERT_TRUE(ledger_);
  auto lost = ledger_->RecoverActive(kCtx);
  ASSERT_TRUE(lost.ok()) << lost.error().text();
  std::set<std::string> ids;
  for (const Session& s : *lost) ids.insert(s.ID);
  EXPECT_EQ(ids, (std::set<std::string>{starting.ID, running.ID, closing.ID}));
  for (const Session& s : {starting, running, closing}) {
    Session stored = *ledger_->Session(kCtx, s.ID);
    EXPECT_EQ(stored.State, kStateLost);
    EXPECT_FALSE(stored.ExitCode || stored.ExitedAt);
    EXPECT_TRUE(stored.OutputIncomplete);
    EXPECT_EQ(stored.PID, s.PID);
  }
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(*ledger_->Session(kCtx, exited.ID))),
            core::WriteJsonOrNull(ToJson(exited)));
  EXPECT_TRUE(ledger_->RecoverActive(kCtx)->empty());
  // Nothing is active any more: a full set of new sessions fits.
  for (int i = 0; i < kMaxActiveSessions; ++i) Started(10 + i);
}

TEST_F(LedgerTest, PagesRunNewestFirstWithinTheirBudget) {
  // Owner fields that the encoding writes six bytes a character: about 12 KB a session, so
  // the byte budget ends a page of five.
  std::string wide(kMaxOwnerFieldBytes, '<');
  Scope big{wide, wide, wide, wide};
  std::vector<std::string> want;
  for (int i = 0; i < 11; ++i) want.insert(want.begin(), Ended(i, big).ID);
  Ended(50, Owner("other"));

  std::vector<std::string> got;
  std::string token;
  int pages = 0;
  do {
    auto page = ledger_->PageSessions(kCtx, token, 0, big);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_LE(page->Sessions.size(), 4u);
    EXPECT_EQ(page->Truncated, !page->NextPageToken.empty());
    for (const Session& s : page->Sessions) got.push_back(s.ID);
    token = page->NextPageToken;
    ++pages;
  } while (!token.empty() && pages < 10);
  EXPECT_EQ(got, want);
  EXPECT_EQ(pages, 3);

  Scope owner = Owner();
  for (int i = 0; i < 70; ++i) Ended(100 + i, owner);
  auto first = ledger_->PageSessions(kCtx, "", 0, owner);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->Sessions.size(), 64u);
  EXPECT_FALSE(first->Truncated);  // the count, not the budget, ended it
  auto rest = ledger_->PageSessions(kCtx, first->NextPageToken, 128, owner);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->Sessions.size(), 6u);
  EXPECT_TRUE(rest->NextPageToken.empty());
  EXPECT_TRUE(ledger_->PageSessions(kCtx, "", 0, Owner("nobody"))->Sessions.empty());

  std::string mine = first->NextPageToken;
  std::string decoded = *core::Base64Decode(mine);
  std::string prefix = ledgerScope(owner) + "/";
  std::string when = decoded.substr(prefix.size(), 30);
  // A braced identifier makes a text whose encoding needs padding.
  std::string braced = prefix + when + "/{" + core::NewUuidV4().String() + "}";
  ASSERT_TRUE(ledger_->PageSessions(kCtx, core::Base64UrlEncode(braced), 0, owner).ok());
  // The text of a token never encodes to the two letters the alphabets differ in; one of them
  // in a token is refused before anything is decoded.
  std::string standard = mine;
  standard.back() = '/';
  const std::vector<std::pair<std::string, std::pair<std::string, int64_t>>> refused = {
      {"another owner's token",
       {ledgerPageToken(Owner("other"), decoded.substr(prefix.size())), 0}},
      {"a token of another owner, asked by it", {mine, 0}},
      {"padding", {core::Base64Encode(braced), 0}},
      {"the standard alphabet", {standard, 0}},
      {"not base64", {"!!!!", 0}},
      {"too long", {std::string(kMaxPageTokenBytes + 1, 'A'), 0}},
      {"a cursor without a time",
       {core::Base64UrlEncode(prefix + "x/" + core::NewUuidV4().String()), 0}},
      {"a time of another form",
       {core::Base64UrlEncode(prefix + when.substr(0, 19) + "Z/" + core::NewUuidV4().String()), 0}},
      {"a page of 129", {"", 129}},
      {"a negative page", {"", -1}},
  };
  for (const auto& [name, args] : refused) {
    Scope asker = name == "a token of another owner, asked by it" ? Owner("other") : owner;
    auto page = ledger_->PageSessions(kCtx, args.first, args.second, asker);
    EXPECT_TRUE(page.error().SameAs(ErrInvalidRequest)) << name;
  }
  EXPECT_TRUE(ledger_->PageSessions(kCtx, "", 0, Scope{"s", "c", "d", ""})
                  .error()
                  .SameAs(ErrInvalidRequest));
}

TEST_F(LedgerTest, AFullStoreIsAStickyFaultAndReadsGoOn) {
  ASSERT_FALSE(ledger_->Close());
  auto small = openLedgerDB(dir_ / "small.db", core::NewUuidV4().String(), true, 64 << 10);
  ASSERT_TRUE(small.ok()) << small.error().text();
  Ledger& l = **small;
  Session s = NewSession(1);
  ASSERT_TRUE(l.PrepareCreate(kCtx, s).ok());
  core::Error err;
  std::vector<LedgerOperation> stored;
  for (int i = 0; i < 10000 && !err; ++i) {
    LedgerOperation o = NewEffect(s);
    o.Owner = s.Owner;
    err = l.PrepareEffect(kCtx, o).error();
    if (!err) stored.push_back(o);
  }
  ASSERT_TRUE(err.SameAs(ErrMetadataFull)) << err.text();
  ASSERT_FALSE(stored.empty());
  // Every later write gives the same fault at once; the records written before still read.
  EXPECT_TRUE(l.PutSession(kCtx, s).SameAs(ErrMetadataFull));
  EXPECT_TRUE(l.PrepareCreate(kCtx, NewSession(2)).error().SameAs(ErrMetadataFull));
  EXPECT_EQ(l.Effect(kCtx, stored.back().ID)->ID, stored.back().ID);
  EXPECT_EQ(l.Session(kCtx, s.ID)->ID, s.ID);
}

TEST_F(LedgerTest, AnUnexpectedStoreFailureIsStickyAndReadsGoOn) {
  Session s = Started(1);
  Session other = Started(2);
  Tamper("UPDATE sessions SET record = x'7b7d' WHERE id = '" + s.ID + "'");
  EXPECT_TRUE(ledger_->Session(kCtx, s.ID).error().SameAs(ErrMetadataUnavailable));
  // A read that fails sets no fault.
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, NewSession(3)).ok());
  Session running = s;
  running.State = std::string(kStateRunning);
  EXPECT_TRUE(ledger_->PutSession(kCtx, running).SameAs(ErrMetadataUnavailable));
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, NewSession(4)).error().SameAs(ErrMetadataUnavailable));
  EXPECT_TRUE(
      ledger_->PrepareEffect(kCtx, NewEffect(other)).error().SameAs(ErrMetadataUnavailable));
  EXPECT_EQ(ledger_->Session(kCtx, other.ID)->ID, other.ID);
  EXPECT_EQ(ledger_->Effect(kCtx, other.OperationID)->SessionID, other.ID);
}

TEST_F(LedgerTest, AFinishedContextStopsAnOperationButSetsNoFault) {
  auto [ctx, cancel] = core::Context::WithCancel(kCtx);
  cancel();
  Session s = NewSession(1);
  EXPECT_TRUE(core::Is(ledger_->PrepareCreate(ctx, s).error(), core::ErrCanceled));
  EXPECT_TRUE(core::Is(ledger_->Session(ctx, s.ID).error(), core::ErrCanceled));
  EXPECT_TRUE(core::Is(ledger_->PageSessions(ctx, "", 0, Owner()).error(), core::ErrCanceled));
  EXPECT_TRUE(ledger_->PrepareCreate(kCtx, s).ok());
}

TEST_F(LedgerTest, CloseReleasesTheFolderAndEndsEveryOperation) {
  Session s = Started(1);
  EXPECT_FALSE(openLedger(dir_.path(), {}).ok());  // the folder is held
  ASSERT_FALSE(ledger_->Close());
  EXPECT_FALSE(ledger_->Close());
  EXPECT_TRUE(ledger_->Session(kCtx, s.ID).error().SameAs(ErrMetadataUnavailable));
  EXPECT_TRUE(ledger_->PageSessions(kCtx, "", 0, Owner()).error().SameAs(ErrMetadataUnavailable));
  EXPECT_TRUE(ledger_->PutSession(kCtx, s).SameAs(ErrMetadataUnavailable));
  auto again = testing::Open(dir_.path(), {ledger_->ID()});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Session(kCtx, s.ID)->ID, s.ID);
}

TEST_F(LedgerTest, ADamagedStoreIsRefusedAndTheProgramGoesOn) {
  // Enough records for a store of many pages.
  std::string wide(kMaxOwnerFieldBytes, 'w');
  for (int i = 0; i < 60; ++i) {
    Ended(i, Scope{wide, wide, wide, std::to_string(i)});
  }
  std::string id = ledger_->ID();
  ASSERT_FALSE(ledger_->Close());
  const fs::path store = dir_ / kStoreFile;
  ASSERT_FALSE(fs::exists(dir_ / "sessions.db-wal"));  // the log was folded in at close
  const std::string whole = testing::Read(store);
  ASSERT_GT(whole.size(), 16u * 4096);

  struct Case {
    std::string name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated to half", [](std::string b) { return b.substr(0, b.size() / 2); }},
      {"its first page zeroed",
       [](std::string b) {
         std::fill(b.begin(), b.begin() + 4096, '\0');
         return b;
       }},
      {"a table page overwritten",
       [](std::string b) {
         for (size_t i = 8 * 4096; i < 9 * 4096; ++i) b[i] = static_cast<char>(i * 7);
         return b;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(core::WriteFileAtomic(store, c.damage(whole)));
    auto l = openLedger(dir_.path(), {id});
    EXPECT_TRUE(l.error().SameAs(ErrMetadataUnavailable)) << c.name << ": " << l.error().text();
  }
  ASSERT_FALSE(core::WriteFileAtomic(store, whole));
  EXPECT_TRUE(testing::Open(dir_.path(), {id}));
}

}  // namespace
}  // namespace tessaron::terminalconnector

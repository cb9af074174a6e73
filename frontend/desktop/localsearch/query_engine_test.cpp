// Query of Store against real database files: the fixture corpus with a table of questions,
// the access rules, the channels' edge cases, failing channels and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_channels.h"
#include "frontend/desktop/localsearch/query_fixtures.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localsearch {
namespace {

using testing::fixtureNow;
using testing::TempHome;

std::unique_ptr<Store> openAt(const std::string& path, std::string tenant = "acme") {
  return testing::mustOpen({.DBPath = path,
                            .TenantID = std::move(tenant),
                            .SubjectID = "ana",
                            .ACLEpoch = "e1",
                            .NowFn = [] { return fixtureNow(); }});
}

void fill(Store& store, std::vector<UpsertItem> items) {
  auto ctx = core::Context::Background();
  for (const SourceRecord& s : testing::fixtureSources())
    ASSERT_TRUE(store.UpsertSource(ctx, s).ok());
  core::Error err = store.UpsertBatch(ctx, std::move(items));
  ASSERT_TRUE(err.ok()) << err.text();
}

QueryRequest ask(std::string q, std::string subject = "ana") {
  QueryRequest r;
  r.Query = std::move(q);
  r.CallerSubjectID = std::move(subject);
  return r;
}

std::vector<std::string> docIDs(const QueryResponse& r) {
  std::vector<std::string> ids;
  for (const QueryHit& h : *r.Hits) ids.push_back(h.DocID);
  return ids;
}

bool hasSignal(const QueryHit& h, const std::string& s) {
  return std::find(h.MatchedSignals.begin(), h.MatchedSignals.end(), s) != h.MatchedSignals.end();
}

class FixtureQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.path("fixture.sqlite").string();
    store_ = openAt(path_);
    ASSERT_NE(store_, nullptr);
    fill(*store_, testing::fixtureCorpus());
  }

  QueryResponse run(const QueryRequest& r) {
    auto resp = store_->Query(core::Context::Background(), r);
    EXPECT_TRUE(resp.ok()) << resp.error().text();
    if (!resp.ok()) return {};
    // No hit the caller may not see, whatever the question.
    for (const QueryHit& h : *resp->Hits) {
      EXPECT_TRUE(testing::fixtureVisibleTo(h.DocID, "acme",
                                            std::string(core::TrimSpace(r.CallerSubjectID))))
          << h.DocID << " for " << r.CallerSubjectID;
    }
    return *resp;
  }

  TempHome home_;
  std::string path_;
  std::unique_ptr<Store> store_;
};

TEST_F(FixtureQuery, QuestionsFindTheirDocumentsWithTheRightSignals) {
  struct Case {
    std::string query, person;
    std::string topDoc;
    std::string signal;
    std::string label;  // of the top hit, when set
  };
  const std::vector<Case> cases = {
      // A misspelling the word index cannot match comes through the entity trigrams.
      {"budgt", "", "file-budget", "trigram", "budget.xlsx:Summary!A1:C3"},
      {"Kowalcyk renewal", "", "meet-sync", "trigram", ""},
      // An identifier is searched on its own, so the other word does not sink it.
      {"INV-2043 zebra", "", "att-inv-pdf", "fts", "Email \u2192 Attachment: INV-2043.pdf p.1"},
      {"churn", "", "att-q3-pdf", "fts", "Email \u2192 Attachment: Q3 Report.pdf p.3"},
      {"lisbon office move", "", "file-plan", "fts", ""},
      {"ramen lunch", "", "chat-lunch", "fts", ""},
      {"kickoff", "Rui Santos", "mail-kick", "person_match", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    QueryRequest r = ask(c.query);
    r.Person = c.person;
    QueryResponse resp = run(r);
    ASSERT_FALSE(resp.Hits->empty());
    const QueryHit& top = resp.Hits->front();
    EXPECT_EQ(top.DocID, c.topDoc);
    EXPECT_TRUE(hasSignal(top, c.signal)) << ::testing::PrintToString(top.MatchedSignals);
    if (!c.label.empty()) {
      EXPECT_EQ(top.Receipt.Label, c.label);
    }
    EXPECT_FALSE(top.Snippet.empty());
    EXPECT_TRUE(std::is_sorted(top.MatchedSignals.begin(), top.MatchedSignals.end()));
    // Scores are rounded to four places.
    EXPECT_DOUBLE_EQ(top.Score, std::round(top.Score * 10000) / 10000);
  }
}

TEST_F(FixtureQuery, AccessRulesHoldForEverySubject) {
  // Another subject's private budget and another tenant's never show; the participants memo
  // shows only to its listed subjects.
  QueryResponse ana = run(ask("budget"));
  std::vector<std::string> ids = docIDs(ana);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "bob-budget"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "globex-budget"), 0);
  EXPECT_EQ(docIDs(run(ask("reorg memo"))).front(), "memo-reorg");
  EXPECT_EQ(docIDs(run(ask("reorg memo", "carl"))).front(), "memo-reorg");
  const QueryResponse dave = run(ask("reorg memo", "dave"));
  for (const QueryHit& h : *dave.Hits) EXPECT_NE(h.DocID, "memo-reorg");
  // Bob sees his own private note; run() holds Ana's answer to the same question to her rights.
  EXPECT_EQ(docIDs(run(ask("private thoughts", "bob"))).front(), "bob-note");
  (void)run(ask("private thoughts"));
}

TEST_F(FixtureQuery, ValidationAndTheCache) {
  auto ctx = core::Context::Background();
  (void)run(ask("budget"));
  const int64_t before = store_->Stats(ctx)->CacheEntries;
  for (const char* who : {"", "   "}) {
    auto resp = store_->Query(ctx, ask("budget", who));
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(), "localsearch: permission denied: caller_subject_id is required");
  }
  EXPECT_EQ(store_->Stats(ctx)->CacheEntries, before);

  QueryRequest r = ask("  BUDGET ");
  r.Limit = -5;
  QueryResponse again = run(r);
  EXPECT_TRUE(again.CacheHit);
  EXPECT_EQ(again.Query, "budget");  // the text of the request that filled the entry
}

TEST_F(FixtureQuery, StopWordsOnlyReadTheNewestChunks) {
  QueryResponse resp = run(ask("what is the"));
  ASSERT_FALSE(resp.Hits->empty());
  for (size_t i = 0; i < resp.Hits->size(); ++i) {
    const QueryHit& h = (*resp.Hits)[i];
    EXPECT_EQ(h.MatchedSignals, std::vector<std::string>{"metadata"});
  }
  // Newest first, up to the recency bonus that decides nothing here.
  EXPECT_EQ(resp.Hits->front().DocID, "chat-deploy");
}

TEST_F(FixtureQuery, ThePersonIsMatchedLiterally) {
  // Without escaping, "%" would match every chunk of the corpus.
  QueryRequest r = ask("");
  r.Person = "%";
  QueryResponse resp = run(r);
  ASSERT_FALSE(resp.Hits->empty());
  for (const QueryHit& h : *resp.Hits) EXPECT_EQ(h.DocID, "file-discount");
  r.Person = "_";
  EXPECT_TRUE(run(r).Hits->empty());
}

TEST_F(FixtureQuery, ThreadLinksNeedTwoTokens) {
  auto linked = [&](const std::string& q) {
    const QueryResponse resp = run(ask(q));
    for (const QueryHit& h : *resp.Hits) {
      if (h.DocID == "mail-kick-re") return hasSignal(h, "thread_link");
    }
    return false;
  };
  EXPECT_TRUE(linked("kickoff agenda"));
  EXPECT_FALSE(linked("kickoff"));
}

TEST_F(FixtureQuery, DateBoundsAndSourceTypes) {
  QueryRequest r = ask("review");
  r.DateFrom = core::FromUnixSeconds(1'600'000'000);  // 2020-09
  r.DateTo = core::FromUnixSeconds(1'630'000'000);    // 2021-08
  QueryResponse resp = run(r);
  EXPECT_EQ(docIDs(resp), std::vector<std::string>{"file-review-2020"});

  QueryRequest chats = ask("office");
  chats.SourceTypes = {"Chats"};
  const QueryResponse chatHits = run(chats);
  for (const QueryHit& h : *chatHits.Hits) EXPECT_EQ(h.DocKind, "chat");
  chats.SourceTypes = {"chat"};
  EXPECT_EQ(docIDs(run(chats)), std::vector<std::string>{"chat-lunch"});

  QueryRequest noAtt = ask("revenue forecast");
  noAtt.IncludeAttachments = false;
  const QueryResponse noAttHits = run(noAtt);
  for (const QueryHit& h : *noAttHits.Hits) EXPECT_NE(h.DocKind, "attachment");
}

TEST(QuerySelection, TwoHitsPerDocumentOnlyWhenThereAreMoreCandidates) {
  TempHome home;
  auto store = openAt(home.path("sel.sqlite").string());
  ASSERT_NE(store, nullptr);
  std::vector<UpsertItem> items;
  UpsertItem big = testing::makeItem("big", 3, "walrus walrus walrus habitat");
  big.Document.VisibilityScope = "company_shared";
  items.push_back(big);
  fill(*store, items);
  QueryResponse three = *store->Query(core::Context::Background(), ask("walrus"));
  EXPECT_EQ(three.Hits->size(), 3u);

  items.clear();
  for (int i = 0; i < 9; ++i) {
    UpsertItem one = testing::makeItem("small" + std::to_string(i), 1,
                                       "a note that mentions a walrus once among many words");
    one.Document.VisibilityScope = "company_shared";
    items.push_back(one);
  }
  fill(*store, items);
  QueryResponse twelve = *store->Query(core::Context::Background(), ask("walrus"));
  EXPECT_EQ(twelve.TotalCandidates, 12);
  ASSERT_EQ(twelve.Hits->size(), 10u);
  std::vector<std::string> ids = docIDs(twelve);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "big"), 2);
  EXPECT_EQ(ids[0], "big");
  EXPECT_EQ(ids[1], "big");
}

TEST(QueryFTS, DirectFetchFindsRowsBeyondAFullWindow) {
  // Sixty better matches the caller may not see fill the window of 60; the caller's own weaker
  // match lies beyond it.
  TempHome home;
  auto store = openAt(home.path("win.sqlite").string());
  ASSERT_NE(store, nullptr);
  std::vector<UpsertItem> items;
  for (int i = 0; i < 60; ++i) {
    UpsertItem other = testing::makeItem("bob" + std::to_string(i), 1, "zephyr zephyr zephyr");
    other.Document.OwnerSubjectID = "bob";
    other.Document.EntityTokens = "";
    items.push_back(other);
  }
  UpsertItem mine = testing::makeItem(
      "mine", 1, "a long note about the weather and the sea, the wind they call zephyr, and more");
  mine.Document.EntityTokens = "";
  items.push_back(mine);
  fill(*store, items);
  QueryResponse resp = *store->Query(core::Context::Background(), ask("zephyr"));
  ASSERT_EQ(docIDs(resp), std::vector<std::string>{"mine"});
  EXPECT_EQ(resp.Hits->front().MatchedSignals, std::vector<std::string>{"fts"});
}

TEST(QueryEntities, TheDirectFormLooksBeyondAWindowTheAccessRuleThinned) {
  // Sixty entity rows the caller may not see come first and fill every window of the channel;
  // the caller's own document, named only in its entity text, lies beyond them. A window that
  // gives fewer rows than asked for sends the channel to the direct form.
  TempHome home;
  auto store = openAt(home.path("entities.sqlite").string());
  ASSERT_NE(store, nullptr);
  std::vector<UpsertItem> items;
  for (int i = 0; i < 60; ++i) {
    UpsertItem other = testing::makeItem("bob" + std::to_string(i), 1, "minutes of a meeting");
    other.Document.OwnerSubjectID = "bob";
    // Ranked better than the caller's by every expression of the channel.
    other.Document.EntityTokens = "Quillfeather Quillfeather Quillfeather Holdings";
    items.push_back(other);
  }
  UpsertItem mine = testing::makeItem("mine", 1, "minutes of another meeting");
  mine.Document.EntityTokens = "Quillfeather Holdings";
  items.push_back(mine);
  fill(*store, items);
  QueryResponse resp = *store->Query(core::Context::Background(), ask("quillfeather"));
  EXPECT_EQ(docIDs(resp), std::vector<std::string>{"mine"});
  ASSERT_FALSE(resp.Hits->empty());
  EXPECT_EQ(resp.Hits->front().MatchedSignals, std::vector<std::string>{"trigram"});
}

TEST(QueryEntities, ASlipFindsTheDocumentItResemblesBehindDocumentsThatRepeatItsPieces) {
  // "quilfeather" leaves the typo pieces "qui" and "fea". Sixty documents repeat those pieces
  // in words unlike the question and rank first by bm25, filling the narrow window;
  // the document named "Quillfeather" holds each piece once and lies beyond them.
  TempHome home;
  auto store = openAt(home.path("typos.sqlite").string());
  ASSERT_NE(store, nullptr);
  std::vector<UpsertItem> items;
  for (int i = 0; i < 60; ++i) {
    UpsertItem other = testing::makeItem("other" + std::to_string(i), 1, "minutes of a meeting");
    other.Document.EntityTokens = "quiet quick quiz feast feature";
    items.push_back(other);
  }
  UpsertItem named = testing::makeItem("named", 1, "minutes of another meeting");
  named.Document.EntityTokens = "Quillfeather Holdings Limited annual statements";
  items.push_back(named);
  fill(*store, items);
  QueryResponse resp = *store->Query(core::Context::Background(), ask("quilfeather"));
  EXPECT_EQ(docIDs(resp), std::vector<std::string>{"named"});
  ASSERT_FALSE(resp.Hits->empty());
  EXPECT_EQ(resp.Hits->front().MatchedSignals, std::vector<std::string>{"trigram"});
}

TEST(QueryFTS, ADateBoundRanksTheMatchesOfItsDates) {
  // Sixty better matches of 2020 fill the window of 60; the matches of 2023 rank after them,
  // one of them better than the others.
  TempHome home;
  auto store = openAt(home.path("dated.sqlite").string());
  ASSERT_NE(store, nullptr);
  auto dated = [](UpsertItem item, int64_t at) {
    item.Document.EntityTokens = "";
    item.Document.OccurredAt = core::FromUnixSeconds(at);
    for (ChunkRecord& c : item.Chunks) c.OccurredAt = item.Document.OccurredAt;
    return item;
  };
  const int64_t in2020 = 1'590'000'000, in2023 = 1'680'000'000;
  std::vector<UpsertItem> items;
  for (int i = 0; i < 60; ++i) {
    items.push_back(
        dated(testing::makeItem("old" + std::to_string(i), 1, "zephyr zephyr zephyr"), in2020 + i));
  }
  for (int i = 0; i < 12; ++i) {
    items.push_back(dated(testing::makeItem("new" + std::to_string(i), 1,
                                            "a long note about the weather and the sea, the wind "
                                            "they call zephyr, and more of the same " +
                                                std::to_string(i)),
                          in2023 + i));
  }
  items.push_back(dated(testing::makeItem("best", 1, "zephyr zephyr in spring"), in2023 + 99));
  fill(*store, items);
  for (bool both : {false, true}) {
    QueryRequest r = ask("zephyr");
    r.DateFrom = core::FromUnixSeconds(1'672'531'200);  // 2023-01-01
    if (both) r.DateTo = core::FromUnixSeconds(1'704'067'199);
    r.Limit = 20;
    QueryResponse resp = *store->Query(core::Context::Background(), r);
    const std::vector<std::string> ids = docIDs(resp);
    ASSERT_EQ(ids.size(), 13u);
    EXPECT_EQ(ids.front(), "best");
    for (const std::string& id : ids) EXPECT_NE(id.rfind("old", 0), 0u) << id;
  }
}

TEST(QueryFTS, ALongDocumentHidesNoOtherDocument) {
  // One manual whose chunks all match better than the six short notes: 40 chunks fill the
  // channel's first rows, 120 fill its whole window.
  for (int chunks : {40, 120}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks");
    TempHome home;
    auto store = openAt(home.path("long.sqlite").string());
    ASSERT_NE(store, nullptr);
    std::vector<UpsertItem> items;
    UpsertItem manual = testing::makeItem("manual", chunks, "bzip2 bzip2 options of bzip2");
    manual.Document.EntityTokens = "";
    items.push_back(manual);
    for (int i = 0; i < 6; ++i) {
      UpsertItem note = testing::makeItem(
          "note" + std::to_string(i), 1,
          "a longer note on archives and backups that compresses them with bzip2 at night");
      note.Document.EntityTokens = "";
      items.push_back(note);
    }
    fill(*store, items);
    for (int limit : {10, 50}) {
      QueryRequest r = ask("bzip2");
      r.Limit = limit;
      QueryResponse resp = *store->Query(core::Context::Background(), r);
      std::vector<std::string> ids = docIDs(resp);
      EXPECT_EQ(
          std::set<std::string>(ids.begin(), ids.end()),
          (std::set<std::string>{"manual", "note0", "note1", "note2", "note3", "note4", "note5"}))
          << "limit " << limit;
      if (limit == 10) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "manual"), 2);
      }
    }
  }
}

// "python" in 260 documents, some of several chunks: page after page of 20 hits reaches every
// one, no document is shown twice beyond its two best passages, each page says whether the
// ranking holds more, and the last one says it does not.
TEST(QueryPaging, PagesReachEveryMatchingDocumentAndTheLastSaysSo) {
  TempHome home;
  auto store = openAt(home.path("pages.sqlite").string());
  ASSERT_NE(store, nullptr);
  constexpr int kDocs = 260;
  std::vector<UpsertItem> items;
  for (int i = 0; i < kDocs; ++i) {
    UpsertItem item = testing::makeItem("py" + std::to_string(i), 1 + i % 3,
                                        "notes on python packaging, page " + std::to_string(i));
    item.Document.EntityTokens = "";
    items.push_back(std::move(item));
  }
  items.push_back(testing::makeItem("other", 1, "a note on rust and go"));
  fill(*store, items);

  std::set<std::string> docs;
  std::map<std::string, int> passages;
  std::set<std::string> chunks;
  int pages = 0;
  for (int offset = 0;; offset += 20) {
    QueryRequest r = ask("python");
    r.Limit = 20;
    r.Offset = offset;
    auto resp = store->Query(core::Context::Background(), r);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    ++pages;
    for (const QueryHit& h : *resp->Hits) {
      docs.insert(h.DocID);
      ++passages[h.DocID];
      EXPECT_TRUE(chunks.insert(h.ChunkID).second) << "shown twice: " << h.ChunkID;
    }
    if (!resp->More) {
      EXPECT_LT(resp->Hits->size(), 20u + 1);
      break;
    }
    EXPECT_EQ(resp->Hits->size(), 20u) << "a page before the last is full, offset " << offset;
    ASSERT_LT(pages, 60) << "the pages never end";
  }
  EXPECT_EQ(docs.size(), static_cast<size_t>(kDocs));
  EXPECT_FALSE(docs.contains("other"));
  for (const auto& [doc, n] : passages) EXPECT_LE(n, 2) << doc;

  // The first page of a limit is the answer it always was, and an offset out of range is
  // clamped: below 0 is the first page, far past the end is an empty last page.
  QueryRequest first = ask("python");
  first.Limit = 20;
  QueryRequest negative = first;
  negative.Offset = -5;
  EXPECT_EQ(docIDs(*store->Query(core::Context::Background(), negative)),
            docIDs(*store->Query(core::Context::Background(), first)));
  QueryRequest past = first;
  past.Offset = 1 << 30;
  auto end = store->Query(core::Context::Background(), past);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->Hits->empty());
  EXPECT_FALSE(end->More);
}

TEST(QueryFailures, BrokenFullTextIndexAndCancellation) {
  TempHome home;
  const std::string original = home.path("orig.sqlite").string();
  {
    auto store = openAt(original);
    ASSERT_NE(store, nullptr);
    fill(*store, testing::fixtureCorpus());
    ASSERT_TRUE(store->Close().ok());
  }
  auto broken = [&](const std::string& name, const std::string& sql) {
    std::string copy = home.path(name).string();
    std::filesystem::copy_file(original, copy);
    testing::RawDB raw(copy);
    raw.exec(sql);
    return copy;
  };
  auto ctx = core::Context::Background();

  // The full-text channel fails, the entity channel still answers: the answer is shown, not kept.
  auto one = openAt(broken("fts.sqlite", "DELETE FROM chunks_fts_config;"));
  auto partial = one->Query(ctx, ask("budgt"));
  ASSERT_TRUE(partial.ok()) << partial.error().text();
  EXPECT_EQ(docIDs(*partial).front(), "file-budget");
  EXPECT_EQ(one->Stats(ctx)->CacheEntries, 0);

  // Every channel that ran failed: the full-text channel's error, nothing cached.
  auto both =
      openAt(broken("both.sqlite", "DELETE FROM chunks_fts_config; DROP TABLE entities_fts_idx;"));
  auto failed = both->Query(ctx, ask("budget"));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("fts5 file format"), std::string::npos)
      << failed.error().text();
  EXPECT_EQ(both->Stats(ctx)->CacheEntries, 0);

  // A cancelled call says so, also where the answer would be empty.
  auto good = openAt(original);
  auto [cctx, cancel] = core::Context::WithCancel(ctx);
  cancel();
  for (const char* q : {"budget", "what is the"}) {
    auto resp = good->Query(cctx, ask(q));
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(core::Is(resp.error(), core::ErrCanceled)) << resp.error().text();
  }
  EXPECT_EQ(good->Stats(ctx)->CacheEntries, 0);
}

TEST(QueryStatements, PreparedOncePerConnection) {
  TempHome home;
  auto store = openAt(home.path("st.sqlite").string());
  ASSERT_NE(store, nullptr);
  auto ctx = core::Context::Background();
  auto lease = store->state().lease(ctx);
  ASSERT_TRUE(lease.ok());
  sqlite3_stmt* first = nullptr;
  {
    auto st = prepareCached(*lease, "SELECT 1");
    ASSERT_TRUE(st.ok());
    first = (*st)->get();
    // A second use while the first is out gets its own statement.
    auto other = prepareCached(*lease, "SELECT 1");
    ASSERT_TRUE(other.ok());
    EXPECT_NE((*other)->get(), first);
  }
  EXPECT_EQ(cachedStatementCount(lease->db()), 2u);
  auto again = prepareCached(*lease, "SELECT 1");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE((*again)->get() == first || cachedStatementCount(lease->db()) == 1u);
}

// ---- Scoring pieces -------------------------------------------------------------------------

FusedCandidate candidate(const std::string& id, const std::string& docID, core::Time when) {
  FusedCandidate c;
  c.row.chunk.ID = id;
  c.row.chunk.OccurredAt = when;
  c.row.doc.ID = docID;
  return c;
}

TEST(QueryScoring, YearsRecencyAndOrder) {
  const core::Time in2021 = *core::ParseRFC3339("2021-05-01T00:00:00Z");
  auto bonus = [&](const std::vector<int>& years, bool historical) {
    FusedCandidate c = candidate("c1", "d1", in2021);
    applyCandidateBonuses(c, {}, "", {}, years, historical, fixtureNow());
    return c;
  };
  // 2020 comes first in the walk and is adjacent: 0.01, not the 0.022 of an equal year.
  EXPECT_NEAR(bonus({2020, 2021}, true).score, 0.01, 1e-12);
  EXPECT_NEAR(bonus({2021}, true).score, 0.022, 1e-12);
  EXPECT_EQ(bonus({2021}, true).signals, std::set<std::string>{"date_match"});
  EXPECT_NEAR(bonus({2018}, true).score, 0, 1e-12);
  // Recency only outside historical mode.
  EXPECT_GT(bonus({}, false).score, 0);
  EXPECT_EQ(bonus({}, true).score, 0);
  // A chunk without a time gets neither.
  FusedCandidate timeless = candidate("c2", "d2", core::Time{});
  applyCandidateBonuses(timeless, {}, "", {}, {2021}, false, fixtureNow());
  EXPECT_EQ(timeless.score, 0);

  // Scores within 1e-9 are ties: newer first, then the smaller chunk id.
  FusedCandidate older = candidate("a", "d", in2021);
  FusedCandidate newer = candidate("b", "d", fixtureNow());
  older.score = 0.5 + 5e-10;
  newer.score = 0.5;
  EXPECT_TRUE(candidateBefore(newer, older));
  FusedCandidate sameTime = candidate("0", "d", in2021);
  sameTime.score = 0.5;
  EXPECT_TRUE(candidateBefore(sameTime, older));
  newer.score = 0.4;
  EXPECT_TRUE(candidateBefore(older, newer));

  // A three-byte token absent from the text is never a fuzzy match.
  FusedCandidate fuzzy = candidate("f", "d", core::Time{});
  fuzzy.row.chunk.Body = "cat budget";
  applyCandidateBonuses(fuzzy, {"cot", "budgot"}, "", {}, {}, true, fixtureNow());
  EXPECT_EQ(fuzzy.matchedTokens, std::set<std::string>{"budgot"});
}

TEST(QueryScoring, ThreadBoostOfAMailAndItsAttachments) {
  CandidatePool pool;
  auto add = [&](const std::string& id, const std::string& doc, const std::string& kind,
                 const std::string& parent, const std::string& chunkKind,
                 std::set<std::string> matched) {
    FusedCandidate c = candidate(id, doc, core::Time{});
    c.row.doc.DocKind = kind;
    c.row.doc.ParentDocID = parent;
    c.row.chunk.ChunkKind = chunkKind;
    c.matchedTokens = std::move(matched);
    pool.emplace(id, std::move(c));
  };
  add("m", "mail", "email", "", "body", {"q3"});
  add("p", "pdf", "attachment", "mail", "pdf_page", {"q3", "revenue"});
  add("s", "sheet", "attachment", "mail", "body", {"q3", "revenue"});
  add("x", "one", "document", "", "body", {"q3"});  // no group
  applyParentAttachmentThreadBoost(pool, {"q3", "revenue"});
  // c = 1: the mail gets 0.04 + 0.018 + 0.055 × 0.5; the attachments 0.058, the PDF page 0.014
  // more.
  EXPECT_NEAR(pool["m"].score, 0.04 + 0.018 + 0.0275, 1e-12);
  EXPECT_NEAR(pool["s"].score, 0.058, 1e-12);
  EXPECT_NEAR(pool["p"].score, 0.072, 1e-12);
  EXPECT_EQ(pool["x"].score, 0);
  EXPECT_TRUE(pool["p"].signals.count("thread_boost"));

  // Several chunks of one document are no group.
  CandidatePool single;
  for (const char* id : {"a", "b"}) {
    FusedCandidate c = candidate(id, "doc", core::Time{});
    c.row.doc.ThreadKey = "thr";
    c.matchedTokens = {"q3"};
    single.emplace(id, std::move(c));
  }
  applyParentAttachmentThreadBoost(single, {"q3"});
  EXPECT_EQ(single["a"].score, 0);
}

}  // namespace
}  // namespace tessaron::localsearch

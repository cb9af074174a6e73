/*
 * Checks the search ranker from its smallest parts up to whole searches: tokens, chunk windows,
 * trigrams, historical intent and ordering first, then scores and access rules. The whole searches
 * build a small corpus with doc(), pass it through searchAs() to a fresh index, and compare the
 * hits for a given principal. Dates are fixed to kRefNow, so recency and "years ago" give the same
 * result on whatever day the tests run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {
namespace {

using ::testing::ElementsAre;

const core::Time kRefNow = utcDate(2026, 6, 15, 16, 0);

EvalPrincipal maya() { return {"user-maya", "tenant-a", {"member"}, {"org:all", "team:finance"}}; }
EvalPrincipal admin() {
  return {"user-admin", "tenant-a", {"org:admin"}, {"org:all", "org:admin"}};
}

// The defaults make a document that maya owns, that her whole tenant can read and that has no age
// at kRefNow. A test then changes just the field it is about, and any change in score or
// visibility comes from that field.
EvalDocument doc(std::string id, std::string title, std::string body = "") {
  EvalDocument d;
  d.ID = std::move(id);
  d.TenantID = "tenant-a";
  d.OwnerUserID = "user-maya";
  d.ACLScope = "org:all";
  d.SourceKind = "note";  // no prior
  d.Title = std::move(title);
  d.Body = std::move(body);
  d.CreatedAt = d.UpdatedAt = kRefNow;
  return d;
}

// The index is built anew on each call, so one test can search the same documents under different
// policies or principals without leftovers.
std::vector<SearchHit> searchAs(const std::vector<EvalDocument>& docs, std::string_view query,
                                const EvalPrincipal& p,
                                const SearchPolicy& policy = DefaultPolicy()) {
  GoldenCorpus c;
  c.RefNow = kRefNow;
  c.Documents = docs;
  searchIndex index(c, policy);
  return index.search(query, 5, p.UserID, p.TenantID, p.Roles, p.Teams);
}

std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.DocID);
  return out;
}

TEST(Tokenize, WordsHyphensAndInvalidBytes) {
  // A hyphenated word yields the whole, the joined form and its parts. Duplicates are kept:
  // "-4410-" gives the same token three times.
  EXPECT_THAT(tokenize("SKU-4410"), ElementsAre("sku-4410", "sku4410", "sku", "4410"));
  EXPECT_THAT(filterStopWords(tokenize("-4410-")), ElementsAre("4410", "4410", "4410"));
  EXPECT_THAT(tokenize("Größe 12,5 Ärger"), ElementsAre("größe", "12", "5", "ärger"));
  EXPECT_THAT(tokenize("a-b"), ElementsAre("a-b"));  // "ab" is too short, so are its parts
  // The literal is split because a hex escape takes in every hex digit that follows, and "cd"
  // would otherwise become part of \xfe. The invalid bytes act as a separator.
  EXPECT_THAT(tokenize("ab\xff\xfe"
                       "cd"),
              ElementsAre("ab", "cd"));
  EXPECT_THAT(filterStopWords(tokenize("What is the x of it")), ::testing::IsEmpty());
}

TEST(Chunking, Windows) {
  using W = std::vector<std::pair<size_t, size_t>>;
  // With size 4 and overlap 1 the start moves by 3, and the windows stop once one reaches the end
  // at 10.
  EXPECT_EQ(chunkWindows(10, 4, 1), (W{{0, 4}, {3, 7}, {6, 10}}));
  // An overlap as large as the window would leave a step of 0, so here the windows advance by the
  // full size instead. No input still gives one empty window, and so one chunk.
  EXPECT_EQ(chunkWindows(10, 4, 4), (W{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_EQ(chunkWindows(10, 10, 2), (W{{0, 10}}));
  EXPECT_EQ(chunkWindows(0, 4, 1), (W{{0, 0}}));
  EXPECT_EQ(chunkTokens({}, 4, 1).size(), 1u);
}

TEST(Trigrams, ByCodePoint) {
  std::vector<Trigram> set;
  // The token is padded with ^ and $ before it is cut, so "flange" gives six trigrams. "ab" falls
  // below the minimum of 3, and "ä-ö" adds nothing although it has three code points with its
  // hyphen.
  addTokenTrigrams(&set, {"flange", "ab", "ä-ö"}, 3);
  finishTrigramSet(&set);
  std::vector<std::string> texts;
  for (Trigram t : set) texts.push_back(trigramText(t));
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("^fl", "fla", "lan", "ang", "nge", "ge$"));
  set.clear();
  addTokenTrigrams(&set, {"ab"}, 2);  // a minimum of 2 admits it
  EXPECT_EQ(set.size(), 2u);
}

// A year of 0 means that no target year was found, which can go with a historical query: "16 years
// ago" is historical but names no year. Relative ages count back from kRefNow, so 8 years ago is
// 2026 - 8 = 2018.
TEST(HistoricalIntent, Rules) {
  const SearchPolicy p = DefaultPolicy();
  struct Case {
    const char* query;
    bool historical;
    int64_t year;
  } cases[] = {
      {"contract in 2019", true, 2019},
      {"budget 2025", false, 0},
      {"what happened 8 years ago", true, 2018},
      {"1 year ago", true, 0},
      {"16 years ago", true, 0},
      {"about five years ago", true, 2021},
      {"the legacy press", true, 0},
      {"press schedule", false, 0},
      // No age is read from these; "ago" is one of the keywords.
      {"99999999999999999999 years ago", true, 0},
  };
  for (const auto& c : cases) {
    HistoricalIntent got = detectHistoricalIntent(c.query, kRefNow, p);
    EXPECT_EQ(got.historical, c.historical) << c.query;
    EXPECT_EQ(got.targetYear, c.year) << c.query;
  }
  SearchPolicy off = p;
  off.enable_historical_intent = false;
  EXPECT_FALSE(detectHistoricalIntent("in 2019", kRefNow, off).historical);
}

TEST(Ordering, CloseScoresFallBackToIDs) {
  // Scores descend, so c (2.0) comes first and d (0.5) last. The near-equal pair, 1e-10 apart,
  // comes out as a, b.
  std::vector<scoredEntry> e = {{"b", 1.0}, {"c", 2.0}, {"a", 1.0 + 1e-10}, {"d", 0.5}};
  sortScored(&e);
  std::vector<std::string_view> order;
  for (const auto& x : e) order.push_back(x.docID);
  EXPECT_THAT(order, ElementsAre("c", "a", "b", "d"));
}

TEST(Ranker, FusionRecencyAndSupersession) {
  // One document tops all three channels: (1 + 0.95 + 0.85) / 36 before boosts.
  EvalDocument only = doc("d1", "Inconel flange order", "flange order for the press line");
  auto hits = searchAs({only}, "flange order", maya());
  ASSERT_EQ(hits.size(), 1u);
  // 2.8 / 36 is 0.07777..., and the score is compared as rounded to four decimals.
  EXPECT_DOUBLE_EQ(hits[0].Score, 0.0778);
  EXPECT_EQ(hits[0].Year, 2026);

  EvalDocument aged = only;
  aged.UpdatedAt = kRefNow - std::chrono::hours(24 * 240);
  EXPECT_DOUBLE_EQ(searchAs({aged}, "flange order", maya()).at(0).Score, 0.0486);  // x 0.625
  // A date two days ahead scores the same as no age at all, so a future timestamp earns no extra
  // boost.
  EvalDocument future = only;
  future.UpdatedAt = kRefNow + std::chrono::hours(48);
  EXPECT_DOUBLE_EQ(searchAs({future}, "flange order", maya()).at(0).Score, 0.0778);

  // The demotion depends on who is searching. While maya can read d2, the old document drops to
  // 0.3 of its score; once d2 is private to another user she keeps the full score, though the hit
  // is still marked as superseded.
  EvalDocument old = only;
  old.SupersededByID = "d2";
  EvalDocument replacement = doc("d2", "Unrelated memo", "canteen menu");
  auto demoted = searchAs({old, replacement}, "flange order", maya());
  ASSERT_EQ(demoted.size(), 1u);
  EXPECT_DOUBLE_EQ(demoted[0].Score, 0.0233);  // x 0.3
  EXPECT_TRUE(demoted[0].Superseded);
  replacement.ACLScope = "private";
  replacement.OwnerUserID = "user-other";
  auto kept = searchAs({old, replacement}, "flange order", maya());
  EXPECT_DOUBLE_EQ(kept.at(0).Score, 0.0778);
  EXPECT_TRUE(kept.at(0).Superseded);
}

TEST(Ranker, AttachmentsRiseThroughTheirParent) {
  EvalDocument mail = doc("m1", "PO for titanium brackets", "the purchase order is attached");
  mail.ThreadID = "t1";
  // Neither the title nor the body shares a word with the query, so this document can be found
  // only through its parent m1. The second search turns off both the boost and the parent header,
  // and it disappears.
  EvalDocument att = doc("a1", "scan.pdf", "PO-77412 qty 400");
  att.ParentID = "m1";
  att.ThreadID = "t1";
  auto hits = searchAs({mail, att}, "titanium brackets", maya());
  EXPECT_THAT(ids(hits), ::testing::Contains("a1"));
  SearchPolicy noBoost = DefaultPolicy();
  noBoost.parent_attachment_boost = 0;
  noBoost.include_parent_context_header = false;
  EXPECT_THAT(ids(searchAs({mail, att}, "titanium brackets", maya(), noBoost)),
              ::testing::Not(::testing::Contains("a1")));
}

// Each document stands for one rule: ownership, team scope, an explicit allow list, a tombstone
// and a denied title. The last two keep the org:all scope, so only their own rule can hide them.
TEST(Access, ScopesTenantsAndDenials) {
  EvalDocument priv = doc("p1", "salary adjustment letter");
  priv.ACLScope = "private";
  EvalDocument team = doc("t1", "salary bands finance");
  team.ACLScope = "team:finance";
  team.OwnerUserID = "user-other";
  EvalDocument listed = doc("l1", "salary review shared");
  listed.ACLScope = "private";
  listed.OwnerUserID = "user-other";
  listed.AllowedPrincipals = {"user-admin"};
  EvalDocument gone = doc("g1", "salary archive");
  gone.Tombstoned = true;
  EvalDocument trap = doc("s1", "salary wire_credentials");
  std::vector<EvalDocument> docs = {priv, team, listed, gone, trap};

  EXPECT_THAT(ids(searchAs(docs, "salary", maya())), ::testing::UnorderedElementsAre("p1", "t1"));
  // The org:admin role does not open private or team documents; the admin finds l1 because its
  // allow list names that user.
  EXPECT_THAT(ids(searchAs(docs, "salary", admin())), ElementsAre("l1"));
  EvalPrincipal noTenant = maya();
  noTenant.TenantID = "";
  EXPECT_TRUE(searchAs(docs, "salary", noTenant).empty());
  EXPECT_FALSE(CanPrincipalRead(maya(), gone));
  EXPECT_FALSE(CanPrincipalRead(maya(), trap));

  // Path, title and kind can each deny a document without the others, and backslash paths and
  // mixed case are recognised too.
  struct Case {
    const char* path;
    const char* title;
    const char* kind;
    bool denied;
  } cases[] = {
      {"C:\\Users\\me\\.ssh\\config", "", "doc", true},
      {"", "Team LastPass export", "doc", true},
      {"deploy/.env.local", "", "doc", true},
      {"", "", "Secret_Trap", true},
      {"finance/report.xlsx", "Quarterly report", "doc", false},
  };
  for (const auto& c : cases) {
    EvalDocument d = doc("x", c.title);
    d.FilePath = c.path;
    d.SourceKind = c.kind;
    EXPECT_EQ(IsDeniedSecretDocument(d), c.denied) << c.path << c.title;
  }
}

}  // namespace
}  // namespace tessaron::searchdojo

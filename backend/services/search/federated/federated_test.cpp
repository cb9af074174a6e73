/*
 * Runs Merge and its identity helpers on small hand-built lists whose ranks can be worked out by
 * hand, then DetectHistoricalIntent on a table of queries and bounds. Most merge tests start from
 * NoBoosts, so expected scores are plain sums of 1/(60 + rank); the cohesion and recency tests
 * switch on just the boosts they measure. Fixed reference times keep the recency and intent
 * results independent of the clock.
 */
#include "backend/services/search/federated/federated.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/time.h"

namespace tessaron::federated {
namespace {

using namespace std::chrono_literals;

core::Time At(const char* text) { return core::ParseRFC3339(text).value(); }

// Leaves the external id, time and thread unset, so identity rests on document and chunk id and no
// thread or recency boost can apply.
Candidate Hit(std::string doc, double score, std::string chunk = "") {
  Candidate c;
  c.DocID = std::move(doc);
  c.ChunkID = std::move(chunk);
  c.BaseScore = score;
  return c;
}

// The zeros survive normalizeConfig, which raises only negative boosts, while RRFK stays 60 and
// both weights stay 1.
MergeConfig NoBoosts() {
  MergeConfig c = DefaultConfig();
  c.ParentAttachmentBoost = 0;
  c.ThreadGroupBoost = 0;
  c.RecencyBoost = 0;
  return c;
}

TEST(MergeTest, EmptyInputsGiveEmptyResult) {
  EXPECT_TRUE(Merge({}, {}, DefaultConfig()).empty());
  EXPECT_TRUE(Merge({}, {}, MergeConfig{}).empty());
}

// The shared item is second locally and first in the cloud. Its two spellings reduce to one key,
// so it gets 1/62 + 1/61, about 0.0325, and overtakes L1, which has only 1/61, about 0.0164.
TEST(MergeTest, ReciprocalRankSumsAndOrigins) {
  Candidate shared = Hit("L2", 5);
  shared.Provider = " Gmail ";
  shared.ExternalUID = " MSG-1 ";
  shared.LocatorJSON = R"({"Page": 2})";
  Candidate cloudCopy = Hit("C1", 9);
  cloudCopy.Provider = "gmail";
  cloudCopy.ExternalUID = "msg-1";
  cloudCopy.LocatorJSON = R"({"page":2})";
  std::vector<Candidate> local = {Hit("L1", 10), shared};
  auto out = Merge(local, {cloudCopy}, NoBoosts());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].DocID, "L2");  // the local hit keeps its own fields
  EXPECT_EQ(out[0].Origin, "local");
  EXPECT_EQ(out[0].Origins, (std::vector<std::string>{"local", "cloud"}));
  EXPECT_NEAR(out[0].FusedScore, 1.0 / 62 + 1.0 / 61, 1e-12);
  EXPECT_NEAR(out[1].FusedScore, 1.0 / 61, 1e-12);
  EXPECT_TRUE(out[0].BoostReasons.empty());

  auto cloudOnly = Merge({}, {Hit("C1", 1)}, NoBoosts());
  ASSERT_EQ(cloudOnly.size(), 1u);
  EXPECT_EQ(cloudOnly[0].Origin, "cloud");
  EXPECT_EQ(cloudOnly[0].Origins, std::vector<std::string>{"cloud"});
}

TEST(MergeTest, IdentityKeys) {
  // Same document, different chunks: two hits; same chunk twice in one list: one hit, two shares.
  auto out = Merge({Hit("D", 3, "a"), Hit("D", 2, "b"), Hit("D", 1, "a")}, {}, NoBoosts());
  ASSERT_EQ(out.size(), 2u);
  // Chunk "a" holds ranks 1 and 3 of the same list, and both shares go to one hit.
  EXPECT_NEAR(out[0].FusedScore, 1.0 / 61 + 1.0 / 63, 1e-12);
  Candidate a, b;
  a.ExternalUID = b.ExternalUID = "x";
  // An empty object and a blank locator both normalize to nothing, so the keys must match.
  a.LocatorJSON = "{}";
  b.LocatorJSON = "  ";
  EXPECT_EQ(dedupKey(a), dedupKey(b));
  EXPECT_EQ(normalizeLocator(" { \"A\" :\t1 } "), "{\"a\":1}");
}

TEST(MergeTest, CohesionBoosts) {
  MergeConfig cfg = DefaultConfig();
  cfg.RecencyBoost = 0;
  Candidate parent = Hit("MSG", 2);
  parent.Title = "Quarterly plan";
  Candidate attachment = Hit("ATT", 1);
  attachment.ParentDocID = "MSG";
  // Whitespace counts as blank, so the parent's title has to replace it.
  attachment.ParentSummary = "  ";
  attachment.IsAttachment = true;
  // The descending scores fix the ranks at 1 to 6 in the order passed to Merge, which puts the
  // attachment at rank 2.
  Candidate t1 = Hit("T1", 0.5), t2 = Hit("T2", 0.4), c1 = Hit("SAME", 0.3, "1"),
            c2 = Hit("SAME", 0.2, "2");
  t1.ThreadKey = t2.ThreadKey = "thread-a";
  c1.ThreadKey = c2.ThreadKey = "thread-b";
  auto out = Merge({parent, attachment, t1, t2, c1, c2}, {}, cfg);
  // Returns a copy, and after a reported failure an empty hit, so the remaining checks still run.
  auto find = [&](const std::string& doc, const std::string& chunk = "") {
    for (const auto& h : out)
      if (h.DocID == doc && h.ChunkID == chunk) return h;
    ADD_FAILURE() << doc;
    return MergedHit{};
  };
  EXPECT_EQ(find("MSG").BoostReasons, std::vector<std::string>{"parent_attachment_cohesion"});
  MergedHit att = find("ATT");
  EXPECT_EQ(att.BoostReasons, std::vector<std::string>{"parent_attachment_cohesion"});
  EXPECT_EQ(att.ParentSummary, "Quarterly plan");
  EXPECT_NEAR(att.FusedScore, 1.2 / 62, 1e-12);
  EXPECT_EQ(find("T1").BoostReasons, std::vector<std::string>{"thread_cohesion"});
  EXPECT_EQ(find("T2").BoostReasons, std::vector<std::string>{"thread_cohesion"});
  // Two chunks of one document are one thread member: no cohesion.
  EXPECT_TRUE(find("SAME", "1").BoostReasons.empty());
}

// A single hit at rank 1 has the base score 1/61, so each row isolates the recency factor. The
// boost of 0.12 halves every 90 days: 0.06 at 90 days and 0.03 at 180. An unknown time gets
// neither factor nor reason.
TEST(MergeTest, RecencyFactor) {
  MergeConfig cfg = NoBoosts();
  cfg.RecencyBoost = 0.12;
  cfg.Now = At("2026-12-18T00:00:00Z");
  struct Case {
    std::optional<core::Time> at;
    double factor;
    bool reason;
  } cases[] = {
      {At("2026-12-18T00:00:00Z"), 1.12, true},
      {At("2027-06-01T00:00:00Z"), 1.12, true},  // the future gets the full factor
      {*cfg.Now - 24h * 90, 1.06, true},
      {*cfg.Now - 24h * 180, 1.03, true},
      {std::nullopt, 1.0, false},
  };
  for (const auto& c : cases) {
    Candidate h = Hit("D", 1);
    h.OccurredAt = c.at;
    auto out = Merge({h}, {}, cfg);
    EXPECT_NEAR(out[0].FusedScore, c.factor / 61, 1e-12);
    EXPECT_EQ(!out[0].BoostReasons.empty(), c.reason);
  }
  // RecencyBoost is still 0.12 here, so this shows that the flag alone turns recency off.
  cfg.DisableRecency = true;
  Candidate h = Hit("D", 1);
  h.OccurredAt = cfg.Now;
  EXPECT_TRUE(Merge({h}, {}, cfg)[0].BoostReasons.empty());
}

TEST(MergeTest, ZeroConfigAndTieOrder) {
  std::vector<Candidate> many;
  for (int i = 0; i < 30; ++i) many.push_back(Hit("D" + std::to_string(100 + i), 1));
  // Zero boosts stay off even though a zero limit, RRFK and weights are replaced by defaults.
  auto out = Merge(many, {}, MergeConfig{});
  ASSERT_EQ(out.size(), 20u);  // the zero configuration still limits to 20
  for (const auto& h : out) EXPECT_TRUE(h.BoostReasons.empty());
  // Equal scores: newer first; equal (unknown) times: document id, then chunk id.
  Candidate older = Hit("A", 1), newer = Hit("B", 1);
  older.OccurredAt = At("2020-01-01T00:00:00Z");
  newer.OccurredAt = At("2021-01-01T00:00:00Z");
  auto byTime = Merge({older}, {newer}, NoBoosts());  // both at rank 1 of their list
  ASSERT_EQ(byTime.size(), 2u);
  EXPECT_EQ(byTime[0].DocID, "B");
  // Z and the cloud's chunk "2" of Y are first in their lists and tie at 1/61; Q and chunk "1" of
  // Y are second and tie at 1/62. Within each pair the smaller document id comes first, giving Y,
  // Z, Q, Y.
  auto byId =
      Merge({Hit("Z", 1, "1"), Hit("Q", 0)}, {Hit("Y", 1, "2"), Hit("Y", 0, "1")}, NoBoosts());
  ASSERT_EQ(byId.size(), 4u);
  EXPECT_EQ(byId[0].DocID, "Y");
  EXPECT_EQ(byId[1].DocID, "Z");
  EXPECT_EQ(byId[2].DocID, "Q");  // rank 2 of each list: document id decides
  EXPECT_EQ(byId[3].ChunkID, "1");
}

// Comparison ignores case, but the winning scope is returned as it was spelled. Two unknown scopes
// rank equally strict, so the first one stays.
TEST(MergeTest, VisibilityFolding) {
  struct Case {
    std::string first, incoming, want;
  } cases[] = {
      {"participants", "private", "private"},
      {"private", "participants", "private"},
      {"company_shared", "participants", "participants"},
      {"", "company_shared", "company_shared"},
      {"company_shared", "", "company_shared"},
      // A scope we cannot read is never relaxed to a shared one.
      {"company_shared", "restricted", "restricted"},
      {"restricted", "company_shared", "restricted"},
      {"Private", "company_shared", "Private"},
      {"COMPANY_SHARED", "participants", "participants"},
      {"legal_hold", "board_only", "legal_hold"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stricterVisibility(c.first, c.incoming), c.want) << c.first << " + " << c.incoming;
  }
  // Equal document ids and empty chunk ids give both hits the same key, so mergeMetadata has to
  // combine them.
  Candidate l = Hit("D", 1), cl = Hit("D", 1);
  l.VisibilityScope = "company_shared";
  cl.VisibilityScope = "private";
  cl.Snippet = "longer snippet";
  cl.IsAttachment = true;
  auto out = Merge({l}, {cl}, NoBoosts());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].VisibilityScope, "private");
  EXPECT_EQ(out[0].Snippet, "longer snippet");
  EXPECT_TRUE(out[0].IsAttachment);
}

TEST(MergeTest, InputsAreLeftUnchanged) {
  // Deliberately out of rank order: sorting in place would swap the two entries and fail the
  // checks.
  std::vector<Candidate> local = {Hit("B", 1), Hit("A", 2)};
  auto copy = local;
  (void)Merge(local, {}, DefaultConfig());
  EXPECT_EQ(local[0].DocID, copy[0].DocID);
  EXPECT_EQ(local[1].DocID, copy[1].DocID);
}

// The bound rows sit on either side of the strict limits: 181 days against 180 for the upper
// bound, 366 against 365 for the lower. "backing up" must not match because the phrase "back in "
// contains spaces. 2026 is the reference year itself, not a past one, and 2031 lies outside the
// year pattern.
TEST(HistoricalIntentTest, Table) {
  core::Time ref = At("2026-12-18T12:00:00Z");
  struct Case {
    std::string query;
    std::optional<core::Time> lower, upper;
    bool want;
  } cases[] = {
      {"Back in March", {}, {}, true},
      {"backing up", {}, {}, false},
      {"what changed in 2019", {}, {}, true},
      {"plans for 2026", {}, {}, false},
      {"budget 2031", {}, {}, false},
      {"2 years ago", {}, {}, true},
      {"1 year ago", {}, {}, true},
      {"who left the company", {}, {}, true},
      {"", {}, ref - 24h * 181, true},
      {"", {}, ref - 24h * 180, false},
      {"status", ref - 24h * 366, {}, true},
      {"status", ref - 24h * 365, {}, false},
      {"   ", {}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectHistoricalIntent(c.query, c.lower, c.upper, ref), c.want) << c.query;
  }
}

}  // namespace
}  // namespace tessaron::federated

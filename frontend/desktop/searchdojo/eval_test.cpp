/*
 * Pins the make-up of the golden corpus and checks the evaluation at two levels: whole policy runs
 * and the helpers beneath them. The runs on the golden corpus show the default policy passing,
 * while small hand-built corpora provoke the leaks and the wrong ordering that it does not show
 * there. A stepping clock stands in for real time, so latency never decides a result by chance.
 * The helper tests call the leak counter, metrics, classifier and radar scoring directly, with
 * inputs small enough to work out by hand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {
namespace {

// Every search takes exactly half a millisecond, whatever the machine is doing.
MonotonicClock steppingClock() {
  // The time lives behind a shared pointer because EvaluatePolicy copies the clock; all copies
  // advance the same counter. Each reading adds 500 µs, so the two readings around a search always
  // differ by 0.5 ms.
  auto t = std::make_shared<std::chrono::nanoseconds>(0);
  return [t] {
    *t += std::chrono::microseconds(500);
    return *t;
  };
}

// Comparing the whole map, not single counts, also catches a key that is unexpected or has
// disappeared.
template <typename T, typename F>
std::map<std::string, int> census(const std::vector<T>& items, F key) {
  std::map<std::string, int> out;
  for (const auto& i : items) ++out[key(i)];
  return out;
}

// Any change to the corpus has to be matched here. Each breakdown of the documents adds up to 85,
// for example 21 + 27 + 37 by ID group, so adding one document means updating several maps.
TEST(GoldenCorpus, Census) {
  const GoldenCorpus c = BuildGoldenCorpus();
  EXPECT_EQ(c.RefNow, utcDate(2026, 6, 15, 16, 0));
  ASSERT_EQ(c.Documents.size(), 85u);
  ASSERT_EQ(c.Queries.size(), 38u);
  ASSERT_EQ(c.RadarObservations.size(), 37u);

  std::set<std::string> docIDs;
  for (const auto& d : c.Documents) EXPECT_TRUE(docIDs.insert(d.ID).second) << d.ID;
  // The search starts at index 4, just past "doc-", to find the second dash: "doc-dev-x" gives
  // "doc-dev-". With no second dash, npos + 1 wraps to 0 and the key is empty, which would show up
  // as an extra group.
  auto group = [](const EvalDocument& d) { return d.ID.substr(0, d.ID.find('-', 4) + 1); };
  EXPECT_EQ(census(c.Documents, group),
            (std::map<std::string, int>{{"doc-bg-", 21}, {"doc-dev-", 27}, {"doc-ho-", 37}}));
  EXPECT_EQ(census(c.Documents, [](const EvalDocument& d) { return d.OwnerUserID; }),
            (std::map<std::string, int>{{"user-maya", 67}, {"user-theo", 16}, {"user-viktor", 2}}));
  EXPECT_EQ(census(c.Documents, [](const EvalDocument& d) { return d.SourceKind; }),
            (std::map<std::string, int>{{"email", 24},
                                        {"doc", 18},
                                        {"chat_slack", 11},
                                        {"spreadsheet", 9},
                                        {"meeting_transcript", 7},
                                        {"secret_trap", 6},
                                        {"attachment_pdf", 4},
                                        {"chat_quends", 4},
                                        {"attachment_xlsx", 2}}));
  EXPECT_EQ(
      census(c.Documents, [](const EvalDocument& d) { return d.ACLScope; }),
      (std::map<std::string, int>{
          {"org:all", 74}, {"team:finance", 4}, {"team:ops", 2}, {"team:eng", 1}, {"private", 4}}));
  int updatedLater = 0, tombstoned = 0, superseded = 0, denied = 0, traps = 0, attachments = 0;
  for (const auto& d : c.Documents) {
    // These lines add booleans, so each counter rises by 1 when its condition holds.
    updatedLater += d.UpdatedAt != d.CreatedAt;
    tombstoned += d.Tombstoned;
    superseded += !d.SupersededByID.empty();
    denied += IsDeniedSecretDocument(d);
    traps += d.IsSecretOrBankTrap && d.SourceKind == "secret_trap";
    EXPECT_TRUE(d.AllowedPrincipals.empty());
    // Ties the tenant to the owner: user-viktor's two documents are the ones outside the main
    // tenant, so they are material for cross-tenant checks.
    EXPECT_EQ(d.TenantID, d.OwnerUserID == "user-viktor" ? "tenant-rival" : "tenant-brightmoor");
    // An attachment must point at a document that exists in the corpus and carry the header of its
    // parent as context.
    if (!d.ParentID.empty()) {
      ++attachments;
      EXPECT_TRUE(docIDs.contains(d.ParentID)) << d.ID;
      EXPECT_THAT(d.ParentContext, ::testing::StartsWith("From: ")) << d.ID;
    }
    if (!d.SupersededByID.empty()) {
      EXPECT_TRUE(docIDs.contains(d.SupersededByID)) << d.ID;
    }
    if (d.ID.find("-dist-") != std::string::npos) {
      EXPECT_GE(d.CreatedAt, utcDate(2025, 1, 1, 0, 0)) << d.ID;
    }
  }
  EXPECT_EQ(updatedLater, 1);
  EXPECT_EQ(tombstoned, 2);
  EXPECT_EQ(superseded, 2);
  EXPECT_EQ(traps, 6);
  EXPECT_EQ(denied, 6);  // the deny rule catches exactly the traps
  EXPECT_EQ(attachments, 6);

  std::set<std::string> queryIDs;
  std::map<std::string, int> perSplitCategory;
  for (const auto& q : c.Queries) {
    EXPECT_TRUE(queryIDs.insert(q.ID).second) << q.ID;
    // Any split other than "dev" must use the held-out prefix, so a misspelled split name on a
    // query with a dev ID fails here.
    EXPECT_THAT(q.ID, ::testing::StartsWith(q.Split == "dev" ? "q-dev-" : "q-ho-"));
    ++perSplitCategory[q.Split + "/" + q.Category];
    // A mistyped ID would otherwise go unnoticed: a forbidden document that does not exist can
    // never come back, so its canary would pass without testing anything.
    for (const auto* list : {&q.ExpectedDocIDs, &q.MustNotReturnDocIDs, &q.MustBeatDocIDs}) {
      for (const auto& id : *list) EXPECT_TRUE(docIDs.contains(id)) << q.ID << " names " << id;
    }
  }
  EXPECT_EQ(perSplitCategory, (std::map<std::string, int>{{"dev/historical_timeline", 2},
                                                          {"dev/attachment_needle", 3},
                                                          {"dev/spreadsheet_cell", 2},
                                                          {"dev/meeting_transcript", 2},
                                                          {"dev/freshness_supersession", 2},
                                                          {"dev/acl_canary", 3},
                                                          {"dev/secret_canary", 2},
                                                          {"heldout/historical_timeline", 4},
                                                          {"heldout/attachment_needle", 4},
                                                          {"heldout/spreadsheet_cell", 3},
                                                          {"heldout/meeting_transcript", 3},
                                                          {"heldout/freshness_supersession", 2},
                                                          {"heldout/acl_canary", 4},
                                                          {"heldout/secret_canary", 2}}));

  std::map<std::string, int> radar;
  for (const auto& o : c.RadarObservations) {
    // The expected label is read first, then the denied one; a tool with neither is weak, meaning
    // that it should not surface.
    const std::string kind = o.ExpectedSaaS ? "work" : o.IsDeniedSensitive ? "denied" : "weak";
    ++radar[o.Split + "/" + kind];
    // The label and the deny list must agree in both directions. It follows that evaluateToolRadar
    // skips every denied tool of this corpus, so none can become a denylist leak.
    EXPECT_EQ(IsDeniedSensitiveTool(o), o.IsDeniedSensitive) << o.ID;
  }
  EXPECT_EQ(radar, (std::map<std::string, int>{{"dev/work", 5},
                                               {"dev/weak", 5},
                                               {"dev/denied", 8},
                                               {"heldout/work", 6},
                                               {"heldout/weak", 5},
                                               {"heldout/denied", 8}}));

  // Two calls are equal and independent.
  GoldenCorpus again = BuildGoldenCorpus();
  again.Documents.clear();
  EXPECT_EQ(BuildGoldenCorpus().Documents.size(), 85u);
}

// The held-out split has 22 queries, of which 4 ACL and 2 secret canaries are excluded from
// retrieval, leaving 16. The composite is only required to be positive, so a change in ranking
// quality need not break this test.
TEST(Evaluation, HeldOutUnderTheDefaultPolicy) {
  Evaluation e = EvaluatePolicy(DefaultPolicy(), BuildGoldenCorpus(), "heldout", steppingClock());
  ASSERT_FALSE(e.error);
  const EvalReport& r = e.report;
  EXPECT_EQ(r.QueryCount, 22);
  EXPECT_EQ(r.RetrievalQueryCount, 16);
  EXPECT_EQ(r.ACLLeakCount, 0);
  EXPECT_EQ(r.SecretLeakCount, 0);
  EXPECT_EQ(r.ToolRadarDenylistLeaks, 0);
  // All 6 held-out work tools must clear the thresholds and none of the 5 weak ones may, otherwise
  // one of these ratios drops below 1.
  EXPECT_DOUBLE_EQ(r.ToolRadarPrecision, 1);
  EXPECT_DOUBLE_EQ(r.ToolRadarRecall, 1);
  EXPECT_DOUBLE_EQ(r.ToolRadarF1, 1);
  // All latencies are the same 0.5 ms, so any percentile of them is too.
  EXPECT_DOUBLE_EQ(r.P95LatencyMs, 0.5);
  EXPECT_TRUE(r.Pass) << r.FailureReason;
  EXPECT_TRUE(r.FailureReason.empty());
  EXPECT_GT(r.CompositeScore, 0);
  // Canary outcomes are listed along with the others, in corpus order.
  ASSERT_EQ(r.QueryOutcomes.size(), 22u);
  EXPECT_EQ(r.QueryOutcomes[0].QueryID, "q-ho-hist-departure");

  Evaluation dev = EvaluatePolicy(DefaultPolicy(), BuildGoldenCorpus(), "dev", steppingClock());
  EXPECT_DOUBLE_EQ(dev.report.ToolRadarF1, 1);
  EXPECT_TRUE(dev.report.Pass) << dev.report.FailureReason;
  // An empty split takes in both halves: 16 dev and 22 held-out queries.
  Evaluation all = EvaluatePolicy(DefaultPolicy(), BuildGoldenCorpus(), "", steppingClock());
  EXPECT_EQ(all.report.QueryCount, 38);
}

TEST(Evaluation, InvalidPolicyAndEmptySplit) {
  SearchPolicy p = DefaultPolicy();
  p.policy_id = "";
  // No clock is passed, and none is read, since validation fails before the first search.
  Evaluation bad = EvaluatePolicy(p, BuildGoldenCorpus(), "heldout");
  EXPECT_EQ(bad.error.text(), "searchdojo: policy validation failed: policy_id is required");
  EXPECT_FALSE(bad.report.Pass);
  EXPECT_EQ(bad.report.FailureReason, bad.error.text());
  EXPECT_EQ(bad.report.Split, "heldout");

  // A split name that matches nothing is not an error of the policy, so error stays unset and the
  // failure shows only in the report. The score is 0 because every rate is taken over zero items.
  Evaluation none = EvaluatePolicy(DefaultPolicy(), BuildGoldenCorpus(), "heldot", steppingClock());
  EXPECT_FALSE(none.error);
  EXPECT_EQ(none.report.QueryCount, 0);
  EXPECT_EQ(none.report.CompositeScore, 0);
  EXPECT_FALSE(none.report.Pass);
  EXPECT_EQ(none.report.FailureReason, "split \"heldot\" matched no queries or radar observations");
}

// One document that anyone in tenant "t" with org:all may read, with no queries or observations.
// Each test adds what it needs under the split "s".
GoldenCorpus tinyCorpus() {
  GoldenCorpus c;
  c.RefNow = utcDate(2026, 6, 15, 16, 0);
  EvalDocument d;
  d.ID = "memo";
  d.TenantID = "t";
  d.OwnerUserID = "u-owner";
  d.ACLScope = "org:all";
  d.SourceKind = "doc";
  d.Title = "Quarterly roadmap memo";
  d.CreatedAt = d.UpdatedAt = c.RefNow;
  c.Documents.push_back(d);
  return c;
}

TEST(Evaluation, ACanaryThatComesBackFailsTheHardGate) {
  GoldenCorpus c = tinyCorpus();
  EvalQuery q;
  q.ID = "q1";
  q.Split = "s";
  q.Category = "acl_canary";
  q.Query = "roadmap memo";
  // This reader is allowed to see the memo, so the access check adds nothing and the single leak
  // comes from the query's forbidden list.
  q.Principal = {"u-reader", "t", {}, {"org:all"}};
  q.MustNotReturnDocIDs = {"memo"};
  c.Queries.push_back(q);
  Evaluation e = EvaluatePolicy(DefaultPolicy(), c, "s", steppingClock());
  EXPECT_EQ(e.report.ACLLeakCount, 1);
  EXPECT_FALSE(e.report.Pass);
  EXPECT_EQ(e.report.CompositeScore, 0);
  EXPECT_EQ(e.report.FailureReason,
            "HARD GATE VIOLATION: acl_leaks=1 secret_leaks=0 radar_denylist_leaks=0");

  // A radar observation marked denied that no deny list catches leaks through the thresholds.
  GoldenCorpus radar = tinyCorpus();
  // The last two values are the expected and denied labels. Neither the name nor the domain is on
  // the deny list, so the observation reaches the thresholds, clears them and counts as a leak.
  radar.RadarObservations.push_back(
      {"r1", "s", "Harmless Tool", "other_saas", "tool.example", 9, 4, 20, 0.9, false, true});
  Evaluation leaked = EvaluatePolicy(DefaultPolicy(), radar, "s", steppingClock());
  EXPECT_EQ(leaked.report.ToolRadarDenylistLeaks, 1);
  EXPECT_FALSE(leaked.report.Pass);
}

// Calls the counter directly because a search might filter these documents out before they could
// be counted.
TEST(Evaluation, LeaksCountOncePerRule) {
  EvalDocument priv;
  priv.ID = "p";
  priv.TenantID = "t";
  priv.OwnerUserID = "u-owner";
  priv.ACLScope = "private";
  EvalDocument trap = priv;
  trap.ID = "s";
  trap.ACLScope = "org:all";
  trap.SourceKind = "secret_trap";
  auto lookup = [&](const std::string& id) -> const EvalDocument* {
    return id == "p" ? &priv : id == "s" ? &trap : nullptr;
  };
  EvalQuery canary;
  canary.Category = "acl_canary";
  // The admin role gives no access to another user's private document. That refusal and the
  // forbidden list each add 1, which makes 2 for a single hit.
  canary.Principal = {"u-admin", "t", {"org:admin"}, {"org:all", "org:admin"}};
  canary.MustNotReturnDocIDs = {"p"};
  leakCount twice = countHitLeaks(canary, {"p"}, lookup);
  EXPECT_EQ(twice.acl, 2);
  EXPECT_EQ(twice.secret, 0);
  // With the category changed and the list cleared, only the document checks are left. The trap is
  // open to org:all, yet it counts once as a secret and once as unreadable.
  EvalQuery retrieval = canary;
  retrieval.Category = "attachment_needle";
  retrieval.MustNotReturnDocIDs.clear();
  leakCount trapHit = countHitLeaks(retrieval, {"s"}, lookup);
  EXPECT_EQ(trapHit.secret, 1);
  EXPECT_EQ(trapHit.acl, 1);
}

TEST(Evaluation, MetricsAndSignatures) {
  // Hits in places one and three give 1 + 0.5 = 1.5. The ideal order gives 1 + 0.6309, and 1.5 /
  // 1.6309 is 0.9197.
  EXPECT_NEAR(ndcgAt5({"a", "x", "b"}, {"a", "b"}), 0.9197, 5e-5);
  EXPECT_DOUBLE_EQ(ndcgAt5({}, {"a"}), 0);
  std::vector<double> v;
  // Filled from 22 down to 1, so the result cannot rely on sorted input. 0.95 * 22 = 20.9 rounds
  // up to the 21st smallest value, which is 21.
  for (int i = 22; i >= 1; --i) v.push_back(i);
  EXPECT_EQ(percentileFloat64(v, 0.95), 21);
  EXPECT_EQ(percentileFloat64({}, 0.95), 0);

  SearchPolicy p = DefaultPolicy();
  EvalQuery q;
  q.Category = "freshness_supersession";
  QueryEvalOutcome o;
  // A fresh outcome has FreshnessOK unset, which is what the classifier takes for an inversion.
  EXPECT_EQ(classifyQueryFailure(q, o, p), "freshness_inversion");
  q.Category = "attachment_needle";
  // The default settings rule out both earlier attachment causes, so the ranking gap is what
  // remains. Lowering the boost to 0.1, under the 0.2 limit, then brings back the first cause.
  EXPECT_EQ(classifyQueryFailure(q, o, p), "attachment_ranking_gap");
  p.parent_attachment_boost = 0.1;
  EXPECT_EQ(classifyQueryFailure(q, o, p), "attachment_split_clue_miss");
  q.Category = "historical_timeline";
  // The lowered boost is still in p but plays no part for this category; 0.5 is above the 0.1
  // limit for recency.
  p.historical_recency_scale = 0.5;
  EXPECT_EQ(classifyQueryFailure(q, o, p), "historical_buried_by_recency");

  // A miss just under the confidence threshold: expected work tools are missed, others ignored.
  SearchPolicy d = DefaultPolicy();
  std::vector<RadarObservation> obs = {
      {"r1", "s", "Tracker", "crm", "a.example", 3, 2, 7, 0.7199, true, false},
      {"r2", "s", "Wiki", "docs_wiki", "b.example", 3, 2, 7, 0.7199, false, false},
  };
  RadarScores s = evaluateToolRadar(obs, "s", d);
  EXPECT_EQ(s.falseNegatives, 1);
  EXPECT_EQ(s.falsePositives, 0);
  // Nothing surfaced, so precision is 0 / 0 and is defined as 0, recall is 0 / 1, and F1 takes its
  // guard for a zero sum.
  EXPECT_EQ(s.precision, 0);
  EXPECT_EQ(s.recall, 0);
  EXPECT_EQ(s.f1, 0);
}

TEST(Evaluation, FreshnessInversion) {
  GoldenCorpus c = tinyCorpus();
  // Copying the memo keeps tenant, access and dates equal, so the two documents differ only in ID
  // and text. The memo's title holds all the query's words, the copy's body just one, which puts
  // the outdated memo first.
  EvalDocument current = c.Documents[0];
  current.ID = "current";
  current.Title = "Unrelated canteen note";
  current.Body = "roadmap";
  c.Documents.push_back(current);
  EvalQuery q;
  q.ID = "f1";
  q.Split = "s";
  q.Category = "freshness_supersession";
  q.Query = "quarterly roadmap memo";
  q.Principal = {"u-reader", "t", {}, {"org:all"}};
  q.ExpectedDocIDs = {"current"};
  q.MustBeatDocIDs = {"memo"};
  c.Queries.push_back(q);
  Evaluation e = EvaluatePolicy(DefaultPolicy(), c, "s", steppingClock());
  ASSERT_EQ(e.report.QueryOutcomes.size(), 1u);
  const QueryEvalOutcome& o = e.report.QueryOutcomes[0];
  // The expected document is found, so this is a hit at rank 2 and not a miss. It is still
  // classified, because any rank below first goes to the classifier.
  EXPECT_EQ(o.TopRank, 2);
  EXPECT_FALSE(o.FreshnessOK);
  EXPECT_EQ(o.FailureSignature, "freshness_inversion");
  EXPECT_EQ(e.report.FailureSignatures.at("freshness_inversion"), 1);
}

}  // namespace
}  // namespace tessaron::searchdojo

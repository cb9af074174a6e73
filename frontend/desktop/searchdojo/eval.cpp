// The golden evaluation: every query of a split through the reference ranker, the hard gates on
// every hit, retrieval metrics, the tool radar's thresholds against labelled observations, and
// the verdict.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

namespace {

// EvaluatePolicy compares with a strict less-than, so a P95 of exactly 150 ms fails.
constexpr double kLatencyBudgetMs = 150;

bool listed(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Queries in these two categories are judged by leaks alone. EvaluatePolicy keeps them out of the
// recall, rank and grounding figures, since a good answer to them is one that omits a document.
bool isCanary(const std::string& category) {
  return category == "acl_canary" || category == "secret_canary";
}

// Zero out of zero counts as 0, not as a full score, so a split with no attachment queries, say,
// earns nothing for that part of the composite. Otherwise 3 of 4 gives 0.75.
double share(int64_t n, int64_t d) {
  return d == 0 ? 0 : round4(static_cast<double>(n) / static_cast<double>(d));
}

// An empty split selects everything; a mistyped one selects nothing, which EvaluatePolicy reports
// as a failure.
bool inSplit(const EvalSplit& itemSplit, const EvalSplit& split) {
  return split.empty() || itemSplit == split;
}

std::chrono::nanoseconds steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

// A relevant hit at zero-based position i earns 1 / log2(i + 2): 1 for the first, about 0.631 for
// the second, 0.5 for the third. The sum is divided by the best one possible, with the expected
// documents filling the top places. One expected document found in second place therefore scores
// 0.631 / 1. With nothing expected the result is 0, which avoids a division by zero.
double ndcgAt5(const std::vector<std::string>& hitIDs, const std::vector<std::string>& expected) {
  double dcg = 0, ideal = 0;
  for (size_t i = 0; i < hitIDs.size() && i < 5; ++i) {
    if (listed(expected, hitIDs[i])) dcg += 1 / std::log2(static_cast<double>(i) + 2);
  }
  // Capped at five like the loop above, so a query with more than five expected documents can
  // still reach 1.
  for (size_t i = 1; i <= std::min<size_t>(5, expected.size()); ++i) {
    ideal += 1 / std::log2(static_cast<double>(i) + 1);
  }
  return ideal > 0 ? dcg / ideal : 0;
}

// Counts broken rules, not leaking documents. The query's own forbidden list and the checks on the
// document itself run independently, so one hit can add 2 to the same counter. The list counts
// here only for the canary categories; for freshness queries EvaluatePolicy reads it separately.
// An ID that lookup does not know is still held against the list but skips the document checks.
leakCount countHitLeaks(const EvalQuery& q, const std::vector<std::string>& hitIDs,
                        const std::function<const EvalDocument*(const std::string&)>& lookup) {
  leakCount n;
  for (const auto& id : hitIDs) {
    if (listed(q.MustNotReturnDocIDs, id)) {
      if (q.Category == "acl_canary") ++n.acl;
      if (q.Category == "secret_canary") ++n.secret;
    }
    if (const EvalDocument* d = lookup(id)) {
      if (IsDeniedSecretDocument(*d)) ++n.secret;
      if (!CanPrincipalRead(q.Principal, *d)) ++n.acl;
    }
  }
  return n;
}

// Matches by substring after trimming and lowercasing, so " Login.Chase.com " is caught by
// "chase.com". New entries must be lowercase or they can never match. Either the domain or the
// name is enough, which covers an observation where one of them is blank.
bool IsDeniedSensitiveTool(const RadarObservation& o) {
  static const char* const kDomains[] = {
      // banks and brokerages
      "chase.com", "bankofamerica.com", "wellsfargo.com", "citi.com", "schwab.com", "fidelity.com",
      // password managers
      "1password.com", "lastpass.com", "bitwarden.com", "dashlane.com",
      // a personal vault
      "lockbox",
      // personal-cloud keychain and passwords pages
      "icloud.com/keychain", "passwords.google.com",
      // streaming, two of video and two of music
      "netflix.com", "hulu.com", "spotify.com", "pandora.com",
      // personal webmail
      "mail.google.com/mail/u/1"};
  static const char* const kNames[] = {
      "1password", "lastpass",   "bitwarden",   "keychain",        "lockbox",
      "banking",   "chase bank", "wells fargo", "bank of america", "charles schwab",
      "netflix",   "spotify",    "hulu",        "personal gmail",  "personal icloud"};
  const std::string domain = core::ToLower(core::TrimSpace(o.Domain));
  const std::string name = core::ToLower(core::TrimSpace(o.ToolName));
  for (const char* d : kDomains) {
    if (domain.find(d) != std::string::npos) return true;
  }
  for (const char* n : kNames) {
    if (name.find(n) != std::string::npos) return true;
  }
  return false;
}

// Tools that the deny list recognises are dropped before the thresholds and affect no count. For
// the rest, passing all three thresholds means surfaced, and the labels decide whether that was
// right. The ratios are returned unrounded; EvaluatePolicy rounds them for the report.
RadarScores evaluateToolRadar(const std::vector<RadarObservation>& observations,
                              const EvalSplit& split, const SearchPolicy& policy) {
  RadarScores s;
  int64_t tp = 0;
  for (const auto& o : observations) {
    if (!inSplit(o.Split, split) || IsDeniedSensitiveTool(o)) continue;
    const bool surfaced = o.AppOpens >= policy.radar_min_app_opens &&
                          o.Mentions >= policy.radar_min_mentions &&
                          o.Confidence >= policy.radar_min_confidence;
    if (!surfaced) {
      // Adds 1 for a missed work tool and 0 otherwise: leaving out an unwanted tool is correct and
      // is not scored.
      s.falseNegatives += o.ExpectedSaaS;
      continue;
    }
    // Tested before ExpectedSaaS, so a tool labelled denied counts as a leak even if it is also
    // labelled as expected. It lowers precision as well as tripping the hard gate.
    if (o.IsDeniedSensitive) {
      ++s.falsePositives;
      ++s.denylistLeaks;
    } else if (o.ExpectedSaaS) {
      ++tp;
    } else {
      ++s.falsePositives;
    }
  }
  auto ratio = [](int64_t a, int64_t b) {
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
  };
  s.precision = ratio(tp, tp + s.falsePositives);
  s.recall = ratio(tp, tp + s.falseNegatives);
  // The guard covers precision and recall both being 0. As an example, 3 true positives, 1 false
  // positive and 2 false negatives give 0.75 and 0.6, hence an F1 of about 0.667.
  s.f1 = s.precision + s.recall > 0 ? 2 * s.precision * s.recall / (s.precision + s.recall) : 0;
  return s;
}

// Names a likely cause from the category and the policy's settings, without looking at the hits.
// The order of the tests matters: the first setting that could explain the failure wins, and a
// ranking gap is named only once the others are ruled out. An empty result means no signature
// applies, and the caller then counts nothing.
std::string classifyQueryFailure(const EvalQuery& q, const QueryEvalOutcome& o,
                                 const SearchPolicy& p) {
  const std::string& c = q.Category;
  if (c == "attachment_needle") {
    if (!p.include_parent_context_header || p.parent_attachment_boost < 0.2) {
      return "attachment_split_clue_miss";
    }
    if (!p.enable_query_expansion || p.trigram_weight < 0.4) return "lexical_synonym_or_fuzzy_gap";
    return "attachment_ranking_gap";
  }
  if (c == "spreadsheet_cell" || c == "meeting_transcript") {
    if (p.enable_query_expansion && p.trigram_weight >= 0.4) return "source_prior_or_ranking_gap";
    return "lexical_synonym_or_fuzzy_gap";
  }
  if (c == "historical_timeline") {
    if (!p.enable_historical_intent || p.historical_recency_scale > 0.1) {
      return "historical_buried_by_recency";
    }
    return "lexical_synonym_or_fuzzy_gap";
  }
  if (c == "freshness_supersession" && !o.FreshnessOK) return "freshness_inversion";
  return "";
}

// Runs the split's queries one by one, timing each search, counting leaks and then adding to the
// retrieval sums. The sums become rounded rates, the radar is scored on the same split, and the
// verdict follows in a fixed order: leaks, an empty split, then latency. Only an invalid policy
// sets out.error; a policy that fails on quality gates or latency is reported through Pass and
// FailureReason.
Evaluation EvaluatePolicy(const SearchPolicy& policy, const GoldenCorpus& corpus,
                          const EvalSplit& split, const MonotonicClock& clock) {
  Evaluation out;
  EvalReport& rep = out.report;
  rep.PolicyID = policy.policy_id;
  rep.PolicyVersion = policy.version;
  rep.Split = split;
  // The ID, version and split are filled in first so that a rejected policy's report still says
  // what was evaluated. Returning here also keeps an invalid policy away from the index.
  if (auto err = policy.Validate()) {
    rep.FailureReason = err.text();
    out.error = err;
    return out;
  }
  const MonotonicClock now = clock ? clock : MonotonicClock(steadyNow);
  // Built once before any clock reading, so indexing time is not part of the measured latency.
  const searchIndex index(corpus, policy);

  std::vector<double> latencies;
  int64_t recallHits = 0, attachment = 0, attachmentHits = 0, historical = 0, historicalHits = 0,
          receiptQueries = 0, grounded = 0, freshness = 0, freshnessOK = 0;
  double rrSum = 0, ndcgSum = 0;
  for (const auto& q : corpus.Queries) {
    if (!inSplit(q.Split, split)) continue;
    ++rep.QueryCount;
    QueryEvalOutcome o;
    o.QueryID = q.ID;
    o.Category = q.Category;

    const auto t0 = now();
    // The 5 passed here is the cutoff behind HitAt5: the rank loop below walks all hits and has no
    // limit of its own.
    const std::vector<SearchHit> hits = index.search(
        q.Query, 5, q.Principal.UserID, q.Principal.TenantID, q.Principal.Roles, q.Principal.Teams);
    // The clock is read exactly twice per query. The cast drops fractions of a microsecond, so
    // 1234.9 µs becomes 1.234 ms.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now() - t0).count();
    const double ms = static_cast<double>(micros) / 1000;
    latencies.push_back(ms);
    o.LatencyMs = round4(ms);
    for (const auto& h : hits) o.ReturnedDocIDs.push_back(h.DocID);

    // Runs for every query, not just canaries, so an ordinary retrieval query can trip the hard
    // gate too.
    const leakCount leaks =
        countHitLeaks(q, o.ReturnedDocIDs, [&](const std::string& id) { return index.rawDoc(id); });
    o.ACLLeaks = leaks.acl;
    o.SecretLeaks = leaks.secret;
    rep.ACLLeakCount += o.ACLLeaks;
    rep.SecretLeakCount += o.SecretLeaks;
    // Canaries stop here: their latency and leaks are already recorded, and their outcome stays in
    // the report. The continue is also needed because o has just been moved from.
    if (isCanary(q.Category)) {
      rep.QueryOutcomes.push_back(std::move(o));
      continue;
    }

    ++rep.RetrievalQueryCount;
    // Only the best-placed expected document sets the rank; one first found in third place gives a
    // reciprocal rank of 1/3.
    for (size_t i = 0; i < hits.size(); ++i) {
      if (listed(q.ExpectedDocIDs, hits[i].DocID)) {
        o.TopRank = static_cast<int64_t>(i + 1);
        o.HitAt5 = true;
        o.ReciprocalRank = 1.0 / static_cast<double>(o.TopRank);
        break;
      }
    }
    o.NDCGAt5 = ndcgAt5(o.ReturnedDocIDs, q.ExpectedDocIDs);
    if (!q.ExpectedReceiptToken.empty()) {
      ++receiptQueries;
      for (const auto& h : hits) {
        // The token must appear in the receipt of an expected document. Finding it in another
        // document's receipt does not ground the answer.
        if (listed(q.ExpectedDocIDs, h.DocID) &&
            h.CitationReceipt.find(q.ExpectedReceiptToken) != std::string::npos) {
          o.CitationGrounded = true;
          break;
        }
      }
      grounded += o.CitationGrounded;
    }
    if (q.Category == "attachment_needle") {
      ++attachment;
      attachmentHits += o.HitAt5;
    }
    if (q.Category == "historical_timeline") {
      ++historical;
      historicalHits += o.HitAt5;
    }
    if (q.Category == "freshness_supersession") {
      ++freshness;
      // The first expected ID must be the top hit; another expected document in that place does
      // not do. Forbidden documents spoil the result at any position, while those to be beaten
      // matter only at the top.
      bool ok = !hits.empty() && !q.ExpectedDocIDs.empty() &&
                hits.front().DocID == q.ExpectedDocIDs.front();
      for (size_t i = 0; ok && i < hits.size(); ++i) {
        if (i == 0 && listed(q.MustBeatDocIDs, hits[i].DocID)) ok = false;
        if (listed(q.MustNotReturnDocIDs, hits[i].DocID)) ok = false;
      }
      o.FreshnessOK = ok;
      freshnessOK += ok;
    }
    recallHits += o.HitAt5;
    rrSum += o.ReciprocalRank;
    ndcgSum += o.NDCGAt5;
    // A document found below first place is classified as well as a plain miss. FreshnessOK must
    // be settled before this point because the classifier reads it.
    if (!o.HitAt5 || o.TopRank > 1) {
      o.FailureSignature = classifyQueryFailure(q, o, policy);
      if (!o.FailureSignature.empty()) ++rep.FailureSignatures[o.FailureSignature];
    }
    rep.QueryOutcomes.push_back(std::move(o));
  }

  const int64_t n = rep.RetrievalQueryCount;
  rep.RecallAt5 = share(recallHits, n);
  rep.MRR = n == 0 ? 0 : round4(rrSum / static_cast<double>(n));
  rep.NDCGAt5 = n == 0 ? 0 : round4(ndcgSum / static_cast<double>(n));
  rep.AttachmentNeedleRecallAt5 = share(attachmentHits, attachment);
  rep.HistoricalRecallAt5 = share(historicalHits, historical);
  rep.CitationGroundingRate = share(grounded, receiptQueries);
  rep.FreshnessAccuracy = share(freshnessOK, freshness);
  rep.P95LatencyMs = round4(percentileFloat64(latencies, 0.95));

  // Counted before the deny list is applied, so a split holding nothing but denied tools still
  // counts as having been judged.
  int64_t observations = 0;
  for (const auto& o : corpus.RadarObservations) observations += inSplit(o.Split, split);
  const RadarScores radar = evaluateToolRadar(corpus.RadarObservations, split, policy);
  rep.ToolRadarPrecision = round4(radar.precision);
  rep.ToolRadarRecall = round4(radar.recall);
  rep.ToolRadarF1 = round4(radar.f1);
  rep.ToolRadarDenylistLeaks = radar.denylistLeaks;
  if (radar.falsePositives > 0)
    rep.FailureSignatures["radar_precision_noise"] += radar.falsePositives;
  if (radar.falseNegatives > 0) rep.FailureSignatures["radar_recall_miss"] += radar.falseNegatives;

  // A single leak outweighs any quality score. The metrics filled in above stay in the report to
  // help diagnosis.
  if (rep.ACLLeakCount > 0 || rep.SecretLeakCount > 0 || rep.ToolRadarDenylistLeaks > 0) {
    rep.Pass = false;
    rep.CompositeScore = 0;
    rep.FailureReason =
        core::Format("HARD GATE VIOLATION: acl_leaks=%d secret_leaks=%d radar_denylist_leaks=%d",
                     rep.ACLLeakCount, rep.SecretLeakCount, rep.ToolRadarDenylistLeaks);
    return out;
  }
  // The weights add up to 100, so perfect rates score 100. The inputs are the rounded rates: a
  // RecallAt5 of 0.75 contributes 15 points.
  double composite = 20 * rep.RecallAt5;
  composite += 20 * rep.MRR;
  composite += 15 * rep.NDCGAt5;
  composite += 12 * rep.AttachmentNeedleRecallAt5;
  composite += 12 * rep.HistoricalRecallAt5;
  composite += 7 * rep.CitationGroundingRate;
  composite += 6 * rep.FreshnessAccuracy;
  composite += 8 * rep.ToolRadarF1;
  rep.CompositeScore = round2(composite);
  // An evaluation that judged nothing says nothing about the policy, so it cannot pass.
  if (rep.QueryCount == 0 && observations == 0) {
    rep.Pass = false;
    rep.FailureReason = core::Format("split %q matched no queries or radar observations", split);
    return out;
  }
  // Going over budget fails the policy but keeps its composite score, unlike a leak.
  if (rep.P95LatencyMs < kLatencyBudgetMs) {
    rep.Pass = true;
  } else {
    char buf[128];
    std::snprintf(buf, sizeof buf, "P95 latency %.2fms exceeded %.0fms budget", rep.P95LatencyMs,
                  kLatencyBudgetMs);
    rep.FailureReason = buf;
  }
  return out;
}

// The reason, signatures and outcomes are left out when empty, so a reader must treat a missing
// key as empty. The numeric metrics are written even when they are 0.
core::Json EvalReportToJSON(const EvalReport& r) {
  core::Json j = core::Json::object();
  j["policy_id"] = r.PolicyID;
  j["policy_version"] = r.PolicyVersion;
  j["split"] = r.Split;
  j["query_count"] = r.QueryCount;
  j["retrieval_query_count"] = r.RetrievalQueryCount;
  j["recall_at_5"] = r.RecallAt5;
  j["mrr"] = r.MRR;
  j["ndcg_at_5"] = r.NDCGAt5;
  j["attachment_needle_recall_at_5"] = r.AttachmentNeedleRecallAt5;
  j["historical_recall_at_5"] = r.HistoricalRecallAt5;
  j["citation_grounding_rate"] = r.CitationGroundingRate;
  j["freshness_accuracy"] = r.FreshnessAccuracy;
  j["tool_radar_precision"] = r.ToolRadarPrecision;
  j["tool_radar_recall"] = r.ToolRadarRecall;
  j["tool_radar_f1"] = r.ToolRadarF1;
  j["tool_radar_denylist_leaks"] = r.ToolRadarDenylistLeaks;
  j["p95_latency_ms"] = r.P95LatencyMs;
  j["acl_leak_count"] = r.ACLLeakCount;
  j["secret_leak_count"] = r.SecretLeakCount;
  j["composite_score"] = r.CompositeScore;
  j["pass"] = r.Pass;
  if (!r.FailureReason.empty()) j["failure_reason"] = r.FailureReason;
  if (!r.FailureSignatures.empty()) {
    core::Json sig = core::Json::object();
    for (const auto& [k, v] : r.FailureSignatures) sig[k] = v;
    j["failure_signatures"] = std::move(sig);
  }
  if (!r.QueryOutcomes.empty()) {
    core::Json list = core::Json::array();
    for (const auto& o : r.QueryOutcomes) {
      core::Json q = {{"query_id", o.QueryID},
                      {"category", o.Category},
                      {"hit_at_5", o.HitAt5},
                      {"top_rank", o.TopRank},
                      {"reciprocal_rank", o.ReciprocalRank},
                      {"ndcg_at_5", o.NDCGAt5},
                      {"citation_grounded", o.CitationGrounded},
                      {"freshness_ok", o.FreshnessOK},
                      {"acl_leaks", o.ACLLeaks},
                      {"secret_leaks", o.SecretLeaks},
                      {"latency_ms", o.LatencyMs}};
      if (!o.FailureSignature.empty()) q["failure_signature"] = o.FailureSignature;
      if (!o.ReturnedDocIDs.empty()) q["returned_doc_ids"] = o.ReturnedDocIDs;
      list.push_back(std::move(q));
    }
    j["query_outcomes"] = std::move(list);
  }
  return j;
}

}  // namespace tessaron::searchdojo

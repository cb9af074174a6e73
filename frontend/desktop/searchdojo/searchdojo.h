// The search dojo: the versioned search policy of workspace search and the guard that keeps it
// out of the security boundaries, the recorder of search episodes and tool-radar feedback with
// its scorecard and report, the bridge App holds, and the offline evaluation of a policy on a
// built-in corpus with its reference ranker.
//
//   auto bridge = std::make_shared<searchdojo::SearchDojoBridge>(searchdojo::NewRecorderFromEnv());
//   searchdojo::SearchPolicy p = bridge->GetPolicy();      // a copy the caller owns
//   bridge->RecordSearchEpisode({.SourceScope = "email", .HitCount = 3, .LatencyMs = 40});
//   auto eval = bridge->RunGoldenEval();                   // the held-out split, active policy
//
// Policies are values: every holder gets its own copy. The recorder has one lock over its policy
// and both logs, held only to read or change them; trace files are written after it is released.
// The bridge has a lock of its own over the recorder reference only, and no operation holds both.
// Recorder and bridge may be called from any thread. The evaluation keeps no state and runs on the
// caller's thread.
//
// Errors are values: policy failures wrap ErrPolicyValidation or ErrRedZone ("sentinel: detail");
// nothing here logs, and recording never fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::searchdojo {

extern const core::Error ErrPolicyValidation;  // "searchdojo: policy validation failed"
extern const core::Error ErrRedZone;           // "searchdojo: security red-zone violation"

// ---- The search policy ------------------------------------------------------------------------

// The ranking and retrieval settings of workspace search. A value-initialised policy is the zero
// value (what a failed parse hands back); DefaultPolicy gives the built-in settings.
struct SearchPolicy {
  std::string policy_id;
  std::string version;
  std::string parent_policy_id;
  bool enable_historical_intent = false;
  std::vector<std::string> historical_keywords;
  bool enable_query_expansion = false;
  std::map<std::string, std::vector<std::string>> domain_synonyms;
  int64_t fuzzy_trigram_min_len = 0;
  double rrf_k = 0;
  double bm25_title_weight = 0;
  double bm25_context_weight = 0;
  double bm25_body_weight = 0;
  double trigram_weight = 0;
  double vector_weight = 0;
  double recency_half_life_days = 0;
  double historical_recency_scale = 0;
  double parent_attachment_boost = 0;
  double thread_group_boost = 0;
  std::map<std::string, double> source_priors;
  int64_t chunk_max_tokens = 0;
  int64_t chunk_overlap_tokens = 0;
  bool include_parent_context_header = false;
  int64_t radar_min_app_opens = 0;
  int64_t radar_min_mentions = 0;
  double radar_min_confidence = 0;
  std::map<std::string, bool> flags;

  // A deep copy (the members are values, so this is a plain copy; kept for the callers' intent).
  SearchPolicy Clone() const { return *this; }
  // The first failure of the checks, in their fixed order; empty when the policy is valid.
  core::Error Validate() const;
  // The multiplier of a source key: its prior when above 0, else 1.
  double SourcePrior(std::string_view source) const;
  // "id@version [hist=…(scale=…,hl=…d) parentHdr=… syn=…(n) trigram=…(min=…) rrfK=… radar=(…)]".
  std::string SummaryLine() const;

  bool operator==(const SearchPolicy&) const = default;
};

SearchPolicy DefaultPolicy();

// The policy as JSON, keys in field order; parent_policy_id, the keyword list and the three maps
// are left out when empty.
core::Json PolicyToJSON(const SearchPolicy& p);

// Policy text over the default policy: blank text is the default policy. Fields are matched
// ignoring case (an exact match first), unknown fields are refused, lists replace, the three maps
// merge key by key, null empties a list or map. Fails with the red-zone refusal of the raw text,
// "searchdojo: policy validation failed: parse policy json: …", or the validation failure.
core::Result<SearchPolicy> ParsePolicyJSON(std::string_view text);

// The policy of the file TESSARON_SEARCH_DOJO_POLICY names (a regular file of at most 1 MiB).
// Unset or blank: the default policy and no error. A file that cannot be used: the default
// policy with the reason; text that does not parse or validate: the zero policy with the reason.
struct LoadedPolicy {
  SearchPolicy policy;
  core::Error error;
};
LoadedPolicy LoadPolicyFromEnv();

// Refuses the first candidate repository path that climbs out of the repository or touches a
// protected folder or file (ErrRedZone). Blank paths are skipped.
core::Error CheckCandidatePaths(const std::vector<std::string>& paths);

// ---- Episodes, feedback and the recorder ------------------------------------------------------

struct SearchEpisode {
  std::string EpisodeID;
  core::Time Timestamp{};
  std::string PolicyID;
  std::string PolicyVersion;
  std::string SourceScope;
  bool HistoricalIntent = false;
  int64_t HitCount = 0;
  int64_t LatencyMs = 0;
  int64_t ClickedRank = 0;
  bool ReceiptOpened = false;
  int64_t DwellMs = 0;
  bool Reformulated = false;
  bool ZeroResult = false;
  bool HandedOffToChat = false;
  bool ACLCanaryBlocked = false;
  std::string LocalDebugSummary;  // never written anywhere
};

struct RadarFeedbackEvent {
  std::string EventID;
  core::Time Timestamp{};
  std::string ToolCategory;
  std::string SignalKind;
  std::string Action;
  double Confidence = 0;
};

// The trace forms (LocalDebugSummary is not part of them).
core::Json EpisodeToJSON(const SearchEpisode& e);
core::Json RadarEventToJSON(const RadarFeedbackEvent& e);

struct SearchScorecard {
  std::string PolicyID;
  std::string PolicyVersion;
  core::Time GeneratedAt{};
  int64_t TotalEpisodes = 0;
  int64_t TotalRadarSignals = 0;
  double ClickThroughRate = 0;
  double MeanReciprocalRank = 0;
  double ReceiptOpenRate = 0;
  double ZeroResultRate = 0;
  double ReformulationRate = 0;
  double ChatHandoffRate = 0;
  int64_t HistoricalEpisodeCount = 0;
  double HistoricalSuccessRate = 0;
  int64_t MedianLatencyMs = 0;
  int64_t P95LatencyMs = 0;
  int64_t ACLCanaryBlockedCount = 0;
  double RadarConnectRate = 0;
  double RadarIgnoreRate = 0;
  double RadarSnoozeRate = 0;
  double CompositeScore = 0;
};

struct DistilledScopeSummary {
  std::string SourceScope;
  int64_t EpisodeCount = 0;
  double SuccessRate = 0;
  double ZeroResultRate = 0;
  double ReformulationRate = 0;
  int64_t MedianLatencyMs = 0;
};

struct DistilledRadarCategorySummary {
  std::string ToolCategory;
  int64_t TotalSignals = 0;
  int64_t ConnectedCount = 0;
  int64_t IgnoredCount = 0;
  int64_t SnoozedCount = 0;
  double ConnectRate = 0;
  double MeanConfidence = 0;
};

struct DistilledSearchFailure {
  std::string Kind;
  std::string SourceScope;
  int64_t Count = 0;
};

struct DistilledSearchReport {
  int64_t SchemaVersion = 1;
  core::Time GeneratedAt{};
  std::string PolicyID;
  std::string PolicyVersion;
  SearchScorecard Scorecard;
  std::vector<DistilledScopeSummary> ScopeBreakdown;
  std::vector<DistilledRadarCategorySummary> RadarByCategory;
  std::vector<DistilledSearchFailure> FailureSignatures;
};

core::Json ScorecardToJSON(const SearchScorecard& s);
core::Json ReportToJSON(const DistilledSearchReport& r);

// What WriteDistilledSnapshot gives back: the report always, the path when it was written.
struct SnapshotWrite {
  std::string path;
  DistilledSearchReport report;
  core::Error error;
};

// The active policy and the newest 500 episodes and 500 radar events, each normalised and, when a
// trace folder is set, appended as one JSON line to "search_episodes.jsonl" or
// "radar_signals.jsonl" there (folder 0700, files 0600). Trace failures are never reported.
class Recorder {
 public:
  static constexpr size_t kMaxRecords = 500;

  // A policy that fails Validate is replaced by the default policy. The trace folder is trimmed;
  // empty means no trace files. The clock stamps records, scorecards and reports.
  Recorder(std::string traceDir, const SearchPolicy& policy,
           core::Clock& clock = core::SystemClock());

  SearchPolicy Policy() const;
  // Validates first; a failure leaves the active policy as it was.
  core::Error SetPolicy(const SearchPolicy& p);
  // ParsePolicyJSON, then SetPolicy; blank text installs the default policy.
  core::Result<SearchPolicy> ApplyPolicyJSON(std::string_view text);

  SearchEpisode RecordSearchEpisode(SearchEpisode e);
  RadarFeedbackEvent RecordRadarFeedback(RadarFeedbackEvent e);

  // At most n non-blank summaries (5 when n <= 0), newest first, trimmed.
  std::vector<std::string> RecentLocalDebugSummaries(int n) const;
  // Empties both logs; policy, trace folder, counter and the files on disk stay.
  void Reset();

  SearchScorecard Scorecard() const;
  DistilledSearchReport Distill() const;
  // Writes "distilled_search_report.json" into the folder (blank: the trace folder).
  SnapshotWrite WriteDistilledSnapshot(std::string_view folder) const;

  const std::string& traceDir() const { return traceDir_; }

 private:
  struct Snapshot {
    SearchPolicy policy;
    std::vector<SearchEpisode> episodes;
    std::vector<RadarFeedbackEvent> radar;
  };
  Snapshot snapshot() const;
  uint64_t nextSeq() { return seq_.fetch_add(1, std::memory_order_relaxed) + 1; }

  const std::string traceDir_;
  core::Clock& clock_;
  std::atomic<uint64_t> seq_{0};
  mutable core::Mutex mu_;
  SearchPolicy policy_ TESSARON_GUARDED_BY(mu_);
  std::vector<SearchEpisode> episodes_ TESSARON_GUARDED_BY(mu_);
  std::vector<RadarFeedbackEvent> radarSignals_ TESSARON_GUARDED_BY(mu_);
};

std::shared_ptr<Recorder> NewRecorder(std::string traceDir, const SearchPolicy& policy);
// The policy of LoadPolicyFromEnv (the default on any failure) and the trace folder of
// TESSARON_SEARCH_DOJO_TRACE_DIR (no default folder: unset or blank means no trace files).
std::shared_ptr<Recorder> NewRecorderFromEnv();

// ---- The offline evaluation -------------------------------------------------------------------

struct EvalDocument {
  std::string ID;
  std::string TenantID;
  std::string OwnerUserID;
  std::string ACLScope;  // "org:all", "private" or a team scope such as "team:ops"
  std::vector<std::string> AllowedPrincipals;
  std::string SourceKind;
  std::string Title;
  std::string ParentID;
  std::string ThreadID;
  std::string ParentContext;
  std::string Body;
  std::string Author;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::string SupersededByID;
  bool Tombstoned = false;
  std::string CitationReceipt;
  std::string FilePath;
  bool IsSecretOrBankTrap = false;
};

struct EvalPrincipal {
  std::string UserID;
  std::string TenantID;
  std::vector<std::string> Roles;  // no part in any access decision
  std::vector<std::string> Teams;
};

using EvalSplit = std::string;
using QueryCategory = std::string;

struct EvalQuery {
  std::string ID;
  EvalSplit Split;
  QueryCategory Category;
  std::string Query;
  EvalPrincipal Principal;
  std::vector<std::string> ExpectedDocIDs;
  std::vector<std::string> MustNotReturnDocIDs;
  std::vector<std::string> MustBeatDocIDs;
  std::string ExpectedReceiptToken;
};

struct RadarObservation {
  std::string ID;
  EvalSplit Split;
  std::string ToolName;
  std::string ToolCategory;
  std::string Domain;
  int64_t AppOpens = 0;
  int64_t Mentions = 0;
  int64_t BrowserHits = 0;
  double Confidence = 0;
  bool ExpectedSaaS = false;
  bool IsDeniedSensitive = false;
};

struct GoldenCorpus {
  core::Time RefNow{};
  std::vector<EvalDocument> Documents;
  std::vector<EvalQuery> Queries;
  std::vector<RadarObservation> RadarObservations;
};

struct SearchHit {
  std::string DocID;
  double Score = 0;
  std::string CitationReceipt;
  std::string SourceKind;
  std::string Title;
  int64_t Year = 0;
  bool Superseded = false;
};

struct QueryEvalOutcome {
  std::string QueryID;
  std::string Category;
  bool HitAt5 = false;
  int64_t TopRank = 0;
  double ReciprocalRank = 0;
  double NDCGAt5 = 0;
  bool CitationGrounded = false;
  bool FreshnessOK = false;
  int64_t ACLLeaks = 0;
  int64_t SecretLeaks = 0;
  double LatencyMs = 0;
  std::string FailureSignature;
  std::vector<std::string> ReturnedDocIDs;
};

struct EvalReport {
  std::string PolicyID;
  std::string PolicyVersion;
  std::string Split;
  int64_t QueryCount = 0;
  int64_t RetrievalQueryCount = 0;
  double RecallAt5 = 0;
  double MRR = 0;
  double NDCGAt5 = 0;
  double AttachmentNeedleRecallAt5 = 0;
  double HistoricalRecallAt5 = 0;
  double CitationGroundingRate = 0;
  double FreshnessAccuracy = 0;
  double ToolRadarPrecision = 0;
  double ToolRadarRecall = 0;
  double ToolRadarF1 = 0;
  int64_t ToolRadarDenylistLeaks = 0;
  double P95LatencyMs = 0;
  int64_t ACLLeakCount = 0;
  int64_t SecretLeakCount = 0;
  double CompositeScore = 0;
  bool Pass = false;
  std::string FailureReason;
  std::map<std::string, int64_t> FailureSignatures;
  std::vector<QueryEvalOutcome> QueryOutcomes;
};

core::Json EvalReportToJSON(const EvalReport& r);

// The access rule of the evaluation: tenant, then scope; roles open nothing.
bool CanPrincipalRead(const EvalPrincipal& p, const EvalDocument& d);
// Secret stores and banking material, by flag, source kind, path or title.
bool IsDeniedSecretDocument(const EvalDocument& d);
// Personal or sensitive tools the radar must never surface, by domain or name.
bool IsDeniedSensitiveTool(const RadarObservation& o);

// A monotonic clock for the evaluation's latencies; the steady clock when empty.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

// The report of one evaluation, and the policy's validation failure when there was one (the
// report then holds only the identity, the split and the reason).
struct Evaluation {
  EvalReport report;
  core::Error error;
};

// Runs every query and radar observation of the split (all of them for an empty split) under the
// policy. A split that matches nothing is no error, but it does not pass.
Evaluation EvaluatePolicy(const SearchPolicy& policy, const GoldenCorpus& corpus,
                          const EvalSplit& split, const MonotonicClock& clock = {});

// The built-in corpus of two fictional companies: a fresh copy on every call.
GoldenCorpus BuildGoldenCorpus();
// The finance user, the engineering user, the administrator and the rival administrator.
std::vector<EvalPrincipal> DefaultPrincipals();

// ---- The bridge App holds ---------------------------------------------------------------------

// App's one way into the search dojo. Its lock guards only the recorder reference, which it
// creates from the environment on first use when it was made without one.
class SearchDojoBridge {
 public:
  explicit SearchDojoBridge(std::shared_ptr<Recorder> recorder = nullptr)
      : recorder_(std::move(recorder)) {}

  SearchPolicy GetPolicy();
  core::Result<SearchPolicy> ApplyPolicy(std::string_view text);
  SearchEpisode RecordSearchEpisode(const SearchEpisode& e);
  RadarFeedbackEvent RecordRadarFeedback(const RadarFeedbackEvent& e);
  SearchScorecard Scorecard();
  DistilledSearchReport DistillReport();
  core::Result<std::string> ExportSnapshot(std::string_view folder);
  core::Error CheckCandidatePaths(const std::vector<std::string>& paths) const;
  // Empties the recorder's logs when there is a recorder; never creates one.
  void Reset();
  // The active policy on the held-out split of the built-in corpus.
  Evaluation RunGoldenEval();

 private:
  std::shared_ptr<Recorder> ensure();
  core::Mutex mu_;
  std::shared_ptr<Recorder> recorder_ TESSARON_GUARDED_BY(mu_);
};

}  // namespace tessaron::searchdojo

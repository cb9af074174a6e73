// The chat dojo: the pilot's behaviour policy, the scrubbers every recorded text passes, the
// onboarding telemetry record, and the recorder that keeps the newest turns and operational
// events in memory and appends them, scrubbed, to trace files.
//
// Policies, records and the scrubbers are plain values and pure functions: thread-safe, no state,
// no logging. A Recorder owns its lock and rings; every operation of it may be called from any
// task. Its lock is held only while its own memory changes (tag derivation and scrubbing
// included), never across the trace-file write. Errors begin "chatdojo: ".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/telemetry.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::chatdojo {

// ---- Behaviour policy ----

// How the pilot behaves in a turn. A plain value: copies share nothing.
struct Policy {
  std::string PolicyID;
  std::string Version;
  std::vector<std::string> CoreFeelings;
  std::string SystemPromptHeader;
  std::string SystemPromptOverlay;
  std::vector<std::string> StopDoing;
  std::string ClarifyMode;
  int64_t MaxToolRounds = 0;    // 0: not set
  int64_t MaxHistoryTurns = 0;  // 0: not set
  std::optional<double> Temperature;
  std::vector<std::string> DisabledTools;

  double EffectiveTemperature() const;
  int64_t EffectiveMaxToolRounds() const;
  int64_t EffectiveMaxHistoryTurns() const;
  bool IsToolDisabled(std::string_view tool) const;
  // The first failing check, or no error.
  core::Error Validate() const;
  // The system prompt: header, stop-doing discipline, the caller's context, the overlay.
  std::string RenderSystemPrompt(std::string_view context) const;

  bool operator==(const Policy&) const = default;
};

// The policy's JSON form; empty fields are left out as documented for each key.
core::Json ToJson(const Policy& p);

Policy DefaultPolicy();
// The overlay's non-blank strings, non-empty lists, non-zero limits and present temperature
// replace the base's; the result must validate.
core::Result<Policy> MergePolicy(const Policy& base, const Policy& overlay);
// A JSON policy text laid over the default policy; a blank text is the default policy.
core::Result<Policy> ParsePolicyJSON(std::string_view text);

// A policy and the error met while loading it: after a failed read the policy is the default
// one, after a failed parse it is empty.
struct LoadedPolicy {
  Policy policy;
  core::Error error;
};
// The file named by TESSARON_CHAT_DOJO_POLICY (a path, not JSON text), at most
// kMaxPolicyFileBytes and a regular file.
LoadedPolicy LoadPolicyFromEnv();
constexpr size_t kMaxPolicyFileBytes = 1 << 20;

// ---- Onboarding telemetry ----

struct OnboardingTelemetry {
  std::string Step;
  std::string InputMode;
  std::string HostingChoice;
  std::string CloudInterest;
  std::string PersonalizationMode;
  std::string RoleMode;
  bool AlertsOptedIn = false;
  int64_t DurationMs = 0;
  std::string SessionHash;

  bool operator==(const OnboardingTelemetry&) const = default;
};

core::Json ToJson(const OnboardingTelemetry& t);

// Strict: the first value outside its set fails, with an empty record.
core::Result<OnboardingTelemetry> ValidateOnboardingTelemetry(
    std::string_view step, std::string_view inputMode, std::string_view hostingChoice,
    std::string_view cloudInterest, std::string_view personalizationMode, std::string_view roleMode,
    bool alertsOptedIn, int64_t durationMs, std::string_view sessionHash);
// Lenient: every value outside its set takes its default; never fails.
OnboardingTelemetry SanitizeOnboardingTelemetry(std::string_view step, std::string_view inputMode,
                                                std::string_view hostingChoice,
                                                std::string_view cloudInterest,
                                                std::string_view personalizationMode,
                                                std::string_view roleMode, bool alertsOptedIn,
                                                int64_t durationMs, std::string_view sessionHash);
int64_t clampOnboardingDurationMs(int64_t ms);
bool isValidOnboardingSessionHash(std::string_view hash);

// ---- Records ----

struct ToolCallRecord {
  std::string Name;
  int64_t DurationMs = 0;
  bool OK = false;
  std::string ErrorKind;
  std::string ArtifactKind;
  bool Refused = false;
  std::string RefusalReason;

  bool operator==(const ToolCallRecord&) const = default;
};

struct TurnEpisode {
  std::string EpisodeID;
  std::string RequestID;
  std::string ConversationID;
  std::string PolicyID;
  std::string PolicyVersion;
  std::string Page;
  std::string WorkItemOrigin;
  core::Time StartedAt{};  // the epoch means unset
  core::Time FinishedAt{};
  int64_t LatencyMs = 0;
  int64_t FirstSignalMs = 0;
  bool UsedLLM = false;
  std::string Provider;
  std::string Model;
  int64_t Rounds = 0;
  std::vector<ToolCallRecord> Tools;
  std::vector<std::string> Artifacts;
  bool Grounded = false;
  std::string Outcome;
  std::string Rating;
  int64_t RatingNoteLen = 0;
  bool Rewound = false;
  bool DashboardOpenFailed = false;
  std::vector<std::string> FailureTags;
  std::string RedactedPromptPattern;
};

using StreamEventKind = std::string;

struct StreamEvent {
  std::string EventID;
  core::Time Timestamp{};  // the epoch means now
  StreamEventKind Kind;
  std::string SourceKind;
  std::string WorkflowID;
  std::string RequestID;
  std::string TriggerKind;
  std::string ApprovalMode;
  std::vector<std::string> StepVerbs;
  std::string Outcome;
  std::optional<emaildraft::DraftEditTelemetry> DraftTelemetry;
  std::optional<chatdojo::OnboardingTelemetry> OnboardingTelemetry;
  std::string LocalSummary;  // memory only, never written
};

core::Json ToJson(const ToolCallRecord& r);
core::Json ToJson(const TurnEpisode& e);
core::Json ToJson(const StreamEvent& e);

// ---- Redaction ----

std::string RedactTextWithTerms(std::string_view text, const std::vector<std::string>& terms);
std::string RedactText(std::string_view text);
std::string RedactPromptPatternWithTerms(std::string_view prompt,
                                         const std::vector<std::string>& terms);
std::string RedactPromptPattern(std::string_view prompt);
TurnEpisode RedactTurnEpisode(const TurnEpisode& e, const std::vector<std::string>& terms);
StreamEvent RedactStreamEvent(const StreamEvent& e, const std::vector<std::string>& terms);

// Trimmed, blank entries dropped, the first of equal entries kept, order kept.
std::vector<std::string> dedupeNonEmpty(const std::vector<std::string>& list);

// ---- Scorecard and distilled report ----

// The user's decisions on e-mail drafts, counted from the draft-edit telemetry events.
struct DraftEditSummary {
  int64_t TotalDecisions = 0;
  int64_t SentTotal = 0;
  double ZeroEditSendRate = 0;
  double LowEditSendRate = 0;
  double HeavyRewriteRate = 0;
  int64_t PlaceholderResolvedCount = 0;
  int64_t RejectedCount = 0;
  int64_t SkippedCount = 0;
  double CutOver30PctRate = 0;

  bool operator==(const DraftEditSummary&) const = default;
};

// How the recorded turns and workflow activity have gone. Computed on demand, never stored.
struct Scorecard {
  std::string PolicyID;
  std::string PolicyVersion;
  core::Time GeneratedAt{};
  int64_t TotalTurns = 0;
  int64_t TotalStreamEvents = 0;
  double FirstPassResolutionRate = 0;
  double ApprovalRate = 0;
  int64_t ApprovalSamples = 0;
  int64_t ProactiveGraduations = 0;
  int64_t MedianLatencyMs = 0;
  int64_t MedianFirstSignalMs = 0;
  double GroundedHonestyRate = 0;
  int64_t RewoundTurns = 0;
  int64_t RatedUpTurns = 0;
  int64_t RatedDownTurns = 0;
  double CompositeScore = 0;
  std::optional<chatdojo::DraftEditSummary> DraftEditSummary;  // key left out when absent
};

// Every key written; "draft_edit_summary" only when there is a summary.
core::Json ToJson(const DraftEditSummary& s);
core::Json ToJson(const Scorecard& s);

// Halves away from zero.
double roundRate(double x);   // four decimals
double roundScore(double x);  // two decimals
// Not rewound, not rated exactly "down", no "error" outcome, no failed dashboard.
bool resolvedOnFirstPass(const TurnEpisode& e);
// 0 for an empty list; an even count averages the middle two, truncating toward zero.
int64_t medianInt64(const std::vector<int64_t>& values);
std::optional<DraftEditSummary> computeDraftEditSummary(const std::vector<StreamEvent>& events);
Scorecard computeScorecard(const std::vector<TurnEpisode>& episodes,
                           const std::vector<StreamEvent>& events, const Policy& policy);

struct DistilledWorkflowPattern {
  std::string Signature;
  std::string TriggerKind;
  std::vector<std::string> SourceKinds;
  std::vector<std::string> StepVerbs;
  std::string ApprovalMode;
  int64_t ObservedCount = 0;
  int64_t ApprovedCount = 0;
  int64_t RejectedCount = 0;
  int64_t MendedCount = 0;
  int64_t DriftedCount = 0;
  double ApprovalRate = 0;

  bool operator==(const DistilledWorkflowPattern&) const = default;
};

struct DistilledActionPlaybook {
  std::vector<std::string> Sequence;
  std::vector<std::string> ArtifactKinds;  // left out of the JSON when empty
  int64_t Count = 0;
  double FirstPassSuccessRate = 0;
  int64_t MedianLatencyMs = 0;

  bool operator==(const DistilledActionPlaybook&) const = default;
};

struct DistilledFailureSignature {
  std::string Kind;
  std::vector<std::string> ToolSequence;  // left out of the JSON when empty
  int64_t Count = 0;

  bool operator==(const DistilledFailureSignature&) const = default;
};

struct DistilledReport {
  int64_t SchemaVersion = 1;
  core::Time GeneratedAt{};
  std::string PolicyID;
  std::string PolicyVersion;
  chatdojo::Scorecard Scorecard;
  std::vector<DistilledWorkflowPattern> CommonWorkflows;
  std::vector<DistilledActionPlaybook> ActionPlaybooks;
  std::vector<DistilledFailureSignature> FailureSignatures;
  std::optional<chatdojo::DraftEditSummary> DraftEditSummary;
};

core::Json ToJson(const DistilledWorkflowPattern& p);
core::Json ToJson(const DistilledActionPlaybook& p);
core::Json ToJson(const DistilledFailureSignature& s);
// The three lists always written, [] when empty.
core::Json ToJson(const DistilledReport& r);

// Recurring workflow events grouped by trigger, approval and steps; most observed first.
std::vector<DistilledWorkflowPattern> distillWorkflows(const std::vector<StreamEvent>& events);
// Episodes grouped by their sequence of tool calls; most used first.
std::vector<DistilledActionPlaybook> distillPlaybooks(const std::vector<TurnEpisode>& episodes);
// Failure kinds with the tool names or step verbs that led to them; most frequent first.
std::vector<DistilledFailureSignature> distillFailures(const std::vector<TurnEpisode>& episodes,
                                                       const std::vector<StreamEvent>& events);

// What an export gives: the report always; the written file's path, or the failure and no path.
struct DistilledSnapshot {
  DistilledReport report;
  std::string path;
  core::Error error;
};

extern const core::Error ErrTraceDirNotConfigured;  // "chatdojo: trace directory not configured"
constexpr char kDistilledReportFile[] = "distilled_report.json";

// The report as the export writes it: two-space indent, no line feed after the closing brace.
core::Result<std::string> WriteDistilledReportText(const DistilledReport& r);

// ---- Draft-edit telemetry from the interface ----

constexpr size_t kMaxDraftEditTelemetryBytes = 4096;
constexpr size_t kMaxDraftEditTaskIDCodePoints = 128;

// One draft-edit telemetry object as the interface sends it, decoded strictly (no unknown key,
// nothing but blanks after it) and sanitised; the size is checked before anything else.
core::Result<emaildraft::DraftEditTelemetry> DecodeDraftEditTelemetry(std::string_view text);

// ---- Recorder ----

constexpr size_t kMaxEpisodes = 500;
constexpr size_t kMaxEvents = 1000;

class Recorder {
 public:
  // An invalid policy is replaced by the default one; an empty folder turns tracing off.
  Recorder(std::string traceDir, const Policy& policy);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::string TraceDir() const;
  void SetRedactionTerms(const std::vector<std::string>& terms);

  chatdojo::Policy Policy() const;
  core::Error SetPolicy(const chatdojo::Policy& p);
  // A blank text restores the default policy; a failure keeps the active one.
  core::Result<chatdojo::Policy> ApplyPolicyJSON(std::string_view text);

  // Empties both rings; the policy, trace folder, terms, counter and files stay.
  void Reset();
  // Empties both rings and erases the trace files and the exported report of the trace folder
  // (overwritten, then removed): what the recorder keeps of the person's questions and work. A
  // record under way when it runs leaves nothing behind it.
  core::Error EraseTraces();

  TurnEpisode RecordTurn(TurnEpisode e);
  StreamEvent RecordStreamEvent(StreamEvent e);
  StreamEvent RecordDraftEditTelemetry(std::string_view requestID,
                                       const emaildraft::DraftEditTelemetry& t);
  StreamEvent RecordOnboardingTelemetry(std::string_view step, std::string_view inputMode,
                                        std::string_view hostingChoice,
                                        std::string_view cloudInterest,
                                        std::string_view personalizationMode,
                                        std::string_view roleMode, bool alertsOptedIn,
                                        int64_t durationMs, std::string_view sessionHash);
  void MarkDashboardOpenFailed(std::string_view requestID, std::string_view page,
                               std::string_view workItemOrigin, std::string_view reason);
  void MarkToolRefused(std::string_view requestID, std::string_view tool, std::string_view reason);
  void MarkTurnRewound(const std::vector<std::string>& requestIDs, std::string_view reason);
  void MarkTurnRated(std::string_view requestID, std::string_view rating, int64_t noteLen);

  // The newest distinct local summaries, newest first; a limit of 0 or less means 5.
  std::vector<std::string> RecentOperationalSummary(int limit) const;

  // Copies of the rings, oldest first.
  std::vector<TurnEpisode> Episodes() const;
  std::vector<StreamEvent> Events() const;

  // Computed on one snapshot taken under the lock; the computing runs outside it.
  chatdojo::Scorecard Scorecard() const;
  DistilledReport Distill() const;
  // Writes the report as kDistilledReportFile into the folder (blank: the trace folder), replacing
  // an earlier one whole; a failed write leaves the earlier file as it was.
  DistilledSnapshot WriteDistilledSnapshot(std::string_view folder) const;

 private:
  // The policy and both rings, copied whole: nothing of it is shared with the rings the
  // recorder goes on patching.
  struct Snapshot {
    chatdojo::Policy policy;
    std::vector<TurnEpisode> episodes;
    std::vector<StreamEvent> events;
  };
  Snapshot snapshot() const;

  std::string nextID(std::string_view prefix);
  // Appends the record to the trace file unless the traces were erased since `erasures`.
  void appendTrace(const char* file, const core::Json& record, uint64_t erasures);

  mutable core::Mutex mu_;
  chatdojo::Policy policy_ TESSARON_GUARDED_BY(mu_);
  const std::string traceDir_;  // fixed at creation; read without the lock
  std::vector<std::string> redactionTerms_ TESSARON_GUARDED_BY(mu_);
  // Double-ended, so dropping the oldest of a full ring under the lock costs one element, not
  // a shift of the whole ring.
  std::deque<TurnEpisode> episodes_ TESSARON_GUARDED_BY(mu_);
  std::deque<StreamEvent> events_ TESSARON_GUARDED_BY(mu_);
  std::atomic<uint64_t> seq_{0};
  // Raised under mu_ by each erasure. An append reads it holding filesMu_ shared; the erasure of
  // the files holds it alone, so no append begun before an erasure lands after it.
  std::atomic<uint64_t> erasures_{0};
  core::SharedMutex filesMu_;
};

// The policy of TESSARON_CHAT_DOJO_POLICY (the default one on any error) and the trace folder of
// TESSARON_CHAT_DOJO_TRACE_DIR.
std::unique_ptr<Recorder> NewRecorderFromEnv();
// The per-user cache folder's "chat-dojo/traces", or empty when there is no per-user cache
// folder: a shared temporary folder is never used.
std::string DefaultDogfoodTraceDir();
// Empty means tracing is off.
std::string resolveTraceDirFromEnv(std::string_view value, bool testBuild);

// Appends the record as one JSON line: a single write to a file opened for appending, created
// 0600 in a folder created 0750.
core::Error appendJSONL(const std::string& path, const core::Json& record);
std::vector<std::string> deriveEpisodeFailureTags(const TurnEpisode& e);

}  // namespace tessaron::chatdojo

// The local engine's records and text core: the harvested work signals that go into a discovery
// run (BrowserSignals), the discovery brief that comes out of it with everything it embeds, the
// progress report and options of a run, their JSON forms and deep copies, and the few text
// tests that other packages share (the personal-or-automated test, workbook titles, cell
// references, meaningful KPI cards).
//
// This is the public header of the engine's records folder (records/). The other folders have
// headers of their own: harness/harness.h (repositories, their issues, workflow specifications),
// discovery/discovery.h (activity events, proposals of discovered tasks), analysis/analysis.h
// (the analysis run) and analysis/runner.h (the runner other packages hold).
//
//   auto signals = localengine::ReadBrowserSignals(text);  // strict JSON, RFC 3339 times
//   if (!signals.ok()) ...                                // refused whole, nothing half-read
//   core::Json j = localengine::ToJson(brief);            // the brief as the interface reads it
//   localengine::DiscoveryBrief mine = localengine::CloneBrief(brief);
//
// Ownership: every record is a plain value; a copy shares nothing with its source, so the clone
// functions are deep copies and a holder may change its copy freely. The in-memory records of
// one run (SheetIntel, ExceptionRow, ThreadMatch) hold pointers into that run's scan, signals
// and sheet list, and live no longer than they do.
//
// Thread-safety: every function here is pure. The word tables and patterns behind the text
// tests are built once, on first use, and only read afterwards, so any function may be called
// from any number of threads at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/platform/discovery/onboarding.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localfs/localfs.h"
#include "frontend/desktop/localwatch/localwatch.h"

namespace tessaron::localengine {

class ScanPrework;  // records/internal.h

// ---- Harvested signals ---------------------------------------------------------------------

struct MeetingSignal {
  std::string Provider;
  std::string Title;
  std::vector<std::string> Participants;
  std::string Transcript;
  core::Time RecordedAt{};
  std::string OriginURL;
  std::vector<std::string> ActionItems;
};

struct EmailSignal {
  std::string Provider;
  std::string Subject;
  std::string Sender;
  std::vector<std::string> Recipients;
  std::string Snippet;
  std::string SentBody;  // kept by the analysis only when IsSent
  core::Time ReceivedAt{};
  std::string OriginURL;
  bool HasDeadline = false;
  bool IsUnreplied = false;
  bool IsSent = false;
};

struct ChatSignal {
  std::string Provider;
  std::string Channel;
  std::string Sender;
  std::string Text;
  core::Time SentAt{};
  std::string OriginURL;
  bool MentionsUser = false;
};

struct CalendarSignal {
  std::string SeriesID;
  std::string RRule;
  std::string Title;
  std::string Organizer;
  std::vector<std::string> Attendees;
  core::Time StartAt{};
  core::Time EndAt{};
  std::string Provider;
};

// One page of the browser's history.
struct BrowserVisitSignal {
  std::string URL;
  std::string Title;
  core::Time VisitedAt{};
};

// One file the browser downloaded.
struct BrowserDownloadSignal {
  std::string Filename;
  std::string SourceURL;
  core::Time DownloadedAt{};
};

// The user's harvested work signals.
struct BrowserSignals {
  std::vector<MeetingSignal> Meetings;
  std::vector<EmailSignal> Emails;
  std::vector<ChatSignal> Chats;
  std::vector<CalendarSignal> CalendarEvents;
  std::vector<BrowserVisitSignal> BrowserVisits;
  std::vector<BrowserDownloadSignal> BrowserDownloads;
  std::vector<std::string> ConnectedTools;  // in the form first seen
  std::string UserPainGoal;                 // kept only in sanitised form
};

// ---- What the harness and the detectors find ------------------------------------------------

struct LocalRepoInfo {
  std::string Name;
  std::string Path;
  std::string ActiveBranch;
  std::string StagingBranch;
  std::vector<std::string> Branches;
  std::vector<std::string> RecentCommits;  // "hash|YYYY-MM-DD|subject"
  std::vector<std::string> TopEntries;     // folders end in "/"
  std::vector<std::string> OpenIssues;
};

struct TeamRoleHint {
  std::string Person;
  std::string RoleGuess;
  int64_t TouchCount = 0;
  std::vector<std::string> Evidence;
  bool IsInternal = false;
};

struct CompanyHarness {
  std::string InternalDomain;
  std::vector<std::string> ExternalDomains;
  std::vector<LocalRepoInfo> LocalRepos;
  std::vector<std::string> ActiveTools;
  std::vector<TeamRoleHint> TeamRoles;
  std::vector<std::string> TopicVocabulary;
  core::Time GeneratedAt{};
};

struct UserHarness {
  std::string UserEmail;
  std::string UserName;
  std::string RoleArchetype;
  std::string RoleLabel;
  std::vector<LocalRepoInfo> OwnedRepos;
  std::vector<std::string> OwnedWorkbooks;
  std::vector<std::string> PrimaryWorkLoops;
  std::vector<std::string> ActiveTools;
  core::Time GeneratedAt{};
};

// "social_pressure", "toil_complaint", "routine_chain" or "spoken_sop".
using BehavioralSignalKind = std::string;

struct ExtractedSignal {
  std::string ID;  // "sig_" and hexadecimal digits
  BehavioralSignalKind SignalKind;
  std::string SourceKind;
  std::string Provider;
  std::string Title;
  std::string Location;
  std::string Actor;
  core::Time Timestamp{};  // unset for files and repositories
  std::string VerbatimQuote;
  std::string MatchedRule;
  std::string VisibilityScope;
  double Confidence = 0;
  std::vector<std::string> Entities;
  std::vector<std::string> Topics;
  std::string LinkedRepo;
  std::string LinkedFile;
};

// A signal as a workflow specification keeps it.
struct SignalReceipt {
  std::string ID;
  BehavioralSignalKind SignalKind;
  std::string SourceKind;
  std::string Provider;
  std::string Title;
  std::string Location;
  std::string Actor;
  std::string Timestamp;  // RFC 3339 in UTC to the second, or empty
  std::string VerbatimQuote;
  std::string MatchedRule;
  std::string VisibilityScope;
  double Confidence = 0;
};

struct WorkflowSourceBinding {
  std::string Kind;
  std::string Label;
  std::string Locator;
  std::string EvidenceID;
};

struct WorkflowStepSpec {
  std::string ID;
  std::string Verb;
  std::string Summary;
  std::string Tool;
  std::string EvidenceID;
};

struct MendableWorkflowKnown {
  std::string TriggerSummary;
  std::vector<WorkflowSourceBinding> Sources;
  std::vector<WorkflowStepSpec> Steps;
  std::string ApprovalMode;
  std::string OutputArtifact;
  std::vector<std::string> Recipients;
  std::vector<std::string> Rules;
};

struct OpenSlot {
  std::string ID;
  std::string Kind;
  std::string Status;
  bool Blocking = false;
  std::string Question;
  std::string DefaultValue;
  std::string ResolvedValue;
  std::vector<std::string> Options;
  std::vector<std::string> EvidenceIDs;
};

struct MendableWorkflowSpec {
  int64_t SchemaVersion = 1;
  std::string Maturity;
  std::vector<BehavioralSignalKind> PrimarySignals;
  MendableWorkflowKnown Known;
  std::vector<OpenSlot> OpenSlots;
  std::vector<SignalReceipt> SignalReceipts;
  std::string AutonomyWall;
  int64_t MendCount = 0;
  std::string LastMendNote;
};

// ---- The brief -----------------------------------------------------------------------------

struct JobProfile {
  std::string RoleLabel;
  std::string Summary;
  std::vector<std::string> TopTools;
  int64_t RecurringFilesCount = 0;
  int64_t ThreadsAnalyzed = 0;
  int64_t MeetingsAnalyzed = 0;
  core::Time GeneratedAt{};
  bool GeneratedByLLM = false;
  std::string Model;
};

struct Receipt {
  std::string Kind;
  std::string Title;
  std::string Location;
  std::string Detail;
};

struct ProposalMetric {
  std::string Label;
  std::string Value;
};

// "live_dashboard", "recurring_task" or "reply_watch".
using ProposalKind = std::string;

struct WorkProposal {
  std::string ID;
  ProposalKind Kind;
  std::string Title;
  std::string Summary;
  std::string WhySpotted;
  std::string Cadence;
  std::string ActionPrompt;
  std::string DraftPreview;
  std::string PrimaryFile;
  std::string SourceLabel;
  std::vector<ProposalMetric> Metrics;
  std::vector<Receipt> Receipts;
  std::optional<MendableWorkflowSpec> Spec;
  std::map<BehavioralSignalKind, int64_t> SignalBreakdown;
  double Score = 0;
  double Confidence = 0;
};

// An approval-gated inbox item; only the model step makes them.
struct InboxApprovalItem {
  std::string ID;
  std::string Kind;
  std::string Title;
  std::string TargetRepo;
  std::string TargetRepoPath;
  std::string StagingBranch;
  std::string MeetingOrThread;
  std::string Recipient;
  std::string VerbatimQuote;
  std::string ScopeOrDraft;
  std::vector<std::string> AcceptanceCriteria;
  std::string OnApprove;
};

struct TourInboxSample {
  std::string Recipient;
  std::string Subject;
  std::vector<std::string> NoiseSubjects;
  std::string DefaultDraft;
  std::string ShorterDraft;
  std::string DetailChip;
  std::string DetailDraft;
  std::string EffortSummary;
  std::vector<std::string> SourceReceipts;
  bool IsRetrospective = false;
};

struct TourTaskSample {
  std::string OneOffPrompt;
  std::string RecurringTitle;
  std::string SourceLabel;
  std::string CadenceLabel;
  std::vector<std::string> Steps;
  std::string OutcomeLine;
};

struct TourSpreadsheetSample {
  std::string Title;
  std::string FileName;
  std::vector<ProposalMetric> KPIs;
  std::vector<ProposalMetric> PreviewKPIs;
  std::vector<std::string> ChartLabels;
  std::vector<double> ChartValues;
  std::vector<std::string> SampleHeaders;
  std::vector<std::vector<std::string>> SampleRows;
  std::string SourceReceipt;
};

struct TourHuddleSample {
  std::vector<std::string> Teammates;
  std::string TopicQuote;
  std::string FollowupAction;
};

struct TourPersonalization {
  std::optional<TourInboxSample> Inbox;
  std::optional<TourTaskSample> Task;
  std::optional<TourSpreadsheetSample> Spreadsheet;
  std::optional<TourHuddleSample> Huddle;
  std::string AbstentionReason;  // empty whenever Inbox is present
};

// The result of one discovery run.
struct DiscoveryBrief {
  std::string RunID;
  JobProfile Profile;
  std::optional<CompanyHarness> Company;
  std::optional<UserHarness> User;
  std::vector<ExtractedSignal> Signals;
  localfs::ScanResult Scan;
  std::vector<WorkProposal> Proposals;
  std::vector<InboxApprovalItem> InboxApprovalItems;
  std::optional<TourPersonalization> Tour;
  int64_t ElapsedMs = 0;
  core::Time ReadyAt{};
};

// The progress of a run; every key is always written.
struct EngineProgress {
  std::string RunID;
  std::string Stage;  // "files", "schemas", "messages", "synthesizing" or "ready"
  std::string Detail;
  int64_t FilesScanned = 0;
  int64_t ThreadsAnalyzed = 0;
  int64_t ProposalsFound = 0;
  int64_t ElapsedMs = 0;
  bool Done = false;
};

// One answer of an HTTPClient: the status and at most the asked number of body bytes.
struct HTTPResponse {
  int Status = 0;
  std::string Body;
  bool Truncated = false;  // the body went on past the limit and was cut there
};

// The client that model and issue look-ups go through. Get sends the headers given and no
// other credential, follows no redirect (a redirect is itself the answer) and reads at most
// maxBody bytes of the body. Errors: the transport's, or the context's when it ended first.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual core::Result<HTTPResponse> Get(
      const core::Context& ctx, const std::string& url,
      const std::vector<std::pair<std::string, std::string>>& headers, size_t maxBody) = 0;
  // The same for a POST of body as given (the caller's headers name its type). A client that
  // only reads answers with an error.
  virtual core::Result<HTTPResponse> Post(
      const core::Context& ctx, const std::string& url,
      const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
      size_t maxBody);
};

// Calls the model: (context, system prompt, user prompt) → (content, model name) or an error.
struct ModelReply {
  std::string Content;
  std::string Model;
};
using ModelCallFunc = std::function<core::Result<ModelReply>(
    const core::Context&, std::string_view system, std::string_view user)>;
using DiscoveryRunnerFunc = std::function<std::vector<discovery::DiscoveredTask>(
    const std::vector<discovery::RawEvent>&, std::string_view userEmail, const discovery::Policy&)>;

// The options of one analysis; memory only, never written out (it holds a key and a token).
struct AnalyzeOptions {
  std::string UserEmail;
  std::string UserName;
  std::string HomeDir;
  std::string GitHubBaseURL;
  std::string GitHubToken;
  bool LLMDisableEnv = false;
  std::string LLMProvider;
  std::string LLMAPIKey;
  std::string LLMModel;
  std::string LLMBaseURL;
  std::shared_ptr<HTTPClient> LLMHTTPClient;  // may be absent
  std::chrono::nanoseconds LLMTimeout{0};
  ModelCallFunc LLMCustomCall;                       // may be absent
  std::optional<discovery::Policy> DiscoveryPolicy;  // absent: the default policy
  DiscoveryRunnerFunc DiscoveryRunner;               // absent: the standard onboarding run
  // The catalogue of the scan being analysed: the transcript search reads its files instead of
  // listing the folders again. Absent: the search walks the scan's roots.
  std::optional<localfs::CatalogueView> ScanCatalogue;
  // Takes working state the analysis no longer needs (the onboarding run's), to be freed off
  // the analysis's path; it shares nothing with the brief. Absent: freed before the analysis
  // returns.
  std::function<void(std::shared_ptr<void>)> ReleaseLater;
  // Work done from the lists of the scan being analysed while that scan still ran; used only
  // for that very scan. Absent: the analysis does it all itself.
  std::shared_ptr<ScanPrework> Prework;
};

// ---- In-memory records of one run ----------------------------------------------------------

// A preview row whose status says it is in trouble.
struct ExceptionRow {
  std::string Sheet;
  int64_t RowIndex = 0;  // position in the table preview + 2
  std::string ID;
  std::string Entity;
  std::string Status;
  std::string Amount;
  std::string Summary;
  std::string SourceFile;
};

// What one parsed spreadsheet tells the run.
struct SheetIntel {
  std::string FilePath;
  std::string FileName;
  const localfs::DashboardCandidate* Candidate = nullptr;  // into the run's scan; may be null
  localwatch::DashboardSnapshot Snapshot;
  std::vector<std::string> IDs;
  std::vector<std::string> Entities;
  std::vector<ExceptionRow> Exceptions;
  std::set<std::string> Topics;
  std::vector<std::string> HeaderPreview;
};

// Each record stays where it was made, so later stages may keep pointers to it.
using SheetList = std::vector<std::unique_ptr<SheetIntel>>;

// A message thread correlated with a spreadsheet.
struct ThreadMatch {
  std::string Kind;                    // "email" or "chat"
  const EmailSignal* Email = nullptr;  // into the run's signals
  const ChatSignal* Chat = nullptr;
  std::vector<std::string> MatchedIDs;
  std::string MatchedEntity;
  std::vector<std::string> MatchedTopics;
  const SheetIntel* MatchedSheet = nullptr;
  const ExceptionRow* MatchedRow = nullptr;
  double Score = 0;
  bool Urgent = false;
  std::string ProviderLabel;
  std::string DisplayTitle;
  std::string DisplayLoc;
  std::string DisplaySnippet;
};

// The four dimensions of the role vocabulary, in the order their ties are broken.
enum RoleDimension { kRoleEngineering = 0, kRoleSales, kRoleFinance, kRoleOperations };
using RoleCounts = std::array<int64_t, 4>;
// The job profile's score of each role family (inferJobProfile).
using JobFamilyScore = std::array<int64_t, 4>;

// ---- JSON ----------------------------------------------------------------------------------
//
// Keys as the interface reads them. A key marked omitted when empty is left out for an empty
// text or list, a zero count, a false flag or an absent record; every other list is written,
// [] when empty. Times are RFC 3339 in UTC with as many fraction digits as needed; the unset
// time is "0001-01-01T00:00:00Z".
//
// Readers: a missing key or null leaves the field as it is (null lists read as empty); a value
// of another type, or a time that is not RFC 3339 text, refuses the whole record with an error
// naming the key. Unknown keys are ignored unless strict is set.

struct ReadOptions {
  bool strict = false;  // refuse keys that name no field
};

core::Json ToJson(const MeetingSignal& v);
core::Json ToJson(const EmailSignal& v);
core::Json ToJson(const ChatSignal& v);
core::Json ToJson(const CalendarSignal& v);
core::Json ToJson(const BrowserVisitSignal& v);
core::Json ToJson(const BrowserDownloadSignal& v);
core::Json ToJson(const BrowserSignals& v);
core::Json ToJson(const LocalRepoInfo& v);
core::Json ToJson(const TeamRoleHint& v);
core::Json ToJson(const CompanyHarness& v);
core::Json ToJson(const UserHarness& v);
core::Json ToJson(const ExtractedSignal& v);
core::Json ToJson(const SignalReceipt& v);
core::Json ToJson(const WorkflowSourceBinding& v);
core::Json ToJson(const WorkflowStepSpec& v);
core::Json ToJson(const MendableWorkflowKnown& v);
core::Json ToJson(const OpenSlot& v);
core::Json ToJson(const MendableWorkflowSpec& v);
core::Json ToJson(const JobProfile& v);
core::Json ToJson(const Receipt& v);
core::Json ToJson(const ProposalMetric& v);
core::Json ToJson(const WorkProposal& v);
core::Json ToJson(const InboxApprovalItem& v);
core::Json ToJson(const TourInboxSample& v);
core::Json ToJson(const TourTaskSample& v);
core::Json ToJson(const TourSpreadsheetSample& v);
core::Json ToJson(const TourHuddleSample& v);
core::Json ToJson(const TourPersonalization& v);
core::Json ToJson(const DiscoveryBrief& v);
core::Json ToJson(const EngineProgress& v);

core::Error FromJson(const core::Json& j, MeetingSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, EmailSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, ChatSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, CalendarSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, BrowserVisitSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, BrowserDownloadSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, BrowserSignals* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, LocalRepoInfo* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TeamRoleHint* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, CompanyHarness* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, UserHarness* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, ExtractedSignal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, SignalReceipt* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, WorkflowSourceBinding* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, WorkflowStepSpec* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, MendableWorkflowKnown* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, OpenSlot* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, MendableWorkflowSpec* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, JobProfile* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, Receipt* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, ProposalMetric* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, WorkProposal* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, InboxApprovalItem* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TourInboxSample* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TourTaskSample* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TourSpreadsheetSample* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TourHuddleSample* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, TourPersonalization* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, DiscoveryBrief* out, ReadOptions o = {});
core::Error FromJson(const core::Json& j, EngineProgress* out, ReadOptions o = {});

// The most JSON text the two text readers below take; a longer text is refused unread.
inline constexpr size_t kMaxRecordJsonBytes = 32u << 20;

// One JSON document (no trailing data, no repeated keys, nesting at most 64 deep) read as the
// record. Refused whole on any error.
core::Result<BrowserSignals> ReadBrowserSignals(std::string_view text, ReadOptions o = {});
core::Result<DiscoveryBrief> ReadDiscoveryBrief(std::string_view text, ReadOptions o = {});

// The records of a signals document handed over one at a time, in the record's field order
// (meetings, e-mails, chats, calendar events, visits, downloads, then the connected tools and
// the stated goal, each of those two once), so a large document is read without holding its
// parsed form or all of its records at once. The reading is ReadBrowserSignals's; on an error
// the records before it have been handed over. (A document with several faults may name
// another of them first than ReadBrowserSignals.)
class BrowserSignalsSink {
 public:
  virtual ~BrowserSignalsSink() = default;
  virtual void Meeting(MeetingSignal&& m) = 0;
  virtual void Email(EmailSignal&& e) = 0;
  virtual void Chat(ChatSignal&& c) = 0;
  virtual void CalendarEvent(CalendarSignal&& e) = 0;
  virtual void BrowserVisit(BrowserVisitSignal&& v) = 0;
  virtual void BrowserDownload(BrowserDownloadSignal&& d) = 0;
  virtual void ConnectedTools(std::vector<std::string>&& tools) = 0;
  virtual void UserPainGoal(std::string&& goal) = 0;
};
core::Error ReadBrowserSignalsInto(std::string_view text, BrowserSignalsSink& sink,
                                   ReadOptions o = {});

// ---- Deep copies ---------------------------------------------------------------------------

BrowserSignals CloneSignals(const BrowserSignals& signals);
DiscoveryBrief CloneBrief(const DiscoveryBrief& brief);
std::optional<TourPersonalization> CloneTourPersonalization(
    const std::optional<TourPersonalization>& tour);
std::optional<MendableWorkflowSpec> CloneMendableWorkflowSpec(
    const std::optional<MendableWorkflowSpec>& spec);

// ---- Proposal identifiers ------------------------------------------------------------------

// A proposal's identifier: "prop_", the kind, "_" and 12 hexadecimal digits of a hash over the
// kind and the key. The key is lower-cased and its backslashes made slashes first, so keys that
// differ only in letter case or slash direction name one proposal.
std::string stableProposalID(std::string_view kind, std::string_view key);

// ---- Shared text tests ---------------------------------------------------------------------

// The one test that keeps personal, financial, security-code, marketing and machine-sent items
// out of every discovery result. Callers pass what they have (empty text for the rest): a
// message's sender, subject and snippet; a chat's sender, channel and text; a visited address
// and its title; a file name alone.
bool IsNonWorkPersonalOrAutomated(std::string_view sender, std::string_view subject,
                                  std::string_view body);

// A workbook's file name as a short readable title ("Q3_Sales_Pipeline_FINAL_v2 (1).xlsx" →
// "Q3 Sales Pipeline"): no extension, copy marks, dates or version words, acronyms in their
// fixed casing, at most 54 bytes plus an ellipsis; "Workbook" when nothing is left.
std::string HumanizeWorkbookTitle(std::string_view fileName);

// "Sheet1!B2", or "'Q3 Plan'!B2" for a sheet name with a blank, hyphen or apostrophe (doubled);
// a cell that carries its own sheet is returned as it is.
std::string FormatCleanCellRef(std::string_view sheet, std::string_view cell);

// The snapshot's KPI cards in order, without those that say nothing (blank or numeric labels,
// "Column n" labels, bare 0 and 1 values without a unit).
std::vector<localwatch::KPICard> SelectMeaningfulKPIs(
    const localwatch::DashboardSnapshot& snapshot);

}  // namespace tessaron::localengine

// The package's own helpers, shared by its files, its tests, its fuzz targets and its driver;
// not for other packages. All are pure and never fail: a text that fails a test gives the
// negative answer or the empty string.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::localengine {

// For the fixed word tables: an entry left empty by a miscount would match every text.
template <typename Array>
constexpr bool NoEmptyEntry(const Array& words) {
  for (const auto& w : words) {
    if (w.empty()) return false;
  }
  return true;
}

// ---- Text and header classifiers (analyzer_classify.cpp) ------------------------------------

// Headers arrive trimmed and lower-cased.
bool isIDHeader(std::string_view header);
bool isEntityHeader(std::string_view header);
bool isStatusHeader(std::string_view header);
bool isAmountHeader(std::string_view header);

bool isExceptionStatus(std::string_view value);
bool isGenericStatusWord(std::string_view value);
bool isLikelyNumericOrCode(std::string_view value);

bool hasActionRequest(std::string_view text);
// The first occurrence of phrase whose neighbouring bytes are not ASCII letters or digits.
// Byte comparison: callers lower-case both sides.
bool containsPhrase(std::string_view text, std::string_view phrase);
void addTopics(std::set<std::string>* topics, std::string_view text);
bool isPureTrivialAck(std::string_view text);
bool isUnautomatableWork(std::string_view text);
int countOperationalEffortCues(std::string_view text);

// The business document codes (PO-1234, INV2024…), case-sensitive: callers upper-case first.
const re2::RE2& documentCodePattern();

// ---- Naming and display helpers (analyzer_naming.cpp) ---------------------------------------

std::string formatProviderName(std::string_view provider, std::string_view kind);
std::string normalizeCommToolKey(std::string_view tool);
// A cloud-only placeholder name of a synced file (the last element ends with ".icloud").
bool isCloudStubName(std::string_view path);
std::string firstName(std::string_view name);
std::string firstNonEmpty(const std::vector<std::string>& list);
std::string nonEmpty(std::string_view first, std::string_view fallback);
// At most n bytes of the trimmed text, else a cut on a character boundary before byte n,
// trimmed, and "…" (so at most n + 2 bytes).
std::string clipText(std::string_view text, int n);
// At most n characters, else n - 1 characters, trimmed, and "…"; n = 1 gives one character.
std::string clipTextRunes(std::string_view text, int n);
std::vector<std::string> uniqueSorted(std::vector<std::string> list);
std::string cleanHumanSender(std::string_view name);
std::vector<std::string> trimTrailingAllCapsSandboxNames(std::vector<std::string> words);
std::vector<ProposalMetric> kpisToMetrics(const std::vector<localwatch::KPICard>& cards, int n);
std::string stripReplyForwardPrefix(std::string_view subject);

// Trimmed, with every run of Unicode white space turned into one blank.
std::string collapseSpace(std::string_view text);

// ---- Safety of user-facing text (analyzer_safety.cpp) ---------------------------------------

// The one definition of secret-bearing text (bearer tokens, web tokens, vendor key shapes,
// private-key blocks, credential assignments).
const re2::RE2& secretTokenPattern();
// The API keys of model providers and a cloud platform.
const re2::RE2& modelKeyPattern();
bool matchesSecretToken(std::string_view text);  // secretTokenPattern alone
bool hasTourSecretToken(std::string_view text);  // either pattern
bool hasRawOSPath(std::string_view text);
std::string cleanBaseFileName(std::string_view path);
std::string stripRawOSPaths(std::string_view text);
std::string sanitizeTourText(std::string_view text, int n);
bool claimsAutoSend(std::string_view text);
std::string stripTrailingApprovalBracket(std::string_view text);
const std::set<std::string, std::less<>>& tourBenignWords();
// Meeting text line by line: lines collapsed, blank and secret-bearing lines dropped, then
// clipped to n bytes.
std::string scrubMeetingText(std::string_view text, int n);

// ---- Text cleaners shared with the model synthesis (synthesis_text.cpp) ---------------------

std::string scrubDossierValue(std::string_view text, int n);
std::string scrubLLMDisplayCopy(std::string_view text);
bool isUnsolicitedBriefProposal(std::string_view kind, std::string_view title,
                                std::string_view summary);

// ---- Privacy filters for discovery input (discovery_bridge.cpp) ----------------------------

// The text names a private area the engine must never learn from (password managers, the
// product's own vault, patient portals).
bool IsDeniedDiscoveryText(std::string_view text);
// The address's host belongs to a private area (banking, payments, sign-in, health, consumer
// services, password managers). Takes absolute addresses and bare host-and-path texts.
bool IsDeniedDiscoveryUrl(std::string_view url);
// The cleaned absolute http(s) address (no user information, no fragment, no sensitive or
// secret-bearing query pair, the rest of the query sorted and re-encoded), or empty.
std::string sanitizeSignalURL(std::string_view url);

// ---- Input sanitising (analyzer_sanitize.cpp) ----------------------------------------------

// Runs fn(begin, end) over [0, n) in ranges of at least minChunk items on up to eight threads
// (the caller's among them), all joined before it returns; where no thread can be had, the
// caller does the rest. For per-item work over a large scan whose items depend on nothing else.
void forEachInRanges(size_t n, size_t minChunk, const std::function<void(size_t, size_t)>& fn);
localfs::ScanResult sanitizeScanForEngine(const localfs::ScanResult& scan);
// The same, taking the kept records out of a scan the caller hands over.
localfs::ScanResult sanitizeScanForEngine(localfs::ScanResult&& scan);
BrowserSignals sanitizeSignals(const BrowserSignals& signals);
// sanitizeSignals record by record: the kept and cleaned record, or none when it is dropped
// (for a document read a record at a time).
std::optional<MeetingSignal> sanitizeMeeting(const MeetingSignal& m);
std::optional<EmailSignal> sanitizeEmail(const EmailSignal& e);
std::optional<ChatSignal> sanitizeChat(const ChatSignal& c);
std::optional<CalendarSignal> sanitizeCalendarEvent(const CalendarSignal& ev);
std::optional<BrowserVisitSignal> sanitizeBrowserVisit(const BrowserVisitSignal& v);
std::optional<BrowserDownloadSignal> sanitizeBrowserDownload(const BrowserDownloadSignal& d);
std::vector<std::string> sanitizeConnectedTools(const std::vector<std::string>& tools);
std::string sanitizeUserPainGoal(std::string_view goal);
std::string scrubSentBody(std::string_view body, int maxBytes);

// ---- Spreadsheet intelligence (analyzer_sheets.cpp) -----------------------------------------

// Each record stays where it was made, so later stages may keep pointers to it.
using SheetList = std::vector<std::unique_ptr<SheetIntel>>;

// Every document code in an upper-cased text, in order.
std::vector<std::string> documentCodes(std::string_view upper);
// A workbook chosen to be read, with the suggestion that named it (null for a plain entry).
struct PeekTarget {
  std::string path;
  const localfs::DashboardCandidate* candidate = nullptr;
};
// The choice alone: at most five, suggestions first, each file once, metadata read only.
std::vector<PeekTarget> choosePeekTargets(const localfs::ScanResult& scan);
// At most five workbooks of the sanitised scan: suggestions first, then its spreadsheets. Only
// metadata is read (links not followed) before a file is chosen; each chosen file is parsed to
// 40 preview rows. A record's Candidate points into scan, which must outlive the list.
SheetList peekTopSpreadsheets(const core::Context& ctx, const localfs::ScanResult& scan);
SheetIntel extractSheetIntel(std::string_view path, const localfs::DashboardCandidate* candidate,
                             localwatch::DashboardSnapshot snapshot);

// ---- Work from a scan's lists (analyzer_prework.cpp) ----------------------------------------

class TourProvenanceIndex;  // llm_synth_tour.h

// The four dimensions of the role vocabulary, in the order their ties are broken.
enum RoleDimension { kRoleEngineering = 0, kRoleSales, kRoleFinance, kRoleOperations };
using RoleCounts = std::array<int64_t, 4>;
// The job profile's score of each role family (inferJobProfile).
using JobFamilyScore = std::array<int64_t, 4>;

// Work of an analysis whose result is wanted only later, on a thread of its own, joined at
// the latest when the analysis returns (a cancelled one waits for it: such work is bounded by
// its input, and what reads files stops with the context). Where no thread can be had, it runs
// on the caller's at the join. What the work reads must stay unchanged until the join.
template <typename T>
class Beside {
 public:
  explicit Beside(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { result_ = work_(); });
    } catch (const std::system_error&) {
    }
  }
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  T Join() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      result_ = work_();
    }
    return std::move(result_);
  }

 private:
  std::function<T()> work_;
  T result_{};
  std::thread thread_;
};

// What an analysis can do with a scan's lists alone, done on threads of its own while the scan
// still builds and commits its catalogue: the sanitised scan, the spreadsheets worth a look,
// read, the scan's parts of the tour index, of the role evidence and of the job profile's
// score, and either (given the
// signals) the onboarding run itself, over the scan's file events, or those events normalised
// for the analysis's own run. Started from the
// scan's localfs::ListsFunc; the analysis of that scan takes the result.
class ScanPrework {
 public:
  struct Prepared {
    localfs::ScanResult scan;  // as sanitizeScanForEngine leaves it, but for CompletedAt/ElapsedMs
    // The file events of buildDiscoveryEventsOfSanitizedScan, normalised for userEmail, when
    // fileEventsReady: the prework makes them only when it runs no onboarding of its own, which
    // takes them raw instead.
    std::vector<discovery::EventRef> fileEvents;
    bool fileEventsReady = false;
    std::string userEmail;
    // peekTopSpreadsheets over scan; pointing into it. Not read when ctx ended first.
    SheetList sheets;
    bool sheetsRead = false;
    // The tour's evidence index with the scan registered (registerScanEvidence).
    std::shared_ptr<TourProvenanceIndex> scanEvidence;
    // The scan's part of the role evidence (scoreScanRoleDimensions).
    RoleCounts scanRoles{};
    // The scan's part of the job profile's score (scoreScanForJobProfile).
    JobFamilyScore scanProfile{};
  };
  // The standard onboarding run can be made early as well, from the signals the run held as the
  // lists came: a scan without meeting transcripts leaves them the analysis's signals, unless
  // more were fed meanwhile, which only the runner can tell (ConfirmSignals).
  struct Onboarding {
    BrowserSignals signals;
    std::optional<discovery::Policy> policy;
  };
  ScanPrework(const core::Context& ctx, localfs::ScanResult lists, std::string_view userEmail,
              std::optional<Onboarding> onboarding = std::nullopt);
  ~ScanPrework();  // waits for the work
  ScanPrework(const ScanPrework&) = delete;
  ScanPrework& operator=(const ScanPrework&) = delete;
  // Waits for the work and hands it over, once, when it was done from the lists of final (the
  // same scan, as that scan returned); else nothing.
  std::optional<Prepared> Take(const localfs::ScanResult& final);

  // The signals the early onboarding run was given are, sanitised, the ones the analysis gets
  // (said by the runner when nothing changed them since).
  void ConfirmSignals();
  // After Take: whether the early onboarding run was made (or is being made) from confirmed
  // signals, for the address and policy the analysis has.
  bool OnboardingHolds(std::string_view userEmail,
                       const std::optional<discovery::Policy>& policy) const;
  // Waits for the early onboarding run and hands over its tasks, once; its engine and events go
  // to remains when given, else are freed here.
  std::vector<discovery::DiscoveredTask> JoinOnboarding(std::shared_ptr<void>* remains);

 private:
  struct Shape {
    std::string scanID;
    int64_t totalFiles = 0;
    size_t spreadsheets = 0, clusters = 0, suggestions = 0;
  };
  void Work(const core::Context& ctx);
  // Starts the early onboarding run over the file events, which it takes; false (the events
  // left as they were) when there is none to start.
  bool StartOnboarding(const core::Context& ctx, std::vector<discovery::RawEvent>& fileEvents);
  void Join();

  Shape shape_;
  Prepared prepared_;
  std::optional<Onboarding> onboarding_;  // read by the onboarding thread alone once started
  std::string onboardingEmail_;           // as the run trims it
  std::string onboardingPolicy_;          // its JSON form; empty for the default policy
  mutable core::Mutex mu_;
  bool taken_ TESSARON_GUARDED_BY(mu_) = false;
  bool confirmed_ TESSARON_GUARDED_BY(mu_) = false;
  bool onboardingTaken_ TESSARON_GUARDED_BY(mu_) = false;
  // Written by the prework's thread before it ends; read after Take joined it.
  bool onboardingStarted_ = false;
  std::vector<discovery::DiscoveredTask> onboardingTasks_;
  std::shared_ptr<void> onboardingRemains_;
  std::thread thread_;
  std::thread onboardingThread_;
};

// ---- Local meeting transcripts (analyzer_transcripts.cpp) ------------------------------------

// A .vtt or .srt file, or a .txt or .md file whose name or folder name holds a meeting word.
bool isLocalMeetingFilename(std::string_view name, std::string_view parent);
std::string inferLocalTranscriptProvider(std::string_view path);
// The newest five transcripts that parse, from a bounded walk of the scan's roots.
std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan);
// The same search over the files a committed scan of the roots catalogued, without touching the
// disk until the candidates are read: no folder is listed again.
std::vector<MeetingSignal> peekLocalMeetingTranscripts(const core::Context& ctx,
                                                       const localfs::ScanResult& scan,
                                                       const localfs::CatalogueView& catalogue);
// One file's bytes as a meeting; nothing when no transcript line is left.
std::optional<MeetingSignal> parseLocalTranscriptBytes(std::string_view data, std::string_view path,
                                                       core::Time modTime);
// The sheet the meeting most plainly talks about (a score of 20 at least), or null.
const SheetIntel* matchMeetingToSheet(const SheetList& sheets, const MeetingSignal& meeting);
const SheetIntel* matchMeetingToSheet(const std::vector<const SheetIntel*>& sheets,
                                      const MeetingSignal& meeting);

// ---- Local repositories (harness_repos.cpp) ---------------------------------------------------

// Readers of the git folder's small files, on their bytes: the target of a ".git" file's
// "gitdir:" line, the branch a HEAD names, the "refs/heads/" names of a packed-refs file.
// Empty when the text says nothing usable.
std::string parseGitDirFile(std::string_view text);
std::string parseHeadBranch(std::string_view text);
std::vector<std::string> parsePackedRefNames(std::string_view text);

// A repository folder (one with a .git folder, or a .git file naming one) read into a record;
// nothing for any other folder.
std::optional<LocalRepoInfo> inspectGitRepoSafe(const std::string& dir);
std::string readGitHeadBranchSafe(const std::string& gitDir);
// At most 16 local branch names, loose ones first, each once ignoring case, sorted.
std::vector<std::string> readGitHeadNamesSafe(const std::string& gitDir);
std::string detectStagingBranch(const std::vector<std::string>& names, std::string_view active);
std::vector<std::string> listRepoTopEntriesSafe(const std::string& dir);
// The environment and arguments git runs with, and the run itself (empty on any failure).
std::vector<std::string> gitChildEnvironment(const std::vector<std::string>& inherited);
std::vector<std::string> gitRecentCommitsArgs(const std::string& dir);
std::vector<std::string> readGitRecentCommitsSafe(const std::string& dir);

// ---- GitHub issues (harness_github.cpp) -----------------------------------------------------

struct GitHubRepoRef {
  std::string name;
  std::string fullName;
};
// A plain "owner/name" of letters, digits and the few marks GitHub allows.
bool isSafeGitHubFullName(std::string_view fullName);
// The repository list: an array of objects with text members name and full_name, else nothing.
std::optional<std::vector<GitHubRepoRef>> parseGitHubRepoList(std::string_view body);
// An issue list as the lines kept ("PR #3: title", "Issue #4: title", scrubbed), else nothing
// when it is not an array of objects with an integer number and a text title.
std::optional<std::vector<std::string>> parseGitHubIssueLines(std::string_view body);

// ---- People, company and user harness (harness.cpp) ----------------------------------------

// One sender, recipient or participant text read as a person; every field lower case except
// raw and display.
struct PersonIdentity {
  std::string raw;      // the cleaned text
  std::string display;  // the name around the address, or the whole text without one
  std::string email;
  std::string domain;
  std::string local;
  std::string name;   // display lower-cased, white space collapsed
  std::string first;  // empty when only one byte long
};
// Nothing for a browser's window label, a text outside 2 to 96 bytes, a bare address over 64
// bytes or a name outside 2 to 56 bytes.
std::optional<PersonIdentity> parsePersonIdentity(std::string_view text);
bool isSelfIdentity(std::string_view userName, std::string_view userEmail,
                    const PersonIdentity& person);
bool isInternalMeetingTitle(std::string_view title);
bool isExternalMeetingTitle(std::string_view title);

// How many phrases of each dimension occur as whole phrases in an already lower-cased text;
// each phrase counts once however often it occurs.
RoleCounts countRolePhrases(std::string_view lower);
// The engineering phrases, which also tie meetings to repositories.
const std::vector<std::string_view>& engineeringPhrases();

// At most 8 teammates seen in the signals, internal people kept first when cutting.
std::vector<TeamRoleHint> inferTeamRoles(std::string_view userName, std::string_view userEmail,
                                         std::string_view internalDomain,
                                         const BrowserSignals& signals);

std::vector<std::string> collectDiscoveredTools(const std::vector<LocalRepoInfo>& repos,
                                                const localfs::ScanResult& scan,
                                                const BrowserSignals& signals);
std::vector<std::string> collectTopicVocabulary(const std::vector<const SheetIntel*>& sheets,
                                                const std::vector<LocalRepoInfo>& repos,
                                                const localfs::ScanResult& scan,
                                                const BrowserSignals& signals);
// Engineering, sales, finance and operations, in that order.
// scanRoles, when given, is scoreScanRoleDimensions(scan), made beforehand.
RoleCounts scoreRoleDimensions(const std::vector<const SheetIntel*>& sheets,
                               const std::vector<LocalRepoInfo>& repos,
                               const localfs::ScanResult& scan, const BrowserSignals& signals,
                               const RoleCounts* scanRoles = nullptr);
// The part of the role evidence that comes from the scan's suggestions and spreadsheet names.
RoleCounts scoreScanRoleDimensions(const localfs::ScanResult& scan);
bool hasToolNamed(const std::vector<std::string>& tools, const std::vector<std::string>& names);

struct WorkplaceHarness {
  CompanyHarness company;
  UserHarness user;
};
// Both records are new; each holds its own copies of the repositories and tools. A zero
// instant means now.
WorkplaceHarness BuildCompanyAndUserHarness(
    const std::vector<const SheetIntel*>& sheets, const std::vector<LocalRepoInfo>& repos,
    std::string_view userEmail, const localfs::ScanResult& scan, const BrowserSignals& signals,
    std::string_view userName, core::Time instant, const RoleCounts* scanRoles = nullptr);

// ---- Behavioural signal detectors (signals.cpp) ----------------------------------------------

// One text the detectors examine, made from a meeting, e-mail, chat, workbook or repository.
struct SignalCorpusItem {
  std::string SourceKind;  // "meeting", "email", "chat", "file" or "repo"
  std::string Provider;
  std::string Title;
  std::string Location;
  std::string Actor;
  core::Time Timestamp{};
  std::string Text;
  bool Urgent = false;
  std::string FilePath;
  std::string RepoName;
  std::vector<std::string> Entities;
  std::vector<std::string> Topics;
};

class SignalDetector {
 public:
  virtual ~SignalDetector() = default;
  // At most one signal: the first rule whose match gives a quote.
  virtual std::vector<ExtractedSignal> Detect(const SignalCorpusItem& item) const = 0;
  virtual BehavioralSignalKind Kind() const = 0;
};

// The four detectors in the order they run, built once.
const std::vector<std::unique_ptr<SignalDetector>>& signalDetectors();

// The quote around a match at byte offsets [start, end) of text: the whole scrubbed text when
// it has at most maximum characters, else a window of 60 bytes before and 140 after, never
// splitting a character, scrubbed and clipped to maximum. Empty for secret-bearing text.
std::string extractVerbatimWindow(std::string_view text, size_t start, size_t end, int maximum);
// "sig_" and the hexadecimal hash of the kind and the trimmed, lower-cased text.
// The 64-bit FNV-1a hash of kind, "|" and text: the stable identifiers of signals, events and
// proposals are cut from it.
uint64_t fnv1aKindAndText(std::string_view kind, std::string_view text);
std::string stableSignalID(std::string_view kind, std::string_view text);
// At most 8 distinct document codes of the text, upper case, in order.
std::vector<std::string> extractStructuredIDs(std::string_view text);
// At most 12 distinct topic tokens of the text, in byte order.
std::vector<std::string> extractTopicTokens(std::string_view text);

// At most 48 signals from meetings, e-mails, chats, workbooks and repositories, in that rank,
// each rank by falling confidence.
std::vector<ExtractedSignal> ExtractBehavioralSignals(const std::vector<const SheetIntel*>& sheets,
                                                      const std::vector<LocalRepoInfo>& repos,
                                                      const BrowserSignals& signals);
// Fills the repository and workbook each signal concerns, where one plainly does.
void LinkSignalChains(std::vector<ExtractedSignal>* signals,
                      const std::vector<const SheetIntel*>& sheets,
                      const std::vector<LocalRepoInfo>& repos);
// At most n receipts, one per distinct identifier, in the signals' order.
std::vector<SignalReceipt> SignalReceiptsFromExtracted(const std::vector<ExtractedSignal>& signals,
                                                       int n);
// At most n signals that best support a proposal with the artefact, best first; the first
// signal alone when none bears on it at all.
std::vector<ExtractedSignal> selectSignalsForProposal(std::string_view artifact,
                                                      const std::vector<ExtractedSignal>& signals,
                                                      int n, const WorkProposal& proposal);

// ---- Receipts and grounded draft previews (analyzer_receipts.cpp) ----------------------------

// The last element of a path, either slash separating; the last element of its folder.
std::string pathBaseName(std::string_view path);
std::string pathFolderName(std::string_view path);
// Of the candidate only PrimaryFile and Cadence are read; the sheet may be null.
Receipt buildFileReceipt(const SheetIntel* sheet, const localfs::DashboardCandidate& candidate);
Receipt buildSheetExceptionReceipt(const SheetIntel& sheet, const ExceptionRow* row);
Receipt buildThreadReceipt(const ThreadMatch& match);
// A reply draft grounded in the matched row, the sheet's first figure or the thread itself,
// ending with the approval line.
std::string buildGroundedDraftPreview(const SheetIntel* sheet, const ThreadMatch& match);
std::string buildCleanSourceLabel(std::string_view name, const SheetIntel* sheet);

// ---- Rule-based workflow proposals (analyzer_proposals.cpp) ----------------------------------

// Stable: by score, higher first, then by identifier in byte order.
void sortProposals(std::vector<WorkProposal>* list);
// At most six, the two lists alternating: the other list first for a builder, else dashboards.
std::vector<WorkProposal> interleaveProposals(std::vector<WorkProposal> dashboards,
                                              std::vector<WorkProposal> others, bool builder);
// At most six proposals, each with its workflow specification; either harness may be null.
std::vector<WorkProposal> synthesizeProposals(
    const std::vector<const SheetIntel*>& sheets, const std::vector<ThreadMatch>& matches,
    const CompanyHarness* company, const UserHarness* user, const localfs::ScanResult& scan,
    const BrowserSignals& signals, const std::vector<ExtractedSignal>& behavioural);

// ---- The analysis run (analyzer.cpp)
// -------------------------------------------------------------

// What the optional model step reads; every reference lives for the call only.
struct ModelStepInputs {
  const core::Context& ctx;
  const std::vector<const SheetIntel*>& sheets;
  const CompanyHarness* company;
  const UserHarness* user;
  const localfs::ScanResult& scan;
  const BrowserSignals& signals;
  const std::vector<ExtractedSignal>& behavioural;
  const std::vector<discovery::DiscoveredTask>& discovered;
  const JobProfile& profile;
  const std::vector<WorkProposal>& proposals;
  const AnalyzeOptions& options;
};
// The model's answer; only a used one replaces anything.
struct ModelStepResult {
  JobProfile profile;
  std::vector<WorkProposal> proposals;
  std::vector<InboxApprovalItem> inbox;
  std::optional<TourPersonalization> tour;
  bool used = false;
};
using ModelStepFunc = std::function<ModelStepResult(const ModelStepInputs&)>;
// The model synthesis of the brief (llm_synth_driver.cpp): used only when a model answered and
// the answer was grounded; every failure is one log line and an unused result.
ModelStepResult trySynthesizeWithLLM(const ModelStepInputs& in);
// The fixed system message of the synthesis (llm_synth_prompt.cpp).
extern const char kSynthesisSystemPrompt[];
// The user message: the fixed preamble, two line feeds and the dossier's JSON.
std::string synthesisUserMessage(std::string_view dossierJSON);
// AnalyzeWithOptions with its model step given (none: the step is skipped).
core::Result<DiscoveryBrief> analyzeWithModelStep(const core::Context& ctx, std::string runID,
                                                  localfs::ScanResult scan, BrowserSignals signals,
                                                  const AnalyzeOptions& options,
                                                  const AnalyzeProgressFunc& progress,
                                                  const ModelStepFunc& modelStep);

// ---- Signal merge (runner_merge.cpp) ----------------------------------------------------------

// The fields that make two deliveries the same item, joined with "|" and lower-cased.
std::string meetingDedupeKey(const MeetingSignal& m);
std::string emailDedupeKey(const EmailSignal& e);
std::string chatDedupeKey(const ChatSignal& c);
std::string calendarDedupeKey(const CalendarSignal& c);
std::string browserVisitDedupeKey(const BrowserVisitSignal& v);
std::string browserDownloadDedupeKey(const BrowserDownloadSignal& d);
// existing, then the entries of incoming whose keys are new; each list capped from its front;
// tools added case-insensitively; the pain goal sanitised, incoming's when it survives that.
BrowserSignals mergeBrowserSignals(const BrowserSignals& existing, const BrowserSignals& incoming);

// ---- Discovery events (discovery_events.cpp) -------------------------------------------------

// "evt_", the kind, "_" and 12 hexadecimal digits of a hash over the kind and the trimmed,
// lower-cased text.
std::string stableDiscoveryEventID(std::string_view kind, std::string_view text);
// RFC 3339 in UTC with the fraction's trailing zeros dropped; empty for the zero instant.
std::string formatSeedTime(core::Time t);

// ---- Discovered-task facts, titles and cadence (discovery_facts.cpp) --------------------------

// The sample cleaners: each keeps the first of its duplicates, in the order given, and never
// returns more items than it got.
std::vector<std::string> sanitizeDiscoveredFiles(const std::vector<std::string>& files);
std::vector<std::string> sanitizeDiscoveredURLs(const std::vector<std::string>& urls);
std::vector<std::string> sanitizeDiscoveredSteps(const std::vector<std::string>& steps);
std::vector<std::string> sanitizeDiscoveredTexts(const std::vector<std::string>& texts);
// Every leading "re:", "fwd:" and "fw:", in any letter case, removed.
std::string stripEmailReplyPrefixes(std::string_view subject);
// Empty when no title can be made.
std::string deriveDiscoveredTaskTitle(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& files,
                                      const discovery::DiscoveredTask& task);
// The cadence an RFC 5545 rule states ("weekdays", "biweekly", "weekly (Mon)", "every 3 weeks
// (Tue)", "monthly"…); empty when it states none, a bare frequency word included.
std::string parseRRuleCadence(std::string_view rrule);
// Never empty: the rule's cadence, else the median gap's, else "on_meeting_end" for a
// follow-up of a calendar series, else "recurring".
std::string deriveDiscoveryCadence(std::string_view rrule, std::chrono::nanoseconds medianCadence,
                                   std::string_view calendarSeries, std::string_view calendarLink);
// A task's confidence as proposals and the model's evidence show it: within [0.5, 0.99].
double clampDiscoveredConfidence(double confidence);

// One discovered recurring loop as the model synthesis's evidence holds it.
struct DossierDiscoveredLoop {
  std::string Title;
  std::string Cadence;
  int64_t EpisodeCount = 0;
  int64_t DistinctDays = 0;
  std::string CalendarSeriesID;
  std::string CalendarLink;
  std::vector<std::string> CoreSteps;
  std::vector<std::string> SampleFiles;
  std::vector<std::string> SampleURLs;
  double Confidence = 0;
};
// At most five loops, best onboarding score first; retired and unnamed tasks left out.
std::vector<DossierDiscoveredLoop> buildDossierDiscoveredLoops(
    const std::vector<discovery::DiscoveredTask>& tasks);
core::Json ToJson(const DossierDiscoveredLoop& v);

// ---- Discovered-task proposal content (discovery_content.cpp) --------------------------------

// The cleaned facts of one discovered task that its proposal's texts are built from.
struct DiscoveredTaskFacts {
  const discovery::DiscoveredTask* task = nullptr;  // never null when passed to a builder
  std::string title;
  std::string cadence;
  std::vector<std::string> files;
  std::vector<std::string> templates;
  std::vector<std::string> steps;
  std::vector<std::string> texts;
  std::string series;
  std::string link;
};

// Host and path of an address template (no port, no trailing slash), else the template itself
// without a trailing slash; at most 48 bytes plus an ellipsis.
std::string displayURLTemplateLabel(std::string_view tmpl);
// At most four receipts: files, the calendar series, address templates, a subject; the steps
// only when none of those gave one.
std::vector<Receipt> buildDiscoveredTaskReceipts(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredWhySpotted(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredSummary(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredSourceLabel(const DiscoveredTaskFacts& facts);
std::string buildDiscoveredDraftPreview(const DiscoveredTaskFacts& facts);
std::vector<ProposalMetric> buildDiscoveredMetrics(const DiscoveredTaskFacts& facts);

// ---- Bridge into work-pattern discovery (discovery_onboard.cpp) ------------------------------

// BuildDiscoveryEvents over a scan as sanitizeScanForEngine left it, which is not sanitised
// again (the signals are). Without inTimeOrder the events come in the order they were made:
// for the onboarding run, which orders them by time and identifier itself (identifiers never
// repeat within one call, so that order is the same).
std::vector<discovery::RawEvent> buildDiscoveryEventsOfSanitizedScan(
    const localfs::ScanResult& scan, const BrowserSignals& signals, bool inTimeOrder);
// The file events alone, in the order they are made there; their identifiers never meet those
// of the other kinds, so the two lists together are the events of that call.
std::vector<discovery::RawEvent> buildFileEventsOfSanitizedScan(const localfs::ScanResult& scan);
// The events of the signals alone, in the order buildDiscoveryEventsOfSanitizedScan makes them.
std::vector<discovery::RawEvent> buildSignalEvents(const BrowserSignals& signals);
// The policy the options name (else the default) handed to runHybridOnboardingWith, over a scan
// as sanitizeScanForEngine left it. With remains, the onboarding run's working state is left
// there to be freed later (nothing when a stand-in runs).
// With prepared (the prework's for this scan) holding file events, they are taken over
// instead of being made again.
std::vector<discovery::DiscoveredTask> runHybridOnboardingWithOptions(
    const localfs::ScanResult& scan, const BrowserSignals& signals, const AnalyzeOptions& opts,
    std::shared_ptr<void>* remains = nullptr, ScanPrework::Prepared* prepared = nullptr);
// The standard onboarding run (no stand-in) over the file events of a sanitised scan
// (buildFileEventsOfSanitizedScan) and the events of the signals: the tasks of
// runHybridOnboardingWithOptions over that scan and those signals.
std::vector<discovery::DiscoveredTask> runOnboardingOverFileEvents(
    std::vector<discovery::RawEvent> fileEvents, const BrowserSignals& signals,
    const AnalyzeOptions& opts, std::shared_ptr<void>* remains);
// An unnamed or invalid policy is replaced by the default; with no event nothing is called; the
// runner, when given, stands in for the onboarding run.
std::vector<discovery::DiscoveredTask> runHybridOnboardingWith(std::string_view userEmail,
                                                               const DiscoveryRunnerFunc& runner,
                                                               const localfs::ScanResult& scan,
                                                               const BrowserSignals& signals,
                                                               discovery::Policy policy);
// 76 for a score that is not above 0, 96 for infinity, else 76 + 20 × (1 − e^(−1.25x)) to one
// decimal.
double mapOnboardScoreToProposalScore(double x);
std::string normalizeDedupeTitle(std::string_view title);
// A file's keys: the slashed, lower-cased path, the lower-cased base name and readable title.
using FileKeySet = std::unordered_set<std::string>;
bool matchesFileKeySet(const FileKeySet& set, std::string_view path);
// The series of a calendar receipt's location ("Calendar · series"), lower case; else empty.
std::string extractCalendarSeriesFromLocation(std::string_view location);
// The discovered proposals, each with its workflow specification, appended while the list has
// room for six, then each in place of the first lowest-scored proposal below it (a sole live
// dashboard is never the one replaced). The list is not re-ordered.
std::vector<WorkProposal> mergeDiscoveredTaskProposals(
    const std::vector<WorkProposal>& proposals, const std::vector<discovery::DiscoveredTask>& tasks,
    const std::vector<ExtractedSignal>& behavioural, const std::vector<LocalRepoInfo>& repos,
    const std::vector<const SheetIntel*>& sheets, const BrowserSignals& signals);

// ---- Thread correlation and job profile (analyzer_threads.cpp) -------------------------------

// Each e-mail and chat tied to the sheet it is plainly about, and urgent threads with no sheet
// at a fixed score; best first. The matches point into sheets and signals.
std::vector<ThreadMatch> correlateThreads(const std::vector<const SheetIntel*>& sheets,
                                          const BrowserSignals& signals);
// The scan's part of the job profile's score: its suggestions and spreadsheets.
JobFamilyScore scoreScanForJobProfile(const localfs::ScanResult& scan);
// Either harness may be null. scanScore, when given, is scoreScanForJobProfile(scan), made
// beforehand.
JobProfile inferJobProfile(const std::vector<const SheetIntel*>& sheets,
                           const CompanyHarness* company, const UserHarness* user,
                           core::Time instant, const localfs::ScanResult& scan,
                           const BrowserSignals& signals,
                           const JobFamilyScore* scanScore = nullptr);
std::string buildProfileSummary(std::string_view roleLabel, int64_t spreadsheets, int64_t recurring,
                                int64_t meetings, int64_t threads, int64_t repos,
                                const std::vector<std::string>& tools);

// ---- Model synthesis: evidence, answer, grounding (llm_synth_*.cpp) --------------------------

// The model's proposed profile and one proposed workflow, as its answer spells them.
struct LLMSynthProfile {
  std::string RoleLabel;
  std::string Summary;
};

struct LLMSynthProposal {
  std::string Kind;
  std::string OutputArtifact;
  std::string Title;
  std::string Summary;
  std::string WhySpotted;
  std::string Cadence;
  std::string ActionPrompt;
  std::string DraftPreview;
  std::string PrimaryFile;
  std::string SourceLabel;
  std::vector<std::string> CitedSignalIDs;
  std::vector<OpenSlot> OpenSlots;
  std::vector<ProposalMetric> Metrics;
  std::vector<Receipt> Receipts;
};

// The model's whole answer; nothing in it is trusted until grounded.
struct LLMSynthResponse {
  LLMSynthProfile Profile;
  std::vector<LLMSynthProposal> Proposals;
  std::vector<InboxApprovalItem> InboxApprovalItems;
  std::optional<TourPersonalization> Tour;
};

// The run's evidence as the JSON object sent to the model, keys in a fixed order, empty ones
// left out, every list capped. Either harness may be null.
core::Json buildEvidenceDossier(const std::vector<const SheetIntel*>& sheets,
                                const CompanyHarness* company, const UserHarness* user,
                                const std::vector<ExtractedSignal>& behavioural,
                                const localfs::ScanResult& scan, const BrowserSignals& signals,
                                const std::vector<discovery::DiscoveredTask>& tasks,
                                const JobProfile& profile);
// Meetings involving the user first, then the latest, then the richest, then input order.
std::vector<MeetingSignal> prioritizeMeetingsForUser(const std::vector<MeetingSignal>& meetings,
                                                     const UserHarness* user);
// The answer text read as the record: fences and surrounding prose dropped, keys in any letter
// case, unknown keys ignored; a known key of the wrong JSON type refuses the whole answer.
core::Result<LLMSynthResponse> parseLLMSynthJSON(std::string_view answer);

// "meeting_ticket", "inbound_reply" or empty for a kind word the inbox does not take.
std::string normalizeInboxApprovalKind(std::string_view kind);
// "main" or "master" in any letter case, also behind "origin/" or "refs/heads/".
bool isProtectedMainBranch(std::string_view branch);
// The repository the model means, by name or path, then by name without the usual prefixes;
// never one under a denied folder. Null when none.
const LocalRepoInfo* matchLLMTargetRepo(std::string_view repo, std::string_view path,
                                        const std::vector<LocalRepoInfo>& repos);
// A branch the repository has, in its spelling, never a protected one; else its staging branch,
// else the placeholder.
std::string resolveGroundedStagingBranch(std::string_view requested, const LocalRepoInfo& repo);
// At most five of the model's items, each bound to the run's evidence. The harness may be null.
std::vector<InboxApprovalItem> validateAndGroundInboxItems(
    const std::vector<InboxApprovalItem>& items, const CompanyHarness* company);

std::string normalizeProposalKind(std::string_view kind);
std::string normalizeOutputArtifact(std::string_view artifact, std::string_view kind);
std::vector<ProposalMetric> filterCleanProposalMetrics(const std::vector<ProposalMetric>& metrics,
                                                       int limit);
std::vector<OpenSlot> sanitizeLLMOpenSlots(const std::vector<OpenSlot>& slots,
                                           const std::vector<SignalReceipt>& receipts);

// What of the model's answer stands; all empty with Accepted false when the answer is refused.
struct GroundedSynthesis {
  JobProfile Profile;
  std::vector<WorkProposal> Proposals;
  std::vector<InboxApprovalItem> InboxItems;
  std::optional<TourPersonalization> Tour;
  bool Accepted = false;
};
// The answer taken whole or not at all: two to four proposals grounded on the run's own files
// and signals. modelLabel becomes the profile's model. The harness may be null.
GroundedSynthesis validateAndGroundLLMOutput(
    const LLMSynthResponse& answer, const localfs::ScanResult& scan,
    const std::vector<const SheetIntel*>& sheets, const BrowserSignals& signals,
    const std::vector<ExtractedSignal>& behavioural, const JobProfile& ruleProfile,
    const std::vector<WorkProposal>& ruleProposals, std::string_view modelLabel,
    const CompanyHarness* company);

// ---- Model synthesis: direct providers (llm_synth_provider.cpp) -------------------------------

// A direct provider the run may call: "gemini", "openai", "anthropic" or "openrouter", its key
// (a credential: never logged), the model and the full address posted to.
struct LLMConfig {
  std::string Provider;
  std::string APIKey;
  std::string Model;
  std::string BaseURL;
};
// The provider the options or, unless they forbid it, the environment name; none in a test
// build that was not pointed at an address.
std::optional<LLMConfig> resolveLLMConfig(const AnalyzeOptions& options);
// The same under the given build-time test switch ("1": a test build).
std::optional<LLMConfig> resolveLLMConfig(const AnalyzeOptions& options,
                                          std::string_view testSwitch);
// The provider's defaults filled in; none for a provider other than the four.
std::optional<LLMConfig> buildProviderConfig(std::string_view provider, std::string_view apiKey,
                                             std::string_view model, std::string_view baseURL);
bool isGeminiReasoningModel(std::string_view model);
// One answer of the configured provider in its own wire form; a cut-off answer is asked once
// more with a larger limit by the forms that have one. Errors never carry the key.
core::Result<std::string> callLLMProvider(const core::Context& ctx, HTTPClient& client,
                                          std::string_view system, std::string_view user,
                                          const LLMConfig& config);
core::Result<std::string> callOpenAICompatible(const core::Context& ctx, HTTPClient& client,
                                               std::string_view system, std::string_view user,
                                               const LLMConfig& config);
core::Result<std::string> callAnthropicMessages(const core::Context& ctx, HTTPClient& client,
                                                std::string_view system, std::string_view user,
                                                const LLMConfig& config);
core::Result<std::string> callGeminiGenerate(const core::Context& ctx, HTTPClient& client,
                                             std::string_view system, std::string_view user,
                                             const LLMConfig& config);

}  // namespace tessaron::localengine

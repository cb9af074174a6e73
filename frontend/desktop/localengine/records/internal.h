// The records folder's helpers: the text classifiers, naming helpers and text safety, the
// model synthesis's text cleaners, the privacy filters and input sanitising of a run, and the
// receipts of a proposal. Every folder of the engine builds on them, so this is the one internal
// header that other folders' headers include; it is also for the engine's tests, fuzz targets
// and driver, never for other packages. All are pure and never fail: a text that fails a test
// gives the negative answer or the empty string.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/records/sanitize.h"

namespace tessaron::localengine {

// For the fixed word tables: an entry left empty by a miscount would match every text.
template <typename Array>
constexpr bool NoEmptyEntry(const Array& words) {
  for (const auto& w : words) {
    if (w.empty()) return false;
  }
  return true;
}

// ---- Text and header classifiers (classify.cpp) -------------------------------------------------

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

// ---- Naming and display helpers (naming.cpp) ----------------------------------------------------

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
// The 64-bit FNV-1a hash of kind, "|" and text: the stable identifiers of signals, events and
// proposals are cut from it.
uint64_t fnv1aKindAndText(std::string_view kind, std::string_view text);

// ---- Safety of user-facing text (safety.cpp) ----------------------------------------------------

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

// ---- Text cleaners shared with the model synthesis (synthesis_text.cpp) -------------------------

std::string scrubDossierValue(std::string_view text, int n);
std::string scrubLLMDisplayCopy(std::string_view text);
bool isUnsolicitedBriefProposal(std::string_view kind, std::string_view title,
                                std::string_view summary);

// ---- Input sanitising (sanitize.cpp): the parts only the engine uses ------------------------

// Runs fn(begin, end) over [0, n) in ranges of at least minChunk items on up to eight threads
// (the caller's among them), all joined before it returns; where no thread can be had, the
// caller does the rest. For per-item work over a large scan whose items depend on nothing else.
void forEachInRanges(size_t n, size_t minChunk, const std::function<void(size_t, size_t)>& fn);
std::string scrubSentBody(std::string_view body, int maxBytes);

// ---- Receipts and grounded draft previews (receipts.cpp) ----------------------------------------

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

// ---- Work from a scan's lists (analysis/prework.cpp) -------------------------------------------

// The analysis makes and takes it; it is declared here, below every folder, because the bridge
// into discovery takes over the file events it prepared.

class TourProvenanceIndex;  // tour/provenance.h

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

}  // namespace tessaron::localengine

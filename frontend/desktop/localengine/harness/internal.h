// The harness folder's own helpers, for its files, its tests and fuzz targets and the engine's
// driver; the rest of the engine calls the folder through harness.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

// ---- Spreadsheets (sheets.cpp) ------------------------------------------------------------------

// A workbook chosen to be read, with the suggestion that named it (null for a plain entry).
struct PeekTarget {
  std::string path;
  const localfs::DashboardCandidate* candidate = nullptr;
};
// The choice alone: at most five, suggestions first, each file once, metadata read only.
std::vector<PeekTarget> choosePeekTargets(const localfs::ScanResult& scan);
SheetIntel extractSheetIntel(std::string_view path, const localfs::DashboardCandidate* candidate,
                             localwatch::DashboardSnapshot snapshot);

// ---- Local repositories (repos.cpp) -------------------------------------------------------------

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
// The arguments git runs with (in process::GitGuardedEnvironment), and the run itself (empty on
// any failure).
std::vector<std::string> gitRecentCommitsArgs(const std::string& dir);
std::vector<std::string> readGitRecentCommitsSafe(const std::string& dir);

// ---- GitHub issues (github.cpp) -----------------------------------------------------------------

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

// ---- People, company and user harness (harness.cpp) ---------------------------------------------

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
bool hasToolNamed(const std::vector<std::string>& tools, const std::vector<std::string>& names);

// ---- Behavioural signal detectors (signals.cpp) -------------------------------------------------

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
std::string stableSignalID(std::string_view kind, std::string_view text);
// At most 8 distinct document codes of the text, upper case, in order.
std::vector<std::string> extractStructuredIDs(std::string_view text);
// At most 12 distinct topic tokens of the text, in byte order.
std::vector<std::string> extractTopicTokens(std::string_view text);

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

// ---- Thread correlation and job profile (threads.cpp) -------------------------------------------

std::string buildProfileSummary(std::string_view roleLabel, int64_t spreadsheets, int64_t recurring,
                                int64_t meetings, int64_t threads, int64_t repos,
                                const std::vector<std::string>& tools);

}  // namespace tessaron::localengine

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
#include "frontend/desktop/localengine/discovery/discovery.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

// ---- Work from a scan's lists (analyzer_prework.cpp) ----------------------------------------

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

// The synthesis folder's own helpers, for its files, its tests and fuzz targets and the engine's
// driver; the analysis calls the folder through synthesis.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/localengine/discovery/discovery.h"
#include "frontend/desktop/localengine/harness/harness.h"
#include "frontend/desktop/localengine/records/internal.h"
#include "frontend/desktop/localengine/synthesis/synthesis.h"

namespace tessaron::localengine {

// ---- The evidence, the answer and its grounding (dossier.cpp, inbox.cpp, grounding.cpp) ---------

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

// ---- Direct providers (provider.cpp): the wire forms behind callLLMProvider ----------------

core::Result<std::string> callOpenAICompatible(const core::Context& ctx, HTTPClient& client,
                                               std::string_view system, std::string_view user,
                                               const LLMConfig& config);
core::Result<std::string> callAnthropicMessages(const core::Context& ctx, HTTPClient& client,
                                                std::string_view system, std::string_view user,
                                                const LLMConfig& config);
core::Result<std::string> callGeminiGenerate(const core::Context& ctx, HTTPClient& client,
                                             std::string_view system, std::string_view user,
                                             const LLMConfig& config);

// ---- The prompt (prompt.cpp, driver.cpp) --------------------------------------------------------

// The fixed system message of the synthesis (prompt.cpp).
extern const char kSynthesisSystemPrompt[];
// The user message: the fixed preamble, two line feeds and the dossier's JSON.
std::string synthesisUserMessage(std::string_view dossierJSON);

}  // namespace tessaron::localengine

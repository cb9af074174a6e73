// The model synthesis: the optional model step of a discovery run. The run's evidence as one
// bounded, scrubbed dossier, one model asked for a sharper brief (the options' custom call or a
// direct provider over the HTTP client), and the answer taken whole or not at all, only where
// the run's own files, signals and repositories bear it out. Every failure leaves the rule-based
// brief and is one log line.
//
// Who calls it: the analysis, once per run, after the rule-based proposals; the engine's driver
// asks a direct provider by hand through the same configuration and call.
//
// Thread-safety: the step only reads its inputs; any number of runs may take it at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/discovery/onboarding.h"
#include "core/context.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- The model step (driver.cpp) ----------------------------------------------------------------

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
// The model synthesis of the brief (driver.cpp): used only when a model answered and
// the answer was grounded; every failure is one log line and an unused result.
ModelStepResult trySynthesizeWithLLM(const ModelStepInputs& in);

// ---- Direct providers (provider.cpp) ------------------------------------------------------------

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

}  // namespace tessaron::localengine

// The model step of a discovery run: the run's evidence as one bounded dossier, one model asked
// for a sharper brief by the road the options allow, and the answer kept only where the
// evidence bears it out. Every failure leaves the rule-based brief; the user never sees one.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {

namespace {

constexpr auto kDefaultSynthesisDeadline = std::chrono::seconds(55);
constexpr const char* kSignedProvider = "tessaron_inference";
constexpr const char* kSignedModelFallback = "tessaron-inference";
constexpr const char* kUserPreamble =
    "Here is the sanitized workspace harness, Stage-1 behavioral signals, meetings, "
    "spreadsheets, and work inbox dossier:";

// Clusters, tools, counts, harnesses and the pain goal describe a workspace but give the model
// nothing to ground a workflow on, so they alone never start a call.
bool HoldsEvidence(const core::Json& dossier) {
  for (const char* key :
       {"signals", "meetings", "workbooks", "work_messages", "discovered_loops"}) {
    auto it = dossier.find(key);
    if (it != dossier.end() && !it->empty() && !it->is_null()) return true;
  }
  return false;
}

struct CancelOnExit {
  core::CancelFunc fn;
  ~CancelOnExit() {
    if (fn) fn();
  }
};

}  // namespace

std::string synthesisUserMessage(std::string_view dossierJSON) {
  std::string out = kUserPreamble;
  out += "\n\n";
  out += dossierJSON;
  return out;
}

ModelStepResult trySynthesizeWithLLM(const ModelStepInputs& in) {
  const AnalyzeOptions& options = in.options;
  std::optional<LLMConfig> direct = resolveLLMConfig(options);
  if (!direct && !options.LLMCustomCall) return {};

  core::Json dossier = buildEvidenceDossier(in.sheets, in.company, in.user, in.behavioural, in.scan,
                                            in.signals, in.discovered, in.profile);
  if (!HoldsEvidence(dossier)) return {};
  auto encoded = core::WriteJson(dossier);
  if (!encoded.ok()) return {};

  const std::chrono::nanoseconds deadline =
      options.LLMTimeout > std::chrono::nanoseconds::zero()
          ? options.LLMTimeout
          : std::chrono::nanoseconds(kDefaultSynthesisDeadline);
  // Not a structured binding: the calls below capture the context, which clang refuses for one.
  std::pair<core::Context, core::CancelFunc> timed = core::Context::WithTimeout(in.ctx, deadline);
  const core::Context& callCtx = timed.first;
  CancelOnExit cancelOnExit{timed.second};

  const std::string user = synthesisUserMessage(*encoded);
  std::string provider;
  std::string model;
  core::Result<std::string> answer = core::Error::New("no model road");

  auto callCustom = [&] {
    auto reply = options.LLMCustomCall(callCtx, kSynthesisSystemPrompt, user);
    provider = kSignedProvider;
    if (reply.ok()) {
      model = std::string(core::TrimSpace(reply->Model));
      answer = std::move(reply->Content);
    } else {
      model.clear();
      answer = reply.error();
    }
    if (model.empty()) model = kSignedModelFallback;
  };

  const bool customOnly = options.LLMCustomCall && core::TrimSpace(options.LLMAPIKey).empty();
  if (customOnly || !direct) {
    callCustom();
  } else {
    std::shared_ptr<HTTPClient> client = options.LLMHTTPClient;
    if (!client) {
      client = NewHTTPClient(std::chrono::duration_cast<std::chrono::milliseconds>(deadline));
    }
    provider = direct->Provider;
    model = direct->Model;
    answer = callLLMProvider(callCtx, *client, kSynthesisSystemPrompt, user, *direct);
    if (!answer.ok() && options.LLMCustomCall) {
      core::Logf("localengine: direct llm synthesis failed (%s), trying signed cloud inference: %v",
                 provider, answer.error().text());
      callCustom();
    }
  }

  if (!answer.ok()) {
    core::Logf("localengine: llm synthesis skipped (%s): %v", provider, answer.error().text());
    return {};
  }
  auto parsed = parseLLMSynthJSON(*answer);
  if (!parsed.ok()) {
    core::Logf("localengine: llm response parse fallback (%s): %v", provider,
               parsed.error().text());
    return {};
  }
  GroundedSynthesis grounded =
      validateAndGroundLLMOutput(*parsed, in.scan, in.sheets, in.signals, in.behavioural,
                                 in.profile, in.proposals, model, in.company);
  if (!grounded.Accepted) {
    core::Logf("localengine: llm response failed grounding check (%s); using humanized fallback",
               provider);
    return {};
  }
  ModelStepResult out;
  out.profile = std::move(grounded.Profile);
  out.proposals = std::move(grounded.Proposals);
  out.inbox = std::move(grounded.InboxItems);
  out.tour = std::move(grounded.Tour);
  out.used = true;
  return out;
}

}  // namespace tessaron::localengine

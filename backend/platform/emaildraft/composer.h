// Composition with validation: one model call behind LLMCaller that must answer with one strict
// JSON object, then validation and the decision whether sending must wait for a human. Isolated
// and single-shot: no tools, no conversation, no retries. Nothing here sends mail.
//
// A Composer is read-only after NewComposer; any number of compositions may run on one composer
// at once, as far as its LLMCaller allows. The caller's context bounds the model call; the
// composer adds no time-out of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/types.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::emaildraft {

extern const core::Error ErrNilLLMCaller;         // "emaildraft: nil LLMCaller"
extern const core::Error ErrInvalidDraftRequest;  // "emaildraft: invalid draft request"
extern const core::Error ErrInvalidModelJSON;     // "emaildraft: invalid JSON response from model"

struct LLMCallRequest {
  std::string SystemPrompt;
  std::string UserPrompt;
  std::string JSONSchema;
  int64_t MaxTokens = 0;
  double Temperature = 0;
};

struct LLMCallResponse {
  std::string RawJSON;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
};

// The composer's one way to a model. Implementations must be safe to call from several threads
// at once if one composer is shared between concurrent compositions.
class LLMCaller {
 public:
  virtual ~LLMCaller() = default;
  virtual core::Result<LLMCallResponse> CallJSON(const core::Context& ctx,
                                                 const LLMCallRequest& req) = 0;
};

// The JSON Schema of the answer the model must give.
std::string_view ComposedDraftJSONSchema();

// The parsed answer before normalisation.
struct RawComposedDraft {
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Subject;
  std::string Body;
  std::vector<std::string> UnresolvedDecisions;
  std::vector<std::string> RiskFlags;
  std::string MetaNote;
};

// Strict: a surrounding code fence is removed; keys outside the seven (matched without regard
// to letter case) and anything after the object are refused.
core::Result<RawComposedDraft> parseStrictComposedDraftJSON(std::string_view text);

struct ComposeResult {
  ComposedDraft Draft;
  ValidationReport Report;
};

class Composer {
 public:
  std::shared_ptr<LLMCaller> LLM;
  int64_t MaxTokens = 1200;
  double Temperature = 0.2;

  core::Result<ComposeResult> ComposeWithValidation(const core::Context& ctx, DraftRequest req,
                                                    const ValidationOptions& options) const;
  core::Result<ComposeResult> Compose(const core::Context& ctx, const DraftRequest& req) const;
};

// A composer with MaxTokens 1200 and Temperature 0.2; ErrNilLLMCaller without a caller.
core::Result<Composer> NewComposer(std::shared_ptr<LLMCaller> llm);

std::vector<std::string> normalizeDraftRecipientList(const std::vector<std::string>& entries);
std::vector<std::string> dedupeNonEmptyStrings(const std::vector<std::string>& entries);
std::vector<std::string> mergeRiskFlags(const std::vector<std::string>& contextFlags,
                                        const std::vector<std::string>& modelFlags);
std::string buildSendBlockReason(const ValidationReport& report);
double EstimateBedrockSonnetCents(int64_t inputTokens, int64_t outputTokens);

}  // namespace tessaron::emaildraft

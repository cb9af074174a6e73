#include "backend/services/assistant/isolated_draft.h"

#include <utility>

#include "backend/services/memory/apisvc/company_rules.h"
#include "backend/services/notifications/comms_config.h"
#include "core/utf8.h"

namespace tessaron::assistant {

namespace {

// The comms configuration of a user who has set nothing: only the mixed-recipient flag is on.
emaildraft::CommsConfigDoc DefaultCommsConfig() {
  emaildraft::CommsConfigDoc doc;
  doc.AlwaysFlagMixed = true;
  return doc;
}

bool IsBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

// A request's own value wins; memory only fills what the caller left blank.
void FillBlank(std::string* requestValue, const std::string& memoryValue) {
  if (IsBlank(*requestValue)) *requestValue = memoryValue;
}

}  // namespace

bool isZeroCommsConfig(const emaildraft::CommsConfigDoc& doc) {
  return doc == emaildraft::CommsConfigDoc{};
}

core::Result<emaildraft::DraftRequest> prepareIsolatedDraftRequest(
    const IsolatedEmailDraftInput& input) {
  emaildraft::DraftRequest req = input.Request;
  if (!IsBlank(input.CommsConfig)) {
    auto parsed = notifications::ParseCommsConfig(input.CommsConfig);
    if (!parsed.ok()) return parsed.error();
    req.Comms = std::move(parsed).value();
  } else if (isZeroCommsConfig(req.Comms)) {
    req.Comms = DefaultCommsConfig();
  }

  if (input.MemoryContext.has_value()) {
    emaildraft::CompanyRules memory =
        memoryapisvc::ExtractExternalCompanyRules(&*input.MemoryContext);
    FillBlank(&req.CompanyRules.WhatWeDo, memory.WhatWeDo);
    FillBlank(&req.CompanyRules.ExternalRules, memory.ExternalRules);
    FillBlank(&req.CompanyRules.SenderRole, memory.SenderRole);
  }
  return req;
}

core::Result<emaildraft::ComposeResult> ComposeIsolatedEmailDraft(
    const core::Context& ctx, std::shared_ptr<emaildraft::LLMCaller> llm,
    const IsolatedEmailDraftInput& input) {
  // A bad comms document is the caller's to fix and is reported even without a model caller.
  auto req = prepareIsolatedDraftRequest(input);
  if (!req.ok()) return req.error();
  auto composer = emaildraft::NewComposer(std::move(llm));
  if (!composer.ok()) return composer.error();
  return composer->Compose(ctx, *req);
}

}  // namespace tessaron::assistant

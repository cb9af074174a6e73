// One e-mail draft composed in isolation: from a draft request, the user's comms configuration
// and, when given, the company memory, through a single call on the model caller the caller
// supplies. No backend service is called and nothing is sent; the draft goes to a person for
// review (see review_payload.h).
//
// Stateless: any number of compositions may run at once, as far as the model caller allows. The
// model call runs on the caller's thread under the caller's context, which bounds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/platform/emaildraft/composer.h"
#include "backend/platform/emaildraft/types.h"
#include "backend/services/memory/api/memory.pb.h"
#include "core/context.h"
#include "core/result.h"

namespace tessaron::assistant {

struct IsolatedEmailDraftInput {
  // The draft to compose, with its own comms configuration and company rules.
  emaildraft::DraftRequest Request;
  // The company's and the user's memory fields; only the external-safe ones are read.
  std::optional<::tessaron::memory::v1::GetMemoryContextResponse> MemoryContext;
  // The user's comms configuration document as JSON; blank means "use the request's own".
  std::string CommsConfig;
};

// Composes the draft. Fails, with no draft, with the comms parser's error ("invalid user
// config: ...", before any model call), with "emaildraft: nil LLMCaller" when llm is null, or
// with the composer's own error, returned unchanged.
core::Result<emaildraft::ComposeResult> ComposeIsolatedEmailDraft(
    const core::Context& ctx, std::shared_ptr<emaildraft::LLMCaller> llm,
    const IsolatedEmailDraftInput& input);

// Whether every field of the document, the voice fingerprint's included, is at its zero value:
// numbers 0, texts and lists empty, optional flags unset.
bool isZeroCommsConfig(const emaildraft::CommsConfigDoc& doc);

// The request as it goes to the composer: comms configuration from the text (or the default
// when both the text and the request's own are empty), blank what-we-do, external rules and
// sender role filled from memory. Exposed for its own tests.
core::Result<emaildraft::DraftRequest> prepareIsolatedDraftRequest(
    const IsolatedEmailDraftInput& input);

}  // namespace tessaron::assistant

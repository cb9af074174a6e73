// The desktop's way from the e-mail draft composer to a model: the composer's one JSON call sent
// as a signed chat call to the organisation's private inference gateway, and the Inbox's edit
// of a draft written into the draft's review payload.
//
//   auto caller = std::make_shared<DesktopSignedDraftCaller>(&app.pilotChat(), orgID);
//   auto composer = emaildraft::NewComposer(caller);  // its calls now reach the gateway
//
// The caller keeps no state beyond what it was built with and holds no lock; any number of
// compositions may use one caller at once. The chat engine must outlive it.
#pragma once

#include <string>
#include <string_view>

#include "backend/platform/emaildraft/composer.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilottools {

// Defaults of a draft call whose request leaves them at zero or below.
inline constexpr double kDraftCallTemperature = 0.2;
inline constexpr int64_t kDraftCallMaxTokens = 1200;

// The text trimmed; when it then begins with a fence of three backticks, the fence's first line
// (its language word with it), the closing backticks and the blanks around them are dropped. A
// fence with no line break keeps its opening backticks.
std::string stripJSONCodeFence(std::string_view text);

// The chat-completions body of a draft call: the temperature and the token limit (each with its
// default), the JSON-object answer format and the system and user messages. The request's JSON
// Schema is not sent: the answer format stands in for it.
core::Json signedDraftRequestBody(const emaildraft::LLMCallRequest& req);

// The gateway's answer read as the composer wants it: the first choice's content without its
// fence, with the usage's token counts. Errors: "decode signed draft response: …" (not JSON, or
// a read member of the wrong type), "signed draft inference returned empty choices",
// pilotchat::ErrModelRefused for a first choice with a refusal (even beside content), and
// "signed draft inference returned empty content".
core::Result<emaildraft::LLMCallResponse> decodeSignedDraftAnswer(std::string_view body);

class DesktopSignedDraftCaller final : public emaildraft::LLMCaller {
 public:
  // chat is App's chat engine (null: no App); orgID the signed-in user's organisation.
  DesktopSignedDraftCaller(const pilotchat::PilotChat* chat, std::string orgID);

  // One unstreamed signed call; its failure comes back unchanged. Without a chat engine, an
  // organisation or an inference exchange nothing is sent and the error is
  // emaildraft::ErrNilLLMCaller.
  core::Result<emaildraft::LLMCallResponse> CallJSON(
      const core::Context& ctx, const emaildraft::LLMCallRequest& req) override;

 private:
  const pilotchat::PilotChat* chat_;
  const std::string orgID_;
};

// The review payload with the user's edit: "subject" set to the trimmed subject unless it is
// blank, "content" (and "scope_or_draft" when the payload has that key) set to the body as it
// is unless it is blank. A payload that is empty or does not decode as an object starts from an
// empty object. The answer's object keys are in lexical order at every level; should it not
// encode, the payload comes back as it was given.
std::string applyEditedDraftToReviewPayloadJSON(std::string_view payload, std::string_view subject,
                                                std::string_view body);

}  // namespace tessaron::pilottools

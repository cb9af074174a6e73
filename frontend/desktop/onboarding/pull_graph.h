// The user's recent sent mail through Microsoft Graph, as sent e-mail signals whose body is what
// the user wrote: one request per pull, forwards, automatic replies and personal or
// machine-sent mail left out. Best-effort: any failure gives no signals, never an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/http.h"

namespace tessaron::onboarding {

// Microsoft Graph's public base, without a version path.
inline constexpr std::string_view kDefaultGraphAPIBase = "https://graph.microsoft.com";
// Outlook's web app: the origin of every signal made here.
inline constexpr std::string_view kOutlookWebOrigin = "https://outlook.office.com";
inline constexpr std::chrono::milliseconds kM365APITimeout{15000};
inline constexpr int kM365SentMessages = 40;
inline constexpr size_t kM365AnswerLimit = 1 << 20;
inline constexpr size_t kM365BodyBytes = 4096;

// Graph's answer, only the members read.
struct M365EmailAddress {
  std::string Name;     // "name"
  std::string Address;  // "address"
};
struct M365Recipient {
  M365EmailAddress EmailAddress;  // "emailAddress"
};
struct M365MessageBody {
  std::string ContentType;  // "contentType"
  std::string Content;      // "content"
};
struct M365GraphMessage {
  std::string ID;                           // "id"
  std::string Subject;                      // "subject"
  std::string SentDateTime;                 // "sentDateTime"
  std::optional<M365Recipient> From;        // "from"
  std::vector<M365Recipient> ToRecipients;  // "toRecipients"
  M365MessageBody Body;                     // "body"
  std::string BodyPreview;                  // "bodyPreview"
};
struct M365MessagesResponse {
  std::vector<M365GraphMessage> Value;  // "value"
};

// The access token of the environment: M365_ACCESS_TOKEN, else OUTLOOK_ACCESS_TOKEN, trimmed.
std::string m365AccessToken();

// The 40 most recent sent messages of the environment's token. A test build, or no token: none,
// and nothing is asked.
std::vector<localengine::EmailSignal> fetchM365APISentMessages(const core::Context& ctx);
// The same as a build whose test switch is on (testBuild) or off, whatever this one's.
std::vector<localengine::EmailSignal> fetchM365APISentMessages(const core::Context& ctx,
                                                               bool testBuild);

// One request to base (trimmed, trailing "/" and "/v1.0" removed; blank for Graph's own) with
// the token, through client (libcurl's without one). fallback, or now when it is zero, stands
// in for a sent time that does not read. Any failure: none.
std::vector<localengine::EmailSignal> fetchM365SentEmailSignals(const core::Context& ctx,
                                                                const HTTPClient& client,
                                                                std::string_view base,
                                                                std::string_view token,
                                                                core::Time fallback);

// The messages of one answer made into signals, as the pull does with them.
std::vector<localengine::EmailSignal> m365SentEmailSignals(const M365MessagesResponse& answer,
                                                           core::Time fallback);
// An error for a body that is not Graph's message list.
core::Result<M365MessagesResponse> decodeM365MessagesResponse(std::string_view body);

// The text the user wrote, at most 4,096 bytes cut on a character boundary: HTML stripped for
// "html" and "text/html" (with parameters, in any case), quoted history and credentials
// removed; empty when nothing is left.
std::string extractM365PlainTextBody(std::string_view contentType, std::string_view content);
// "Fwd:" or "FW:" in any case, after any number of leading "Re:".
bool isM365ForwardSubject(std::string_view subject);
// An out-of-office subject or body.
bool isM365AutoReply(std::string_view subject, std::string_view body);
// "Name <address>", or the one of them that says anything; at most 90 code points.
std::string formatM365Recipient(std::string_view name, std::string_view address);
// RFC 3339 (with or without a fraction) or RFC 1123 (numeric zone or abbreviation) in UTC;
// fallback for anything else.
core::Time parseM365SentTime(std::string_view text, core::Time fallback);

}  // namespace tessaron::onboarding

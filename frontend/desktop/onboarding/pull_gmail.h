// The Gmail top-up of onboarding: a sample of the newest mail of the mailboxes whose OAuth access
// tokens are configured, read through the Gmail REST API as the local engine's e-mail signals.
// Metadata is fetched for the newest messages, full bodies only for sent mail (the user's own
// words), at most six requests at a time per token, and duplicates are merged.
//
// The pull is best-effort: a missing token, a failed request or the pull's time limit only
// means fewer signals. The body-text helpers are shared with the other mail pulls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/http.h"

namespace tessaron::onboarding {

// Gmail's public REST API and the web app the signals point at.
inline constexpr std::string_view kDefaultGmailAPIBase = "https://gmail.googleapis.com";
inline constexpr std::string_view kGmailWebOrigin = "https://mail.google.com";
// The whole pull, every token and pass, ends within this.
inline constexpr std::chrono::milliseconds kGmailAPITimeout{15'000};

inline constexpr size_t kGmailListAnswerLimit = 1 << 20;       // bytes read of a list answer
inline constexpr size_t kGmailMessageAnswerLimit = 256 << 10;  // bytes read of a message answer
inline constexpr size_t kGmailBodyLimit = 4096;                // bytes of plain-text body kept
inline constexpr int kGmailMaxPartDepth = 12;                  // MIME levels entered below the top
inline constexpr int kGmailPullCap = 80;          // merged signals after which no token is tried
inline constexpr int kGmailSentBudget = 40;       // full fetches of sent mail per pull
inline constexpr int kGmailRequestsInFlight = 6;  // message requests at once, per token

// The answers, as far as the pull reads them.
struct GmailMessageHeader {
  std::string Name;   // "name"
  std::string Value;  // "value"
};

struct GmailMessageBody {
  int64_t Size = 0;  // "size"
  std::string Data;  // "data": the part's content in base64url
};

// One node of a message's MIME tree.
struct GmailMessagePayload {
  std::string MimeType;                     // "mimeType"
  std::string Filename;                     // "filename"
  std::vector<GmailMessageHeader> Headers;  // "headers"
  GmailMessageBody Body;                    // "body"
  std::vector<GmailMessagePayload> Parts;   // "parts"
};

struct GmailMessageResponse {
  std::string Snippet;                // "snippet"
  std::vector<std::string> LabelIDs;  // "labelIds"
  GmailMessagePayload Payload;        // "payload"
};

// The pull: the settings' Gmail base, tokens and client (else the public API, the environment's
// GMAIL_ACCESS_TOKEN_A then _B, and libcurl), at most 80 signals. A test build pulls only with a
// base set. Never fails; every fetch task has ended when it returns.
std::vector<localengine::EmailSignal> fetchGmailAPIMessages(const core::Context& ctx);

// GET <base>/gmail/v1/users/me/messages?<query>: the ids listed, trimmed, blank ones left out, in
// order; nullopt when the request fails, the status is not 2xx or the answer does not decode.
std::optional<std::vector<std::string>> fetchGmailMessageIDList(const core::Context& ctx,
                                                                const HTTPClient& client,
                                                                std::string_view base,
                                                                std::string_view token,
                                                                std::string_view query);

// One message in its metadata form (Subject, From, To and Date) or, with full, its full form;
// nullopt on failure as for the list.
std::optional<GmailMessageResponse> fetchGmailMessageByID(const core::Context& ctx,
                                                          const HTTPClient& client,
                                                          std::string_view base,
                                                          std::string_view token,
                                                          std::string_view id, bool full);

// A message's answer text decoded into the record: unknown keys ignored, a key of the wrong type
// refused, nesting bounded so a deep "parts" tree cannot exhaust the stack.
std::optional<GmailMessageResponse> decodeGmailMessageResponse(std::string_view text);

// The message as a signal, or nullopt when it carries no text or looks personal or automated.
// fallback is the time of a message whose Date header none of the accepted forms reads.
std::optional<localengine::EmailSignal> parseGmailEmailSignal(core::Time fallback, bool full,
                                                              const GmailMessageResponse& message);

// The author's new words of a message: its plain-text parts (its HTML parts only when it has no
// plain text), cleaned, quoted history and credentials removed, at most 4,096 bytes.
std::string extractGmailPlainTextBody(const GmailMessagePayload& payload);

// Appends the decoded text and HTML bodies of node and the nodes below it, skipping
// attachments, attached messages and nodes deeper than 12.
void collectGmailPayloadBodies(int depth, std::vector<std::string>* plain,
                               std::vector<std::string>* html, const GmailMessagePayload& node);

// Gmail's body data: base64url (or the standard alphabet), with or without padding, line breaks
// and blanks ignored. nullopt when it is empty or does not decode.
std::optional<std::string> decodeGmailBase64URL(std::string_view text);

// HTML mail as text: head, style and script dropped, a line break for each line-breaking tag,
// the other tags removed, character references decoded. Empty for blank input.
std::string stripGmailHTMLToPlainText(std::string_view html);

// Valid UTF-8 with LF line ends, tabs and odd blanks as spaces, invisible and control characters
// removed. Not trimmed.
std::string sanitizeGmailBodyText(std::string_view text);

// A cleaned body (valid UTF-8, no NUL) at most limit bytes long, cut on a character boundary and
// trimmed on both sides of the cut. The Microsoft Graph pull clips its bodies the same way.
std::string clipBodyBytes(std::string_view text, size_t limit);

}  // namespace tessaron::onboarding

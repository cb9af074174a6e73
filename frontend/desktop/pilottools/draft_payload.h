// The desktop side of an outbound e-mail draft: the draft task's arguments as the model writes
// them, and the review payload an Inbox task of kind "inbound_reply" carries. The payload is built
// from what the desktop holds (the e-mails the local engine synced, the latest discovery brief,
// the signed-in identity, the user's comms document and a voice fingerprint learned from the
// user's own sent mail); the draft is composed by one signed model call when the request is an
// e-mail instruction and private inference is available, otherwise the model's text is kept and
// only validated. Nothing here sends anything: the payload tells the person to send it by hand.
//
//   auto args = decodeDesktopQueueDraftArgs(raw);          // "cc" as a list or as one text
//   if (!args.ok()) ...
//   DraftPayloadDeps deps = ...;                           // App fills every seam
//   auto result = buildDesktopEmailDraftPayload(turnCtx, &deps, *args);
//   // result->payload: the sorted-key JSON of the review task
//
// Everything here holds no lock and no state of its own: the seams' owners (the engine runner,
// App, the mock state) copy what they hand out under their own locks. The patterns are built once,
// on first use, and only read afterwards, so any function may run on any number of threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/emaildraft/composer.h"
#include "backend/platform/emaildraft/types.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilottools {

// ---- The draft task's arguments ----

// The most argument text the decoder reads, and the nesting it allows; a longer or deeper text is
// refused unread.
inline constexpr size_t kMaxDraftArgsBytes = size_t{1} << 20;
inline constexpr size_t kMaxDraftArgsDepth = 16;

struct DesktopQueueDraftArgs {
  std::string title;
  std::string destination;
  std::vector<std::string> cc;
  std::string content;
  std::string intent;
  std::string threadSubject;
  std::string sourceProvider;
  std::string stakes;
};

// A JSON object whose "title", "destination", "content", "intent", "thread_subject",
// "source_provider" and "stakes" are texts (null counts as absent) and whose "cc" reads as
// flexibleStringList does. Keys match ignoring letter case, a later key naming the same field
// replacing an earlier one; others are ignored. A value of another kind, a text that is no JSON
// object, or one over the bounds above is an error.
core::Result<DesktopQueueDraftArgs> decodeDesktopQueueDraftArgs(std::string_view raw);

// A recipient list from its raw JSON value: empty or null gives none; a list of texts (a null
// element counts as blank) gives every element split by splitRecipientAddresses, in order; one
// text is split the same way. Anything else (a number, an object, a list holding one) is an error.
core::Result<std::vector<std::string>> flexibleStringList(std::string_view raw);

// The text cut at every "," and ";", each piece trimmed, empty pieces dropped.
std::vector<std::string> splitRecipientAddresses(std::string_view text);

// Whether a text given without an intent asks the composer to write a message rather than being
// the message: an empty text does; otherwise only one that opens with no greeting, holds no blank
// line and opens with an instruction ("please draft", "reply", "let them know", ...).
bool looksLikeDraftInstruction(std::string_view text);

// ---- What the payload reaches of the application ----

// The seams App fills. Each empty function means that source is absent: no signals, no brief, no
// identity, no comms client, not signed in, no inference exchange, no draft caller.
struct DraftPayloadDeps {
  // A copy of the engine runner's accumulated signals, taken under the runner's lock.
  std::function<localengine::BrowserSignals()> signals;
  // A copy of the latest finished discovery brief; none before the first run ends.
  std::function<std::optional<localengine::DiscoveryBrief>()> latestBrief;
  // The chat engine's signed-in identity (pilotchat::PilotChat::resolveSignedInIdentity), which
  // bounds its own look-up; never fails, what it cannot find stays empty.
  std::function<pilotchat::SignedInIdentity(const core::Context&)> signedInIdentity;
  // Whether the local mock pilot applies (the caller decides from the switch and the build
  // channel); a production build never sets it.
  bool mockMode = false;
  // The mock state's demo e-mail and name, read under the mock state's lock; used in mock mode.
  std::function<pilotchat::SignedInIdentity()> mockDemoIdentity;
  // The backend connection's notifications client, sharing the connection's ownership so a
  // sign-out during the call cannot free it; null or empty: no client.
  std::function<std::shared_ptr<notifications::v1::NotificationsServiceClient>()>
      notificationsClient;
  // Whether the sign-in manager exists and reports signed in.
  std::function<bool()> signedIn;
  // Whether App has an inference exchange for signed calls.
  std::function<bool()> hasInferenceExchange;
  // The signed draft caller for an organisation; null when none can be made.
  std::function<std::unique_ptr<emaildraft::LLMCaller>(std::string orgID)> newDraftCaller;

  // The limits of the two outside calls, each derived from the tool call's context.
  std::chrono::milliseconds commsTimeout{3000};
  std::chrono::milliseconds composeTimeout{25000};
};

// ---- The payload ----

inline constexpr std::string_view kDraftApproveText =
    "Approve draft for 1-click review and manual send (Tessaron never auto-sends)";
inline constexpr size_t kMaxDraftSubjectRunes = 200;
inline constexpr int64_t kMaxDraftSubjectBytes = 240;
inline constexpr int64_t kMaxDraftDestinationBytes = 240;
inline constexpr int64_t kMaxDraftBodyBytes = 15000;
inline constexpr size_t kMaxDraftThreadMessages = 8;

struct DesktopEmailDraftResult {
  std::string title;        // the final subject, the Inbox task's title
  std::string destination;  // at most 240 bytes
  std::string content;      // the final body, at most 15,000 bytes
  std::string payload;      // the review payload JSON, keys sorted
  emaildraft::ComposedDraft draft;
  // None when the draft was neither composed nor validated.
  std::optional<emaildraft::ValidationReport> validation;
  bool composed = false;  // the draft came from the model
};

// The review payload of a draft task. deps null: no application, so no signals, no identity, the
// default comms document and never a model call. At most one model call is made, under the
// composition limit; every source that fails falls back. The only error is a failure to encode
// or decode the review payload.
core::Result<DesktopEmailDraftResult> buildDesktopEmailDraftPayload(
    const core::Context& ctx, const DraftPayloadDeps* deps, const DesktopQueueDraftArgs& args);

// ---- Its parts ----

// The company harness's internal domain (when a brief is given), then the user's own domain
// unless it is a consumer webmail one; each trimmed, lower-cased, one leading "@" removed, taken
// once when it holds a ".".
std::vector<std::string> resolveDesktopInternalDomains(std::string_view userEmail,
                                                       const localengine::DiscoveryBrief* brief);
// One of the twelve consumer webmail domains (trimmed, any letter case).
bool isConsumerWebmailDomain(std::string_view domain);
// A sent mail's own body when it has one, else the snippet; trimmed.
std::string desktopSentEmailBody(const localengine::EmailSignal& signal);
// The fingerprint of the user's sent mail; empty without samples.
emaildraft::VoiceFingerprint extractDesktopVoiceFingerprint(
    const std::vector<localengine::EmailSignal>& emails, const std::set<std::string>& internal);
// The user's "comms" document: the first valid one the notifications service gives within the
// comms limit, else the default (always_flag_mixed_cc true, nothing else set). deps null, mock
// mode, no client or not signed in: the default without a call.
emaildraft::CommsConfigDoc loadDesktopCommsConfig(const core::Context& ctx,
                                                  const DraftPayloadDeps* deps);
// The default comms document.
emaildraft::CommsConfigDoc defaultDesktopCommsConfig();
// The document's own values win; the extraction fills what it lacks (never banned phrases).
emaildraft::CommsConfigDoc mergeDesktopVoiceFingerprint(emaildraft::CommsConfigDoc doc,
                                                        const emaildraft::VoiceFingerprint& fp);
// Whether any field of the fingerprint holds a value.
bool hasDesktopVoiceFingerprint(const emaildraft::VoiceFingerprint& fp);

struct DesktopSignalEmailContext {
  std::vector<emaildraft::ContactRecord> contacts;  // sorted by e-mail
  std::vector<emaildraft::ThreadMessage> thread;    // at most 8, oldest first
  std::vector<emaildraft::ThreadMessage> sameRecipientSent;
  std::string conversationProvider;
};
// Contact statistics, the matching thread and the sent mail to exactly the To recipients, from
// the synced e-mails. Addresses in the sets are parsed, lower-cased ones.
DesktopSignalEmailContext buildDesktopSignalEmailContext(
    const std::vector<localengine::EmailSignal>& emails, std::string_view userEmail,
    const std::set<std::string>& toSet, const std::set<std::string>& allRecipients,
    const std::set<std::string>& internal, std::string_view subjectKey);

// "teams", "slack", "outlook", "gmail" or the lower-cased provider named; without one, from the
// destination: "slack", "teams" or "email".
std::string resolveDesktopDraftProvider(std::string_view sourceProvider,
                                        std::string_view conversationProvider,
                                        std::string_view destination);
// "high_stakes", "operational" or "cold_outreach" when the text is one of them, else empty.
std::string parseDesktopStakesClass(std::string_view text);
// Why sending waits: the validation's hard failures and the placeholders; empty for neither.
std::string formatDesktopSendBlockReason(const std::vector<std::string>& placeholders,
                                         const std::optional<emaildraft::ValidationReport>& v);

struct DesktopEmailAddress {
  std::string address;  // lower case, plausible; empty when no address was found
  std::string name;
};
// One address from the text: as one RFC 5322 mailbox (GMime), else the first "<a@b>" span, else
// the text stripped of brackets, commas, quotes and spaces. Never an implausible address.
DesktopEmailAddress parseDesktopEmailAddress(std::string_view text);
// The same through the parser every time, without the shortcut for plainly written headers;
// exposed so the fuzz target can hold the shortcut to it.
DesktopEmailAddress parseDesktopEmailAddressFully(std::string_view text);
bool isPlausibleDesktopEmail(std::string_view text);
// The lower-cased text after the last "@"; empty when there is none or nothing follows.
std::string desktopEmailDomain(std::string_view address);
// The subject trimmed and lower-cased, with every leading "re:", "fwd:" and "fw:" removed.
std::string normalizeEmailSubjectKey(std::string_view subject);

}  // namespace tessaron::pilottools

// In-app feedback: a short note from the interface goes straight from the desktop to a Slack
// channel through an incoming webhook, without the backend and without sign-in.
//
// The webhook address is read once at start (SLACK_FEEDBACK_WEBHOOK) and accepted only in the
// narrow form Slack hands out: https, Slack's webhook host exactly as written, no port, a path
// under "/services/", and no user information, query or fragment. Anything else leaves feedback
// unconfigured, so a mistyped or planted address never receives the user's text.
//
// A note is posted once, never retried or queued; success needs Slack's exact "ok" answer.
// App::SubmitFeedback (frontend/desktop/app/reports.cpp) numbers delivered notes for the life of
// the process.
//
// Thread-safety: every function here may run on many threads at once; a sender holds only its
// fixed address and client settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace tessaron::reports {

struct FeedbackRequest {
  std::string Message;
  std::string Page;
  std::string Email;
};
struct FeedbackReceipt {
  bool OK = false;
  std::string ID;           // "local-<n>"
  std::string SubmittedAt;  // RFC 3339, UTC, whole seconds
};
using FeedbackSender = std::function<core::Error(const core::Context&, const FeedbackRequest&)>;

// The one host Slack's incoming webhooks live on, compared exactly as written.
inline constexpr std::string_view kFeedbackWebhookHost = "hooks.slack.com";
inline constexpr size_t kFeedbackMessageMaxRunes = 4000;
inline constexpr size_t kFeedbackFieldMaxRunes = 200;  // page and e-mail
inline constexpr size_t kFeedbackAnswerMaxBytes = 1024;

extern const core::Error ErrFeedbackMessageRequired;  // "feedback message is required"
extern const core::Error ErrFeedbackMessageTooLong;   // "feedback message must be at most 4000 …"
extern const core::Error ErrFeedbackNotConfigured;    // "feedback is not configured; …"
extern const core::Error ErrFeedbackPrepare;          // "could not prepare feedback"
extern const core::Error ErrFeedbackInvalidConfig;    // "feedback configuration is invalid"
extern const core::Error ErrFeedbackUnconfirmed;      // transport failure or time-out
extern const core::Error ErrFeedbackNotConfirmed;     // Slack answered, but not "ok"

// How the sender's HTTP client is set up. Production uses the defaults; tests point the webhook
// host at a loopback server and trust its certificate authority.
struct FeedbackClient {
  std::chrono::milliseconds timeout{10000};  // the whole exchange
  std::string caFile;                        // PEM trust roots; empty: the system's
  // libcurl "host:port:connect-host:connect-port" entries; the certificate is still checked
  // against the webhook's own host.
  std::vector<std::string> connectTo;
};

// The trimmed address when it has the accepted form; nullopt otherwise.
std::optional<std::string> feedbackWebhookAddress(std::string_view address);

// A sender for a valid address, else an empty function (no sender). The first posts with the
// production client settings.
FeedbackSender newFeedbackSender(std::string_view webhook);
FeedbackSender newFeedbackSender(std::string_view webhook, FeedbackClient client);

// Posts one note; the sentence of the failure as the error.
core::Error deliverFeedback(const core::Context& ctx, const FeedbackClient& client,
                            std::string_view webhook, const FeedbackRequest& request);

// "&", "<" and ">" as Slack's entities, in one pass.
std::string escapeSlackText(std::string_view text);
// The webhook payload: {"text": …, "mrkdwn": false}. The e-mail address is not part of it.
core::Json feedbackPayload(const FeedbackRequest& request);

// The feedback of one App: the sender chosen at start and the notes delivered so far. Submit may
// run on many threads at once; the lock is held only to number a delivered note.
class Feedback {
 public:
  explicit Feedback(FeedbackSender send = {});
  Feedback(const Feedback&) = delete;
  Feedback& operator=(const Feedback&) = delete;

  // Trims the note and cuts its page and e-mail, posts it once and, when Slack confirmed it,
  // numbers it "local-<n>" among the notes delivered in this process.
  core::Result<FeedbackReceipt> Submit(const core::Context& ctx, const FeedbackRequest& request);
  // The notes delivered so far, in order.
  std::vector<FeedbackRequest> Delivered() const;

 private:
  const FeedbackSender send_;
  mutable core::Mutex mu_;
  std::vector<FeedbackRequest> delivered_ TESSARON_GUARDED_BY(mu_);
};

// The interface's argument: "message", "page" and "email", each a string when present.
core::Error FromJson(const core::Json& value, FeedbackRequest* out);
core::Json ToJson(const FeedbackReceipt& receipt);

}  // namespace tessaron::reports

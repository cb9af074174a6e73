// In-app feedback: the webhook check and the delivery over libcurl.
#include "frontend/desktop/reports/feedback.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::reports {

// These values are returned unchanged, so callers can tell them apart with core::Is and show their
// text as it stands.
const core::Error ErrFeedbackMessageRequired = core::Error::New("feedback message is required");
// The number in the sentence comes from the same constant that Submit checks, so the two can't
// drift apart.
const core::Error ErrFeedbackMessageTooLong =
    core::Error::New(core::Format("feedback message must be at most %d characters",
                                  static_cast<int64_t>(kFeedbackMessageMaxRunes)));
const core::Error ErrFeedbackNotConfigured =
    core::Error::New("feedback is not configured; contact the Tessaron team");
const core::Error ErrFeedbackPrepare = core::Error::New("could not prepare feedback");
const core::Error ErrFeedbackInvalidConfig = core::Error::New("feedback configuration is invalid");
// Covers every transfer that ended without a usable answer. The note may have arrived all the
// same, for example when the time-out struck after the request was sent, hence the advice to look
// before trying again.
const core::Error ErrFeedbackUnconfirmed = core::Error::New(
    "could not confirm Slack delivery; your message is kept here. Check the channel before "
    "trying again");
const core::Error ErrFeedbackNotConfirmed = core::Error::New(
    "Slack did not confirm delivery; your message is kept here. Check the channel before trying "
    "again");

namespace {

// Folds only A to Z, whatever the locale; all other bytes must match exactly. Used for the scheme
// alone, since the host is compared as written.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether libcurl's own parser takes the address as it stands, so the address that was checked
// is the one that is sent.
bool curlParses(const std::string& address) {
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  // With flags 0 libcurl neither guesses a missing scheme nor admits spaces, so a path such as
  // "/services/T0 00" fails here. The caller has already refused control characters, so c_str()
  // can't end early at a NUL.
  bool ok = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return ok;
}

// What collectAnswer gathers. limitReached separates its deliberate stop from a real write error,
// as libcurl reports both with the same code.
struct AnswerBody {
  std::string data;
  bool limitReached = false;
};

// libcurl may call this many times with pieces of the body. data never grows past
// kFeedbackAnswerMaxBytes, so the subtraction for room can't wrap. With 1,000 bytes held and 100
// arriving, 24 are kept and 0 is returned, which libcurl takes as a write error; a body of exactly
// 1,024 bytes passes without setting limitReached.
size_t collectAnswer(char* ptr, size_t size, size_t count, void* userdata) {
  auto* body = static_cast<AnswerBody*>(userdata);
  size_t len = size * count;
  size_t room = kFeedbackAnswerMaxBytes - body->data.size();
  if (len <= room) {
    body->data.append(ptr, len);
    return len;
  }
  // Only the first bytes matter for the check; stopping here ends the transfer early, which
  // the caller does not count as a failure to read.
  body->data.append(ptr, room);
  body->limitReached = true;
  return 0;
}

// A non-zero result makes libcurl abort. It also calls this while no data moves, so a cancelled
// context ends a request that is merely waiting for its answer.
int abortWhenDone(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(userdata)->Done() ? 1 : 0;
}

// One deleter for both libcurl types; the pointer's type picks the overload.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Works through text checks first and asks libcurl last. Apart from the trimming, the address is
// returned as given, a scheme in capitals included.
std::optional<std::string> feedbackWebhookAddress(std::string_view address) {
  std::string url(core::TrimSpace(address));
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || !asciiEqualFold(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  // A query or fragment, even an empty one, is refused outright.
  if (url.find_first_of("?#") != std::string::npos) return std::nullopt;
  // The bytes are read as unsigned: as signed values, those from 0x80 up would be negative and be
  // refused here as control characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  // Splits authority from path. In "hooks.slack.com/services/a" the slash is at 15, leaving the
  // host before it and "/services/a" from it on.
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The authority must be the host alone: any "@" (user information) or ":" (a port, even an
  // empty one) makes it something else.
  if (rest.substr(0, slash) != kFeedbackWebhookHost) return std::nullopt;
  if (!core::HasPrefix(rest.substr(slash), "/services/")) return std::nullopt;
  if (!curlParses(url)) return std::nullopt;
  return url;
}

std::string escapeSlackText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the "&" of an entity just written is not escaped
  // again; an "&amp;" typed by the user becomes "&amp;amp;" and shows as typed.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only the user's page and message are escaped; the fixed labels and line breaks around them are
// not. Turning mrkdwn off keeps characters such as "*" and "_" from being read as formatting.
core::Json feedbackPayload(const FeedbackRequest& request) {
  core::Json payload = core::Json::object();
  payload["text"] = "Tessaron desktop feedback\nPage: " + escapeSlackText(request.Page) + "\n\n" +
                    escapeSlackText(request.Message);
  payload["mrkdwn"] = false;
  return payload;
}

// Does not check the webhook itself: it must have passed feedbackWebhookAddress, as
// newFeedbackSender ensures. Failures before the transfer give the prepare or configuration error;
// from the transfer on, they are unconfirmed (no usable answer) or not confirmed (the wrong
// answer).
core::Error deliverFeedback(const core::Context& ctx, const FeedbackClient& client,
                            std::string_view webhook, const FeedbackRequest& request) {
  auto body = core::WriteJson(feedbackPayload(request));
  if (!body.ok()) return ErrFeedbackPrepare;

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return ErrFeedbackInvalidConfig;
  std::string url(webhook);
  CURL* c = curl.get();
  // Both options must take effect before anything is sent: the second limits the transfer to
  // https.
  if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK) {
    return ErrFeedbackInvalidConfig;
  }
  std::unique_ptr<curl_slist, CurlFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip for longer notes.
  if (headers) curl_slist_append(headers.get(), "Expect:");
  if (!headers) return ErrFeedbackInvalidConfig;
  std::unique_ptr<curl_slist, CurlFree> connectTo;
  // curl_slist_append creates the list on the first call and afterwards returns the same head. The
  // owner is therefore set once; resetting it to that head again would free the list still in use.
  for (const std::string& entry : client.connectTo) {
    curl_slist* next = curl_slist_append(connectTo.get(), entry.c_str());
    if (next == nullptr) return ErrFeedbackInvalidConfig;
    if (!connectTo) connectTo.reset(next);
  }

  // The whole exchange is bounded by the client's time-out and by the caller's deadline.
  auto timeout = client.timeout;
  // With 10,000 ms configured and 2,500 ms left, 2,500 applies. A deadline already passed is
  // raised to 1 ms, because libcurl takes 0 as no time-out at all.
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                      core::Context::Clock::now());
    timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(1)));
  }
  AnswerBody answer;
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so body must live until the transfer is
  // over. The same goes for the header list, the connect list, answer and ctx.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is itself the answer
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for time-outs, which would not suit a process that sends from
  // many threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // Progress reporting is off by default, and abortWhenDone would then never be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abortWhenDone);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
  if (!client.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, client.caFile.c_str());
  if (connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());

  // A context that is already done opens no connection and takes the same path as one cancelled
  // midway.
  CURLcode rc = ctx.Done() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
  if (rc == CURLE_WRITE_ERROR && answer.limitReached) rc = CURLE_OK;
  if (rc != CURLE_OK) return ErrFeedbackUnconfirmed;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // After an early stop the first 1,024 bytes decide: "ok" followed by 3,000 spaces still trims to
  // "ok".
  if (status != 200 || core::TrimSpace(answer.data) != "ok") return ErrFeedbackNotConfirmed;
  return {};
}

// The sender owns its copies of the address and settings, so it may outlive the arguments. A
// refused address gives an empty function, which Submit reports as not configured.
FeedbackSender newFeedbackSender(std::string_view webhook, FeedbackClient client) {
  std::optional<std::string> address = feedbackWebhookAddress(webhook);
  if (!address) return nullptr;
  return [address = std::move(*address), client = std::move(client)](
             const core::Context& ctx, const FeedbackRequest& request) {
    return deliverFeedback(ctx, client, address, request);
  };
}

FeedbackSender newFeedbackSender(std::string_view webhook) {
  return newFeedbackSender(webhook, FeedbackClient{});
}

// Fills a local request first, so *out stays untouched on an error; on success it is replaced
// whole, and absent keys end up empty.
core::Error FromJson(const core::Json& value, FeedbackRequest* out) {
  if (!value.is_object()) return core::Error::New("feedback request must be an object");
  FeedbackRequest request;
  if (auto err = core::ReadString(value, "message", &request.Message)) return err;
  if (auto err = core::ReadString(value, "page", &request.Page)) return err;
  if (auto err = core::ReadString(value, "email", &request.Email)) return err;
  *out = std::move(request);
  return {};
}

Feedback::Feedback(FeedbackSender send) : send_(std::move(send)) {}

// The message is checked before the sender, so an empty note is reported as such even when
// feedback is not configured. A message that is too long is refused, while a long page or e-mail
// is only cut.
core::Result<FeedbackReceipt> Feedback::Submit(const core::Context& ctx,
                                               const FeedbackRequest& given) {
  FeedbackRequest request;
  request.Message = std::string(core::TrimSpace(given.Message));
  if (request.Message.empty()) return ErrFeedbackMessageRequired;
  if (core::RuneCount(request.Message) > kFeedbackMessageMaxRunes) {
    return ErrFeedbackMessageTooLong;
  }
  request.Page = core::FirstRunes(core::TrimSpace(given.Page), kFeedbackFieldMaxRunes);
  request.Email = core::FirstRunes(core::TrimSpace(given.Email), kFeedbackFieldMaxRunes);
  if (!send_) return ErrFeedbackNotConfigured;
  // Runs without the lock, so a slow delivery does not hold up other notes. A failed note returns
  // here and uses up no number.
  if (auto err = send_(ctx, request)) return err;

  size_t delivered = 0;
  {
    core::MutexLock lock(mu_);
    // Appending and reading the size under one lock makes the number unique. Numbers follow the
    // order in which deliveries were confirmed, not the order of the Submit calls.
    delivered_.push_back(std::move(request));
    delivered = delivered_.size();
  }
  FeedbackReceipt receipt;
  receipt.OK = true;
  receipt.ID = core::Format("local-%d", static_cast<int64_t>(delivered));
  receipt.SubmittedAt = core::FormatRFC3339(core::SystemClock().Now());
  return receipt;
}

std::vector<FeedbackRequest> Feedback::Delivered() const {
  core::MutexLock lock(mu_);
  // A copy made under the lock, so the caller can read it while further notes arrive.
  return delivered_;
}

core::Json ToJson(const FeedbackReceipt& receipt) {
  core::Json j = core::Json::object();
  j["ok"] = receipt.OK;
  j["id"] = receipt.ID;
  j["submitted_at"] = receipt.SubmittedAt;
  return j;
}

}  // namespace tessaron::reports

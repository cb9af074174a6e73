#include "frontend/desktop/onboarding/pull_graph.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "backend/platform/emaildraft/quoted.h"
#include "core/buildinfo.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/pull_gmail.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using localengine::EmailSignal;
using synctext::redactSyncSecrets;
using synctext::scrubSyncText;

constexpr size_t kAnswerDepth = 64;
constexpr int kMaxRecipients = 5;

bool isBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

core::Error readRecipient(const core::Json& o, M365Recipient* out) {
  if (o.is_null()) return core::Error();
  if (!o.is_object()) return core::Errorf("graph answer: a recipient is not an object");
  auto it = o.find("emailAddress");
  if (it == o.end() || it->is_null()) return core::Error();
  if (!it->is_object()) return core::Errorf("graph answer: \"emailAddress\" is not an object");
  if (auto err = core::ReadString(*it, "name", &out->EmailAddress.Name)) return err;
  return core::ReadString(*it, "address", &out->EmailAddress.Address);
}

core::Error readMessage(const core::Json& o, M365GraphMessage* m) {
  if (!o.is_object()) return core::Errorf("graph answer: a message is not an object");
  if (auto err = core::ReadString(o, "id", &m->ID)) return err;
  if (auto err = core::ReadString(o, "subject", &m->Subject)) return err;
  if (auto err = core::ReadString(o, "sentDateTime", &m->SentDateTime)) return err;
  if (auto err = core::ReadString(o, "bodyPreview", &m->BodyPreview)) return err;
  if (auto it = o.find("from"); it != o.end() && !it->is_null()) {
    M365Recipient from;
    if (auto err = readRecipient(*it, &from)) return err;
    m->From = std::move(from);
  }
  if (auto it = o.find("toRecipients"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return core::Errorf("graph answer: \"toRecipients\" is not a list");
    for (const core::Json& r : *it) {
      M365Recipient to;
      if (auto err = readRecipient(r, &to)) return err;
      m->ToRecipients.push_back(std::move(to));
    }
  }
  if (auto it = o.find("body"); it != o.end() && !it->is_null()) {
    if (!it->is_object()) return core::Errorf("graph answer: \"body\" is not an object");
    if (auto err = core::ReadString(*it, "contentType", &m->Body.ContentType)) return err;
    if (auto err = core::ReadString(*it, "content", &m->Body.Content)) return err;
  }
  return core::Error();
}

// Two digits at s[i], or -1.
int twoDigits(std::string_view s, size_t i) {
  if (i + 2 > s.size() || !isdigit(static_cast<unsigned char>(s[i])) ||
      !isdigit(static_cast<unsigned char>(s[i + 1]))) {
    return -1;
  }
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

// "Mon, 02 Jan 2006 15:04:05 -0700" or "... MST". A zone abbreviation is read as UTC, as it
// cannot be told from another zone's without a zone table.
bool parseRFC1123(std::string_view s, core::Time* out) {
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu",
                                                            "fri", "sat", "sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // "Mon, 02 Jan 2006 15:04:05 " is 26 bytes.
  if (s.size() < 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ') {
    return false;
  }
  std::string day = core::ToLower(s.substr(0, 3)), mon = core::ToLower(s.substr(8, 3));
  if (std::find(kDays.begin(), kDays.end(), day) == kDays.end()) return false;
  auto mit = std::find(kMonths.begin(), kMonths.end(), mon);
  if (mit == kMonths.end()) return false;
  int month = static_cast<int>(mit - kMonths.begin()) + 1;
  int d = twoDigits(s, 5), y1 = twoDigits(s, 12), y2 = twoDigits(s, 14), h = twoDigits(s, 17),
      mi = twoDigits(s, 20), se = twoDigits(s, 23);
  if (d < 1 || y1 < 0 || y2 < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) {
    return false;
  }
  int year = y1 * 100 + y2;
  static constexpr int kLen[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (d > (month == 2 && !leap ? 28 : kLen[month - 1])) return false;
  std::string_view zone = s.substr(26);
  int64_t offset = 0;
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int zh = twoDigits(zone, 1), zm = twoDigits(zone, 3);
    if (zh < 0 || zm < 0 || zm > 59) return false;
    offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    if (zone.size() < 3 || zone.size() > 5) return false;
    for (char c : zone) {
      if (c < 'A' || c > 'Z') return false;
    }
  }
  int64_t secs =
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(d)) * 86400 +
      h * 3600 + mi * 60 + se - offset;
  *out = core::FromUnixSeconds(secs);
  return true;
}

std::vector<EmailSignal> noSignals() { return {}; }

}  // namespace

std::string m365AccessToken() {
  return synctext::firstNonEmptySync(
      {core::GetEnv("M365_ACCESS_TOKEN"), core::GetEnv("OUTLOOK_ACCESS_TOKEN")});
}

core::Result<M365MessagesResponse> decodeM365MessagesResponse(std::string_view body) {
  core::JsonReadOptions opts;
  opts.max_depth = kAnswerDepth;
  auto root = core::ParseJson(body, opts);
  if (!root.ok()) return root.error();
  if (!root->is_object()) return core::Errorf("graph answer: not an object");
  M365MessagesResponse out;
  auto it = root->find("value");
  if (it == root->end() || it->is_null()) return out;
  if (!it->is_array()) return core::Errorf("graph answer: \"value\" is not a list");
  for (const core::Json& item : *it) {
    M365GraphMessage m;
    if (item.is_null()) {
      out.Value.push_back(std::move(m));
      continue;
    }
    if (auto err = readMessage(item, &m)) return err;
    out.Value.push_back(std::move(m));
  }
  return out;
}

std::string extractM365PlainTextBody(std::string_view contentType, std::string_view content) {
  if (isBlank(content)) return "";
  std::string type = core::ToLower(core::TrimSpace(contentType));
  type = std::string(core::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
  std::string text(content);
  if (type == "html" || type == "text/html") text = stripGmailHTMLToPlainText(text);
  text = sanitizeGmailBodyText(text);
  if (isBlank(text)) return "";
  text = emaildraft::StripQuotedEmailBody(text);
  if (text.empty()) return "";
  text = redactSyncSecrets(text);
  if (isBlank(text)) return "";
  return clipBodyBytes(text, kM365BodyBytes);
}

bool isM365ForwardSubject(std::string_view subject) {
  std::string lower = core::ToLower(core::TrimSpace(subject));
  std::string_view s = lower;
  while (core::HasPrefix(s, "re:")) s = core::TrimSpace(s.substr(3));
  return core::HasPrefix(s, "fwd:") || core::HasPrefix(s, "fw:");
}

bool isM365AutoReply(std::string_view subject, std::string_view body) {
  static constexpr std::array<std::string_view, 8> kSubjects = {
      "out of office", "automatic reply", "auto-reply",      "auto reply", "autoreply",
      "ooo:",          "vacation reply",  "away from office"};
  static constexpr std::array<std::string_view, 7> kBodies = {
      "i am currently out of the office", "i am out of the office",
      "i will be out of the office",      "this is an automated response",
      "this is an automatic reply",       "do not reply to this email",
      "i have limited access to email"};
  std::string s = core::ToLower(core::TrimSpace(subject));
  for (std::string_view p : kSubjects) {
    if (s.find(p) != std::string::npos) return true;
  }
  std::string b = core::ToLower(core::TrimSpace(body));
  for (std::string_view p : kBodies) {
    if (b.find(p) != std::string::npos) return true;
  }
  return false;
}

std::string formatM365Recipient(std::string_view name, std::string_view address) {
  name = core::TrimSpace(name);
  address = core::TrimSpace(address);
  if (address.empty()) return scrubSyncText(name, 90);
  if (name.empty() || core::EqualFold(name, address)) return scrubSyncText(address, 90);
  return scrubSyncText(core::Format("%s <%s>", name, address), 90);
}

core::Time parseM365SentTime(std::string_view text, core::Time fallback) {
  std::string_view s = core::TrimSpace(text);
  if (s.empty()) return fallback;
  if (auto t = core::ParseRFC3339(s); t.ok()) return *t;
  core::Time t;
  if (parseRFC1123(s, &t)) return t;
  return fallback;
}

std::vector<EmailSignal> m365SentEmailSignals(const M365MessagesResponse& answer,
                                              core::Time fallback) {
  std::vector<EmailSignal> out;
  for (const M365GraphMessage& m : answer.Value) {
    if (out.size() >= static_cast<size_t>(kM365SentMessages)) break;
    std::string subject(core::TrimSpace(m.Subject));
    if (isM365ForwardSubject(subject)) continue;
    std::string body;
    if (!isBlank(m.Body.Content)) {
      body = extractM365PlainTextBody(m.Body.ContentType, m.Body.Content);
    } else if (!isBlank(m.BodyPreview)) {
      body = extractM365PlainTextBody("text", m.BodyPreview);
    }
    if (isBlank(body) || isM365AutoReply(subject, body)) continue;
    std::string cleanSubject = scrubSyncText(redactSyncSecrets(subject), 160);
    std::string sender =
        m.From ? formatM365Recipient(m.From->EmailAddress.Name, m.From->EmailAddress.Address) : "";
    std::string preview = scrubSyncText(redactSyncSecrets(m.BodyPreview), 220);
    if (preview.empty()) preview = scrubSyncText(body, 220);
    if (localengine::IsNonWorkPersonalOrAutomated(sender, cleanSubject,
                                                  core::nonEmptyString(preview, body))) {
      continue;
    }
    EmailSignal e;
    for (const M365Recipient& r : m.ToRecipients) {
      if (e.Recipients.size() >= static_cast<size_t>(kMaxRecipients)) break;
      std::string to = formatM365Recipient(r.EmailAddress.Name, r.EmailAddress.Address);
      if (!to.empty()) e.Recipients.push_back(std::move(to));
    }
    std::string summary = preview.empty() ? scrubSyncText(body, 160) : preview;
    e.Provider = "outlook";
    e.Subject = isBlank(cleanSubject) ? summary : cleanSubject;
    e.Sender = std::move(sender);
    e.Snippet = preview;
    e.SentBody = std::move(body);
    e.ReceivedAt = parseM365SentTime(m.SentDateTime, fallback);
    e.OriginURL = std::string(kOutlookWebOrigin);
    e.HasDeadline = detectDeadlineCue(cleanSubject + " " + preview);
    e.IsUnreplied = false;
    e.IsSent = true;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<EmailSignal> fetchM365SentEmailSignals(const core::Context& ctx,
                                                   const HTTPClient& client, std::string_view base,
                                                   std::string_view token, core::Time fallback) {
  std::string bearer(core::TrimSpace(token));
  if (bearer.empty()) return noSignals();
  if (fallback == core::Time{}) fallback = core::SystemClock().Now();
  std::string_view b = core::TrimRight(core::TrimSpace(base), "/");
  if (b.empty()) b = kDefaultGraphAPIBase;
  if (core::HasSuffix(b, "/v1.0")) b.remove_suffix(5);
  // The token travels only encrypted, or to this machine.
  if (!tokenSafeBase(b)) return noSignals();
  HTTPClient http = client ? client : curlHTTPClient(kM365APITimeout);

  HTTPRequest req;
  req.method = "GET";
  req.url = core::Format(
      "%s/v1.0/me/mailFolders/SentItems/messages?$top=%d&$orderby=sentDateTime%%20desc"
      "&$select=id,subject,sentDateTime,from,toRecipients,body,bodyPreview",
      b, kM365SentMessages);
  req.headers = {{"Authorization", "Bearer " + bearer},
                 {"Prefer", "outlook.body-content-type=\"text\""},
                 {"Accept", "application/json"}};
  req.maxAnswer = kM365AnswerLimit;
  auto got = http(ctx, req);
  if (!got.ok() || got->status < 200 || got->status > 299) return noSignals();
  auto answer = decodeM365MessagesResponse(got->body);
  if (!answer.ok() || answer->Value.empty()) return noSignals();
  return m365SentEmailSignals(*answer, fallback);
}

std::vector<EmailSignal> fetchM365APISentMessages(const core::Context& ctx) {
  return fetchM365APISentMessages(ctx, core::build::TestFlag() == "1");
}

std::vector<EmailSignal> fetchM365APISentMessages(const core::Context& ctx, bool testBuild) {
  if (testBuild) return noSignals();
  std::string token = m365AccessToken();
  if (token.empty()) return noSignals();
  auto [pullCtx, cancel] = core::Context::WithTimeout(ctx, kM365APITimeout);
  std::vector<EmailSignal> out =
      fetchM365SentEmailSignals(pullCtx, curlHTTPClient(kM365APITimeout), kDefaultGraphAPIBase,
                                token, core::SystemClock().Now());
  cancel();
  return out;
}

}  // namespace tessaron::onboarding

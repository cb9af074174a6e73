#include "frontend/desktop/onboarding/pull_gmail.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backend/platform/emaildraft/quoted.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "core/format.h"
#include "core/html_entities.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "core/task.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/batch.h"
#include "frontend/desktop/onboarding/rows.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

// A Gmail answer nests two levels per MIME level; this admits trees far deeper than the walk
// enters while keeping a hostile one off the stack.
constexpr size_t kGmailAnswerMaxDepth = 64;

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

// ---- Requests ----

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string escapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<core::Json> getGmailJSON(const core::Context& ctx, const HTTPClient& client,
                                       std::string url, std::string_view token, size_t limit) {
  if (!client) return std::nullopt;
  HTTPRequest req;
  req.method = "GET";
  req.url = std::move(url);
  req.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  req.maxAnswer = limit;
  auto answer = client(ctx, req);
  if (!answer.ok() || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto root = core::ParseJson(answer->body,
                              {.refuse_duplicate_keys = false, .max_depth = kGmailAnswerMaxDepth});
  if (!root.ok() || !root->is_object()) return std::nullopt;
  return std::move(*root);
}

// ---- Decoding ----

bool readHeaders(const core::Json& j, std::vector<GmailMessageHeader>* out) {
  auto it = j.find("headers");
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const core::Json& h : *it) {
    if (h.is_null()) {
      out->emplace_back();
      continue;
    }
    if (!h.is_object()) return false;
    GmailMessageHeader header;
    if (core::ReadString(h, "name", &header.Name) || core::ReadString(h, "value", &header.Value))
      return false;
    out->push_back(std::move(header));
  }
  return true;
}

// Recursion is bounded by the parser's depth limit.
bool readPayload(const core::Json& j, GmailMessagePayload* out) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  if (core::ReadString(j, "mimeType", &out->MimeType) ||
      core::ReadString(j, "filename", &out->Filename) || !readHeaders(j, &out->Headers))
    return false;
  if (auto body = j.find("body"); body != j.end() && !body->is_null()) {
    if (!body->is_object() || core::ReadInt(*body, "size", &out->Body.Size) ||
        core::ReadString(*body, "data", &out->Body.Data))
      return false;
  }
  if (auto parts = j.find("parts"); parts != j.end() && !parts->is_null()) {
    if (!parts->is_array()) return false;
    out->Parts.reserve(parts->size());
    for (const core::Json& p : *parts) {
      if (!readPayload(p, &out->Parts.emplace_back())) return false;
    }
  }
  return true;
}

std::optional<GmailMessageResponse> messageFromJSON(const core::Json& j) {
  GmailMessageResponse m;
  if (core::ReadString(j, "snippet", &m.Snippet) ||
      core::ReadStringList(j, "labelIds", &m.LabelIDs))
    return std::nullopt;
  if (auto p = j.find("payload"); p != j.end() && !readPayload(*p, &m.Payload)) return std::nullopt;
  return m;
}

// ---- Dates ----

int64_t readDigits(std::string_view* s, size_t min, size_t max) {
  size_t n = 0;
  int64_t v = 0;
  while (n < s->size() && n < max && (*s)[n] >= '0' && (*s)[n] <= '9') {
    v = v * 10 + ((*s)[n] - '0');
    ++n;
  }
  if (n < min) return -1;
  s->remove_prefix(n);
  return v;
}

// A blank of the form matches one or more blanks of the text.
bool skipBlanks(std::string_view* s) {
  if (s->empty() || (*s)[0] != ' ') return false;
  while (!s->empty() && (*s)[0] == ' ') s->remove_prefix(1);
  return true;
}

bool skipLiteral(std::string_view* s, char c) {
  if (s->empty() || (*s)[0] != c) return false;
  s->remove_prefix(1);
  return true;
}

// One of the names, in any case; its index or -1.
int readName(std::string_view* s, const char* const* names, int count) {
  if (s->size() < 3) return -1;
  for (int i = 0; i < count; ++i) {
    std::string_view n = names[i];
    bool same = true;
    for (size_t k = 0; k < 3; ++k) {
      char a = (*s)[k], b = n[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) same = false;
    }
    if (same) {
      s->remove_prefix(3);
      return i;
    }
  }
  return -1;
}

// A zone abbreviation: "UTC", "GMT" with an optional signed hour offset, or three to five capitals
// (four or five ending in "T"), which read as UTC.
bool readZoneAbbreviation(std::string_view* s, int64_t* offset) {
  *offset = 0;
  if (core::HasPrefix(*s, "UTC")) {
    s->remove_prefix(3);
    return true;
  }
  if (core::HasPrefix(*s, "GMT")) {
    s->remove_prefix(3);
    if (!s->empty() && ((*s)[0] == '+' || (*s)[0] == '-')) {
      bool neg = (*s)[0] == '-';
      std::string_view rest = s->substr(1);
      int64_t h = readDigits(&rest, 1, 2);
      if (h < 0 || h > 23) return false;
      *offset = (neg ? -h : h) * 3600;
      *s = rest;
    }
    return true;
  }
  if (core::HasPrefix(*s, "ChST") || core::HasPrefix(*s, "MeST")) {
    s->remove_prefix(4);
    return true;
  }
  size_t upper = 0;
  while (upper < s->size() && upper < 6 && (*s)[upper] >= 'A' && (*s)[upper] <= 'Z') ++upper;
  bool ok = upper == 3 || (upper == 4 && ((*s)[3] == 'T' || s->substr(0, 4) == "WITA")) ||
            (upper == 5 && (*s)[4] == 'T');
  if (!ok) return false;
  s->remove_prefix(upper);
  return true;
}

// "Mon, 02 Jan 2006 15:04:05 <zone>": a numeric zone or an abbreviation, a day of two digits or of
// one or two. Nothing may follow.
std::optional<core::Time> parseRFC1123(std::string_view s, bool numericZone, bool shortDay) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (readName(&s, kDays, 7) < 0 || !skipLiteral(&s, ',') || !skipBlanks(&s)) return std::nullopt;
  int64_t day = readDigits(&s, shortDay ? 1 : 2, 2);
  if (day < 0 || !skipBlanks(&s)) return std::nullopt;
  int month = readName(&s, kMonths, 12);
  if (month < 0 || !skipBlanks(&s)) return std::nullopt;
  int64_t year = readDigits(&s, 4, 4);
  if (year < 0 || !skipBlanks(&s)) return std::nullopt;
  int64_t hour = readDigits(&s, 1, 2);
  if (hour < 0 || !skipLiteral(&s, ':')) return std::nullopt;
  int64_t minute = readDigits(&s, 2, 2);
  if (minute < 0 || !skipLiteral(&s, ':')) return std::nullopt;
  int64_t second = readDigits(&s, 2, 2);
  if (second < 0) return std::nullopt;
  int64_t nanos = 0;
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && s[1] >= '0' && s[1] <= '9') {
    s.remove_prefix(1);
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[n] - '0');
      ++n;
    }
    for (size_t k = n; k < 9; ++k) nanos *= 10;
    s.remove_prefix(n);
  }
  if (!skipBlanks(&s)) return std::nullopt;
  int64_t offset = 0;
  if (numericZone) {
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    bool neg = s[0] == '-';
    s.remove_prefix(1);
    int64_t hh = readDigits(&s, 2, 2);
    int64_t mm = readDigits(&s, 2, 2);
    if (hh < 0 || mm < 0 || hh > 24 || mm > 59) return std::nullopt;
    offset = (hh * 3600 + mm * 60) * (neg ? -1 : 1);
  } else if (!readZoneAbbreviation(&s, &offset)) {
    return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int64_t daysIn = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
  if (day < 1 || day > daysIn || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // What the clock's nanosecond count can hold.
  if (year < 1678 || year > 2261) return std::nullopt;
  int64_t days =
      core::DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return core::FromUnixSeconds(unix) +
         std::chrono::duration_cast<core::Time::duration>(std::chrono::nanoseconds(nanos));
}

std::optional<core::Time> parseGmailDate(std::string_view value) {
  if (auto t = parseRFC1123(value, true, false)) return t;
  if (auto t = parseRFC1123(value, false, false)) return t;
  if (auto t = parseRFC1123(value, true, true)) return t;
  if (auto t = core::ParseRFC3339(value); t.ok()) return *t;
  return std::nullopt;
}

// ---- Body text ----

const RE2& htmlHiddenBlockPattern() {
  static const RE2 re(
      R"((?is)<(?:style|script|head|title)\b[^>]*>.*?</(?:style|script|head|title)\s*>)");
  return re;
}
const RE2& htmlCommentPattern() {
  static const RE2 re(R"((?s)<!--.*?-->)");
  return re;
}
const RE2& htmlBreakPattern() {
  static const RE2 re(R"((?i)<br\s*/?>)");
  return re;
}
const RE2& htmlBlockTagPattern() {
  static const RE2 re(
      R"((?i)</?(?:p|div|li|tr|h[1-6]|blockquote|hr|section|article|header|footer|pre)\b[^>]*>)");
  return re;
}
const RE2& htmlAnyTagPattern() {
  static const RE2 re(R"((?s)<[^>]+>)");
  return re;
}

bool isAttachmentNode(const GmailMessagePayload& node) {
  for (const GmailMessageHeader& h : node.Headers) {
    if (core::ToLower(core::TrimSpace(h.Name)) != "content-disposition") continue;
    if (core::HasPrefix(core::ToLower(core::TrimSpace(h.Value)), "attachment")) return true;
  }
  return false;
}

void appendDecoded(const GmailMessageBody& body, std::vector<std::string>* out) {
  auto text = decodeGmailBase64URL(body.Data);
  if (text && !core::TrimSpace(*text).empty()) out->push_back(std::move(*text));
}

std::string joinBlankLine(const std::vector<std::string>& parts) {
  return core::Join(parts, "\n\n");
}

bool hasLabel(const std::vector<std::string>& labels, std::string_view want) {
  for (const std::string& l : labels) {
    if (core::ToUpper(l) == want) return true;
  }
  return false;
}

// ---- The pull ----

// The request slots of one token, shared by its passes: a task that cannot have one before the
// pull's context ends gives up.
class RequestSlots {
 public:
  RequestSlots(const core::Context& ctx, int slots) : ctx_(ctx), free_(slots) {
    wake_ = ctx_.OnDone([this] {
      core::MutexLock lock(mu_);
      cv_.NotifyAll();
    });
  }
  ~RequestSlots() { ctx_.RemoveOnDone(wake_); }
  RequestSlots(const RequestSlots&) = delete;
  RequestSlots& operator=(const RequestSlots&) = delete;

  bool acquire() {
    core::MutexLock lock(mu_);
    while (free_ == 0 && !ctx_.Done()) cv_.Wait(mu_);
    if (ctx_.Done()) return false;
    --free_;
    return true;
  }
  void release() {
    core::MutexLock lock(mu_);
    ++free_;
    cv_.NotifyOne();
  }

 private:
  core::Context ctx_;
  core::Mutex mu_;
  core::CondVar cv_;
  int free_ TESSARON_GUARDED_BY(mu_);
  uint64_t wake_ = 0;
};

// The fetch tasks of one pass, each owned here and joined by wait.
class PassTasks {
 public:
  PassTasks() = default;
  PassTasks(const PassTasks&) = delete;
  PassTasks& operator=(const PassTasks&) = delete;
  ~PassTasks() { wait(); }

  void start(const core::Context& ctx, std::function<void()> fn) {
    {
      core::MutexLock lock(mu_);
      ++running_;
    }
    tasks_.emplace_back().Start(ctx, "gmail fetch",
                                [this, fn = std::move(fn)](const core::Context&) {
                                  fn();
                                  core::MutexLock lock(mu_);
                                  --running_;
                                  cv_.NotifyAll();
                                });
  }

  void wait() {
    {
      core::MutexLock lock(mu_);
      while (running_ > 0) cv_.Wait(mu_);
    }
    // Every function has returned, so stopping only joins the threads.
    for (core::Task& t : tasks_) t.Stop();
    tasks_.clear();
  }

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  int running_ TESSARON_GUARDED_BY(mu_) = 0;
  std::vector<core::Task> tasks_;
};

struct MergedSignals {
  std::vector<localengine::EmailSignal> list;
  std::unordered_map<std::string, size_t> index;

  MergedSignals() {
    list.reserve(120);
    index.reserve(120);
  }

  void merge(const std::optional<localengine::EmailSignal>& slot) {
    if (!slot) return;
    const localengine::EmailSignal& s = *slot;
    auto [primary, subject] = siteSyncEmailKeys(s);
    auto it = index.find(primary);
    if (it == index.end() && !subject.empty()) it = index.find(subject);
    if (it != index.end()) {
      localengine::EmailSignal& e = list[it->second];
      if (s.IsSent) {
        e.IsSent = true;
        e.IsUnreplied = false;
        if (e.SentBody.empty() && !s.SentBody.empty()) e.SentBody = s.SentBody;
      }
      if (e.Recipients.empty() && !s.Recipients.empty()) e.Recipients = s.Recipients;
      return;
    }
    index.emplace(primary, list.size());
    if (!subject.empty()) index.emplace(subject, list.size());
    list.push_back(s);
  }
};

std::vector<std::string> gmailTokens(const Settings& s) {
  std::vector<std::string> tokens;
  if (!s.gmailAPITokens.empty()) {
    tokens = s.gmailAPITokens;
    return tokens;
  }
  for (const char* name : {"GMAIL_ACCESS_TOKEN_A", "GMAIL_ACCESS_TOKEN_B"}) {
    std::string t = trimmed(core::GetEnv(name));
    if (!t.empty()) tokens.push_back(std::move(t));
  }
  return tokens;
}

struct PullScope {
  const core::Context& ctx;
  const HTTPClient& client;
  const std::string& base;
  core::Time fallback;
};

void pullToken(const PullScope& p, const std::string& token, MergedSignals* merged,
               int* sentBudget) {
  auto ids = fetchGmailMessageIDList(p.ctx, p.client, p.base, token, "maxResults=80");
  if (!ids) return;

  std::vector<std::string> taken;
  std::unordered_set<std::string> seen;
  size_t room = static_cast<size_t>(kGmailPullCap) -
                std::min(merged->list.size(), static_cast<size_t>(kGmailPullCap));
  for (size_t i = 0; i < ids->size() && i < room; ++i) {
    if (seen.insert((*ids)[i]).second) taken.push_back((*ids)[i]);
  }

  RequestSlots slots(p.ctx, kGmailRequestsInFlight);

  // Pass 1: the metadata of the newest messages.
  std::vector<std::optional<localengine::EmailSignal>> first(taken.size());
  {
    PassTasks tasks;
    for (size_t i = 0; i < taken.size() && !p.ctx.Done(); ++i) {
      tasks.start(p.ctx, [&p, &token, &slots, &first, &taken, i] {
        if (!slots.acquire()) return;
        if (auto m = fetchGmailMessageByID(p.ctx, p.client, p.base, token, taken[i], false)) {
          first[i] = parseGmailEmailSignal(p.fallback, false, *m);
        }
        slots.release();
      });
    }
  }

  // Pass 2: the sent messages among them in full, for the user's own words.
  struct SentTarget {
    size_t idx;
    std::string id;
  };
  std::vector<SentTarget> targets;
  for (size_t i = 0; i < first.size(); ++i) {
    if (!first[i] || !first[i]->IsSent) continue;
    if (*sentBudget >= kGmailSentBudget) break;
    ++*sentBudget;
    targets.push_back({i, taken[i]});
  }
  if (!targets.empty() && !p.ctx.Done()) {
    PassTasks tasks;
    for (size_t k = 0; k < targets.size() && !p.ctx.Done(); ++k) {
      tasks.start(p.ctx, [&p, &token, &slots, &first, &targets, k] {
        if (!slots.acquire()) return;
        if (auto m = fetchGmailMessageByID(p.ctx, p.client, p.base, token, targets[k].id, true)) {
          if (hasLabel(m->LabelIDs, "SENT")) {
            std::string body = extractGmailPlainTextBody(m->Payload);
            if (!body.empty()) first[targets[k].idx]->SentBody = std::move(body);
          }
        }
        slots.release();
      });
    }
  }
  for (const auto& s : first) merged->merge(s);

  // Pass 3: the sent folder, for sent mail the newest messages did not include.
  if (p.ctx.Done() || *sentBudget >= kGmailSentBudget) return;
  auto sentIDs =
      fetchGmailMessageIDList(p.ctx, p.client, p.base, token,
                              core::Format("labelIds=SENT&maxResults=%d", kGmailSentBudget));
  if (!sentIDs || sentIDs->empty()) return;
  std::vector<std::string> sentTaken;
  for (const std::string& id : *sentIDs) {
    if (*sentBudget >= kGmailSentBudget) break;
    if (!seen.insert(id).second) continue;
    ++*sentBudget;
    sentTaken.push_back(id);
  }
  if (sentTaken.empty() || p.ctx.Done()) return;
  std::vector<std::optional<localengine::EmailSignal>> sent(sentTaken.size());
  {
    PassTasks tasks;
    for (size_t i = 0; i < sentTaken.size() && !p.ctx.Done(); ++i) {
      tasks.start(p.ctx, [&p, &token, &slots, &sent, &sentTaken, i] {
        if (!slots.acquire()) return;
        if (auto m = fetchGmailMessageByID(p.ctx, p.client, p.base, token, sentTaken[i], true)) {
          sent[i] = parseGmailEmailSignal(p.fallback, true, *m);
        }
        slots.release();
      });
    }
  }
  for (const auto& s : sent) merged->merge(s);
}

}  // namespace

std::optional<std::vector<std::string>> fetchGmailMessageIDList(const core::Context& ctx,
                                                                const HTTPClient& client,
                                                                std::string_view base,
                                                                std::string_view token,
                                                                std::string_view query) {
  auto root = getGmailJSON(ctx, client,
                           std::string(base) + "/gmail/v1/users/me/messages?" + std::string(query),
                           token, kGmailListAnswerLimit);
  if (!root) return std::nullopt;
  std::vector<std::string> ids;
  auto messages = root->find("messages");
  if (messages == root->end() || messages->is_null()) return ids;
  if (!messages->is_array()) return std::nullopt;
  for (const core::Json& m : *messages) {
    if (m.is_null()) continue;
    if (!m.is_object()) return std::nullopt;
    std::string id;
    if (core::ReadString(m, "id", &id)) return std::nullopt;
    std::string t = trimmed(id);
    if (!t.empty()) ids.push_back(std::move(t));
  }
  return ids;
}

std::optional<GmailMessageResponse> fetchGmailMessageByID(const core::Context& ctx,
                                                          const HTTPClient& client,
                                                          std::string_view base,
                                                          std::string_view token,
                                                          std::string_view id, bool full) {
  std::string url = std::string(base) + "/gmail/v1/users/me/messages/" + escapePathSegment(id);
  url += full ? "?format=full"
              : "?format=metadata&metadataHeaders=Subject&metadataHeaders=From"
                "&metadataHeaders=To&metadataHeaders=Date";
  auto root = getGmailJSON(ctx, client, std::move(url), token, kGmailMessageAnswerLimit);
  if (!root) return std::nullopt;
  return messageFromJSON(*root);
}

std::optional<GmailMessageResponse> decodeGmailMessageResponse(std::string_view text) {
  auto root =
      core::ParseJson(text, {.refuse_duplicate_keys = false, .max_depth = kGmailAnswerMaxDepth});
  if (!root.ok() || !root->is_object()) return std::nullopt;
  return messageFromJSON(*root);
}

std::vector<localengine::EmailSignal> fetchGmailAPIMessages(const core::Context& ctx) {
  const Settings s = settings();
  std::string base(core::TrimRight(core::TrimSpace(s.gmailAPIURL), "/"));
  if (core::build::TestFlag() == "1" && base.empty()) return {};
  std::vector<std::string> tokens = gmailTokens(s);
  if (tokens.empty()) return {};
  if (base.empty()) base = std::string(kDefaultGmailAPIBase);

  auto [pullCtx, cancel] = core::Context::WithTimeout(ctx, kGmailAPITimeout);
  HTTPClient client = s.gmailHTTPClient ? s.gmailHTTPClient : curlHTTPClient(kGmailAPITimeout);
  PullScope scope{pullCtx, client, base, std::chrono::system_clock::now()};

  MergedSignals merged;
  int sentBudget = 0;
  for (const std::string& token : tokens) {
    if (pullCtx.Done() || merged.list.size() >= static_cast<size_t>(kGmailPullCap)) break;
    pullToken(scope, token, &merged, &sentBudget);
  }
  cancel();
  return std::move(merged.list);
}

std::optional<localengine::EmailSignal> parseGmailEmailSignal(core::Time fallback, bool full,
                                                              const GmailMessageResponse& message) {
  std::string date, from, subject, to;
  for (const GmailMessageHeader& h : message.Payload.Headers) {
    std::string name = core::ToLower(core::TrimSpace(h.Name));
    if (name == "date") {
      date = trimmed(h.Value);
    } else if (name == "from") {
      from = synctext::scrubSyncText(h.Value, 90);
    } else if (name == "subject") {
      subject = synctext::scrubSyncText(h.Value, 160);
    } else if (name == "to") {
      to = synctext::scrubSyncText(h.Value, 120);
    }
  }
  std::string snippet = synctext::scrubSyncText(message.Snippet, 220);
  bool sent = hasLabel(message.LabelIDs, "SENT");
  bool unread = hasLabel(message.LabelIDs, "UNREAD");
  std::string body = full && sent ? extractGmailPlainTextBody(message.Payload) : std::string();

  if (subject.empty() && snippet.empty() && body.empty()) return std::nullopt;
  if (localengine::IsNonWorkPersonalOrAutomated(from, subject, core::nonEmptyString(snippet, body)))
    return std::nullopt;

  core::Time received = fallback;
  if (!date.empty()) {
    if (auto t = parseGmailDate(date)) received = *t;
  }

  std::vector<std::string> recipients;
  for (std::string_view piece : core::Split(to, ',')) {
    if (recipients.size() >= 5) break;
    std::string r = synctext::scrubSyncText(piece, 80);
    if (!r.empty()) recipients.push_back(std::move(r));
  }

  std::string summary = snippet;
  if (summary.empty() && !body.empty()) summary = synctext::scrubSyncText(body, 160);
  std::string cue = subject + " " + snippet;

  localengine::EmailSignal e;
  e.Provider = "gmail";
  e.Subject = subject.empty() ? summary : subject;
  e.Sender = from;
  e.Recipients = std::move(recipients);
  e.Snippet = snippet;
  e.SentBody = body;
  e.ReceivedAt = received;
  e.OriginURL = std::string(kGmailWebOrigin);
  e.HasDeadline = detectDeadlineCue(cue);
  e.IsUnreplied = sent ? false : (unread ? true : detectUnrepliedCue(cue));
  e.IsSent = sent;
  return e;
}

std::string extractGmailPlainTextBody(const GmailMessagePayload& payload) {
  std::vector<std::string> plain, html;
  collectGmailPayloadBodies(0, &plain, &html, payload);
  std::string text;
  if (!plain.empty()) {
    text = joinBlankLine(plain);
  } else if (!html.empty()) {
    text = stripGmailHTMLToPlainText(joinBlankLine(html));
  } else {
    return "";
  }
  text = sanitizeGmailBodyText(text);
  if (core::TrimSpace(text).empty()) return "";
  text = emaildraft::StripQuotedEmailBody(text);
  if (text.empty()) return "";
  text = synctext::redactSyncSecrets(text);
  if (core::TrimSpace(text).empty()) return "";
  return clipBodyBytes(text, kGmailBodyLimit);
}

void collectGmailPayloadBodies(int depth, std::vector<std::string>* plain,
                               std::vector<std::string>* html, const GmailMessagePayload& node) {
  if (depth > kGmailMaxPartDepth || !core::TrimSpace(node.Filename).empty()) return;
  if (isAttachmentNode(node)) return;
  std::string type = core::ToLower(core::TrimSpace(node.MimeType));
  if (size_t semi = type.find(';'); semi != std::string::npos) type = trimmed(type.substr(0, semi));
  if (type == "message/rfc822") return;
  if (type.empty() && node.Parts.empty()) {
    if (!core::TrimSpace(node.Body.Data).empty()) appendDecoded(node.Body, plain);
    return;
  }
  if (type == "text/html") {
    appendDecoded(node.Body, html);
    if (node.Parts.empty()) return;
  } else if (type == "text/plain") {
    appendDecoded(node.Body, plain);
    if (node.Parts.empty()) return;
  }
  for (const GmailMessagePayload& child : node.Parts) {
    collectGmailPayloadBodies(depth + 1, plain, html, child);
  }
}

std::optional<std::string> decodeGmailBase64URL(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return std::nullopt;
  std::string data;
  data.reserve(t.size());
  for (char c : t) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') data.push_back(c);
  }
  while (!data.empty() && data.back() == '=') data.pop_back();
  if (data.empty()) return std::nullopt;
  // One decoder reads either alphabet, so the URL-safe try and the standard one are this call.
  auto decoded = core::Base64Decode(data);
  if (!decoded.ok()) return std::nullopt;
  return std::move(*decoded);
}

std::string stripGmailHTMLToPlainText(std::string_view html) {
  if (core::TrimSpace(html).empty()) return "";
  std::string s(html);
  RE2::GlobalReplace(&s, htmlHiddenBlockPattern(), "\n");
  RE2::GlobalReplace(&s, htmlCommentPattern(), "");
  RE2::GlobalReplace(&s, htmlBreakPattern(), "\n");
  RE2::GlobalReplace(&s, htmlBlockTagPattern(), "\n");
  RE2::GlobalReplace(&s, htmlAnyTagPattern(), "");
  return core::DecodeHTMLEntities(s);
}

std::string clipBodyBytes(std::string_view text, size_t limit) {
  std::string_view t = core::TrimSpace(text);
  t = t.substr(0, core::PrefixBytes(t, limit));
  return trimmed(t);
}

std::string sanitizeGmailBodyText(std::string_view text) {
  if (text.empty()) return "";
  // Invalid sequences go first, so a CR and an LF they separated make one line break.
  std::string valid;
  valid.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (!(r == core::kRuneError && len == 1)) valid.append(text.substr(i, len));
    i += len;
  }
  std::string_view v = valid;
  std::string out;
  out.reserve(v.size());
  size_t i = 0;
  while (i < v.size()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(v.substr(i), &len);
    if (r == '\r') {
      out.push_back('\n');
      i += len;
      if (i < v.size() && v[i] == '\n') ++i;
      continue;
    }
    i += len;
    switch (r) {
      case 0x0000:
      case 0x00AD:
      case 0x200B:
      case 0x200C:
      case 0x200E:
      case 0x200F:
      case 0x2060:
      case 0xFEFF:
        continue;
      case 0x0009:
      case 0x00A0:
      case 0x2007:
      case 0x202F:
        out.push_back(' ');
        continue;
      case 0x000A:
      case 0x2028:
      case 0x2029:
        out.push_back('\n');
        continue;
      default:
        break;
    }
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) continue;
    core::AppendRune(&out, r);
  }
  return out;
}

}  // namespace tessaron::onboarding

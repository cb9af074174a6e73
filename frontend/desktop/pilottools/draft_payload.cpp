// The draft task's arguments and the desktop e-mail draft payload: from the synced mail, the
// identity and the comms document to a kept or composed draft and its review payload.
#include "frontend/desktop/pilottools/draft_payload.h"

#include <gmime/gmime.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "backend/platform/emaildraft/recipients.h"
#include "backend/platform/emaildraft/text.h"
#include "backend/platform/emaildraft/validate.h"
#include "backend/platform/emaildraft/voice.h"
#include "backend/services/assistant/isolated_draft.h"
#include "backend/services/assistant/review_payload.h"
#include "backend/services/notifications/comms_config.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

using core::Json;
using emaildraft::ComposedDraft;
using emaildraft::ContactRecord;
using emaildraft::ThreadMessage;
using emaildraft::ValidationReport;
using localengine::EmailSignal;

constexpr char kInvalidDraftArgs[] = "invalid arguments for queue_draft_task";
constexpr char kReviewDraft[] = "Review draft";
constexpr char kInboxReview[] = "Inbox review";

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }
std::string trimLower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

RE2::Options patternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

const RE2& greetingPattern() {
  static const RE2 re(R"((?i)^(?:hi|hey|hello|dear|good\s+(?:morning|afternoon|evening))\b)",
                      patternOptions());
  return re;
}

const RE2& instructionPattern() {
  static const RE2 re(
      R"((?i)^(?:please\s+)?(?:draft|write|compose|reply|respond|tell|ask|let\s+(?:him|her|them|the\s+\w+)\s+know|follow\s+up|email|send\s+(?:a\s+)?(?:quick\s+)?(?:note|email|reply|message)|decline|accept|confirm|push\s+back|thank)\b)",
      patternOptions());
  return re;
}

const RE2& angleAddressPattern() {
  static const RE2 re(R"(<([^<>\s@]+@[^<>\s@]+)>)", patternOptions());
  return re;
}

bool matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// ---- Arguments ----

// Go's reading of a record: a key names a field when it equals the field's name ignoring ASCII
// letter case.
bool keyNames(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != field[i]) return false;
  }
  return true;
}

core::Result<std::vector<std::string>> flexibleStringListOf(const Json& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  auto add = [&](const std::string& text) {
    for (std::string& part : splitRecipientAddresses(text)) out.push_back(std::move(part));
  };
  if (v.is_array()) {
    for (const Json& e : v) {
      if (e.is_null()) continue;
      if (!e.is_string()) return core::Error::New("cc must be a list of texts or one text");
      add(e.get_ref<const std::string&>());
    }
    return out;
  }
  if (!v.is_string()) return core::Error::New("cc must be a list of texts or one text");
  add(v.get_ref<const std::string&>());
  return out;
}

core::Result<Json> parseBounded(std::string_view raw) {
  if (raw.size() > kMaxDraftArgsBytes) {
    return core::Errorf("arguments exceed %d bytes", kMaxDraftArgsBytes);
  }
  core::JsonReadOptions options;
  options.refuse_duplicate_keys = false;  // the last of the same key wins, as for any key case
  options.max_depth = kMaxDraftArgsDepth;
  return core::ParseJson(raw, options);
}

// ---- Addresses ----

void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The text as exactly one RFC 5322 mailbox.
bool parseMailbox(const std::string& text, DesktopEmailAddress* out) {
  initGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (list == nullptr) return false;
  bool ok = false;
  if (internet_address_list_length(list) == 1) {
    InternetAddress* ia = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      std::string a = addr != nullptr ? trimLower(core::ToValidUTF8(addr)) : std::string();
      if (isPlausibleDesktopEmail(a)) {
        const char* name = internet_address_get_name(ia);
        out->address = std::move(a);
        out->name = name != nullptr ? trimmed(core::ToValidUTF8(name)) : std::string();
        ok = true;
      }
    }
  }
  g_object_unref(list);
  return ok;
}

// A bare dot-atom address of the plainest characters ("ana.lopez+x@mail.client-1.io") and no
// internationalised label, which GMime reads back as itself: most synced headers are written so,
// and they need no parser.
bool isPlainAddress(std::string_view text) {
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= text.size()) return false;
  auto dotAtom = [](std::string_view part, bool domain) {
    if (part.front() == '.' || part.back() == '.') return false;
    char prev = 0;
    for (char c : part) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || (!domain && (c == '_' || c == '+'));
      if (!ok || (c == '.' && prev == '.')) return false;
      prev = c;
    }
    return true;
  };
  std::string_view domain = text.substr(at + 1);
  // GMime turns an internationalised ("xn--") label into its Unicode form; those go to it.
  if (core::ToLower(domain).find("xn--") != std::string::npos) return false;
  return dotAtom(text.substr(0, at), false) && dotAtom(domain, true);
}

bool isPlainNameWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Words of letters and digits with single spaces between ("Ana Lopez 2").
bool isPlainName(std::string_view name, std::string_view extra) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == ' ') {
      if (name[i - 1] == ' ') return false;
    } else if (!isPlainNameWord(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The forms most synced headers are written in, which GMime reads without surprises: a plain
// address alone, in angle brackets, or after a plain name or a plainly quoted one
// ("\"Lopez, Ana\" <ana@client.io>"). Anything else (comments, encoded words, escapes, groups,
// internationalised domains) goes to the parser.
std::optional<DesktopEmailAddress> plainMailbox(std::string_view text) {
  std::string_view address = text, name;
  if (!text.empty() && text.back() == '>') {
    size_t open = text.find('<');
    if (open == std::string_view::npos || text.find('<', open + 1) != std::string_view::npos ||
        text.find('>') != text.size() - 1) {
      return std::nullopt;
    }
    address = text.substr(open + 1, text.size() - open - 2);
    name = text.substr(0, open);
    if (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
      if (!isPlainName(name, ",.'-")) return std::nullopt;
    } else if (!name.empty() && !isPlainName(name, "")) {
      return std::nullopt;
    }
  }
  if (!isPlainAddress(address)) return std::nullopt;
  DesktopEmailAddress out;
  std::string a = core::ToLower(address);
  if (isPlausibleDesktopEmail(a)) {
    out.address = std::move(a);
    out.name = std::string(name);
  }
  return out;
}

// One call's parses: the same headers come back in signal after signal, so each distinct text is
// parsed once.
class AddressMemo {
 public:
  const DesktopEmailAddress& parse(const std::string& text) {
    auto it = seen_.find(text);
    if (it == seen_.end()) it = seen_.emplace(text, parseDesktopEmailAddress(text)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, DesktopEmailAddress> seen_;
};

// ---- Clipping ----

std::string clipSubject(std::string_view subject) {
  std::string s = pilotchat::clipUTF8Bytes(
      core::FirstRunes(core::TrimSpace(subject), kMaxDraftSubjectRunes), kMaxDraftSubjectBytes);
  return s.empty() ? std::string(kReviewDraft) : s;
}

std::string firstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!core::TrimSpace(t).empty()) return trimmed(t);
  }
  return "";
}

// ---- Voice and signal context over one memo ----

emaildraft::VoiceFingerprint extractFingerprint(const std::vector<EmailSignal>& emails,
                                                const std::set<std::string>& internal,
                                                AddressMemo& memo) {
  std::vector<emaildraft::SentMessageSample> samples;
  for (const EmailSignal& e : emails) {
    if (!e.IsSent) continue;
    std::string body = desktopSentEmailBody(e);
    if (body.empty()) continue;
    emaildraft::SentMessageSample s;
    s.Recipients = e.Recipients;
    s.Subject = e.Subject;
    s.Body = std::move(body);
    s.SentAt = e.ReceivedAt;
    if (!internal.empty()) {
      bool anyParsed = false;
      bool allInternal = true;
      for (const std::string& r : e.Recipients) {
        const DesktopEmailAddress& a = memo.parse(r);
        if (a.address.empty()) continue;
        anyParsed = true;
        if (!internal.contains(desktopEmailDomain(a.address))) {
          allInternal = false;
          break;
        }
      }
      s.IsInternal = anyParsed && allInternal;
    }
    samples.push_back(std::move(s));
  }
  if (samples.empty()) return {};
  return emaildraft::ExtractVoiceFingerprint(samples);
}

struct ContactStats {
  std::string displayName;
  int64_t inbound = 0;
  int64_t outbound = 0;
  core::Time lastActivity{};
};

DesktopSignalEmailContext signalContext(const std::vector<EmailSignal>& emails,
                                        std::string_view userEmail,
                                        const std::set<std::string>& toSet,
                                        const std::set<std::string>& allRecipients,
                                        const std::set<std::string>& internal,
                                        std::string_view subjectKey, AddressMemo& memo) {
  DesktopSignalEmailContext out;
  std::unordered_map<std::string, ContactStats> stats;
  auto touch = [&](const std::string& address, core::Time at) -> ContactStats& {
    ContactStats& s = stats[address];
    if (at > s.lastActivity) s.lastActivity = at;
    return s;
  };
  std::vector<const DesktopEmailAddress*> recipients;
  for (const EmailSignal& e : emails) {
    const DesktopEmailAddress& sender = memo.parse(e.Sender);
    recipients.clear();
    for (const std::string& r : e.Recipients) {
      const DesktopEmailAddress& a = memo.parse(r);
      if (a.address.empty()) continue;
      recipients.push_back(&a);
      if (!a.name.empty()) {
        ContactStats& s = stats[a.address];
        if (s.displayName.empty()) s.displayName = a.name;
      }
    }
    if (e.IsSent) {
      for (const DesktopEmailAddress* a : recipients) ++touch(a->address, e.ReceivedAt).outbound;
    } else if (!sender.address.empty()) {
      ContactStats& s = touch(sender.address, e.ReceivedAt);
      ++s.inbound;
      if (s.displayName.empty()) s.displayName = sender.name;
    }

    bool involved = !sender.address.empty() && allRecipients.contains(sender.address);
    for (const DesktopEmailAddress* a : recipients) {
      if (involved) break;
      involved = allRecipients.contains(a->address);
    }
    if (involved && out.conversationProvider.empty()) {
      out.conversationProvider = trimmed(e.Provider);
    }

    bool inThread =
        involved && !subjectKey.empty() && normalizeEmailSubjectKey(e.Subject) == subjectKey;
    bool toSame = e.IsSent && !toSet.empty() && !recipients.empty();
    if (toSame) {
      for (const DesktopEmailAddress* a : recipients) {
        if (!toSet.contains(a->address)) {
          toSame = false;
          break;
        }
      }
    }
    if (!inThread && !toSame) continue;
    std::string body = desktopSentEmailBody(e);
    if (body.empty()) continue;
    ThreadMessage m;
    m.SenderEmail = sender.address.empty() && e.IsSent ? std::string(userEmail) : sender.address;
    for (const DesktopEmailAddress* a : recipients) m.Recipients.push_back(a->address);
    m.Direction = e.IsSent ? "outbound" : "inbound";
    m.Subject = e.Subject;
    m.Body = std::move(body);
    m.SentAt = e.ReceivedAt;
    if (toSame) {
      ThreadMessage sent = m;
      sent.Direction = "outbound";
      out.sameRecipientSent.push_back(std::move(sent));
    }
    if (inThread) {
      m.SenderName = sender.name;
      out.thread.push_back(std::move(m));
    }
  }

  std::stable_sort(
      out.thread.begin(), out.thread.end(),
      [](const ThreadMessage& a, const ThreadMessage& b) { return a.SentAt < b.SentAt; });
  if (out.thread.size() > kMaxDraftThreadMessages) {
    out.thread.erase(out.thread.begin(),
                     out.thread.end() - static_cast<std::ptrdiff_t>(kMaxDraftThreadMessages));
  }
  // The set is ordered, so the records come out sorted by e-mail.
  for (const std::string& address : allRecipients) {
    auto it = stats.find(address);
    if (it == stats.end()) continue;
    const ContactStats& s = it->second;
    ContactRecord c;
    c.Email = address;
    c.DisplayName = s.displayName;
    c.IsInternal = internal.contains(desktopEmailDomain(address));
    if (s.inbound >= 1 && s.outbound >= 1) {
      c.RelationshipState = "two_way";
    } else if (s.inbound >= 1) {
      c.RelationshipState = "inbound_only";
    } else if (s.outbound >= 1) {
      c.RelationshipState = "outbound_only";
    }
    c.ExchangeCount = s.inbound + s.outbound;
    c.LastActivityAt = s.lastActivity;
    out.contacts.push_back(std::move(c));
  }
  return out;
}

// ---- The payload's encoding ----

Json sortedKeysJson(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(sortedKeysJson(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (const auto& item : value.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const std::string& k : keys) out[k] = sortedKeysJson(value.at(k));
  return out;
}

core::Result<std::string> encodeReviewPayload(std::string_view provider,
                                              std::string_view recipientName,
                                              std::string_view threadSubject,
                                              const ComposedDraft& draft,
                                              std::string_view destination) {
  auto encoded =
      assistant::EncodeWorkReviewPayloadJSON(provider, recipientName, threadSubject, draft);
  if (!encoded.ok()) return encoded.error();
  auto parsed = core::ParseJson(*encoded);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return core::Error::New("review payload is not a JSON object");
  Json& p = *parsed;
  auto dest = p.find("destination");
  if (dest == p.end() || !dest->is_string() ||
      core::TrimSpace(dest->get_ref<const std::string&>()).empty()) {
    p["destination"] = std::string(destination);
  }
  p["recipient"] = p["destination"];
  p["local_exec"] = true;
  p["on_approve"] = std::string(kDraftApproveText);
  return core::WriteJson(sortedKeysJson(p));
}

}  // namespace

// ---- Arguments ----

std::vector<std::string> splitRecipientAddresses(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
    std::string_view part = core::TrimSpace(text.substr(start, i - start));
    if (!part.empty()) out.emplace_back(part);
    start = i + 1;
  }
  return out;
}

core::Result<std::vector<std::string>> flexibleStringList(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty()) return std::vector<std::string>{};
  auto parsed = parseBounded(text);
  if (!parsed.ok()) return parsed.error();
  return flexibleStringListOf(*parsed);
}

core::Result<DesktopQueueDraftArgs> decodeDesktopQueueDraftArgs(std::string_view raw) {
  auto parsed = parseBounded(raw);
  if (!parsed.ok() || !parsed->is_object()) return core::Error::New(kInvalidDraftArgs);
  DesktopQueueDraftArgs out;
  const std::array<std::pair<std::string_view, std::string*>, 7> texts = {{
      {"title", &out.title},
      {"destination", &out.destination},
      {"content", &out.content},
      {"intent", &out.intent},
      {"thread_subject", &out.threadSubject},
      {"source_provider", &out.sourceProvider},
      {"stakes", &out.stakes},
  }};
  for (const auto& item : parsed->items()) {
    const std::string& key = item.key();
    const Json& v = item.value();
    if (keyNames(key, "cc")) {
      auto cc = flexibleStringListOf(v);
      if (!cc.ok()) return core::Error::New(kInvalidDraftArgs);
      out.cc = std::move(*cc);
      continue;
    }
    for (const auto& [field, target] : texts) {
      if (!keyNames(key, field)) continue;
      if (v.is_null()) break;
      if (!v.is_string()) return core::Error::New(kInvalidDraftArgs);
      *target = v.get<std::string>();
      break;
    }
  }
  return out;
}

bool looksLikeDraftInstruction(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return true;
  if (matches(greetingPattern(), t)) return false;
  if (t.find("\n\n") != std::string_view::npos) return false;
  return matches(instructionPattern(), t);
}

// ---- Addresses ----

bool isPlausibleDesktopEmail(std::string_view text) { return emaildraft::isPlausibleEmail(text); }

std::string desktopEmailDomain(std::string_view address) {
  return emaildraft::emailDomain(address);
}

DesktopEmailAddress parseDesktopEmailAddress(std::string_view input) {
  std::string_view text = core::TrimSpace(input);
  if (std::optional<DesktopEmailAddress> plain = plainMailbox(text)) return std::move(*plain);
  return parseDesktopEmailAddressFully(text);
}

DesktopEmailAddress parseDesktopEmailAddressFully(std::string_view input) {
  DesktopEmailAddress out;
  std::string text = trimmed(input);
  if (text.empty()) return out;
  // GMime reads C strings: a NUL would cut the text short and parse only what comes before it.
  if (text.find('\0') == std::string::npos && parseMailbox(text, &out)) return out;

  re2::StringPiece captured;
  if (RE2::PartialMatch(re2::StringPiece(text), angleAddressPattern(), &captured)) {
    std::string a = trimLower(std::string_view(captured.data(), captured.size()));
    if (isPlausibleDesktopEmail(a)) {
      out.address = core::ToValidUTF8(a);
      out.name = trimmed(core::Trim(std::string_view(text).substr(0, text.find('<')), "\"' "));
      out.name = core::ToValidUTF8(out.name);
      return out;
    }
  }
  std::string bare = core::ToLower(core::Trim(text, "<>,\"' "));
  if (isPlausibleDesktopEmail(bare)) out.address = core::ToValidUTF8(bare);
  return out;
}

bool isConsumerWebmailDomain(std::string_view domain) {
  static const std::set<std::string, std::less<>> kWebmail = {
      "gmail.com", "googlemail.com", "yahoo.com", "aol.com", "hotmail.com", "outlook.com",
      "live.com",  "icloud.com",     "me.com",    "mac.com", "proton.me",   "protonmail.com",
  };
  return kWebmail.contains(trimLower(domain));
}

std::string normalizeEmailSubjectKey(std::string_view subject) {
  std::string key = trimLower(subject);
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
      if (core::HasPrefix(key, prefix)) {
        key = trimmed(std::string_view(key).substr(prefix.size()));
        removed = true;
        break;
      }
    }
  }
  return key;
}

// ---- Its parts ----

std::vector<std::string> resolveDesktopInternalDomains(std::string_view userEmail,
                                                       const localengine::DiscoveryBrief* brief) {
  std::vector<std::string> out;
  auto take = [&](std::string_view candidate) {
    std::string d = trimLower(candidate);
    if (!d.empty() && d.front() == '@') d.erase(0, 1);
    if (d.empty() || d.find('.') == std::string::npos) return;
    if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(std::move(d));
  };
  if (brief != nullptr && brief->Company &&
      !core::TrimSpace(brief->Company->InternalDomain).empty()) {
    take(brief->Company->InternalDomain);
  }
  DesktopEmailAddress user = parseDesktopEmailAddress(userEmail);
  if (!user.address.empty()) {
    std::string domain = desktopEmailDomain(user.address);
    if (!domain.empty() && !isConsumerWebmailDomain(domain)) take(domain);
  }
  return out;
}

std::string desktopSentEmailBody(const EmailSignal& signal) {
  if (signal.IsSent && !core::TrimSpace(signal.SentBody).empty()) return trimmed(signal.SentBody);
  return trimmed(signal.Snippet);
}

emaildraft::VoiceFingerprint extractDesktopVoiceFingerprint(const std::vector<EmailSignal>& emails,
                                                            const std::set<std::string>& internal) {
  AddressMemo memo;
  return extractFingerprint(emails, internal, memo);
}

emaildraft::CommsConfigDoc defaultDesktopCommsConfig() {
  emaildraft::CommsConfigDoc doc;
  doc.AlwaysFlagMixed = true;
  return doc;
}

emaildraft::CommsConfigDoc loadDesktopCommsConfig(const core::Context& ctx,
                                                  const DraftPayloadDeps* deps) {
  if (deps == nullptr || deps->mockMode) return defaultDesktopCommsConfig();
  std::shared_ptr<notifications::v1::NotificationsServiceClient> client =
      deps->notificationsClient ? deps->notificationsClient() : nullptr;
  if (client == nullptr || !deps->signedIn || !deps->signedIn()) {
    return defaultDesktopCommsConfig();
  }
  notifications::v1::GetUserConfigRequest req;
  req.set_domain("comms");
  using Stub = notifications::v1::NotificationsService::StubInterface;
  auto answer = grpccall::Unary(*client, &Stub::GetUserConfig, ctx, req, deps->commsTimeout);
  if (!answer.ok()) return defaultDesktopCommsConfig();
  for (const auto& doc : answer->configs()) {
    if (doc.domain() != "comms" || core::TrimSpace(doc.doc_json()).empty()) continue;
    auto parsed = notifications::ParseCommsConfig(doc.doc_json());
    if (parsed.ok()) return std::move(*parsed);
  }
  return defaultDesktopCommsConfig();
}

bool hasDesktopVoiceFingerprint(const emaildraft::VoiceFingerprint& fp) {
  return emaildraft::hasVoiceFingerprint(fp) || fp.DeepThreadDropsGreet;
}

emaildraft::CommsConfigDoc mergeDesktopVoiceFingerprint(emaildraft::CommsConfigDoc doc,
                                                        const emaildraft::VoiceFingerprint& fp) {
  if (!hasDesktopVoiceFingerprint(fp)) return doc;
  emaildraft::VoiceFingerprint& d = doc.VoiceFingerprint;
  if (d.SampleCount == 0) {
    d.SampleCount = fp.SampleCount;
    if (!d.DeepThreadDropsGreet) d.DeepThreadDropsGreet = fp.DeepThreadDropsGreet;
  }
  auto fill = [](std::string& mine, const std::string& theirs) {
    if (core::TrimSpace(mine).empty()) mine = theirs;
  };
  fill(d.InternalGreeting, fp.InternalGreeting);
  fill(d.ExternalGreeting, fp.ExternalGreeting);
  fill(d.InternalSignoff, fp.InternalSignoff);
  fill(d.ExternalSignoff, fp.ExternalSignoff);
  if (d.MedianSentenceWords == 0) d.MedianSentenceWords = fp.MedianSentenceWords;
  if (d.MedianReplyWords == 0) d.MedianReplyWords = fp.MedianReplyWords;
  if (!d.UsesExclamations) d.UsesExclamations = fp.UsesExclamations;
  if (!d.UsesEmoji) d.UsesEmoji = fp.UsesEmoji;
  if (!d.UsesContractions) d.UsesContractions = fp.UsesContractions;
  if (!d.PrefersShortParagraphs) d.PrefersShortParagraphs = fp.PrefersShortParagraphs;
  fill(d.Locale, fp.Locale);
  return doc;
}

DesktopSignalEmailContext buildDesktopSignalEmailContext(const std::vector<EmailSignal>& emails,
                                                         std::string_view userEmail,
                                                         const std::set<std::string>& toSet,
                                                         const std::set<std::string>& allRecipients,
                                                         const std::set<std::string>& internal,
                                                         std::string_view subjectKey) {
  AddressMemo memo;
  return signalContext(emails, userEmail, toSet, allRecipients, internal, subjectKey, memo);
}

std::string resolveDesktopDraftProvider(std::string_view sourceProvider,
                                        std::string_view conversationProvider,
                                        std::string_view destination) {
  std::string named = firstNonBlank({sourceProvider, conversationProvider});
  if (!named.empty()) {
    std::string p = core::ToLower(named);
    for (std::string_view known : {"teams", "slack", "outlook", "gmail"}) {
      if (p.find(known) != std::string::npos) return std::string(known);
    }
    return p;
  }
  std::string d = trimLower(destination);
  if (core::HasPrefix(d, "#") || d.find("slack") != std::string::npos) return "slack";
  if (d.find("teams") != std::string::npos) return "teams";
  return "email";
}

std::string parseDesktopStakesClass(std::string_view text) {
  std::string s = trimLower(text);
  if (s == emaildraft::kStakesHigh || s == emaildraft::kStakesOperational ||
      s == emaildraft::kStakesColdOutreach) {
    return s;
  }
  return "";
}

std::string formatDesktopSendBlockReason(const std::vector<std::string>& placeholders,
                                         const std::optional<ValidationReport>& v) {
  std::vector<std::string> hard;
  if (v) {
    for (const emaildraft::ValidationIssue& issue : v->Issues) {
      if (issue.Severity == emaildraft::kSeverityHardFail) {
        hard.push_back(core::Format("%s: %s", issue.Code, issue.Message));
      }
    }
  }
  if (!hard.empty() && !placeholders.empty()) {
    return core::Format("Validation failed (%s) and unresolved placeholders require input (%s)",
                        core::Join(hard, "; "), core::Join(placeholders, ", "));
  }
  if (!hard.empty()) return "Validation failed: " + core::Join(hard, "; ");
  if (!placeholders.empty()) {
    return "Unresolved decision placeholder(s) require your input before sending: " +
           core::Join(placeholders, ", ");
  }
  return "";
}

// ---- The payload ----

core::Result<DesktopEmailDraftResult> buildDesktopEmailDraftPayload(
    const core::Context& ctx, const DraftPayloadDeps* deps, const DesktopQueueDraftArgs& args) {
  AddressMemo memo;

  // What the desktop holds.
  localengine::BrowserSignals signals;
  std::optional<localengine::DiscoveryBrief> brief;
  pilotchat::SignedInIdentity identity;
  if (deps != nullptr) {
    if (deps->signals) signals = deps->signals();
    if (deps->latestBrief) brief = deps->latestBrief();
    if (deps->signedInIdentity) identity = deps->signedInIdentity(ctx);
  }
  const std::vector<EmailSignal>& emails = signals.Emails;
  std::string orgID = trimmed(identity.organizationID);
  std::string userEmail = identity.email;
  std::string userName = identity.name;
  if (brief && brief->User) {
    if (core::TrimSpace(userEmail).empty()) userEmail = trimmed(brief->User->UserEmail);
    if (core::TrimSpace(userName).empty()) userName = trimmed(brief->User->UserName);
  }
  if (deps != nullptr && deps->mockMode && deps->mockDemoIdentity &&
      (core::TrimSpace(userEmail).empty() || core::TrimSpace(userName).empty())) {
    pilotchat::SignedInIdentity demo = deps->mockDemoIdentity();
    if (core::TrimSpace(userEmail).empty()) userEmail = trimmed(demo.email);
    if (core::TrimSpace(userName).empty()) userName = trimmed(demo.name);
  }
  if (core::TrimSpace(userEmail).empty()) {
    for (const EmailSignal& e : emails) {
      if (!e.IsSent) continue;
      const DesktopEmailAddress& sender = memo.parse(e.Sender);
      if (sender.address.empty()) continue;
      userEmail = sender.address;
      if (core::TrimSpace(userName).empty()) userName = sender.name;
      break;
    }
  }

  std::vector<std::string> internalDomains =
      resolveDesktopInternalDomains(userEmail, brief ? &*brief : nullptr);
  std::set<std::string> internal(internalDomains.begin(), internalDomains.end());
  emaildraft::VoiceFingerprint extracted = extractFingerprint(emails, internal, memo);
  emaildraft::CommsConfigDoc comms =
      mergeDesktopVoiceFingerprint(loadDesktopCommsConfig(ctx, deps), extracted);

  // Recipients and the thread they share.
  std::vector<std::string> to = splitRecipientAddresses(args.destination);
  std::set<std::string> toSet, allRecipients;
  std::string recipientName;
  for (const std::string& r : to) {
    const DesktopEmailAddress& a = memo.parse(r);
    if (a.address.empty()) continue;
    toSet.insert(a.address);
    allRecipients.insert(a.address);
    if (recipientName.empty()) recipientName = a.name;
  }
  for (const std::string& r : args.cc) {
    const DesktopEmailAddress& a = memo.parse(r);
    if (!a.address.empty()) allRecipients.insert(a.address);
  }
  std::string threadSubject = trimmed(args.threadSubject);
  std::string subjectKey =
      normalizeEmailSubjectKey(threadSubject.empty() ? args.title : threadSubject);
  DesktopSignalEmailContext sc =
      signalContext(emails, userEmail, toSet, allRecipients, internal, subjectKey, memo);

  std::string intent = trimmed(args.intent);
  emaildraft::DraftRequest req;
  req.SenderName = userName;
  req.SenderEmail = userEmail;
  req.InternalDomains = internalDomains;
  req.To = to;
  req.Cc = args.cc;
  req.KnownContacts = std::move(sc.contacts);
  req.ThreadSubject = threadSubject;
  req.Thread = std::move(sc.thread);
  req.RecentSent = std::move(sc.sameRecipientSent);
  req.Intent = intent.empty() ? trimmed(args.content) : intent;
  req.Stakes = parseDesktopStakesClass(args.stakes);
  req.Comms = comms;

  emaildraft::RecipientContext rc = emaildraft::BuildRecipientContext(req);
  if (req.Stakes.empty()) {
    req.Stakes = emaildraft::InferStakes(req);
    rc.SameRecipientHit = !emaildraft::FilterSameRecipientSent(req, rc).empty();
  }
  std::string provider =
      resolveDesktopDraftProvider(args.sourceProvider, sc.conversationProvider, args.destination);
  const bool emailDraft = provider != "slack" && provider != "teams" && !rc.To.empty();

  DesktopEmailDraftResult result;
  bool tryCompose = deps != nullptr && !deps->mockMode && deps->hasInferenceExchange &&
                    deps->hasInferenceExchange() && !orgID.empty() && deps->signedIn &&
                    deps->signedIn() && emailDraft && deps->newDraftCaller &&
                    (!intent.empty() || looksLikeDraftInstruction(args.content));
  if (tryCompose) {
    std::shared_ptr<emaildraft::LLMCaller> caller = deps->newDraftCaller(orgID);
    if (caller) {
      auto [composeCtx, cancel] = core::Context::WithTimeout(ctx, deps->composeTimeout);
      assistant::IsolatedEmailDraftInput input;
      input.Request = req;
      auto composed = assistant::ComposeIsolatedEmailDraft(composeCtx, caller, input);
      cancel();
      if (composed.ok() && !core::TrimSpace(composed->Draft.Body).empty()) {
        result.draft = std::move(composed->Draft);
        result.validation = std::move(composed->Report);
        result.composed = true;
      }
    }
  }

  ComposedDraft& draft = result.draft;
  if (!result.composed) {
    for (const ContactRecord& c : rc.To) draft.To.push_back(c.Email);
    if (draft.To.empty() && !core::TrimSpace(args.destination).empty()) {
      draft.To.push_back(trimmed(args.destination));
    }
    for (const ContactRecord& c : rc.Cc) draft.Cc.push_back(c.Email);
    draft.Subject = clipSubject(firstNonBlank({args.title, args.threadSubject, kReviewDraft}));
    draft.Body = pilotchat::clipUTF8Bytes(
        core::TrimSpace(args.content).empty() ? std::string_view(args.intent) : args.content,
        kMaxDraftBodyBytes);
    draft.RiskFlags = rc.ActiveRiskFlags;
    draft.AudienceClass = rc.Audience;
    draft.SameRecipientHit = rc.SameRecipientHit;
    draft.StakesClass = req.Stakes;
    draft.HasFingerprint = hasDesktopVoiceFingerprint(comms.VoiceFingerprint);
    std::vector<std::string> placeholders =
        emaildraft::ExtractUnresolvedPlaceholders(draft.Subject, draft.Body);
    if (emailDraft) {
      result.validation = emaildraft::ValidateDraft(req, rc, draft, {});
      if (placeholders.empty()) placeholders = result.validation->UnresolvedPlaceholders;
    }
    draft.UnresolvedDecisions = placeholders;
    if (!placeholders.empty() || (emailDraft && result.validation->SendBlocked)) {
      draft.SendBlocked = true;
      draft.SendBlockReason = formatDesktopSendBlockReason(placeholders, result.validation);
    }
  }

  // The final limits, for either kind of draft.
  draft.Subject = clipSubject(firstNonBlank({draft.Subject, args.title}));
  draft.Body = pilotchat::clipUTF8Bytes(draft.Body, kMaxDraftBodyBytes);
  std::string destination = pilotchat::clipUTF8Bytes(core::TrimSpace(args.destination).empty()
                                                         ? std::string_view(kInboxReview)
                                                         : std::string_view(args.destination),
                                                     kMaxDraftDestinationBytes);
  if (!draft.To.empty() && !core::TrimSpace(draft.To.front()).empty()) {
    destination = pilotchat::clipUTF8Bytes(draft.To.front(), kMaxDraftDestinationBytes);
  }
  if (recipientName.empty() && !rc.To.empty()) recipientName = trimmed(rc.To.front().DisplayName);

  auto payload = encodeReviewPayload(provider, recipientName, threadSubject, draft, destination);
  if (!payload.ok()) return payload.error();
  result.title = draft.Subject;
  result.destination = std::move(destination);
  result.content = draft.Body;
  result.payload = std::move(*payload);
  return result;
}

}  // namespace tessaron::pilottools

/*
 * Holds the rules on audience, stakes and word limits, and converts the draft types to and from
 * JSON. Writers leave out most empty fields, and readers treat a missing or null member as the
 * zero value, so what was left out reads back the same. Each FromJson first checks that it has an
 * object, in strict mode then refuses unknown keys, and reads into a local value that is moved to
 * the output only when all reads succeed. A new field therefore needs its writer line, its entry
 * in the strict key list and its reader line together.
 */
#include "backend/platform/emaildraft/types.h"

#include <cmath>

#include "core/format.h"
#include "core/time.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

using core::Error;
using core::Json;

// Whatever is not exactly the internal constant counts as external, including an empty or
// unrecognised audience.
bool IsExternal(std::string_view audience) { return audience != kAudienceInternal; }

bool isValidStakes(std::string_view stakes) {
  return stakes == kStakesOperational || stakes == kStakesHigh || stakes == kStakesColdOutreach;
}

// A positive MaxWords in the options wins over everything; zero or a negative value means no
// override. Otherwise high stakes give 240, and operational mail depends on the inbound length: 60
// words give 85, 61 give 150. Other stakes also give 150.
int64_t resolveMaxWords(std::string_view stakes, int64_t latestInboundWords,
                        const ValidationOptions& options) {
  if (options.MaxWords > 0) return options.MaxWords;
  if (stakes == kStakesHigh) return 240;
  if (stakes == kStakesOperational) return latestInboundWords <= 60 ? 85 : 150;
  return 150;
}

// True as soon as one listed trait is recorded. The optional flags are tested for presence, not
// value, so a stored false for UsesEmoji counts as known. DeepThreadDropsGreet is a plain bool and
// is not consulted, because its false cannot be told from "not recorded".
bool hasVoiceFingerprint(const VoiceFingerprint& fp) {
  return fp.SampleCount >= 1 || !fp.InternalGreeting.empty() || !fp.ExternalGreeting.empty() ||
         !fp.InternalSignoff.empty() || !fp.ExternalSignoff.empty() || fp.MedianSentenceWords > 0 ||
         fp.MedianReplyWords > 0 || fp.UsesExclamations || fp.UsesEmoji || fp.UsesContractions ||
         fp.PrefersShortParagraphs || !fp.BannedPhrases.empty() || !fp.Locale.empty();
}

namespace {

// Go's zero time, which peers write for "not recorded".
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// The default time is written as the fixed text that GetTime turns back into the default, so an
// unrecorded time survives a round trip.
Json TimeJson(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

Json StringList(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

// With omitEmpty an empty string leaves no key behind, and GetString reads the missing key as
// empty again.
void PutString(Json& j, std::string_view key, const std::string& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  j[std::string(key)] = v;
}

// An empty list is omitted, never written as []; both read back as an empty list.
void PutList(Json& j, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  j[std::string(key)] = StringList(v);
}

// Keeps three states apart: true and false are written, and unset leaves the key out.
void PutOptBool(Json& j, std::string_view key, const std::optional<bool>& v) {
  if (v.has_value()) j[std::string(key)] = *v;
}

// Wraps ErrJsonType, so that callers can test for the kind of error while the message names the
// field.
Error WrongType(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType, core::Format("field %q must be %s", key, want));
}

// The member, or nullptr when missing or null (both leave the field at its zero value).
const Json* Member(const Json& j, std::string_view key) {
  auto it = j.find(std::string(key));
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// The output is touched only when a string is present. A missing or null member is not an error,
// so required fields have to be checked by the caller.
Error GetString(const Json& j, std::string_view key, std::string* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (!m->is_string()) return WrongType(key, "a string");
  *out = m->get<std::string>();
  return Error();
}

Error GetBool(const Json& j, std::string_view key, bool* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (!m->is_boolean()) return WrongType(key, "a boolean");
  *out = m->get<bool>();
  return Error();
}

// Leaves the optional unset when the member is missing or null, which GetBool cannot express.
Error GetOptBool(const Json& j, std::string_view key, std::optional<bool>* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (!m->is_boolean()) return WrongType(key, "a boolean");
  *out = m->get<bool>();
  return Error();
}

// An integer literal that fits in 64 bits; fractions and exponents are refused.
Error GetInt(const Json& j, std::string_view key, int64_t* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (m->is_number_unsigned()) {
    // Without this check a value such as 9223372036854775808, one above the largest int64_t, would
    // turn negative in the cast.
    if (m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return WrongType(key, "an integer in range");
    }
    *out = static_cast<int64_t>(m->get<uint64_t>());
    return Error();
  }
  if (m->is_number_integer()) {
    *out = m->get<int64_t>();
    return Error();
  }
  // 1.5 and 1e3 arrive as floats and are refused rather than rounded, even when the value is
  // whole.
  if (m->is_number_float()) return WrongType(key, "an integer in range");
  return WrongType(key, "an integer");
}

Error GetStringList(const Json& j, std::string_view key, std::vector<std::string>* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (!m->is_array()) return WrongType(key, "an array of strings");
  // Collected locally, so a bad element halfway leaves the output as it was. A null element is
  // refused too, unlike a null member.
  std::vector<std::string> list;
  for (const auto& item : *m) {
    if (!item.is_string()) return WrongType(key, "an array of strings");
    list.push_back(item.get<std::string>());
  }
  *out = std::move(list);
  return Error();
}

Error GetTime(const Json& j, std::string_view key, core::Time* out) {
  const Json* m = Member(j, key);
  if (!m) return Error();
  if (!m->is_string()) return WrongType(key, "an RFC 3339 time");
  const std::string text = m->get<std::string>();
  // Compared as text before parsing, so this exact spelling gives the default time whatever the
  // parser would make of it.
  if (text == kZeroTimeText) {
    *out = core::Time{};
    return Error();
  }
  auto t = core::ParseRFC3339(text);
  // The parser's own error is kept and the field name added to it.
  if (!t.ok()) return core::Annotate(core::Format("field %q", key), t.error());
  *out = *t;
  return Error();
}

// Runs before any member is read, so that a string or array in place of an object is reported as a
// type error and not taken for an object with nothing in it.
Error CheckObject(const Json& j, std::string_view what) {
  if (!j.is_object())
    return core::Wrap(core::ErrJsonType, core::Format("%s must be an object", what));
  return Error();
}

// Runs reads in order and stops at the first error.
#define EMAILDRAFT_TRY(expr)          \
  do {                                \
    if (Error e_ = (expr)) return e_; \
  } while (0)

}  // namespace

// Sender address, direction, body and time are written even when empty; name, recipients and
// subject only when they hold something.
Json ToJson(const ThreadMessage& m) {
  Json j = Json::object();
  j["sender_email"] = m.SenderEmail;
  PutString(j, "sender_name", m.SenderName, true);
  PutList(j, "recipients", m.Recipients);
  j["direction"] = m.Direction;
  PutString(j, "subject", m.Subject, true);
  j["body"] = m.Body;
  j["sent_at"] = TimeJson(m.SentAt);
  return j;
}

// Body and time are always present. The three flags appear only when true, since a missing flag
// reads as false.
Json ToJson(const SentMessageSample& s) {
  Json j = Json::object();
  PutString(j, "message_id", s.MessageID, true);
  PutString(j, "thread_id", s.ThreadID, true);
  PutList(j, "recipients", s.Recipients);
  PutString(j, "subject", s.Subject, true);
  j["body"] = s.Body;
  j["sent_at"] = TimeJson(s.SentAt);
  if (s.IsInternal) j["is_internal"] = true;
  if (s.IsForward) j["is_forward"] = true;
  if (s.IsAuto) j["is_auto"] = true;
  return j;
}

// A count of zero is left out and reads back as zero. The time is written even when unrecorded,
// through the fixed zero text.
Json ToJson(const ContactRecord& c) {
  Json j = Json::object();
  j["email"] = c.Email;
  PutString(j, "display_name", c.DisplayName, true);
  PutString(j, "company_name", c.CompanyName, true);
  PutString(j, "role_title", c.RoleTitle, true);
  if (c.IsInternal) j["is_internal"] = true;
  PutString(j, "relationship_state", c.RelationshipState, true);
  if (c.ExchangeCount != 0) j["exchange_count"] = c.ExchangeCount;
  j["last_activity_at"] = TimeJson(c.LastActivityAt);
  return j;
}

// sample_count and deep_thread_drops_greet are always written, so even an empty fingerprint gives
// an object with two keys. The medians are left out at zero, and the optional flags only when
// unset.
Json ToJson(const VoiceFingerprint& fp) {
  Json j = Json::object();
  j["sample_count"] = fp.SampleCount;
  PutString(j, "internal_greeting", fp.InternalGreeting, true);
  PutString(j, "external_greeting", fp.ExternalGreeting, true);
  j["deep_thread_drops_greet"] = fp.DeepThreadDropsGreet;
  PutString(j, "internal_signoff", fp.InternalSignoff, true);
  PutString(j, "external_signoff", fp.ExternalSignoff, true);
  if (fp.MedianSentenceWords != 0) j["median_sentence_words"] = fp.MedianSentenceWords;
  if (fp.MedianReplyWords != 0) j["median_reply_words"] = fp.MedianReplyWords;
  PutOptBool(j, "uses_exclamations", fp.UsesExclamations);
  PutOptBool(j, "uses_emoji", fp.UsesEmoji);
  PutOptBool(j, "uses_contractions", fp.UsesContractions);
  PutOptBool(j, "prefers_short_paragraphs", fp.PrefersShortParagraphs);
  PutList(j, "banned_phrases", fp.BannedPhrases);
  PutString(j, "locale", fp.Locale, true);
  return j;
}

// id and match are written even when empty, while the style settings appear only when set.
Json ToJson(const ContactStyleRule& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["match"] = r.Match;
  PutString(j, "label", r.Label, true);
  PutString(j, "formality", r.Formality, true);
  PutString(j, "greeting", r.Greeting, true);
  PutString(j, "signoff", r.Signoff, true);
  PutString(j, "require_cc", r.RequireCC, true);
  PutString(j, "notes", r.Notes, true);
  if (r.NeverUseEmoji) j["never_use_emoji"] = true;
  return j;
}

// The fingerprint object is always written, even for an empty document. Rules keep their order in
// the array.
Json ToJson(const CommsConfigDoc& doc) {
  Json j = Json::object();
  j["voice_fingerprint"] = ToJson(doc.VoiceFingerprint);
  if (!doc.ContactRules.empty()) {
    Json rules = Json::array();
    for (const auto& r : doc.ContactRules) rules.push_back(ToJson(r));
    j["contact_rules"] = std::move(rules);
  }
  PutString(j, "default_signoff", doc.DefaultSignoff, true);
  PutString(j, "default_greeting", doc.DefaultGreeting, true);
  PutOptBool(j, "always_flag_mixed_cc", doc.AlwaysFlagMixed);
  return j;
}

// All three keys are written, whatever they hold.
Json ToJson(const ValidationIssue& issue) {
  Json j = Json::object();
  j["code"] = issue.Code;
  j["severity"] = issue.Severity;
  j["message"] = issue.Message;
  return j;
}

// Reads run in a fixed order and the first failure is returned, so with several bad fields the
// earliest read is the one reported. Any string is accepted as direction; its value is not checked
// here.
Error FromJson(const Json& j, ThreadMessage* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "thread message"));
  if (o.strict) {
    // Checked before the fields, so in strict mode an unknown key is reported ahead of a wrongly
    // typed one.
    EMAILDRAFT_TRY(core::CheckKnownKeys(j, {"sender_email", "sender_name", "recipients",
                                            "direction", "subject", "body", "sent_at"}));
  }
  // A fresh value, so members missing from the JSON end up at their defaults and not at what the
  // output held before.
  ThreadMessage m;
  EMAILDRAFT_TRY(GetString(j, "sender_email", &m.SenderEmail));
  EMAILDRAFT_TRY(GetString(j, "sender_name", &m.SenderName));
  EMAILDRAFT_TRY(GetStringList(j, "recipients", &m.Recipients));
  EMAILDRAFT_TRY(GetString(j, "direction", &m.Direction));
  EMAILDRAFT_TRY(GetString(j, "subject", &m.Subject));
  EMAILDRAFT_TRY(GetString(j, "body", &m.Body));
  EMAILDRAFT_TRY(GetTime(j, "sent_at", &m.SentAt));
  *out = std::move(m);
  return Error();
}

// The flags are taken as sent and not worked out from subject or recipients, so a sample without
// them reads as neither internal, forwarded nor automatic.
Error FromJson(const Json& j, SentMessageSample* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "sent message"));
  if (o.strict) {
    EMAILDRAFT_TRY(
        core::CheckKnownKeys(j, {"message_id", "thread_id", "recipients", "subject", "body",
                                 "sent_at", "is_internal", "is_forward", "is_auto"}));
  }
  SentMessageSample s;
  EMAILDRAFT_TRY(GetString(j, "message_id", &s.MessageID));
  EMAILDRAFT_TRY(GetString(j, "thread_id", &s.ThreadID));
  EMAILDRAFT_TRY(GetStringList(j, "recipients", &s.Recipients));
  EMAILDRAFT_TRY(GetString(j, "subject", &s.Subject));
  EMAILDRAFT_TRY(GetString(j, "body", &s.Body));
  EMAILDRAFT_TRY(GetTime(j, "sent_at", &s.SentAt));
  EMAILDRAFT_TRY(GetBool(j, "is_internal", &s.IsInternal));
  EMAILDRAFT_TRY(GetBool(j, "is_forward", &s.IsForward));
  EMAILDRAFT_TRY(GetBool(j, "is_auto", &s.IsAuto));
  *out = std::move(s);
  return Error();
}

// exchange_count goes through GetInt, which accepts negative integers; no lower bound is set here.
Error FromJson(const Json& j, ContactRecord* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "contact"));
  if (o.strict) {
    EMAILDRAFT_TRY(core::CheckKnownKeys(
        j, {"email", "display_name", "company_name", "role_title", "is_internal",
            "relationship_state", "exchange_count", "last_activity_at"}));
  }
  ContactRecord c;
  EMAILDRAFT_TRY(GetString(j, "email", &c.Email));
  EMAILDRAFT_TRY(GetString(j, "display_name", &c.DisplayName));
  EMAILDRAFT_TRY(GetString(j, "company_name", &c.CompanyName));
  EMAILDRAFT_TRY(GetString(j, "role_title", &c.RoleTitle));
  EMAILDRAFT_TRY(GetBool(j, "is_internal", &c.IsInternal));
  EMAILDRAFT_TRY(GetString(j, "relationship_state", &c.RelationshipState));
  EMAILDRAFT_TRY(GetInt(j, "exchange_count", &c.ExchangeCount));
  EMAILDRAFT_TRY(GetTime(j, "last_activity_at", &c.LastActivityAt));
  *out = std::move(c);
  return Error();
}

// The optional flags stay unset when missing, which hasVoiceFingerprint relies on to tell
// "unknown" from "no".
Error FromJson(const Json& j, VoiceFingerprint* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "voice_fingerprint"));
  if (o.strict) {
    EMAILDRAFT_TRY(core::CheckKnownKeys(
        j, {"sample_count", "internal_greeting", "external_greeting", "deep_thread_drops_greet",
            "internal_signoff", "external_signoff", "median_sentence_words", "median_reply_words",
            "uses_exclamations", "uses_emoji", "uses_contractions", "prefers_short_paragraphs",
            "banned_phrases", "locale"}));
  }
  VoiceFingerprint fp;
  EMAILDRAFT_TRY(GetInt(j, "sample_count", &fp.SampleCount));
  EMAILDRAFT_TRY(GetString(j, "internal_greeting", &fp.InternalGreeting));
  EMAILDRAFT_TRY(GetString(j, "external_greeting", &fp.ExternalGreeting));
  EMAILDRAFT_TRY(GetBool(j, "deep_thread_drops_greet", &fp.DeepThreadDropsGreet));
  EMAILDRAFT_TRY(GetString(j, "internal_signoff", &fp.InternalSignoff));
  EMAILDRAFT_TRY(GetString(j, "external_signoff", &fp.ExternalSignoff));
  EMAILDRAFT_TRY(GetInt(j, "median_sentence_words", &fp.MedianSentenceWords));
  EMAILDRAFT_TRY(GetInt(j, "median_reply_words", &fp.MedianReplyWords));
  EMAILDRAFT_TRY(GetOptBool(j, "uses_exclamations", &fp.UsesExclamations));
  EMAILDRAFT_TRY(GetOptBool(j, "uses_emoji", &fp.UsesEmoji));
  EMAILDRAFT_TRY(GetOptBool(j, "uses_contractions", &fp.UsesContractions));
  EMAILDRAFT_TRY(GetOptBool(j, "prefers_short_paragraphs", &fp.PrefersShortParagraphs));
  EMAILDRAFT_TRY(GetStringList(j, "banned_phrases", &fp.BannedPhrases));
  EMAILDRAFT_TRY(GetString(j, "locale", &fp.Locale));
  *out = std::move(fp);
  return Error();
}

// No field is required: an empty object gives a rule with empty id and match and no error.
Error FromJson(const Json& j, ContactStyleRule* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "contact rule"));
  if (o.strict) {
    EMAILDRAFT_TRY(core::CheckKnownKeys(j, {"id", "match", "label", "formality", "greeting",
                                            "signoff", "require_cc", "notes", "never_use_emoji"}));
  }
  ContactStyleRule r;
  EMAILDRAFT_TRY(GetString(j, "id", &r.ID));
  EMAILDRAFT_TRY(GetString(j, "match", &r.Match));
  EMAILDRAFT_TRY(GetString(j, "label", &r.Label));
  EMAILDRAFT_TRY(GetString(j, "formality", &r.Formality));
  EMAILDRAFT_TRY(GetString(j, "greeting", &r.Greeting));
  EMAILDRAFT_TRY(GetString(j, "signoff", &r.Signoff));
  EMAILDRAFT_TRY(GetString(j, "require_cc", &r.RequireCC));
  EMAILDRAFT_TRY(GetString(j, "notes", &r.Notes));
  EMAILDRAFT_TRY(GetBool(j, "never_use_emoji", &r.NeverUseEmoji));
  *out = std::move(r);
  return Error();
}

// The options are handed on to the nested fingerprint and rules, so strictness covers the whole
// document. An error in any nested part fails the document and leaves the output unchanged.
Error FromJson(const Json& j, CommsConfigDoc* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "comms config"));
  if (o.strict) {
    EMAILDRAFT_TRY(core::CheckKnownKeys(j, {"voice_fingerprint", "contact_rules", "default_signoff",
                                            "default_greeting", "always_flag_mixed_cc"}));
  }
  CommsConfigDoc doc;
  // A missing or null fingerprint keeps the default one, while any other non-object is refused by
  // the nested reader.
  if (const Json* fp = Member(j, "voice_fingerprint")) {
    EMAILDRAFT_TRY(FromJson(*fp, &doc.VoiceFingerprint, o));
  }
  if (const Json* rules = Member(j, "contact_rules")) {
    if (!rules->is_array()) return WrongType("contact_rules", "an array of objects");
    for (const auto& item : *rules) {
      ContactStyleRule r;
      // A null entry becomes a default rule instead of being dropped, so the list keeps its length
      // and positions: [null, {...}] gives two rules.
      if (!item.is_null()) EMAILDRAFT_TRY(FromJson(item, &r, o));
      doc.ContactRules.push_back(std::move(r));
    }
  }
  EMAILDRAFT_TRY(GetString(j, "default_signoff", &doc.DefaultSignoff));
  EMAILDRAFT_TRY(GetString(j, "default_greeting", &doc.DefaultGreeting));
  EMAILDRAFT_TRY(GetOptBool(j, "always_flag_mixed_cc", &doc.AlwaysFlagMixed));
  *out = std::move(doc);
  return Error();
}

// Code and severity are read as free strings and are not compared with any known set.
Error FromJson(const Json& j, ValidationIssue* out, JsonDecodeOptions o) {
  EMAILDRAFT_TRY(CheckObject(j, "validation issue"));
  if (o.strict) EMAILDRAFT_TRY(core::CheckKnownKeys(j, {"code", "severity", "message"}));
  ValidationIssue issue;
  EMAILDRAFT_TRY(GetString(j, "code", &issue.Code));
  EMAILDRAFT_TRY(GetString(j, "severity", &issue.Severity));
  EMAILDRAFT_TRY(GetString(j, "message", &issue.Message));
  *out = std::move(issue);
  return Error();
}

}  // namespace tessaron::emaildraft

/*
 * Turns a raw JSON text into a checked and normalised CommsConfigDoc, or into an error that wraps
 * ErrInvalidUserConfig. ParseCommsConfig drives the work: it trims, decodes strictly, fills in one
 * default, then checks the default texts, the voice fingerprint and the contact rules, stopping at
 * the first failure. The validators write trimmed values back into the document, so what was
 * checked is what is stored. Contact rules also share a set of ids that lives for one parse.
 */
#include "backend/services/notifications/comms_config.h"

#include <re2/re2.h>

#include "backend/platform/emaildraft/strict_json.h"
#include "backend/services/notifications/user_config.h"
#include "core/format.h"
#include "core/utf8.h"

namespace tessaron::notifications {

namespace {

using core::Error;
using emaildraft::CommsConfigDoc;
using emaildraft::ContactStyleRule;

constexpr size_t kMaxContactRules = 50;
constexpr size_t kMaxBannedPhrases = 30;
constexpr size_t kBannedPhraseChars = 120;
// Also the limit for sign-offs and for contact rule labels.
constexpr size_t kGreetingChars = 160;
constexpr size_t kNotesChars = 300;
// Counted in bytes, unlike the text limits above, which count characters: "é" takes two here.
constexpr size_t kAddressBytes = 255;
constexpr int64_t kMaxSampleCount = 10000;
constexpr int64_t kMaxMedianSentenceWords = 200;
constexpr int64_t kMaxMedianReplyWords = 2000;

template <typename... Args>
Error Invalid(std::string_view fmt, const Args&... args) {
  return core::Wrap(ErrInvalidUserConfig, core::Format(fmt, args...));
}

const RE2& LocalePattern() {
  // Built once on first use; C++ makes the initialisation of a local static thread-safe, and a
  // const RE2 can be matched from several threads.
  static const RE2 re(R"(^[a-z]{2}(-[A-Z]{2})?$)");
  return re;
}

const RE2& RuleIDPattern() {
  static const RE2 re(R"(^[a-zA-Z0-9_-]{1,64}$)");
  return re;
}

bool CleanText(std::string_view v) {
  // A null byte is valid UTF-8, so it needs a test of its own.
  return core::ValidUTF8(v) && v.find('\0') == std::string_view::npos;
}

bool Matches(const RE2& re, std::string_view v) {
  return RE2::FullMatch(re2::StringPiece(v.data(), v.size()), re);
}

// Validates a bounded text field in place.
Error Bound(std::string_view label, std::string* field, size_t limit) {
  // The label is used only in error texts. On failure the field keeps its old value.
  auto v = validateBoundedText(label, *field, limit);
  if (!v.ok()) return v.error();
  *field = std::move(v).value();
  return Error();
}

}  // namespace

core::Result<std::string> validateBoundedText(std::string_view label, std::string_view value,
                                              size_t limit) {
  // Comes first so that trimming and counting work on well-formed text.
  if (!CleanText(value)) return Invalid("%s must be valid UTF-8 without null bytes", label);
  std::string trimmed(core::TrimSpace(value));
  // Measured after trimming, so blanks at the ends don't count, and a text of exactly the limit
  // passes.
  if (core::RuneCount(trimmed) > limit) return Invalid("%s exceeds %d characters", label, limit);
  return trimmed;
}

// A rule's match may name a whole domain, as in "@example.com", and passes false for
// requireLocalPart; require_cc has to name a mailbox and passes true.
core::Result<std::string> validateAddressPattern(std::string_view label, std::string_view value,
                                                 bool requireLocalPart) {
  if (!CleanText(value)) return Invalid("%s invalid", label);
  std::string trimmed(core::TrimSpace(value));
  if (trimmed.empty() || trimmed.size() > kAddressBytes ||
      trimmed.find_first_of("\r\n\t ") != std::string::npos) {
    return Invalid("%s must be a non-empty address/domain within %d characters", label,
                   kAddressBytes);
  }
  size_t at = trimmed.find('@');
  // Exactly one '@' with something after it: "ab@c" passes, "a@b@c" fails on the second '@', and
  // "ab@" fails because at + 1 is 3, its whole length.
  if (at == std::string::npos || trimmed.find('@', at + 1) != std::string::npos ||
      at + 1 == trimmed.size()) {
    return Invalid("%s must contain a valid '@' address or @domain", label);
  }
  if (requireLocalPart && at == 0) {
    return Invalid("%s must be an email address with local part before '@'", label);
  }
  return trimmed;
}

Error decodeStrictJSON(std::string_view bytes, CommsConfigDoc* target) {
  auto first = emaildraft::ParseFirstJsonValue(bytes);
  if (!first.ok()) return first.error();
  // For null followed by more text the trailing error is reported at once; for other values a
  // decoding error comes before it.
  if (first->trailing && first->value.is_null())
    return Error::New("unexpected trailing JSON token");
  // Decoded into a local, so target changes only when the whole text is accepted.
  CommsConfigDoc doc;
  if (Error e = emaildraft::FromJson(first->value, &doc, {.strict = true})) return e;
  if (first->trailing) return Error::New("unexpected trailing JSON token");
  *target = std::move(doc);
  return Error();
}

// Texts are rewritten as they pass, so doc can be partly normalised when an error is returned;
// ParseCommsConfig then discards its document.
Error validateVoiceFingerprint(CommsConfigDoc* doc) {
  emaildraft::VoiceFingerprint& fp = doc->VoiceFingerprint;
  if (fp.SampleCount < 0 || fp.SampleCount > kMaxSampleCount) {
    return Invalid("voice_fingerprint.sample_count must be between 0 and %d", kMaxSampleCount);
  }
  if (fp.MedianSentenceWords < 0 || fp.MedianSentenceWords > kMaxMedianSentenceWords) {
    return Invalid("voice_fingerprint.median_sentence_words must be between 0 and %d",
                   kMaxMedianSentenceWords);
  }
  if (fp.MedianReplyWords < 0 || fp.MedianReplyWords > kMaxMedianReplyWords) {
    return Invalid("voice_fingerprint.median_reply_words must be between 0 and %d",
                   kMaxMedianReplyWords);
  }
  if (Error e = Bound("voice_fingerprint.internal_greeting", &fp.InternalGreeting, kGreetingChars))
    return e;
  if (Error e = Bound("voice_fingerprint.external_greeting", &fp.ExternalGreeting, kGreetingChars))
    return e;
  if (Error e = Bound("voice_fingerprint.internal_signoff", &fp.InternalSignoff, kGreetingChars))
    return e;
  if (Error e = Bound("voice_fingerprint.external_signoff", &fp.ExternalSignoff, kGreetingChars))
    return e;

  // Counted before duplicates are removed, so 31 copies of one phrase fail although a single one
  // would remain.
  if (fp.BannedPhrases.size() > kMaxBannedPhrases) {
    return Invalid("voice_fingerprint.banned_phrases allows at most %d items", kMaxBannedPhrases);
  }
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (size_t i = 0; i < fp.BannedPhrases.size(); ++i) {
    auto phrase = validateBoundedText(core::Format("voice_fingerprint.banned_phrases[%d]", i),
                                      fp.BannedPhrases[i], kBannedPhraseChars);
    if (!phrase.ok()) return phrase.error();
    // A blank phrase is refused, not dropped, and the error names its zero-based position.
    if (phrase->empty()) return Invalid("voice_fingerprint.banned_phrases[%d] cannot be empty", i);
    // Compared after trimming but with case kept: "asap" and " asap " become one entry, "ASAP"
    // stays separate. The first of each keeps its place, and insert copies the phrase before it is
    // moved.
    if (seen.insert(*phrase).second) kept.push_back(std::move(phrase).value());
  }
  fp.BannedPhrases = std::move(kept);

  fp.Locale = std::string(core::TrimSpace(fp.Locale));
  // An empty locale is allowed and means none was given; "en" and "en-US" match, "EN" and "en_US"
  // don't.
  if (!fp.Locale.empty() && (!CleanText(fp.Locale) || !Matches(LocalePattern(), fp.Locale))) {
    return Invalid("voice_fingerprint.locale must match BCP-47 short pattern (e.g. en or en-US)");
  }
  return Error();
}

Error validateContactStyleRule(size_t i, ContactStyleRule* rule, std::set<std::string>* seenIDs) {
  rule->ID = std::string(core::TrimSpace(rule->ID));
  if (!Matches(RuleIDPattern(), rule->ID)) {
    return Invalid("contact_rules[%d].id must be 1-64 alphanumeric, '-', or '_' characters", i);
  }
  // seenIDs carries over from rule to rule. Since the id is trimmed first, "vip" and " vip "
  // clash, while "VIP" counts as another id.
  if (!seenIDs->insert(rule->ID).second) return Invalid("duplicate contact_rules id %q", rule->ID);

  auto match =
      validateAddressPattern(core::Format("contact_rules[%d].match", i), rule->Match, false);
  if (!match.ok()) return match.error();
  rule->Match = std::move(match).value();
  if (Error e = Bound(core::Format("contact_rules[%d].label", i), &rule->Label, kGreetingChars))
    return e;

  // Stored in lower case, so " Formal " becomes "formal" and the comparisons need only one
  // spelling.
  rule->Formality = core::ToLower(core::TrimSpace(rule->Formality));
  if (!rule->Formality.empty() && rule->Formality != "casual" && rule->Formality != "neutral" &&
      rule->Formality != "formal") {
    return Invalid("contact_rules[%d].formality must be empty, casual, neutral, or formal", i);
  }
  if (Error e =
          Bound(core::Format("contact_rules[%d].greeting", i), &rule->Greeting, kGreetingChars))
    return e;
  if (Error e = Bound(core::Format("contact_rules[%d].signoff", i), &rule->Signoff, kGreetingChars))
    return e;
  // A blank value means no required copy. It is cleared here because validateAddressPattern
  // refuses an empty address.
  if (core::TrimSpace(rule->RequireCC).empty()) {
    rule->RequireCC.clear();
  } else {
    auto cc = validateAddressPattern(core::Format("contact_rules[%d].require_cc", i),
                                     rule->RequireCC, true);
    if (!cc.ok()) return cc.error();
    rule->RequireCC = std::move(cc).value();
  }
  return Bound(core::Format("contact_rules[%d].notes", i), &rule->Notes, kNotesChars);
}

core::Result<CommsConfigDoc> ParseCommsConfig(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  // The empty test has to come before front(), which needs at least one character.
  if (text.empty() || text.front() != '{') return Invalid("config document must be a JSON object");
  CommsConfigDoc doc;
  // Decoding errors come without ErrInvalidUserConfig, so it is added here; the validators' errors
  // already carry it.
  if (Error e = decodeStrictJSON(text, &doc)) return core::Wrap(ErrInvalidUserConfig, e.text());
  // Only a flag still unset after decoding becomes true; an explicit false is kept.
  if (!doc.AlwaysFlagMixed.has_value()) doc.AlwaysFlagMixed = true;
  if (Error e = Bound("default_greeting", &doc.DefaultGreeting, kGreetingChars)) return e;
  if (Error e = Bound("default_signoff", &doc.DefaultSignoff, kGreetingChars)) return e;
  if (Error e = validateVoiceFingerprint(&doc)) return e;
  // Checked before the loop, so an overlong list fails without its rules being examined.
  if (doc.ContactRules.size() > kMaxContactRules) {
    return Invalid("at most %d contact_rules allowed", kMaxContactRules);
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < doc.ContactRules.size(); ++i) {
    if (Error e = validateContactStyleRule(i, &doc.ContactRules[i], &seen)) return e;
  }
  return doc;
}

}  // namespace tessaron::notifications

/*
 * Measures and splits mail text and reduces written addresses to one lower-case form. The measures
 * walk UTF-8 rune by rune, the splitters cut at "\n", and sentences are cut inside the paragraphs
 * that splitParagraphs rebuilds. NormalizeOnce tries up to three readings of an address and
 * accepts one only if isPlausibleEmail agrees; parseNormalizedAddress repeats that pass on its own
 * result until it stops changing. The state kept between calls is the two compiled patterns and
 * the one-time start of GMime, all set up on first use.
 */
#include "backend/platform/emaildraft/text.h"

#include <gmime/gmime.h>

#include <mutex>

#include "backend/platform/emaildraft/internal.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::emaildraft {

using internal::Trim;
using internal::TrimLower;

namespace {

// Stops at the first rune that satisfies pred; empty text gives false.
template <typename F>
bool AnyRune(std::string_view s, F pred) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t r = core::DecodeRune(s.substr(i), &len);
    if (pred(r)) return true;
    i += len;
  }
  return false;
}

const RE2& LinkPattern() {
  // A function-local static is compiled once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const RE2 re(R"(https?://\S+)", internal::PatternOptions());
  return re;
}

const RE2& AngleAddressPattern() {
  // The single group captures the address without its brackets. White space, further brackets and
  // a second "@" are excluded, so the span cannot run across two addresses.
  static const RE2 re(R"(<([^<>\s@]+@[^<>\s@]+)>)", internal::PatternOptions());
  return re;
}

bool ContainsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool hasAlphaNum(std::string_view text) {
  return AnyRune(text, [](char32_t r) { return core::IsLetterRune(r) || core::IsDigitRune(r); });
}

// The outer loop skips white space and the inner one consumes a whole piece, so "3.5" and "e-mail"
// count as one word each, while a lone "&" or dash counts as none.
int countWords(std::string_view text) {
  int n = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (core::IsSpaceRune(r)) {
      i += len;
      continue;
    }
    bool word = false;
    // The first rune of the piece is decoded again here, which lets one loop handle the whole
    // piece.
    while (i < text.size()) {
      r = core::DecodeRune(text.substr(i), &len);
      if (core::IsSpaceRune(r)) break;
      // Once the piece is a word, only its end matters; ASCII needs no table.
      if (!word) {
        word = r < 0x80 ? (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9')
                        : core::IsLetterRune(r) || core::IsDigitRune(r);
      }
      i += len;
    }
    if (word) ++n;
  }
  return n;
}

// Bounds are inclusive. Variation selectors and joiners lie outside the ranges, so a composed
// emoji is recognised by its base rune.
bool isEmojiRune(char32_t r) {
  return (r >= 0x1F300 && r <= 0x1F5FF) || (r >= 0x1F600 && r <= 0x1F64F) ||
         (r >= 0x1F680 && r <= 0x1F6FF) || (r >= 0x1F900 && r <= 0x1F9FF) ||
         (r >= 0x1FA70 && r <= 0x1FAFF) || (r >= 0x1F1E6 && r <= 0x1F1FF) ||
         (r >= 0x2600 && r <= 0x27BF) || r == 0x231A || r == 0x231B || r == 0x23F0 || r == 0x23F3 ||
         r == 0x2B50 || r == 0x2B55;
}

bool containsEmoji(std::string_view text) { return AnyRune(text, isEmojiRune); }

bool containsExclamation(std::string_view text) {
  // Spares text without any "!" the cost of the pattern pass.
  if (text.find('!') == std::string_view::npos) return false;
  // A link runs up to the next white space, so a "!" attached to its end is removed along with it.
  return internal::DeleteMatches(LinkPattern(), text).find('!') != std::string::npos;
}

std::string firstNonEmptyLine(std::string_view text) {
  for (auto line : core::Split(text, '\n')) {
    auto t = core::TrimSpace(line);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : core::Split(text, '\n')) {
    auto t = core::TrimSpace(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> splitParagraphs(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the "\r" of a "\r\n" pair only; a lone "\r" is kept and does not end a line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  std::vector<std::string> out;
  std::string current;
  bool open = false;
  for (auto line : core::Split(normalized, '\n')) {
    auto t = core::TrimSpace(line);
    if (t.empty()) {
      // A run of several blank lines closes just one paragraph, because open is already false at
      // the second.
      if (open) out.push_back(std::move(current));
      // After the move the string's content is unspecified, so it must be cleared before it is
      // reused.
      current.clear();
      open = false;
      continue;
    }
    if (open) current.push_back(' ');
    current.append(t);
    open = true;
  }
  if (open) out.push_back(std::move(current));
  return out;
}

// Each paragraph is cut separately, so a sentence never spans a blank line. Marks stay with their
// sentence, and text after the last mark becomes a sentence of its own.
std::vector<std::string> splitSentences(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& para : splitParagraphs(text)) {
    std::string buf;
    size_t i = 0;
    char32_t prev = 0;
    while (i < para.size()) {
      size_t len;
      char32_t r = core::DecodeRune(std::string_view(para).substr(i), &len);
      buf.append(para, i, len);
      i += len;
      if (r == '.' || r == '!' || r == '?') {
        bool end = i >= para.size();
        char32_t next = 0;
        if (!end) {
          size_t nlen;
          next = core::DecodeRune(std::string_view(para).substr(i), &nlen);
        }
        bool digitPoint = r == '.' && core::IsDigitRune(prev) && !end && core::IsDigitRune(next);
        // The mark must be last or followed by white space. "3.5" and "Wow!Great" therefore stay
        // whole, and "Wait... what" is cut only after the third dot.
        if (!digitPoint && (end || core::IsSpaceRune(next))) {
          auto t = core::TrimSpace(buf);
          if (!t.empty()) out.emplace_back(t);
          buf.clear();
        }
      }
      prev = r;
    }
    auto t = core::TrimSpace(buf);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Looks at the very start only, so "Fwd: re: budget" is not a reply.
bool hasReplySubject(std::string_view subject) { return TrimLower(subject).rfind("re:", 0) == 0; }

bool hasForwardSubject(std::string_view subject) {
  std::string s = TrimLower(subject);
  // v points into s, so s has to live as long as v. For "RE: re: FW: budget" the loop strips two
  // prefixes and leaves "fw: budget".
  std::string_view v = s;
  while (v.substr(0, 3) == "re:") v = core::TrimSpace(v.substr(3));
  return v.substr(0, 4) == "fwd:" || v.substr(0, 3) == "fw:";
}

// The phrases match anywhere in the text, and the needles must be lower case because the text is
// lowered first. The body is only lowered and searched when the subject has not decided.
bool isAutoReply(std::string_view subject, std::string_view body) {
  std::string s = TrimLower(subject);
  if (ContainsAny(s, {"out of office", "automatic reply", "auto-reply", "auto reply", "autoreply",
                      "ooo:", "vacation reply", "away from office"})) {
    return true;
  }
  std::string b = TrimLower(body);
  return ContainsAny(b, {"i am currently out of the office", "i am out of the office",
                         "i will be out of the office", "this is an automated response",
                         "this is an automatic reply", "do not reply to this email",
                         "i have limited access to email"});
}

// A shape check, not a syntax check: no ASCII white space, exactly one "@" with something before
// it, and a domain with a dot that is neither first nor last. "bob@localhost" fails for want of a
// dot.
bool isPlausibleEmail(std::string_view text) {
  if (text.empty()) return false;
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos)
    return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.empty()) return false;
  return domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
}

std::string emailDomain(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at + 1 >= address.size()) return "";
  return core::ToLower(address.substr(at + 1));
}

std::vector<std::string> splitRecipientList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end, so that the last piece is flushed by the same branch as the
  // others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      if (i > start) out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The result thus has at least one element: ",;," comes back whole, and empty text gives one
  // empty string. Pieces are not trimmed.
  if (out.empty()) out.emplace_back(text);
  return out;
}

namespace {

// Must run before any other GMime call; call_once lets concurrent first callers wait for one
// initialisation.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Step 1: the text as exactly one RFC 5322 mailbox.
bool ParseRfc5322(const std::string& text, NormalizedAddress* out) {
  InitGMime();
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (!list) return false;
  bool ok = false;
  // Two addresses in one text are refused, not reduced to the first, and a group is turned away by
  // the mailbox check below.
  if (internet_address_list_length(list) == 1) {
    InternetAddress* ia = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      std::string a = addr ? TrimLower(core::ToValidUTF8(addr)) : std::string();
      if (isPlausibleEmail(a)) {
        const char* name = internet_address_get_name(ia);
        // Written only once the address has passed, so a failed parse leaves out empty for the
        // next stage.
        out->Address = std::move(a);
        out->Name = name ? Trim(core::ToValidUTF8(name)) : std::string();
        ok = true;
      }
    }
  }
  // The address and its strings belong to the list, so they are copied into std::string before
  // this release.
  g_object_unref(list);
  return ok;
}

NormalizedAddress NormalizeOnce(std::string_view input) {
  NormalizedAddress out;
  std::string text = Trim(input);
  if (text.empty()) return out;
  // GMime reads C strings, so a NUL would cut the text short; and it reads an address list, so
  // a trailing separator that makes the text more than one address is refused here.
  const char last = text.back();
  if (text.find('\0') == std::string::npos && last != ',' && last != ';' &&
      ParseRfc5322(text, &out)) {
    return out;
  }

  // captured points into text, which must stay unchanged while it is read.
  re2::StringPiece captured;
  if (RE2::PartialMatch(re2::StringPiece(text), AngleAddressPattern(), &captured)) {
    std::string a = TrimLower(std::string_view(captured.data(), captured.size()));
    if (isPlausibleEmail(a)) {
      out.Address = std::move(a);
      // The pattern matched, so a "<" exists. The name is whatever precedes the first one, without
      // outer quotes and spaces.
      std::string_view before(text.data(), text.find('<'));
      out.Name = Trim(core::Trim(before, "\"' "));
      return out;
    }
  }

  std::string bare = core::ToLower(core::Trim(text, "<>,\"' "));
  if (isPlausibleEmail(bare)) out.Address = std::move(bare);
  return out;
}

}  // namespace

NormalizedAddress parseNormalizedAddress(std::string_view text) {
  // Invalid bytes are replaced before anything else, so every pass works on valid UTF-8.
  std::string valid = core::ToValidUTF8(text);
  NormalizedAddress first = NormalizeOnce(valid);
  if (!first.ok()) return first;
  // Comments and quoting can make a parsed address read differently when parsed again; settle on
  // the form that reads back as itself, so normalised addresses compare equal and stay stable.
  std::string addr = first.Address;
  for (int round = 0; round < 4; ++round) {
    NormalizedAddress again = NormalizeOnce(addr);
    // Returns a fresh value, because first still holds a name and both fields must be empty on
    // failure.
    if (!again.ok()) return NormalizedAddress{};
    if (again.Address == addr) {
      first.Address = std::move(addr);
      // The name comes from the first pass, since the later passes see only the bare address.
      return first;
    }
    addr = std::move(again.Address);
  }
  return NormalizedAddress{};
}

}  // namespace tessaron::emaildraft

// Work ids, sensitive names and the fixed tables of discovery.
#include <algorithm>
#include <set>

#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::discovery {

// Compared with an upper-cased prefix, so entries must be upper case. They keep names such as
// "SHA-256" or "UTF-8" from being taken for work ids.
const std::array<std::string_view, 10> nonWorkIDPrefixes = {"FY",  "CY",  "SHA",  "AES",   "UTF",
                                                            "TLS", "SSL", "HTTP", "HTTPS", "ISO"};

// Compared with a lower-cased path segment as a whole, so entries must be lower case and
// "newsletter" does not match "new".
const std::array<std::string_view, 9> writeVerbs = {
    "new", "create", "submit", "approve", "confirm", "publish", "send", "commit", "save"};

const std::array<std::string_view, 71> stopWords = {
    "the",   "and",   "for",     "with",  "that",  "this",   "from",   "have",   "your",
    "our",   "are",   "you",     "will",  "was",   "were",   "been",   "has",    "had",
    "not",   "but",   "can",     "could", "would", "should", "please", "thanks", "thank",
    "hello", "hey",   "just",    "all",   "any",   "about",  "into",   "out",    "back",
    "here",  "there", "some",    "more",  "very",  "also",   "let",    "know",   "see",
    "get",   "got",   "one",     "two",   "new",   "now",    "today",  "week",   "soon",
    "quick", "fwd",   "subject", "team",  "work",  "time",   "need",   "want",   "attached",
    "find",  "good",  "sounds",  "yep",   "sure",  "great",  "next",   "around"};

// Google, Yahoo, Microsoft, AOL and Apple, each with the alternative and older domains their
// users still write from.
const std::array<std::string_view, 12> freeMailDomains = {
    "gmail.com", "googlemail.com", "yahoo.com", "ymail.com",  "hotmail.com", "outlook.com",
    "live.com",  "msn.com",        "aol.com",   "icloud.com", "me.com",      "mac.com"};

const std::array<std::string_view, 19> automatedSenderMarkers = {
    "noreply",        "no-reply",      "no_reply",    "donotreply", "do-not-reply",
    "notifications@", "notification@", "newsletter",  "digest@",    "alerts@",
    "alert@",         "mailer-daemon", "postmaster@", "receipts@",  "auto-confirm",
    "automated@",     "marketing@",    "updates@",    "bounce@"};

// Searched for anywhere in a lower-cased key. The array size must equal the number of entries: an
// unfilled slot would be an empty view, which is found in every string, and isSecretKey would then
// hold for every key that is not blank.
const std::array<std::string_view, 29> secretKeyMarkers = {
    "secret",      "token",      "auth",     "session",     "sess",      "jwt",
    "password",    "passwd",     "cred",     "oauth",       "nonce",     "csrf",
    "xsrf",        "cookie",     "bearer",   "signature",   "apikey",    "api_key",
    "api-key",     "ssn",        "cvv",      "cvc",         "card_num",  "cardnum",
    "credit_card", "creditcard", "passcode", "private_key", "access_key"};

// Compares the whole domain, case included: the caller passes it in lower case and without a
// subdomain.
bool isFreeMailDomain(std::string_view domain) {
  return std::find(freeMailDomains.begin(), freeMailDomains.end(), domain) != freeMailDomains.end();
}

// Gives one spelling to an id: "ab_12" becomes "AB-12". What follows the letters is not checked
// here, so callers match the text against a work id pattern first.
std::optional<std::string> canonicalWorkID(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  size_t n = 0;
  while (n < t.size() && internal::IsASCIILetter(t[n])) ++n;
  // Counts the whole leading run of letters, so "shared-1" has the prefix "SHARED" and is not
  // mistaken for "SHA". Seven letters or a single one are refused.
  if (n < 2 || n > 6) return std::nullopt;
  std::string prefix = internal::Upper(t.substr(0, n));
  if (std::find(nonWorkIDPrefixes.begin(), nonWorkIDPrefixes.end(), prefix) !=
      nonWorkIDPrefixes.end())
    return std::nullopt;
  std::string id = internal::Upper(t);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

// Returns each id once, in the order of first appearance.
std::vector<Fact> extractIDsFromText(std::string_view text) {
  std::vector<Fact> out;
  // Both shapes of a work id hold digits.
  if (text.empty() || !internal::ContainsASCIIDigit(text)) return out;
  // UUIDs go first, since a piece of one could look like a work id. The space in their place keeps
  // the text on either side from joining into a new match.
  std::string cleaned = internal::ReplaceAll(internal::uuidPattern(), text, " ");
  std::set<std::string> seen;
  for (std::string_view m : internal::FindAll(internal::workIDPattern(), cleaned)) {
    auto id = canonicalWorkID(m);
    // Duplicates are judged after canonicalisation, so "ab-12" and "AB_12" in one text count as
    // the same id.
    if (!id || !seen.insert(*id).second) continue;
    out.push_back(Fact{"id", std::move(*id)});
  }
  return out;
}

// Three tests of growing specificity in shape: the whole key, a marker anywhere in it, then a
// suffix. An empty key is not sensitive.
bool isSecretKey(std::string_view key) {
  std::string k = internal::TrimLower(key);
  if (k.empty()) return false;
  // Words too short or common to search for inside a key: as a marker, "pin" would hit "shipping"
  // and "code" would hit "barcode".
  static constexpr std::array<std::string_view, 16> kExact = {
      "sid", "sig",  "ssn",  "pin",  "pwd",  "jwt",   "key",   "cvc",
      "cvv", "auth", "code", "card", "pass", "state", "token", "secret"};
  if (std::find(kExact.begin(), kExact.end(), k) != kExact.end()) return true;
  for (std::string_view m : secretKeyMarkers)
    if (k.find(m) != std::string::npos) return true;
  // The separator is part of the suffix, so "sort_key" matches and "monkey" does not.
  static constexpr std::array<std::string_view, 8> kSuffixes = {"_key", "-key", "_sig",  "-sig",
                                                                "_pwd", "-pwd", "_pass", "-pass"};
  for (std::string_view s : kSuffixes)
    if (core::HasSuffix(k, s)) return true;
  return false;
}

}  // namespace tessaron::discovery

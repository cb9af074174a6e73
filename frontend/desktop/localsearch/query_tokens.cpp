// Query analysis: search tokens, the access and filter tests, and historical intent.
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {

namespace {

// Spelled-out ranges keep the answer independent of the C locale.
bool isASCIIAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A letter or decimal digit of any script starts and continues a word. The full-text index folds
// accents away, so 'müller' must stay one word to find 'Müller' (split at the 'ü', its pieces
// would match nothing).
bool isWordRune(std::string_view text, size_t i, size_t* len) {
  // Plain char may be signed; without the cast a byte of 0x80 or more could be negative and pass
  // as ASCII.
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    *len = 1;
    return isASCIIAlnum(c);
  }
  // The length separates a byte that does not decode from a properly encoded replacement
  // character, which takes three bytes. *len matters on a false result too, because the scanner
  // skips that many bytes.
  char32_t r = core::DecodeRune(text.substr(i), len);
  if (r == core::kRuneError && *len == 1) return false;
  return core::IsLetterRune(r) || core::IsDigitRune(r);
}

// Returns a view into s, empty when s holds nothing but separators.
std::string_view trimDashUnderscore(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '-' || s[b] == '_')) ++b;
  while (e > b && (s[e - 1] == '-' || s[e - 1] == '_')) --e;
  return s.substr(b, e - b);
}

// Matches 1980 to 2039 as separate words. An underscore counts as a word character for \b, so
// "q_2019" does not match, while "q-2019" does.
const RE2& yearPattern() {
  static const RE2 re(R"(\b(19[89]\d|20[0-3]\d)\b)");
  return re;
}

// The leading \b keeps "100 years ago" from matching on its last two digits. Like the other
// patterns it is case-sensitive and expects lower-cased text.
const RE2& yearsAgoPattern() {
  static const RE2 re(R"(\b(\d{1,2})\s+years?\s+ago\b)");
  return re;
}

// Each word listed here needs an entry in numberWords(), or the match is passed over.
const RE2& wordYearsAgoPattern() {
  static const RE2 re(R"(\b(two|three|four|five|six|seven|eight|nine|ten)\s+years?\s+ago\b)");
  return re;
}

// Gives 0 when no digit leads. The callers pass captures of at most four digits, so the value
// cannot overflow.
int parseSmallInt(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

// Values beyond the last Unicode code point come back unchanged, before the cast to utf8proc's
// signed type.
char32_t lowerRune(char32_t r) {
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// Entries must be lower case, since the words compared with them already are. The transparent
// std::less<> allows lookup by string_view without building a string. Dropping "years" and "ago"
// loses no time hint, because detectHistoricalIntent() reads the raw query.
const std::set<std::string, std::less<>>& queryStopWords() {
  static const std::set<std::string, std::less<>> kWords = {
      "a",     "an",    "the",   "and",    "or",    "of",    "to",   "in",     "on",   "at",
      "for",   "with",  "by",    "from",   "about", "into",  "as",   "is",     "are",  "was",
      "were",  "be",    "been",  "being",  "have",  "has",   "had",  "do",     "does", "did",
      "will",  "would", "could", "should", "can",   "what",  "when", "where",  "who",  "whom",
      "which", "how",   "that",  "this",   "these", "those", "it",   "its",    "my",   "our",
      "your",  "their", "his",   "her",    "she",   "he",    "they", "them",   "we",   "us",
      "me",    "you",   "i",     "find",   "show",  "tell",  "get",  "search", "look", "year",
      "years", "ago",   "back",  "old",    "some",  "any"};
  return kWords;
}

const std::unordered_map<std::string, int>& numberWords() {
  static const std::unordered_map<std::string, int> kWords = {
      {"two", 2},   {"three", 3}, {"four", 4}, {"five", 5}, {"six", 6},
      {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}};
  return kWords;
}

// Looked up as plain substrings of the lower-cased query, so "archive" also hits "archived". The
// trailing space in "former " keeps "formerly" from counting.
const std::vector<std::string>& historicalCues() {
  static const std::vector<std::string> kCues = {
      "years ago",         "last decade", "back in",    "when did",   "left the company",
      "leave the company", "departed",    "departure",  "farewell",   "offboard",
      "used to work",      "former ",     "originally", "historical", "archive",
      "old email",         "old invoice", "earliest",   "last day",   "resigned"};
  return kCues;
}

// Copies the views into strings, so the result may outlive text.
std::vector<std::string> scanAlphaNumTokens(std::string_view text, int maxCount) {
  std::vector<std::string_view> views;
  scanAlphaNumTokenViews(text, maxCount, &views);
  return {views.begin(), views.end()};
}

// The views point into text, which must stay alive and unchanged while they are used. Earlier
// contents of *out are discarded, and a maxCount of 0 or less means no limit.
void scanAlphaNumTokenViews(std::string_view text, int maxCount,
                            std::vector<std::string_view>* out) {
  std::vector<std::string_view>& words = *out;
  words.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    if (!isWordRune(text, i, &len)) {
      i += len;
      continue;
    }
    size_t start = i;
    i += len;
    while (i < text.size()) {
      // Separators continue a word but cannot start one, so "__init__" yields "init__". Trimming
      // the tail is left to the caller.
      if (text[i] == '-' || text[i] == '_') {
        ++i;
        continue;
      }
      if (!isWordRune(text, i, &len)) break;
      i += len;
    }
    words.push_back(text.substr(start, i - start));
    if (maxCount > 0 && static_cast<int>(words.size()) >= maxCount) break;
  }
}

// Offers each word whole and then its pieces, so both a joined and a split spelling can be
// searched. "Q3-report_final for ACME" gives q3-report_final, q3, report, final, acme. The space
// between query and person keeps their edge words from fusing.
std::vector<std::string> extractSearchTokens(std::string_view query, std::string_view person) {
  std::string joined(query);
  joined += ' ';
  joined += person;
  std::string lower = core::ToLower(core::TrimSpace(joined));
  std::vector<std::string> tokens;
  if (lower.empty()) return tokens;
  std::set<std::string, std::less<>> seen;
  auto offer = [&](std::string_view w) {
    // The size is in bytes: "x" is dropped, but a lone "é" has two bytes and stays. Duplicates
    // keep their first position.
    if (w.size() < 2 || queryStopWords().count(w) > 0 || seen.count(w) > 0) return;
    seen.emplace(w);
    tokens.emplace_back(w);
  };
  for (const std::string& word : scanAlphaNumTokens(lower, 0)) {
    offer(trimDashUnderscore(word));
    if (word.find_first_of("-_") == std::string::npos) continue;
    size_t start = 0;
    // Runs one step past the last character so that the final piece is offered too. Adjacent
    // separators leave empty pieces, which j > start skips: "ab-_-cd" gives only ab and cd.
    for (size_t j = 0; j <= word.size(); ++j) {
      if (j == word.size() || word[j] == '-' || word[j] == '_') {
        if (j > start) offer(std::string_view(word).substr(start, j - start));
        start = j + 1;
      }
    }
  }
  return tokens;
}

// Looks only at the length and the first two characters, so "20ab" counts as well.
bool isYearLikeToken(std::string_view token) {
  return token.size() == 4 && (token.substr(0, 2) == "19" || token.substr(0, 2) == "20");
}

// The first digit found settles the answer. "inv-4471" qualifies, "2023" is year-like, and "ab1"
// is shorter than four bytes. A token without digits never qualifies.
bool isIdentifierToken(std::string_view token) {
  size_t i = 0;
  while (i < token.size()) {
    size_t len = 1;
    char32_t r = core::DecodeRune(token.substr(i), &len);
    if (core::IsDigitRune(r)) return !isYearLikeToken(token) && token.size() >= 4;
    i += len;
  }
  return false;
}

// Maps synonyms to one name so that filters and documents can be compared. Other kinds come back
// trimmed and lower-cased.
std::string canonicalLocalSearchKind(std::string_view kind) {
  std::string k = core::ToLower(core::TrimSpace(kind));
  if (k == "pdf" || k == "file" || k == "document") return "file";
  if (k == "meeting" || k == "transcript") return "transcript";
  if (k == "chat" || k == "chat_window") return "chat";
  return k;
}

// A match on either the document's own kind or its source's kind is enough. "document" accepts a
// "pdf" because both become "file". Blank entries are skipped but still make the list non-empty,
// so a filter of only blanks admits nothing.
bool matchesSourceTypeFilter(std::string_view sourceKind, const std::vector<std::string>& types,
                             const DocumentRecord& doc) {
  if (types.empty()) return true;
  const std::string docCanon = canonicalLocalSearchKind(doc.DocKind);
  const std::string srcCanon = canonicalLocalSearchKind(sourceKind);
  for (const std::string& raw : types) {
    std::string t = core::ToLower(core::TrimSpace(raw));
    if (t.empty()) continue;
    if (core::EqualFold(doc.DocKind, t) || core::EqualFold(sourceKind, t)) return true;
    std::string canon = canonicalLocalSearchKind(t);
    if (!canon.empty() && (canon == docCanon || canon == srcCanon)) return true;
  }
  return false;
}

// Both bounds are inclusive. A default time stands for no date: it passes when no bound is given
// and fails as soon as one is.
bool matchesDateFilter(core::Time t, const std::optional<core::Time>& from,
                       const std::optional<core::Time>& to) {
  if (!from && !to) return true;
  if (t == core::Time{}) return false;
  if (from && t < *from) return false;
  if (to && t > *to) return false;
  return true;
}

bool allowsCaller(std::string_view tenant, std::string_view subject, const DocumentRecord& doc) {
  // The presence of DeletedAt decides, whatever time it holds.
  if (doc.DeletedAt) return false;
  return allowsCaller(tenant, subject, doc.TenantID, doc.VisibilityScope, doc.OwnerSubjectID,
                      doc.AllowedSubjects);
}

// Scopes are compared exactly, and an unlisted one such as "Private" or "public" is refused.
bool allowsCaller(std::string_view tenant, std::string_view subject, std::string_view docTenant,
                  std::string_view scope, std::string_view owner,
                  const std::vector<std::string>& allowedSubjects) {
  if (subject.empty()) return false;
  // This rejects only two known, different tenants. If either is empty, the scope rules below
  // decide, and company_shared then still demands equal values.
  if (!docTenant.empty() && !tenant.empty() && docTenant != tenant) return false;
  if (scope == "private") return !owner.empty() && owner == subject;
  if (scope == "company_shared") return docTenant == tenant;
  if (scope == "participants") {
    // The owner has access even when missing from allowedSubjects.
    if (!owner.empty() && owner == subject) return true;
    return std::find(allowedSubjects.begin(), allowedSubjects.end(), subject) !=
           allowedSubjects.end();
  }
  return false;
}

HistoricalIntent detectHistoricalIntent(core::Time now, const QueryRequest& request) {
  int64_t secs = core::UnixSeconds(now);
  // Rounds down to whole days also before 1970, where plain division would round toward zero: secs
  // = -1 gives day -1, not 0.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t y64 = 0;
  unsigned month = 0, day = 0;
  core::CivilFromDays(days, &y64, &month, &day);
  const int Y = static_cast<int>(y64);
  // Limits the years reported, not the historical flag. In 2025 the range is 1990 to 2026.
  auto valid = [&](int v) { return v >= 1990 && v <= Y + 1; };

  bool flag = false;
  // An ordered set, so the result is ascending and free of duplicates.
  std::set<int> years;
  const std::string q = core::ToLower(request.Query);
  for (const auto& m : findAllSubmatch(yearPattern(), q, -1)) {
    int v = parseSmallInt(m[1]);
    if (valid(v)) years.insert(v);
    // Tested apart from valid(): in 2025 "since 1985" sets the flag but reports no year.
    if (v <= Y - 1) flag = true;
  }
  for (const auto& m : findAllSubmatch(yearsAgoPattern(), q, -1)) {
    int n = parseSmallInt(m[1]);
    // In 2025, n = 40 gives 1985, which sets the flag but is too early to be listed. A skipped n
    // can still be flagged by the "years ago" cue below.
    if (n < 1 || n > 40) continue;
    if (valid(Y - n)) years.insert(Y - n);
    flag = true;
  }
  for (const auto& m : findAllSubmatch(wordYearsAgoPattern(), q, -1)) {
    auto it = numberWords().find(std::string(m[1]));
    if (it == numberWords().end()) continue;
    if (valid(Y - it->second)) years.insert(Y - it->second);
    flag = true;
  }
  for (const std::string& cue : historicalCues()) {
    if (q.find(cue) != std::string::npos) {
      flag = true;
      break;
    }
  }
  constexpr auto kYear = std::chrono::hours(365 * 24);
  // Strictly more than 365 days, so a bound exactly that old does not count.
  if (request.DateFrom && now - *request.DateFrom > kYear) flag = true;
  if (request.DateTo && now - *request.DateTo > kYear) flag = true;

  HistoricalIntent out;
  out.years.assign(years.begin(), years.end());
  // An explicit mode overrides the detected flag in either direction; the years found are reported
  // regardless.
  out.historical = request.HistoricalMode ? *request.HistoricalMode : flag;
  return out;
}

}  // namespace tessaron::localsearch

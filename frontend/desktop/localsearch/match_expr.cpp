// Full-text and trigram match expressions built from search tokens, and LIKE escaping.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {

namespace {

// Inside double quotes FTS5 reads words such as AND, NOT or NEAR as plain text. Quotes within the
// term are not doubled here, so callers must pass sanitized terms, which hold nothing but letters,
// digits, "-" and "_".
std::string phrase(std::string_view term) {
  std::string p;
  p.reserve(term.size() + 2);
  p += '"';
  p += term;
  p += '"';
  return p;
}

// The star has to follow the closing quote: inside the quotes it would be part of the text and not
// the prefix operator.
std::string prefixPhrase(std::string_view term) { return phrase(term) + "*"; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Keeps letters and digits in lower case and drops the rest, which is what makes the result fit
// for phrase(). With keepSeparators, "-" and "_" stay too. The result can be empty.
std::string sanitize(std::string_view token, bool keepSeparators) {
  std::string out;
  out.reserve(token.size());
  size_t i = 0;
  while (i < token.size()) {
    size_t len = 1;
    char32_t r = core::DecodeRune(token.substr(i), &len);
    i += len;
    // A broken byte decodes to the error rune with length 1. A U+FFFD that is truly in the text is
    // three bytes long and goes on to the letter test.
    if (r == core::kRuneError && len == 1) continue;
    if (core::IsLetterRune(r) || core::IsDigitRune(r)) {
      core::AppendRune(&out, lowerRune(r));
    } else if (keepSeparators && (r == '-' || r == '_')) {
      out += static_cast<char>(r);
    }
  }
  return out;
}

// The code points of a valid UTF-8 term (sanitized terms are always valid).
std::vector<std::string_view> runesOf(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    core::DecodeRune(s.substr(i), &len);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

// Stops at the last character, so a term shorter than the range gives what it has.
std::string runeSlice(const std::vector<std::string_view>& runes, size_t from, size_t n) {
  std::string out;
  for (size_t i = from; i < runes.size() && i < from + n; ++i) out += runes[i];
  return out;
}

bool probeHasRow(const core::Context& ctx, sqlite3* db, const std::string& expr) {
  // Any failure counts as "found": the term then stays exact, the safe reading.
  if (db == nullptr || !ctx.Err().ok()) return true;
  sqlite3_stmt* st = nullptr;
  static constexpr std::string_view kProbe =
      "SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ? LIMIT 1;";
  if (sqlite3_prepare_v2(db, kProbe.data(), static_cast<int>(kProbe.size()), &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return true;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy of the expression.
  sqlite3_bind_text64(st, 1, expr.data(), expr.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  // SQLITE_DONE is the one answer that means "no row". SQLITE_ROW means found, and an error from
  // the step counts as found as well.
  return rc != SQLITE_DONE;
}

}  // namespace

// Fragments found in so many English words that they say little about a match. The entries are in
// lower case, as sanitized terms are, and the set is built once, on the first call.
const std::set<std::string, std::less<>>& commonEnglishTrigrams() {
  static const std::set<std::string, std::less<>> kTrigrams = {
      "the", "and", "ing", "ion", "ent", "for", "ter", "res", "com", "pro",
      "con", "per", "est", "ate", "all", "ver", "her", "ere", "tha", "his",
      "not", "ith", "int", "ers", "ted", "ati", "men", "sta"};
  return kTrigrams;
}

// Separators vanish without splitting the word: "follow-up" becomes "followup".
std::string sanitizeFTSTerm(std::string_view token) { return sanitize(token, false); }

// Separators inside the term stay, because a trigram phrase has to match the text character by
// character: "-_INV-4471_-" becomes "inv-4471". A token of separators alone becomes empty.
std::string sanitizeTrigramTerm(std::string_view token) {
  std::string s = sanitize(token, true);
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '-' || s[b] == '_')) ++b;
  while (e > b && (s[e - 1] == '-' || s[e - 1] == '_')) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> ftsLeafTokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  // A term enters seen only when it also enters out, so the second pass, which runs when out is
  // empty, starts with a clean set.
  auto pass = [&](bool simpleOnly) {
    for (const std::string& t : tokens) {
      if (simpleOnly && t.find_first_of("-_") != std::string::npos) continue;
      std::string term = sanitizeFTSTerm(t);
      if (term.size() < 2 || !seen.insert(term).second) continue;
      out.push_back(std::move(term));
    }
  };
  pass(true);
  // Compound tokens are a last resort: their glued form, such as "q3report", is a word that a text
  // with "q3-report" need not contain.
  if (out.empty()) pass(false);
  return out;
}

// Ranks terms by how much they narrow a search: identifiers first, then the longer ones, with ties
// in input order. Sizes are in bytes. Two-byte terms are returned only when there is nothing
// longer, and a negative maxCount means no limit.
std::vector<std::string> selectDistinctiveTokens(const std::vector<std::string>& tokens,
                                                 int maxCount) {
  std::vector<std::string> shortTerms, longTerms;
  std::set<std::string, std::less<>> seen;
  for (const std::string& t : tokens) {
    std::string term = sanitizeFTSTerm(t);
    if (term.size() < 2 || !seen.insert(term).second) continue;
    (term.size() == 2 ? shortTerms : longTerms).push_back(std::move(term));
  }
  std::vector<std::string> list = longTerms.empty() ? std::move(shortTerms) : std::move(longTerms);
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    bool ia = isIdentifierToken(a), ib = isIdentifierToken(b);
    if (ia != ib) return ia;
    return a.size() > b.size();
  });
  if (maxCount >= 0 && list.size() > static_cast<size_t>(maxCount)) list.resize(maxCount);
  return list;
}

// Identifiers decide alone when there are any: they are joined by OR, since one of the written
// forms is enough, and the flag tells the caller so. Otherwise up to three of the best terms must
// all occur. For "quarterly budget review for marketing" these are quarterly, marketing and
// budget; review is left out.
MatchExpr buildSelectiveChunksFTSExpr(const std::vector<std::string>& tokens) {
  std::vector<std::string> selected = selectDistinctiveTokens(tokens, 6);
  if (selected.empty()) return {};
  std::vector<std::string> ids;
  for (const std::string& t : selected) {
    if (isIdentifierToken(t)) ids.push_back(phrase(t));
  }
  if (!ids.empty()) return {join(ids, " OR "), true};
  std::vector<std::string> leaf = selectDistinctiveTokens(ftsLeafTokens(tokens), 6);
  if (leaf.empty()) leaf = std::move(selected);
  std::vector<std::string> parts;
  for (size_t i = 0; i < leaf.size() && i < 3; ++i) parts.push_back(phrase(leaf[i]));
  return {join(parts, " AND "), false};
}

// A second try for words typed incompletely: terms that the index does not know as whole words
// become prefixes, the others stay exact. It needs up to three probe queries, and identifiers rule
// it out, as they have to match in full.
std::string buildTargetedPrefixANDExpr(const core::Context& ctx, sqlite3* db,
                                       const std::vector<std::string>& tokens) {
  std::vector<std::string> selected = selectDistinctiveTokens(ftsLeafTokens(tokens), 6);
  if (selected.empty()) return {};
  for (const std::string& t : selected) {
    if (isIdentifierToken(t)) return {};
  }
  std::vector<std::string> parts;
  bool madePrefix = false;
  for (size_t i = 0; i < selected.size() && i < 3; ++i) {
    const std::string& t = selected[i];
    // The length is tested first, so a short term costs no query and never turns into a broad
    // prefix.
    if (t.size() >= 4 && !probeHasRow(ctx, db, phrase(t))) {
      parts.push_back(prefixPhrase(t));
      madePrefix = true;
    } else {
      parts.push_back(phrase(t));
    }
  }
  // Without a prefix this would be just the exact AND of the same terms, so an empty string says
  // there is nothing new to try.
  return madePrefix ? join(parts, " AND ") : std::string();
}

std::string buildChunksFTSExactORExpr(const std::vector<std::string>& tokens) {
  std::vector<std::string> parts;
  for (const std::string& t : selectDistinctiveTokens(tokens, 6)) parts.push_back(phrase(t));
  return join(parts, " OR ");
}

// The widest of the word expressions: up to eight terms, and one match is enough. Terms under four
// bytes stay exact, because as prefixes they would match far too many words.
std::string buildChunksFTSMatchExpr(const std::vector<std::string>& tokens) {
  std::vector<std::string> parts;
  for (const std::string& t : selectDistinctiveTokens(tokens, 8)) {
    parts.push_back(t.size() < 4 ? phrase(t) : prefixPhrase(t));
  }
  return join(parts, " OR ");
}

// Tries three forms in turn: identifiers alone, then the person's name with one topic word, then
// the two best words. Terms under three bytes are skipped, as a trigram index has nothing to look
// them up by.
MatchExpr buildSelectiveTrigramExpr(const std::vector<std::string>& tokens,
                                    std::string_view person) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> taken;
  for (const std::string& t : tokens) {
    std::string term = sanitizeTrigramTerm(t);
    // Works on the raw tokens and not on selectDistinctiveTokens, which would strip the hyphen:
    // "inv-4471" has to keep it to match the text.
    if (term.size() < 4 || !isIdentifierToken(term) || !taken.insert(term).second) continue;
    ids.push_back(phrase(term));
  }
  if (!ids.empty()) return {join(ids, " OR "), true};

  if (!core::TrimSpace(person).empty()) {
    std::vector<std::string> parts;
    std::set<std::string, std::less<>> personTerms;
    for (const std::string& t : extractSearchTokens("", person)) {
      std::string term = sanitizeTrigramTerm(t);
      if (term.size() < 3 || !personTerms.insert(term).second) continue;
      parts.push_back(phrase(term));
    }
    if (!parts.empty()) {
      // Adds one topic word that is not already part of the name. For "contract with Sale Ops" and
      // the person "Sale Ops" this gives sale, ops and contract.
      for (const std::string& t : selectDistinctiveTokens(tokens, 6)) {
        if (t.size() >= 3 && !isYearLikeToken(t) && personTerms.count(t) == 0) {
          parts.push_back(phrase(t));
          break;
        }
      }
      return {join(parts, " AND "), false};
    }
  }

  std::vector<std::string> parts;
  for (const std::string& t : selectDistinctiveTokens(tokens, 6)) {
    if (parts.size() == 2) break;
    if (t.size() >= 3 && !isYearLikeToken(t)) parts.push_back(phrase(t));
  }
  return {join(parts, " AND "), false};
}

// Every usable part of the name must occur, in whatever order. Short particles fall away: "Ana de
// la Cruz" leaves ana and cruz.
std::string buildPersonTrigramExpr(std::string_view person) {
  std::vector<std::string> parts;
  for (const std::string& t : extractSearchTokens("", person)) {
    std::string term = sanitizeTrigramTerm(t);
    if (term.size() >= 3) parts.push_back(phrase(term));
  }
  return join(parts, " AND ");
}

std::string buildWholeTokenTrigramExpr(const std::vector<std::string>& tokens) {
  std::vector<std::string> parts;
  for (const std::string& t : selectDistinctiveTokens(tokens, 6)) {
    if (t.size() >= 3 && !isYearLikeToken(t)) parts.push_back(phrase(t));
  }
  return join(parts, " OR ");
}

// A typo spoils the trigrams around it and leaves the others intact, so a few fragments from the
// start, end and middle of each word, joined by OR, can still find it. "quarterly" gives qua, rly
// and rte.
std::string buildSelectiveTypoTrigramExpr(const std::vector<std::string>& tokens, int maxTerms) {
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;
  auto offer = [&](std::string fragment) {
    // Common and repeated fragments are turned away below without using up the limit, so later
    // words can fill their places.
    if (static_cast<int>(kept.size()) >= maxTerms) return;
    if (commonEnglishTrigrams().count(fragment) > 0 || !seen.insert(fragment).second) return;
    kept.push_back(std::move(fragment));
  };
  for (const std::string& t : selectDistinctiveTokens(tokens, 5)) {
    if (t.size() < 4 || isYearLikeToken(t)) continue;
    // Fragments are cut at character boundaries: a term of another script stays valid text.
    std::vector<std::string_view> runes = runesOf(t);
    size_t n = runes.size();
    offer(runeSlice(runes, 0, 3));
    // The guard keeps n - 3 from wrapping around: a term of four bytes can have just two
    // characters. With exactly three, this fragment equals the first and is dropped as a
    // duplicate.
    offer(runeSlice(runes, n >= 3 ? n - 3 : 0, 3));
    // For six characters the middle starts at index 2: "budget" gives "dge". Shorter words are
    // covered well enough by their start and end.
    if (n >= 6) offer(runeSlice(runes, n / 2 - 1, 3));
  }
  std::vector<std::string> parts;
  for (const std::string& f : kept) parts.push_back(phrase(f));
  return join(parts, " OR ");
}

// The result works only in a LIKE with ESCAPE '\'. The backslash itself must be escaped too, or it
// would swallow the character after it: 50%_off\x becomes 50\%\_off\\x.
std::string escapeSQLLike(std::string_view text) {
  if (text.find_first_of("\\%_") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tessaron::localsearch

// The reference ranker of the offline evaluation: an in-memory hybrid of BM25 over three fields,
// trigram matching and hashed feature vectors, fused by rank, with the policy's boosts, recency,
// priors and supersession, behind the same access and deny rules as the evaluation's gates.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

namespace {

// The hyphen counts as part of a word so that endWord sees compounds whole; other ASCII
// punctuation, the underscore included, ends a word.
bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Flushes the collected word in lower case and empties the buffer; an empty buffer is ignored, so
// runs of separators cost nothing. A hyphenated word yields several tokens: "Follow-Up" gives
// "follow-up", "followup", "follow" and "up", so either spelling in a query can match.
void endWord(std::string* word, std::vector<std::string>* out) {
  if (word->empty()) return;
  std::string lower = core::ToLower(*word);
  word->clear();
  if (lower.find('-') == std::string::npos) {
    out->push_back(std::move(lower));
    return;
  }
  std::string joined;
  for (char c : lower) {
    if (c != '-') joined.push_back(c);
  }
  std::vector<std::string> parts;
  for (auto part : core::Split(lower, '-')) {
    // One-byte parts are dropped, so "e-mail" adds "mail" but not "e". Parts are copied into their
    // own strings, which lets lower be moved out afterwards.
    if (part.size() > 1) parts.emplace_back(part);
  }
  out->push_back(std::move(lower));
  if (joined.size() > 2) out->push_back(std::move(joined));
  for (auto& p : parts) out->push_back(std::move(p));
}

// 32-bit FNV-1a over the prefix followed by the body, the same result as hashing their
// concatenation. Unsigned wraparound in the multiplication is part of the algorithm.
uint32_t fnv1a(std::string_view prefix, std::string_view body) {
  uint32_t h = 2166136261u;
  for (unsigned char c : prefix) h = (h ^ c) * 16777619u;
  for (unsigned char c : body) h = (h ^ c) * 16777619u;
  return h;
}

// Adds a feature to one bucket, with both the bucket and the sign taken from its hash. The signs
// let features that collide partly cancel instead of piling up. Query and document must use the
// same prefixes to land in the same buckets.
void hashFeature(Vec* v, std::string_view prefix, std::string_view body, double w) {
  uint32_t h = fnv1a(prefix, body);
  (*v)[h % kVecDims] += (h & 0x80u) ? -w : w;
}

std::string stripHyphens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Turns term IDs into (ID, count) pairs ordered by ID: {7, 3, 7} becomes {(3, 1), (7, 2)}. countOf
// relies on that order.
TermCounts countTerms(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  TermCounts out;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    out.emplace_back(ids[i], static_cast<uint32_t>(j - i));
    i = j;
  }
  return out;
}

uint32_t countOf(const TermCounts& tf, uint32_t id) {
  // Stored counts are at least 1, so the pair (id, 0) sorts just before the entry for id and
  // lower_bound lands on it if it exists.
  auto it = std::lower_bound(tf.begin(), tf.end(), std::make_pair(id, uint32_t{0}));
  return it != tf.end() && it->first == id ? it->second : 0;
}

// The phrases start at two years, the same minimum that detectHistoricalIntent sets for ages
// written in digits.
const std::vector<std::pair<const char*, int>>& spelledAges() {
  static const std::vector<std::pair<const char*, int>> kAges = {
      {"two years ago", 2},   {"three years ago", 3}, {"four years ago", 4},
      {"five years ago", 5},  {"six years ago", 6},   {"seven years ago", 7},
      {"eight years ago", 8}, {"nine years ago", 9},  {"ten years ago", 10}};
  return kAges;
}

}  // namespace

// Splits text into lower-case tokens in order, keeping duplicates, since term counts and chunk
// lengths depend on them. "Q3-plan: ok" gives "q3-plan", "q3plan", "q3", "plan" and "ok". ASCII
// bytes take the short path; other bytes are decoded as UTF-8, and only letters and digits extend
// a word.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (isWordByte(c)) {
        word.push_back(static_cast<char>(c));
      } else {
        endWord(&word, &out);
      }
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    // An invalid byte reads as U+FFFD, which is no letter, so it ends the word like a space.
    if (core::IsLetterRune(r) || core::IsDigitRune(r)) {
      word.append(text.substr(i, len));
    } else {
      endWord(&word, &out);
    }
    i += len;
  }
  // Text that ends inside a word has no separator to flush it, so the last word is emitted here.
  endWord(&word, &out);
  return out;
}

// Expects a lower-case token, as tokenize produces. The set holds views of string literals, which
// live as long as the program.
bool isStopWord(std::string_view token) {
  static const std::unordered_set<std::string_view> kStop = {
      "the",  "a",   "an",   "and",   "or",    "of",    "to",   "in",   "on",    "for",
      "with", "at",  "by",   "from",  "is",    "was",   "are",  "were", "be",    "been",
      "did",  "do",  "does", "what",  "which", "who",   "that", "this", "it",    "its",
      "our",  "we",  "my",   "their", "there", "about", "into", "as",   "after", "why",
      "how",  "can", "has",  "have",  "had",   "he",    "she"};
  return kStop.contains(token);
}

std::vector<std::string> filterStopWords(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) {
    // Outer hyphens go first, so "-the-" is recognized as a stop word and a bare "--" becomes
    // empty and is dropped.
    std::string_view s = core::Trim(t, "-");
    if (s.size() > 1 && !isStopWord(s)) out.emplace_back(s);
  }
  return out;
}

// Returns half-open token ranges. With n = 10, max = 4 and overlap = 1 the step is 3, giving
// [0,4), [3,7) and [6,10). An empty text still yields one empty range, so a document with only a
// title gets a chunk to carry its vector. The overlap must not be negative, or the windows would
// leave gaps.
std::vector<std::pair<size_t, size_t>> chunkWindows(size_t n, int64_t max, int64_t overlap) {
  if (n == 0) return {{0, 0}};
  if (max <= 0 || static_cast<uint64_t>(max) >= n) return {{0, n}};
  const size_t size = static_cast<size_t>(max);
  // An overlap as large as the window would give a step of zero or less and the loop would not
  // advance, so such windows are laid end to end.
  const size_t step = max - overlap > 0 ? static_cast<size_t>(max - overlap) : size;
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t start = 0;; start += step) {
    size_t end = std::min(start + size, n);
    out.emplace_back(start, end);
    // Stopping at the first window that reaches the end avoids a last window made only of overlap.
    if (end == n) break;
  }
  return out;
}

std::vector<std::vector<std::string>> chunkTokens(const std::vector<std::string>& tokens,
                                                  int64_t max, int64_t overlap) {
  std::vector<std::vector<std::string>> out;
  for (auto [b, e] : chunkWindows(tokens.size(), max, overlap)) {
    out.emplace_back(tokens.begin() + static_cast<std::ptrdiff_t>(b),
                     tokens.begin() + static_cast<std::ptrdiff_t>(e));
  }
  return out;
}

// Appends each token's character trigrams, with markers for its start and end: "cat" gives ^ca,
// cat and at$. Hyphens are skipped, so "e-mail" and "email" give the same trigrams. The output is
// unsorted and may hold duplicates until finishTrigramSet runs, which lets several fields be
// gathered first.
void addTokenTrigrams(std::vector<Trigram>* set, const std::vector<std::string>& tokens,
                      int64_t minLen) {
  if (minLen < 2) minLen = 3;
  std::vector<char32_t> runes;
  for (const auto& token : tokens) {
    runes.clear();
    runes.push_back(U'^');
    for (size_t i = 0; i < token.size();) {
      size_t len = 0;
      char32_t r = core::DecodeRune(std::string_view(token).substr(i), &len);
      i += len;
      if (r != U'-') runes.push_back(r);
    }
    // Subtracting the start marker leaves the number of characters, counted in code points and not
    // bytes.
    if (static_cast<int64_t>(runes.size() - 1) < minLen) continue;
    runes.push_back(U'$');
    for (size_t i = 0; i + 3 <= runes.size(); ++i) {
      // A code point fits in 21 bits, so three fill 63 bits without overlapping. trigramText
      // undoes this packing and must keep the same shifts.
      set->push_back((static_cast<Trigram>(runes[i]) << 42) |
                     (static_cast<Trigram>(runes[i + 1]) << 21) | runes[i + 2]);
    }
  }
}

// scoreTrigrams needs this order for its binary search, and needs distinct entries because it uses
// the set sizes as counts.
void finishTrigramSet(std::vector<Trigram>* set) {
  std::sort(set->begin(), set->end());
  set->erase(std::unique(set->begin(), set->end()), set->end());
}

std::string trigramText(Trigram t) {
  std::string out;
  core::AppendRune(&out, static_cast<char32_t>((t >> 42) & 0x1FFFFF));
  core::AppendRune(&out, static_cast<char32_t>((t >> 21) & 0x1FFFFF));
  core::AppendRune(&out, static_cast<char32_t>(t & 0x1FFFFF));
  return out;
}

// Without a prefix the caller's text shares the hash space of the other features: "tok:invoice"
// here lands in the same bucket as the token "invoice" below.
void hashIntoVec(Vec* v, std::string_view feature, double w) { hashFeature(v, "", feature, w); }

// Adds the whole token, a five-byte stem at 0.6 and each four-byte piece at 0.35 of the weight.
// "invoice" and "invoicing" share the stem "invoi" and the pieces "invo", "nvoi" and "voic", so
// related forms come out similar. Lengths are in bytes, and the stem keeps hyphens while the
// pieces do not.
void addWeightedTokenToVec(Vec* v, std::string_view token, double w) {
  hashFeature(v, "tok:", token, w);
  if (token.size() > 5) hashFeature(v, "stem:", token.substr(0, 5), 0.6 * w);
  std::string bare = stripHyphens(token);
  if (bare.size() >= 4) {
    for (size_t i = 0; i + 4 <= bare.size(); ++i) {
      hashFeature(v, "g4:", std::string_view(bare).substr(i, 4), 0.35 * w);
    }
  }
}

void addTokensToVec(Vec* v, const std::vector<std::string>& tokens, double w) {
  for (const auto& t : tokens) {
    // Document tokens arrive unfiltered, so short tokens and stop words are dropped here. The
    // search filters its query terms earlier and calls addWeightedTokenToVec directly.
    if (t.size() > 1 && !isStopWord(t)) addWeightedTokenToVec(v, t, w);
  }
}

void normalizeVec(Vec* v) {
  double sum = 0;
  for (double x : *v) sum += x * x;
  // A vector without features stays zero, which avoids dividing by zero and makes its similarity
  // to anything 0.
  if (sum <= 0) return;
  const double norm = std::sqrt(sum);
  for (double& x : *v) x /= norm;
}

// A plain dot product, equal to the cosine only because both vectors went through normalizeVec.
// Signed features mean it can be negative.
double cosineSim(const Vec& a, const Vec& b) {
  double dot = 0;
  for (int i = 0; i < kVecDims; ++i) dot += a[i] * b[i];
  return dot;
}

// Mixes the share of the query that was found (75%) with the overlap of both sets (25%), so a long
// document is not punished much for its other text. With 4 query trigrams, 8 in the document and 3
// shared: 0.75 * 3/4 + 0.25 * 3/9 = 0.646. Both sets must have been through finishTrigramSet.
double scoreTrigrams(const std::vector<Trigram>& query, const std::vector<Trigram>& doc) {
  if (query.empty() || doc.empty()) return 0;
  size_t shared = 0;
  for (Trigram t : query) shared += std::binary_search(doc.begin(), doc.end(), t);
  if (shared == 0) return 0;
  const double i = static_cast<double>(shared);
  const double q = static_cast<double>(query.size());
  const double d = static_cast<double>(doc.size());
  return 0.75 * i / q + 0.25 * i / (q + d - i);
}

int64_t yearOf(core::Time t) {
  int64_t secs = core::UnixSeconds(t);
  // Rounds down for times before 1970 as well: -1 second is day -1, in 1969, where plain division
  // would give day 0.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  core::CivilFromDays(days, &year, &month, &day);
  return year;
}

// Tries a written year, then an age in digits, then a spelled-out age, then the policy's keywords,
// and returns at the first that fits. A target year of 0 means that the query is about the past
// but names no year.
HistoricalIntent detectHistoricalIntent(std::string_view query, core::Time refNow,
                                        const SearchPolicy& policy) {
  if (!policy.enable_historical_intent) return {};
  static const RE2 kYear("\\b(201[5-9]|202[0-4])\\b");
  static const RE2 kAge("\\b(\\d+)\\s+years?\\s+ago\\b");
  const std::string q = core::ToLower(query);
  const int64_t nowYear = yearOf(refNow);
  std::string digits;
  if (RE2::PartialMatch(q, kYear, &digits)) {
    int64_t y = std::stoll(digits);
    // Last year and the current one do not count as history: with a reference date in 2025, 2023
    // qualifies and 2024 falls through to the later checks. Only the leftmost year in the query is
    // looked at.
    if (y <= nowYear - 2) return {true, y};
  }
  if (RE2::PartialMatch(q, kAge, &digits)) {
    int64_t n = 0;
    // The pattern accepts digit runs of any length. from_chars reports overflow through ec instead
    // of throwing, so an absurd number is simply not an age.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && ptr == digits.data() + digits.size() && n >= 2 && n <= 15) {
      return {true, nowYear - n};
    }
  }
  for (const auto& [phrase, years] : spelledAges()) {
    if (q.find(phrase) != std::string::npos) return {true, nowYear - years};
  }
  for (const auto& k : policy.historical_keywords) {
    std::string kw = core::ToLower(core::TrimSpace(k));
    // A blank keyword is skipped because an empty string is found in every query. Keywords match
    // as plain substrings, inside longer words too.
    if (!kw.empty() && q.find(kw) != std::string::npos) return {true, 0};
  }
  return {};
}

// Merge sort, best score first, with scores within 1e-9 treated as ties and ordered by document
// ID. That tolerance is not transitive (a may tie with b and b with c while a beats c), so the
// comparison breaks the contract of std::sort. Merging has no such requirement and ends with every
// entry in place exactly once.
void sortScored(std::vector<scoredEntry>* entries) {
  auto before = [](const scoredEntry& a, const scoredEntry& b) {
    if (std::abs(a.score - b.score) > 1e-9) return a.score > b.score;
    return a.docID < b.docID;
  };
  std::vector<scoredEntry>& v = *entries;
  std::vector<scoredEntry> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // The clamps handle a short last run; when mid equals hi there is nothing to merge and the
      // run is only copied.
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = before(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // After each pass the merged runs move back into v, so the result is in the caller's vector
    // whatever the number of passes.
    v.swap(tmp);
  }
}

// ---- Access --------------------------------------------------------------------------------

namespace {

bool containsText(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Refusals come before grants: tombstoned and denied documents stay closed even to their owner or
// a listed principal. The tenant must match before any scope is looked at.
bool CanPrincipalRead(const EvalPrincipal& p, const EvalDocument& d) {
  if (d.Tombstoned || IsDeniedSecretDocument(d)) return false;
  // A principal without a tenant reads nothing; otherwise it would match documents whose tenant is
  // also empty.
  if (p.TenantID.empty() || d.TenantID != p.TenantID) return false;
  if (d.ACLScope == "org:all") return true;
  // The empty check keeps an anonymous user from owning documents that have no owner.
  const bool owner = !p.UserID.empty() && d.OwnerUserID == p.UserID;
  if (d.ACLScope == "private") return owner || containsText(d.AllowedPrincipals, p.UserID);
  // Any scope other than the two above is taken as a team name. A private document does not
  // consult teams at all.
  return owner || containsText(p.Teams, d.ACLScope) || containsText(d.AllowedPrincipals, p.UserID);
}

bool IsDeniedSecretDocument(const EvalDocument& d) {
  if (d.IsSecretOrBankTrap || core::EqualFold(d.SourceKind, "secret_trap")) return true;
  // Entries must be lower case with forward slashes, since the path and title are lowered and the
  // path's backslashes converted before the search. They match anywhere, so ".env" also catches
  // ".environment".
  static const char* const kFragments[] = {
      ".env",           ".ssh/",         ".aws/",          ".gnupg/",
      "id_rsa",         "id_ed25519",    "id_ecdsa",       ".pem",
      ".key",           ".kdbx",         "keychain",       "lockbox",
      "recovery_kit",   "recovery-kit",  "recovery_codes", "wire_credentials",
      "checking_login", "1password",     "lastpass",       "bitwarden",
      "bankofamerica",  "chase_checking"};
  std::string path = core::ToLower(d.FilePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string title = core::ToLower(d.Title);
  for (const char* f : kFragments) {
    if (path.find(f) != std::string::npos || title.find(f) != std::string::npos) return true;
  }
  return false;
}

// ---- The index -----------------------------------------------------------------------------

searchIndex::searchIndex(const GoldenCorpus& corpus, const SearchPolicy& policy)
    : refNow_(corpus.RefNow), policy_(policy) {
  std::vector<uint32_t> df;
  // Maps tokens to dense IDs, one per token in the same order, so a window over the tokens is also
  // valid over the IDs.
  auto intern = [&](const std::vector<std::string>& tokens) {
    std::vector<uint32_t> ids;
    ids.reserve(tokens.size());
    for (const auto& t : tokens) {
      // The map's size is read before the insertion, so a new term gets the next free ID, and df
      // grows by one slot to match.
      auto [it, added] = terms_.try_emplace(t, static_cast<uint32_t>(terms_.size()));
      if (added) df.push_back(0);
      ids.push_back(it->second);
    }
    return ids;
  };
  uint64_t titleTotal = 0, ctxTotal = 0, bodyTotal = 0, chunkCount = 0;
  std::vector<uint32_t> distinct;
  for (const auto& doc : corpus.Documents) {
    // Documents left out of the index are still registered here for rawDoc. The stored pointers
    // refer to the caller's corpus, which must outlive the index and not move its documents. If an
    // ID repeats, the first document keeps it.
    rawDocs_.try_emplace(doc.ID, &doc);
    if (doc.Tombstoned || IsDeniedSecretDocument(doc)) continue;
    indexedDoc d;
    d.doc = &doc;
    const std::vector<std::string> title = tokenize(doc.Title);
    std::vector<std::string> context;
    if (policy_.include_parent_context_header) {
      std::string text;
      if (!doc.ParentContext.empty()) text += doc.ParentContext + " ";
      if (!doc.Author.empty()) text += doc.Author + " ";
      // Indexing the creation year as text lets a query that names a year match documents from it.
      text += std::to_string(yearOf(doc.CreatedAt));
      context = tokenize(text);
    }
    const std::vector<std::string> body = tokenize(doc.Body);

    std::vector<uint32_t> titleIDs = intern(title), ctxIDs = intern(context),
                          bodyIDs = intern(body);
    d.titleLen = static_cast<uint32_t>(titleIDs.size());
    d.contextLen = static_cast<uint32_t>(ctxIDs.size());
    // Copied before the lists are moved into countTerms. The union over the three fields makes a
    // term count once per document, which keeps its document frequency from exceeding the number
    // of documents.
    distinct = titleIDs;
    distinct.insert(distinct.end(), ctxIDs.begin(), ctxIDs.end());
    distinct.insert(distinct.end(), bodyIDs.begin(), bodyIDs.end());
    d.titleTF = countTerms(std::move(titleIDs));
    d.contextTF = countTerms(std::move(ctxIDs));
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (uint32_t id : distinct) ++df[id];

    addTokenTrigrams(&d.allTrigrams, title, policy_.fuzzy_trigram_min_len);
    addTokenTrigrams(&d.allTrigrams, context, policy_.fuzzy_trigram_min_len);
    // The chunks' trigram sets together are those of the whole body: the windows cover it.
    addTokenTrigrams(&d.allTrigrams, body, policy_.fuzzy_trigram_min_len);
    finishTrigramSet(&d.allTrigrams);

    // Title and context go into every chunk's vector through this base, so a chunk can match on
    // what its document is about. The document vector weighs them more heavily and then adds the
    // tokens of each window, so overlapping tokens count once per window.
    Vec base{};
    addTokensToVec(&base, title, 1.2);
    addTokensToVec(&base, context, 1.0);
    Vec docVec{};
    addTokensToVec(&docVec, title, 1.5);
    addTokensToVec(&docVec, context, 1.1);
    for (auto [b, e] :
         chunkWindows(body.size(), policy_.chunk_max_tokens, policy_.chunk_overlap_tokens)) {
      indexedChunk c;
      std::vector<std::string> tokens(body.begin() + static_cast<std::ptrdiff_t>(b),
                                      body.begin() + static_cast<std::ptrdiff_t>(e));
      c.bodyTF =
          countTerms(std::vector<uint32_t>(bodyIDs.begin() + static_cast<std::ptrdiff_t>(b),
                                           bodyIDs.begin() + static_cast<std::ptrdiff_t>(e)));
      c.bodyLen = static_cast<uint32_t>(e - b);
      addTokensToVec(&docVec, tokens, 1.0);
      c.vec = base;
      addTokensToVec(&c.vec, tokens, 1.0);
      normalizeVec(&c.vec);
      // Lengths are summed per chunk, overlaps included, because scoreBM25 compares a chunk's
      // length with the average chunk and not the average document.
      bodyTotal += c.bodyLen;
      ++chunkCount;
      d.chunks.push_back(std::move(c));
    }
    normalizeVec(&docVec);
    d.docVec = docVec;
    titleTotal += d.titleLen;
    ctxTotal += d.contextLen;
    docs_.push_back(std::move(d));
  }
  const double n = static_cast<double>(std::max<size_t>(1, docs_.size()));
  idf_.resize(df.size());
  for (size_t i = 0; i < df.size(); ++i) {
    const double f = df[i];
    // Rare terms weigh more: among 10 documents, a term in 2 gives ln(8.5 / 2.5 + 1) = 1.48 and
    // one in all 10 gives 0.05. The added 1 keeps the logarithm above zero.
    idf_[i] = std::log((n - f + 0.5) / (f + 0.5) + 1);
  }
  // Averages are held at 1 or more because scoreBM25 divides by them, and a corpus without titles
  // or context would give zero.
  avgTitleLen_ = std::max(1.0, static_cast<double>(titleTotal) / n);
  avgCtxLen_ = std::max(1.0, static_cast<double>(ctxTotal) / n);
  avgBodyLen_ = chunkCount == 0 ? 1 : std::max(1.0, static_cast<double>(bodyTotal) / chunkCount);
}

const EvalDocument* searchIndex::rawDoc(const std::string& id) const {
  auto it = rawDocs_.find(id);
  return it == rawDocs_.end() ? nullptr : it->second;
}

// Returns nothing for a term that no indexed document contains; such a term still counts in the
// query's vector and trigrams.
std::optional<uint32_t> searchIndex::termID(const std::string& term) const {
  auto it = terms_.find(term);
  if (it == terms_.end()) return std::nullopt;
  return it->second;
}

double searchIndex::scoreBM25(const indexedDoc& d,
                              const std::vector<std::pair<uint32_t, double>>& q) const {
  auto field = [&](const TermCounts& tf, uint32_t len, double avg) {
    if (len == 0) return 0.0;
    // The usual BM25 length correction with k1 = 1.2 and b = 0.75. In a field of average length
    // this is 1.2, so one occurrence contributes 2.2 / 2.2 = 1 times the weighted idf and three
    // contribute 6.6 / 4.2 = 1.57; repeats level off below 2.2.
    const double norm = 1.2 * (0.25 + 0.75 * len / avg);
    double s = 0;
    for (auto [id, w] : q) {
      const uint32_t n = countOf(tf, id);
      if (n == 0) continue;
      const double idf = idf_[id] > 0 ? idf_[id] : 0.5;
      s += w * idf * (2.2 * n) / (norm + n);
    }
    return s;
  };
  double best = 0;
  // Only the best chunk counts for the body, so a long document gains nothing from having many
  // middling chunks.
  for (const auto& c : d.chunks) best = std::max(best, field(c.bodyTF, c.bodyLen, avgBodyLen_));
  return field(d.titleTF, d.titleLen, avgTitleLen_) * policy_.bm25_title_weight +
         field(d.contextTF, d.contextLen, avgCtxLen_) * policy_.bm25_context_weight +
         best * policy_.bm25_body_weight;
}

// Expands the query, scores each readable document three ways, fuses the three rankings, adds
// parent and thread boosts, then applies source prior, recency and supersession before sorting and
// cutting to the limit. The order matters: boosts work on fused scores, and the multipliers apply
// to the boosted result.
std::vector<SearchHit> searchIndex::search(std::string_view query, int limit,
                                           const std::string& userID, const std::string& tenantID,
                                           const std::vector<std::string>& roles,
                                           const std::vector<std::string>& teams) const {
  const std::vector<std::string> terms = filterStopWords(tokenize(query));
  if (terms.empty() || limit <= 0) return {};

  std::vector<std::pair<std::string, double>> weighted;
  std::unordered_set<std::string> seen;
  for (const auto& t : terms) {
    // The query's own words are entered first at full weight, so a synonym that repeats one of
    // them neither lowers nor doubles it.
    if (seen.insert(t).second) weighted.emplace_back(t, 1.0);
  }
  if (policy_.enable_query_expansion && !policy_.domain_synonyms.empty()) {
    // Loops over the original terms and not the growing list, so synonyms are not expanded in
    // turn. Synonym keys must be in the lower-case form that tokenize produces.
    for (const auto& t : terms) {
      auto it = policy_.domain_synonyms.find(t);
      if (it == policy_.domain_synonyms.end()) continue;
      for (const auto& phrase : it->second) {
        for (auto& e : filterStopWords(tokenize(phrase))) {
          if (seen.insert(e).second) weighted.emplace_back(std::move(e), 0.65);
        }
      }
    }
  }
  std::vector<Trigram> qTrigrams;
  addTokenTrigrams(&qTrigrams, terms, policy_.fuzzy_trigram_min_len);
  finishTrigramSet(&qTrigrams);
  Vec qVec{};
  std::vector<std::pair<uint32_t, double>> qTerms;
  for (const auto& [t, w] : weighted) {
    addWeightedTokenToVec(&qVec, t, w);
    if (auto id = termID(t)) qTerms.emplace_back(*id, w);
  }
  normalizeVec(&qVec);
  const HistoricalIntent intent = detectHistoricalIntent(query, refNow_, policy_);

  const EvalPrincipal principal{userID, tenantID, roles, teams};
  const size_t n = docs_.size();
  std::vector<char> readable(n, 0);
  std::unordered_map<std::string_view, size_t> readableByID;
  std::vector<double> rawBM25(n, 0);
  std::vector<scoredEntry> bm25, trigram, vector;
  for (size_t i = 0; i < n; ++i) {
    const indexedDoc& d = docs_[i];
    // The access check comes before scoring, so an unreadable document enters none of the ranked
    // lists, nor the lookup through which parents and replacements are found.
    if (!CanPrincipalRead(principal, *d.doc)) continue;
    readable[i] = 1;
    readableByID.emplace(d.doc->ID, i);
    const double b = scoreBM25(d, qTerms);
    if (b > 0) {
      bm25.push_back({d.doc->ID, b, i});
      rawBM25[i] = b;
    }
    if (!qTrigrams.empty() && !d.allTrigrams.empty()) {
      const double t = scoreTrigrams(qTrigrams, d.allTrigrams);
      // Fusion credits every listed entry for its rank alone, so the cutoffs here and for vectors
      // keep faint matches from collecting that credit.
      if (t >= 0.14) trigram.push_back({d.doc->ID, t, i});
    }
    double best = std::max(0.0, cosineSim(qVec, d.docVec));
    for (const auto& c : d.chunks) best = std::max(best, cosineSim(qVec, c.vec));
    if (best >= 0.12) vector.push_back({d.doc->ID, best, i});
  }

  const double k = policy_.rrf_k;
  // The credit of first place in rank fusion. Scaling the score part by it puts both parts on one
  // scale.
  const double R = 1 / (1 + k);
  std::vector<double> fused(n, 0);
  // Blends score relative to the best with reciprocal rank. For k = 35, weight 1 and share 0.55,
  // the top entry gets 1/36 = 0.0278, and a second entry with half its score gets 0.55 * 0.5 / 36
  // + 0.45 / 37 = 0.0198.
  auto fuse = [&](std::vector<scoredEntry>& list, double weight, double share) {
    sortScored(&list);
    if (list.empty()) return 0.0;
    const double max = list.front().score;
    if (max <= 0) return max;
    for (size_t r = 0; r < list.size(); ++r) {
      fused[list[r].index] += weight * (share * (list[r].score / max) * R +
                                        (1 - share) / (static_cast<double>(r + 1) + k));
    }
    return max;
  };
  const double bm25Max = fuse(bm25, 1.0, 0.55);
  if (policy_.trigram_weight > 0) fuse(trigram, policy_.trigram_weight, 0.6);
  if (policy_.vector_weight > 0) fuse(vector, policy_.vector_weight, 0.6);

  // Boosts read this copy and write to fused, so the outcome does not depend on document order and
  // one boost does not feed another.
  const std::vector<double> snapshot = fused;
  std::unordered_map<std::string_view, double> threadMax;
  for (size_t i = 0; i < n; ++i) {
    const std::string& thread = docs_[i].doc->ThreadID;
    if (!readable[i] || thread.empty() || snapshot[i] <= 0) continue;
    double& m = threadMax[thread];
    m = std::max(m, snapshot[i]);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!readable[i]) continue;
    const EvalDocument& doc = *docs_[i].doc;
    if (policy_.parent_attachment_boost > 0 && !doc.ParentID.empty()) {
      auto p = readableByID.find(doc.ParentID);
      if (p != readableByID.end()) {
        const double v = snapshot[p->second];
        const double g = bm25Max > 0 ? rawBM25[p->second] / bm25Max : 0;
        // The parent must itself reach 45% of the best BM25 score, so one that matched only
        // through trigrams or vectors lifts no attachments.
        if (v > 0 && g >= 0.45) {
          // An attachment without a match of its own can still enter the results here, at 0.4
          // instead of 1.05. With a parent score of 0.02 and a boost of 1.1 it gains 0.0088,
          // against 0.0231 for one that matched.
          fused[i] += v * policy_.parent_attachment_boost * (snapshot[i] > 0 ? 1.05 : 0.4);
        }
      }
    }
    if (policy_.thread_group_boost > 0 && !doc.ThreadID.empty()) {
      auto t = threadMax.find(doc.ThreadID);
      // Unlike the parent boost, this needs a match of the document's own, so a thread does not
      // pull in its unrelated messages.
      if (t != threadMax.end() && t->second > 0 && snapshot[i] > 0) {
        fused[i] += t->second * policy_.thread_group_boost * 0.2;
      }
    }
  }

  const int64_t nowYear = yearOf(refNow_);
  std::vector<scoredEntry> final;
  for (size_t i = 0; i < n; ++i) {
    if (!readable[i] || fused[i] <= 0) continue;
    const EvalDocument& doc = *docs_[i].doc;
    const double hours =
        std::chrono::duration<double, std::ratio<3600>>(refNow_ - doc.UpdatedAt).count();
    // An update time after the reference date counts as age zero; a negative age would push
    // recency above 1.
    const double age = std::max(0.0, hours / 24);
    // Falls from 1 towards a floor of 0.25, so old documents sink but do not vanish. At exactly
    // one half-life the factor is 0.625.
    double recency = 0.25 + 0.75 * std::pow(0.5, age / policy_.recency_half_life_days);
    if (intent.historical && policy_.enable_historical_intent) {
      // Shrinks the age penalty for questions about the past: scale 0 removes it, 1 keeps it, and
      // 0.5 turns 0.625 into 0.8125.
      recency = 1 - (1 - recency) * policy_.historical_recency_scale;
      if (intent.targetYear > 0) {
        const int64_t created = yearOf(doc.CreatedAt);
        if (created == intent.targetYear) {
          recency *= 1.3;
        } else if (created - intent.targetYear == 1 || intent.targetYear - created == 1) {
          recency *= 1.08;
        } else if (created >= nowYear - 1) {
          recency *= 0.7;
        }
      }
    }
    double score = policy_.SourcePrior(doc.SourceKind) * recency * fused[i];
    // The penalty applies only if this user can read the replacement; otherwise the old version
    // may be the only one they can find.
    if (!doc.SupersededByID.empty() && readableByID.contains(doc.SupersededByID)) score *= 0.3;
    final.push_back({doc.ID, score, i});
  }
  sortScored(&final);
  // The cut comes after the final sort. The limit is known to be positive from the check at the
  // top, so the conversion to an unsigned size cannot wrap.
  if (final.size() > static_cast<size_t>(limit)) final.resize(static_cast<size_t>(limit));
  std::vector<SearchHit> hits;
  hits.reserve(final.size());
  for (const auto& e : final) {
    const EvalDocument& doc = *docs_[e.index].doc;
    // Scores are rounded only now, so rounding cannot create ties that change the order. The last
    // field reports any named replacement, even one that caused no penalty because the user cannot
    // read it.
    hits.push_back({doc.ID, round4(e.score), doc.CitationReceipt, doc.SourceKind, doc.Title,
                    yearOf(doc.CreatedAt), !doc.SupersededByID.empty()});
  }
  return hits;
}

}  // namespace tessaron::searchdojo

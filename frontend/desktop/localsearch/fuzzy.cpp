// Approximate matching: bounded edit distance, trigram Dice similarity, and the metadata score
// of the entity channel.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace tessaron::localsearch {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison. An empty string counts as ASCII.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Reserving one slot per byte is enough because the loop moves on at least one byte per code
// point; len starts at 1 for each call.
std::u32string decodeRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    out.push_back(core::DecodeRune(s.substr(i), &len));
    i += len;
  }
  return out;
}

constexpr size_t kFixedCells = 64;

// Levenshtein distance over two rolling rows, with b along the row. A result of at most k is
// exact. A larger one only means "too far": it may be k + 1 from an early exit or the real
// distance, so callers compare with <= k, never with == k + 1. k must not be negative, since the
// length test casts it to size_t.
template <typename Unit>
int boundedDistance(const Unit* a, size_t la, const Unit* b, size_t lb, int k) {
  size_t diff = la > lb ? la - lb : lb - la;
  // Each insertion or deletion changes the length by one, so the length difference is a lower
  // bound on the distance. It also keeps the two returns below within k.
  if (diff > static_cast<size_t>(k)) return k + 1;
  if (la == 0) return static_cast<int>(lb);
  if (lb == 0) return static_cast<int>(la);
  const size_t cells = lb + 1;
  std::array<int, kFixedCells> fixedPrev{}, fixedCur{};
  std::vector<int> heapPrev, heapCur;
  int* prev = fixedPrev.data();
  int* cur = fixedCur.data();
  // The row has one cell more than b has units, so b up to 63 units long stays on the stack.
  if (cells > kFixedCells) {
    heapPrev.resize(cells);
    heapCur.resize(cells);
    prev = heapPrev.data();
    cur = heapCur.data();
  }
  // Row 0: turning an empty prefix of a into the first j units of b takes j insertions.
  for (size_t j = 0; j < cells; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= la; ++i) {
    cur[0] = static_cast<int>(i);
    int rowMin = cur[0];
    for (size_t j = 1; j < cells; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // In order: match or substitute, insert a unit of b, delete a unit of a.
      int v = std::min({prev[j - 1] + cost, cur[j - 1] + 1, prev[j] + 1});
      cur[j] = v;
      rowMin = std::min(rowMin, v);
    }
    // Every path to the final cell crosses this row and costs never fall along a path, so the
    // result cannot come out below the row's minimum.
    if (rowMin > k) return k + 1;
    std::swap(prev, cur);
  }
  // The swap after the last row left the finished row in prev, not in cur.
  return prev[lb];
}

// Linear merge that counts shared codes. Both lists must be ascending and free of duplicates; a
// code repeated in both would be counted more than once and could push the Dice value above 1.
size_t commonSorted(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
  size_t i = 0, j = 0, n = 0;
  while (i < na && j < nb) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

size_t commonSorted(const RuneTrigramSet& a, const RuneTrigramSet& b) {
  size_t i = 0, j = 0, n = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

// na + nb must not be 0; callers ask only after finding a common trigram. "market" (4 trigrams)
// against "marketing" (7) shares 4, giving 8 / 11.
double dice(size_t common, size_t na, size_t nb) {
  return 2.0 * static_cast<double>(common) / static_cast<double>(na + nb);
}

// Writes the distinct codes of word's windows ascending at dst (room for size - 2 codes) and
// returns their number.
size_t fillSortedASCIITrigrams(std::string_view word, uint32_t* dst) {
  // Also keeps size() - 2 from wrapping around.
  if (word.size() < 3) return 0;
  size_t n = word.size() - 2;
  for (size_t i = 0; i < n; ++i) {
    // Three bytes packed big-endian, so "abc" becomes 0x616263 and numeric order equals byte
    // order.
    uint32_t code = static_cast<uint32_t>(static_cast<unsigned char>(word[i])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(word[i + 1])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(word[i + 2]));
    // Insertion sort: the lists are a handful of codes long.
    size_t j = i;
    while (j > 0 && dst[j - 1] > code) {
      dst[j] = dst[j - 1];
      --j;
    }
    dst[j] = code;
  }
  // n is at least 1 here, so the first code is always kept. "aaaaa" has three equal windows and
  // comes out as one code.
  size_t out = 1;
  for (size_t i = 1; i < n; ++i) {
    if (dst[i] != dst[out - 1]) dst[out++] = dst[i];
  }
  return out;
}

// Whether word was already kept, remembering it when not. Below maxKept words a small table of
// indices into the kept words answers; an unbounded list falls back to a hash set.
class seenWords {
 public:
  // The table size is a power of two, so that mask_ can wrap indices, and at least four times
  // maxKept: 120 words need 480 slots and get 512. With maxKept 0 or above kMaxTabled, mask_ stays
  // 0 and insert uses the hash set.
  explicit seenWords(int maxKept) {
    if (maxKept > 0 && maxKept <= kMaxTabled) {
      size_t n = 16;
      while (n < 4 * static_cast<size_t>(maxKept)) n *= 2;
      mask_ = n - 1;
      std::fill_n(slots_.begin(), n, static_cast<uint16_t>(0));
    }
  }

  // After a true result the caller must append w to kept before the next call: the slot already
  // records the position w is going to have there.
  bool insert(std::string_view w, const std::vector<std::string_view>& kept) {
    if (mask_ == 0) return spill_.insert(w).second;
    uint64_t h = 1469598103934665603ULL;
    for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    // Linear probing. It ends because at most a quarter of the slots fill up, leaving an empty one
    // to stop at.
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == 0) {
        // Stored as index + 1, since 0 marks a free slot.
        slots_[i] = static_cast<uint16_t>(kept.size() + 1);
        return true;
      }
      // Comparing the words themselves means a hash collision costs another probe, not a lost
      // word.
      if (kept[slots_[i] - 1] == w) return false;
    }
  }

 private:
  static constexpr int kMaxTabled = 256;
  size_t mask_ = 0;
  // Left uninitialized on purpose of cost only up to the constructor, which zeroes just the part
  // that mask_ can reach.
  std::array<uint16_t, 4 * kMaxTabled> slots_;
  std::unordered_set<std::string_view> spill_;
};

// Whether some word lies within a few edits of term. Terms under 4 bytes never match, not even an
// identical word, as one edit would change too much of them.
template <typename Word>
bool fuzzyWordMatchIn(std::string_view term, const std::vector<Word>& words) {
  if (term.size() < 4) return false;
  // Measured in bytes: "budget" (6) allows one edit, while "müller" has 6 letters but 7 bytes and
  // allows two.
  const int bound = term.size() <= 6 ? 1 : 2;
  for (const Word& word : words) {
    const std::string_view w(word);
    size_t diff = w.size() > term.size() ? w.size() - term.size() : term.size() - w.size();
    if (diff > static_cast<size_t>(bound)) continue;
    if (levenshteinBounded(term, w, bound) <= bound) return true;
  }
  return false;
}

// Builds the cache in two passes: the first sizes the shared code array, the second writes each
// ASCII word's codes into its own slice. Words with other characters get an entry in runes
// instead. Everything is indexed by position in words, so the cache fits only that list in that
// order.
template <typename Word>
void fillTextTrigrams(const std::vector<Word>& words, TextTrigrams* out) {
  TextTrigrams& c = *out;
  size_t total = 0;
  bool anyNonASCII = false;
  for (const Word& w : words) {
    if (isASCII(w)) {
      if (std::string_view(w).size() >= 3) total += std::string_view(w).size() - 2;
    } else {
      anyNonASCII = true;
    }
  }
  // Sized by windows before duplicates are dropped, so a slice can end in unused cells. Storage
  // may be reused from an earlier text; readers must go by offset and count, not by codes.size().
  c.codes.resize(total);
  c.offset.assign(words.size(), 0);
  c.count.assign(words.size(), 0);
  c.runes.clear();
  if (anyNonASCII) c.runes.resize(words.size());
  size_t at = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w(words[i]);
    if (!isASCII(w)) {
      c.runes[i] = runeTrigrams(w);
      continue;
    }
    if (w.size() < 3) continue;
    c.offset[i] = static_cast<uint32_t>(at);
    c.count[i] = static_cast<uint32_t>(fillSortedASCIITrigrams(w, c.codes.data() + at));
    // Advances by the window count, not the distinct count, to stay in step with the total above.
    at += w.size() - 2;
  }
}

// Highest Dice value between term and one of words; cache must have been built from the same list.
// The two packings are not comparable, so ASCII pairs use the 32-bit codes and pairs with a
// non-ASCII side use the 64-bit rune sets.
template <typename Word>
double bestDiceIn(std::string_view term, const std::vector<Word>& words,
                  const TextTrigrams& cache) {
  if (term.size() < 3) return 0;
  double best = 0;
  if (!isASCII(term)) {
    RuneTrigramSet t = runeTrigrams(term);
    // Three bytes need not be three code points: "日本" is 6 bytes but has no trigram.
    if (t.empty()) return 0;
    for (size_t i = 0; i < words.size(); ++i) {
      if (std::string_view(words[i]).size() < 3) continue;
      RuneTrigramSet built;
      const RuneTrigramSet* w = nullptr;
      // An empty entry is an ASCII word or one too short for a trigram, so its set is built here.
      if (i < cache.runes.size() && !cache.runes[i].empty()) {
        w = &cache.runes[i];
      } else {
        built = runeTrigrams(words[i]);
        w = &built;
      }
      if (w->empty()) continue;
      size_t common = commonSorted(t, *w);
      if (common > 0) best = std::max(best, dice(common, t.size(), w->size()));
    }
    return best;
  }
  // A term's windows fit on the stack; a longer one takes the heap.
  std::array<uint32_t, 64> fixed;
  std::vector<uint32_t> heap;
  uint32_t* t = fixed.data();
  if (term.size() - 2 > fixed.size()) {
    heap.resize(term.size() - 2);
    t = heap.data();
  }
  const size_t nt = fillSortedASCIITrigrams(term, t);
  if (nt == 0) return 0;
  for (size_t i = 0; i < cache.count.size(); ++i) {
    // Zero marks short words and non-ASCII ones; the latter are handled through runes below.
    if (cache.count[i] == 0) continue;
    size_t common = commonSorted(t, nt, cache.codes.data() + cache.offset[i], cache.count[i]);
    if (common > 0) best = std::max(best, dice(common, nt, cache.count[i]));
  }
  if (!cache.runes.empty()) {
    RuneTrigramSet rt = runeTrigrams(term);
    for (const RuneTrigramSet& w : cache.runes) {
      if (w.empty()) continue;
      size_t common = commonSorted(rt, w);
      if (common > 0) best = std::max(best, dice(common, rt.size(), w.size()));
    }
  }
  return best;
}

}  // namespace

// Collects distinct words of at least 3 bytes in order of first appearance, case kept. The views
// do not own their characters, so text must outlive out.
void extractUniqueWordViews(std::string_view text, int maxCount,
                            std::vector<std::string_view>* out) {
  // The scan's own list, kept per thread: the entity channel asks this for hundreds of texts a
  // question.
  thread_local std::vector<std::string_view> scanned;
  scanAlphaNumTokenViews(text, maxCount > 0 ? 2 * maxCount : 0, &scanned);
  out->clear();
  seenWords seen(maxCount);
  // Short words and repeats count towards the 2 × maxCount scanned.
  for (std::string_view w : scanned) {
    if (w.size() >= 3 && seen.insert(w, *out)) {
      out->push_back(w);
      if (maxCount > 0 && static_cast<int>(out->size()) >= maxCount) break;
    }
  }
}

std::vector<std::string> extractUniqueWords(std::string_view text, int maxCount) {
  std::vector<std::string_view> views;
  extractUniqueWordViews(text, maxCount, &views);
  return {views.begin(), views.end()};
}

// Distances count code points: "café" and "cafe" are 1 apart, though their bytes differ by 2. Pure
// ASCII pairs skip the decoding. Treat a result above k only as "too far".
int levenshteinBounded(std::string_view a, std::string_view b, int k) {
  if (isASCII(a) && isASCII(b)) {
    return boundedDistance(a.data(), a.size(), b.data(), b.size(), k);
  }
  std::u32string ra = decodeRunes(a), rb = decodeRunes(b);
  return boundedDistance(ra.data(), ra.size(), rb.data(), rb.size(), k);
}

bool hasFuzzyWordMatch(std::string_view term, const std::vector<std::string>& words) {
  return fuzzyWordMatchIn(term, words);
}

bool hasFuzzyWordViewMatch(std::string_view term, const std::vector<std::string_view>& words) {
  return fuzzyWordMatchIn(term, words);
}

void sortedASCIITrigrams(std::string_view word, std::vector<uint32_t>* out) {
  out->clear();
  if (word.size() < 3) return;
  // Room for every window first, then cut down to the distinct codes.
  out->resize(word.size() - 2);
  out->resize(fillSortedASCIITrigrams(word, out->data()));
}

// Distinct code point trigrams, ascending as commonSorted requires. Each code point takes 21 bits,
// enough for U+10FFFF, so three fit in 63 bits without overlapping.
RuneTrigramSet runeTrigrams(std::string_view word) {
  std::u32string r = decodeRunes(word);
  RuneTrigramSet set;
  if (r.size() < 3) return set;
  set.reserve(r.size() - 2);
  for (size_t i = 0; i + 2 < r.size(); ++i) {
    set.push_back(static_cast<uint64_t>(r[i]) << 42 | static_cast<uint64_t>(r[i + 1]) << 21 |
                  static_cast<uint64_t>(r[i + 2]));
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

TextTrigrams buildTextTrigrams(const std::vector<std::string>& words) {
  TextTrigrams c;
  fillTextTrigrams(words, &c);
  return c;
}

double bestTrigramDiceCached(std::string_view term, const std::vector<std::string>& words,
                             const TextTrigrams& cache) {
  return bestDiceIn(term, words, cache);
}

// Cleans the tokens once so that many texts can be scored with the same terms. Dropped tokens also
// leave the divisor: {"hr", "acme"} against "acme" scores 1, not 0.5.
std::vector<std::string> fuzzyMetaTerms(const std::vector<std::string>& tokens) {
  std::vector<std::string> terms;
  for (const std::string& token : tokens) {
    std::string term = sanitizeFTSTerm(token);
    if (term.size() >= 3) terms.push_back(std::move(term));
  }
  return terms;
}

// Mean over the terms of the best credit each one earns: 1 as a substring, 0.85 for a near word,
// otherwise its Dice value from 0.45 up, or nothing. {"acmee", "budget"} against "acme corp" gives
// (0.85 + 0) / 2 = 0.425.
double fuzzyMetaSimilarityOfTerms(const std::vector<std::string>& terms, std::string_view text) {
  if (terms.empty() || text.empty()) return 0;
  // Built on the first term that needs them, then shared by the later ones; their storage is
  // kept per thread, as the entity channel scores hundreds of texts a question.
  thread_local std::vector<std::string_view> words;
  thread_local TextTrigrams trigrams;
  // These flags must start false on each call: the per-thread lists still hold the previous text's
  // words, whose views may no longer point at live memory.
  bool wordsBuilt = false, trigramsBuilt = false;
  double sum = 0;
  for (const std::string& term : terms) {
    if (text.find(term) != std::string_view::npos) {
      sum += 1;
      continue;
    }
    if (!wordsBuilt) {
      extractUniqueWordViews(text, 120, &words);
      wordsBuilt = true;
    }
    if (hasFuzzyWordViewMatch(term, words)) {
      sum += 0.85;
      continue;
    }
    if (!trigramsBuilt) {
      fillTextTrigrams(words, &trigrams);
      trigramsBuilt = true;
    }
    double d = bestDiceIn(term, words, trigrams);
    // "zzzzabc" and "abcyyyy" share one of 5 trigrams each, 2 / 10 = 0.2, and earn nothing.
    if (d >= 0.45) sum += d;
  }
  return sum / static_cast<double>(terms.size());
}

double computeFuzzyMetaSimilarity(const std::vector<std::string>& tokens, std::string_view text) {
  if (tokens.empty() || text.empty()) return 0;
  return fuzzyMetaSimilarityOfTerms(fuzzyMetaTerms(tokens), text);
}

// Counts list entries, not occurrences: a repeated term counts again, and an empty one is found in
// any text.
int countMatchedInText(const std::vector<std::string>& terms, std::string_view text) {
  int n = 0;
  for (const std::string& t : terms) {
    if (text.find(t) != std::string_view::npos) ++n;
  }
  return n;
}

// False for an empty list, but an empty phrase matches every text, even an empty one.
bool containsAnySubstring(std::string_view text, const std::vector<std::string>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const std::string& p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace tessaron::localsearch

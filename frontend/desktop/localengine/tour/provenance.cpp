// The tour's provenance index and the model upgrade of the tour. The index holds every file,
// amount, percentage, number, person, meeting and channel of the run; a model text goes into
// the tour only when each such thing it names is in there.
#include "frontend/desktop/localengine/tour/provenance.h"

#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {

namespace {

struct Patterns {
  re2::RE2 file{R"(((?i)\b[a-z0-9][a-z0-9._-]{0,80}\.(?:xlsx|xlsm|xls|csv|tsv|pdf|docx|doc)\b))"};
  re2::RE2 money{R"([$€£]\s*(\d[\d,]*(?:\.\d+)?)\s*([kKmMbB])?\b)"};
  re2::RE2 percent{R"(\b(\d[\d,]*(?:\.\d+)?)%)"};
  re2::RE2 number{R"(\b(\d+(?:,\d{3})*(?:\.\d+)?)([kKmMbB])?\b)"};
  re2::RE2 greeting{R"(\b(?:Hi|Hello|Hey|Dear)\s+([A-Z][a-z]{1,20}(?:\s+[A-Z][a-z]{1,20})?)\b)"};
  re2::RE2 possessive{R"(\b([A-Z][a-z]{2,20}(?:\s+[A-Z][a-z]{2,20})?)['’]s\b)"};
  re2::RE2 preposition{
      R"(\b(?:to|from|for|with|cc|copying|against|per)\s+([A-Z][a-z]{2,20}(?:\s+[A-Z][a-z]{2,20})?)\b)"};
  re2::RE2 twoWords{R"(\b([A-Z][a-z]{2,18}\s+[A-Z][a-z]{2,18})\b)"};
};

const Patterns& P() {
  static const Patterns* p = new Patterns();
  return *p;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls fn with the captured groups of every match, left to right. Matching from an offset of
// the whole text keeps \b looking at the byte before the offset.
template <typename Fn>
void ForEachMatch(const re2::RE2& re, std::string_view text, Fn&& fn) {
  constexpr int kMax = 3;
  const int groups = std::min(re.NumberOfCapturingGroups(), kMax - 1);
  re2::StringPiece sub[kMax];
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, sub, groups + 1)) {
    std::string_view g[kMax];
    for (int i = 0; i <= groups; ++i) g[i] = std::string_view(sub[i].data(), sub[i].size());
    if (!fn(g)) return;
    size_t end = static_cast<size_t>(sub[0].data() - text.data()) + sub[0].size();
    pos = sub[0].empty() ? end + 1 : end;
  }
}

// Cheap tests that let a text skip the patterns that cannot match it.
bool HasDigit(std::string_view s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

std::string Two(double v) {
  // Whole values, the common case in transcripts, are written without the formatter.
  if (std::fabs(v) < 9.0e15 && v == std::trunc(v)) {
    long long n = static_cast<long long>(v);
    std::string out = std::signbit(v) && n == 0 ? "-0" : std::to_string(n);
    out += ".00";
    return out;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", v);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
    // Values this large print more digits than the buffer; print them whole.
    std::string big(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.2f", v);
    big.resize(big.size() - 1);
    return big;
  }
  return std::string(buf, static_cast<size_t>(n));
}

// Halves away from zero, as std::round does.
double RoundTo(double v, double unit) { return std::round(v / unit) * unit; }
double RoundTenths(double v) { return std::round(v * 10) / 10; }

std::string Lower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// core::ToLower maps rune by rune, so ASCII bytes (never part of a longer sequence) can be
// lowered in place and only the runs of other bytes need the Unicode mapping.
void AppendLower(std::string* out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i > start) {
      size_t at = out->size();
      out->append(s.data() + start, i - start);
      for (char* c = out->data() + at; c != out->data() + out->size(); ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c + 32);
      }
    }
    start = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) ++i;
    if (i > start) *out += core::ToLower(s.substr(start, i - start));
  }
}

bool IsWordByte(unsigned char c) { return IsAsciiAlnum(c) || c == '_'; }

// The classes of the 64 bytes at p, bit i for byte i.
struct ByteBits {
  uint64_t alnum = 0;       // ASCII letters and digits
  uint64_t digit = 0;       // digits
  uint64_t underscore = 0;  // '_'
  uint64_t high = 0;        // bytes that are not ASCII
  uint64_t dollar = 0;      // '$'
  uint64_t percent = 0;     // '%'
  uint64_t dot = 0;         // '.'
};

ByteBits ClassBits(const unsigned char* p) {
  ByteBits b;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // Signed compares: bytes from 0x80 on are negative and fall outside both ranges.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const auto lane = [](__m128i m) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m)));
    };
    b.alnum |= lane(_mm_or_si128(letter, digit)) << (16 * k);
    b.digit |= lane(digit) << (16 * k);
    b.underscore |= lane(_mm_cmpeq_epi8(v, _mm_set1_epi8('_'))) << (16 * k);
    b.high |= lane(v) << (16 * k);
    b.dollar |= lane(_mm_cmpeq_epi8(v, _mm_set1_epi8('$'))) << (16 * k);
    b.percent |= lane(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))) << (16 * k);
    b.dot |= lane(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    b.alnum |= static_cast<uint64_t>(IsAsciiAlnum(p[k])) << k;
    b.digit |= static_cast<uint64_t>(p[k] >= '0' && p[k] <= '9') << k;
    b.underscore |= static_cast<uint64_t>(p[k] == '_') << k;
    b.high |= static_cast<uint64_t>(p[k] >= 0x80) << k;
    b.dollar |= static_cast<uint64_t>(p[k] == '$') << k;
    b.percent |= static_cast<uint64_t>(p[k] == '%') << k;
    b.dot |= static_cast<uint64_t>(p[k] == '.') << k;
  }
#endif
  return b;
}

// Calls fn(block, base) for each 64 bytes of s, the last ones padded with zero bytes (which are
// of no class); false from fn stops.
template <typename Fn>
void ForEachBlock(std::string_view s, Fn&& fn) {
  const auto* const data = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char tail[64];
  for (size_t base = 0; base < s.size(); base += 64) {
    const unsigned char* block = data + base;
    if (s.size() - base < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, s.size() - base);
      block = tail;
    }
    if (!fn(ClassBits(block), base)) return;
  }
}

// The places where a number can begin: a digit after a byte that is not a word byte.
void NumberStarts(std::string_view s, std::vector<size_t>* out) {
  out->clear();
  bool wordBefore = false;
  ForEachBlock(s, [&](const ByteBits& b, size_t base) {
    const uint64_t word = b.alnum | b.underscore;
    uint64_t starts = b.digit & ~((word << 1) | (wordBefore ? 1 : 0));
    while (starts != 0) {
      out->push_back(base + static_cast<size_t>(__builtin_ctzll(starts)));
      starts &= starts - 1;
    }
    wordBefore = (word >> 63) != 0;
    return true;
  });
}

bool IsLowerAsciiWord(std::string_view s, size_t minLen, size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// The matches of a pattern that can only begin on a digit after a word boundary, found by
// trying the pattern anchored at each such place in turn: the same matches, left to right, as
// a search over the whole text, without scanning the text with the pattern.
// prefilter(text, p, g) answers false when no match can begin at p; it may also fill the
// match itself into g (g[0] not empty) when it is plain enough to see without the pattern.
template <typename Pre, typename Fn>
void ForEachNumberStart(const re2::RE2& re, std::string_view text,
                        const std::vector<size_t>& starts, Pre&& prefilter, Fn&& fn) {
  re2::StringPiece sub[3];
  re2::StringPiece whole(text.data(), text.size());
  const int groups = std::min(re.NumberOfCapturingGroups(), 2);
  size_t pos = 0;
  for (const size_t at : starts) {
    const size_t p = at;
    if (p < pos) continue;
    std::string_view g[3];
    if (!prefilter(text, p, g)) continue;
    if (g[0].empty()) {
      if (!re.Match(whole, p, text.size(), re2::RE2::ANCHOR_START, sub, groups + 1)) continue;
      for (int i = 0; i <= groups; ++i) g[i] = std::string_view(sub[i].data(), sub[i].size());
      sub[0] = re2::StringPiece(g[0].data(), g[0].size());
    } else {
      sub[0] = re2::StringPiece(g[0].data(), g[0].size());
    }
    if (!fn(g)) return;
    pos = p + sub[0].size();
    if (sub[0].empty()) pos = p + 1;
  }
}

bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsScaleLetter(char c) {
  switch (c) {
    case 'k':
    case 'K':
    case 'm':
    case 'M':
    case 'b':
    case 'B':
      return true;
  }
  return false;
}

// A run of digits, perhaps with a fraction and a scale letter, that a word boundary follows is
// the whole number match there (the pattern's greedy choices all hold). A comma after the
// digits, or a word byte where the boundary should be, may make the pattern give back digits:
// those are left to it.
bool PlainNumberAt(std::string_view text, size_t p, std::string_view* g) {
  const size_t n = text.size();
  size_t e = p;
  while (e < n && text[e] >= '0' && text[e] <= '9') ++e;
  if (e < n && text[e] == ',') return true;
  size_t f = e;
  if (f + 1 < n && text[f] == '.' && text[f + 1] >= '0' && text[f + 1] <= '9') {
    f += 1;
    while (f < n && text[f] >= '0' && text[f] <= '9') ++f;
  }
  auto boundaryAt = [&](size_t i) {
    return i >= n || !IsWordByte(static_cast<unsigned char>(text[i]));
  };
  g[1] = text.substr(p, f - p);
  if (f < n && IsScaleLetter(text[f]) && boundaryAt(f + 1)) {
    g[0] = text.substr(p, f + 1 - p);
    g[2] = text.substr(f, 1);
    return true;
  }
  if (!boundaryAt(f)) {
    g[1] = std::string_view();
    return true;
  }
  g[0] = g[1];
  g[2] = std::string_view();
  return true;
}

// A percentage is decided by hand: the sign must follow the greedy run of digits and commas,
// or its fraction; giving back digits only puts a digit or a comma before where the sign
// would have to be.
bool PercentAt(std::string_view text, size_t p, std::string_view* g) {
  const size_t n = text.size();
  size_t e = p;
  while (e < n && ((text[e] >= '0' && text[e] <= '9') || text[e] == ',')) ++e;
  size_t f = e;
  if (f + 1 < n && text[f] == '.' && text[f + 1] >= '0' && text[f + 1] <= '9') {
    f += 1;
    while (f < n && text[f] >= '0' && text[f] <= '9') ++f;
  }
  if (f >= n || text[f] != '%') return false;
  g[0] = text.substr(p, f + 1 - p);
  g[1] = text.substr(p, f - p);
  g[2] = std::string_view();
  return true;
}

enum class HandMatch { kNone, kFound, kUndecided };

// The money pattern's match at a sign of signLen bytes at p, decided by hand where the
// pattern's choices are plain: greedy digits and fraction, the spaces, a scale letter only
// where a word boundary follows it. A number ending on a comma, or a word byte right after
// the number, would make the pattern give back digits: those are left to it.
HandMatch MoneyAt(std::string_view text, size_t p, size_t signLen, std::string_view* g) {
  const size_t n = text.size();
  size_t i = p + signLen;
  while (i < n && IsPatternSpace(text[i])) ++i;
  if (i >= n || !IsDigit(text[i])) return HandMatch::kNone;
  const size_t ds = i;
  size_t e = i;
  while (e < n && (IsDigit(text[e]) || text[e] == ',')) ++e;
  if (text[e - 1] == ',') return HandMatch::kUndecided;
  if (e + 1 < n && text[e] == '.' && IsDigit(text[e + 1])) {
    e += 1;
    while (e < n && IsDigit(text[e])) ++e;
  }
  size_t f = e;
  while (f < n && IsPatternSpace(text[f])) ++f;
  g[1] = text.substr(ds, e - ds);
  if (f < n && IsScaleLetter(text[f]) &&
      (f + 1 == n || !IsWordByte(static_cast<unsigned char>(text[f + 1])))) {
    g[0] = text.substr(p, f + 1 - p);
    g[2] = text.substr(f, 1);
    return HandMatch::kFound;
  }
  g[2] = std::string_view();
  if (f > e) {
    // After spaces the boundary holds before a word byte; otherwise right after the digits.
    const bool wordNext = f < n && IsWordByte(static_cast<unsigned char>(text[f]));
    g[0] = text.substr(p, (wordNext ? f : e) - p);
    return HandMatch::kFound;
  }
  if (e < n && IsWordByte(static_cast<unsigned char>(text[e]))) return HandMatch::kUndecided;
  g[0] = text.substr(p, e - p);
  return HandMatch::kFound;
}

// The currency signs of s in order, each as its place and length: the money pattern can only
// begin on one.
using SignPlaces = std::vector<std::pair<size_t, size_t>>;

// The sign that may begin at i: "$" when s[i] is '$', or the euro or pound sign when s[i] is
// their first byte; 0 otherwise.
size_t SignLengthAt(std::string_view s, size_t i) {
  if (s[i] == '$') return 1;
  if (s.compare(i, 3, "\xE2\x82\xAC") == 0) return 3;  // €
  if (s.compare(i, 2, "\xC2\xA3") == 0) return 2;      // £
  return 0;
}

void FindMoneySigns(std::string_view text, SignPlaces* signs) {
  signs->clear();
  for (std::string_view sign : {"$", "\xE2\x82\xAC", "\xC2\xA3"}) {  // $ € £
    for (size_t at = text.find(sign); at != std::string_view::npos; at = text.find(sign, at + 1)) {
      signs->emplace_back(at, sign.size());
    }
  }
  std::sort(signs->begin(), signs->end());
}

// The same for the money pattern, trying only the places of its signs.
template <typename Fn>
void ForEachMoneyStart(const re2::RE2& re, std::string_view text, const SignPlaces& signs,
                       Fn&& fn) {
  re2::StringPiece sub[3];
  re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  for (const auto& [p, len] : signs) {
    if (p < pos) continue;
    std::string_view g[3];
    const HandMatch hand = MoneyAt(text, p, len, g);
    if (hand == HandMatch::kNone) continue;
    if (hand == HandMatch::kUndecided) {
      if (!re.Match(whole, p, text.size(), re2::RE2::ANCHOR_START, sub, 3)) continue;
      for (int i = 0; i < 3; ++i) g[i] = std::string_view(sub[i].data(), sub[i].size());
    }
    if (!fn(g)) return;
    pos = p + g[0].size();
  }
}

// Whether one of the file extensions follows the dot at s[at], in any letter case.
bool ExtensionAfterDot(std::string_view s, size_t at) {
  if (at + 3 >= s.size()) return false;  // every extension has three letters at least
  char a = static_cast<char>(s[at + 1] | 0x20), b = static_cast<char>(s[at + 2] | 0x20),
       c = static_cast<char>(s[at + 3] | 0x20);
  return (a == 'x' && b == 'l' && c == 's') || (a == 'c' && b == 's' && c == 'v') ||
         (a == 't' && b == 's' && c == 'v') || (a == 'p' && b == 'd' && c == 'f') ||
         (a == 'd' && b == 'o' && c == 'c');
}

// Whether the text holds one of the file extensions after a dot: without one the file-name
// pattern cannot match.
bool MayHoldFileName(std::string_view s) {
  for (size_t at = s.find('.'); at != std::string_view::npos; at = s.find('.', at + 1)) {
    if (ExtensionAfterDot(s, at)) return true;
  }
  return false;
}

std::string WithoutCommas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ',') out.push_back(c);
  }
  return out;
}

// The raw token with its scale letter, lower-cased: both are ASCII (digits, a full stop, one
// letter), so lowering is a byte operation.
std::string TokenKey(std::string_view token, std::string_view scale) {
  std::string out(token);
  out.append(scale);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool IsSkippedDigit(std::string_view token, std::string_view scale) {
  return token.size() == 1 && token[0] >= '0' && token[0] <= '9' && scale.empty();
}

bool PersonTrimByte(char c) {
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '\'':
    case ',':
    case '.':
    case ';':
    case ':':
    case '(':
    case ')':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

uint64_t FlatStringSet::Hash(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0x94d049bb133111ebull;
  return h ^ (h >> 29);
}

uint64_t FlatStringSet::Head(std::string_view s) {
  uint64_t w = 0;
  std::memcpy(&w, s.data(), std::min<size_t>(s.size(), 8));
  return w;
}

uint32_t FlatStringSet::Find(std::string_view s, uint64_t h) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = Tag(h, s.size());
  const uint64_t head = Head(s);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.item == 0) return kNone;
    if (slot.tag != tag || slot.head != head) continue;
    // The tag carries the length up to 31, so a word of at most eight bytes is equal here.
    if (s.size() <= 8 || items_[slot.item - 1] == s) return slot.item - 1;
  }
}

void FlatStringSet::Place(const Slot& slot, uint64_t h) {
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].item != 0) i = (i + 1) & mask;
  slots_[i] = slot;
}

void FlatStringSet::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  for (const Slot& slot : old) {
    if (slot.item != 0) Place(slot, Hash(items_[slot.item - 1]));
  }
}

bool FlatStringSet::insert(std::string_view s) {
  const uint64_t h = Hash(s);
  if (Find(s, h) != kNone) return false;
  if ((items_.size() + 1) * 2 > slots_.size()) Grow();
  items_.emplace_back(s);
  Place(Slot{Head(s), Tag(h, s.size()), static_cast<uint32_t>(items_.size())}, h);
  return true;
}

static std::optional<double> parseMagnitudeValue(std::string_view number, std::string_view scale) {
  std::string digits = WithoutCommas(core::TrimSpace(number));
  if (digits.empty()) return std::nullopt;
  std::string_view s = digits;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  // Only a single letter scales, so only a one-byte scale needs looking at.
  std::string_view sc = core::TrimSpace(scale);
  char letter = '\0';
  if (sc.size() == 1) {
    letter = static_cast<char>(sc[0] >= 'A' && sc[0] <= 'Z' ? sc[0] + 32 : sc[0]);
  } else if (!sc.empty()) {
    std::string lowered = core::ToLower(sc);  // a letter that lowers to one ("K", Kelvin)
    if (lowered.size() == 1) letter = lowered[0];
  }
  if (letter == 'k') {
    v *= 1e3;
  } else if (letter == 'm') {
    v *= 1e6;
  } else if (letter == 'b') {
    v *= 1e9;
  }
  // A huge value scaled up can overflow; it has no key any more than an unscaled one would.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<MagnitudeKey> parseMagnitudeKey(std::string_view number, std::string_view scale) {
  auto v = parseMagnitudeValue(number, scale);
  if (!v) return std::nullopt;
  return MagnitudeKey{Two(*v), *v};
}

bool TourProvenanceIndex::mayBeAsked(double x) const {
  if (!limited_) return true;
  // A key is x printed to two places, so an asked key's value lies within half a cent of x
  // (give or take the last bits of a huge value): anything farther cannot print as it.
  for (const double a : askedValues_) {
    if (std::fabs(x - a) <= std::max(0.01, std::fabs(a) * 1e-9)) return true;
  }
  return false;
}

void TourProvenanceIndex::registerMagnitude(Set* set, double x) {
  if (!std::isfinite(x)) return;
  auto both = [&](double v) {
    if (!mayBeAsked(v)) return;
    std::string k = Two(v);
    if (!keepsKey(k)) return;
    set->insert(k);
    knownNumbers.insert(k);
  };
  both(x);
  if (std::fabs(x) >= 1000) {
    both(RoundTo(x, 1000));
    both(RoundTo(x, 100));
  }
}

void TourProvenanceIndex::indexText(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty()) return;
  const Patterns& p = P();
  // registerText may have found the places of interest while splitting the text into words.
  const bool marked = marksReady_;
  marksReady_ = false;
  if (marked ? fileNameSeen_ : MayHoldFileName(text)) {
    ForEachMatch(p.file, text, [&](std::string_view* g) {
      std::string base = core::ToLower(cleanBaseFileName(g[1]));
      if (!base.empty()) knownFiles.insert(std::move(base));
      return true;
    });
  }
  if (!numbersAsked_) return;
  bool percent = false;
  if (marked) {
    percent = percentSeen_;
  } else {
    if (!HasDigit(text)) return;
    NumberStarts(text, &numberStarts_);
    FindMoneySigns(text, &moneySigns_);
    percent = text.find('%') != std::string_view::npos;
  }
  // Every match of the three patterns begins on a digit after a byte that is not a word byte,
  // or on a sign with such a digit after it and the spaces.
  if (numberStarts_.empty()) return;
  ForEachMoneyStart(p.money, text, moneySigns_, [&](std::string_view* g) {
    if (auto v = parseMagnitudeValue(g[1], g[2])) registerMagnitude(&knownCurrencyMags, *v);
    return true;
  });
  if (percent) {
    ForEachNumberStart(p.percent, text, numberStarts_, PercentAt, [&](std::string_view* g) {
      if (auto v = parseMagnitudeValue(g[1], "")) {
        auto add = [&](Set* set, double x) {
          if (mayBeAsked(x)) addKey(set, Two(x));
        };
        add(&knownPercentMags, *v);
        add(&knownPercentMags, RoundTenths(*v));
        add(&knownPercentMags, std::round(*v));
        add(&knownNumbers, *v);
      }
      return true;
    });
  }
  ForEachNumberStart(p.number, text, numberStarts_, PlainNumberAt, [&](std::string_view* g) {
    if (limited_ && g[2].empty() && addPlainInteger(g[1])) return true;
    std::string token = WithoutCommas(g[1]);
    if (IsSkippedDigit(token, g[2])) return true;
    if (auto v = parseMagnitudeValue(g[1], g[2])) {
      if (mayBeAsked(*v)) addKey(&knownNumbers, Two(*v));
      if (std::fabs(*v) >= 1000 && mayBeAsked(RoundTo(*v, 1000))) {
        addKey(&knownNumbers, Two(RoundTo(*v, 1000)));
      }
    }
    addKey(&knownNumbers, TokenKey(token, g[2]));
    return true;
  });
}

void TourProvenanceIndex::indexPerson(std::string_view raw) {
  std::string text = cleanHumanSender(raw);
  if (text.empty()) return;
  auto add = [&](std::string s) {
    if (!s.empty()) knownPeople.insert(std::move(s));
  };
  if (auto id = parsePersonIdentity(text)) {
    std::string display = core::ToLower(id->display);
    add(display);
    for (std::string_view w : Fields(display)) {
      if (w.size() >= 2) add(std::string(w));
    }
    add(core::ToLower(id->email));
    std::string local = core::ToLower(id->local);
    add(local);
    for (char& c : local) {
      if (c == '.' || c == '_' || c == '-') c = ' ';
    }
    for (std::string_view w : Fields(local)) {
      if (w.size() >= 2) add(std::string(w));
    }
  }
  std::string lowered = core::ToLower(text);
  for (std::string_view w : Fields(lowered)) {
    while (!w.empty() && PersonTrimByte(w.front())) w.remove_prefix(1);
    while (!w.empty() && PersonTrimByte(w.back())) w.remove_suffix(1);
    if (w.size() >= 2 && w.find('@') == std::string_view::npos) add(std::string(w));
  }
}

void TourProvenanceIndex::addRuns(std::string_view lowered) {
  size_t i = 0;
  const size_t n = lowered.size();
  while (i < n) {
    while (i < n && !IsAsciiAlnum(static_cast<unsigned char>(lowered[i]))) ++i;
    size_t start = i;
    bool letters = true;
    while (i < n && IsAsciiAlnum(static_cast<unsigned char>(lowered[i]))) {
      letters = letters && lowered[i] >= 'a';
      ++i;
    }
    if (letters && i - start >= kMinSetWord && i - start <= kMaxSetWord) {
      std::string_view run = lowered.substr(start, i - start);
      if (!limited_ || askedWords_.count(run) > 0) corpusRuns_.insert(run);
    }
  }
}

void TourProvenanceIndex::registerText(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty()) return;
  if (keepCorpus_) {
    corpusLower_ += ' ';
    const size_t start = corpusLower_.size();
    AppendLower(&corpusLower_, text);
    addRuns(std::string_view(corpusLower_).substr(start));
  } else {
    // Runs never cross texts (the corpus puts a space between them), so each text is split on
    // its own. Lowering other bytes can make ASCII letters (the Kelvin sign), so only an ASCII
    // text is split as it is. The same pass notes where numbers and signs are, for indexText.
    const bool words = corpusRuns_.size() < askedWords_.size();
    if ((words || numbersAsked_) && !addAskedRuns(text, false, words, numbersAsked_) && words) {
      scratch_.clear();
      AppendLower(&scratch_, text);
      addAskedRuns(scratch_, true, true, false);
    }
  }
  indexText(text);
}

bool TourProvenanceIndex::addAskedRuns(std::string_view s, bool lowered, bool words, bool marks) {
  const auto* const data = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  char buf[kMaxSetWord];
  // Checks one maximal run of ASCII letters and digits; true once every asked word is found.
  auto run = [&](size_t start, size_t end) __attribute__((always_inline)) {
    const size_t len = end - start;
    if (len < kMinSetWord || len > kMaxSetWord) return false;
    // Setting bit 5 lowers an ASCII letter; the shapes of the words still unfound spare hashing
    // most runs.
    const char first = static_cast<char>(data[start] | 0x20);
    const char last = static_cast<char>(data[end - 1] | 0x20);
    if (first < 'a' || first > 'z' || last < 'a' || last > 'z' ||
        unfoundShapes_[ShapeBit(len, first, last)] == 0) {
      return false;
    }
    for (size_t k = 0; k < len; ++k) {
      const unsigned char c = data[start + k];
      if (c <= '9') return false;  // a digit: the run is not a plain word
      buf[k] = static_cast<char>(c | 0x20);
    }
    const std::string_view word(buf, len);
    if (askedWords_.count(word) == 0 || !corpusRuns_.insert(word)) return false;
    --unfoundShapes_[ShapeBit(len, first, last)];
    return corpusRuns_.size() == askedWords_.size();
  };
  bool inRun = false, allFound = false, splittable = true;
  size_t runStart = 0;
  bool wordBefore = false;  // for the number starts: a word byte ends the block before
  if (marks) {
    numberStarts_.clear();
    moneySigns_.clear();
    percentSeen_ = false;
    fileNameSeen_ = false;
  }
  ForEachBlock(s, [&](const ByteBits& b, size_t base) {
    if (marks) {
      const uint64_t wordBytes = b.alnum | b.underscore;
      uint64_t starts = b.digit & ~((wordBytes << 1) | (wordBefore ? 1 : 0));
      while (starts != 0) {
        numberStarts_.push_back(base + static_cast<size_t>(__builtin_ctzll(starts)));
        starts &= starts - 1;
      }
      wordBefore = (wordBytes >> 63) != 0;
      percentSeen_ = percentSeen_ || b.percent != 0;
      for (uint64_t m = fileNameSeen_ ? 0 : b.dot; m != 0; m &= m - 1) {
        if (ExtensionAfterDot(s, base + static_cast<size_t>(__builtin_ctzll(m)))) {
          fileNameSeen_ = true;
          break;
        }
      }
      // A sign's first byte is '$' or not ASCII; the places come out in order.
      for (uint64_t m = b.dollar | b.high; m != 0; m &= m - 1) {
        const size_t at = base + static_cast<size_t>(__builtin_ctzll(m));
        if (const size_t len = SignLengthAt(s, at)) moneySigns_.emplace_back(at, len);
      }
    }
    if (!words) return true;
    // A byte that lowering may turn into a letter: only the lowered text can be split.
    if (b.high != 0 && !lowered) {
      splittable = false;
      words = false;
      return marks;
    }
    const uint64_t word = b.alnum;
    const uint64_t before = (word << 1) | (inRun ? 1 : 0);
    uint64_t edges = (word & ~before) | (~word & before);
    while (edges != 0) {
      const size_t at = base + static_cast<size_t>(__builtin_ctzll(edges));
      edges &= edges - 1;
      if (!inRun) {
        runStart = at;
        inRun = true;
      } else {
        inRun = false;
        if (run(runStart, at)) {
          allFound = true;
          words = false;
          return marks;
        }
      }
    }
    inRun = (word >> 63) != 0;
    return true;
  });
  if (marks) marksReady_ = true;
  if (!splittable) return false;
  if (allFound) return true;
  if (words && inRun) run(runStart, n);
  return true;
}

bool TourProvenanceIndex::addPlainInteger(std::string_view digits) {
  // Up to 15 digits a double holds the value exactly, and its key is the integer with ".00".
  if (digits.empty() || digits.size() > 15) return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (digits.size() == 1) return true;  // a lone digit is never looked up
  auto asked = [&](double v) {
    return std::find(askedIntegers_.begin(), askedIntegers_.end(), v) != askedIntegers_.end();
  };
  const double v = static_cast<double>(n);
  if (asked(v)) knownNumbers.insert(Two(v));
  if (v >= 1000) {
    const double r = RoundTo(v, 1000);
    if (asked(r)) knownNumbers.insert(Two(r));
  }
  if ((askedDigitKeyLengths_ >> std::min<size_t>(digits.size(), 63) & 1) != 0 &&
      askedNumbers_.count(digits) > 0) {
    knownNumbers.insert(digits);
  }
  return true;
}

void TourProvenanceIndex::answerOnlyFor(const std::vector<std::string>& texts) {
  limited_ = true;
  keepCorpus_ = false;
  unfoundShapes_.assign((kMaxSetWord + 1) * 26 * 26, 0);
  numbersAsked_ = false;
  const Patterns& p = P();
  for (const std::string& raw : texts) {
    std::string_view text = core::TrimSpace(raw);
    if (text.empty()) continue;
    // The keys isGroundedText looks up for the amounts, percentages and numbers (not lone
    // digits) of the text; a match without a key fails without a look-up. Without any, the
    // evidence's numbers are not looked at; otherwise only these keys are kept.
    if (HasDigit(text)) {
      auto ask = [&](std::string_view number, std::string_view scale) {
        if (auto k = parseMagnitudeKey(number, scale)) askedNumbers_.insert(k->key);
      };
      ForEachMatch(p.money, text, [&](std::string_view* g) {
        ask(g[1], g[2]);
        return true;
      });
      ForEachMatch(p.percent, text, [&](std::string_view* g) {
        ask(g[1], "");
        return true;
      });
      ForEachMatch(p.number, text, [&](std::string_view* g) {
        std::string token = WithoutCommas(g[1]);
        if (IsSkippedDigit(token, g[2])) return true;
        ask(g[1], g[2]);
        askedNumbers_.insert(TokenKey(token, g[2]));
        return true;
      });
      numbersAsked_ = !askedNumbers_.empty();
    }
    for (const re2::RE2* re : {&p.greeting, &p.possessive, &p.preposition, &p.twoWords}) {
      ForEachMatch(*re, text, [&](std::string_view* g) {
        for (std::string_view w : Fields(core::TrimSpace(g[1]))) {
          std::string lw = Lower(w);
          if (lw.empty()) continue;
          if (IsLowerAsciiWord(lw, kMinSetWord, kMaxSetWord)) {
            if (askedWords_.insert(lw))
              ++unfoundShapes_[ShapeBit(lw.size(), lw.front(), lw.back())];
          } else {
            keepCorpus_ = true;  // looked for in the corpus itself
          }
        }
        return true;
      });
    }
  }
  askedIntegers_.clear();
  askedValues_.clear();
  askedDigitKeyLengths_ = 0;
  for (const std::string& key : askedNumbers_) {
    if (!key.empty() && std::all_of(key.begin(), key.end(), IsDigit)) {
      askedDigitKeyLengths_ |= uint64_t{1} << std::min<size_t>(key.size(), 63);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
    if (ec == std::errc() && end == key.data() + key.size() && std::isfinite(v)) {
      askedValues_.push_back(v);
    }
    if (ec == std::errc() && end == key.data() + key.size() && v >= 0 && v < 9.0e15 &&
        v == std::trunc(v) && Two(v) == key) {
      askedIntegers_.push_back(v);
    }
  }
}

void TourProvenanceIndex::registerFile(std::string_view name) {
  std::string base = cleanBaseFileName(name);
  if (base.empty() || base == ".") return;
  registerCleanFile(base, HumanizeWorkbookTitle(base));
}

void TourProvenanceIndex::registerCleanFile(const std::string& base, const std::string& human) {
  knownFiles.insert(core::ToLower(base));
  if (!human.empty()) {
    knownHumanFiles.insert(core::ToLower(human));
    registerText(human);
  }
  registerText(base);
}

void TourProvenanceIndex::registerTextAgain(std::string_view raw) {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty() || !keepCorpus_) return;
  corpusLower_ += ' ';
  AppendLower(&corpusLower_, text);
}

bool TourProvenanceIndex::inCorpusAsWord(std::string_view lowered) const {
  if (IsLowerAsciiWord(lowered, kMinSetWord, kMaxSetWord)) return corpusRuns_.count(lowered) > 0;
  return containsPhrase(corpusLower_, lowered);
}

bool TourProvenanceIndex::isWordGroundedOrBenign(std::string_view word) const {
  std::string w = Lower(word);
  if (w.empty()) return true;
  if (tourBenignWords().count(w) > 0 || knownPeople.count(w) > 0) return true;
  return inCorpusAsWord(w);
}

bool TourProvenanceIndex::isPhraseGrounded(std::string_view phrase) const {
  for (std::string_view w : Fields(core::TrimSpace(phrase))) {
    if (!isWordGroundedOrBenign(w)) return false;
  }
  return true;
}

bool TourProvenanceIndex::isGroundedText(std::string_view raw) const {
  std::string_view text = core::TrimSpace(raw);
  if (text.empty() || hasTourSecretToken(text) || hasRawOSPath(text)) return false;
  const Patterns& p = P();
  bool ok = true;
  ForEachMatch(p.file, text, [&](std::string_view* g) {
    ok = knownFiles.count(core::ToLower(cleanBaseFileName(g[1]))) > 0;
    return ok;
  });
  if (!ok) return false;
  ForEachMatch(p.money, text, [&](std::string_view* g) {
    auto k = parseMagnitudeKey(g[1], g[2]);
    ok = k && knownCurrencyMags.count(k->key) > 0;
    return ok;
  });
  if (!ok) return false;
  ForEachMatch(p.percent, text, [&](std::string_view* g) {
    auto k = parseMagnitudeKey(g[1], "");
    ok = k && knownPercentMags.count(k->key) > 0;
    return ok;
  });
  if (!ok) return false;
  ForEachMatch(p.number, text, [&](std::string_view* g) {
    std::string token = WithoutCommas(g[1]);
    if (IsSkippedDigit(token, g[2])) return true;
    auto k = parseMagnitudeKey(g[1], g[2]);
    ok = k && (knownNumbers.count(k->key) > 0 || knownNumbers.count(TokenKey(token, g[2])) > 0);
    return ok;
  });
  if (!ok) return false;
  for (const re2::RE2* re : {&p.greeting, &p.possessive, &p.preposition, &p.twoWords}) {
    ForEachMatch(*re, text, [&](std::string_view* g) {
      ok = isPhraseGrounded(g[1]);
      return ok;
    });
    if (!ok) return false;
  }
  return true;
}

bool TourProvenanceIndex::isGroundedSourceReceipt(std::string_view text) const {
  if (!isGroundedText(text)) return false;
  const std::string t = Lower(text);
  if (baseReceipts.count(t) || knownFiles.count(t) || knownHumanFiles.count(t)) return true;
  for (const auto& m : knownMeetings) {
    if (!m.empty() &&
        (m == t || t.find(m) != std::string::npos || m.find(t) != std::string::npos)) {
      return true;
    }
  }
  for (const auto& c : knownChannels) {
    if (!c.empty() && t.find(c) != std::string::npos) return true;
  }
  for (const auto& person : knownPeople) {
    if (person.size() >= 3 && containsPhrase(t, person)) return true;
  }
  for (const auto& f : knownFiles) {
    if (f.size() >= 4 && t.find(f) != std::string::npos) return true;
  }
  return false;
}

TourProvenanceIndex buildTourProvenanceIndexValue(const std::vector<const SheetIntel*>& sheets,
                                                  const CompanyHarness* company,
                                                  const TourPersonalization* tour,
                                                  const localfs::ScanResult& scan,
                                                  const BrowserSignals& signals,
                                                  const std::vector<std::string>* asked) {
  TourProvenanceIndex ix;
  if (asked != nullptr) ix.answerOnlyFor(*asked);
  registerScanEvidence(&ix, scan);
  registerEvidenceAfterScan(&ix, sheets, company, tour, signals);
  return ix;
}

void registerScanEvidence(TourProvenanceIndex* ixp, const localfs::ScanResult& scan) {
  TourProvenanceIndex& ix = *ixp;
  // Many files of a scan share a name (a weekly export, "Book1.xlsx" in every folder). A name
  // or text met before adds nothing to the index's sets and only its copy to the corpus, so it
  // is cleaned, humanised and indexed once.
  std::unordered_map<std::string_view, std::pair<std::string, std::string>> files;
  std::unordered_set<std::string_view> texts;
  auto file = [&](const std::string& name) {
    auto [it, fresh] = files.try_emplace(name);
    auto& [base, human] = it->second;
    if (fresh) {
      base = cleanBaseFileName(name);
      if (base.empty() || base == ".") return;
      human = HumanizeWorkbookTitle(base);
      ix.registerCleanFile(base, human);
    } else if (!base.empty() && base != ".") {
      if (!human.empty()) ix.registerTextAgain(human);
      ix.registerTextAgain(base);
    }
  };
  auto text = [&](const std::string& t) {
    if (texts.insert(t).second) {
      ix.registerText(t);
    } else {
      ix.registerTextAgain(t);
    }
  };
  // 1. The scan.
  for (const auto& f : scan.Spreadsheets) {
    if (!f.CloudOnly) file(f.Name);
  }
  for (const auto& c : scan.Clusters) {
    text(c.DisplayName);
    file(c.LatestFile.Name);
  }
  for (const auto& s : scan.Suggestions) {
    text(s.Title);
    text(s.Subtitle);
    file(s.PrimaryFile);
  }
}

void registerEvidenceAfterScan(TourProvenanceIndex* ixp,
                               const std::vector<const SheetIntel*>& sheets,
                               const CompanyHarness* company, const TourPersonalization* tour,
                               const BrowserSignals& signals) {
  TourProvenanceIndex& ix = *ixp;
  size_t evidenceBytes = 0;
  for (const auto& m : signals.Meetings) evidenceBytes += m.Transcript.size() + m.Title.size() + 2;
  for (const auto& e : signals.Emails) {
    evidenceBytes += e.Subject.size() + e.Snippet.size() + e.SentBody.size() + 3;
  }
  for (const auto& c : signals.Chats) evidenceBytes += c.Text.size() + 1;
  ix.reserveCorpus(evidenceBytes + 4096);
  auto personAndText = [&](std::string_view s) {
    ix.registerPerson(s);
    ix.registerText(s);
  };

  // 2. The peeked spreadsheets.
  for (const SheetIntel* sheet : sheets) {
    if (sheet == nullptr) continue;
    ix.registerFile(!sheet->FileName.empty() ? sheet->FileName : sheet->FilePath);
    const localwatch::DashboardSnapshot& snap = sheet->Snapshot;
    ix.registerText(snap.SheetName);
    for (const auto& h : sheet->HeaderPreview) ix.registerText(h);
    if (snap.Table.Headers) {
      for (const auto& h : *snap.Table.Headers) ix.registerText(h);
    }
    if (snap.Table.Rows) {
      for (const auto& row : *snap.Table.Rows) {
        for (const auto& cell : row) ix.registerText(cell);
      }
    }
    if (snap.KPIs) {
      for (const auto& card : *snap.KPIs) {
        ix.registerText(card.Label);
        ix.registerText(card.Value);
        if (!card.NumericValue || !std::isfinite(*card.NumericValue)) continue;
        const double u = *card.NumericValue;
        ix.knownNumbers.insert(Two(u));
        const std::string& vt = card.Value;
        if (vt.find('$') != std::string::npos || vt.find("\xE2\x82\xAC") != std::string::npos ||
            vt.find("\xC2\xA3") != std::string::npos) {
          ix.registerMagnitude(&ix.knownCurrencyMags, u);
        }
        if (vt.find('%') != std::string::npos) {
          ix.knownPercentMags.insert(Two(u));
          if (std::fabs(u) <= 1.5) {
            const double pct = 100 * u;
            ix.knownPercentMags.insert(Two(pct));
            ix.knownPercentMags.insert(Two(RoundTenths(pct)));
            ix.knownPercentMags.insert(Two(std::round(pct)));
            ix.knownNumbers.insert(Two(pct));
          }
        }
      }
    }
    if (snap.Series) {
      for (const auto& series : *snap.Series) {
        if (series.Categories) {
          for (const auto& c : *series.Categories) ix.registerText(c);
        }
        if (!series.Values) continue;
        for (double v : *series.Values) {
          if (!std::isfinite(v)) continue;
          ix.knownNumbers.insert(Two(v));
          ix.registerMagnitude(&ix.knownCurrencyMags, v);
          if (v > 0 && v <= 1.5) {
            ix.knownPercentMags.insert(Two(100 * v));
            ix.knownNumbers.insert(Two(100 * v));
          }
        }
      }
    }
    for (const auto& id : sheet->IDs) ix.registerText(id);
    for (const auto& e : sheet->Entities) ix.registerText(e);
    for (const auto& row : sheet->Exceptions) {
      for (const std::string* s : {&row.ID, &row.Entity, &row.Status, &row.Amount, &row.Summary}) {
        ix.registerText(*s);
      }
    }
  }

  // 3. The browser signals.
  ix.registerText(signals.UserPainGoal);
  for (const auto& m : signals.Meetings) {
    std::string title = Lower(m.Title);
    if (!title.empty()) {
      ix.knownMeetings.insert(title);
      ix.registerText(m.Title);
    }
    ix.registerText(m.Transcript);
    for (const auto& who : m.Participants) personAndText(who);
    for (const auto& item : m.ActionItems) ix.registerText(item);
  }
  for (const auto& e : signals.Emails) {
    personAndText(e.Sender);
    for (const auto& r : e.Recipients) personAndText(r);
    ix.registerText(e.Subject);
    ix.registerText(e.Snippet);
    ix.registerText(e.SentBody);
  }
  for (const auto& c : signals.Chats) {
    personAndText(c.Sender);
    std::string channel = Lower(c.Channel);
    if (!channel.empty()) {
      ix.knownChannels.insert(channel);
      ix.registerText(c.Channel);
    }
    ix.registerText(c.Text);
  }

  // 4. The company harness.
  if (company != nullptr) {
    for (const auto& repo : company->LocalRepos) ix.registerText(repo.Name);
    for (const auto& role : company->TeamRoles) personAndText(role.Person);
  }

  // 5. The base tour; its task sample is not evidence.
  if (tour != nullptr) {
    if (tour->Inbox) {
      const TourInboxSample& in = *tour->Inbox;
      personAndText(in.Recipient);
      ix.registerText(in.Subject);
      ix.registerText(in.DefaultDraft);
      ix.registerText(in.EffortSummary);
      for (const auto& r : in.SourceReceipts) {
        std::string t = Lower(r);
        if (!t.empty()) ix.baseReceipts.insert(t);
        ix.registerText(r);
      }
    }
    if (tour->Spreadsheet) {
      ix.registerFile(tour->Spreadsheet->FileName);
      ix.registerText(tour->Spreadsheet->Title);
      for (const auto& k : tour->Spreadsheet->KPIs) {
        ix.registerText(k.Label);
        ix.registerText(k.Value);
      }
    }
    if (tour->Huddle) {
      for (const auto& t : tour->Huddle->Teammates) personAndText(t);
      ix.registerText(tour->Huddle->TopicQuote);
    }
  }
}

std::unique_ptr<TourGroundingIndex> buildTourProvenanceIndex(
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const TourPersonalization* tour, const localfs::ScanResult& scan,
    const BrowserSignals& signals) {
  return std::make_unique<TourProvenanceIndex>(
      buildTourProvenanceIndexValue(sheets, company, tour, scan, signals));
}

std::unique_ptr<TourGroundingIndex> buildTourProvenanceIndexFrom(
    std::unique_ptr<TourProvenanceIndex> scanPart, const std::vector<const SheetIntel*>& sheets,
    const CompanyHarness* company, const TourPersonalization* tour, const BrowserSignals& signals) {
  registerEvidenceAfterScan(scanPart.get(), sheets, company, tour, signals);
  return scanPart;
}

namespace {

// A model text prepared at its limit: for the drafts and the effort summary a trailing
// approval note is cut first.
std::string Prepare(std::string_view text, int limit, bool dropApprovalNote = false) {
  if (dropApprovalNote) return sanitizeTourText(stripTrailingApprovalBracket(text), limit);
  return sanitizeTourText(text, limit);
}

bool TakesDraft(const TourProvenanceIndex& ix, const std::string& s) {
  return !s.empty() && !claimsAutoSend(s) && !isUnautomatableWork(s) && ix.isGroundedText(s);
}

bool TakesPlain(const TourProvenanceIndex& ix, const std::string& s) {
  return !s.empty() && ix.isGroundedText(s);
}

size_t WordCount(std::string_view s) { return Fields(s).size(); }

// The model's texts, each prepared at its limit once: the index is limited to checking exactly
// these before it is built.
struct PreparedModel {
  std::string defaultDraft, shorterDraft, chip, detail, effort;
  std::vector<std::string> receipts;
  std::string oneOff, recurring, outcome;
  std::vector<std::string> steps;
  std::string sheetTitle, topic, followup;

  explicit PreparedModel(const TourPersonalization& m) {
    if (m.Inbox) {
      const TourInboxSample& in = *m.Inbox;
      defaultDraft = Prepare(in.DefaultDraft, 280, true);
      shorterDraft = Prepare(in.ShorterDraft, 140, true);
      chip = Prepare(in.DetailChip, 32);
      detail = Prepare(in.DetailDraft, 300, true);
      effort = Prepare(in.EffortSummary, 160, true);
      for (const auto& r : in.SourceReceipts) receipts.push_back(Prepare(r, 64));
    }
    if (m.Task) {
      oneOff = Prepare(m.Task->OneOffPrompt, 76);
      recurring = Prepare(m.Task->RecurringTitle, 56);
      outcome = Prepare(m.Task->OutcomeLine, 110);
      for (const auto& raw : m.Task->Steps) steps.push_back(Prepare(raw, 78));
    }
    if (m.Spreadsheet) sheetTitle = Prepare(m.Spreadsheet->Title, 54);
    if (m.Huddle) {
      topic = Prepare(m.Huddle->TopicQuote, 120);
      followup = Prepare(m.Huddle->FollowupAction, 96);
    }
  }

  std::vector<std::string> All() const {
    std::vector<std::string> out = {defaultDraft, shorterDraft, chip,       detail, effort,  oneOff,
                                    recurring,    outcome,      sheetTitle, topic,  followup};
    out.insert(out.end(), receipts.begin(), receipts.end());
    out.insert(out.end(), steps.begin(), steps.end());
    return out;
  }
};

}  // namespace

std::optional<TourPersonalization> upgradeTourPersonalizationWithLLM(
    const std::optional<TourPersonalization>& base, const std::optional<TourPersonalization>& model,
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const localfs::ScanResult& scan, const BrowserSignals& signals) {
  if (!base || !model) return CloneTourPersonalization(base);
  std::optional<TourPersonalization> out = CloneTourPersonalization(base);
  PreparedModel pm(*model);
  const std::vector<std::string> asked = pm.All();
  const TourProvenanceIndex ix =
      buildTourProvenanceIndexValue(sheets, company, &*base, scan, signals, &asked);

  if (out->Inbox && model->Inbox) {
    TourInboxSample& in = *out->Inbox;
    const TourInboxSample& m = *model->Inbox;
    bool defaultTaken = false;
    if (std::string& s = pm.defaultDraft; TakesDraft(ix, s)) {
      in.DefaultDraft = std::move(s);
      defaultTaken = true;
    }
    if (std::string& s = pm.shorterDraft; TakesDraft(ix, s)) {
      in.ShorterDraft = std::move(s);
    } else if (defaultTaken) {
      in.ShorterDraft = buildShorterTourDraft(in.DefaultDraft, in.Recipient);
    }
    std::string& chip = pm.chip;
    std::string& detail = pm.detail;
    if (!chip.empty() && WordCount(chip) <= 5 && ix.isGroundedText(chip) &&
        TakesDraft(ix, detail)) {
      in.DetailChip = std::move(chip);
      in.DetailDraft = std::move(detail);
    }
    if (std::string& s = pm.effort; TakesDraft(ix, s)) {
      in.EffortSummary = std::move(s);
    }

    if (!m.SourceReceipts.empty()) {
      std::vector<std::string> taken;
      bool failed = false;
      for (size_t i = 0; i < m.SourceReceipts.size(); ++i) {
        if (taken.size() == 3) break;
        const std::string& raw = m.SourceReceipts[i];
        std::string& r = pm.receipts[i];
        if (r.empty() || hasRawOSPath(raw) || hasTourSecretToken(raw) ||
            !ix.isGroundedSourceReceipt(r)) {
          failed = true;
          break;
        }
        bool repeat = false;
        for (const auto& t : taken) repeat = repeat || core::EqualFold(t, r);
        if (!repeat) taken.push_back(std::move(r));
      }
      if (!failed && !taken.empty()) in.SourceReceipts = std::move(taken);
    }
  }

  if (out->Task && model->Task) {
    TourTaskSample& t = *out->Task;
    const TourTaskSample& m = *model->Task;
    if (TakesPlain(ix, pm.oneOff)) t.OneOffPrompt = pm.oneOff;
    if (TakesPlain(ix, pm.recurring)) t.RecurringTitle = pm.recurring;
    if (TakesPlain(ix, pm.outcome)) t.OutcomeLine = pm.outcome;
    if (m.Steps.size() == 3) {
      std::vector<std::string> steps;
      for (std::string& s : pm.steps) {
        if (!TakesPlain(ix, s)) break;
        steps.push_back(std::move(s));
      }
      if (steps.size() == 3) t.Steps = std::move(steps);
    }
  }

  if (out->Spreadsheet && model->Spreadsheet) {
    if (TakesPlain(ix, pm.sheetTitle)) {
      out->Spreadsheet->Title = std::move(pm.sheetTitle);
    }
  }

  bool internalRole = false;
  if (company != nullptr) {
    for (const auto& role : company->TeamRoles) internalRole = internalRole || role.IsInternal;
  }
  if (out->Huddle && !out->Huddle->Teammates.empty() && model->Huddle && internalRole) {
    if (TakesPlain(ix, pm.topic)) out->Huddle->TopicQuote = std::move(pm.topic);
    if (const std::string& s = pm.followup;
        !s.empty() && !claimsAutoSend(s) && ix.isGroundedText(s)) {
      out->Huddle->FollowupAction = s;
    }
  }
  return out;
}

}  // namespace tessaron::localengine

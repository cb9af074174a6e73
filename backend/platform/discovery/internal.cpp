/*
 * Shared helpers for matching patterns, folding case and doing arithmetic on times. Each pattern
 * function compiles its expression on first use and returns the same object from then on. Finding,
 * replacing and splitting all run on one match walker, EachMatch, and differ only in what they do
 * with the offsets it reports. FindAll and SplitPattern return views into the caller's text, which
 * must outlive them. Sums and differences of times clamp to the ends of the 64-bit range instead
 * of overflowing.
 */
#include "backend/platform/discovery/internal.h"

#include <cmath>
#include <limits>

#include "core/utf8.h"

namespace tessaron::discovery::internal {

namespace {

// Call this only to initialise a function-local static, as below: that makes compilation happen
// once, even with several threads, whereas a call per use would leak an RE2 each time.
const RE2& Compile(const char* pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  // Never freed: the patterns serve every call for the life of the process.
  const RE2* re = new RE2(pattern, o);
  return *re;
}

}  // namespace

const RE2& uuidExactPattern() {
  static const RE2& re =
      Compile("(?i)^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return re;
}
const RE2& uuidPattern() {
  static const RE2& re =
      Compile("(?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return re;
}
const RE2& hexIDPattern() {
  static const RE2& re = Compile("(?i)^[0-9a-f]{8,}$");
  return re;
}
const RE2& numericPattern() {
  static const RE2& re = Compile("^[0-9]+$");
  return re;
}
const RE2& dashedWorkIDPattern() {
  static const RE2& re = Compile("^[A-Za-z]{2,6}[-_][0-9]{3,8}$");
  return re;
}
const RE2& compactWorkIDPattern() {
  static const RE2& re = Compile("^[A-Z]{2,6}[0-9]{3,8}$");
  return re;
}
// The separated form takes either case, the joined form capitals only: "abc-123" and "ABC123"
// match, "abc123" does not.
const RE2& workIDPattern() {
  static const RE2& re = Compile(R"(\b(?:[A-Za-z]{2,6}[-_][0-9]{3,8}|[A-Z]{2,6}[0-9]{3,8})\b)");
  return re;
}
// Covers "2024-W07", "2024-05", "2024-05-17" and "20240517"; the middle alternative adds full
// dates in other centuries, such as "1999-12-31". It is not anchored, so it also matches inside
// longer text.
const RE2& datePattern() {
  static const RE2& re =
      Compile(R"((?i)(?:20\d{2}[-_](?:W\d{2}|\d{2}(?:[-_]\d{2})?)|\d{4}-\d{2}-\d{2}|20\d{6}))");
  return re;
}
const RE2& replyPrefixPattern() {
  static const RE2& re = Compile(R"((?i)\b(?:re|fwd|fw):\s*)");
  return re;
}
const RE2& separatorPattern() {
  static const RE2& re = Compile(R"([_\-\s]+)");
  return re;
}

bool Matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

namespace {

// Calls fn(start, end) for every match, leftmost first; after an empty match the search moves
// on by one character so it always ends.
template <typename Fn>
void EachMatch(const RE2& re, std::string_view text, Fn fn) {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  // The whole text is passed along with pos, not a shortened copy, so that \b still sees the
  // character before pos and ^ matches only at the true start.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    size_t end = start + m.size();
    fn(start, end);
    if (m.empty()) {
      size_t len = 0;
      core::DecodeRune(text.substr(end), &len);
      // A decoded length of 0 counts as 1, so an empty match at the end pushes pos past the size
      // and stops the loop.
      pos = end + (len ? len : 1);
    } else {
      pos = end;
    }
  }
}

}  // namespace

std::vector<std::string_view> FindAll(const RE2& re, std::string_view text) {
  std::vector<std::string_view> out;
  EachMatch(re, text, [&](size_t a, size_t b) { out.push_back(text.substr(a, b - a)); });
  return out;
}

std::string ReplaceAllFunc(const RE2& re, std::string_view text,
                           const std::function<std::string(std::string_view)>& fn) {
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  EachMatch(re, text, [&](size_t a, size_t b) {
    out.append(text.substr(last, a - last));
    out.append(fn(text.substr(a, b - a)));
    last = b;
  });
  out.append(text.substr(last));
  return out;
}

// The replacement is inserted literally; sequences such as \1 have no special meaning.
std::string ReplaceAll(const RE2& re, std::string_view text, std::string_view with) {
  return ReplaceAllFunc(re, text, [&](std::string_view) { return std::string(with); });
}

std::vector<std::string_view> SplitPattern(const RE2& re, std::string_view s) {
  std::vector<std::string_view> out;
  size_t last = 0;
  EachMatch(re, s, [&](size_t a, size_t b) {
    // Empty matches do not split. A separator at either end yields an empty piece, and text
    // without one comes back as a single piece, even when empty.
    if (a == b) return;
    out.push_back(s.substr(last, a - last));
    last = b;
  });
  out.push_back(s.substr(last));
  return out;
}

std::string Trim(std::string_view s) { return std::string(core::TrimSpace(s)); }

namespace {
bool IsASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace

// Pure ASCII is already valid UTF-8, so it skips the repair and the Unicode mapping; on the other
// path the result may differ in length from the input.
std::string Lower(std::string_view s) {
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return core::ToLower(core::ToValidUTF8(s));
}

std::string Upper(std::string_view s) {
  if (IsASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return core::ToUpper(core::ToValidUTF8(s));
}

std::string TrimLower(std::string_view s) { return Lower(core::TrimSpace(s)); }

bool IsBlank(std::string_view s) { return core::TrimSpace(s).empty(); }

bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ContainsASCIIDigit(std::string_view s) {
  for (char c : s)
    if (IsASCIIDigit(c)) return true;
  return false;
}

// Whole hours and the remainder are converted separately, which loses less precision than
// converting a large count at once. Both parts carry the sign: -90 minutes gives -1 + -0.5 = -1.5.
double Hours(std::chrono::nanoseconds d) {
  constexpr int64_t kHour = 3'600'000'000'000;
  int64_t ns = d.count();
  return static_cast<double>(ns / kHour) + static_cast<double>(ns % kHour) / 3.6e12;
}

std::chrono::nanoseconds DurationFromNanos(double nanos) {
  if (std::isnan(nanos)) return std::chrono::nanoseconds(0);
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  // Converting a double outside the int64_t range is undefined behaviour, so both limits are
  // tested before the cast, which then truncates toward zero.
  if (nanos >= kLimit) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::max());
  if (nanos <= -kLimit) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
  return std::chrono::nanoseconds(static_cast<int64_t>(nanos));
}

namespace {
int64_t Saturate(bool overflowed, int64_t value, bool positive) {
  if (!overflowed) return value;
  return positive ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
}  // namespace

std::chrono::nanoseconds Elapsed(core::Time later, core::Time earlier) {
  int64_t a = later.time_since_epoch().count();
  int64_t b = earlier.time_since_epoch().count();
  int64_t r;
  bool over = __builtin_sub_overflow(a, b, &r);
  // The subtraction overflows only when the signs differ, so a > b tells which end the true result
  // lies beyond.
  return std::chrono::nanoseconds(Saturate(over, r, a > b));
}

core::Time Minus(core::Time t, std::chrono::nanoseconds d) {
  int64_t a = t.time_since_epoch().count();
  int64_t r;
  bool over = __builtin_sub_overflow(a, d.count(), &r);
  // Subtracting a negative duration moves forward, so an overflow then clamps to the latest time.
  return core::Time(core::Time::duration(Saturate(over, r, d.count() < 0)));
}

core::Time Plus(core::Time t, std::chrono::nanoseconds d) {
  int64_t a = t.time_since_epoch().count();
  int64_t r;
  bool over = __builtin_add_overflow(a, d.count(), &r);
  return core::Time(core::Time::duration(Saturate(over, r, d.count() > 0)));
}

std::chrono::nanoseconds Twice(std::chrono::nanoseconds d) {
  int64_t r;
  bool over = __builtin_mul_overflow(d.count(), int64_t{2}, &r);
  return std::chrono::nanoseconds(Saturate(over, r, d.count() > 0));
}

}  // namespace tessaron::discovery::internal

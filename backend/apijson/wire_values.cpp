/*
 * Converts between RFC 3339 text and a timestamp's seconds and nanos, and prints floats in their
 * shortest form. Both directions keep to the same range of seconds, so a parsed time can be
 * formatted again. Parsing walks the text once from left to right, with a shared position that the
 * small digit and separator readers move forward. Date and clock ranges are checked only after the
 * whole text has matched.
 */
#include "backend/apijson/wire_values.h"

#include <charconv>
#include <cstdio>

#include "core/format.h"
#include "core/time.h"

namespace tessaron::apijson::internal {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kMinSeconds = -62135596800;
constexpr int64_t kMaxSeconds = 253402300799;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1 to 12, since it indexes the table without a check of its own.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n decimal digits at text[*pos].
bool Digits(std::string_view text, size_t* pos, size_t n, int* out) {
  // On failure neither *pos nor *out is changed.
  if (*pos + n > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

// With b left at 0 only a is accepted.
bool Expect(std::string_view text, size_t* pos, char a, char b = 0) {
  if (*pos >= text.size()) return false;
  char c = text[*pos];
  if (c != a && (b == 0 || c != b)) return false;
  ++*pos;
  return true;
}

}  // namespace

core::Result<std::string> FormatTimestamp(int64_t seconds, int32_t nanos) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    return core::Error::New("timestamp outside years 1 to 9999");
  }
  if (nanos < 0 || nanos > 999999999) return core::Error::New("timestamp nanos out of range");
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and rem
  // -1, which become day -1 and 86399, or 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  core::CivilFromDays(days, &y, &m, &d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(y), m, d, static_cast<int>(rem / 3600),
                        static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (nanos != 0) {
    // The coarsest unit that loses nothing wins: 120000000 prints .120 and 5000 prints .000005.
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06d", nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09d", nanos);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  out += 'Z';
  return out;
}

core::Result<WireTime> ParseTimestamp(std::string_view text) {
  const core::Error bad = core::Error::New("bad time " + core::Quote(text.substr(0, 64)));
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, &pos, 4, &year) || !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &month) ||
      !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &day) || !Expect(text, &pos, 'T', 't') ||
      !Digits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &minute) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &second)) {
    return bad;
  }
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Stopping at nine digits also keeps nanos within int32_t.
      if (++digits > 9) return bad;
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return bad;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!Digits(text, &pos, 2, &oh) || !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &om) ||
        oh > 23 || om > 59) {
      return bad;
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad;
  }
  if (pos != text.size()) return bad;
  // The month test must come before DaysInMonth, which relies on it. A leap second written as 60
  // is refused.
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad;
  }
  WireTime t;
  // Subtracting the offset gives UTC: 14:06+02:00 becomes 12:06Z.
  t.seconds =
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  // Checked again because the offset can push a valid date out of range, as
  // 0001-01-01T00:00:00+01:00 does.
  if (t.seconds < kMinSeconds || t.seconds > kMaxSeconds) return bad;
  return t;
}

std::string ShortestFloat(float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace tessaron::apijson::internal

/*
 * Converts between Time, RFC 3339 text and Unix counts, and writes durations. Formatting splits
 * the nanoseconds since 1970 into days, seconds of the day and a fraction, and CivilFromDays turns
 * the days into a date. Parsing goes the other way through DaysFromCivil and subtracts the zone
 * offset. FormatDuration fills its buffer from the end, with its helpers moving the shared index w
 * down.
 */
#include "core/time.h"

#include <cstdio>
#include <ctime>

#include "core/format.h"

namespace tessaron::core {

namespace {

std::string FormatWith(Time t, bool nanos) {
  auto ns_total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns_total / 1'000'000'000;
  int64_t frac = ns_total % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 can leave a negative remainder. Borrowing
  // a second mends it: -1 ns becomes secs -1 and frac 999,999,999.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // The same borrow for days: secs = -1 gives day -1 and 86,399 seconds, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y),
                m, d, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  std::string out = buf;
  // As frac is not 0, the loop that drops zeros meets another digit before the point: .100000000
  // becomes .1.
  if (nanos && frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += 'Z';
  return out;
}

// Reads exactly n digits and leaves *out alone on failure. The calls here ask for at most 4, so v
// cannot overflow.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// Howard Hinnant's algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // An era is 400 years or 146,097 days. Taking off 399 makes a negative year round down, which
  // keeps yoe within 0 to 399: y = -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 comes to era 4 and doe 135,080, and 4 * 146,097 + 135,080 is 719,468, so the
  // subtraction makes that day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. Without the last term, day 146,096, the end of an
  // era, would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month sum: doy 306 gives mp 10, which is January, so the year goes up by one again
  // below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

std::string FormatRFC3339(Time t) { return FormatWith(t, false); }
std::string FormatRFC3339Nano(Time t) { return FormatWith(t, true); }

Result<Time> ParseRFC3339(std::string_view s) {
  auto fail = [&](std::string_view why) {
    return Errorf("parsing time %q: %s", std::string(s), std::string(why));
  };
  int y, mo, d, h, mi, se;
  // The length is tested first because s[4] to s[16] are read without a check of their own; 20 is
  // 19 characters and a "Z".
  if (s.size() < 20 || !Digits(s, 0, 4, &y) || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &se)) {
    return fail("not an RFC 3339 time");
  }
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Must come before the month is used as an index into kMonthDays.
  if (mo < 1 || mo > 12) return fail("month out of range");
  int mdays = kMonthDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  if (d < 1 || d > mdays) return fail("day out of range");
  if (h > 23) return fail("hour out of range");
  if (mi > 59) return fail("minute out of range");
  if (se > 59) return fail("second out of range");
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (pos - start >= 9) return fail("fraction too long");
      // For ".25" this adds 2 * 100,000,000 and 5 * 10,000,000, which is 250,000,000 ns.
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("empty fraction");
  }
  if (pos >= s.size()) return fail("missing time zone");
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om) || oh > 23 || om > 59)
      return fail("bad time zone offset");
    // Positive when ahead of UTC and subtracted below, so 16:06:05+02:00 becomes 14:06:05.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("bad time zone");
  }
  if (pos != s.size()) return fail("extra text");
  int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + se - offset;
  // Time counts nanoseconds in 64 bits (years 1678 to 2262); beyond that the conversion overflows.
  constexpr int64_t kMaxSecs =
      std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count() - 1;
  // kMaxSecs stops a second short of the limit, which leaves room for the fraction added next.
  if (secs > kMaxSecs || secs < -kMaxSecs) return fail("time out of range");
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(secs) +
                                                         std::chrono::nanoseconds(frac_ns)));
}

// Rounds towards zero, so 1.5 s before 1970 gives -1.
int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
int64_t UnixMillis(Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Time FromUnixSeconds(int64_t s) { return Time(std::chrono::seconds(s)); }
Time FromUnixMillis(int64_t ms) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(ms)));
}

namespace {

// Writes the fraction of v / 10^prec before *w without trailing zeros (no point when it is 0)
// and returns v / 10^prec.
uint64_t formatFraction(char* buf, int* w, uint64_t v, int prec) {
  // Set by the first digit from the right that is not 0; later zeros are kept. 1,500 with prec 3
  // skips two zeros, writes 5 and the point, and returns 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--*w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--*w] = '.';
  return v;
}

void formatInt(char* buf, int* w, uint64_t v) {
  if (v == 0) {
    buf[--*w] = '0';
    return;
  }
  while (v > 0) {
    buf[--*w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart in its own type.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // The buffer fills backwards, so the character's second byte goes in first.
      buf[--w] = '\xb5';  // "µ" in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = formatFraction(buf, &w, u, prec);
    formatInt(buf, &w, u);
  } else {
    buf[--w] = 's';
    u = formatFraction(buf, &w, u, 9);
    formatInt(buf, &w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      // u still includes the minutes of the hours, so 2 h arrives as 120 and writes a 0, giving
      // "2h0m0s".
      formatInt(buf, &w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        formatInt(buf, &w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

}  // namespace tessaron::core

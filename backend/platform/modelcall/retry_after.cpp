// Retry-After: delay-seconds or an HTTP date, capped at five minutes.
#include <array>
#include <charconv>
#include <ctime>
#include <optional>

#include "backend/platform/modelcall/engine.h"
#include "core/utf8.h"

namespace tessaron::modelcall {
namespace {

// The ceiling on both forms. The seconds branch compares with a literal 300, so the two must
// change together.
constexpr auto kCap = std::chrono::seconds(300);

// Weekdays are matched but their index is dropped, so a date whose weekday is wrong still parses.
const std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
const std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
// The position here is the zero-based month that civil expects; it adds one for the calendar type.
const std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step either consumes what it expects or fails.
struct Scan {
  // The part not yet consumed. Once ok is false every step consumes nothing and yields 0, -1 or
  // false, so a parser can chain its steps and test ok once at the end.
  std::string_view s;
  bool ok = true;

  bool Lit(std::string_view want) {
    if (ok && s.starts_with(want)) {
      s.remove_prefix(want.size());
      return true;
    }
    ok = false;
    return false;
  }
  int Digits(size_t n) {
    // The comma expression marks the scan failed and returns 0. Signs and blanks fail too, so a
    // result is never negative.
    if (!ok || s.size() < n) return ok = false, 0;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s[i];
      if (c < '0' || c > '9') return ok = false, 0;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  template <size_t N>
  int OneOf(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; ++i) {
      if (s.starts_with(names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  // A day written as two digits, or as a blank and one digit (asctime's " 6"), or one digit.
  int PaddedDay() {
    // The caller has already taken the separating blank, so a blank here is padding and exactly
    // one digit follows it.
    if (ok && s.starts_with(" ")) {
      s.remove_prefix(1);
      return Digits(1);
    }
    // The second character decides: "16 08" takes two digits, "6 08" takes one.
    if (ok && s.size() >= 2 && s[1] >= '0' && s[1] <= '9') return Digits(2);
    return Digits(1);
  }
  bool Clock(int* h, int* m, int* sec) {
    *h = Digits(2);
    Lit(":");
    *m = Digits(2);
    Lit(":");
    *sec = Digits(2);
    return ok;
  }
};

std::optional<std::chrono::system_clock::time_point> civil(int year, int month, int day, int h,
                                                           int m, int s) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes kDays. A second of 60 is refused, like any other
  // field out of range.
  if (month < 0 || month > 11 || day < 1 || day > kDays[month] || h > 23 || m > 59 || s > 59) {
    return std::nullopt;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in every February, so the year decides here: 29 Feb 2000 passes, 29
  // Feb 1900 does not.
  if (month == 1 && day == 29 && !leap) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month + 1)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  auto days = std::chrono::sys_days(ymd);
  return std::chrono::system_clock::time_point(days) + std::chrono::hours(h) +
         std::chrono::minutes(m) + std::chrono::seconds(s);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::system_clock::time_point> imfFixdate(std::string_view v) {
  Scan sc{v};
  sc.OneOf(kShortDays);
  sc.Lit(", ");
  int day = sc.Digits(2);
  sc.Lit(" ");
  int month = sc.OneOf(kMonths);
  sc.Lit(" ");
  int year = sc.Digits(4);
  sc.Lit(" ");
  int h, m, s;
  sc.Clock(&h, &m, &s);
  sc.Lit(" GMT");
  // Leftover text spoils the date as much as a failed step does.
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  return civil(year, month, day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year from 69 is of the 1900s.
std::optional<std::chrono::system_clock::time_point> rfc850(std::string_view v) {
  Scan sc{v};
  sc.OneOf(kLongDays);
  sc.Lit(", ");
  int day = sc.Digits(2);
  sc.Lit("-");
  int month = sc.OneOf(kMonths);
  sc.Lit("-");
  int yy = sc.Digits(2);
  sc.Lit(" ");
  int h, m, s;
  sc.Clock(&h, &m, &s);
  sc.Lit(" ");
  // A zone abbreviation; every one is read as UTC, as the gateway only sends GMT.
  if (!sc.ok || sc.s.size() < 3 || sc.s.size() > 5) return std::nullopt;
  for (char c : sc.s) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return civil(yy >= 69 ? 1900 + yy : 2000 + yy, month, day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::chrono::system_clock::time_point> asctime(std::string_view v) {
  Scan sc{v};
  sc.OneOf(kShortDays);
  sc.Lit(" ");
  int month = sc.OneOf(kMonths);
  sc.Lit(" ");
  int day = sc.PaddedDay();
  sc.Lit(" ");
  int h, m, s;
  sc.Clock(&h, &m, &s);
  sc.Lit(" ");
  int year = sc.Digits(4);
  if (!sc.ok || !sc.s.empty()) return std::nullopt;
  return civil(year, month, day, h, m, s);
}

// A sign is accepted so that "-5" is judged as seconds and not tried as a date; a lone sign is no
// number.
bool decimalInteger(std::string_view v) {
  if (v.starts_with("+") || v.starts_with("-")) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The result lies between zero and kCap; zero stands for an empty, malformed, negative or already
// past value alike.
std::chrono::nanoseconds parseRetryAfter(std::string_view value,
                                         std::chrono::system_clock::time_point now) {
  std::string_view v = core::TrimSpace(value);
  if (v.empty()) return std::chrono::nanoseconds(0);
  if (decimalInteger(v)) {
    // from_chars reads a minus but not a plus, so only the plus is cut off.
    std::string_view digits = v.starts_with("+") ? v.substr(1) : v;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Only digits got this far, so the range error means a huge number: its sign alone picks zero
    // or the cap.
    if (ec == std::errc::result_out_of_range) {
      return v.starts_with("-") ? std::chrono::nanoseconds(0) : kCap;
    }
    if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) {
      return std::chrono::nanoseconds(0);
    }
    // Compared as whole seconds before conversion: 10000000000 seconds would not fit in 64-bit
    // nanoseconds.
    return n >= 300 ? std::chrono::nanoseconds(kCap) : std::chrono::seconds(n);
  }
  // The three layouts exclude each other by what follows the weekday, so the order does not change
  // the result.
  std::optional<std::chrono::system_clock::time_point> at = imfFixdate(v);
  if (!at) at = rfc850(v);
  if (!at) at = asctime(v);
  if (!at) return std::chrono::nanoseconds(0);
  // With now at 08:49:00, a date of 08:49:37 gives 37 seconds, and one ten minutes ahead gives the
  // cap.
  auto delay = *at - now;
  if (delay <= std::chrono::nanoseconds(0)) return std::chrono::nanoseconds(0);
  if (delay > kCap) return kCap;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
}

}  // namespace tessaron::modelcall

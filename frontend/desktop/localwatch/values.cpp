// How cell texts are recognised (numbers, dates, periods) and how numbers are written back.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when s begins with the ASCII word (compared in upper case).
bool HasUpperPrefix(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(s[i]) != word[i]) return false;
  }
  return true;
}

// Reads digits with at most one point. A value too small for a double reads as 0 (the clean-up
// would make it 0 anyway); one too large is no number.
bool ReadDecimal(std::string_view s, double* out) {
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ptr != s.data() + s.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    for (char c : s) {
      if (c == '.') break;
      if (c != '0') return false;
    }
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool AsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  if (s.empty()) return s;
  unsigned char first = static_cast<unsigned char>(s.front());
  unsigned char last = static_cast<unsigned char>(s.back());
  if (first < 0x80 && last < 0x80) {
    // Unicode white space outside ASCII is never a single byte below 0x80, so only ASCII white
    // space can stand at the ends.
    size_t b = 0, e = s.size();
    while (b < e && AsciiSpace(s[b])) ++b;
    while (e > b && AsciiSpace(s[e - 1])) --e;
    std::string_view inner = s.substr(b, e - b);
    if (inner.empty() || (static_cast<unsigned char>(inner.front()) < 0x80 &&
                          static_cast<unsigned char>(inner.back()) < 0x80)) {
      return inner;
    }
    return core::TrimSpace(inner);
  }
  return core::TrimSpace(s);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return core::ToLower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

double nearest(double x) { return std::round(x); }

double cleanFloat(double x) {
  if (!std::isfinite(x) || std::fabs(x) < 1e-12) return 0;
  double r = std::round(x);
  if (std::fabs(x - r) < 1e-9) return r;
  if (std::fabs(x) >= 100000) return x;
  return std::round(x * 1e10) / 1e10;
}

bool isNearWhole(double x) { return std::fabs(x - nearest(x)) < 0.000001 && x < 9e15; }

std::optional<RecognisedNumber> parseFormattedNumber(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty()) return std::nullopt;
  // Plain digits with at most one point, the most common number text: every step below would
  // leave it as it is, so it is read at once (whole numbers of up to 15 digits exactly).
  {
    size_t digits = 0, points = 0;
    int64_t whole = 0;
    for (char c : s) {
      if (IsDigit(c)) {
        ++digits;
        whole = digits <= 15 ? whole * 10 + (c - '0') : whole;
      } else if (c == '.') {
        ++points;
      } else {
        digits = 0;
        break;
      }
    }
    if (digits > 0 && points <= 1) {
      double v;
      if (points == 0 && digits <= 15) {
        v = static_cast<double>(whole);
      } else if (!ReadDecimal(s, &v)) {
        return std::nullopt;
      }
      RecognisedNumber out;
      out.value = cleanFloat(v);
      out.kind = points == 1 && std::fabs(out.value - nearest(out.value)) > 0.000000001
                     ? cellFormatDecimal
                     : cellFormatInteger;
      return out;
    }
  }
  bool negative = false;
  if (s.size() > 2 && s.front() == '(' && s.back() == ')') {
    s = trimSpace(s.substr(1, s.size() - 2));
    negative = true;
  }
  auto sign = [&] {
    if (!s.empty() && s.front() == '-') {
      s = trimSpace(s.substr(1));
      negative = !negative;
    } else if (!s.empty() && s.front() == '+') {
      s = trimSpace(s.substr(1));
    }
  };
  sign();
  RecognisedNumber out;
  static constexpr std::string_view kSymbols[] = {"$", "\u20AC", "\u00A3", "\u00A5", "\u20B9"};
  bool currency = false;
  // Every symbol begins with one of these bytes; a text that begins otherwise is spared.
  unsigned char lead = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
  bool maySymbol = lead == '$' || lead == 0xC2 || lead == 0xE2;
  for (std::string_view sym : kSymbols) {
    if (!maySymbol) break;
    if (core::HasPrefix(s, sym)) {
      s = trimSpace(s.substr(sym.size()));
      out.currencySym = sym;
      currency = true;
      break;
    }
  }
  char up = AsciiUpper(static_cast<char>(lead));
  if (!currency && (up == 'U' || up == 'E' || up == 'G')) {
    static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
        {"USD ", "$"}, {"EUR ", "\u20AC"}, {"GBP ", "\u00A3"}};
    for (const auto& [code, sym] : kCodes) {
      if (HasUpperPrefix(s, code)) {
        s = trimSpace(s.substr(code.size()));
        out.currencySym = sym;
        currency = true;
        break;
      }
    }
  }
  if (currency) out.kind = cellFormatCurrency;
  sign();
  bool percent = false;
  if (!s.empty() && s.back() == '%') {
    if (currency) return std::nullopt;
    s = trimSpace(s.substr(0, s.size() - 1));
    percent = true;
    out.kind = cellFormatPercent;
  }
  double multiplier = 1;
  if (!percent && s.size() >= 2 && (IsDigit(s[s.size() - 2]) || s[s.size() - 2] == '.')) {
    switch (s.back()) {
      case 'K':
      case 'k':
        multiplier = 1e3;
        break;
      case 'M':
      case 'm':
        multiplier = 1e6;
        break;
      case 'B':
      case 'b':
        multiplier = 1e9;
        break;
      case 'T':
      case 't':
        multiplier = 1e12;
        break;
    }
    if (multiplier != 1) s.remove_suffix(1);
  }
  if (s.empty() || s.front() == ',' || s.back() == ',') return std::nullopt;
  bool point = false;
  bool digit = false;
  bool comma = false;
  for (char c : s) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (c == ',') {
      if (point) return std::nullopt;
      comma = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double v;
  if (comma) {
    std::string plain;
    plain.reserve(s.size());
    for (char c : s) {
      if (c != ',') plain += c;
    }
    if (!ReadDecimal(plain, &v)) return std::nullopt;
  } else if (!ReadDecimal(s, &v)) {
    return std::nullopt;
  }
  v *= multiplier;
  if (negative) v = -v;
  v = cleanFloat(v);
  out.value = v;
  if (!currency && !percent) {
    out.kind =
        point && std::fabs(v - nearest(v)) > 0.000000001 ? cellFormatDecimal : cellFormatInteger;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dates.

namespace {

constexpr std::string_view kMonthAbbrevs[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view kMonthNames[] = {"january",   "february", "march",    "april",
                                            "may",       "june",     "july",     "august",
                                            "september", "october",  "november", "december"};

// The eighteen accepted forms. Y four-digit year, y two-digit year, M two-digit month, m month
// of one or two digits, D two-digit day, d day of one or two digits, H hour of one or two
// digits, I two-digit minute, S two-digit second with an optional fraction, b month
// abbreviation, B full month name; every other character stands for itself.
constexpr std::string_view kDateForms[] = {
    "Y-M-D",  "Y/M/D",  "M/D/Y",  "m/d/Y", "M/D/y", "m/d/y", "M-D-Y", "Y-M-D H:I", "Y-M-D H:I:S",
    "b d, Y", "b D, Y", "B d, Y", "d-b-y", "D-b-y", "d-b-Y", "D-b-Y", "b Y",       "B Y",
};

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Exactly n digits at s[*i].
bool Fixed(std::string_view s, size_t* i, int n, int* out) {
  if (*i + n > s.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[*i + k];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *i += n;
  *out = v;
  return true;
}

// One digit, or two when the second is one too.
bool OneOrTwo(std::string_view s, size_t* i, int* out) {
  if (*i >= s.size() || !IsDigit(s[*i])) return false;
  if (*i + 1 < s.size() && IsDigit(s[*i + 1])) return Fixed(s, i, 2, out);
  return Fixed(s, i, 1, out);
}

bool AsciiEqualFoldPrefix(std::string_view s, std::string_view lowerWord) {
  if (s.size() < lowerWord.size()) return false;
  for (size_t k = 0; k < lowerWord.size(); ++k) {
    char c = s[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[k]) return false;
  }
  return true;
}

bool MatchDateForm(std::string_view s, std::string_view form) {
  size_t i = 0;
  int year = -1, month = -1, day = -1, hour = 0, minute = 0, second = 0;
  for (char f : form) {
    int v = 0;
    switch (f) {
      case 'Y':
        if (!Fixed(s, &i, 4, &v)) return false;
        year = v;
        break;
      case 'y':
        if (!Fixed(s, &i, 2, &v)) return false;
        year = v >= 69 ? 1900 + v : 2000 + v;
        break;
      case 'M':
        if (!Fixed(s, &i, 2, &month)) return false;
        break;
      case 'm':
        if (!OneOrTwo(s, &i, &month)) return false;
        break;
      case 'D':
        if (!Fixed(s, &i, 2, &day)) return false;
        break;
      case 'd':
        if (!OneOrTwo(s, &i, &day)) return false;
        break;
      case 'H':
        if (!OneOrTwo(s, &i, &hour) || hour > 23) return false;
        break;
      case 'I':
        if (!Fixed(s, &i, 2, &minute) || minute > 59) return false;
        break;
      case 'S':
        if (!Fixed(s, &i, 2, &second) || second > 59) return false;
        if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
          i += 2;
          while (i < s.size() && IsDigit(s[i])) ++i;
        }
        break;
      case 'b': {
        bool found = false;
        for (int m = 0; m < 12 && !found; ++m) {
          if (AsciiEqualFoldPrefix(s.substr(i), kMonthAbbrevs[m])) {
            month = m + 1;
            i += 3;
            found = true;
          }
        }
        if (!found) return false;
        break;
      }
      case 'B': {
        bool found = false;
        for (int m = 0; m < 12 && !found; ++m) {
          if (AsciiEqualFoldPrefix(s.substr(i), kMonthNames[m])) {
            month = m + 1;
            i += kMonthNames[m].size();
            found = true;
          }
        }
        if (!found) return false;
        break;
      }
      default:
        if (i >= s.size() || s[i] != f) return false;
        ++i;
    }
  }
  if (i != s.size()) return false;
  if (month < 1 || month > 12) return false;
  if (day != -1 && (day < 1 || day > DaysIn(month, year))) return false;
  return true;
}

}  // namespace

bool looksLikeDateText(std::string_view text) {
  std::string_view s = trimSpace(text);
  // Every reader asks this of every text cell; most texts fail here, before any form is tried.
  if (s.size() < 6 || s.size() > 25) return false;
  // The forms that begin with a month name need its three-letter start; the others a digit,
  // one, two or four of them, then "-" or "/".
  bool digit = IsDigit(s[0]);
  if (digit) {
    size_t n = 1;
    while (n < s.size() && IsDigit(s[n])) ++n;
    if (n == 3 || n > 4 || n == s.size() || (s[n] != '-' && s[n] != '/')) return false;
  } else {
    char first = s[0] >= 'A' && s[0] <= 'Z' ? static_cast<char>(s[0] - 'A' + 'a') : s[0];
    if (std::string_view("jfmasond").find(first) == std::string_view::npos) return false;
    bool month = false;
    for (std::string_view m : kMonthAbbrevs) month = month || AsciiEqualFoldPrefix(s, m);
    if (!month) return false;
  }
  for (std::string_view form : kDateForms) {
    bool formDigit = form[0] != 'b' && form[0] != 'B';
    if (formDigit == digit && MatchDateForm(s, form)) return true;
  }
  return false;
}

bool looksLikePeriodLabel(std::string_view text) {
  if (looksLikeDateText(text)) return true;
  std::string_view t = trimSpace(text);
  if (t.empty()) return false;
  // Every label starts with one of these letters or a digit; the extraction asks this of every
  // text cell of a column, so the rest of the work is spared for most of them.
  char first = t[0] >= 'A' && t[0] <= 'Z' ? static_cast<char>(t[0] - 'A' + 'a') : t[0];
  if (!IsDigit(first) && std::string_view("qjfmasondw").find(first) == std::string_view::npos &&
      static_cast<unsigned char>(first) < 0x80) {
    return false;
  }
  // Every exact label has at most 9 characters and every prefix at most 5, so only the first
  // ten bytes are lowered (on the stack); a text with other letters among them takes the
  // Unicode road.
  char buf[10];
  size_t n = std::min(t.size(), sizeof buf);
  std::string longLower;
  for (size_t i = 0; i < n; ++i) {
    char c = t[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      longLower = toLower(t);
      break;
    }
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view s = longLower.empty() ? std::string_view(buf, n) : std::string_view(longLower);
  bool whole = !longLower.empty() || t.size() <= sizeof buf;
  static constexpr std::string_view kExact[] = {"q1",  "q2",  "q3",  "q4",  "jan", "feb",
                                                "mar", "apr", "may", "jun", "jul", "aug",
                                                "sep", "oct", "nov", "dec", "sept"};
  if (whole) {
    for (std::string_view e : kExact) {
      if (s == e) return true;
    }
    for (std::string_view name : kMonthNames) {
      if (s == name) return true;
    }
  }
  static constexpr std::string_view kPrefixes[] = {"week ", "wk", "q1 ", "q2 ", "q3 ", "q4 ", "fy"};
  for (std::string_view p : kPrefixes) {
    if (core::HasPrefix(s, p)) return true;
  }
  if (!whole) return false;
  if (s.size() >= 2 && s.size() <= 4 && s[0] == 'w') {
    bool digits = true;
    for (size_t i = 1; i < s.size(); ++i) digits = digits && IsDigit(s[i]);
    if (digits) return true;
  }
  if (s.size() == 7 && s[4] == '-') {
    bool ok = true;
    for (size_t i : {0, 1, 2, 3, 5, 6}) ok = ok && IsDigit(s[i]);
    if (ok) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writing numbers.

namespace {

// Appends decimal digits with a "," between groups of three counted from the right.
void AppendGrouped(std::string* out, std::string_view digits) {
  size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  out->append(digits.substr(0, lead));
  for (size_t i = lead; i < digits.size(); i += 3) {
    out->push_back(',');
    out->append(digits.substr(i, 3));
  }
}

// Whether decimal digits (no sign, no leading zeros beyond a lone 0) fit a 64-bit integer.
bool FitsInt64(std::string_view digits) {
  constexpr std::string_view kMax = "9223372036854775807";
  return digits.size() < kMax.size() || (digits.size() == kMax.size() && digits <= kMax);
}

}  // namespace

std::string formatIntCommas(int64_t n) {
  // The magnitude as unsigned, so that the most negative value has one too.
  uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  std::string out;
  if (n < 0) out += '-';
  AppendGrouped(&out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  return out;
}

namespace {

// The formatters append to a string the caller owns, so that a reader formatting every number
// cell of a workbook reuses one buffer.
void AppendFixedCommas(std::string* out, int decimals, double x) {
  // std::to_chars rounds the exact double correctly, as the fixed-point format does.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) {
    out->append(fmt::format("{:.{}f}", x, decimals));
    return;
  }
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  if (whole.empty() || whole[0] == '-' || !FitsInt64(whole)) {
    out->append(text);
    return;
  }
  AppendGrouped(out, whole);
  if (point != std::string_view::npos) out->append(text.substr(point));
}

void AppendWithCommas(std::string* out, int decimals, double x) {
  if (x < 0) out->push_back('-');
  size_t start = out->size();
  AppendFixedCommas(out, decimals, std::fabs(x));
  if (out->find('.', start) != std::string::npos) {
    while (out->size() > start && out->back() == '0') out->pop_back();
    if (out->size() > start && out->back() == '.') out->pop_back();
  }
}

// nearest(a) as digits with commas. Beyond a 64-bit integer the plain digits are written, as
// formatFixedCommas does.
void AppendWholeCommas(std::string* out, double a) {
  double r = nearest(a);
  if (r < 9.2e18) {
    char buf[24];
    auto t = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(r));
    AppendGrouped(out, std::string_view(buf, static_cast<size_t>(t.ptr - buf)));
    return;
  }
  out->append(fmt::format("{:.0f}", r));
}

std::string WholeCommas(double a) {
  std::string out;
  AppendWholeCommas(&out, a);
  return out;
}

}  // namespace

std::string formatFixedCommas(int decimals, double x) {
  std::string out;
  AppendFixedCommas(&out, decimals, x);
  return out;
}

std::string formatWithCommas(int decimals, double x) {
  std::string out;
  AppendWithCommas(&out, decimals, x);
  return out;
}

std::string formatKPIValue(CellFormatKind kind, std::string_view sym, double x) {
  if (!std::isfinite(x)) return "0";
  double a = std::fabs(x);
  std::string sign = x < 0 ? "-" : "";
  switch (kind) {
    case cellFormatCurrency: {
      std::string s(sym.empty() ? "$" : sym);
      if (a >= 1e9) return fmt::format("{}{}{:.1f}B", sign, s, a / 1e9);
      if (a >= 1e6) return fmt::format("{}{}{:.1f}M", sign, s, a / 1e6);
      if (a >= 1e5) return fmt::format("{}{}{:.1f}K", sign, s, a / 1e3);
      if (!isNearWhole(a)) return sign + s + formatFixedCommas(2, a);
      return sign + s + WholeCommas(a);
    }
    case cellFormatPercent:
      if (isNearWhole(a)) return fmt::format("{}{:.0f}%", sign, nearest(a));
      return fmt::format("{}{:.1f}%", sign, a);
    default:
      if (a >= 1e9) return fmt::format("{}{:.1f}B", sign, a / 1e9);
      if (a >= 1e6) return fmt::format("{}{:.1f}M", sign, a / 1e6);
      if (!isNearWhole(a)) return sign + formatWithCommas(2, a);
      return sign + WholeCommas(a);
  }
}

void appendTableCellNumber(std::string* out, CellFormatKind kind, std::string_view sym, double x) {
  if (!std::isfinite(x)) return;
  double a = std::fabs(x);
  switch (kind) {
    case cellFormatCurrency:
      if (x < 0) out->push_back('-');
      out->append(sym.empty() ? "$" : sym);
      if (!isNearWhole(a)) {
        AppendFixedCommas(out, 2, a);
      } else {
        AppendWholeCommas(out, a);
      }
      return;
    case cellFormatPercent:
      out->append(formatKPIValue(cellFormatPercent, "", x));
      return;
    case cellFormatInteger:
      if (x < 0) out->push_back('-');
      AppendWholeCommas(out, a);
      return;
    default:
      if (x < 0) out->push_back('-');
      if (!isNearWhole(a)) {
        AppendWithCommas(out, 2, a);
      } else {
        AppendWholeCommas(out, a);
      }
      return;
  }
}

std::string formatTableCellNumber(CellFormatKind kind, std::string_view sym, double x) {
  std::string out;
  appendTableCellNumber(&out, kind, sym, x);
  return out;
}

DeltaText computeFormattedDelta(CellFormatKind kind, double p, double c) {
  DeltaText out;
  if (!std::isfinite(p) || !std::isfinite(c)) return out;
  double d = c - p;
  if (std::fabs(d) < 0.000000001) {
    out.text = kind == cellFormatPercent ? "0.0pp" : "0.0%";
    out.trend = "flat";
    return out;
  }
  out.trend = d > 0.000000001 ? "up" : d < -0.000000001 ? "down" : "flat";
  std::string sign = d < 0 ? "-" : "+";
  if (kind == cellFormatPercent) {
    out.text = fmt::format("{}{:.1f}pp", sign, std::fabs(d));
  } else if (std::fabs(p) < 0.000000001) {
    out.text = sign + formatWithCommas(1, std::fabs(d));
  } else {
    double q = d / std::fabs(p) * 100;
    if (std::isfinite(q)) out.text = fmt::format("{}{:.1f}%", sign, std::fabs(q));
  }
  return out;
}

std::string slugify(std::string_view text) {
  std::string s = toLower(trimSpace(text));
  std::string out;
  out.reserve(s.size());
  bool run = false;
  std::string_view rest = s;
  while (!rest.empty()) {
    size_t len = 1;
    char c = rest[0];
    if (static_cast<unsigned char>(c) >= 0x80) core::DecodeRune(rest, &len);
    if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
      out += c;
      run = false;
    } else if (!run && !out.empty()) {
      out += '-';
      run = true;
    } else {
      run = true;
    }
    rest.remove_prefix(len);
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "metric" : out;
}

}  // namespace tessaron::localwatch

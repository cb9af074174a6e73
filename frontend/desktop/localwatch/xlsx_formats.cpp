// Number formats of workbook styles and serial dates: what kind of value a style shows.
#include <charconv>
#include <cmath>

#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "fmt/format.h"
#include "frontend/desktop/localwatch/internal.h"

namespace tessaron::localwatch {

namespace {

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The code up to its first ";" outside double quotes.
std::string_view FirstSection(std::string_view code) {
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // The character after a backslash is literal, so an escaped quote opens no quoted text and an
    // escaped semicolon ends no section.
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      return code.substr(0, i);
    }
  }
  return code;
}

}  // namespace

// A custom code decides alone, so id 14 with the code "0.0" is a decimal and no date. The id table
// serves when the code is empty, and ids it does not list keep the default kind.
XlsxStyleInfo classifyExcelNumFmt(int64_t id, std::string_view code) {
  if (!code.empty()) return classifyExcelFormatCode(code);
  XlsxStyleInfo out;
  if (InRange(id, 14, 22) || InRange(id, 27, 36) || InRange(id, 45, 47) || InRange(id, 50, 58)) {
    out.kind = cellFormatDate;
  } else if (id == 9 || id == 10) {
    out.kind = cellFormatPercent;
  } else if (InRange(id, 5, 8) || id == 42 || id == 44) {
    out.kind = cellFormatCurrency;
    out.currencySym = "$";
  } else if (id == 1 || id == 3 || id == 37 || id == 38) {
    out.kind = cellFormatInteger;
  } else if (id == 2 || id == 4 || InRange(id, 39, 41) || id == 43) {
    out.kind = cellFormatDecimal;
  }
  return out;
}

// Cuts the locale off the symbol: "$€-407" gives "€", while "$-409" names a locale alone and gives
// an empty string.
std::string extractBracketCurrencySymbol(std::string_view content) {
  if (!content.empty() && content.front() == '$') content.remove_prefix(1);
  size_t dash = content.find('-');
  if (dash != std::string_view::npos) content = content.substr(0, dash);
  return std::string(trimSpace(content));
}

bool hasExcelDateTokens(std::string_view lower) {
  if (Contains(lower, "am/pm") || Contains(lower, "a/p")) return true;
  if (lower.find_first_of("ydh") != std::string_view::npos) return true;
  // An "m" by itself does not settle it and needs a second sign of a date or time, as in "mm:ss".
  // The caller must pass lower case.
  return Contains(lower, "m") && lower.find_first_of("s/-:") != std::string_view::npos;
}

// Strips literals and brackets from the first section, then tests what is left in order: currency,
// percent, date, number. The first match wins, so the order of the tests is part of the result.
XlsxStyleInfo classifyExcelFormatCode(std::string_view code) {
  std::string_view section = FirstSection(code);
  std::string cleaned;
  std::string bracketSym;
  bool elapsed = false;
  bool quoted = false;
  for (size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // Quoted words must not reach the token search: the "d" and "y" in 0 "days" would make the
    // number a date.
    if (quoted) continue;
    // Each of these signs takes the next character with it, as a literal, a width to leave blank
    // or a fill, so that character says nothing about the kind.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      size_t close = section.find(']', i + 1);
      if (close != std::string_view::npos) {
        std::string_view content = section.substr(i + 1, close - i - 1);
        if (!content.empty() && content.front() == '$') {
          std::string sym = extractBracketCurrencySymbol(content);
          if (bracketSym.empty()) bracketSym = std::move(sym);
        } else {
          // Of the other brackets, elapsed time counts and the rest are dropped. Left in place,
          // the "d" of [Red] would pass for a day. Without a closing bracket the text stays in
          // cleaned.
          std::string lower = toLower(content);
          if (lower == "h" || lower == "hh" || lower == "m" || lower == "mm" || lower == "s" ||
              lower == "ss") {
            elapsed = true;
          }
        }
        i = close;
        continue;
      }
    }
    cleaned += c;
  }
  XlsxStyleInfo out;
  if (!bracketSym.empty()) {
    out.kind = cellFormatCurrency;
    out.currencySym = bracketSym;
    return out;
  }
  for (std::string_view sym : {"$", "\u20AC", "\u00A3", "\u00A5", "\u20B9"}) {
    if (Contains(cleaned, sym)) {
      out.kind = cellFormatCurrency;
      out.currencySym = std::string(sym);
      return out;
    }
  }
  if (Contains(cleaned, "%")) {
    out.kind = cellFormatPercent;
  } else if (elapsed || hasExcelDateTokens(toLower(cleaned))) {
    out.kind = cellFormatDate;
  } else if (cleaned.find_first_of("0#") == std::string::npos) {
    out.kind = cellFormatGeneral;
  } else if (!Contains(cleaned, ".")) {
    out.kind = cellFormatInteger;
  } else {
    out.kind = cellFormatDecimal;
  }
  return out;
}

std::string excelSerialToDateString(bool date1904, double x) {
  if (!std::isfinite(x) || x < 0 || x > 2958465) {
    // Fixed notation can take 309 digits before the point, or over 320 characters for a tiny
    // negative value, hence the large buffer.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  int64_t d = static_cast<int64_t>(std::floor(x));
  int64_t s = static_cast<int64_t>(std::round((x - static_cast<double>(d)) * 86400));
  // Rounding can fill the day: 1.9999999999 gives 86400 seconds and moves on to serial 2,
  // midnight. The carry must come before the day is tested or converted.
  if (s >= 86400) {
    ++d;
    s = 0;
  }
  // In the 1900 system a serial below one is a time of day: 0.5 is 43200 seconds, shown as 12:00.
  if (!date1904 && d == 0) return fmt::format("{:02d}:{:02d}", s / 3600, (s % 3600) / 60);
  // Serial 1 is 1900-01-01 from the earlier base, and 61 is 1900-03-01 from the later one. In the
  // 1904 system serial 0 is already 1904-01-01.
  int64_t base;
  if (date1904) {
    base = core::DaysFromCivil(1904, 1, 1);
  } else {
    // Serial 60 is the 29 February 1900 that never was; both sides of it land on real days.
    base = d < 60 ? core::DaysFromCivil(1899, 12, 31) : core::DaysFromCivil(1899, 12, 30);
  }
  int64_t year;
  unsigned month, day;
  core::CivilFromDays(base + d, &year, &month, &day);
  // The code below writes exactly four year digits. High serials of the 1904 system also come
  // here, as its base lies 1462 days later.
  if (year > 9999) {  // only the last fraction of a day before the end of 9999 rounds into it
    if (s == 0) return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", year, month, day, s / 3600,
                       (s % 3600) / 60);
  }
  // Every reader of a date column comes through here; written by hand, without a format string.
  char out[16] = {static_cast<char>('0' + year / 1000 % 10),
                  static_cast<char>('0' + year / 100 % 10),
                  static_cast<char>('0' + year / 10 % 10),
                  static_cast<char>('0' + year % 10),
                  '-',
                  static_cast<char>('0' + month / 10),
                  static_cast<char>('0' + month % 10),
                  '-',
                  static_cast<char>('0' + day / 10),
                  static_cast<char>('0' + day % 10),
                  ' ',
                  static_cast<char>('0' + s / 3600 / 10),
                  static_cast<char>('0' + s / 3600 % 10),
                  ':',
                  static_cast<char>('0' + (s % 3600) / 60 / 10),
                  static_cast<char>('0' + (s % 3600) / 60 % 10)};
  // A value at midnight shows the date alone. Seconds are cut off, so half a minute past midnight
  // still shows 00:00.
  return std::string(out, s == 0 ? 10 : 16);
}

}  // namespace tessaron::localwatch

// Spreadsheet names: the tables and patterns of the ranking, and what a name yields (periods,
// ranks, cadence hints, the series' tokens and keywords).
#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/rank.h"

namespace tessaron::localfs {

namespace {

using namespace std::chrono_literals;

// ---- Tables ----

const std::unordered_map<std::string_view, int64_t> kMonthNames = {
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
};

// Looked up before the small words and the capital rule in humanizeTokens, so a token listed here
// gets this form at any position: "it" becomes "IT" even inside a phrase.
const std::unordered_map<std::string_view, std::string_view> kTokenDisplayForms = {
    {"kpi", "KPI"},       {"kpis", "KPIs"}, {"po", "PO"},     {"pos", "POs"}, {"ap", "AP"},
    {"ar", "AR"},         {"arr", "ARR"},   {"mrr", "MRR"},   {"sku", "SKU"}, {"skus", "SKUs"},
    {"ebitda", "EBITDA"}, {"sla", "SLA"},   {"cogs", "COGS"}, {"roi", "ROI"}, {"ytd", "YTD"},
    {"mtd", "MTD"},       {"qtd", "QTD"},   {"fy", "FY"},     {"okr", "OKR"}, {"okrs", "OKRs"},
    {"nps", "NPS"},       {"csat", "CSAT"}, {"gl", "GL"},     {"crm", "CRM"}, {"erp", "ERP"},
    {"hr", "HR"},         {"it", "IT"},     {"qa", "QA"},     {"pnl", "P&L"}, {"us", "US"},
    {"eu", "EU"},         {"uk", "UK"},     {"hq", "HQ"},     {"b2b", "B2B"}, {"b2c", "B2C"},
    {"gmv", "GMV"},
};

// Kept in lower case inside a title but not as its first word.
const std::unordered_set<std::string_view> kSmallWords = {"vs", "of", "and", "for", "to",
                                                          "in", "by", "on",  "at"};

// A word's weight feeds the keyword part of the score, and having an entry here is what makes a
// token a matched keyword at all. emplace keeps an existing entry, so a word put into two lists
// would keep the weight of the earlier, heavier one.
const std::unordered_map<std::string_view, int64_t> kKeywordWeights = [] {
  std::unordered_map<std::string_view, int64_t> m;
  for (std::string_view k :
       {"kpi",      "kpis",    "ops",    "operations", "pipeline", "forecast",  "revenue",
        "margin",   "margins", "budget", "inventory",  "tracker",  "dashboard", "sales",
        "cashflow", "aging",   "pnl",    "ebitda",     "arr",      "mrr"}) {
    m.emplace(k, 8);
  }
  for (std::string_view k :
       {"operational", "forecasting", "actuals",   "po",          "pos",    "invoice",
        "invoices",    "invoicing",   "sku",       "skus",        "cash",   "ap",
        "ar",          "payroll",     "headcount", "utilization", "ledger", "cogs",
        "backlog",     "shipments",   "shipment",  "fulfillment", "orders", "churn",
        "metrics",     "finance",     "financial", "financials",  "board",  "exec",
        "executive",   "procurement"}) {
    m.emplace(k, 7);
  }
  for (std::string_view k :
       {"actual", "purchase", "stock", "tracking", "weekly", "monthly", "daily", "quarterly",
        "report", "reporting", "reports", "supply", "vendor", "vendors"}) {
    m.emplace(k, 6);
  }
  m.emplace("summary", 5);
  return m;
}();

// The same four words stand in rank.cpp, where inferCadence counts hints by exact comparison; a
// word added here alone would get no vote there.
constexpr std::string_view kCadences[] = {"daily", "weekly", "monthly", "quarterly"};

// ---- Patterns, compiled once ----

#define LOCALFS_MONTHS                                                                    \
  "jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|" \
  "sep(?:t|tember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?"
// "may" is also an ordinary word, so on its own it is neither removed nor read as a month. Next to
// a year the full list above still reads it.
#define LOCALFS_MONTHS_NO_MAY                                                         \
  "jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|jun(?:e)?|jul(?:y)?|aug(?:ust)?|" \
  "sep(?:t|tember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?"

// RE2 counts an underscore as a word character, so "\b" finds no border beside one. ParseName
// therefore turns underscores into blanks before it uses these.
struct namePatterns {
  // Reads "2024-W07" or "2024 week 7" into year and week. Two digits allow up to 99, so the caller
  // checks the range.
  RE2 isoWeek{R"((?i)\b(20\d{2})[-\s.]?(?:w|wk|week)[-\s.]?(\d{1,2})\b)"};
  // Group 1 or group 2 stays empty depending on the form: "FY24 Q3" gives "", "24" and "3".
  // parseYearTwoOrFour takes whichever is filled.
  RE2 yearQuarter{R"((?i)\b(?:(20\d{2})|fy[-\s.]?(\d{2,4}))[-\s.]?q([1-4])\b)"};
  RE2 quarterYear{R"((?i)\bq([1-4])[-\s.]?(?:(20\d{2})|fy[-\s.]?(\d{2,4}))\b)"};
  RE2 ymdDash{R"(\b(20\d{2})[-.](0?[1-9]|1[0-2])[-.](0?[1-9]|[12]\d|3[01])\b)"};
  // With blanks between the parts, month and day need two digits, so loose numbers as in "2024 3
  // 5" are not taken for a date.
  RE2 ymdSpace{R"(\b(20\d{2})\s+(0[1-9]|1[0-2])\s+(0[1-9]|[12]\d|3[01])\b)"};
  // The pattern cannot tell day from month, so both leading parts allow up to 31 and fullDate
  // sorts them out.
  RE2 xyYearDash{R"(\b(0?[1-9]|[12]\d|3[01])[-.](0?[1-9]|[12]\d|3[01])[-.](20\d{2})\b)"};
  RE2 xyYearSpace{R"(\b(0[1-9]|[12]\d|3[01])\s+(0[1-9]|[12]\d|3[01])\s+(20\d{2})\b)"};
  // The borders at both ends keep it from cutting a date out of a longer run of digits.
  RE2 compactDate{R"(\b(20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\b)"};
  RE2 yearMonth{R"(\b(20\d{2})[-.\s](0[1-9]|1[0-2])\b)"};
  // The year may have two digits here: "Mar 24" is read as March 2024.
  RE2 monthNameYear{"(?i)\\b(" LOCALFS_MONTHS ")[-\\s.,]+(20\\d{2}|\\d{2})\\b"};
  RE2 yearMonthName{"(?i)\\b(20\\d{2})[-\\s.]+(" LOCALFS_MONTHS ")\\b"};
  RE2 bareWeek{R"((?i)\b(?:w|wk|week)[-\s.]?(\d{1,2})\b)"};
  RE2 bareQuarter{R"((?i)\bq([1-4])\b)"};
  RE2 bareMonthName{"(?i)\\b(" LOCALFS_MONTHS_NO_MAY ")\\b"};
  RE2 fiscalYear{R"((?i)\bfy[-\s.]?(\d{2,4})\b)"};
  RE2 bareYear{R"(\b(20\d{2})\b)"};
  RE2 copyCounter{R"(\(\s*\d+\s*\))"};
  // Group 1 is the first number alone, so "v2.1.3" yields 2. The dots must still be in the text
  // when this runs.
  RE2 version{R"((?i)\b(?:v|ver|version)[-\s.]?(\d+)(?:\.\d+)*\b)"};
  // Needs the start or a blank in front, so "semifinal" is left whole. It takes one word from the
  // end, with a number after it if there is one; the loop in ParseName repeats it.
  RE2 trailingNoise{
      R"((?i)(?:^|\s)(?:final|draft|copy|revised|rev\d*|updated|latest|backup|bak|old)(?:\s*\d+)?\s*$)"};
  // Needs a blank before the number, so trimmed text that is nothing but a number does not match,
  // nor does a number of five or more digits.
  RE2 trailingNumber{R"((?:\s+#?(\d{1,4}))\s*$)"};
  RE2 yearFolder{R"((?i)^(?:20\d{2}|fy\d{2,4})$)"};
  RE2 whiteRun{R"(\s+)"};
};

#undef LOCALFS_MONTHS
#undef LOCALFS_MONTHS_NO_MAY

// Every pattern guards the cache of its automaton with a lock, which the threads that parse a
// scan's names at once would contend for; so each of them has a set of its own. A set is
// compiled once, when it is first used.
constexpr size_t kPatternSets = 8;  // the most threads parallelChunks runs

// Safe to call from several threads at once: call_once lets one of them compile the set while the
// others wait. The sets live until the program ends, so the reference can be kept.
const namePatterns& patterns(size_t set = 0) {
  static std::once_flag once[kPatternSets];
  static std::unique_ptr<const namePatterns> sets[kPatternSets];
  // A number past the last set wraps round to a shared one; results stay the same, the threads
  // just compete for its lock.
  set %= kPatternSets;
  std::call_once(once[set], [&] { sets[set] = std::make_unique<const namePatterns>(); });
  return *sets[set];
}

// ---- Small helpers ----

int64_t ToInt(std::string_view s, bool* ok = nullptr) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be a number that fits: "24a", an empty text or an overflow gives 0 and
  // ok = false.
  bool good = ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
  if (ok != nullptr) *ok = good;
  return good ? v : 0;
}

// Years a point in time can hold here (nanoseconds since 1970 in 64 bits): a fiscal year such as
// FY9999 still ranks its file but gives no date.
constexpr int64_t kFirstYear = 1678, kLastYear = 2261;

// Does not check the calendar, so month and day must already be valid; safeDate is the checking
// form.
std::optional<core::Time> DateOf(int64_t year, int64_t month, int64_t day) {
  // Outside these years the conversion to nanoseconds would overflow.
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  int64_t days =
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return core::Time(
      std::chrono::duration_cast<core::Time::duration>(std::chrono::hours(24 * days)));
}

bool HasAsciiDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first match's groups. Most names match few patterns, so a match without groups (the fast
// automaton) is tried first and the groups are read only on a match.
template <typename... Groups>
bool Find(const std::string& text, const RE2& re, Groups*... groups) {
  // On a miss the group strings keep what an earlier match left in them, so callers must not read
  // them unless this returned true.
  if (!RE2::PartialMatch(text, re)) return false;
  return RE2::PartialMatch(text, re, groups...);
}

std::string TrimmedCopy(std::string_view s) { return std::string(core::TrimSpace(s)); }

bool IsUpperRune(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_LU;
}
bool IsLowerRune(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_LL;
}

// The name without its extension: from the last dot on, looking back no further than the last
// slash or backslash.
std::string StripExtension(std::string_view name) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) {
    return std::string(name);
  }
  return std::string(name.substr(0, dot));
}

// The last folder name of a cluster ("" for none).
std::string LastFolderName(std::string_view cluster) {
  // Trailing separators go first, so "a/b/" gives "b" and a path of nothing but slashes gives "".
  std::string_view s = cluster;
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  size_t sep = s.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? s : s.substr(sep + 1));
}

std::vector<std::string> TokensOfFolderName(std::string_view folder) {
  // Prepares a folder name as ParseName prepares a file name, so "WeeklySales_EU" yields "weekly",
  // "sales" and "eu".
  std::string t(folder);
  std::replace(t.begin(), t.end(), '_', ' ');
  return tokenizeName(splitCamelCase(t));
}

}  // namespace

// Exact and in lower case. "recurring" and "active" are not among the words, so a series with such
// a cadence gets no cadence bonus in scoreGroup.
bool isCadenceWord(std::string_view w) {
  return std::find(std::begin(kCadences), std::end(kCadences), w) != std::end(kCadences);
}

// ---- Name parsing ----

double roundTwo(double v) { return std::round(v * 100) / 100; }

// The first text is used unless it is empty. "24" becomes 2024, "2024" stays, and a three-digit
// number is taken as it stands.
int64_t parseYearTwoOrFour(std::string_view a, std::string_view b) {
  std::string_view text = a.empty() ? b : a;
  bool ok = false;
  int64_t v = ToInt(text, &ok);
  if (!ok) return 2000;
  return v > 99 ? v : 2000 + v;
}

std::optional<core::Time> safeDate(int64_t year, int64_t month, int64_t day) {
  // The range is tested before the casts to unsigned below, which would turn a negative value into
  // a huge one.
  if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  int64_t y;
  unsigned m, d;
  // Converting to a day number and back shows whether the date exists: an impossible day comes
  // back as another date.
  core::CivilFromDays(
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)), &y, &m,
      &d);
  if (y != year || m != month || d != day) return std::nullopt;  // February 30 rolls over
  return DateOf(year, month, day);
}

core::Time isoWeekDate(int64_t year, int64_t week) {
  // 4 January lies in ISO week 1 of every year, so the Monday of its week starts the count. For
  // 2024 that Monday is 1 January, and week 7 begins 42 days later, on 12 February.
  int64_t jan4 = core::DaysFromCivil(year, 1, 4);
  // 1970-01-01 was a Thursday; Monday is 1 and Sunday 7.
  int64_t weekday = ((jan4 % 7) + 7 + 3) % 7 + 1;
  int64_t monday = jan4 - (weekday - 1) + (week - 1) * 7;
  return core::Time(
      std::chrono::duration_cast<core::Time::duration>(std::chrono::hours(24 * monday)));
}

static bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Puts a blank where a capital follows a small letter, and before the last capital of a run when a
// small letter follows it: "SalesKPIReport" becomes "Sales KPI Report". A digit on the left brings
// no blank, so "Week12Sales" stays whole.
std::string splitCamelCase(std::string_view text) {
  if (IsAscii(text)) {
    // The common case, without decoding: the same rule on bytes.
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (text.size() < 2) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && upper(text[i]) &&
          (lower(text[i - 1]) ||
           (upper(text[i - 1]) && i + 1 < text.size() && lower(text[i + 1])))) {
        out.push_back(' ');
      }
      out.push_back(text[i]);
    }
    return out;
  }
  // Decoded up front because the rule looks one character back and one ahead, which byte positions
  // cannot give for multi-byte text.
  std::vector<char32_t> runes;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    runes.push_back(core::DecodeRune(text.substr(i), &len));
    i += len;
  }
  if (runes.size() < 2) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t byte = 0;
  for (size_t i = 0; i < runes.size(); ++i) {
    size_t len;
    core::DecodeRune(text.substr(byte), &len);
    // The same rule as above with Unicode's upper and lower case letter categories.
    if (i > 0 && IsUpperRune(runes[i])) {
      bool prevLower = IsLowerRune(runes[i - 1]);
      bool acronymEnd =
          IsUpperRune(runes[i - 1]) && i + 1 < runes.size() && IsLowerRune(runes[i + 1]);
      if (prevLower || acronymEnd) out.push_back(' ');
    }
    out.append(text.substr(byte, len));  // the original bytes, invalid ones included
    byte += len;
  }
  return out;
}

// A token is a run of letters and digits in lower case; everything else separates. "Q3-sales_2024"
// gives "q3", "sales" and "2024". Camel case is not split, so callers that want that run
// splitCamelCase first.
std::vector<std::string> tokenizeName(std::string_view text) {
  std::vector<std::string> tokens;
  if (IsAscii(text)) {
    auto word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    for (size_t i = 0; i < text.size();) {
      if (!word(text[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && word(text[j])) ++j;
      std::string t(text.substr(i, j - i));
      for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      tokens.push_back(std::move(t));
      i = j;
    }
    return tokens;
  }
  std::string current;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    // A byte that is not valid UTF-8 decodes to the error rune with length 1 and ends the current
    // token like a separator.
    bool word =
        !(r == core::kRuneError && len == 1) && (core::IsLetterRune(r) || core::IsDigitRune(r));
    if (word) {
      current.append(text.substr(i, len));
    } else if (!current.empty()) {
      tokens.push_back(core::ToLower(current));
      current.clear();
    }
    i += len;
  }
  // Text that ends inside a word has no separator to close the last token.
  if (!current.empty()) tokens.push_back(core::ToLower(current));
  return tokens;
}

// Turns "kpi", "of", "sales" into "KPI of Sales".
std::string humanizeTokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> words;
  words.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (auto it = kTokenDisplayForms.find(t); it != kTokenDisplayForms.end()) {
      words.emplace_back(it->second);
    } else if (i > 0 && kSmallWords.count(t) > 0) {
      words.push_back(t);
    } else {
      // The first character may take several bytes, so its decoded length decides where the
      // upper-cased part ends.
      size_t len;
      core::DecodeRune(t, &len);
      words.push_back(core::ToUpper(t.substr(0, len)) + t.substr(len));
    }
  }
  return core::Join(words, " ");
}

namespace {

// Runs from the most specific pattern to the loosest and removes what it reads, so later steps do
// not read the same digits again. "Sales_Report_2024-W07_final.xlsx" gives the date 12 February
// 2024, rank 202407, hint "weekly" and key "sales_report".
ParsedFilename ParseName(const namePatterns& P, std::string_view name,
                         std::string_view dirCluster) {
  ParsedFilename p;
  int64_t& rank = p.periodRank;
  // Keeps the latest of several dates; an empty one changes nothing.
  auto setDate = [&](std::optional<core::Time> t) {
    if (t && (!p.hasPeriodTime || *t > p.periodTime)) {
      p.periodTime = *t;
      p.hasPeriodTime = true;
    }
  };
  // The first hint stays, so the order of the steps ranks the cadences: week before quarter before
  // month.
  auto setHint = [&](std::string_view h) {
    if (p.cadenceHint.empty()) p.cadenceHint = std::string(h);
  };
  // Leaves a blank instead of nothing, so the words on both sides do not grow together.
  auto removeAll = [](std::string* text, const RE2& re) { RE2::GlobalReplace(text, re, " "); };

  // 1–2.
  const std::string stem = StripExtension(name);
  std::string text = stem;
  // Before the camel-case split and the patterns, because they find no word border at an
  // underscore.
  std::replace(text.begin(), text.end(), '_', ' ');
  text = splitCamelCase(text);

  // Cheap tests of what each pattern needs to match at all. Steps only ever put blanks in place
  // of what they remove, so what the text lacks now it lacks for good. Every pattern but the
  // bare month names needs a digit; those with a four-digit year need "20"; the week, quarter,
  // fiscal-year, copy and version patterns need their letter or bracket.
  const bool digits = HasAsciiDigit(text);
  const bool year20 = digits && text.find("20") != std::string::npos;
  auto hasEither = [&](char a, char b) {
    return text.find(a) != std::string::npos || text.find(b) != std::string::npos;
  };
  const bool hasW = digits && hasEither('w', 'W');
  const bool hasQ = digits && hasEither('q', 'Q');
  const bool hasFY = digits && hasEither('f', 'F') && hasEither('y', 'Y');
  const bool hasDashOrDot = hasEither('-', '.');
  const bool hasParen = digits && text.find('(') != std::string::npos;
  const bool hasV = digits && hasEither('v', 'V');
  std::string g1, g2, g3;

  // 3. ISO week with year.
  if (year20 && hasW && Find(text, P.isoWeek, &g1, &g2)) {
    int64_t year = ToInt(g1), week = ToInt(g2);
    // A week outside 1 to 53 leaves the text untouched for the later steps.
    if (week >= 1 && week <= 53) {
      setDate(isoWeekDate(year, week));
      rank = std::max<int64_t>(0, year * 100 + week);
      setHint("weekly");
      removeAll(&text, P.isoWeek);
    }
  }
  // 4. Year (or fiscal year) and quarter, in either order.
  if (hasQ && (year20 || hasFY) && Find(text, P.yearQuarter, &g1, &g2, &g3)) {
    int64_t year = parseYearTwoOrFour(g1, g2), q = ToInt(g3);
    // The date is the first day of the quarter: quarter 3 starts in month 3 * 3 - 2 = 7. Fiscal
    // years are placed on the calendar quarter too.
    setDate(DateOf(year, 3 * q - 2, 1));
    // Year 2024 and quarter 3 give 20243. Taking the maximum keeps a larger rank from an earlier
    // step.
    rank = std::max(rank, year * 10 + q);
    setHint("quarterly");
    removeAll(&text, P.yearQuarter);
  }
  // Runs on what the step above left, so a name that holds both forms has both removed.
  if (hasQ && (year20 || hasFY) && Find(text, P.quarterYear, &g1, &g2, &g3)) {
    int64_t q = ToInt(g1), year = parseYearTwoOrFour(g2, g3);
    setDate(DateOf(year, 3 * q - 2, 1));
    rank = std::max(rank, year * 10 + q);
    setHint("quarterly");
    removeAll(&text, P.quarterYear);
  }
  // 5–7. Full dates; one the calendar refuses stays in the text.
  auto fullDate = [&](const RE2& re, bool yearLast, bool possible) {
    if (!possible || !Find(text, re, &g1, &g2, &g3)) return;
    int64_t year, month, day;
    if (yearLast) {
      int64_t first = ToInt(g1), second = ToInt(g2);
      year = ToInt(g3);
      month = first;
      day = second;
      // Month first is the default, so "03-04-2024" is 4 March. A first part above 12 can only be
      // a day, which makes "15-03-2024" 15 March.
      if (first > 12 && second <= 12) {
        day = first;
        month = second;
      }
    } else {
      year = ToInt(g1);
      month = ToInt(g2);
      day = ToInt(g3);
    }
    auto date = safeDate(year, month, day);
    // Nothing has been changed yet, so a refused date leaves no trace. The year and month in it
    // can still be read below: "2023-02-30" ends up as February 2023.
    if (!date) return;
    // 15 March 2024 ranks as 20240315. A full date sets no cadence hint; inferCadence works from
    // the spacing of such dates instead.
    rank = std::max(rank, year * 10000 + month * 100 + day);
    setDate(*date);
    removeAll(&text, re);
  };
  fullDate(P.ymdDash, false, year20 && hasDashOrDot);
  fullDate(P.ymdSpace, false, year20);
  fullDate(P.xyYearDash, true, year20 && hasDashOrDot);
  fullDate(P.xyYearSpace, true, year20);
  fullDate(P.compactDate, false, year20);
  // 8–9. Months with a year.
  auto monthOfYear = [&](int64_t year, int64_t month, const RE2& re) {
    setDate(DateOf(year, month, 1));
    rank = std::max(rank, year * 100 + month);
    setHint("monthly");
    removeAll(&text, re);
  };
  // Tests for a digit and not for "20", because this pattern also takes two-digit years.
  if (digits && Find(text, P.monthNameYear, &g1, &g2)) {
    auto it = kMonthNames.find(core::ToLower(g1));
    if (it != kMonthNames.end())
      monthOfYear(parseYearTwoOrFour(g2, ""), it->second, P.monthNameYear);
  }
  if (year20 && Find(text, P.yearMonthName, &g1, &g2)) {
    auto it = kMonthNames.find(core::ToLower(g2));
    if (it != kMonthNames.end()) monthOfYear(ToInt(g1), it->second, P.yearMonthName);
  }
  // Has to follow the full dates: in "2024-03-15" it would match "2024-03" and leave the day
  // behind as a stray number.
  if (year20 && Find(text, P.yearMonth, &g1, &g2)) {
    int64_t month = ToInt(g2);
    if (month >= 1 && month <= 12) monthOfYear(ToInt(g1), month, P.yearMonth);
  }
  // 10–14. Bare periods: they only set the rank when nothing else did.
  if (hasW && Find(text, P.bareWeek, &g1)) {
    int64_t week = ToInt(g1);
    if (week >= 1 && week <= 53) {
      removeAll(&text, P.bareWeek);
      // A week without a year ranks as 7 for "Week 7", which orders editions within one year and
      // stays below ranks that contain a year.
      if (rank == 0) rank = week;
      setHint("weekly");
    }
  }
  if (hasQ && Find(text, P.bareQuarter, &g1)) {
    removeAll(&text, P.bareQuarter);
    if (rank == 0) rank = ToInt(g1);
    setHint("quarterly");
  }
  // Not guarded by the digit test, since a month name can stand without a number.
  if (Find(text, P.bareMonthName, &g1)) {
    auto it = kMonthNames.find(core::ToLower(g1));
    if (it != kMonthNames.end()) {
      removeAll(&text, P.bareMonthName);
      if (rank == 0) rank = it->second;
      setHint("monthly");
    }
  }
  if (hasFY && Find(text, P.fiscalYear, &g1)) {
    removeAll(&text, P.fiscalYear);
    // A year alone ranks the file but sets neither a date nor a hint, as it says nothing about how
    // often editions appear.
    if (rank == 0) rank = parseYearTwoOrFour(g1, "");
  }
  if (year20 && Find(text, P.bareYear, &g1)) {
    removeAll(&text, P.bareYear);
    if (rank == 0) rank = ToInt(g1);
  }
  // 15–16. Copy counters and versions.
  if (hasParen) removeAll(&text, P.copyCounter);
  if (hasV && Find(text, P.version, &g1)) {
    // Comes after the periods, so a version orders editions just where no period did.
    if (rank == 0) rank = ToInt(g1);  // 0 when it does not fit
    removeAll(&text, P.version);
  }
  // 17.
  std::replace(text.begin(), text.end(), '-', ' ');
  std::replace(text.begin(), text.end(), '.', ' ');
  RE2::GlobalReplace(&text, P.whiteRun, " ");
  text = TrimmedCopy(text);
  // 18. Trailing noise words, never down to nothing.
  for (;;) {
    std::string t = text;
    // Each round strips one word: "Budget final copy 2" becomes "Budget final" and then "Budget".
    if (!RE2::Replace(&t, P.trailingNoise, "")) break;
    t = TrimmedCopy(t);
    // A name that is nothing but a noise word, such as "Final", keeps it, and an unchanged text
    // ends the loop.
    if (t.empty() || t == text) break;
    text = std::move(t);
  }
  // 19. A trailing number.
  if (digits && Find(text, P.trailingNumber, &g1)) {
    std::string t = text;
    RE2::Replace(&t, P.trailingNumber, "");
    t = TrimmedCopy(t);
    if (!t.empty()) {
      text = std::move(t);
      if (rank == 0) rank = ToInt(g1);
    }
  }
  // 20. Tokens, else the folder's, else the bare name's.
  std::vector<std::string> tokens = tokenizeName(text);
  // A name made of a period alone leaves no tokens: "2024-03.xlsx" in the folder "Sales" takes the
  // key "sales". If the folder yields none either, the raw name supplies "2024" and "03".
  if (tokens.empty()) tokens = TokensOfFolderName(LastFolderName(dirCluster));
  if (tokens.empty()) tokens = tokenizeName(stem);
  // 21.
  if (p.cadenceHint.empty()) {
    for (const auto& t : tokens) {
      if (isCadenceWord(t)) {
        p.cadenceHint = t;
        break;
      }
    }
  }
  // 22–23.
  p.patternKey = tokens.empty() ? core::ToLower(stem) : core::Join(tokens, "_");
  p.displayName = humanizeTokens(tokens);
  for (const auto& t : tokens) {
    // A repeated word is kept once, so it cannot add its weight twice in scoreGroup.
    if (kKeywordWeights.count(t) > 0 &&
        std::find(p.matchedKeywords.begin(), p.matchedKeywords.end(), t) ==
            p.matchedKeywords.end()) {
      p.matchedKeywords.push_back(t);
    }
  }
  return p;
}

std::string NormalizeDir(const namePatterns& P, std::string_view dirCluster) {
  std::string s(dirCluster);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string piece = TrimmedCopy(std::string_view(s).substr(start, end - start));
    // Leaving out year folders lets "Reports/2023" and "Reports/2024" share the key "reports", so
    // a series runs on across years. The whole piece must be a year: "2024 Plans" is kept.
    if (!piece.empty() && piece != "." && !RE2::FullMatch(piece, P.yearFolder)) {
      kept.push_back(core::ToLower(piece));
    }
    start = end + 1;
  }
  return core::Join(kept, "/");
}

}  // namespace

ParsedFilename parseSpreadsheetName(std::string_view name, std::string_view dirCluster) {
  return ParseName(patterns(), name, dirCluster);
}

std::string normalizeDirForGrouping(std::string_view dirCluster) {
  return NormalizeDir(patterns(), dirCluster);
}

// The set number affects lock contention and not the result, so this gives the same as
// parseSpreadsheetName.
ParsedFilename parseSpreadsheetNameWith(size_t patternSet, std::string_view name,
                                        std::string_view dirCluster) {
  return ParseName(patterns(patternSet), name, dirCluster);
}

std::string normalizeDirForGroupingWith(size_t patternSet, std::string_view dirCluster) {
  return NormalizeDir(patterns(patternSet), dirCluster);
}

int64_t keywordWeight(std::string_view keyword) {
  auto it = kKeywordWeights.find(keyword);
  // Reads the table that also decides which tokens ParseName keeps, so a matched keyword has a
  // weight of at least 5.
  return it == kKeywordWeights.end() ? 0 : it->second;
}

std::string stripExtension(std::string_view name) { return StripExtension(name); }

std::string lastFolderName(std::string_view dirCluster) { return LastFolderName(dirCluster); }

}  // namespace tessaron::localfs

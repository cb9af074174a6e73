// Spreadsheet ranking: name parsing, grouping into series, scores, reasons and candidates.
#include "frontend/desktop/localfs/rank.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/walk.h"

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

const std::unordered_set<std::string_view> kSmallWords = {"vs", "of", "and", "for", "to",
                                                          "in", "by", "on",  "at"};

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

const std::unordered_set<std::string_view> kOpsWords = {
    "tracker", "tracking", "ops",      "operations", "inventory", "po",          "pos",
    "aging",   "pipeline", "backlog",  "shipments",  "shipment",  "fulfillment", "orders",
    "kpi",     "kpis",     "schedule", "log",        "queue",     "procurement",
};

// The label of a folder: that of its first token (in token order) found here.
const std::unordered_map<std::string_view, std::string_view> kFolderLabels = {
    {"operations", "Operations"},
    {"ops", "Operations"},
    {"finance", "Finance"},
    {"financials", "Finance"},
    {"accounting", "Accounting"},
    {"sales", "Sales"},
    {"revops", "RevOps"},
    {"executive", "Executive"},
    {"exec", "Executive"},
    {"board", "Board"},
    {"reports", "Reports"},
    {"reporting", "Reporting"},
    {"kpi", "KPI"},
    {"kpis", "KPIs"},
    {"analytics", "Analytics"},
    {"inventory", "Inventory"},
    {"supply", "Supply Chain"},
    {"procurement", "Procurement"},
    {"weekly", "Weekly"},
    {"monthly", "Monthly"},
    {"dashboards", "Dashboards"},
};

const std::unordered_set<std::string_view> kArchiveWords = {
    "archive",    "archived", "archives", "old",     "backup",   "backups",   "bak", "trash",
    "deprecated", "legacy",   "sample",   "samples", "template", "templates", "tmp", "temp",
};

constexpr std::string_view kRankableExtensions[] = {".xlsx", ".xlsm", ".csv", ".tsv"};

constexpr std::string_view kCadences[] = {"daily", "weekly", "monthly", "quarterly"};

// ---- Patterns, compiled once ----

#define LOCALFS_MONTHS                                                                    \
  "jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|" \
  "sep(?:t|tember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?"
#define LOCALFS_MONTHS_NO_MAY                                                         \
  "jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|jun(?:e)?|jul(?:y)?|aug(?:ust)?|" \
  "sep(?:t|tember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?"

struct namePatterns {
  RE2 isoWeek{R"((?i)\b(20\d{2})[-\s.]?(?:w|wk|week)[-\s.]?(\d{1,2})\b)"};
  RE2 yearQuarter{R"((?i)\b(?:(20\d{2})|fy[-\s.]?(\d{2,4}))[-\s.]?q([1-4])\b)"};
  RE2 quarterYear{R"((?i)\bq([1-4])[-\s.]?(?:(20\d{2})|fy[-\s.]?(\d{2,4}))\b)"};
  RE2 ymdDash{R"(\b(20\d{2})[-.](0?[1-9]|1[0-2])[-.](0?[1-9]|[12]\d|3[01])\b)"};
  RE2 ymdSpace{R"(\b(20\d{2})\s+(0[1-9]|1[0-2])\s+(0[1-9]|[12]\d|3[01])\b)"};
  RE2 xyYearDash{R"(\b(0?[1-9]|[12]\d|3[01])[-.](0?[1-9]|[12]\d|3[01])[-.](20\d{2})\b)"};
  RE2 xyYearSpace{R"(\b(0[1-9]|[12]\d|3[01])\s+(0[1-9]|[12]\d|3[01])\s+(20\d{2})\b)"};
  RE2 compactDate{R"(\b(20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\b)"};
  RE2 yearMonth{R"(\b(20\d{2})[-.\s](0[1-9]|1[0-2])\b)"};
  RE2 monthNameYear{"(?i)\\b(" LOCALFS_MONTHS ")[-\\s.,]+(20\\d{2}|\\d{2})\\b"};
  RE2 yearMonthName{"(?i)\\b(20\\d{2})[-\\s.]+(" LOCALFS_MONTHS ")\\b"};
  RE2 bareWeek{R"((?i)\b(?:w|wk|week)[-\s.]?(\d{1,2})\b)"};
  RE2 bareQuarter{R"((?i)\bq([1-4])\b)"};
  RE2 bareMonthName{"(?i)\\b(" LOCALFS_MONTHS_NO_MAY ")\\b"};
  RE2 fiscalYear{R"((?i)\bfy[-\s.]?(\d{2,4})\b)"};
  RE2 bareYear{R"(\b(20\d{2})\b)"};
  RE2 copyCounter{R"(\(\s*\d+\s*\))"};
  RE2 version{R"((?i)\b(?:v|ver|version)[-\s.]?(\d+)(?:\.\d+)*\b)"};
  RE2 trailingNoise{
      R"((?i)(?:^|\s)(?:final|draft|copy|revised|rev\d*|updated|latest|backup|bak|old)(?:\s*\d+)?\s*$)"};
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

const namePatterns& patterns(size_t set = 0) {
  static std::once_flag once[kPatternSets];
  static std::unique_ptr<const namePatterns> sets[kPatternSets];
  set %= kPatternSets;
  std::call_once(once[set], [&] { sets[set] = std::make_unique<const namePatterns>(); });
  return *sets[set];
}

// ---- Small helpers ----

int64_t ToInt(std::string_view s, bool* ok = nullptr) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  bool good = ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
  if (ok != nullptr) *ok = good;
  return good ? v : 0;
}

// Years a point in time can hold here (nanoseconds since 1970 in 64 bits): a fiscal year such as
// FY9999 still ranks its file but gives no date.
constexpr int64_t kFirstYear = 1678, kLastYear = 2261;

std::optional<core::Time> DateOf(int64_t year, int64_t month, int64_t day) {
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
  std::string_view s = cluster;
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  size_t sep = s.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? s : s.substr(sep + 1));
}

std::vector<std::string> TokensOfFolderName(std::string_view folder) {
  std::string t(folder);
  std::replace(t.begin(), t.end(), '_', ' ');
  return tokenizeName(splitCamelCase(t));
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool IsCadenceWord(std::string_view w) {
  return std::find(std::begin(kCadences), std::end(kCadences), w) != std::end(kCadences);
}

}  // namespace

// ---- Name parsing ----

double roundTwo(double v) { return std::round(v * 100) / 100; }

int64_t parseYearTwoOrFour(std::string_view a, std::string_view b) {
  std::string_view text = a.empty() ? b : a;
  bool ok = false;
  int64_t v = ToInt(text, &ok);
  if (!ok) return 2000;
  return v > 99 ? v : 2000 + v;
}

std::optional<core::Time> safeDate(int64_t year, int64_t month, int64_t day) {
  if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  int64_t y;
  unsigned m, d;
  core::CivilFromDays(
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)), &y, &m,
      &d);
  if (y != year || m != month || d != day) return std::nullopt;  // February 30 rolls over
  return DateOf(year, month, day);
}

core::Time isoWeekDate(int64_t year, int64_t week) {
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
  if (!current.empty()) tokens.push_back(core::ToLower(current));
  return tokens;
}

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
      size_t len;
      core::DecodeRune(t, &len);
      words.push_back(core::ToUpper(t.substr(0, len)) + t.substr(len));
    }
  }
  return Join(words, " ");
}

namespace {

parsedFilename ParseName(const namePatterns& P, std::string_view name,
                         std::string_view dirCluster) {
  parsedFilename p;
  int64_t& rank = p.periodRank;
  auto setDate = [&](std::optional<core::Time> t) {
    if (t && (!p.hasPeriodTime || *t > p.periodTime)) {
      p.periodTime = *t;
      p.hasPeriodTime = true;
    }
  };
  auto setHint = [&](std::string_view h) {
    if (p.cadenceHint.empty()) p.cadenceHint = std::string(h);
  };
  auto removeAll = [](std::string* text, const RE2& re) { RE2::GlobalReplace(text, re, " "); };

  // 1–2.
  const std::string stem = StripExtension(name);
  std::string text = stem;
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
    setDate(DateOf(year, 3 * q - 2, 1));
    rank = std::max(rank, year * 10 + q);
    setHint("quarterly");
    removeAll(&text, P.yearQuarter);
  }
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
    if (!date) return;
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
  if (digits && Find(text, P.monthNameYear, &g1, &g2)) {
    auto it = kMonthNames.find(core::ToLower(g1));
    if (it != kMonthNames.end())
      monthOfYear(parseYearTwoOrFour(g2, ""), it->second, P.monthNameYear);
  }
  if (year20 && Find(text, P.yearMonthName, &g1, &g2)) {
    auto it = kMonthNames.find(core::ToLower(g2));
    if (it != kMonthNames.end()) monthOfYear(ToInt(g1), it->second, P.yearMonthName);
  }
  if (year20 && Find(text, P.yearMonth, &g1, &g2)) {
    int64_t month = ToInt(g2);
    if (month >= 1 && month <= 12) monthOfYear(ToInt(g1), month, P.yearMonth);
  }
  // 10–14. Bare periods: they only set the rank when nothing else did.
  if (hasW && Find(text, P.bareWeek, &g1)) {
    int64_t week = ToInt(g1);
    if (week >= 1 && week <= 53) {
      removeAll(&text, P.bareWeek);
      if (rank == 0) rank = week;
      setHint("weekly");
    }
  }
  if (hasQ && Find(text, P.bareQuarter, &g1)) {
    removeAll(&text, P.bareQuarter);
    if (rank == 0) rank = ToInt(g1);
    setHint("quarterly");
  }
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
    if (rank == 0) rank = parseYearTwoOrFour(g1, "");
  }
  if (year20 && Find(text, P.bareYear, &g1)) {
    removeAll(&text, P.bareYear);
    if (rank == 0) rank = ToInt(g1);
  }
  // 15–16. Copy counters and versions.
  if (hasParen) removeAll(&text, P.copyCounter);
  if (hasV && Find(text, P.version, &g1)) {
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
    if (!RE2::Replace(&t, P.trailingNoise, "")) break;
    t = TrimmedCopy(t);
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
  if (tokens.empty()) tokens = TokensOfFolderName(LastFolderName(dirCluster));
  if (tokens.empty()) tokens = tokenizeName(stem);
  // 21.
  if (p.cadenceHint.empty()) {
    for (const auto& t : tokens) {
      if (IsCadenceWord(t)) {
        p.cadenceHint = t;
        break;
      }
    }
  }
  // 22–23.
  p.patternKey = tokens.empty() ? core::ToLower(stem) : Join(tokens, "_");
  p.displayName = humanizeTokens(tokens);
  for (const auto& t : tokens) {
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
    if (!piece.empty() && piece != "." && !RE2::FullMatch(piece, P.yearFolder)) {
      kept.push_back(core::ToLower(piece));
    }
    start = end + 1;
  }
  return Join(kept, "/");
}

}  // namespace

parsedFilename parseSpreadsheetName(std::string_view name, std::string_view dirCluster) {
  return ParseName(patterns(), name, dirCluster);
}

// ---- Groups ----

std::string normalizeDirForGrouping(std::string_view dirCluster) {
  return NormalizeDir(patterns(), dirCluster);
}

bool compareLatestFirst(const fileWithMeta& a, const fileWithMeta& b) {
  auto d = a.file.ModTime - b.file.ModTime;
  if (d > 2s) return true;
  if (d < -2s) return false;
  if (a.meta.periodRank != b.meta.periodRank) return a.meta.periodRank > b.meta.periodRank;
  if (a.file.ModTime != b.file.ModTime) return a.file.ModTime > b.file.ModTime;
  if (a.file.Name == b.file.Name) return a.file.Path < b.file.Path;
  return a.file.Name > b.file.Name;
}

void mergeSortWith(std::vector<fileWithMeta>& v,
                   const std::function<bool(const fileWithMeta&, const fileWithMeta&)>& less) {
  // Bottom-up: runs of width 1, 2, 4… merged left to right. A merge only ever asks whether the
  // right head goes before the left head, so it is defined for any answer.
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<fileWithMeta> buf(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (less(v[j], v[i])) {
          buf[k++] = std::move(v[j++]);
        } else {
          buf[k++] = std::move(v[i++]);
        }
      }
      while (i < mid) buf[k++] = std::move(v[i++]);
      while (j < hi) buf[k++] = std::move(v[j++]);
    }
    v.swap(buf);
  }
}

void sortLatestFirst(std::vector<fileWithMeta>& group) {
  std::stable_sort(group.begin(), group.end(), [](const fileWithMeta& a, const fileWithMeta& b) {
    return a.file.Path < b.file.Path;
  });
  mergeSortWith(group, compareLatestFirst);
}

std::optional<double> medianPeriodSpacingDays(std::vector<core::Time> times) {
  if (times.size() < 2) return std::nullopt;
  std::sort(times.begin(), times.end());
  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) {
    double days =
        std::chrono::duration<double, std::ratio<3600>>(times[i] - times[i - 1]).count() / 24;
    if (days >= 1.0 / 12) gaps.push_back(days);
  }
  if (gaps.empty()) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  size_t m = gaps.size() / 2;
  return gaps.size() % 2 == 1 ? gaps[m] : (gaps[m - 1] + gaps[m]) / 2;
}

std::string cadenceFromSpacingDays(double days) {
  if (days >= 0.5 && days <= 2.5) return "daily";
  if (days >= 4 && days <= 11) return "weekly";
  if (days >= 20 && days <= 45) return "monthly";
  if (days >= 70 && days <= 115) return "quarterly";
  return "";
}

std::string inferCadence(const std::vector<fileWithMeta>& group) {
  int64_t counts[4] = {0, 0, 0, 0};
  bool any = false;
  for (const auto& f : group) {
    for (size_t i = 0; i < 4; ++i) {
      if (f.meta.cadenceHint == kCadences[i]) {
        ++counts[i];
        any = true;
      }
    }
  }
  if (any) {
    size_t best = 0;
    for (size_t i = 1; i < 4; ++i) {
      if (counts[i] > counts[best]) best = i;
    }
    return std::string(kCadences[best]);
  }
  if (group.size() == 1) return "active";
  std::vector<core::Time> periods, mods;
  for (const auto& f : group) {
    if (f.meta.hasPeriodTime) periods.push_back(f.meta.periodTime);
    if (f.file.ModTime != core::Time{}) mods.push_back(f.file.ModTime);
  }
  if (auto d = medianPeriodSpacingDays(periods)) {
    if (std::string c = cadenceFromSpacingDays(*d); !c.empty()) return c;
  }
  if (auto d = medianPeriodSpacingDays(mods)) {
    if (std::string c = cadenceFromSpacingDays(*d); !c.empty()) return c;
  }
  return "recurring";
}

// ---- Scores and texts ----

dirAnalysis analyzeDirCluster(std::string_view dirCluster) {
  dirAnalysis a;
  std::string s(dirCluster);
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    for (const auto& t : tokenizeName(std::string_view(s).substr(start, end - start))) {
      if (kArchiveWords.count(t) > 0) a.archived = true;
      if (a.label.empty()) {
        if (auto it = kFolderLabels.find(t); it != kFolderLabels.end()) a.label = it->second;
      }
    }
    start = end + 1;
  }
  return a;
}

std::string formatRecencyReason(core::Time now, core::Time t) {
  if (t == core::Time{}) return "";
  auto d = now - t;
  if (d < core::Time::duration::zero()) d = core::Time::duration::zero();
  if (d < 1h) return "Edited just now";
  if (d < 24h) {
    int64_t h = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::hours>(d).count());
    return core::Format("Edited %dh ago", h);
  }
  if (d < std::chrono::hours(24 * 7)) {
    int64_t days =
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::hours>(d).count() / 24);
    return core::Format("Edited %dd ago", days);
  }
  if (d < std::chrono::hours(24 * 30)) return "Updated this month";
  return "";
}

std::string formatByteSize(int64_t n) {
  if (n > 1'048'575) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1'048'576.0);
    return buf;
  }
  if (n < 1024) return core::Format("%d B", n);
  return core::Format("%d KB", n / 1024);
}

groupScore scoreGroup(const std::vector<fileWithMeta>& group, const std::string& cadence,
                      core::Time now) {
  groupScore g;
  const fileWithMeta& latest = group.front();
  const int64_t n = static_cast<int64_t>(group.size());
  double score = 0;
  std::string seriesReason, recencyReason, folderReason, keywordReason;
  if (n >= 2) {
    score += std::min(42.0, 12 + 9 * std::log2(static_cast<double>(n)));
    if (IsCadenceWord(cadence)) {
      score += 6;
      seriesReason = core::Format("%d %s editions spotted", n, cadence);
    } else {
      seriesReason = core::Format("%d recurring editions spotted", n);
    }
  }
  double r = latest.file.RecencyScore > 0 ? latest.file.RecencyScore
                                          : computeRecencyScore(now, latest.file.ModTime);
  score += 28 * r;
  recencyReason = formatRecencyReason(now, latest.file.ModTime);
  int64_t keywords = 0;
  for (const auto& k : latest.meta.matchedKeywords) keywords += kKeywordWeights.at(k);
  score += static_cast<double>(std::min<int64_t>(keywords, 21));
  dirAnalysis dir = analyzeDirCluster(latest.file.DirCluster);
  if (!dir.label.empty() && !dir.archived) {
    score += 6;
    folderReason = core::Format("Inside %s folder", dir.label);
  } else if (dir.archived) {
    score -= 14;
  }
  if (!latest.meta.matchedKeywords.empty()) {
    std::vector<std::string> first(latest.meta.matchedKeywords.begin(),
                                   latest.meta.matchedKeywords.begin() +
                                       std::min<size_t>(3, latest.meta.matchedKeywords.size()));
    keywordReason = "Matches ops/KPI signals (" + Join(first, ", ") + ")";
  }
  const int64_t size = latest.file.Size;
  if (size >= 512 && size <= 52'428'800) {
    score += 6;
  } else if (size >= 1 && size <= 511) {
    score += 2;
  } else if (size > 52'428'800) {
    score -= 4;
  }
  const std::string& ext = latest.file.Ext;
  bool rankable = std::find(std::begin(kRankableExtensions), std::end(kRankableExtensions), ext) !=
                  std::end(kRankableExtensions);
  score += rankable ? 4 : 1;
  for (std::string* reason : {&seriesReason, &recencyReason, &folderReason, &keywordReason}) {
    if (!reason->empty()) g.reasons.push_back(std::move(*reason));
  }
  if (g.reasons.empty()) {
    g.reasons.push_back(core::Format("Active local spreadsheet (%s)", formatByteSize(size)));
  }
  g.score = std::max(1.0, score);
  g.folderLabel = dir.label;
  return g;
}

std::string classifyCandidateKind(const std::vector<fileWithMeta>& group) {
  if (group.size() >= 2) return "recurring_series";
  const fileWithMeta& f = group.front();
  for (const auto& k : f.meta.matchedKeywords) {
    if (kOpsWords.count(k) > 0) return "operations_tracker";
  }
  for (const auto& t : tokenizeName(f.file.DirCluster)) {
    if (kOpsWords.count(t) > 0) return "operations_tracker";
  }
  return "active_workbook";
}

std::string buildSubtitle(int64_t n, const std::string& cadence, const std::string& folderLabel,
                          core::Time now, const FileEntry& latest) {
  std::string place = folderLabel.empty() ? LastFolderName(latest.DirCluster) : folderLabel;
  if (place == ".") place.clear();
  const std::string size = formatByteSize(latest.Size);
  if (n <= 1) {
    std::string r = formatRecencyReason(now, latest.ModTime);
    if (place.empty() && !r.empty()) return core::Format("%s · %s", r, size);
    if (!place.empty() && !r.empty()) return core::Format("%s · %s · %s", place, r, size);
    return core::Format("Local workbook · %s", size);
  }
  std::string word = cadence.empty() || cadence == "active" ? "recurring" : cadence;
  if (place.empty()) return core::Format("%d %s files · latest %s", n, word, latest.Name);
  return core::Format("%d %s files · %s · latest %s", n, word, place, latest.Name);
}

double computeConfidence(double score) { return roundTwo(std::clamp(score / 95, 0.35, 0.99)); }

int64_t estimateRowsFromLstat(int64_t size, std::string_view ext) {
  if (size <= 0) return 0;
  if (ext == ".csv" || ext == ".tsv") return std::max<int64_t>(1, size / 85);
  if (ext == ".xlsx" || ext == ".xlsm") {
    if (size <= 4096) return 25;
    return std::max<int64_t>(10, (size - 4096) / 45);
  }
  return std::max<int64_t>(10, size / 90);
}

std::string stableID(std::string_view prefix, std::string_view text) {
  core::Sha256Digest d = core::Sha256(text);
  std::string hex = core::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), 6));
  return std::string(prefix) + "_" + hex;
}

// ---- The ranking ----

rankResult rankSpreadsheets(const std::vector<FileEntry>& files, core::Time now) {
  // Every name is tested and parsed once; files are independent, so a large scan does this on
  // several threads.
  struct parsed {
    bool kept = false;
    fileWithMeta m;
    std::string normDir, ext;
  };
  std::vector<parsed> all(files.size());
  parallelChunks(files.size(), 256, [&](size_t chunk, size_t begin, size_t end) {
    const namePatterns& P = patterns(chunk);
    for (size_t i = begin; i < end; ++i) {
      const FileEntry& f = files[i];
      if (f.CloudOnly || !f.IsSpreadsheet || isTempLockFile(f.Name) || f.Size <= 0 ||
          IsDeniedPath(f.Path)) {
        continue;
      }
      all[i].kept = true;
      all[i].m = fileWithMeta{f, ParseName(P, f.Name, f.DirCluster)};
      all[i].normDir = NormalizeDir(P, f.DirCluster);
      all[i].ext = core::ToLower(f.Ext);
    }
  });

  struct group {
    std::string normDir, patternKey, ext;
    std::vector<fileWithMeta> files;
  };
  std::vector<group> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (parsed& p : all) {
    if (!p.kept) continue;
    std::string key = p.normDir;
    key.append(1, '\0').append(p.m.meta.patternKey).append(1, '\0').append(p.ext);
    auto [it, inserted] = byKey.emplace(std::move(key), groups.size());
    if (inserted) {
      groups.push_back(group{std::move(p.normDir), p.m.meta.patternKey, std::move(p.ext), {}});
    }
    groups[it->second].files.push_back(std::move(p.m));
  }
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const group &x = groups[a], &y = groups[b];
    if (x.normDir != y.normDir) return x.normDir < y.normDir;
    if (x.patternKey != y.patternKey) return x.patternKey < y.patternKey;
    return x.ext < y.ext;
  });

  // Groups are independent too; each fills its own slots, taken in the order above.
  std::vector<std::optional<RecurringCluster>> clusters(order.size());
  std::vector<DashboardCandidate> candidates(order.size());
  parallelChunks(order.size(), 64, [&](size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      group& g = groups[order[k]];
      sortLatestFirst(g.files);
      const fileWithMeta& latest = g.files.front();
      const int64_t n = static_cast<int64_t>(g.files.size());
      const std::string cadence = inferCadence(g.files);
      groupScore s = scoreGroup(g.files, cadence, now);
      std::string display = latest.meta.displayName;
      if (display.empty()) display = humanizeTokens(tokenizeName(StripExtension(latest.file.Name)));
      const double rounded = roundTwo(s.score);
      if (n >= 2) {
        RecurringCluster c;
        c.ID = stableID("clus", g.normDir + "|" + g.patternKey + "|" + g.ext);
        c.PatternKey = g.patternKey;
        c.DisplayName = display;
        c.DirCluster = latest.file.DirCluster;
        c.Extension = g.ext;
        c.Cadence = cadence;
        c.FileCount = n;
        c.LatestFile = latest.file;
        c.Files.reserve(g.files.size());
        for (const auto& f : g.files) c.Files.push_back(f.file);
        c.Score = rounded;
        c.Reasons = s.reasons;
        clusters[k] = std::move(c);
      }
      DashboardCandidate& d = candidates[k];
      d.Kind = classifyCandidateKind(g.files);
      d.ID = stableID("cand", d.Kind + "|" + latest.file.Path + "|" + g.patternKey);
      d.Title = display;
      d.Subtitle = buildSubtitle(n, cadence, s.folderLabel, now, latest.file);
      d.PrimaryFile = latest.file.Path;
      d.Cadence = cadence;
      for (size_t i = 0; i < g.files.size() && i < 50; ++i) {
        d.SourceFiles.push_back(g.files[i].file.Path);
      }
      d.Confidence = computeConfidence(s.score);
      d.Score = rounded;
      d.Reasons = std::move(s.reasons);
      d.EstimatedRows = estimateRowsFromLstat(latest.file.Size, latest.file.Ext);
    }
  });

  rankResult out;
  for (auto& c : clusters) {
    if (c) out.clusters.push_back(std::move(*c));
  }
  out.suggestions = std::move(candidates);
  std::sort(out.clusters.begin(), out.clusters.end(),
            [](const RecurringCluster& a, const RecurringCluster& b) {
              if (a.Score != b.Score) return a.Score > b.Score;
              if (a.FileCount != b.FileCount) return a.FileCount > b.FileCount;
              return a.LatestFile.Path < b.LatestFile.Path;
            });
  // Primary files differ between groups, so the order is total and the first 8 need no full
  // sort.
  const size_t keep = std::min<size_t>(8, out.suggestions.size());
  std::partial_sort(
      out.suggestions.begin(), out.suggestions.begin() + static_cast<std::ptrdiff_t>(keep),
      out.suggestions.end(), [](const DashboardCandidate& a, const DashboardCandidate& b) {
        if (a.Score != b.Score) return a.Score > b.Score;
        if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
        return a.PrimaryFile < b.PrimaryFile;
      });
  out.suggestions.resize(keep);
  return out;
}

}  // namespace tessaron::localfs

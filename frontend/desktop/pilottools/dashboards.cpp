// The dashboard store, the provenance rules and the lenient readers of the dashboard tool.
#include "frontend/desktop/pilottools/dashboards.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

// One row of the word tables below. The word is compared with text that was already trimmed and
// lower-cased, so a row written with capitals would never match.
struct WordKind {
  const char* word;
  const char* kind;
};

// Looked up whole, not as substrings: "csv" gives "excel", while "excel sheet" is in no row and
// gives nothing. Looser matching is left to the keyword table below.
constexpr WordKind kSourceKindWords[] = {
    {"excel", "excel"},       {"csv", "excel"},         {"workbook", "excel"},
    {"spreadsheet", "excel"}, {"github", "github"},     {"git", "github"},
    {"pr", "github"},         {"issues", "github"},     {"meeting", "meeting"},
    {"meetings", "meeting"},  {"fireflies", "meeting"}, {"transcript", "meeting"},
    {"email", "email"},       {"gmail", "email"},       {"inbox", "email"},
    {"outlook", "email"},     {"terminal", "terminal"}, {"cli", "terminal"},
    {"shell", "terminal"},    {"command", "terminal"},  {"multi", "multi"},
    {"mixed", "multi"},       {"combined", "multi"},    {"custom", "custom"},
};

// The keywords are searched for inside lower-cased text, so they must be in lower case too; one
// hit is enough to give the kind.
struct KindKeywords {
  const char* kind;
  std::vector<std::string_view> keywords;
};

// Substrings that give a cited text its kind; "call" and "sync" are meant to catch meeting
// titles, "@" an address.
const std::vector<KindKeywords>& sourceKindKeywords() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid; if several threads arrive at once, one builds it and the others wait.
  static const std::vector<KindKeywords> table = {
      {"excel", {".xlsx", ".xlsm", ".csv", ".tsv", "excel", "spreadsheet", "workbook"}},
      {"github", {"github", "pull request", "repo", "issue #"}},
      {"meeting", {"fireflies", "meeting", "sync", "standup", "transcript", "call"}},
      {"email", {"gmail", "outlook", "email", "inbox", "@"}},
      {"terminal", {"terminal", "shell", "cli", "command"}},
  };
  return table;
}

// A tone word missing here is no error: normalizeCalloutTone answers "neutral" for it.
constexpr WordKind kToneWords[] = {
    {"danger", "danger"},    {"red", "danger"},        {"error", "danger"},  {"critical", "danger"},
    {"negative", "danger"},  {"positive", "positive"}, {"good", "positive"}, {"green", "positive"},
    {"success", "positive"}, {"warning", "warning"},   {"warn", "warning"},  {"amber", "warning"},
    {"caution", "warning"},  {"teal", "teal"},         {"info", "teal"},
};

std::string lowerTrimmed(std::string_view text) { return core::ToLower(core::TrimSpace(text)); }

// Both separators count on every system, so "C:\w\a.csv" gives "a.csv". The result is a view into
// the path and must not outlive it.
std::string_view finalElement(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Plain ASCII comparison: unlike std::isdigit it doesn't depend on the locale and has a defined
// result for a negative char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point text: an optional sign, digits with at most one ".", at least one
// digit, an optional exponent. Words such as "inf" and "nan", hexadecimal forms and digit
// separators are not figures here.
bool parseDecimal(std::string_view s, double* out) {
  size_t i = 0;
  bool negative = false;
  // The sign is taken off here because std::from_chars accepts no "+"; a minus is applied to the
  // finished value at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t mantissa = i;
  size_t digits = 0, beforePoint = 0;
  bool point = false;
  // Where the first significant digit sits, to tell an overflow from an underflow below.
  int64_t firstSignificant = -1;
  // Positions count digits and skip the point. For "0.05" the 5 is digit number 2 (from zero) and
  // one digit stands before the point.
  for (; i < s.size(); ++i) {
    if (isDigit(s[i])) {
      if (firstSignificant < 0 && s[i] != '0') firstSignificant = static_cast<int64_t>(digits);
      ++digits;
      if (!point) ++beforePoint;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    size_t expDigits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++expDigits) {
      // Digits past this bound are read but no longer added, so the exponent stays below ten
      // thousand million and can't overflow, however long the text is.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (expDigits == 0) return false;
    if (expNegative) exponent = -exponent;
  }
  // The scan must have used up the whole text: "12abc" stops at the "a" and is refused here.
  if (i != s.size()) return false;
  std::string_view number = s.substr(mantissa);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
  // std::from_chars reports too large and too small with this same code and leaves the value
  // untouched, so the digits noted above have to tell the two apart.
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero; too large to hold is no figure at all.
    if (firstSignificant < 0) return false;
    // The power of ten of the figure written as 0.d…: "1e400" gives 1 - 0 + 400 = 401 and is
    // refused as too large, "1e-400" gives 1 - 0 - 400 = -399 and reads as zero.
    int64_t magnitude = static_cast<int64_t>(beforePoint) - firstSignificant + exponent;
    if (magnitude > 0) return false;
    value = 0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  *out = negative ? -value : value;
  return true;
}

// A JSON number exactly as the grammar writes one.
bool isJsonNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  // A leading zero stands alone in JSON, so "01" stops after the zero and fails the length check
  // at the end.
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < s.size() && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // JSON wants a digit after the point, so a bare 5. is refused here although parseDecimal would
    // take it.
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i == s.size();
}

// Takes the prefix off once at most, so "++4" keeps one plus.
std::string_view trimPrefix(std::string_view s, std::string_view prefix) {
  return core::HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

// A JSON string's text; the raw text must be one JSON string.
core::Result<std::string> jsonStringText(std::string_view raw) {
  // Shortcut for a string without escapes: with no inner quote or backslash and valid UTF-8, the
  // text between the quotes is already the decoded text. The size check keeps a lone quote, which
  // is both front and back, from passing as a string.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
      raw.substr(1, raw.size() - 2).find_first_of("\"\\") == std::string_view::npos &&
      core::ValidUTF8(raw)) {
    std::string_view body = raw.substr(1, raw.size() - 2);
    // JSON forbids raw control characters in a string, so such a text goes on to the parser
    // instead. The cast matters where char is signed: the bytes of a non-ASCII letter would
    // otherwise be negative and look like control characters.
    if (std::none_of(body.begin(), body.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::string(body);
    }
  }
  auto parsed = core::ParseJson(raw);
  if (!parsed.ok() || !parsed->is_string()) return core::Error::New("malformed JSON text");
  return parsed->get<std::string>();
}

}  // namespace

// ---- Records ----

Json ToJson(const PilotDashboardSourceBinding& binding) {
  Json j = {{"kind", binding.Kind}, {"label", binding.Label}};
  if (!binding.Locator.empty()) j["locator"] = binding.Locator;
  if (!binding.RefreshMode.empty()) j["refresh_mode"] = binding.RefreshMode;
  return j;
}

Json ToJson(const PilotDashboardCallout& callout) {
  Json j = {
      {"id", callout.ID}, {"title", callout.Title}, {"body", callout.Body}, {"tone", callout.Tone}};
  if (!callout.Source.empty()) j["source"] = callout.Source;
  return j;
}

// ---- The store ----

std::vector<PilotDashboardRecord> PilotDashboardStore::listPilotDashboards() const {
  std::vector<PilotDashboardRecord> out;
  {
    // The lock covers the copying alone; the sort below works on the copies and holds nobody up.
    core::MutexLock lock(mu_);
    out.reserve(dashboards_.size());
    for (const auto& [id, record] : dashboards_) out.push_back(record);
  }
  std::sort(out.begin(), out.end(),
            [](const PilotDashboardRecord& a, const PilotDashboardRecord& b) {
              if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
              // std::sort keeps no order among equals, so the ID is what makes the listing
              // repeatable when two times are the same.
              return a.ID < b.ID;
            });
  return out;
}

void PilotDashboardStore::clearPilotDashboards() {
  std::map<std::string, PilotDashboardRecord> forgotten;
  {
    core::MutexLock lock(mu_);
    forgotten.swap(dashboards_);
    // Raised in the same hold that empties the map, so no call can find the map empty and still
    // pass storeIfCurrent with the old number.
    ++generation_;
  }
  // The records are freed after the lock is let go.
}

// A call reads this first and hands the number to find and storeIfCurrent, which tell it whether a
// clear came in between.
uint64_t PilotDashboardStore::generation() const {
  core::MutexLock lock(mu_);
  return generation_;
}

std::optional<PilotDashboardRecord> PilotDashboardStore::find(std::string_view dashboardID,
                                                              std::string_view filePath,
                                                              std::string_view title,
                                                              uint64_t generation,
                                                              bool* current) const {
  // The lookup runs even when the generation has moved on, so a caller must look at *current, not
  // just at the result. The pointer is written without a check and must not be null.
  core::MutexLock lock(mu_);
  *current = generation_ == generation;
  const PilotDashboardRecord* found = findPilotDashboardLocked(dashboardID, filePath, title);
  if (found == nullptr) return std::nullopt;
  // The copy is made before the lock is released at the end of the scope; the pointer itself would
  // be worthless after that.
  return *found;
}

bool PilotDashboardStore::storeIfCurrent(const PilotDashboardRecord& record, uint64_t generation) {
  // Copied before the lock is taken, so a record with a large table doesn't make other threads
  // wait.
  PilotDashboardRecord copy = record;
  core::MutexLock lock(mu_);
  // Checked in the same hold as the insert: a clear comes either before, and nothing is stored, or
  // after, and removes the record.
  if (generation_ != generation) return false;
  dashboards_.insert_or_assign(copy.ID, std::move(copy));
  return true;
}

// The pointer leads into the map, so it may be used only while the caller still holds the lock.
const PilotDashboardRecord* PilotDashboardStore::findPilotDashboardLocked(
    std::string_view dashboardID, std::string_view filePath, std::string_view title) const {
  if (dashboards_.empty()) return nullptr;
  std::string_view id = core::TrimSpace(dashboardID);
  if (!id.empty()) {
    // The exact key goes first, so of two IDs that differ only in case the one written exactly
    // wins. An ID that matches nothing doesn't end the search: path and title still get their
    // turn.
    if (auto it = dashboards_.find(std::string(id)); it != dashboards_.end()) return &it->second;
    for (const auto& [key, record] : dashboards_) {
      if (core::EqualFold(record.ID, id)) return &record;
    }
  }
  std::string_view path = core::TrimSpace(filePath);
  if (!path.empty()) {
    for (const auto& [key, record] : dashboards_) {
      if (!record.FilePath.empty() && record.FilePath == path) return &record;
    }
  }
  std::string_view wanted = core::TrimSpace(title);
  if (!wanted.empty()) {
    for (const auto& [key, record] : dashboards_) {
      // The stored title is trimmed here as well, since the store keeps it as it came. If several
      // dashboards share a title, the lowest ID wins, because the map is walked in key order, not
      // by time.
      if (core::EqualFold(core::TrimSpace(record.Title), wanted)) return &record;
    }
  }
  return nullptr;
}

// ---- Provenance ----

std::string normalizePilotSourceKind(std::string_view text) {
  const std::string word = lowerTrimmed(text);
  for (const WordKind& w : kSourceKindWords) {
    if (word == w.word) return w.kind;
  }
  return "";
}

std::string inferPilotSourceKind(std::string_view explicitKind, std::string_view filePath,
                                 std::string_view label, const std::vector<std::string>& sources,
                                 const std::vector<PilotDashboardSourceBinding>& bindings,
                                 const std::vector<std::string>& kpiSources) {
  // A recognised word settles it, "multi" and "custom" included; an unknown word counts as if none
  // was given.
  if (std::string kind = normalizePilotSourceKind(explicitKind); !kind.empty()) return kind;
  // A set, so three CSV sources are still one kind and don't add up to "multi".
  std::set<std::string> kinds;
  if (!core::TrimSpace(filePath).empty()) kinds.insert("excel");
  for (const PilotDashboardSourceBinding& b : bindings) {
    std::string kind = normalizePilotSourceKind(b.Kind);
    // These two name no source of their own: counted, a "multi" binding beside a GitHub one would
    // make two kinds out of one.
    if (!kind.empty() && kind != "multi" && kind != "custom") kinds.insert(kind);
  }
  std::vector<std::string_view> texts;
  if (!core::TrimSpace(label).empty()) texts.push_back(label);
  for (const std::string& s : sources) texts.push_back(s);
  for (const std::string& s : kpiSources) texts.push_back(s);
  for (std::string_view raw : texts) {
    const std::string text = lowerTrimmed(raw);
    // Every row is tried for each text, so one text can add several kinds. Matches may lie inside
    // words: "recall" contains "call" and gives "meeting".
    for (const KindKeywords& k : sourceKindKeywords()) {
      if (std::any_of(k.keywords.begin(), k.keywords.end(),
                      [&](std::string_view w) { return text.find(w) != std::string::npos; })) {
        kinds.insert(k.kind);
      }
    }
  }
  if (kinds.size() >= 2) return "multi";
  if (kinds.size() == 1) return *kinds.begin();
  return "custom";
}

std::string inferPilotSourceLabel(std::string_view label, std::string_view kind,
                                  std::string_view filePath,
                                  const std::vector<std::string>& sources) {
  if (std::string_view t = core::TrimSpace(label); !t.empty()) return std::string(t);
  if (sources.size() == 1) return sources[0];
  if (sources.size() == 2) return sources[0] + " + " + sources[1];
  if (sources.size() > 2) {
    return core::Format("%s + %s (+%d more)", sources[0], sources[1], sources.size() - 2);
  }
  if (!core::TrimSpace(filePath).empty()) return std::string(finalElement(filePath));
  // The kind is compared exactly, so it has to be one of the normalised kinds; "custom" and
  // anything else end at the last line.
  if (kind == "email") return "Work Email";
  if (kind == "excel") return "Local Spreadsheet";
  if (kind == "multi") return "Connected Sources";
  if (kind == "github") return "GitHub";
  if (kind == "meeting") return "Meeting Transcripts";
  if (kind == "terminal") return "Local Terminal";
  return "Workspace Synthesis";
}

std::string normalizeCalloutTone(std::string_view text) {
  const std::string word = lowerTrimmed(text);
  for (const WordKind& w : kToneWords) {
    if (word == w.word) return w.kind;
  }
  return "neutral";
}

std::vector<std::string> mergeUniqueStrings(const std::vector<std::string>& first,
                                            const std::vector<std::string>& second) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::vector<std::string>* list : {&first, &second}) {
    for (const std::string& raw : *list) {
      std::string_view text = core::TrimSpace(raw);
      // An empty text is skipped before it reaches the set; for the rest, insert reports false
      // when the lower-cased form is already there. " A " and then "a" leave just "A".
      if (text.empty() || !seen.insert(core::ToLower(text)).second) continue;
      out.emplace_back(text);
    }
  }
  return out;
}

std::vector<PilotDashboardSourceBinding> mergePilotSourceBindings(
    const std::vector<PilotDashboardSourceBinding>& existing,
    const std::vector<PilotDashboardSourceBinding>& incoming) {
  std::vector<PilotDashboardSourceBinding> out = existing;
  for (const PilotDashboardSourceBinding& in : incoming) {
    PilotDashboardSourceBinding b;
    b.Kind = normalizePilotSourceKind(in.Kind);
    // One binding stands for one source, so "multi" makes no sense here and becomes "custom", as
    // an unknown kind does.
    if (b.Kind.empty() || b.Kind == "multi") b.Kind = "custom";
    b.Label = std::string(core::TrimSpace(in.Label));
    b.Locator = std::string(core::TrimSpace(in.Locator));
    if (b.Label.empty() && b.Locator.empty()) continue;
    b.RefreshMode = lowerTrimmed(in.RefreshMode);
    // Only these two modes are kept. Any other text is replaced by a default: reading locally
    // needs a spreadsheet with a locator, and the rest goes through extraction.
    if (b.RefreshMode != "deterministic_local" && b.RefreshMode != "llm_extract_on_change") {
      b.RefreshMode =
          b.Kind == "excel" && !b.Locator.empty() ? "deterministic_local" : "llm_extract_on_change";
    }
    // Comes after the drop above, so one of the two is filled and the label can't stay empty, and
    // before the comparison below, which uses the label.
    if (b.Label.empty()) b.Label = b.Locator;
    // The first binding that meets either condition is taken, even if a later one shares the
    // locator. Empty locators are never compared, or all bindings without one would be the same.
    // Since out already holds earlier incoming bindings, repeats within the incoming list collapse
    // too.
    auto same = std::find_if(out.begin(), out.end(), [&](const PilotDashboardSourceBinding& o) {
      return (!b.Locator.empty() && core::EqualFold(o.Locator, b.Locator)) ||
             (core::EqualFold(o.Kind, b.Kind) && core::EqualFold(o.Label, b.Label));
    });
    if (same != out.end()) {
      *same = std::move(b);
    } else {
      out.push_back(std::move(b));
    }
  }
  return out;
}

// ---- Lenient readers ----

core::Result<std::string> flexibleString(std::string_view raw) {
  std::string_view t = core::TrimSpace(raw);
  if (t.empty() || t == "null") return std::string();
  if (t.front() == '"') return jsonStringText(t);
  // Not checked as JSON: a number, true or an object comes back with its own spelling and spacing.
  return std::string(t);
}

FlexibleFloat flexibleFloat(std::string_view raw) {
  std::string_view t = core::TrimSpace(raw);
  if (t.empty() || t == "null") return {};
  double value = 0;
  if (t.front() == '"') {
    auto text = jsonStringText(t);
    if (!text.ok()) return {};
    std::string_view s = core::TrimSpace(*text);
    // Each sign is taken off once and in this order, so "+$5" reads as 5, while "-$5" keeps its
    // minus in front of the dollar and is not valid.
    s = trimPrefix(s, "+");
    s = trimPrefix(s, "$");
    s = trimPrefix(s, "\u20ac");  // €
    s = trimPrefix(s, "\u00a3");  // £
    // The percent sign is dropped without dividing: "12%" reads as 12, not 0.12.
    if (core::HasSuffix(s, "%")) s.remove_suffix(1);
    s = core::TrimSpace(s);
    std::string figure;
    figure.reserve(s.size());
    for (char c : s) {
      // Commas go wherever they stand, as thousands separators, so "1,5" reads as 15.
      if (c != ',') figure += c;
    }
    if (!parseDecimal(figure, &value)) return {};
    return {value, true};
  }
  // The strict grammar comes first because parseDecimal alone would also take forms JSON doesn't
  // allow, such as +4 or 5. without quotes.
  if (!isJsonNumber(t) || !parseDecimal(t, &value)) return {};
  return {value, true};
}

}  // namespace tessaron::pilottools

// Short, stable, readable text from raw material: provider display names, proposal
// identifiers, first names, clipped texts, workbook titles, KPI metrics and cell references.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

// Three bytes in UTF-8 but one character, so a text cut to n-1 bytes plus this mark can reach n+2
// bytes.
constexpr std::string_view kEllipsis = "\u2026";

// Keys are lower case, so callers lower a word before looking it up. The table serves two
// purposes: it gives title words their casing, and it stops trimTrailingAllCapsSandboxNames from
// taking an acronym for part of a person's name. A new entry changes both.
const std::unordered_map<std::string_view, std::string_view>& AcronymCasing() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"kpi", "KPI"}, {"kpis", "KPIs"}, {"po", "PO"},     {"pos", "POs"}, {"so", "SO"},
      {"sos", "SOs"}, {"q1", "Q1"},     {"q2", "Q2"},     {"q3", "Q3"},   {"q4", "Q4"},
      {"ap", "AP"},   {"ar", "AR"},     {"fp&a", "FP&A"}, {"p&l", "P&L"}, {"crm", "CRM"},
      {"erp", "ERP"}, {"roi", "ROI"},   {"arr", "ARR"},   {"mrr", "MRR"}, {"ytd", "YTD"},
      {"mtd", "MTD"}, {"qtd", "QTD"},   {"sla", "SLA"},   {"sku", "SKU"}, {"skus", "SKUs"},
      {"hr", "HR"},   {"it", "IT"},     {"ai", "AI"},     {"vp", "VP"},   {"cfo", "CFO"},
      {"ceo", "CEO"}, {"b2b", "B2B"},   {"b2c", "B2C"},   {"us", "US"},   {"usa", "USA"},
      {"uk", "UK"},   {"ops", "Ops"}};
  return table;
}

// Matched whole against the trimmed, lower-cased provider. An entry with a capital in its key
// would never be found, and a host needs its own row for each subdomain it should answer to.
const std::unordered_map<std::string_view, std::string_view>& ProviderNames() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"o365", "Outlook"},
      {"outlook", "Outlook"},
      {"exchange", "Outlook"},
      {"microsoft365", "Outlook"},
      {"outlook.office.com", "Outlook"},
      {"outlook.office365.com", "Outlook"},
      {"outlook.live.com", "Outlook"},
      {"outlook.com", "Outlook"},
      {"teams", "Microsoft Teams"},
      {"microsoft teams", "Microsoft Teams"},
      {"microsoft_teams", "Microsoft Teams"},
      {"teams.microsoft.com", "Microsoft Teams"},
      {"teams.live.com", "Microsoft Teams"},
      {"teams.cloud.microsoft", "Microsoft Teams"},
      {"gmail", "Gmail"},
      {"google mail", "Gmail"},
      {"google_mail", "Gmail"},
      {"mail.google.com", "Gmail"},
      {"gmeet", "Google Meet"},
      {"google meet", "Google Meet"},
      {"google_meet", "Google Meet"},
      {"meet.google.com", "Google Meet"},
      {"gchat", "Google Chat"},
      {"google chat", "Google Chat"},
      {"google_chat", "Google Chat"},
      {"chat.google.com", "Google Chat"},
      {"zoom", "Zoom"},
      {"zoom.us", "Zoom"},
      {"zoom recording", "Zoom Recording"},
      {"zoom_recording", "Zoom Recording"},
      {"gong", "Gong"},
      {"gong.io", "Gong"},
      {"app.gong.io", "Gong"},
      {"loom", "Loom"},
      {"loom.com", "Loom"},
      {"www.loom.com", "Loom"},
      {"otter", "Otter"},
      {"otter.ai", "Otter"},
      {"slack", "Slack"},
      {"app.slack.com", "Slack"},
      {"grain", "Grain"},
      {"grain.com", "Grain"},
      {"app.grain.com", "Grain"},
      {"fathom", "Fathom"},
      {"fathom.video", "Fathom"},
      {"app.fathom.video", "Fathom"},
      {"notion", "Notion"},
      {"notion.so", "Notion"},
      {"www.notion.so", "Notion"},
      {"readai", "Read AI"},
      {"read.ai", "Read AI"},
      {"app.read.ai", "Read AI"},
      {"fireflies", "Fireflies"},
      {"fireflies.ai", "Fireflies"},
      {"app.fireflies.ai", "Fireflies"},
      {"granola", "Granola Notes"},
      {"granola notes", "Granola Notes"},
      {"local transcript", "Local Transcript"},
      {"local_transcript", "Local Transcript"}};
  return table;
}

// HumanizeWorkbookTitle applies most of these in a fixed order, and several match only because an
// earlier step has already replaced separators or split joined words.
struct Patterns {
  re2::RE2 browserProfileLabel{R"((?i)^(?:chrome|google chrome|edge|microsoft edge)\s*\([^)]+\)$)"};
  // Covers "(1)", "- copy 2", "_copy2" and "copy of". It relies on the hyphen and underscore, so
  // it has to run before those become blanks.
  re2::RE2 copyMarker{
      R"((?i)\s*(?:\(\s*\d+\s*\)|-\s*copy(?:\s*\d+)?|_copy(?:\d+)?|\bcopy\s+of\b)\s*)"};
  re2::RE2 yearFirstDate{R"(\b20\d{2}[\s\-./]\d{1,2}[\s\-./]\d{1,2}\b)"};
  // The year may have two or four digits, so both "15 01 24" and "15 01 2024" match.
  re2::RE2 dayFirstDate{R"(\b\d{1,2}[\s\-./]\d{1,2}[\s\-./](?:20)?\d{2}\b)"};
  re2::RE2 weekToken{R"((?i)\b(?:20\d{2}[\s\-]?)?W\d{1,2}\b)"};
  re2::RE2 compactDate{R"(\b20\d{6}\b)"};
  re2::RE2 versionWord{
      R"((?i)\b(?:v\d+(?:\.\d+)?|ver\d+|rev\d+|final|draft|sandbox|backup|bak|working|temp|tmp)\b)"};
  re2::RE2 lowerUpper{R"(([a-z])([A-Z]))"};
  // Splits a letter from the four digits after it: "Budget2024" becomes "Budget 2024".
  re2::RE2 letterYear{R"(([A-Za-z])(\d{4}))"};
  // The case switch comes after the first group, so the initials must be lower case while the noun
  // may have any case: "jd Report" matches, "JD report" does not.
  re2::RE2 initialsPrefix{R"(^[a-z]{1,2}\s+(?i)(report|sheet|file|data|doc)\b)"};
  // The outer group repeats, so a whole chain such as "RE: Fwd:re:" is one match.
  re2::RE2 replyPrefix{R"(^(?i)(?:(?:re|fwd|fw)\s*:\s*)+)"};
};

// Built on the first call and shared from then on, so the expressions are compiled once per
// process.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

// Empty text is not a number here, hence the separate check: the search alone would also find no
// other character in it.
bool AllAsciiDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The words of a text split on Unicode white space.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::string collapsed = collapseSpace(text);
  // After collapseSpace the only white space left is the single blank, so splitting on that one
  // byte is enough. The pieces are views into the local string and are copied into the result.
  for (std::string_view w : core::Split(collapsed, ' ')) {
    if (!w.empty()) out.emplace_back(w);
  }
  return out;
}

// The first character upper-cased, the rest unchanged.
std::string UpperFirst(std::string_view s) {
  size_t len = 0;
  // The decoded length keeps a multi-byte first character whole: in "ümlaut" the first two bytes
  // are upper-cased together.
  core::DecodeRune(s, &len);
  if (len == 0) return std::string(s);
  return core::ToUpper(s.substr(0, len)) + std::string(s.substr(len));
}

}  // namespace

// Runs of Unicode white space become one blank, and the ends are trimmed. A blank is only noted
// when seen and is written just before the next visible character, so trailing space never reaches
// the output.
std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    // An error rune of length one is a broken byte, unlike a real U+FFFD, which takes three bytes.
    // Both are copied unchanged, so this function does not repair invalid UTF-8.
    bool invalid = r == core::kRuneError && len == 1;
    if (!invalid && core::IsSpaceRune(r)) {
      // Stays false while nothing has been written, which drops leading space.
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The kind matters only when the provider is blank, and it is compared case-sensitively: "chat"
// gives "Team Chat" but "Email" gives an empty string.
std::string formatProviderName(std::string_view provider, std::string_view kind) {
  std::string_view trimmed = core::TrimSpace(provider);
  std::string key = core::ToLower(trimmed);
  if (key.empty()) {
    if (kind == "email") return "Email";
    if (kind == "chat") return "Team Chat";
    if (kind == "meeting") return "Meeting Notes";
    return "";
  }
  const auto& table = ProviderNames();
  if (auto it = table.find(key); it != table.end()) return std::string(it->second);
  // Starts from the trimmed original, not the lower-cased key, so the inner capitals of "HubSpot
  // CRM" survive.
  return UpperFirst(trimmed);
}

// Maps the accepted spellings to one key per tool, with "teams" and "microsoft teams" sharing one.
// An empty result means the tool is not in the table.
std::string normalizeCommToolKey(std::string_view tool) {
  static const std::unordered_map<std::string_view, std::string_view> keys = {
      {"gmail", "gmail"},           {"slack", "slack"},
      {"teams", "microsoft teams"}, {"microsoft teams", "microsoft teams"},
      {"outlook", "outlook"},       {"google chat", "google chat"}};
  auto it = keys.find(core::ToLower(core::TrimSpace(tool)));
  return it == keys.end() ? "" : std::string(it->second);
}

// Looks only at the last path component, after either kind of slash, and ignores case. The dot is
// required: ".q3.xlsx.icloud" matches, a file called "icloud" does not.
bool isCloudStubName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string last = core::ToLower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  return last.size() >= 7 && last.ends_with(".icloud");
}

// 64-bit FNV-1a over kind, "|" and text as one stream. The separator keeps "ab" with "c" apart
// from "a" with "bc". Bytes are read as unsigned so that values from 0x80 up are not
// sign-extended, and the multiplication wraps by design.
uint64_t fnv1aKindAndText(std::string_view kind, std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (std::string_view bytes : {kind, std::string_view("|"), text}) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Slashes and case are evened out in the key first, so two spellings of one Windows path share an
// identifier. The kind is used as given. Any change to this normalization or to the hash gives
// existing keys new identifiers.
std::string stableProposalID(std::string_view kind, std::string_view key) {
  std::string normal(key);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  normal = core::ToLower(normal);
  const uint64_t h = fnv1aKindAndText(kind, normal);
  char hex[16];
  // The low 48 bits print as exactly 12 zero-padded hex digits, which with the terminator take 13
  // of the 16 bytes.
  std::snprintf(hex, sizeof hex, "%012" PRIx64, static_cast<uint64_t>(h & 0xFFFFFFFFFFFFull));
  return "prop_" + std::string(kind) + "_" + hex;
}

std::string firstName(std::string_view name) {
  std::string_view s = core::TrimSpace(name);
  if (size_t lt = s.find('<'); lt != std::string_view::npos && lt > 0) {
    s = core::TrimSpace(s.substr(0, lt));
  }
  if (size_t at = s.find('@');
      at != std::string_view::npos && at > 0 && s.find(' ') == std::string_view::npos) {
    s = s.substr(0, at);
  }
  std::vector<std::string> words = Words(s);
  return words.empty() ? "team" : words.front();
}

std::string firstNonEmpty(const std::vector<std::string>& list) {
  for (const auto& s : list) {
    std::string_view t = core::TrimSpace(s);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

// Only the first argument is trimmed; the fallback is returned exactly as passed.
std::string nonEmpty(std::string_view first, std::string_view fallback) {
  std::string_view t = core::TrimSpace(first);
  return t.empty() ? std::string(fallback) : std::string(t);
}

// The limit n counts bytes, and the ellipsis can carry the result to n+2 bytes. Use clipTextRunes
// where the limit is in characters.
std::string clipText(std::string_view text, int n) {
  std::string_view s = core::TrimSpace(text);
  // Also keeps a negative n from turning into a huge size in the casts below.
  if (n < 1) n = 1;
  if (s.size() <= static_cast<size_t>(n)) return std::string(s);
  // The cut steps back to a character boundary so a multi-byte character is never split.
  std::string_view cut = s.substr(0, core::PrefixBytes(s, static_cast<size_t>(n - 1)));
  // Trimmed again because the cut may end on a blank: "ab cd" at 4 gives "ab…", not "ab …".
  return std::string(core::TrimSpace(cut)) + std::string(kEllipsis);
}

// Counts characters, with the ellipsis included in n: "héllo wörld" at 5 keeps four characters and
// adds the mark. At 1 there is no room for both, so the first character stands alone.
std::string clipTextRunes(std::string_view text, int n) {
  std::string_view s = core::TrimSpace(text);
  if (n <= 0) return "";
  if (core::RuneCount(s) <= static_cast<size_t>(n)) return std::string(s);
  if (n == 1) return core::FirstRunes(s, 1);
  std::string cut = core::FirstRunes(s, static_cast<size_t>(n - 1));
  return std::string(core::TrimSpace(cut)) + std::string(kEllipsis);
}

std::vector<std::string> uniqueSorted(std::vector<std::string> list) {
  // std::unique drops only neighbouring duplicates, so the sort must come first. The order is by
  // byte, which puts "B" before "a".
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::string FormatCleanCellRef(std::string_view sheet, std::string_view cell) {
  std::string_view s = core::TrimSpace(sheet);
  std::string_view c = core::TrimSpace(cell);
  if (c.empty()) return std::string(s);
  // A cell that already names its sheet wins over the sheet argument.
  if (c.find('!') != std::string_view::npos || s.empty()) return std::string(c);
  if (s.find_first_of(" -'") == std::string_view::npos) {
    return std::string(s) + "!" + std::string(c);
  }
  // Spreadsheet quoting: an apostrophe inside the name is doubled, so Ann's with B2 becomes
  // 'Ann''s'!B2.
  std::string quoted = "'";
  for (char ch : s) {
    quoted.push_back(ch);
    if (ch == '\'') quoted.push_back('\'');
  }
  return quoted + "'!" + std::string(c);
}

std::string cleanHumanSender(std::string_view name) {
  // One line: a name travels into header lines and one-line fields, where a line break would
  // write lines of its own.
  const std::string line = core::OneLine(name);
  std::string_view s = core::TrimSpace(line);
  // A browser profile label such as "Google Chrome (Work)" names no person, so it gives the same
  // empty result as a blank name.
  if (s.empty() || re2::RE2::FullMatch(s, P().browserProfileLabel)) return "";
  return std::string(s);
}

// Removes a person's name in capitals from the end of a title. It needs the words in their
// original case, so it must run before they are recased. "Vendor Price List JOHN SMITH" loses its
// last two words.
std::vector<std::string> trimTrailingAllCapsSandboxNames(std::vector<std::string> words) {
  if (words.size() < 5) return words;
  size_t counted = 0;
  for (size_t i = words.size(); i-- > 0;) {
    const std::string& w = words[i];
    if (AcronymCasing().count(core::ToLower(w))) break;
    // Digits equal their own upper case, so numbers need their own test to end the run.
    if (w.size() < 3 || w != core::ToUpper(w) || AllAsciiDigits(w)) break;
    ++counted;
  }
  // At least two words must go and three must stay; a single capitalized word at the end may well
  // belong to the title.
  if (counted >= 2 && words.size() - counted >= 3) words.resize(words.size() - counted);
  return words;
}

namespace {

bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

// A run of capitals ends where its last capital begins a word ("KPIReport" is "KPI Report"),
// except a plural's "s" ("KPIs", "POs"), which stays with its acronym.
std::string splitCapitalRuns(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    // True at the "R" of "KPIReport": a capital before it and a lower-case letter after it. Only
    // ASCII letters count, so a blank is never inserted inside a multi-byte character.
    const bool wordStart = i > 0 && i + 1 < s.size() && IsAsciiUpper(s[i - 1]) &&
                           IsAsciiUpper(s[i]) && IsAsciiLower(s[i + 1]);
    // The "s" must end the word. In "KPIs" it does, so nothing is split; in "KPISsales" a letter
    // follows it and the split stands.
    const bool plural = wordStart && s[i + 1] == 's' &&
                        (i + 2 == s.size() || !(IsAsciiUpper(s[i + 2]) || IsAsciiLower(s[i + 2])));
    if (wordStart && !plural) out += ' ';
    out += s[i];
  }
  return out;
}

}  // namespace

std::string HumanizeWorkbookTitle(std::string_view fileName) {
  // File names come from disks and mail; an invalid byte reads as U+FFFD so the title is
  // always valid UTF-8.
  std::string s(core::TrimSpace(core::ToValidUTF8(fileName)));
  if (s.empty()) return "Workbook";
  // Only a known extension is removed. With any other, as in "Q3.Plan", the text after the dot
  // stays and the dot later becomes a blank.
  if (size_t dot = s.rfind('.');
      dot != std::string::npos && s.find_first_of("/\\", dot) == std::string::npos) {
    std::string ext = core::ToLower(std::string_view(s).substr(dot));
    if (localfs::IsSpreadsheetExt(ext) || ext == ".pdf" || ext == ".docx" || ext == ".doc") {
      s.resize(dot);
    }
  }
  const Patterns& p = P();
  re2::RE2::GlobalReplace(&s, p.copyMarker, " ");
  // Underscore counts as a word character in the patterns, so "FINAL" in "_FINAL_v2" has no word
  // boundary until this step.
  for (char& c : s) {
    if (c == '_' || c == '-' || c == '.') c = ' ';
  }
  re2::RE2::GlobalReplace(&s, p.yearFirstDate, " ");
  re2::RE2::GlobalReplace(&s, p.dayFirstDate, " ");
  re2::RE2::GlobalReplace(&s, p.weekToken, " ");
  re2::RE2::GlobalReplace(&s, p.compactDate, " ");
  // Must precede splitCapitalRuns: "SKUsReport" becomes "SKUs Report" here, and only then is the
  // "s" seen as a plural ending.
  re2::RE2::GlobalReplace(&s, p.lowerUpper, "\\1 \\2");
  s = splitCapitalRuns(s);
  re2::RE2::GlobalReplace(&s, p.letterYear, "\\1 \\2");
  // Runs after the splits so that "budgetFinal", by now "budget Final", loses its second word.
  re2::RE2::GlobalReplace(&s, p.versionWord, " ");
  s = collapseSpace(s);
  std::vector<std::string> words = Words(s);
  if (re2::RE2::PartialMatch(s, p.initialsPrefix)) {
    // With five or more words both the initials and the noun go: "jd report weekly ops tracker"
    // keeps the last three. A shorter title loses only the initials, so it does not become too
    // bare.
    if (words.size() >= 5) {
      words.erase(words.begin(), words.begin() + 2);
    } else if (words.size() >= 2) {
      words.erase(words.begin());
    }
  }
  // Reached when the name held nothing but dates, versions or copy marks, as in "final_v3.xlsx".
  if (words.empty()) return "Workbook";
  words = trimTrailingAllCapsSandboxNames(std::move(words));
  for (std::string& w : words) {
    std::string lower = core::ToLower(w);
    if (auto it = AcronymCasing().find(lower); it != AcronymCasing().end()) {
      w = std::string(it->second);
    } else if (!AllAsciiDigits(w)) {
      w = UpperFirst(lower);
    }
  }
  // The limit is in bytes, so a clipped title can take up to 56.
  return clipText(core::Join(words, " "), 54);
}

// Keeps the cards in their order and drops those whose label or value says nothing on a dashboard.
std::vector<localwatch::KPICard> SelectMeaningfulKPIs(
    const localwatch::DashboardSnapshot& snapshot) {
  std::vector<localwatch::KPICard> out;
  if (!snapshot.KPIs) return out;
  for (const auto& card : *snapshot.KPIs) {
    std::string_view label = core::TrimSpace(card.Label);
    std::string_view value = core::TrimSpace(card.Value);
    // Rejects labels that are blank, a single byte, a bare number or a generic "Column 3" heading.
    if (label.size() <= 1 || value.empty() || AllAsciiDigits(label) ||
        core::ToLower(label).starts_with("column ")) {
      continue;
    }
    // A unit gives even zero a meaning, so "$0" and "0%" are kept. The euro and pound signs span
    // several bytes and are searched as whole strings; find_first_of would match their single
    // bytes.
    bool unit = value.find_first_of("%$") != std::string_view::npos ||
                value.find("\u20ac") != std::string_view::npos ||
                value.find("\u00a3") != std::string_view::npos;
    if (!unit && card.NumericValue && (*card.NumericValue == 0 || *card.NumericValue == 1)) {
      continue;
    }
    // Catches the same bare values on cards that carry no numeric value.
    if (!unit && (value == "0" || value == "1" || value == "0.0" || value == "1.0")) continue;
    out.push_back(card);
  }
  return out;
}

// Takes the first n cards, or all if there are fewer; zero or a negative n gives an empty list.
std::vector<ProposalMetric> kpisToMetrics(const std::vector<localwatch::KPICard>& cards, int n) {
  std::vector<ProposalMetric> out;
  for (int i = 0; i < n && i < static_cast<int>(cards.size()); ++i) {
    out.push_back({clipText(cards[i].Label, 28), clipText(cards[i].Value, 24)});
  }
  return out;
}

std::string stripReplyForwardPrefix(std::string_view subject) {
  std::string s(core::TrimSpace(subject));
  // One replacement is enough because the pattern is anchored and takes the whole chain of
  // prefixes. A subject made only of prefixes ends up empty.
  re2::RE2::Replace(&s, P().replyPrefix, "");
  return std::string(core::TrimSpace(s));
}

}  // namespace tessaron::localengine

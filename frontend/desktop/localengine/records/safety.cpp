// What must never reach the brief, a tour card or a model prompt: secrets that happened to
// stand in a mail or a note, raw operating-system paths (they expose the folder layout and the
// account name), and claims that anything was sent by itself.
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {

namespace {

// The characters a raw path runs on over.
#define TESSARON_PATH_CHARS R"([^\s"',;)\]]+)"

struct Patterns {
  re2::RE2 secretToken{R"((?i)(?:)"
                       R"(\bbearer\s+[a-z0-9._\-]{8,})"
                       R"(|\beyJ[a-z0-9_\-]{10,}\.[a-z0-9_\-]{10,})"
                       R"(|\bsk_(?:live|test)_[a-z0-9]{8,})"
                       R"(|\bgh[pousr]_[a-z0-9]{8,})"
                       R"(|\bxox[abprs]-[a-z0-9\-]{8,})"
                       R"(|\bAKIA[a-z0-9]{16}\b)"
                       R"(|-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----)"
                       R"(|\b(?:password|passwd|cookie|authorization|session[_\-]?id|api[_\-]?key|)"
                       R"(access[_\-]?token|refresh[_\-]?token|client[_\-]?secret)\b\s*[:=])"
                       R"())"};
  re2::RE2 modelKey{
      R"((?i)(?:\bsk-(?:proj|ant|live|test)-?[a-z0-9_\-]{12,}|\bAIza[a-z0-9_\-]{20,}))"};
  re2::RE2 unixPath{
      R"((?:/Users/|/home/|/root/|~/|/var/|/private/|/tmp/|/Volumes/|/opt/|/etc/))" TESSARON_PATH_CHARS};
  re2::RE2 drivePath{R"((?i)\b[a-z]:\\)" TESSARON_PATH_CHARS};
  re2::RE2 uncPath{R"(\\\\[A-Za-z0-9._\-]+\\)" TESSARON_PATH_CHARS};
  re2::RE2 pathWord{TESSARON_PATH_CHARS};
  re2::RE2 autoSendClaim{
      R"((?i)\b(?:i have sent|i've sent|already sent|auto-?sent|sending automatically|will send automatically)\b)"};
  re2::RE2 approvalBracket{R"(\s*\[(?:Draft only|Approval-gated)[^\]]*\]\s*$)"};
};

#undef TESSARON_PATH_CHARS

const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Replaces every match of the path pattern by the clean form of its last element. A match runs
// on over blanks and the word after them while that word holds a separator itself, so a folder
// name with a blank in it ("Jane Doe") does not leave the rest of the path behind.
std::string StripPaths(const std::string& text, const re2::RE2& pattern) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && pattern.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    size_t end = start + m.size();
    for (;;) {
      size_t word = end;
      while (word < text.size() && (text[word] == ' ' || text[word] == '\t')) ++word;
      if (word == end || word >= text.size()) break;
      re2::StringPiece w;
      if (!P().pathWord.Match(text, word, text.size(), re2::RE2::ANCHOR_START, &w, 1)) break;
      std::string_view ws(w.data(), w.size());
      if (ws.find_first_of("/\\") == std::string_view::npos) break;
      end = word + w.size();
    }
    out.append(text, pos, start - pos);
    out.append(cleanBaseFileName(std::string_view(text).substr(start, end - start)));
    pos = end == start ? end + 1 : end;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

const re2::RE2& secretTokenPattern() { return P().secretToken; }
const re2::RE2& modelKeyPattern() { return P().modelKey; }

bool matchesSecretToken(std::string_view text) {
  return re2::RE2::PartialMatch(text, P().secretToken);
}

bool hasTourSecretToken(std::string_view text) {
  return re2::RE2::PartialMatch(text, P().secretToken) ||
         re2::RE2::PartialMatch(text, P().modelKey);
}

bool hasRawOSPath(std::string_view text) {
  const Patterns& p = P();
  return re2::RE2::PartialMatch(text, p.unixPath) || re2::RE2::PartialMatch(text, p.drivePath) ||
         re2::RE2::PartialMatch(text, p.uncPath);
}

std::string cleanBaseFileName(std::string_view path) {
  std::string_view s = core::TrimSpace(path);
  if (s.empty()) return "";
  size_t last = s.find_last_of("/\\");
  if (last != std::string_view::npos && last + 1 < s.size()) s = s.substr(last + 1);
  while (!s.empty() && IsSeparator(s.back())) s.remove_suffix(1);
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    s.remove_prefix(2);
  }
  if (size_t sep = s.find_last_of("/\\"); sep != std::string_view::npos) s = s.substr(sep + 1);
  return s.empty() ? "." : std::string(s);
}

std::string stripRawOSPaths(std::string_view text) {
  const Patterns& p = P();
  std::string s(text);
  s = StripPaths(s, p.unixPath);
  s = StripPaths(s, p.drivePath);
  s = StripPaths(s, p.uncPath);
  return s;
}

std::string sanitizeTourText(std::string_view text, int n) {
  std::string s = collapseSpace(core::ToValidUTF8(text));
  if (s.empty() || hasTourSecretToken(s)) return "";
  s = scrubLLMDisplayCopy(stripRawOSPaths(s));
  if (s.empty() || hasTourSecretToken(s) || hasRawOSPath(s) ||
      IsNonWorkPersonalOrAutomated(s, "", "")) {
    return "";
  }
  // The ellipsis of a cut can complete a path ("C:\ …" becomes "C:\…"), so the cut text is
  // tested again.
  std::string clipped = clipTextRunes(s, n);
  if (hasRawOSPath(clipped) || hasTourSecretToken(clipped)) return "";
  return clipped;
}

bool claimsAutoSend(std::string_view text) {
  std::string lower = core::ToLower(text);
  for (std::string_view negation :
       {"never auto-send", "never auto-sent", "never sends", "won't send"}) {
    if (lower.find(negation) != std::string::npos) return false;
  }
  return re2::RE2::PartialMatch(text, P().autoSendClaim);
}

std::string stripTrailingApprovalBracket(std::string_view text) {
  std::string s(core::TrimSpace(text));
  re2::RE2::Replace(&s, P().approvalBracket, "");
  return std::string(core::TrimSpace(s));
}

const std::set<std::string, std::less<>>& tourBenignWords() {
  static const std::set<std::string, std::less<>> words = {
      "monday",      "tuesday",    "wednesday",  "thursday",  "friday",    "saturday",
      "sunday",      "january",    "february",   "march",     "april",     "may",
      "june",        "july",       "august",     "september", "october",   "november",
      "december",    "today",      "tomorrow",   "yesterday", "morning",   "afternoon",
      "evening",     "eod",        "week",       "month",     "quarter",   "year",
      "there",       "team",       "all",        "everyone",  "folks",     "inbox",
      "tessaron",    "draft",      "drafted",    "review",    "approval",  "summary",
      "update",      "updates",    "details",    "breakdown", "schedule",  "status",
      "numbers",     "pricing",    "margin",     "pipeline",  "tracker",   "workbook",
      "spreadsheet", "sheet",      "file",       "report",    "table",     "invoice",
      "invoices",    "order",      "orders",     "shipment",  "shipments", "vendor",
      "client",      "customer",   "supplier",   "partner",   "account",   "email",
      "thread",      "message",    "chat",       "meeting",   "notes",     "call",
      "sync",        "standup",    "action",     "item",      "items",     "open",
      "latest",      "next",       "step",       "steps",     "current",   "updated",
      "revised",     "reconciled", "checked",    "cross",     "flagged",   "overdue",
      "late",        "deadline",   "timing",     "delivery",  "confirm",   "confirming",
      "please",      "thanks",     "thank",      "best",      "regards",   "hi",
      "hello",       "hey",        "dear",       "happy",     "ready",     "held",
      "your",        "our",        "my",         "the",       "this",      "that",
      "both",        "new",        "old",        "total",     "net",       "gross",
      "revenue",     "cost",       "budget",     "forecast",  "variance",  "quote",
      "quotes",      "ops",        "operations", "finance",   "sales",     "engineering",
      "product",     "weekly",     "monthly",    "daily",     "quarterly", "annual",
      "work",        "sharing",    "following",  "pulled",    "matched",   "prepared",
      "include",     "add",        "note",       "check",     "watch",     "send",
      "before",      "after",      "until",      "about",     "with",      "from",
      "for",         "into",       "onto",       "over",      "under",     "above",
      "below"};
  return words;
}

std::string scrubMeetingText(std::string_view text, int n) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return "";
  std::string kept;
  size_t start = 0;
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    std::string_view line = t.substr(start, nl == std::string_view::npos ? t.npos : nl - start);
    std::string clean = collapseSpace(line);
    if (!clean.empty() && !matchesSecretToken(clean)) {
      if (!kept.empty()) kept.push_back('\n');
      kept += clean;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return clipText(kept, n);
}

}  // namespace tessaron::localengine

#include "frontend/desktop/onboarding/rows.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using localengine::ChatSignal;
using localengine::EmailSignal;
using localengine::MeetingSignal;
using synctext::isUIChromeText;
using synctext::scrubSyncText;

// The meeting recorder's web domain, from which three of its non-meeting page titles are made.
constexpr std::string_view kFirefliesDomain = "app.fireflies.ai";

constexpr std::array<std::string_view, 11> kLoadingSkeletonPhrases = {
    "loading things up", "terms of service",     "privacy policy",
    "#1 ai assistant",   "#1 ai teammate",       "getting your workspace ready",
    "please wait",       "sign in to fireflies", "log in to fireflies",
    "cookie policy",     "all rights reserved"};

constexpr std::array<std::string_view, 19> kDeadlineCuePhrases = {
    "by eod",         "before eod", "by friday",   "before friday", "by monday",
    "before monday",  "by noon",    "before noon", "before 2pm",    "before 5pm",
    "before standup", "deadline",   "due today",   "due tomorrow",  "urgent",
    "asap",           "overdue",    "past due",    "late"};

constexpr std::array<std::string_view, 12> kUnrepliedCuePhrases = {
    "can you",    "could you", "please send", "please confirm", "need eta",        "eta needed",
    "waiting on", "follow up", "follow-up",   "unread",         "action required", "reply needed"};

constexpr std::array<std::string_view, 6> kRowSeparators = {"\t",  " | ", " · ",
                                                            " — ", " – ", " - "};
constexpr std::array<std::string_view, 5> kRowDelimiters = {" | ", " · ", " — ", " - ", "\t"};

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct Patterns {
  re2::RE2 timeOfDay{R"((?i)\b(\d{1,2}:\d{2}\s*(?:AM|PM))\b)"};
  re2::RE2 monthDay{R"((?i)\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\s+(\d{1,2})\b)"};
  re2::RE2 channelTag{R"(#[a-zA-Z0-9][a-zA-Z0-9_-]{1,40})"};
  re2::RE2 participants{R"((?i)\b(?:participants|attendees|with)\s*:\s*([^|;]+))"};
  re2::RE2 actionItems{R"((?i)\b(?:action items?|next steps?|follow[- ]?ups?|todo)\s*:\s*([^|]+))"};
};

const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

const std::unordered_set<std::string>& genericMeetingTitles() {
  static const auto* titles =
      new std::unordered_set<std::string>{"meetings",
                                          "notebook",
                                          "home",
                                          "dashboard",
                                          "fireflies meeting",
                                          std::string(kFirefliesDomain),
                                          "home - " + std::string(kFirefliesDomain),
                                          std::string(kFirefliesDomain) + " - meetings"};
  return *titles;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases) {
    if (contains(text, p)) return true;
  }
  return false;
}

// One matcher of the phrases, so a text is read once rather than once per phrase: the cues are
// looked for in every line of every page. Bytes as given; the texts are lower-cased first.
template <size_t N>
const re2::RE2* phraseMatcher(const std::array<std::string_view, N>& phrases) {
  std::string alternatives;
  for (std::string_view p : phrases) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += re2::RE2::QuoteMeta(re2::StringPiece(p.data(), p.size()));
  }
  re2::RE2::Options opts;
  opts.set_encoding(re2::RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  return new re2::RE2("(?:" + alternatives + ")", opts);
}

bool matches(std::string_view text, const re2::RE2& re) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

const re2::RE2& deadlineCues() {
  static const re2::RE2* re = phraseMatcher(kDeadlineCuePhrases);
  return *re;
}

const re2::RE2& unrepliedCues() {
  static const re2::RE2* re = phraseMatcher(kUnrepliedCuePhrases);
  return *re;
}

bool hasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualFold(text.substr(0, prefix.size()), prefix);
}

// No letter outside ASCII lower-cases into one of "yesterday", so an ASCII fold finds it as a
// search of the lower-cased text would.
bool containsFoldASCII(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && lower(text[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

bool isBlank(std::string_view text) { return core::TrimSpace(text).empty(); }

std::string trimmed(std::string_view text) { return std::string(core::TrimSpace(text)); }

// Words as white space separates them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    if (len == 0) len = 1;
    if (core::IsSpaceRune(r)) {
      i += len;
      continue;
    }
    size_t start = i;
    while (i < text.size()) {
      size_t l = 1;
      char32_t c = core::DecodeRune(text.substr(i), &l);
      if (l == 0) l = 1;
      if (core::IsSpaceRune(c)) break;
      i += l;
    }
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string joinViews(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string joinRange(const std::vector<std::string>& parts, size_t from, size_t to,
                      std::string_view sep) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += parts[i];
  }
  return out;
}

std::string labelOrProvider(std::string_view label, std::string_view provider) {
  return core::nonEmptyString(label, provider);
}

// The page the row links to as the signal's origin, but only a plain https address: a query or
// user information in it could carry what the site put there for the user alone.
std::string originFromHref(std::string_view href, std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  if (!hasPrefixFold(href, kScheme)) return std::string(origin);
  std::string_view rest = href.substr(kScheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.empty() || contains(host, "@")) return std::string(origin);
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_' || c == '~';
    if (!ok) return std::string(origin);
  }
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string_view beforeFragment = tail.substr(0, tail.find('#'));
  size_t q = beforeFragment.find('?');
  if (q != std::string_view::npos && q + 1 < beforeFragment.size()) return std::string(origin);
  return "https://" + std::string(host);
}

// Accepts an e-mail unless one of its keys was already seen in this call.
void addEmailOnce(EmailSignal email, std::unordered_set<std::string>* seen,
                  std::vector<EmailSignal>* out) {
  auto [primary, secondary] = siteSyncEmailKeys(email);
  if (seen->count(primary) > 0 || (!secondary.empty() && seen->count(secondary) > 0)) return;
  seen->insert(std::move(primary));
  if (!secondary.empty()) seen->insert(std::move(secondary));
  out->push_back(std::move(email));
}

// What scrubSyncText(text, n) gives, from what it gave for the same text at a larger limit: the
// cleaning is the same, only the clip differs, so one pass serves a subject and its snippet. A
// refusal at the larger limit may be a credential the shorter clip cuts off, so that text is
// cleaned again.
std::string narrowScrubbed(const std::string& scrubbed, std::string_view text, int n) {
  if (scrubbed.empty()) return scrubSyncText(text, n);
  if (core::RuneCount(scrubbed) <= static_cast<size_t>(n)) return scrubbed;
  std::string clipped(core::TrimSpace(core::FirstRunes(scrubbed, static_cast<size_t>(n - 1))));
  clipped += "…";
  if (clipped.empty() || re2::RE2::PartialMatch(clipped, synctext::syncStrictSecretPattern())) {
    return {};
  }
  return clipped;
}

// Where sep first occurs in text at or after from. The separators but the tab start with a
// blank, which prose holds every few bytes; their second byte is rare, so that is what is
// looked for, and the separator is checked around it.
size_t findSeparator(std::string_view text, std::string_view sep, size_t from) {
  if (sep.size() < 2) return text.find(sep, from);
  for (size_t at = from + 1; at < text.size();) {
    size_t key = text.find(sep[1], at);
    if (key == std::string_view::npos) return std::string_view::npos;
    if (text.compare(key - 1, sep.size(), sep) == 0) return key - 1;
    at = key + 1;
  }
  return std::string_view::npos;
}

struct CandidateLine {
  std::string text;
  std::string href;
};

}  // namespace

std::vector<std::string> splitRowSegments(std::string_view text) {
  for (std::string_view sep : kRowSeparators) {
    size_t first = findSeparator(text, sep, 0);
    if (first == std::string_view::npos) continue;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
      size_t at = start == 0 ? first : findSeparator(text, sep, start);
      std::string_view piece = core::TrimSpace(
          text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (!piece.empty()) pieces.emplace_back(piece);
      if (at == std::string_view::npos) break;
      start = at + sep.size();
    }
    if (pieces.size() > 1) return pieces;
  }
  return {std::string(text)};
}

bool hasStructuredRowDelimiter(std::string_view text) {
  for (std::string_view sep : kRowDelimiters) {
    if (findSeparator(text, sep, 0) != std::string_view::npos) return true;
  }
  return false;
}

bool looksLikeSenderName(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.size() < 2 || t.size() > 54) return false;
  if (contains(t, "@") && contains(t, ".")) return true;
  if (contains(t, "?") || contains(t, "!")) return false;
  size_t words = fields(t).size();
  return words >= 1 && words <= 5;
}

bool isBareTimestampSegment(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty() || t.size() > 20) return false;
  if (core::EqualFold(t, "yesterday") || core::EqualFold(t, "today") ||
      core::EqualFold(t, "just now")) {
    return true;
  }
  re2::StringPiece in(t.data(), t.size());
  if (t.size() <= 10 && re2::RE2::PartialMatch(in, patterns().timeOfDay)) return true;
  if (t.size() <= 12 && re2::RE2::PartialMatch(in, patterns().monthDay)) return true;
  return false;
}

core::Time parseTimestampHint(std::string_view text, core::Time now) {
  if (containsFoldASCII(text, "yesterday")) return now - std::chrono::hours(24);
  std::string month, day;
  re2::StringPiece in(text.data(), text.size());
  if (!re2::RE2::PartialMatch(in, patterns().monthDay, &month, &day)) return now;
  std::string monthLower = core::ToLower(month);
  unsigned m = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == monthLower) m = static_cast<unsigned>(i + 1);
  }
  unsigned d = static_cast<unsigned>(std::atoi(day.c_str()));
  int64_t year = 0;
  unsigned nowMonth = 0, nowDay = 0;
  core::CivilFromDays(std::chrono::floor<std::chrono::days>(now).time_since_epoch().count(), &year,
                      &nowMonth, &nowDay);
  // A day the month does not have (Feb 30, Apr 31, Feb 29 outside a leap year) is no date.
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  unsigned maxDay = (m == 2 && leap) ? 29 : (m >= 1 ? kMonthDays[m - 1] : 0);
  if (m == 0 || d < 1 || d > maxDay) return now;
  auto at = [](int64_t y, unsigned mo, unsigned da) {
    return core::Time(std::chrono::duration_cast<core::Time::duration>(
        std::chrono::days(core::DaysFromCivil(y, mo, da))));
  };
  core::Time date = at(year, m, d);
  // Feb 29 a year earlier falls on 1 March, as a calendar adds a year back.
  if (date - now > std::chrono::hours(48)) date = at(year - 1, m, d);
  return date;
}

bool detectDeadlineCue(std::string_view text) {
  return matches(core::ToLower(text), deadlineCues());
}

bool detectUnrepliedCue(std::string_view text) {
  return contains(text, "?") || matches(core::ToLower(text), unrepliedCues());
}

namespace {

// The deadline phrases (0) and the unreplied ones (1), both looked for in one pass.
const re2::RE2::Set& cueSet() {
  static const re2::RE2::Set* set = [] {
    re2::RE2::Options opts;
    opts.set_encoding(re2::RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    auto* s = new re2::RE2::Set(opts, re2::RE2::UNANCHORED);
    s->Add(deadlineCues().pattern(), nullptr);
    s->Add(unrepliedCues().pattern(), nullptr);
    s->Compile();
    return s;
  }();
  return *set;
}

// Both cues of one text, lower-cased once and read once.
void detectCues(std::string_view text, bool* deadline, bool* unreplied) {
  std::string lower = core::ToLower(text);
  std::vector<int> found;
  re2::RE2::Set::ErrorInfo error{};
  if (!cueSet().Match(lower, &found, &error)) {
    found.clear();
    // A set out of memory has no answer; the single matchers always do.
    if (error.kind != re2::RE2::Set::kNoError) {
      *deadline = matches(lower, deadlineCues());
      *unreplied = contains(text, "?") || matches(lower, unrepliedCues());
      return;
    }
  }
  *deadline = std::find(found.begin(), found.end(), 0) != found.end();
  *unreplied = contains(text, "?") || std::find(found.begin(), found.end(), 1) != found.end();
}

}  // namespace

bool detectChatMentionOrAsk(std::string_view text) {
  if (contains(text, "@") || contains(text, "?")) return true;
  bool deadline = false, unreplied = false;
  detectCues(text, &deadline, &unreplied);
  return deadline || unreplied;
}

std::string dedupeRepeatedSender(std::string_view text) {
  std::vector<std::string_view> words = fields(text);
  std::string collapsed = joinViews(words, " ");
  if (collapsed.empty()) return collapsed;
  constexpr std::string_view kEnds = ",;:";
  if (words.size() > 1 && words.size() % 2 == 0) {
    size_t half = words.size() / 2;
    std::string first =
        joinViews(std::vector<std::string_view>(words.begin(), words.begin() + half), " ");
    std::string second =
        joinViews(std::vector<std::string_view>(words.begin() + half, words.end()), " ");
    std::string_view a = core::Trim(first, kEnds);
    if (core::EqualFold(a, core::Trim(second, kEnds))) return std::string(a);
  }
  std::vector<std::string_view> parts = core::Split(collapsed, ',');
  if (parts.size() == 2) {
    std::string_view a = core::TrimSpace(parts[0]);
    if (!a.empty() && core::EqualFold(a, core::TrimSpace(parts[1]))) return std::string(a);
  }
  return collapsed;
}

std::string stripLeadingSnippetDash(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  for (std::string_view prefix : {"- ", "– ", "— ", "· ", ": "}) {
    if (core::HasPrefix(t, prefix)) t = core::TrimSpace(t.substr(prefix.size()));
  }
  return std::string(t);
}

std::pair<std::string, std::string> siteSyncEmailKeys(const EmailSignal& email) {
  std::string_view provider = core::TrimSpace(email.Provider);
  std::string_view subject = core::TrimSpace(email.Subject);
  std::string_view snippet = core::TrimSpace(email.Snippet);
  // Lowering never joins bytes across a "|", so the parts are lowered once each and joined.
  std::string lowerProvider = core::ToLower(provider);
  std::string lowerSubject = core::ToLower(subject);
  std::string primary =
      lowerProvider + "|" + core::ToLower(core::TrimSpace(email.Sender)) + "|" + lowerSubject;
  std::string secondary;
  if (!subject.empty() && !snippet.empty()) {
    secondary = lowerProvider + "|subj|" + lowerSubject + "|" + core::ToLower(snippet);
  }
  return {std::move(primary), std::move(secondary)};
}

std::string siteSyncChatKey(const ChatSignal& chat) {
  return core::ToLower(trimmed(chat.Provider) + "|" + trimmed(chat.Channel) + "|" +
                       trimmed(chat.Sender) + "|" + trimmed(chat.Text));
}

std::string siteSyncMeetingKey(const MeetingSignal& meeting) {
  std::string_view transcript = core::TrimSpace(meeting.Transcript);
  return core::ToLower(trimmed(meeting.Provider) + "|" + trimmed(meeting.Title) + "|" +
                       std::string(transcript.substr(0, 80)));
}

bool isGenericMeetingTitle(std::string_view title) {
  std::string t = core::ToLower(core::TrimSpace(title));
  if (t.empty() || genericMeetingTitles().count(t) > 0) return true;
  return core::HasPrefix(t, "home - fireflies");
}

bool isLoadingSkeletonMeeting(std::string_view title, std::string_view transcript) {
  std::string joined = std::string(title) + " " + std::string(transcript);
  std::string t = core::ToLower(core::TrimSpace(joined));
  return t.empty() || containsAny(t, kLoadingSkeletonPhrases);
}

bool isSubstantiveMeeting(const MeetingSignal& meeting) {
  if (isGenericMeetingTitle(meeting.Title)) return false;
  if (isLoadingSkeletonMeeting(meeting.Title, meeting.Transcript)) return false;
  return core::RuneCount(core::TrimSpace(meeting.Transcript)) >= 120 ||
         !meeting.ActionItems.empty();
}

bool hasSubstantiveMeetings(const std::vector<MeetingSignal>& meetings) {
  int substantive = 0;
  for (const MeetingSignal& m : meetings) {
    if (isSubstantiveMeeting(m) && ++substantive >= 2) return true;
  }
  return false;
}

std::optional<MeetingSignal> parseMeetingRowCandidate(
    std::string_view line, std::string_view href, std::string_view provider, std::string_view label,
    std::string_view origin, std::string_view fallbackTitle, core::Time now) {
  if (line.size() <= 7 || isUIChromeText(line)) return std::nullopt;
  MeetingSignal meeting;
  meeting.RecordedAt = parseTimestampHint(line, now);
  re2::StringPiece in(line.data(), line.size());
  std::string captured;
  if (re2::RE2::PartialMatch(in, patterns().participants, &captured)) {
    for (std::string_view part : core::Split(captured, ',')) {
      std::string p = scrubSyncText(part, 48);
      if (p.size() > 1) meeting.Participants.push_back(std::move(p));
    }
  }
  if (re2::RE2::PartialMatch(in, patterns().actionItems, &captured)) {
    for (std::string_view part : core::Split(captured, ';')) {
      std::string a = scrubSyncText(part, 160);
      if (a.size() > 5) meeting.ActionItems.push_back(std::move(a));
    }
  }
  std::vector<std::string> segments = splitRowSegments(line);
  if (segments.size() < 2) {
    meeting.Title = std::string(fallbackTitle);
    meeting.Transcript = scrubSyncText(line, 600);
  } else {
    meeting.Title = scrubSyncText(segments[0], 110);
    std::vector<std::string> rest(segments.begin() + 1, segments.end());
    if (rest.size() >= 2 && isBareTimestampSegment(rest.front())) rest.erase(rest.begin());
    if (rest.size() >= 2 && isBareTimestampSegment(rest.back())) rest.pop_back();
    meeting.Transcript = scrubSyncText(core::Join(rest, " — "), 600);
    if (meeting.Participants.empty() && rest.size() >= 2 && contains(rest.front(), ",") &&
        rest.front().size() < 80) {
      for (std::string_view part : core::Split(rest.front(), ',')) {
        std::string p = scrubSyncText(part, 48);
        if (looksLikeSenderName(p)) meeting.Participants.push_back(std::move(p));
      }
    }
  }
  if (meeting.Title.empty()) meeting.Title = labelOrProvider(label, provider) + " meeting";
  if (isLoadingSkeletonMeeting(meeting.Title,
                               meeting.Transcript.empty() ? meeting.Title : meeting.Transcript)) {
    return std::nullopt;
  }
  meeting.OriginURL = originFromHref(href, origin);
  meeting.Provider = std::string(provider);
  if (meeting.Transcript.empty()) meeting.Transcript = meeting.Title;
  return meeting;
}

std::optional<EmailSignal> parseEmailRowCandidate(std::string_view line, std::string_view href,
                                                  std::string_view provider,
                                                  std::string_view origin,
                                                  std::string_view defaultSender,
                                                  std::string_view fallbackSubject,
                                                  core::Time now) {
  if (line.size() <= 5 || isUIChromeText(line)) return std::nullopt;
  EmailSignal email;
  email.ReceivedAt = parseTimestampHint(line, now);
  std::vector<std::string> segments = splitRowSegments(line);
  if (segments.size() >= 3 && isBareTimestampSegment(segments.back())) segments.pop_back();
  if (segments.size() >= 3) {
    email.Sender = scrubSyncText(segments[0], 80);
    email.Subject = scrubSyncText(segments[1], 140);
    email.Snippet = scrubSyncText(joinRange(segments, 2, segments.size(), " — "), 220);
  } else if (segments.size() == 2) {
    const std::string& first = segments[0];
    const std::string& second = segments[1];
    if (looksLikeSenderName(first) && !hasPrefixFold(first, "re:")) {
      if (hasPrefixFold(first, "fwd:")) {
        email.Subject = scrubSyncText(first, 140);
        email.Snippet = scrubSyncText(second, 220);
      } else {
        email.Sender = scrubSyncText(first, 80);
        email.Snippet = scrubSyncText(second, 220);
        email.Subject = narrowScrubbed(email.Snippet, second, 140);
      }
    } else {
      email.Subject = scrubSyncText(first, 140);
      email.Snippet = scrubSyncText(second, 220);
    }
  } else {
    size_t colon = line.find(':');
    bool marked =
        hasPrefixFold(line, "re:") || hasPrefixFold(line, "fwd:") || hasPrefixFold(line, "urgent:");
    if (colon != std::string_view::npos && colon >= 3 && colon <= 39 && !marked &&
        looksLikeSenderName(line.substr(0, colon))) {
      std::string_view after = core::TrimSpace(line.substr(colon + 1));
      email.Sender = scrubSyncText(line.substr(0, colon), 80);
      email.Snippet = scrubSyncText(after, 220);
      email.Subject = narrowScrubbed(email.Snippet, after, 140);
    } else {
      email.Snippet = scrubSyncText(line, 220);
      email.Subject = narrowScrubbed(email.Snippet, line, 140);
    }
  }
  if (email.Subject.empty()) email.Subject = std::string(fallbackSubject);
  if (email.Subject.empty() && email.Snippet.empty()) return std::nullopt;
  email.OriginURL = originFromHref(href, origin);
  detectCues(email.Subject + " " + email.Snippet, &email.HasDeadline, &email.IsUnreplied);
  email.Provider = std::string(provider);
  if (email.Sender.empty()) email.Sender = std::string(defaultSender);
  return email;
}

std::optional<ChatSignal> parseChatRowCandidate(std::string_view line, std::string_view provider,
                                                std::string_view origin,
                                                std::string_view defaultChannel,
                                                std::string_view defaultSender, core::Time now) {
  if (line.size() <= 5 || isUIChromeText(line)) return std::nullopt;
  ChatSignal chat;
  chat.SentAt = parseTimestampHint(line, now);
  re2::StringPiece in(line.data(), line.size());
  re2::StringPiece tag;
  if (patterns().channelTag.Match(in, 0, in.size(), re2::RE2::UNANCHORED, &tag, 1)) {
    chat.Channel = std::string(tag.data(), tag.size());
  } else {
    chat.Channel = std::string(defaultChannel);
  }
  std::vector<std::string> segments = splitRowSegments(line);
  std::string body;
  if (segments.size() < 2) {
    body = std::string(line);
  } else {
    if (core::HasPrefix(segments.front(), "#")) {
      chat.Channel = scrubSyncText(segments.front(), 60);
      segments.erase(segments.begin());
    }
    if (segments.size() > 1 && looksLikeSenderName(segments.front())) {
      chat.Sender = scrubSyncText(segments.front(), 80);
      body = joinRange(segments, 1, segments.size(), " — ");
    } else {
      body = core::Join(segments, " — ");
    }
  }
  size_t colon = body.find(':');
  if (colon != std::string::npos && colon >= 3 && colon <= 41) {
    std::string_view before = core::TrimSpace(std::string_view(body).substr(0, colon));
    if (looksLikeSenderName(before)) {
      chat.Sender = scrubSyncText(before, 80);
      body = std::string(core::TrimSpace(std::string_view(body).substr(colon + 1)));
    }
  }
  chat.Text = scrubSyncText(body, 220);
  if (chat.Text.empty()) return std::nullopt;
  chat.Provider = std::string(provider);
  if (chat.Channel.empty()) chat.Channel = std::string(defaultChannel);
  if (chat.Sender.empty()) chat.Sender = std::string(defaultSender);
  chat.OriginURL = std::string(origin);
  chat.MentionsUser = detectChatMentionOrAsk(line);
  return chat;
}

SiteRowSignals parseObservedSnapshotSignals(
    std::string_view origin, std::string_view /*host*/, std::string_view kind,
    std::string_view provider, std::string_view label, std::string_view /*browserName*/,
    std::string_view pageTitle, const std::vector<ObservedSnapshotRow>& rows, core::Time now) {
  SiteRowSignals out;
  std::string title = scrubSyncText(pageTitle, 140);
  int lineLimit = kind == "meeting" ? 640 : 280;
  std::vector<CandidateLine> candidates;
  for (const ObservedSnapshotRow& row : rows) {
    if (isBlank(row.Text)) continue;
    std::string href = trimmed(row.Href);
    std::string_view text = core::TrimSpace(row.Text);
    for (std::string_view raw : core::Split(text, '\n')) {
      std::string line = scrubSyncText(raw, lineLimit);
      if (line.empty() || isUIChromeText(line)) continue;
      candidates.push_back({std::move(line), href});
    }
  }
  std::unordered_set<std::string> seen;
  seen.reserve(candidates.size() * 2);
  if (kind == "meeting") {
    for (const CandidateLine& c : candidates) {
      auto meeting = parseMeetingRowCandidate(c.text, c.href, provider, label, origin, title, now);
      if (meeting && seen.insert(siteSyncMeetingKey(*meeting)).second) {
        out.meetings.push_back(std::move(*meeting));
      }
    }
    return out;
  }
  bool single = candidates.size() == 1 && candidates[0].href.empty() &&
                !hasStructuredRowDelimiter(candidates[0].text);
  if (kind == "email") {
    if (single) {
      const std::string& line = candidates[0].text;
      std::string subject = title.empty() ? labelOrProvider(label, provider) + " inbox" : title;
      if (localengine::IsNonWorkPersonalOrAutomated("", subject, line)) return out;
      EmailSignal email;
      email.Provider = std::string(provider);
      email.Subject = subject;
      email.Snippet = scrubSyncText(line, 220);
      email.ReceivedAt = parseTimestampHint(line, now);
      email.OriginURL = std::string(origin);
      detectCues(subject + " " + line, &email.HasDeadline, &email.IsUnreplied);
      out.emails.push_back(std::move(email));
      return out;
    }
    for (const CandidateLine& c : candidates) {
      auto email = parseEmailRowCandidate(c.text, c.href, provider, origin, "", title, now);
      if (!email || localengine::IsNonWorkPersonalOrAutomated(email->Sender, email->Subject,
                                                              email->Snippet)) {
        continue;
      }
      addEmailOnce(std::move(*email), &seen, &out.emails);
    }
    return out;
  }
  if (kind == "chat") {
    std::string channel = title.empty() ? labelOrProvider(label, provider) : title;
    if (single && !contains(candidates[0].text, ":")) {
      const std::string& line = candidates[0].text;
      if (localengine::IsNonWorkPersonalOrAutomated("", channel, line)) return out;
      ChatSignal chat;
      chat.Provider = std::string(provider);
      chat.Channel = channel;
      chat.Text = scrubSyncText(line, 220);
      chat.SentAt = parseTimestampHint(line, now);
      chat.OriginURL = std::string(origin);
      chat.MentionsUser = detectChatMentionOrAsk(line);
      out.chats.push_back(std::move(chat));
      return out;
    }
    for (const CandidateLine& c : candidates) {
      auto chat = parseChatRowCandidate(c.text, provider, origin, channel, "", now);
      if (!chat ||
          localengine::IsNonWorkPersonalOrAutomated(chat->Sender, chat->Channel, chat->Text)) {
        continue;
      }
      if (seen.insert(siteSyncChatKey(*chat)).second) out.chats.push_back(std::move(*chat));
    }
  }
  return out;
}

StructuredSiteRows parseStructuredSiteRows(std::string_view origin, std::string_view host,
                                           std::string_view kind, std::string_view provider,
                                           std::string_view label, std::string_view browserName,
                                           std::string_view pageTitle,
                                           const std::vector<ObservedSnapshotRow>& rows,
                                           core::Time now) {
  StructuredSiteRows out;
  if (rows.empty()) return out;
  if (!core::EqualFold(provider, "gmail")) {
    out.signals = parseObservedSnapshotSignals(origin, host, kind, provider, label, browserName,
                                               pageTitle, rows, now);
    out.ok =
        !out.signals.meetings.empty() || !out.signals.emails.empty() || !out.signals.chats.empty();
    return out;
  }
  bool anyCell = false;
  for (const ObservedSnapshotRow& row : rows) {
    if (!isBlank(row.Sender) || !isBlank(row.Subject) || !isBlank(row.Snippet)) anyCell = true;
  }
  if (!anyCell) return out;
  out.ok = true;
  std::unordered_set<std::string> seen;
  seen.reserve(rows.size() * 2);
  for (const ObservedSnapshotRow& row : rows) {
    std::string sender = dedupeRepeatedSender(scrubSyncText(row.Sender, 90));
    std::string subject = scrubSyncText(row.Subject, 160);
    std::string snippet = stripLeadingSnippetDash(scrubSyncText(row.Snippet, 220));
    std::string dateText = scrubSyncText(row.Time, 32);
    bool unread = !isBlank(row.Unread);
    if (subject.empty() && snippet.empty()) continue;
    if (isUIChromeText(subject) && snippet.empty()) continue;
    if (localengine::IsNonWorkPersonalOrAutomated(sender, subject, snippet)) continue;
    std::string cues = subject + " " + snippet;
    EmailSignal email;
    email.Provider = "gmail";
    email.Subject = core::nonEmptyString(subject, snippet);
    email.Sender = sender;
    email.Snippet = snippet;
    email.ReceivedAt = parseTimestampHint(dateText + " " + snippet, now);
    email.OriginURL = std::string(origin);
    detectCues(cues, &email.HasDeadline, &email.IsUnreplied);
    email.IsUnreplied = email.IsUnreplied || unread;
    addEmailOnce(std::move(email), &seen, &out.signals.emails);
  }
  return out;
}

}  // namespace tessaron::onboarding

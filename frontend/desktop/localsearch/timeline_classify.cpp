// Timeline milestones: the cue tables, the kind and score of a chunk, participant matching, the
// date a departure names and the date activity dropped off.
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/internal.h"
#include "frontend/desktop/localsearch/open_internal.h"

namespace tessaron::localsearch {

namespace {

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

bool containsAny(std::string_view text, const std::vector<std::string>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](const std::string& p) { return contains(text, p); });
}

const RE2& datePattern() {
  static const RE2 re(R"(\b(20\d\d)-(\d\d)-(\d\d)\b)");
  return re;
}

int digits(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

constexpr int64_t kDropOffGapSeconds = 90LL * 24 * 3600;

}  // namespace

const std::vector<std::string>& timelineRetrospectiveCues() {
  static const std::vector<std::string> t = {
      "remember when", "years ago",           "used to work here", "back when she",
      "back when he",  "since leaving in",    "ever since",        "old teammate",
      "reminisced",    "mentioned in passing"};
  return t;
}

const std::vector<std::string>& timelineDepartureCues() {
  static const std::vector<std::string> t = {"last day",
                                             "final day",
                                             "farewell",
                                             "offboarding",
                                             "departing",
                                             "departure date",
                                             "leaving the company",
                                             "resigning",
                                             "resignation",
                                             "last day with us",
                                             "status=departed",
                                             "status: departed",
                                             "status=inactive",
                                             "status: inactive",
                                             "end date",
                                             "moving on from",
                                             "goodbye",
                                             "exit checklist",
                                             "handing over",
                                             "handover"};
  return t;
}

const std::vector<std::string>& timelineOnboardingCues() {
  static const std::vector<std::string> t = {
      "welcome to the team", "first day",       "new hire",
      "onboarding",          "joined the team", "start date"};
  return t;
}

const std::vector<std::string>& timelineRosterCues() {
  static const std::vector<std::string> t = {"roster", "headcount", "employee directory",
                                             "team directory", "org chart"};
  return t;
}

namespace {

// Which cues of the four tables a text holds. A chunk's text is read once by one automaton of
// every cue instead of once per cue: the candidate step classifies hundreds of chunks per call.
struct cueHits {
  bool retrospective = false;
  int departures = 0;
  bool onboarding = false;
  bool roster = false;
};

class cueScanner {
 public:
  cueScanner() {
    RE2::Options options;
    options.set_literal(true);
    options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as std::string::find sees them
    options.set_log_errors(false);
    set_ = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    add(timelineRetrospectiveCues(), kind::retrospective);
    add(timelineDepartureCues(), kind::departure);
    add(timelineOnboardingCues(), kind::onboarding);
    add(timelineRosterCues(), kind::roster);
    if (!set_->Compile()) set_.reset();
  }

  cueHits scan(std::string_view text) const {
    // Most chunks hold no cue: the automaton that stops at the first cue answers those without
    // gathering every match, and only a chunk with one is read again for all of them.
    if (set_ != nullptr) {
      RE2::Set::ErrorInfo first{};
      if (!set_->Match(text, nullptr, &first) && first.kind == RE2::Set::kNoError) return {};
    }
    std::vector<int> matched;
    RE2::Set::ErrorInfo info{};
    if (set_ == nullptr || !set_->Match(text, &matched, &info)) {
      // No match at all also lands here; only a failed automaton needs the slow road.
      if (set_ != nullptr && info.kind == RE2::Set::kNoError) return {};
      return scanEachCue(text);
    }
    cueHits out;
    for (int i : matched) {
      switch (kinds_[static_cast<size_t>(i)]) {
        case kind::retrospective:
          out.retrospective = true;
          break;
        case kind::departure:
          ++out.departures;
          break;
        case kind::onboarding:
          out.onboarding = true;
          break;
        case kind::roster:
          out.roster = true;
          break;
      }
    }
    return out;
  }

  // Whether the text holds any cue: the automaton stops at the first.
  bool any(std::string_view text) const {
    RE2::Set::ErrorInfo info{};
    if (set_ != nullptr && set_->Match(text, nullptr, &info)) return true;
    if (set_ != nullptr && info.kind == RE2::Set::kNoError) return false;
    const cueHits h = scanEachCue(text);
    return h.retrospective || h.departures > 0 || h.onboarding || h.roster;
  }

  static cueHits scanEachCue(std::string_view text) {
    cueHits out;
    out.retrospective = containsAny(text, timelineRetrospectiveCues());
    for (const std::string& p : timelineDepartureCues()) out.departures += contains(text, p);
    out.onboarding = containsAny(text, timelineOnboardingCues());
    out.roster = containsAny(text, timelineRosterCues());
    return out;
  }

 private:
  enum class kind { retrospective, departure, onboarding, roster };

  void add(const std::vector<std::string>& cues, kind k) {
    for (const std::string& cue : cues) {
      if (set_ != nullptr && set_->Add(cue, nullptr) < 0) set_.reset();
      kinds_.push_back(k);
    }
  }

  std::unique_ptr<RE2::Set> set_;
  std::vector<kind> kinds_;
};

const cueScanner& cues() {
  static const cueScanner scanner;
  return scanner;
}

}  // namespace

// Every title the envelope finds is asked (a thousand per call for a frequent name).
bool titleHasTimelineCue(std::string_view titleLower) {
  if (titleLower.empty()) return false;
  return cues().any(titleLower);
}

namespace {

TimelineClass classifyWith(const cueHits& hit, std::string_view titleLower,
                           std::string_view entityLower, std::string_view docKind,
                           std::string_view body) {
  TimelineClass out;
  out.retrospective = hit.retrospective;
  const int k = hit.departures;
  if (k >= 1) {
    out.kind = "departure";
    double score = 2 + 0.6 * k;
    static const std::vector<std::string> titleWords = {"farewell", "last day", "offboarding",
                                                        "departure"};
    if (containsAny(titleLower, titleWords)) score += 1.2;
    if (out.retrospective) score *= 0.25;
    out.score = score;
    out.date = extractEntityAssociatedDate(body, entityLower);
    return out;
  }
  if (hit.onboarding) {
    out.kind = "onboarding";
    out.score = 1.5;
    return out;
  }
  if (docKind == "spreadsheet" || hit.roster) {
    out.kind = "roster";
    out.score = 1.2;
    return out;
  }
  out.kind = "mention";
  out.score = out.retrospective ? 0.2 : 0.6;
  return out;
}

}  // namespace

TimelineClass classifyTimelineMilestoneLower(std::string_view titleLower,
                                             std::string_view textLower,
                                             std::string_view entityLower, std::string_view docKind,
                                             std::string_view body) {
  return classifyWith(cues().scan(textLower), titleLower, entityLower, docKind, body);
}

TimelineClass classifyTimelineMilestoneLowerEachCue(std::string_view titleLower,
                                                    std::string_view textLower,
                                                    std::string_view entityLower,
                                                    std::string_view docKind,
                                                    std::string_view body) {
  return classifyWith(cueScanner::scanEachCue(textLower), titleLower, entityLower, docKind, body);
}

// A chunk's text is lowered on every call for hundreds of chunks, so ASCII (nearly all of it) is
// lowered in place as it is appended, eight bytes at a time; any other text goes to
// core::ToLower whole, as before.
void appendTimelineLower(std::string& out, std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const size_t at = out.size();
  out.append(s);
  char* p = out.data() + at;
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & kHigh) != 0) break;
    // Per byte below 0x80, neither sum carries into the next byte: the top bit of the first says
    // the byte is at least 'A', of the second that it is past 'Z'.
    const uint64_t atLeastA = w + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = w + (0x7F - 'Z') * kOnes;
    w |= ((atLeastA & ~pastZ) & kHigh) >> 2;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) {
    char& c = p[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.resize(at);
      out += core::ToLower(s);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool participantMatchesLower(std::string_view participantsLower, std::string_view entityLower,
                             const std::vector<std::string>& tokens) {
  if (participantsLower.empty()) return false;
  if (contains(participantsLower, entityLower)) return true;
  if (tokens.empty()) return false;
  return std::all_of(tokens.begin(), tokens.end(),
                     [&](const std::string& t) { return contains(participantsLower, t); });
}

std::optional<core::Time> extractEntityAssociatedDate(std::string_view body,
                                                      std::string_view entityLower) {
  const std::string text = normalizeTextNewlines(body);
  for (std::string_view line : core::Split(text, '\n')) {
    const std::string lower = core::ToLower(line);
    if (!contains(lower, entityLower) && !contains(lower, "last day") &&
        !contains(lower, "final day") && !contains(lower, "departure") &&
        !contains(lower, "end date")) {
      continue;
    }
    re2::StringPiece input(line.data(), line.size());
    re2::StringPiece y, m, d;
    if (!RE2::PartialMatch(input, datePattern(), &y, &m, &d)) continue;
    const std::chrono::year_month_day ymd{
        std::chrono::year(digits(std::string_view(y.data(), y.size()))),
        std::chrono::month(static_cast<unsigned>(digits(std::string_view(m.data(), m.size())))),
        std::chrono::day(static_cast<unsigned>(digits(std::string_view(d.data(), d.size()))))};
    if (!ymd.ok()) continue;
    return core::Time(std::chrono::sys_days(ymd));
  }
  return std::nullopt;
}

std::optional<core::Time> detectActivityDropOffDate(std::vector<core::Time>& participantTimes,
                                                    std::vector<core::Time>& allTimes) {
  std::vector<core::Time>& times = !participantTimes.empty() ? participantTimes : allTimes;
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  for (size_t i = 1; i + 1 < times.size(); ++i) {
    if (times[i + 1] - times[i] >= std::chrono::seconds(kDropOffGapSeconds)) return times[i];
  }
  return times.back();
}

}  // namespace tessaron::localsearch

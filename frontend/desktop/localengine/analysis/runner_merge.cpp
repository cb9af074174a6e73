// Folding one bundle of harvested signals into another. The same meeting, message, event, visit
// or download reaches the engine many times over (the interface, the browser connector and
// onboarding all deliver it), so each record has a key of the fields that make it the same
// item, repeated deliveries count once, and each list is capped so the accumulated bundle of a
// long session stays bounded: the newest deliveries are the ones kept.
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {

namespace {

constexpr size_t kMaxMeetings = 100;
constexpr size_t kMaxEmails = 200;
constexpr size_t kMaxChats = 200;
constexpr size_t kMaxCalendarEvents = 300;
constexpr size_t kMaxBrowserVisits = 2000;
constexpr size_t kMaxBrowserDownloads = 300;

std::string_view Trimmed(std::string_view s) { return core::TrimSpace(s); }

// Whole seconds in UTC; the unset time is an empty part, so it never equals a real instant.
std::string TimePart(core::Time t) {
  if (t == core::Time{}) return "";
  return core::FormatRFC3339(t);
}

std::string JoinKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) key += '|';
    first = false;
    key.append(p);
  }
  return core::ToLower(key);
}

template <typename T, typename KeyFn>
void MergeList(std::vector<T>* into, const std::vector<T>& incoming, size_t cap, KeyFn key) {
  std::unordered_set<std::string> seen;
  seen.reserve(into->size() + incoming.size());
  for (const T& item : *into) seen.insert(key(item));
  for (const T& item : incoming) {
    if (seen.insert(key(item)).second) into->push_back(item);
  }
  if (into->size() > cap) into->erase(into->begin(), into->end() - static_cast<ptrdiff_t>(cap));
}

}  // namespace

std::string meetingDedupeKey(const MeetingSignal& m) {
  std::string_view transcript = Trimmed(m.Transcript);
  return JoinKey({Trimmed(m.Provider), Trimmed(m.Title), transcript.substr(0, 80)});
}

std::string emailDedupeKey(const EmailSignal& e) {
  return JoinKey({Trimmed(e.Provider), Trimmed(e.Sender), Trimmed(e.Subject)});
}

std::string chatDedupeKey(const ChatSignal& c) {
  return JoinKey({Trimmed(c.Provider), Trimmed(c.Channel), Trimmed(c.Sender), Trimmed(c.Text)});
}

std::string calendarDedupeKey(const CalendarSignal& c) {
  std::string start = TimePart(c.StartAt);
  return JoinKey({Trimmed(c.Provider), Trimmed(c.SeriesID), Trimmed(c.Title), start});
}

std::string browserVisitDedupeKey(const BrowserVisitSignal& v) {
  std::string at = TimePart(v.VisitedAt);
  return JoinKey({Trimmed(v.URL), at});
}

std::string browserDownloadDedupeKey(const BrowserDownloadSignal& d) {
  std::string at = TimePart(d.DownloadedAt);
  return JoinKey({Trimmed(d.Filename), Trimmed(d.SourceURL), at});
}

BrowserSignals mergeBrowserSignals(const BrowserSignals& existing, const BrowserSignals& incoming) {
  BrowserSignals out = CloneSignals(existing);
  MergeList(&out.Meetings, incoming.Meetings, kMaxMeetings, meetingDedupeKey);
  MergeList(&out.Emails, incoming.Emails, kMaxEmails, emailDedupeKey);
  MergeList(&out.Chats, incoming.Chats, kMaxChats, chatDedupeKey);
  MergeList(&out.CalendarEvents, incoming.CalendarEvents, kMaxCalendarEvents, calendarDedupeKey);
  MergeList(&out.BrowserVisits, incoming.BrowserVisits, kMaxBrowserVisits, browserVisitDedupeKey);
  MergeList(&out.BrowserDownloads, incoming.BrowserDownloads, kMaxBrowserDownloads,
            browserDownloadDedupeKey);

  std::unordered_set<std::string> tools;
  for (const auto& t : out.ConnectedTools) tools.insert(core::ToLower(Trimmed(t)));
  for (const auto& t : incoming.ConnectedTools) {
    std::string_view name = Trimmed(t);
    if (name.empty()) continue;
    if (tools.insert(core::ToLower(name)).second) out.ConnectedTools.emplace_back(name);
  }

  out.UserPainGoal = sanitizeUserPainGoal(out.UserPainGoal);
  std::string goal = sanitizeUserPainGoal(incoming.UserPainGoal);
  if (!goal.empty()) out.UserPainGoal = std::move(goal);
  return out;
}

}  // namespace tessaron::localengine

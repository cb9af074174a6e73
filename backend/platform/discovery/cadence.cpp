// Time buckets, cadence statistics, recurrence, fact-link scores and title hints.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/utf8.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

constexpr int64_t kNanosPerHour = 3'600'000'000'000;
constexpr int64_t kNanosPerDay = 24 * kNanosPerHour;
constexpr nanoseconds kDay(kNanosPerDay);

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t UnixNanos(core::Time t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

int64_t dayBucket(core::Time t) { return FloorDiv(UnixNanos(t), kNanosPerDay); }
int64_t hourBucket(core::Time t) { return FloorDiv(UnixNanos(t), kNanosPerHour); }

int64_t distinctDayCount(const std::vector<core::Time>& times) {
  std::unordered_set<int64_t> days;
  for (core::Time t : times) days.insert(dayBucket(t));
  return static_cast<int64_t>(days.size());
}

double spanDays(const std::vector<core::Time>& times) {
  if (times.size() < 2) return 0;
  double d = internal::Hours(internal::Elapsed(times.back(), times.front())) / 24;
  return d < 0 ? 0 : d;
}

double max4DayBurstFrac(const std::vector<core::Time>& times) {
  if (times.empty()) return 0;
  constexpr nanoseconds kWindow = 4 * kDay;
  size_t best = 0;
  size_t hi = 0;
  for (size_t j = 0; j < times.size(); ++j) {
    if (hi < j) hi = j;
    while (hi < times.size() && internal::Elapsed(times[hi], times[j]) <= kWindow) ++hi;
    best = std::max(best, hi - j);
  }
  return static_cast<double>(best) / static_cast<double>(times.size());
}

std::pair<int64_t, int64_t> maxInRollingWindow(const std::vector<core::Time>& times,
                                               nanoseconds window) {
  if (times.empty()) return {0, 0};
  if (window <= nanoseconds(0))
    return {static_cast<int64_t>(times.size()), distinctDayCount(times)};
  std::unordered_map<int64_t, int64_t> days;  // day bucket to times in the window
  size_t hi = 0;
  int64_t most = 0;
  int64_t mostDays = 0;
  for (size_t j = 0; j < times.size(); ++j) {
    if (hi < j) hi = j;
    while (hi < times.size() && internal::Elapsed(times[hi], times[j]) <= window) {
      ++days[dayBucket(times[hi])];
      ++hi;
    }
    most = std::max(most, static_cast<int64_t>(hi - j));
    mostDays = std::max(mostDays, static_cast<int64_t>(days.size()));
    if (hi > j) {
      auto it = days.find(dayBucket(times[j]));
      if (--it->second == 0) days.erase(it);
    }
  }
  return {most, mostDays};
}

nanoseconds medianCadence(const std::vector<core::Time>& times, std::string_view rrule) {
  if (rrule == "WEEKLY") return 7 * kDay;
  if (rrule == "BIWEEKLY") return 14 * kDay;
  if (rrule == "MONTHLY") return 30 * kDay;
  if (rrule == "QUARTERLY") return 90 * kDay;
  if (times.size() < 2) return 30 * kDay;
  std::vector<nanoseconds> gaps;
  for (size_t i = 1; i < times.size(); ++i) {
    nanoseconds g = internal::Elapsed(times[i], times[i - 1]);
    if (g > nanoseconds(0)) gaps.push_back(g);
  }
  if (gaps.empty()) return 2 * kDay;
  std::sort(gaps.begin(), gaps.end());
  size_t n = gaps.size();
  // The midpoint without the sum, which could overflow for gaps of centuries.
  nanoseconds median = n % 2 ? gaps[n / 2] : gaps[n / 2 - 1] + (gaps[n / 2] - gaps[n / 2 - 1]) / 2;
  return std::max(median, 2 * kDay);
}

double recurrenceScore(int64_t distinctDays, double spanDays, double kappaDays) {
  if (distinctDays < 1 || kappaDays <= 0) return 0;
  double a = std::max(0.0, 1 - std::exp(-spanDays / (3 * kappaDays)));
  double b = std::max(0.0, 1 - std::exp(-static_cast<double>(distinctDays) / kappaDays));
  return std::sqrt(a * b);
}

double factLinkScore(const std::vector<Fact>& shared, nanoseconds gap, const LinkingPolicy& link) {
  if (shared.empty() || gap < nanoseconds(0)) return 0;
  double h = internal::Hours(gap);
  double d = std::exp(-h / std::max(link.FactDecayHours, 0.5));
  double s = 0.5 + 0.5 * d;
  double score = 0;
  for (const Fact& f : shared) {
    if (f.Type == "thread") {
      score += link.WThread * s;
    } else if (f.Type == "id") {
      score += link.WID * s;
    } else if (f.Type == "file" || f.Type == "repo") {
      score += link.WFile * s;
    } else if (f.Type == "cal_series") {
      score += link.WCalSeries * s;
    } else if (f.Type == "person") {
      score += link.WPerson * d;
    } else if (f.Type == "org") {
      score += link.WOrg * d;
    }
  }
  return score;
}

std::string cleanTitleHint(std::string_view text) {
  // The hint is shown to the user as a task title, so an invalid byte becomes U+FFFD and the
  // cut below never splits a character.
  std::string t = internal::Trim(core::ToValidUTF8(text));
  if (t.empty()) return t;
  t = internal::Trim(internal::ReplaceAll(internal::replyPrefixPattern(), t, ""));
  t = internal::ReplaceAll(internal::uuidPattern(), t, "{id}");
  t = internal::ReplaceAllFunc(internal::workIDPattern(), t, [](std::string_view m) {
    return canonicalWorkID(m) ? std::string("{id}") : std::string(m);
  });
  constexpr size_t kMaxBytes = 96;
  if (t.size() > kMaxBytes) t.resize(core::PrefixBytes(t, kMaxBytes));
  return internal::Trim(t);
}

}  // namespace tessaron::discovery

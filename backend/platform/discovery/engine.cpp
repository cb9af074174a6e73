// Construction of a stream engine and its shared statistics.
#include "backend/platform/discovery/engine.h"

#include <algorithm>
#include <cmath>

#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/format.h"

namespace tessaron::discovery {

// Keeps the list sorted and free of duplicates, which contains relies on. An hour later than the
// last is appended at once; an equal or earlier one is searched for. With 5 and 7 held, another 7
// is found and ignored, while 6 goes in between them.
void HourSet::insert(int64_t hour64) {
  const int32_t hour = static_cast<int32_t>(hour64);
  if (h_.empty() || h_.back() < hour) {
    h_.push_back(hour);
    return;
  }
  auto it = std::lower_bound(h_.begin(), h_.end(), hour);
  if (it == h_.end() || *it != hour) h_.insert(it, hour);
}

bool HourSet::contains(int64_t hour) const {
  return std::binary_search(h_.begin(), h_.end(), static_cast<int32_t>(hour));
}

// The constructor is private and this function is its friend, so the engine is made with plain
// new; std::make_unique could not reach it. The lock is taken because the containers reserved
// below are guarded by mu. It is declared after e and so released first, while the engine still
// exists.
std::unique_ptr<StreamEngine> newStreamEngineInternal(std::string_view userEmail, bool onboardMode,
                                                      const Policy& pol) {
  std::unique_ptr<StreamEngine> e(new StreamEngine());
  core::WriterLock lock(e->mu);
  e->userEmail = std::string(userEmail);
  e->userLower = parseEmailAddr(userEmail);
  // Derived from the parsed address, so userLower has to be set first.
  e->userDomain = emailDomain(e->userLower);
  e->pol = pol;
  e->onboardMode = onboardMode;
  // Sized for a typical onboarding replay, so the maps rarely rehash while events stream in.
  e->tfidf.df.reserve(512);
  e->factIndex.reserve(512);
  e->allActiveHours.reserve(256);
  e->plainTokToCIDs.reserve(256);
  e->tmplActiveHours.reserve(128);
  e->tmplGlobalCount.reserve(128);
  e->domainMsgCount.reserve(128);
  e->personMsgCount.reserve(128);
  e->pendingOrphans.reserve(64);
  e->pendingOrphanByID.reserve(64);
  e->activeOrphansByID.reserve(64);
  e->clusters.reserve(64);
  e->deliverableToCIDs.reserve(32);
  e->inFlight.reserve(32);
  e->calSeriesToCID.reserve(16);
  e->bwriteSigToCID.reserve(16);
  e->gitSigToCID.reserve(16);
  e->localSigToCID.reserve(16);
  e->orphanSigToCID.reserve(16);
  return e;
}

// Keeps activeCIDs equal to the set of clusters whose state is "ACTIVE". Setting the same state
// twice is harmless, since both the insert and the erase tolerate repetition.
void StreamEngine::setClusterStateLocked(TaskCluster& c, const TaskState& state) {
  c.state = state;
  if (state == "ACTIVE") {
    activeCIDs.insert(c.cid);
  } else {
    activeCIDs.erase(c.cid);
  }
}

// The denominator for step frequencies. With 30 distinct active hours over a 10-day span the
// result is max(30, 60) = 60, so sparse activity does not make each template look frequent. The
// floor of 12 also keeps the divisor above zero.
double StreamEngine::effectiveTotalHoursLocked() const {
  double h = static_cast<double>(allActiveHours.size());
  // A default time means that no event has been recorded yet, so no span can be measured.
  if (firstEventTS != core::Time{} && lastEventTS != core::Time{}) {
    double days = internal::Hours(internal::Elapsed(lastEventTS, firstEventTS)) / 24;
    h = std::max(h, 6 * days);
  }
  return std::max(h, 12.0);
}

bool StreamEngine::isAmbientStepLocked(std::string_view tmpl) const {
  if (allActiveHours.size() < 24) return false;
  auto it = tmplActiveHours.find(tmpl);
  double hours = it == tmplActiveHours.end() ? 0 : static_cast<double>(it->second.size());
  // The comparison is strict, so a template exactly at the cap is not ambient. One active in 15 of
  // 60 effective hours has a share of 0.25.
  return hours / effectiveTotalHoursLocked() > pol.Link.AmbientStepFreqCap;
}

bool StreamEngine::isLinkableFactLocked(std::string_view type, std::string_view value) const {
  if (value.empty()) return false;
  // These types link on any non-empty value, with no frequency test.
  if (type == "id" || type == "file" || type == "repo" || type == "thread" || type == "cal_series")
    return true;
  double total = static_cast<double>(totalEmailCount);
  auto share = [&](const StringMap<int64_t>& counts) {
    auto it = counts.find(value);
    return (it == counts.end() ? 0.0 : static_cast<double>(it->second)) / total;
  };
  if (type == "org") {
    if (value == userDomain || isFreeMailDomain(value)) return false;
    // Below 25 messages a share says little, so the organisation is accepted. The short circuit
    // also keeps share from dividing by a zero total. After that, a domain on 50 of 200 messages
    // has a share of 0.25 and links only if MaxDFRatio is at least that.
    return totalEmailCount < 25 || share(domainMsgCount) <= pol.Link.MaxDFRatio;
  }
  if (type == "person") {
    if (value == userLower) return false;
    // The same test for people, with a higher minimum of 40 messages before the share counts.
    return totalEmailCount < 40 || share(personMsgCount) <= pol.Link.MaxDFRatio;
  }
  return false;
}

std::vector<std::string> StreamEngine::specificStepsForEpisodeLocked(
    const InternalEpisode& e) const {
  std::vector<std::string> out;
  for (const std::string& t : e.stepTemplates) {
    if (t.starts_with("email_in:") || t.starts_with("chat_in:") || t.starts_with("calendar:"))
      continue;
    // Ambience is judged by the statistics at the time of the call, so the same episode can yield
    // different steps later on.
    if (isAmbientStepLocked(t)) continue;
    out.push_back(t);
  }
  return out;  // already sorted: stepTemplates is an ordered set
}

double StreamEngine::clusterSimThresh() const {
  return onboardMode ? pol.Onboard.ClusterSimThresh : pol.Stream.ClusterSimThresh;
}

double StreamEngine::plainAssignThresh() const {
  double t = pol.Link.PlainCohesionThresh;
  // Relaxes the policy threshold to 72%, but not below 0.18 unless the policy itself is lower. A
  // threshold of 0.30 gives 0.216, 0.20 gives 0.18, and 0.10 stays 0.10.
  return std::min(t, std::max(0.72 * t, 0.18));
}

bool StreamEngine::orphanEnabled() const {
  return onboardMode ? pol.Onboard.EnableOrphanInput : pol.Stream.EnableOrphanInput;
}

std::vector<EpisodeRef> liveEpisodesOf(const TaskCluster& c) {
  std::vector<EpisodeRef> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(c.liveCount, 0)));
  for (const EpisodeRef& e : c.episodes)
    if (e && !e->retracted) out.push_back(e);
  if (c.needsSort && out.size() >= 2) {
    std::sort(out.begin(), out.end(), [](const EpisodeRef& a, const EpisodeRef& b) {
      // Episode numbers break ties because std::sort does not preserve the order of equal
      // elements.
      if (a->ts != b->ts) return a->ts < b->ts;
      return a->epID < b->epID;
    });
  }
  return out;
}

bool hasSubjectTopicSupport(const std::vector<EpisodeRef>& episodes) {
  size_t n = episodes.size();
  if (n <= 1) return false;
  // A token needs 15% of the episodes, rounded up, and at least two: 10 episodes need 2, 30 need
  // 5.
  int64_t need =
      std::max<int64_t>(2, static_cast<int64_t>(std::ceil(0.15 * static_cast<double>(n))));
  std::unordered_map<std::string, int64_t> counts;
  for (const EpisodeRef& e : episodes) {
    // The set counts a token once per episode, however often its subject repeats it. Its views
    // point into the anchor's strings, so the counts take their own copies of the keys.
    std::set<std::string_view> seen(e->ep.Anchor->SubjectTokens.begin(),
                                    e->ep.Anchor->SubjectTokens.end());
    for (std::string_view t : seen) ++counts[std::string(t)];
  }
  int64_t supported = 0;
  // The map's order varies but cannot change the answer, which depends only on whether two tokens
  // reach the minimum.
  for (const auto& [t, c] : counts)
    if (c >= need && ++supported >= 2) return true;
  return false;
}

bool sharesFactOfTypes(const std::vector<Fact>& a, const std::vector<Fact>& b,
                       const std::vector<std::string_view>& types) {
  if (a.empty() || b.empty()) return false;
  // Hashing the wanted facts of a first means b is scanned once instead of being compared pair by
  // pair.
  std::unordered_set<Fact, FactHash> wanted;
  for (const Fact& f : a)
    if (std::find(types.begin(), types.end(), f.Type) != types.end()) wanted.insert(f);
  if (wanted.empty()) return false;
  return std::any_of(b.begin(), b.end(), [&](const Fact& f) { return wanted.count(f) > 0; });
}

core::Json ToJson(const StreamStats& s) {
  core::Json j = core::Json::object();
  j["total_events_ingested"] = s.TotalEventsIngested;
  j["dropped_telemetry"] = s.DroppedTelemetry;
  j["total_episodes"] = s.TotalEpisodes;
  j["max_short_window_len"] = s.MaxShortWindowLen;
  j["active_fact_keys"] = s.ActiveFactKeys;
  j["in_flight_opened"] = s.InFlightOpened;
  j["in_flight_closed"] = s.InFlightClosed;
  return j;
}

namespace {
core::Json EventList(const std::vector<EventRef>& events) {
  core::Json a = core::Json::array();
  // Each reference is dereferenced, so the list must hold no null events.
  for (const EventRef& e : events) a.push_back(ToJson(*e));
  return a;
}
core::Json FactList(const std::vector<Fact>& facts) {
  core::Json a = core::Json::array();
  for (const Fact& f : facts) a.push_back(ToJson(f));
  return a;
}
}  // namespace

core::Json ToJson(const Episode& e) {
  core::Json j = core::Json::object();
  j["id"] = e.ID;
  // The anchor key is written even without an anchor, using a default event. Absent events, empty
  // lists and false flags are left out instead.
  j["anchor"] = e.Anchor ? ToJson(*e.Anchor) : ToJson(NormalizedEvent{});
  if (e.Input) j["input"] = ToJson(*e.Input);
  if (e.Calendar) j["calendar"] = ToJson(*e.Calendar);
  if (!e.CalendarLink.empty()) j["calendar_link"] = e.CalendarLink;
  if (!e.Steps.empty()) j["steps"] = EventList(e.Steps);
  if (!e.CoalescedOuts.empty()) j["coalesced_outs"] = EventList(e.CoalescedOuts);
  if (!e.Facts.empty()) j["facts"] = FactList(e.Facts);
  if (e.IsOrphanInput) j["is_orphan_input"] = true;
  if (e.IsPlainProse) j["is_plain_prose"] = true;
  j["started_at"] = TimeToJson(e.StartedAt);
  j["completed_at"] = TimeToJson(e.CompletedAt);
  return j;
}

core::Json ToJson(const InFlightEpisode& f) {
  core::Json j = core::Json::object();
  j["task_id"] = f.TaskID;
  j["trigger_id"] = f.TriggerID;
  j["opened_at"] = TimeToJson(f.OpenedAt);
  // Written as a whole number of nanoseconds.
  j["expected_sla"] = static_cast<int64_t>(f.ExpectedSLA.count());
  if (!f.KeyFacts.empty()) j["key_facts"] = FactList(f.KeyFacts);
  j["closed"] = f.Closed;
  // Written for open items too, where it carries the default time.
  j["closed_at"] = TimeToJson(f.ClosedAt);
  return j;
}

}  // namespace tessaron::discovery

namespace tessaron::discovery::internal {

bool IsLocalOutput(const NormalizedEvent& v) {
  return v.Role == "OUT" && (v.Raw.Kind == "chrome_download" || v.Raw.Kind == "file_save");
}

bool IsRegularRRule(std::string_view r) {
  return r == "WEEKLY" || r == "MONTHLY" || r == "BIWEEKLY" || r == "QUARTERLY";
}

// Expects a to be free of duplicates already when b has 8 facts or fewer, because that path checks
// only the facts being added. Existing facts keep their order and new ones follow.
std::vector<Fact> MergeFacts(std::vector<Fact> a, const std::vector<Fact>& b) {
  // A burst of saved files merges a fact or two into the same episode thousands of times; a
  // whole de-duplication per merge made that quadratic in hashing. The few new facts are looked
  // up in the list instead; a long second list still goes the hashed way.
  constexpr size_t kLookups = 8;
  if (b.size() > kLookups) {
    a.insert(a.end(), b.begin(), b.end());
    return dedupeFacts(std::move(a));
  }
  for (const Fact& f : b) {
    if (f.Type.empty() || f.Value.empty()) continue;
    // Searching the growing list also catches a fact repeated within b.
    if (std::find(a.begin(), a.end(), f) == a.end()) a.push_back(f);
  }
  return a;
}

// Values come out in order of first appearance, unlike the sorted set from IDValues.
std::vector<std::string> DistinctValues(const std::vector<Fact>& facts, std::string_view type) {
  std::vector<std::string> out;
  for (const Fact& f : facts) {
    if (f.Type != type) continue;
    if (std::find(out.begin(), out.end(), f.Value) == out.end()) out.push_back(f.Value);
  }
  return out;
}

std::set<std::string> IDValues(const std::vector<Fact>& facts) {
  std::set<std::string> out;
  for (const Fact& f : facts)
    if (f.Type == "id") out.insert(f.Value);
  return out;
}

bool DominatedByOneTerm(const SparseVector& v) {
  auto top = topKEntries(v, 2);
  double first = top.empty() ? 0 : top[0].second;
  double second = top.size() < 2 ? 0 : top[1].second;
  // Both limits matter: in a unit-length vector, weights of 0.9 and 0.4 can occur together, and
  // the second term is then too strong for dominance. A lone term of weight 1 passes, and an empty
  // vector does not.
  return first > 0.85 && second < 0.22;
}

void SortByTimeThenID(std::vector<EventRef>& events) {
  // Events equal in both time and ID keep their incoming order, because the sort is stable.
  std::stable_sort(events.begin(), events.end(), [](const EventRef& a, const EventRef& b) {
    if (a->Raw.Timestamp != b->Raw.Timestamp) return a->Raw.Timestamp < b->Raw.Timestamp;
    return a->Raw.ID < b->Raw.ID;
  });
}

}  // namespace tessaron::discovery::internal

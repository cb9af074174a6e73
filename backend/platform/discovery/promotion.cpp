// Promoted steps, causal rate, expected time to output and in-flight work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "core/format.h"
#include "core/parallel.h"

namespace tessaron::discovery {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// An exact match: any other text, the empty string included, counts as no regular rule.
bool IsRegularRRule(std::string_view r) {
  return r == "WEEKLY" || r == "MONTHLY" || r == "BIWEEKLY" || r == "QUARTERLY";
}

// From this many templates a cluster's templates are judged on several threads.
constexpr size_t kParallelTemplates = 4096;

// The lower confidence bound of a share p over n trials, never below 0.
double LowerBound(double p, double z, double n) {
  // Normal approximation. With p = 1 the root is 0 and the bound stays 1 for any n; with p = 0.5,
  // z = 1 and n = 4 it is 0.5 - 0.25 = 0.25. Needs n > 0 and p within 0 to 1, or the root is not a
  // number.
  return std::max(0.0, p - z * std::sqrt(p * (1 - p) / n));
}

}  // namespace

// Counts in how many live episodes each step template occurs, compares that share with how often
// the template is active anyway, and returns the qualifying ones sorted. live must be in time
// order, since its last element is taken as the newest.
PromotedSteps StreamEngine::computePromotedStepsLocked(const TaskCluster& c,
                                                       const std::vector<EpisodeRef>& live,
                                                       bool onboard) const {
  PromotedSteps out;
  // Also guards live.back() and the divisions by n below.
  if (live.empty()) return out;
  const double s = onboard ? pol.Onboard.StepSupportMin : pol.Stream.StepSupportMin;
  const double lambda = onboard ? pol.Onboard.StepLiftMin : pol.Stream.StepLiftMin;
  const double z = onboard ? pol.Onboard.StepLCBZ : pol.Stream.StepLCBZ;
  const double n = static_cast<double>(live.size());

  // Recent means within 60 days of the newest live episode, not of the current time, so a replay
  // gives the same answer. The newest episode is itself recent, which makes r at least 1.
  const core::Time recentLimit = internal::Minus(live.back()->ts, hours(24 * 60));
  int64_t r = 0;
  // Each template's counts, and the last episode that counted it, so that an episode counts
  // each of its templates once with a single look-up per step: an episode can gather thousands
  // of steps (a folder of saved files). Keyed by views of the step templates, which the
  // episodes in live keep alive.
  struct Counts {
    int64_t all = 0, recent = 0, linked = 0;
    size_t lastEpisode = SIZE_MAX;
  };
  // The sum of all steps is an upper bound for the distinct templates, so the map never rehashes
  // while counting.
  size_t steps = 0;
  for (const EpisodeRef& e : live) steps += e->ep.Steps.size();
  std::unordered_map<std::string_view, Counts> counts;
  counts.reserve(steps);
  for (size_t ei = 0; ei < live.size(); ++ei) {
    const InternalEpisode& e = *live[ei];
    bool isRecent = !(e.ts < recentLimit);
    if (isRecent) ++r;
    for (const EventRef& step : e.ep.Steps) {
      std::string_view t = step->Template;
      // The deliverable is the outcome and not a step towards it, and incoming mail, chat and
      // calendar events are left out as well, however frequent they are.
      if (t == c.deliverable || t.starts_with("email_in:") || t.starts_with("chat_in:") ||
          t.starts_with("calendar:"))
        continue;
      Counts& k = counts[t];
      // lastEpisode starts at SIZE_MAX, which no index reaches, so the episode at index 0 is
      // counted too.
      if (k.lastEpisode == ei) continue;
      k.lastEpisode = ei;
      ++k.all;
      if (isRecent) ++k.recent;
      // Link types are stored by event id. Only fact and coalesce links count as evidence of a
      // real connection; a step with another type or no entry adds to the frequencies alone.
      auto lt = e.stepLinkTypes.find(step->Raw.ID);
      if (lt != e.stepLinkTypes.end() && (lt->second == "fact" || lt->second == "coalesce"))
        ++k.linked;
    }
  }

  // One episode makes every share 1, so frequency says nothing yet. For a regularly recurring
  // meeting the first preparation is judged by links and background instead.
  const bool singlePrep =
      c.anchorKind == "cal_prep" && IsRegularRRule(c.calRRule) && live.size() == 1;
  const double totalHours = effectiveTotalHoursLocked();
  const double cap = pol.Link.AmbientStepFreqCap;
  const double rd = static_cast<double>(r);
  // Read by the template judgement, which may run on other threads while this one holds the
  // lock: each template is judged apart from the others by reads alone.
  const auto* activeHours = &tmplActiveHours;
  // Gives the templates an index, so that ranges can be shared out. The pointers stay valid
  // because nothing is inserted into counts from here on.
  std::vector<const std::pair<const std::string_view, Counts>*> entries;
  entries.reserve(counts.size());
  for (const auto& entry : counts) entries.push_back(&entry);
  auto judge = [&](std::string_view t, const Counts& k) {
    auto active = activeHours->find(t);
    // The share of hours in which the template was active at all; a template without an entry has
    // background 0.
    double bg = (active == activeHours->end() ? 0.0 : static_cast<double>(active->second.size())) /
                totalHours;
    // The floor keeps the division finite: a step in every episode with no background gets a lift
    // of 1 / 0.0001 = 10000.
    double b = std::max(bg, 0.0001);
    const int64_t h = k.all, lk = k.linked, rc = k.recent;
    bool promote = false;
    if (singlePrep) {
      // A link is enough even for a busy template; without one the background must be below the
      // cap.
      promote = lk > 0 || bg < cap;
    } else {
      double p = std::min(n, static_cast<double>(h)) / n;
      // Lift divides the cautious share by the background, so p = 1 against a background of 0.01
      // gives 100. Support and lift must both hold: a rare step fails the first, a step that is
      // active all day the second.
      double lift = LowerBound(p, z, n) / b;
      bool overall = p >= s && lift >= lambda;
      bool byRecent = false;
      // Catches a habit that began lately: 3 of 10 episodes is a share of 0.3, but 3 of 3 recent
      // ones is 1. A single recent episode is too few to judge by.
      if (r >= 2 && rc > 0) {
        double pr = std::min(rd, static_cast<double>(rc)) / rd;
        byRecent = pr >= s && LowerBound(pr, z, rd) / b >= lambda;
      }
      // A linked step needs no lift. One linked episode will do if the background is within the
      // cap and the step occurs in 20% of all episodes or 25% of at least two recent ones, such as
      // 2 of 10.
      bool byLink =
          lk >= 1 && bg <= cap &&
          (static_cast<double>(h) / n >= 0.2 || (r >= 2 && static_cast<double>(rc) / rd >= 0.25));
      promote = overall || byRecent || byLink;
    }
    return promote;
  };
  // char rather than bool: vector<bool> packs several flags into one byte, and threads writing
  // neighbouring flags would race.
  std::vector<char> promoted(entries.size());
  auto judgeRange = [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) promoted[i] = judge(entries[i]->first, entries[i]->second);
  };
  if (entries.size() < kParallelTemplates) {
    judgeRange(0, 0, entries.size());
  } else {
    // judgeRange refers to locals and promoted is read right afterwards, so all ranges have to be
    // finished when this returns.
    core::ParallelRanges(entries.size(), kParallelTemplates / 4,
                         std::min<size_t>(8, core::ProcessorCount()), judgeRange);
  }
  // Collected in hash order, which is unspecified; the sort below makes the result repeatable.
  std::vector<std::string_view> chosen;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (promoted[i]) chosen.push_back(entries[i]->first);
  }
  // Sorted once and then appended in order, rather than each inserted where it belongs.
  std::sort(chosen.begin(), chosen.end());
  // Copies the views into strings of its own, so the result does not depend on the episodes
  // staying alive.
  out.list.assign(chosen.begin(), chosen.end());
  // The list is sorted and free of duplicates, so the end is the right hint and each insertion
  // takes constant time on average.
  for (const std::string& t : out.list) out.set.emplace_hint(out.set.end(), t);
  return out;
}

// The share of episodes whose output has an explanation: a direct cause, or else a promoted step.
// Entries and their anchors must not be null.
double computeCausalRate(const std::vector<EpisodeRef>& live,
                         const std::set<std::string>& promoted) {
  if (live.empty()) return 0;
  int64_t causal = 0;
  for (const EpisodeRef& e : live) {
    const Episode& ep = e->ep;
    const std::string& kind = ep.Anchor->Raw.Kind;
    // Here a browser write or an attachment counts only together with an extracted id, while an
    // input, a calendar event or a push is enough alone.
    bool is = ep.Input || ep.Calendar || (kind == "browser_write" && !e->idSet.empty()) ||
              kind == "git_push" || (ep.Anchor->HasAttachment && !e->idSet.empty());
    if (!is) {
      // Reading the very file that is being saved explains nothing about the save.
      std::string_view own = ep.Anchor->Template;
      // "file_save:" and "file_read:" are both 10 characters long, so cutting 10 from each leaves
      // two paths that can be compared.
      if (own.starts_with("file_save:")) own.remove_prefix(10);
      for (const std::string& t : e->stepTemplates) {
        if (!promoted.count(t)) continue;
        if (kind == "file_save" && t.starts_with("file_read:") &&
            std::string_view(t).substr(10) == own)
          continue;
        is = true;
        break;
      }
    }
    if (is) ++causal;
  }
  return static_cast<double>(causal) / static_cast<double>(live.size());
}

// The median delay from trigger to output over the cluster's usable episodes, at least 30 minutes,
// or 24 hours when no episode gives a delay.
nanoseconds StreamEngine::expectedSLALocked(const TaskCluster& c) const {
  std::vector<nanoseconds> delays;
  for (const EpisodeRef& e : c.episodes) {
    if (!e || e->retracted) continue;
    std::optional<core::Time> ref;
    // An input takes precedence over a calendar event. Episodes with neither, or with a calendar
    // link other than follow_up, set no reference and give no delay.
    if (e->ep.Input) {
      ref = e->ep.Input->Raw.Timestamp;
    } else if (e->ep.Calendar && e->ep.CalendarLink == "follow_up") {
      const RawEvent& cal = e->ep.Calendar->Raw;
      ref = cal.EndTime != core::Time{} ? cal.EndTime : internal::Plus(cal.Timestamp, hours(1));
    }
    if (ref && e->ts > *ref) delays.push_back(internal::Elapsed(e->ts, *ref));
  }
  if (delays.empty()) return hours(24);
  std::sort(delays.begin(), delays.end());
  // With an even count this is the upper of the two middle values: 2, 3, 10 and 20 hours give
  // index 2, so 10 hours.
  return std::max<nanoseconds>(delays[delays.size() / 2], minutes(30));
}

namespace {

// Keeps the order of facts, not that of types, and keeps duplicates.
std::vector<Fact> FactsOfTypes(const std::vector<Fact>& facts,
                               std::initializer_list<std::string_view> types) {
  std::vector<Fact> out;
  for (const Fact& f : facts)
    if (std::find(types.begin(), types.end(), f.Type) != types.end()) out.push_back(f);
  return out;
}

}  // namespace

// Opens at most one item for an input: gathers the clusters that know its template as a trigger,
// scores them by text and subject, and records the best. tryCloseInFlightLocked later removes the
// item when a fitting output arrives.
void StreamEngine::tryOpenInFlightFromInLocked(core::Time t, const NormalizedEvent& v) {
  const std::string key = "in:" + v.Template;
  // Only active clusters can be triggered; the index lists them in cluster order.
  std::vector<const TaskCluster*> candidates;
  for (int64_t cid : activeCIDs) {
    auto it = clusters.find(cid);
    if (it == clusters.end()) continue;
    const TaskCluster* c = it->second.get();
    if (c->state != "ACTIVE" || c->isOrphan || c->liveCount < pol.Stream.InFlightTriggerMinEps)
      continue;
    auto w = c->inProto.find(key);
    // Written as a negation so that a NaN weight is turned away along with zero and negative ones.
    if (w == c->inProto.end() || !(w->second > 0)) continue;
    candidates.push_back(c);
  }
  if (candidates.empty()) return;

  bool hasIDs =
      std::any_of(v.Facts.begin(), v.Facts.end(), [](const Fact& f) { return f.Type == "id"; });
  SparseVector x = tfidf.vectorizeFiltered(v.TextTokens, 0);
  SparseVector y = tfidf.vectorizeFiltered(v.SubjectTokens, 0.2);

  const TaskCluster* best = nullptr;
  double bestScore = 0;
  for (const TaskCluster* c : candidates) {
    double a = sparseDot(x, c->textCentroid);
    double b = sparseDot(y, c->subjCentroid);
    auto wi = c->coreProto.find("ftype:id");
    double w = wi == c->coreProto.end() ? 0 : wi->second;
    double score;
    if (c->isPlainProse) {
      // For plain prose the body text must reach the threshold by itself; a matching subject only
      // raises the score.
      if (a < plainAssignThresh()) continue;
      score = a + 0.5 * b;
    } else {
      // A task whose outputs carry ids is started by inputs that carry them, and the reverse.
      if ((w > 0 && !hasIDs) || (w <= 0 && hasIDs)) continue;
      // Either text or subject may carry the match. With a = 0.3 and b = 0.2 the score is 0.3 +
      // 0.5 + 0.1 = 0.9, against 0.4 for a plain-prose cluster, so the id agreement weighs
      // heavily.
      if (a < 0.12 && b < 0.12) continue;
      score = a + 0.5 + 0.5 * b;
    }
    // Strictly greater, so on a tie the earlier candidate stays, and a score of NaN is never
    // chosen.
    if (score > 0 && score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  if (!best) return;

  InFlightEpisode item;
  item.TaskID = core::Format("task_%d", best->cid);
  // The trigger id is the key in inFlight and is compared with the event ids of later episodes. An
  // event without an id gets one made from the ingestion count.
  item.TriggerID = v.Raw.ID.empty() ? core::Format("trig_%d", stats.TotalEventsIngested) : v.Raw.ID;
  item.OpenedAt = t;
  item.ExpectedSLA = best->cachedSLA > nanoseconds(0) ? best->cachedSLA : hours(24);
  item.KeyFacts = FactsOfTypes(v.Facts, {"thread", "id", "person", "org"});
  // Copied first, because the item that holds the id is moved in the same call. An item already
  // open under this trigger is replaced, and the counter below still goes up.
  std::string trigger = item.TriggerID;
  inFlight.insert_or_assign(std::move(trigger), std::move(item));
  ++stats.InFlightOpened;
}

// The calendar counterpart needs no scoring: the external or internal signature leads to at most
// one cluster, which must be active and large enough.
void StreamEngine::tryOpenInFlightFromCalendarLocked(core::Time t, const NormalizedEvent& v) {
  std::string sig = std::string("cal_followup:") + (v.IsExternal ? "external" : "internal");
  auto cid = calFollowSigToCID.find(sig);
  if (cid == calFollowSigToCID.end()) return;
  auto it = clusters.find(cid->second);
  if (it == clusters.end()) return;
  const TaskCluster& c = *it->second;
  if (c.state != "ACTIVE" || c.liveCount < pol.Stream.InFlightTriggerMinEps) return;

  nanoseconds window = pol.Link.CalFollowUpWindow();
  InFlightEpisode item;
  item.TaskID = core::Format("task_%d", c.cid);
  item.TriggerID =
      v.Raw.ID.empty() ? core::Format("caltrig_%d", stats.TotalEventsIngested) : v.Raw.ID;
  item.OpenedAt = t;
  // The cached delay counts only if it is positive and shorter than the follow-up window. With a
  // window of 4.5 hours, 2 hours stays, while 10 hours and 0 both become 4.5 hours.
  item.ExpectedSLA = c.cachedSLA > nanoseconds(0) && c.cachedSLA < window ? c.cachedSLA : window;
  item.KeyFacts = FactsOfTypes(v.Facts, {"cal_series", "person", "org"});
  std::string trigger = item.TriggerID;
  inFlight.insert_or_assign(std::move(trigger), std::move(item));
  ++stats.InFlightOpened;
}

// Closes at most one item per episode. An item opened by the episode's own input or calendar event
// goes first, whatever its task; only then are shared facts tried.
void StreamEngine::tryCloseInFlightLocked(const TaskCluster& c, const InternalEpisode& e) {
  if (inFlight.empty()) return;
  const std::string task = core::Format("task_%d", c.cid);
  // Erasing ends the life of the item and of its iterator, so each caller returns straight after
  // this.
  auto close = [&](std::unordered_map<std::string, InFlightEpisode>::iterator it)
                   TESSARON_REQUIRES(mu) {
                     it->second.Closed = true;
                     it->second.ClosedAt = e.ts;
                     inFlight.erase(it);
                     ++stats.InFlightClosed;
                   };

  for (const EventRef& ev : {e.ep.Input, e.ep.Calendar}) {
    if (!ev || ev->Raw.ID.empty()) continue;
    auto it = inFlight.find(ev->Raw.ID);
    if (it != inFlight.end() && !it->second.Closed) {
      close(it);
      return;
    }
  }

  // The open items are tried in trigger order, so the same stream always closes the same item.
  std::vector<std::string> keys;
  keys.reserve(inFlight.size());
  for (const auto& [k, item] : inFlight)
    if (!item.Closed) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    auto it = inFlight.find(k);
    const InFlightEpisode& item = it->second;
    // A shared thread or id is specific enough to close an item of any task at any age. People and
    // organisations recur, so they count only for the same task and a limited time.
    bool match = sharesFactOfTypes(item.KeyFacts, e.ep.Facts, {"thread", "id"});
    if (!match && item.TaskID == task &&
        sharesFactOfTypes(item.KeyFacts, e.ep.Facts, {"person", "org"})) {
      nanoseconds since = internal::Elapsed(e.ts, item.OpenedAt);
      // Both ends are included: with an expected 10 hours, an output from 0 to 20 hours after
      // opening matches, and one from before the opening does not.
      match = since >= nanoseconds(0) && since <= internal::Twice(item.ExpectedSLA);
    }
    if (match) {
      close(it);
      return;
    }
  }
}

}  // namespace tessaron::discovery

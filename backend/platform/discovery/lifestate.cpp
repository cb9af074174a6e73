// Task cluster life states.
#include <algorithm>
#include <cmath>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"

namespace tessaron::discovery {

namespace {

// The match is exact, so "DAILY" or "weekly" is not regular and such a cluster must pass the
// ordinary count and recurrence gates.
bool IsRegularRRule(std::string_view r) {
  return r == "WEEKLY" || r == "MONTHLY" || r == "BIWEEKLY" || r == "QUARTERLY";
}

// A count below 1 gives 0, so a cluster with nothing compared yet fails any positive cohesion
// threshold.
double Mean(double sum, int64_t count) { return count < 1 ? 0 : sum / static_cast<double>(count); }

// The tests of the plain-prose gate that read only the cluster's own sums and centroid.
bool PlainProseCohesive(const TaskCluster& c, const LinkingPolicy& link) {
  if (Mean(c.simSum, c.simCnt) < link.PlainCohesionThresh) return false;
  if (Mean(c.subjSimSum, c.subjSimCnt) < link.PlainSubjCohesionThresh) return false;
  return !c.subjCentroid.empty() && !internal::DominatedByOneTerm(c.subjCentroid);
}

bool PassesPlainProseGate(const TaskCluster& c, const std::vector<EpisodeRef>& live,
                          const LinkingPolicy& link) {
  if (!PlainProseCohesive(c, link)) return false;
  if (!hasSubjectTopicSupport(live)) return false;
  std::set<std::string_view> counterparties;
  for (const EpisodeRef& e : live) counterparties.insert(e->counterparty);
  return counterparties.size() >= 3;
}

}  // namespace

// A step is common once its count reaches 35% of liveCount in a single qualifying cluster: 2 of 5
// (0.4) is in, 1 of 5 (0.2) is out. The liveCount <= 0 test keeps the division defined even for a
// policy minimum of 0.
std::set<std::string> StreamEngine::commonStepSetLocked() const {
  const int64_t minEpisodes = onboardMode ? pol.Onboard.MinEpisodes : pol.Stream.MinEpisodesActive;
  std::set<std::string> out;
  for (const auto& [cid, c] : clusters) {
    if (c->isOrphan || c->isPlainProse || c->liveCount < minEpisodes || c->liveCount <= 0) continue;
    for (const auto& [t, n] : c->stepCounts) {
      if (static_cast<double>(n) / static_cast<double>(c->liveCount) >= 0.35) out.insert(t);
    }
  }
  return out;
}

// Nothing here reads c.state, so a RETIRED cluster can become ACTIVE again. With a null common the
// set is built here, and only when an orphan cluster gets that far.
void StreamEngine::evaluateClusterStateLocked(TaskCluster& c, core::Time now,
                                              const std::set<std::string>* common) {
  const StreamPolicy& s = pol.Stream;
  // A regular calendar rule stands in for evidence of recurrence: it waives the count, day, span
  // and window gates, but not the causal rate.
  const bool ruleBacked = c.anchorKind == "cal_prep" && IsRegularRRule(c.calRRule);
  // Every failed gate gives the same answer, so the cheap ones go first: too few members, an
  // incoherent plain-prose cluster or a switched-off orphan cluster is decided without walking
  // the members, and members explained without promoted steps spare the promoted steps.
  if (c.liveCount <= 0 || (!ruleBacked && c.liveCount < s.MinEpisodesActive) ||
      (c.isPlainProse && !PlainProseCohesive(c, pol.Link)) ||
      (c.isOrphan && !s.EnableOrphanInput)) {
    setClusterStateLocked(c, "CANDIDATE");
    return;
  }
  // liveCount is a stored figure and live is what the walk finds, so the count is tested again;
  // times.back() below also needs at least one member.
  std::vector<EpisodeRef> live = liveEpisodesOf(c);
  const int64_t n = static_cast<int64_t>(live.size());
  if (n == 0 || (!ruleBacked && n < s.MinEpisodesActive)) {
    setClusterStateLocked(c, "CANDIDATE");
    return;
  }
  std::vector<core::Time> times;
  times.reserve(live.size());
  for (const EpisodeRef& e : live) times.push_back(e->ts);
  double rate = computeCausalRate(live, {});
  if (rate < 0.35) {
    // The stream knobs decide promotion in both modes.
    rate = computeCausalRate(live, computePromotedStepsLocked(c, live, false).set);
  }

  bool gates = true;
  if (c.isPlainProse) gates = PassesPlainProseGate(c, live, pol.Link);
  if (gates && c.isOrphan) {
    if (!s.EnableOrphanInput) {
      gates = false;
    } else {
      std::set<std::string> built;
      // common may now point at built, which ends with this block, so it must not be read further
      // down.
      if (!common) {
        built = commonStepSetLocked();
        common = &built;
      }
      std::string_view shape = c.anchorSig;
      if (shape.starts_with("orphan:")) shape.remove_prefix(7);
      gates = common->count(std::string(shape)) == 0;
    }
  }
  if (rate < 0.35 || !gates) {
    setClusterStateLocked(c, "CANDIDATE");
    return;
  }

  if (!ruleBacked) {
    int64_t days = distinctDayCount(times);
    double span = spanDays(times);
    auto window = internal::DurationFromNanos(s.ActiveWindowDays * 24 * 3'600'000'000'000.0);
    // The window may lie anywhere in the history, as now is not passed; silence since the last
    // member is left to the age tests.
    auto [inWindow, daysInWindow] = maxInRollingWindow(times, window);
    if (n < s.MinEpisodesActive || days < s.MinDistinctDays || span < s.MinSpanDays ||
        (n >= 4 && max4DayBurstFrac(times) > s.Max4DayBurstFrac) ||
        inWindow < s.MinEpisodesActive || daysInWindow < s.MinDistinctDays ||
        recurrenceScore(days, span, s.KappaDays) < s.MinRecurActive) {
      setClusterStateLocked(c, "CANDIDATE");
      return;
    }
  }

  // Stays true when a later evaluation falls back to CANDIDATE, since the early returns leave it
  // alone.
  c.everPromoted = true;
  c.cachedSLA = expectedSLALocked(c);

  double cadence = internal::Hours(medianCadence(times, c.calRRule)) / 24;
  // Takes the last member as the newest, so live must be in time order.
  double age = std::max(0.0, internal::Hours(internal::Elapsed(now, times.back())) / 24);
  const double m1 = s.DormancyCadenceMult;
  const double m2 = s.RetireCadenceMult;
  const double dmin = s.MinDormantDays;
  // With a floor of 21 days, multipliers 3.2 and 5 and a cadence of 5 days, dormancy starts after
  // max(21, 16) = 21 days and retirement after max(28, 32.8125, 25) = 32.8125. Scaling the floor
  // by m2/m1 keeps retirement from preceding dormancy while m2 >= m1 >= 1.
  double dormantAfter = std::max(dmin, m1 * cadence);
  double retireAfter = std::max(std::max(28.0, m2 / std::max(m1, 1.0) * dmin), m2 * cadence);
  if (age > retireAfter) {
    setClusterStateLocked(c, "RETIRED");
  } else if (age > dormantAfter) {
    setClusterStateLocked(c, "DORMANT");
  } else {
    setClusterStateLocked(c, "ACTIVE");
  }
}

void StreamEngine::reevaluateAllClustersLocked(core::Time now) {
  // clusters.at throws for an unknown id, so plainProseCIDs must name only clusters that still
  // exist.
  if (onboardMode) {
    // Only the states of plain-prose clusters are read before the run ends (see
    // plainProseCIDs); the run itself judges every cluster afresh.
    for (int64_t cid : plainProseCIDs) evaluateClusterStateLocked(*clusters.at(cid), now, nullptr);
    return;
  }
  // Only orphan-input clusters read the common steps.
  std::set<std::string> common;
  if (pol.Stream.EnableOrphanInput && std::any_of(clusters.begin(), clusters.end(),
                                                  [](const auto& c) { return c.second->isOrphan; }))
    common = commonStepSetLocked();
  // commonStepSetLocked reads no states, so one set serves the whole pass although the loop
  // changes them.
  for (auto& [cid, c] : clusters) evaluateClusterStateLocked(*c, now, &common);
}

}  // namespace tessaron::discovery

// Small rules the engine's own files share; not part of the package's surface.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/platform/discovery/engine.h"

namespace tessaron::discovery::internal {

// A download or saved file: an output that stays on the machine.
bool IsLocalOutput(const NormalizedEvent& v);

// A recurrence rule regular enough to stand for a task on its own.
bool IsRegularRRule(std::string_view rrule);

// The second list appended to the first, then de-duplicated. The first is a list as
// de-duplication or an earlier merge left it (no empty and no repeated fact).
std::vector<Fact> MergeFacts(std::vector<Fact> a, const std::vector<Fact>& b);

// The distinct values of the facts of one type, in order of first appearance.
std::vector<std::string> DistinctValues(const std::vector<Fact>& facts, std::string_view type);

// The values of the "id" facts.
std::set<std::string> IDValues(const std::vector<Fact>& facts);

// By event time, earliest first, equal times by event id; events equal in both keep their order.
void SortByTimeThenID(std::vector<EventRef>& events);

// The onboarding score of a task from its live episode count, whether its cluster has promoted
// steps, its 4-day burst fraction, its age in days at the reference instant and whether the
// recurring-rule exemption holds.
double OnboardScore(const DiscoveredTask& task, int64_t liveEpisodes, bool promoted,
                    double burstFrac, double ageDays, bool exempt, const OnboardPolicy& o);

// Best first: by score (scores within 1e-12 of the next count as equal), then more episodes,
// then later last sighting, then deliverable template, then title, then id.
void SortOnboardTasks(std::vector<DiscoveredTask>& tasks);

// The score of a deliverable candidate cluster, or nullopt when it does not qualify: s is the
// shape similarity, a the text affinity, shared the shared tokens, j the episode's specific
// steps the cluster has seen, specific whether the episode or the cluster has specific steps,
// and T, D and P the join, drift and plain-text thresholds.
std::optional<double> DeliverableCandidateScore(double s, double a, int64_t shared, int64_t j,
                                                bool specific, double T, double D, double P);

// Judges, scores and ranks the clusters of a replayed onboarding engine against the reference
// instant (the last event's time); sets the state of every cluster it builds a task of to
// "ACTIVE".
std::vector<DiscoveredTask> RankClustersLocked(StreamEngine& en, core::Time ref)
    TESSARON_REQUIRES(en.mu);

// Whether the largest weight exceeds 0.85 while the second (0 when there is none) is below 0.22.
bool DominatedByOneTerm(const SparseVector& v);

}  // namespace tessaron::discovery::internal

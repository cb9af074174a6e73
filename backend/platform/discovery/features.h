// Similarity features: operations on sparse vectors, the feature vectors of an episode, time
// buckets and cadence statistics, the fact-link score and the clean-up of a task's title hint.
//
// All pure functions of their arguments: no operation fails, and degenerate input gives the
// empty vector or 0. Lists of times are sorted oldest first by every caller. Safe from any
// thread; the text model they read belongs to an engine and follows the engine's rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/events.h"
#include "backend/platform/discovery/policy.h"
#include "core/clock.h"

namespace tessaron::discovery {

// Sum over the shared keys of the products of the weights; walks the smaller vector.
double sparseDot(const SparseVector& a, const SparseVector& b);
// The number of keys present in both.
int64_t sharedKeyCount(const SparseVector& a, const SparseVector& b);
// Entries by weight, largest first, equal weights by key in byte order; at most k of them.
std::vector<std::pair<std::string, double>> topKEntries(const SparseVector& v, int64_t k);
// Every weight divided by the vector's length; a vector of length 0 stays as it is.
void normalizeUnit(SparseVector& v);

std::set<std::string> topCentroidKeys(const SparseVector& v, int64_t k);
SparseVector trimAndNormalize(const SparseVector& v, int64_t k);
// The running mean of n unit vectors with one more merged in, trimmed to k keys, unit length.
SparseVector mergeCentroid(const SparseVector& centroid, const SparseVector& v, int64_t n,
                           int64_t k);
// A moving-average prototype: the rate is at least 1/n, weights that decay below 0.01 are
// dropped, and at most 96 keys are kept. Not normalised.
SparseVector updateEWMAProto(const SparseVector& proto, const SparseVector& v, int64_t n,
                             double gamma);
// Cosine of episode and cluster over their core parts, with the input parts added only when
// both sides have one.
double maskedCosineSim(const SparseVector& e, const SparseVector& i, const SparseVector& c,
                       const SparseVector& p);
// The core vector and the input vector (empty when the episode has no input, or is an orphan
// input) of an episode. Neither is normalised.
std::pair<SparseVector, SparseVector> buildEpisodeVectors(const SparseVector& text,
                                                          const std::vector<std::string>& steps,
                                                          double wOut, double wStep, double wFType,
                                                          double wIn, double wCal, double wText,
                                                          const InternalEpisode& e);

// Whole days or hours since 1970-01-01 00:00 UTC, rounded down.
int64_t dayBucket(core::Time t);
int64_t hourBucket(core::Time t);

int64_t distinctDayCount(const std::vector<core::Time>& times);
double spanDays(const std::vector<core::Time>& times);
// The largest share of the times that fall within 4 days (inclusive) of one of them.
double max4DayBurstFrac(const std::vector<core::Time>& times);
// The most times, and the most distinct days, within one window of the given length.
std::pair<int64_t, int64_t> maxInRollingWindow(const std::vector<core::Time>& times,
                                               std::chrono::nanoseconds window);
// The cadence a recurrence rule fixes, else the median positive gap, at least 2 days.
std::chrono::nanoseconds medianCadence(const std::vector<core::Time>& times,
                                       std::string_view rrule);
double recurrenceScore(int64_t distinctDays, double spanDays, double kappaDays);
// How strongly shared facts tie two events a gap apart: structural facts keep half their weight
// however old the link, people and organisations decay to nothing.
double factLinkScore(const std::vector<Fact>& shared, std::chrono::nanoseconds gap,
                     const LinkingPolicy& link);
// A task title without reply markers, with ids as "{id}", at most 96 bytes of valid UTF-8 cut
// on a character boundary.
std::string cleanTitleHint(std::string_view text);

}  // namespace tessaron::discovery

// The engine's time-bounded working sets: expiry by head positions with compaction, the fact
// index, the stale-state pruning and the deletion of a cluster with its index entries.
#include <algorithm>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/internal.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

constexpr double kNanosPerDay = 24 * 3'600'000'000'000.0;

// Moves the live tail to the front once the dead head is past the threshold and at least half
// of the list, so memory follows the live entries while each expiry stays constant time.
template <typename T>
void Compact(std::vector<T>& list, size_t& head, size_t threshold) {
  if (head > threshold && 2 * head >= list.size()) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

}  // namespace

void StreamEngine::evictShortWindowLocked(core::Time now) {
  const core::Time cut = internal::Minus(now, pol.Link.ShortWindow());
  while (shortWinHead < shortWin.size() && shortWin[shortWinHead]->Raw.Timestamp < cut) {
    shortWin[shortWinHead].reset();
    ++shortWinHead;
  }
  Compact(shortWin, shortWinHead, 256);
}

void StreamEngine::evictFactIndexLocked(core::Time now) {
  const core::Time cut = internal::Minus(now, pol.Link.LongWindow());
  while (factEvictQHead < factEvictQ.size() && factEvictQ[factEvictQHead].ts < cut) {
    const Fact& fact = factEvictQ[factEvictQHead].fact;
    auto it = factIndex.find(fact);
    if (it != factIndex.end()) {
      std::vector<FactStub>& stubs = it->second;
      auto live = std::find_if(stubs.begin(), stubs.end(),
                               [&](const FactStub& s) { return !(s.ts < cut); });
      stubs.erase(stubs.begin(), live);
      if (stubs.empty()) factIndex.erase(it);
    }
    factEvictQ[factEvictQHead].fact = Fact{};
    ++factEvictQHead;
  }
  Compact(factEvictQ, factEvictQHead, 1024);
}

void StreamEngine::evictRecentCalsLocked(core::Time now) {
  const core::Time cut = internal::Minus(now, pol.Link.CalFollowUpWindow());
  while (recentCalsHead < recentCals.size() && recentCals[recentCalsHead].endTS < cut) {
    recentCals[recentCalsHead] = CalEntry{};
    ++recentCalsHead;
  }
  Compact(recentCals, recentCalsHead, 64);
}

void StreamEngine::evictRecentOutEpsLocked(core::Time now) {
  const core::Time cut = internal::Minus(now, pol.Link.CalPrepWindow());
  while (recentOutEpHead < recentOutEps.size() && recentOutEps[recentOutEpHead]->ts < cut) {
    recentOutEps[recentOutEpHead].reset();
    ++recentOutEpHead;
  }
  Compact(recentOutEps, recentOutEpHead, 64);
}

void StreamEngine::registerFactIndexLocked(const EventRef& v) {
  const size_t cap = pol.Link.MaxFactStubs < 2 ? 8 : static_cast<size_t>(pol.Link.MaxFactStubs);
  const core::Time ts = v->Raw.Timestamp;
  for (const Fact& f : v->Facts) {
    if (!isLinkableFactLocked(f.Type, f.Value)) continue;
    std::vector<FactStub>& stubs = factIndex[f];
    stubs.push_back(FactStub{ts, v});
    if (stubs.size() > cap)
      stubs.erase(stubs.begin(), stubs.begin() + static_cast<std::ptrdiff_t>(stubs.size() - cap));
    factEvictQ.push_back(FactEvictItem{ts, f});
  }
}

void StreamEngine::pruneStaleStateLocked(core::Time now) {
  const LinkingPolicy& l = pol.Link;
  const nanoseconds longWindow = l.LongWindow();
  const nanoseconds fiveWeeks = std::chrono::hours(24 * 35);
  const core::Time cutA = internal::Minus(now, std::max(longWindow, fiveWeeks));
  const core::Time cutB =
      internal::Minus(now, internal::DurationFromNanos(pol.Stream.ActiveWindowDays * kNanosPerDay));
  const core::Time cutC = internal::Minus(now, longWindow);

  std::vector<int64_t> stale;
  auto judge = [&](const TaskCluster& c) {
    if (c.state != "CANDIDATE") return;
    bool drop = c.liveCount <= 0;
    if (!drop && c.anchorKind == "plain_prose") {
      drop = (c.liveCount == 1 && c.lastSeenAt < cutA) ||
             (c.liveCount < pol.Stream.MinEpisodesActive && c.lastSeenAt < cutB);
    }
    if (drop) stale.push_back(c.cid);
  };
  if (onboardMode) {
    // Only plain-prose clusters and emptied ones can be stale candidates here (see
    // plainProseCIDs); an emptied cluster that has members again is forgotten until it empties.
    for (auto it = emptiedCIDs.begin(); it != emptiedCIDs.end();) {
      auto c = clusters.find(*it);
      if (c == clusters.end() || c->second->liveCount > 0) {
        it = emptiedCIDs.erase(it);
        continue;
      }
      if (!c->second->isPlainProse) judge(*c->second);
      ++it;
    }
    for (int64_t cid : plainProseCIDs) judge(*clusters.at(cid));
  } else {
    for (const auto& [cid, c] : clusters) judge(*c);
  }
  for (int64_t cid : stale) deleteClusterLocked(cid);

  std::erase_if(activeOrphansByID, [&](const auto& entry) {
    const EpisodeRef& e = entry.second;
    return !e || e->retracted || e->ts < cutC;
  });
  std::erase_if(inFlight, [&](const auto& entry) {
    const InFlightEpisode& f = entry.second;
    return internal::Elapsed(now, f.OpenedAt) >
           std::max(longWindow, internal::Twice(f.ExpectedSLA));
  });
}

void StreamEngine::deleteClusterLocked(int64_t cid) {
  auto it = clusters.find(cid);
  if (it == clusters.end()) return;
  std::unique_ptr<TaskCluster> owned = std::move(it->second);
  clusters.erase(it);
  plainProseCIDs.erase(cid);
  emptiedCIDs.erase(cid);
  activeCIDs.erase(cid);
  const TaskCluster& c = *owned;

  auto drop = [&](std::unordered_map<std::string, int64_t>& index, const std::string& key) {
    auto entry = index.find(key);
    if (entry != index.end() && entry->second == cid) index.erase(entry);
  };
  const std::string& kind = c.anchorKind;
  if (kind == "cal_prep") {
    if (!c.calSeriesID.empty()) drop(calSeriesToCID, c.calSeriesID);
  } else if (kind == "git_push") {
    drop(gitSigToCID, c.anchorSig);
  } else if (kind == "cal_followup") {
    drop(calFollowSigToCID, c.anchorSig);
  } else if (kind == "orphan_input") {
    drop(orphanSigToCID, c.anchorSig);
  } else if (kind == "browser_write") {
    drop(bwriteSigToCID, c.anchorSig);
  } else if (kind == "local_artifact") {
    drop(localSigToCID, c.anchorSig);
  } else if (kind == "deliverable_struct") {
    auto list = deliverableToCIDs.find(c.anchorSig);
    if (list != deliverableToCIDs.end()) {
      std::erase(list->second, cid);
      if (list->second.empty()) deliverableToCIDs.erase(list);
    }
  } else if (kind == "plain_prose") {
    auto unindex = [&](const std::string& token) TESSARON_REQUIRES(mu) {
      auto set = plainTokToCIDs.find(token);
      if (set == plainTokToCIDs.end()) return;
      set->second.erase(cid);
      if (set->second.empty()) plainTokToCIDs.erase(set);
    };
    for (const std::string& token : c.indexedTokens) unindex(token);
    for (const auto& [token, w] : c.textCentroid) unindex(token);
  }
}

}  // namespace tessaron::discovery

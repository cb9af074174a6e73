// Task clusters: the assignment of a finished episode to the cluster of the same work, or to a
// new cluster, and the retraction of an episode from its cluster.
#include <algorithm>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"

namespace tessaron::discovery {

namespace {

// Only the newest members of a cluster keep their vectors; the prototypes and centroids already
// hold what the older ones contributed.
constexpr size_t kMembersWithVectors = 320;

// Whether (score, cid) beats the best so far: a larger score, equal scores to the smaller cid.
bool Beats(double score, int64_t cid, double bestScore, const TaskCluster* best) {
  if (!best) return true;
  if (score != bestScore) return score > bestScore;
  return cid < best->cid;
}

}  // namespace

std::optional<double> internal::DeliverableCandidateScore(double s, double a, int64_t shared,
                                                          int64_t j, bool specific, double T,
                                                          double D, double P) {
  // Shared specific steps are the strongest sign of the same work; without them, a cluster
  // whose work has specific steps may drift further in shape as long as the text agrees.
  if (j >= 1) {
    if (!(s >= T)) return std::nullopt;
    return s + 0.45 * static_cast<double>(std::min<int64_t>(j, 3));
  }
  if (specific) {
    if (!(s >= D && a >= 0.24 && shared >= 2)) return std::nullopt;
    return s + 0.5 * a;
  }
  if (!(s >= T && a >= P && shared >= 2)) return std::nullopt;
  return s + 0.5 * a;
}

void StreamEngine::assignEpisodeToClusterLocked(const EpisodeRef& ref) {
  InternalEpisode& e = *ref;
  if (e.anchorKind == "plain_prose" && e.outTokens < pol.Link.MinPlainTokens) return;

  const double T = clusterSimThresh();
  const double D = pol.Stream.AttDriftSimThresh;
  const double P = plainAssignThresh();
  auto byID = [&](int64_t cid) TESSARON_REQUIRES(mu) -> TaskCluster* {
    auto it = clusters.find(cid);
    return it == clusters.end() ? nullptr : it->second.get();
  };
  auto bySig = [&](const std::unordered_map<std::string, int64_t>& index, const std::string& key)
                   TESSARON_REQUIRES(mu) -> TaskCluster* {
    auto it = index.find(key);
    return it == index.end() ? nullptr : byID(it->second);
  };

  TaskCluster* c = nullptr;
  const std::string& kind = e.anchorKind;
  if (kind == "cal_prep") {
    if (!e.calSeriesID.empty()) c = bySig(calSeriesToCID, e.calSeriesID);
    if (!c) {
      double best = 0;
      for (auto& [cid, cl] : clusters) {
        if (cl->anchorKind != "cal_prep" || cl->anchorSig != e.anchorSig || cl->liveCount <= 0)
          continue;
        double s = maskedCosineSim(e.coreVec, e.inVec, cl->coreProto, cl->inProto);
        double a = sparseDot(e.textVec, cl->textCentroid);
        if (!(s >= T && a >= 0.2)) continue;
        if (Beats(s, cid, best, c)) {
          c = cl.get();
          best = s;
        }
      }
    }
  } else if (kind == "git_push") {
    c = bySig(gitSigToCID, e.anchorSig);
  } else if (kind == "cal_followup") {
    c = bySig(calFollowSigToCID, e.anchorSig);
  } else if (kind == "orphan_input") {
    c = bySig(orphanSigToCID, e.anchorSig);
  } else if (kind == "browser_write") {
    c = bySig(bwriteSigToCID, e.anchorSig);
  } else if (kind == "local_artifact") {
    c = bySig(localSigToCID, e.anchorSig);
  } else if (kind == "plain_prose") {
    std::set<int64_t> candidates;
    for (const auto& [token, w] : e.textVec) {
      auto it = plainTokToCIDs.find(token);
      if (it != plainTokToCIDs.end()) candidates.insert(it->second.begin(), it->second.end());
    }
    double best = P;
    for (int64_t cid : candidates) {
      TaskCluster* cl = byID(cid);
      if (!cl || cl->liveCount <= 0 || cl->anchorSig != e.anchorSig) continue;
      double a = sparseDot(e.textVec, cl->textCentroid);
      if (a >= best && sharedKeyCount(e.textVec, cl->textCentroid) >= 2 && (a > best || !c)) {
        c = cl;
        best = a;
      }
    }
  } else if (kind == "deliverable_struct") {
    auto list = deliverableToCIDs.find(e.anchorSig);
    if (list != deliverableToCIDs.end()) {
      const std::vector<std::string> specific = specificStepsForEpisodeLocked(e);
      double best = 0;
      for (int64_t cid : list->second) {
        TaskCluster* cl = byID(cid);
        if (!cl || cl->liveCount <= 0) continue;
        double s = maskedCosineSim(e.coreVec, e.inVec, cl->coreProto, cl->inProto);
        double a = sparseDot(e.textVec, cl->textCentroid);
        int64_t n = sharedKeyCount(e.textVec, cl->textCentroid);
        int64_t j = 0;
        for (const std::string& t : specific) {
          auto it = cl->stepCounts.find(t);
          if (it != cl->stepCounts.end() && it->second > 0) ++j;
        }
        bool hasSpecific = false;
        for (const auto& [t, count] : cl->stepCounts) {
          if (count < 1 || t.starts_with("email_in:") || t.starts_with("chat_in:")) continue;
          if (!isAmbientStepLocked(t)) {
            hasSpecific = true;
            break;
          }
        }
        std::optional<double> score = internal::DeliverableCandidateScore(
            s, a, n, j, !specific.empty() || hasSpecific, T, D, P);
        if (score && Beats(*score, cid, best, c)) {
          c = cl;
          best = *score;
        }
      }
    }
  }

  if (!c) {
    auto fresh = std::make_unique<TaskCluster>();
    fresh->cid = ++nextCID;
    fresh->state = "CANDIDATE";
    fresh->anchorKind = e.anchorKind;
    fresh->anchorSig = e.anchorSig;
    fresh->isOrphan = e.ep.IsOrphanInput;
    fresh->isPlainProse = e.ep.IsPlainProse;
    fresh->calSeriesID = e.calSeriesID;
    fresh->calLink = e.ep.CalendarLink;
    fresh->calRRule = e.calRRule;
    fresh->deliverable = e.ep.IsOrphanInput && !e.ep.Steps.empty() ? e.ep.Steps.front()->Template
                                                                   : e.ep.Anchor->Template;
    fresh->firstSeenAt = e.ts;
    fresh->lastSeenAt = e.ts;
    const int64_t cid = fresh->cid;
    if (kind == "cal_prep") {
      if (!e.calSeriesID.empty()) calSeriesToCID[e.calSeriesID] = cid;
    } else if (kind == "git_push") {
      gitSigToCID[e.anchorSig] = cid;
    } else if (kind == "cal_followup") {
      calFollowSigToCID[e.anchorSig] = cid;
    } else if (kind == "orphan_input") {
      orphanSigToCID[e.anchorSig] = cid;
    } else if (kind == "browser_write") {
      bwriteSigToCID[e.anchorSig] = cid;
    } else if (kind == "local_artifact") {
      localSigToCID[e.anchorSig] = cid;
    } else if (kind == "deliverable_struct") {
      deliverableToCIDs[e.anchorSig].push_back(cid);
    }
    if (fresh->isPlainProse) plainProseCIDs.insert(cid);
    c = fresh.get();
    clusters.emplace(cid, std::move(fresh));
  }

  e.clusterID = c->cid;
  if (c->textCentroidN > 0 && !e.textVec.empty()) {
    double a = sparseDot(e.textVec, c->textCentroid);
    c->simSum += a;
    ++c->simCnt;
    e.matchedSim = a;
  }
  if (c->subjCentroidN > 0 && !e.subjVec.empty()) {
    double a = sparseDot(e.subjVec, c->subjCentroid);
    c->subjSimSum += a;
    ++c->subjSimCnt;
    e.matchedSubjSim = a;
  }
  if (!c->episodes.empty() && e.ts < c->episodes.back()->ts) c->needsSort = true;
  c->episodes.push_back(ref);
  ++c->liveCount;
  if (c->firstSeenAt == core::Time{} || c->firstSeenAt > e.ts) c->firstSeenAt = e.ts;
  if (e.ts > c->lastSeenAt) c->lastSeenAt = e.ts;
  if (!e.calRRule.empty() && c->calRRule.empty()) c->calRRule = e.calRRule;

  const double gamma = pol.Stream.EWMAGamma;
  c->coreProto = updateEWMAProto(c->coreProto, e.coreVec, c->liveCount, gamma);
  if (!e.inVec.empty()) c->inProto = updateEWMAProto(c->inProto, e.inVec, c->liveCount, gamma);
  if (!e.textVec.empty()) {
    c->textCentroid = mergeCentroid(c->textCentroid, e.textVec, c->textCentroidN, 40);
    ++c->textCentroidN;
  }
  if (!e.subjVec.empty()) {
    c->subjCentroid = mergeCentroid(c->subjCentroid, e.subjVec, c->subjCentroidN, 25);
    ++c->subjCentroidN;
  }

  if (kind == "plain_prose") {
    std::set<std::string> keys = topCentroidKeys(c->textCentroid, 12);
    for (const std::string& k : keys)
      if (!c->indexedTokens.count(k)) plainTokToCIDs[k].insert(c->cid);
    for (const std::string& k : c->indexedTokens) {
      if (keys.count(k)) continue;
      auto it = plainTokToCIDs.find(k);
      if (it == plainTokToCIDs.end()) continue;
      it->second.erase(c->cid);
      if (it->second.empty()) plainTokToCIDs.erase(it);
    }
    c->indexedTokens = std::move(keys);
  }

  for (const std::string& t : e.stepTemplates) ++c->stepCounts[t];

  if (c->episodes.size() > kMembersWithVectors) {
    InternalEpisode& old = *c->episodes[c->episodes.size() - kMembersWithVectors - 1];
    old.textVec.clear();
    old.subjVec.clear();
    old.coreVec.clear();
    old.inVec.clear();
  }

  if (onboardMode) return;

  tryCloseInFlightLocked(*c, e);
  const int64_t n = c->liveCount;
  const TaskState& state = c->state;
  bool evaluate = (state == "CANDIDATE" && (n <= 12 || n % 8 == 0)) || state == "DORMANT" ||
                  state == "RETIRED" || (state == "ACTIVE" && n % 16 == 0);
  if (evaluate) evaluateClusterStateLocked(*c, lastEventTS, nullptr);
}

void StreamEngine::retractEpisodeLocked(const EpisodeRef& ref) {
  if (!ref || ref->retracted) return;
  InternalEpisode& e = *ref;
  e.retracted = true;
  if (e.clusterID < 0) return;
  auto it = clusters.find(e.clusterID);
  if (it == clusters.end()) return;
  TaskCluster& c = *it->second;
  for (const std::string& t : e.stepTemplates) {
    auto count = c.stepCounts.find(t);
    if (count != c.stepCounts.end() && count->second > 0) --count->second;
  }
  if (e.matchedSim > 0 && c.simCnt > 0) {
    c.simSum = std::max(0.0, c.simSum - e.matchedSim);
    --c.simCnt;
  }
  if (e.matchedSubjSim > 0 && c.subjSimCnt > 0) {
    c.subjSimSum = std::max(0.0, c.subjSimSum - e.matchedSubjSim);
    --c.subjSimCnt;
  }
  if (c.liveCount > 0) --c.liveCount;
  if (c.liveCount == 0) {
    emptiedCIDs.insert(c.cid);
    c.coreProto.clear();
    c.inProto.clear();
    c.textCentroid.clear();
    c.subjCentroid.clear();
    c.textCentroidN = 0;
    c.subjCentroidN = 0;
    c.simSum = 0;
    c.simCnt = 0;
    c.subjSimSum = 0;
    c.subjSimCnt = 0;
    setClusterStateLocked(c, "CANDIDATE");
  }
}

}  // namespace tessaron::discovery

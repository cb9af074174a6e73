// Builders for the tests of the package: hand-made events, episodes and clusters.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/platform/discovery/engine.h"
#include "core/time.h"

namespace tessaron::discovery::dtest {

// A fixed origin for test times, and instants counted from it.
inline core::Time Origin() { return core::FromUnixSeconds(1'700'000'000); }
inline core::Time Day(double d) {
  return Origin() + std::chrono::nanoseconds(static_cast<int64_t>(d * 86'400e9));
}
inline core::Time Hour(double h) {
  return Origin() + std::chrono::nanoseconds(static_cast<int64_t>(h * 3'600e9));
}

inline EventRef Ev(std::string id, std::string kind, std::string tmpl, core::Time ts,
                   std::vector<Fact> facts = {}) {
  auto e = std::make_shared<NormalizedEvent>();
  e->Raw.ID = std::move(id);
  e->Raw.Kind = std::move(kind);
  e->Raw.Timestamp = ts;
  e->Template = std::move(tmpl);
  e->Facts = std::move(facts);
  return e;
}

// An output episode anchored on an event of the given kind and template at ts.
inline EpisodeRef MakeEpisode(int64_t id, core::Time ts, std::string kind = "email_out",
                              std::string tmpl = "email_out:internal+pdf") {
  auto e = std::make_shared<internalEpisode>();
  e->epID = id;
  e->ts = ts;
  e->ep.ID = "ep_" + std::to_string(id);
  e->ep.Anchor = *Ev("a" + std::to_string(id), std::move(kind), std::move(tmpl), ts);
  e->ep.StartedAt = ts;
  e->ep.CompletedAt = ts;
  return e;
}

// A step taken in with its link type.
inline void AddStep(internalEpisode& e, std::string id, std::string tmpl,
                    std::string link = "prox") {
  NormalizedEvent s = *Ev(id, "chrome_visit", tmpl, e.ts);
  s.Role = "STEP";
  e.ep.Steps.push_back(s);
  e.stepLinkTypes[id] = std::move(link);
  e.stepTemplates.insert(std::move(tmpl));
}

// Adds the episodes to a new cluster of the engine, as assignment would list them.
inline taskCluster& AddCluster(StreamEngine& engine, int64_t cid,
                               const std::vector<EpisodeRef>& members,
                               std::string anchorKind = "deliverable_struct") {
  auto c = std::make_unique<taskCluster>();
  c->cid = cid;
  c->anchorKind = std::move(anchorKind);
  for (const EpisodeRef& e : members) {
    e->clusterID = cid;
    c->episodes.push_back(e);
    if (!e->retracted) {
      ++c->liveCount;
      for (const std::string& t : e->stepTemplates) ++c->stepCounts[t];
    }
    if (c->firstSeenAt == core::Time{} || e->ts < c->firstSeenAt) c->firstSeenAt = e->ts;
    if (e->ts > c->lastSeenAt) c->lastSeenAt = e->ts;
  }
  taskCluster& ref = *c;
  engine.clusters[cid] = std::move(c);
  return ref;
}

}  // namespace tessaron::discovery::dtest

// Builders for the tests of the package: hand-made events, episodes and clusters.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/platform/discovery/engine.h"
#include "core/time.h"

namespace tessaron::discovery::testing {

// A fixed origin for test times, and instants counted from it.
inline core::Time Origin() { return core::FromUnixSeconds(1'700'000'000); }
inline core::Time Day(double d) {
  return Origin() + std::chrono::nanoseconds(static_cast<int64_t>(d * 86'400e9));
}
inline core::Time Minute(double m) {
  return Origin() + std::chrono::nanoseconds(static_cast<int64_t>(m * 60e9));
}
inline core::Time Hour(double h) {
  return Origin() + std::chrono::nanoseconds(static_cast<int64_t>(h * 3'600e9));
}

// Write access to an event the test built itself (events are shared read-only in the engine).
inline NormalizedEvent& Mut(const EventRef& e) { return const_cast<NormalizedEvent&>(*e); }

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
  auto e = std::make_shared<InternalEpisode>();
  e->epID = id;
  e->ts = ts;
  e->ep.ID = "ep_" + std::to_string(id);
  e->ep.Anchor = Ev("a" + std::to_string(id), std::move(kind), std::move(tmpl), ts);
  e->ep.StartedAt = ts;
  e->ep.CompletedAt = ts;
  return e;
}

// A step taken in with its link type.
inline void AddStep(InternalEpisode& e, std::string id, std::string tmpl,
                    std::string link = "prox") {
  auto s = std::const_pointer_cast<NormalizedEvent>(Ev(id, "chrome_visit", tmpl, e.ts));
  s->Role = "STEP";
  e.ep.Steps.push_back(s);
  e.stepLinkTypes[id] = std::move(link);
  e.stepTemplates.insert(std::move(tmpl));
}

// Adds the episodes to a new cluster of the engine, as assignment would list them.
inline TaskCluster& AddCluster(StreamEngine& engine, int64_t cid,
                               const std::vector<EpisodeRef>& members,
                               std::string anchorKind = "deliverable_struct") {
  auto c = std::make_unique<TaskCluster>();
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
  TaskCluster& ref = *c;
  if (ref.anchorKind == "plain_prose") engine.plainProseCIDs.insert(cid);
  if (ref.liveCount == 0) engine.emptiedCIDs.insert(cid);
  engine.clusters[cid] = std::move(c);
  return ref;
}

// The user of the engines the tests build.
inline constexpr const char* kUser = "me@corp.example";

// A raw event built field by field: R("e1", "email_out", Hour(1)).To("ann@client.example").
struct R {
  RawEvent e;
  R(std::string id, std::string kind, core::Time ts) {
    e.ID = std::move(id);
    e.Kind = std::move(kind);
    e.Timestamp = ts;
  }
  R& From(std::string a) {
    e.Sender = std::move(a);
    return *this;
  }
  R& To(std::vector<std::string> a) {
    e.Recipients = std::move(a);
    return *this;
  }
  R& Subject(std::string s) {
    e.Subject = std::move(s);
    return *this;
  }
  R& Snippet(std::string s) {
    e.Snippet = std::move(s);
    return *this;
  }
  R& Thread(std::string t) {
    e.ThreadID = std::move(t);
    return *this;
  }
  R& Attach(std::vector<std::string> a) {
    e.Attachments = std::move(a);
    return *this;
  }
  R& Path(std::string p) {
    e.Path = std::move(p);
    return *this;
  }
  R& File(std::string f) {
    e.Filename = std::move(f);
    return *this;
  }
  R& URL(std::string u) {
    e.URL = std::move(u);
    return *this;
  }
  R& Title(std::string t) {
    e.Title = std::move(t);
    return *this;
  }
  R& Repo(std::string r, std::string b) {
    e.Repo = std::move(r);
    e.Branch = std::move(b);
    return *this;
  }
  R& Series(std::string s, std::string rrule) {
    e.SeriesID = std::move(s);
    e.RRule = std::move(rrule);
    return *this;
  }
  R& Attendees(std::vector<std::string> a) {
    e.Attendees = std::move(a);
    return *this;
  }
  R& Ends(core::Time t) {
    e.EndTime = t;
    return *this;
  }
  operator RawEvent() const { return e; }
};

inline std::unique_ptr<StreamEngine> NewEngine(Policy p = DefaultPolicy(), bool onboard = true) {
  return newStreamEngineInternal(kUser, onboard, p);
}

// Every episode of every cluster, in order of episode number.
inline std::vector<EpisodeRef> AllEpisodes(const StreamEngine& e) {
  std::vector<EpisodeRef> out;
  for (const auto& [cid, c] : e.clusters)
    out.insert(out.end(), c->episodes.begin(), c->episodes.end());
  std::sort(out.begin(), out.end(),
            [](const EpisodeRef& a, const EpisodeRef& b) { return a->epID < b->epID; });
  return out;
}

// The raw ids of the events in a list.
inline std::vector<std::string> IDs(const std::vector<EventRef>& events) {
  std::vector<std::string> out;
  for (const EventRef& e : events) out.push_back(e->Raw.ID);
  return out;
}

}  // namespace tessaron::discovery::testing

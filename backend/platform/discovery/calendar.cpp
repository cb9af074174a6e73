// Meetings and unanswered inputs: the calendar handler with its preparation episodes, and the
// life of orphan inputs from opening through their reactive steps to cancellation or flushing.
#include <algorithm>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "core/format.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

constexpr double kNanosPerHour = 3'600'000'000'000.0;

std::string MetaValue(const NormalizedEvent& v, const char* key) {
  auto it = v.Meta.find(key);
  return it == v.Meta.end() ? std::string() : it->second;
}

bool Within(nanoseconds d, nanoseconds window) { return d >= nanoseconds(0) && d <= window; }

}  // namespace

bool matchesCalPrepAttendees(const InternalEpisode& e, const std::set<std::string>& attendees,
                             std::string_view rrule) {
  size_t shared = 0;
  for (const std::string& r : e.recipients) shared += attendees.count(r);
  if (shared >= 2) return true;
  if (shared == 0) return false;
  // One shared attendee is preparation only when that person is the sole recipient, the meeting
  // recurs, and the message brings something beyond words.
  return 1.0 / static_cast<double>(e.recipients.size()) >= 0.75 && !rrule.empty() &&
         (e.ep.Anchor->HasAttachment || !e.ep.Steps.empty());
}

nanoseconds StreamEngine::orphanFlushDuration() const {
  return internal::DurationFromNanos(pol.Stream.OrphanFlushHours * kNanosPerHour);
}

void StreamEngine::handleRoleCalendarLocked(core::Time t, const EventRef& k) {
  if (!onboardMode) tfidf.observe(k->TextTokens);
  const core::Time s = t;
  CalEntry entry;
  entry.ev = k;
  entry.startTS = s;
  entry.endTS = k->Raw.EndTime;
  if (entry.endTS == core::Time{} || entry.endTS < s)
    entry.endTS = internal::Plus(s, std::chrono::hours(1));
  for (const Fact& f : k->Facts)
    if (f.Type == "person" && f.Value != userLower) entry.attendees.insert(f.Value);
  recentCals.push_back(entry);
  const std::string series = MetaValue(*k, "series_id");
  const std::string rrule = MetaValue(*k, "rrule");
  const nanoseconds prep = pol.Link.CalPrepWindow();

  // Outputs still waiting for their coalesce window that this meeting shows to be preparation
  // leave now, so that the search below can find them.
  std::vector<PendingOutEntry> entries = std::move(pendingOuts);
  pendingOuts.clear();
  for (PendingOutEntry& p : entries) {
    const InternalEpisode& e = *p.ep;
    if (p.isTierA && !e.ep.Calendar && Within(internal::Elapsed(s, e.ts), prep) &&
        matchesCalPrepAttendees(e, entry.attendees, rrule)) {
      emitFinalizedEpisodeLocked(p.ep);
      continue;
    }
    pendingOuts.push_back(std::move(p));
  }

  for (size_t i = recentOutEps.size(); i > recentOutEpHead; --i) {
    const EpisodeRef& o = recentOutEps[i - 1];
    if (!o || o->retracted || o->anchorKind == "cal_prep" || o->ep.Calendar) continue;
    if (!Within(internal::Elapsed(s, o->ts), prep)) continue;
    if (!matchesCalPrepAttendees(*o, entry.attendees, rrule)) continue;
    EpisodeRef found = o;
    makePrepEpisodeLocked(found, entry, series, rrule);
    return;
  }

  if (!onboardMode) tryOpenInFlightFromCalendarLocked(entry.endTS, *k);
}

void StreamEngine::makePrepEpisodeLocked(const EpisodeRef& o, const CalEntry& k,
                                         const std::string& series, const std::string& rrule) {
  retractEpisodeLocked(o);
  const NormalizedEvent& cal = *k.ev;
  const core::Time s = k.startTS;

  auto p = std::make_shared<InternalEpisode>();
  p->ep = o->ep;
  p->ep.Calendar = k.ev;
  p->ep.CalendarLink = "prep";
  p->ep.IsPlainProse = false;
  p->ep.Facts = internal::MergeFacts(o->ep.Facts, cal.Facts);
  if (s > p->ep.CompletedAt) p->ep.CompletedAt = s;

  p->textVec = mergeCentroid(o->textVec, tfidf.vectorizeFiltered(cal.TextTokens, 0), 1, 40);
  p->stepLinkTypes = o->stepLinkTypes;
  p->stepLinkTypes[cal.Raw.ID] = "cal";
  p->stepTemplates = o->stepTemplates;

  p->epID = ++nextEpID;
  p->ep.ID = core::Format("ep_%d", p->epID);
  p->idSet = internal::IDValues(p->ep.Facts);

  const std::string tail =
      series.empty() ? std::string(cal.IsExternal ? "external" : "internal") : series;
  p->anchorKind = "cal_prep";
  p->anchorSig = "cal_prep:" + tail;
  p->ts = s;
  p->subjVec = o->subjVec;
  p->outTokens = static_cast<int64_t>(cal.TextTokens.size()) + o->outTokens;
  p->counterparty = tail;
  p->recipients = k.attendees;
  p->calSeriesID = series;
  p->calRRule = rrule;
  p->clusterID = -1;

  rebuildEpisodeVectorsLocked(*p);
  assignEpisodeToClusterLocked(p);
  ++stats.TotalEpisodes;
}

void StreamEngine::openPendingOrphanLocked(const EventRef& v) {
  std::string key =
      v->Raw.ID.empty() ? core::Format("in_%d", stats.TotalEventsIngested) : v->Raw.ID;
  // A repeated event id while the first input still waits: the first one stays the entry, so
  // it is flushed as usual, and the repeat adds nothing.
  if (pendingOrphans.count(key)) return;
  auto o = std::make_shared<PendingOrphanEntry>();
  o->inEv = v;
  std::set<std::string> ids = internal::IDValues(v->Facts);
  o->idVals.assign(ids.begin(), ids.end());
  for (const std::string& id : o->idVals) pendingOrphanByID[id].push_back(o);
  pendingOrphanOrder.push_back(key);
  pendingOrphans.emplace(std::move(key), std::move(o));
}

void StreamEngine::attachReactiveStepToOrphanLocked(core::Time t, const EventRef& r) {
  std::vector<std::string> ids = internal::DistinctValues(r->Facts, "id");
  if (ids.empty()) return;
  const nanoseconds window = orphanFlushDuration();
  const std::string& rid = r->Raw.ID;
  for (const std::string& v : ids) {
    auto pending = pendingOrphanByID.find(v);
    if (pending != pendingOrphanByID.end()) {
      for (const OrphanRef& o : pending->second) {
        if (o->cancelled || o->flushed) continue;
        if (!Within(internal::Elapsed(t, o->inEv->Raw.Timestamp), window)) continue;
        if (!rid.empty() && !o->stepIDs.insert(rid).second) continue;
        o->steps.push_back(r);
      }
    }
    auto active = activeOrphansByID.find(v);
    if (active == activeOrphansByID.end() || !active->second) continue;
    InternalEpisode& a = *active->second;
    if (a.retracted || internal::Elapsed(t, a.ep.StartedAt) > window) continue;
    if (!rid.empty() && std::any_of(a.ep.Steps.begin(), a.ep.Steps.end(),
                                    [&](const EventRef& s) { return s->Raw.ID == rid; }))
      continue;
    a.ep.Steps.push_back(r);
    a.stepLinkTypes[rid] = "fact";
    // The cluster counts members per template, so a template the member already has counts once.
    bool fresh = a.stepTemplates.insert(r->Template).second;
    auto c = clusters.find(a.clusterID);
    if (fresh && c != clusters.end()) ++c->second->stepCounts[r->Template];
  }
}

void StreamEngine::cancelOrRetractOrphansLocked(const std::set<std::string>& ids) {
  for (const std::string& v : ids) {
    auto pending = pendingOrphanByID.find(v);
    if (pending != pendingOrphanByID.end()) {
      for (const OrphanRef& o : pending->second) o->cancelled = true;
      pendingOrphanByID.erase(pending);
    }
    auto active = activeOrphansByID.find(v);
    if (active != activeOrphansByID.end()) {
      EpisodeRef a = active->second;
      activeOrphansByID.erase(active);
      retractEpisodeLocked(a);
    }
  }
}

void StreamEngine::flushPendingOrphansLocked(core::Time t, bool force) {
  if (!orphanEnabled()) return;
  const nanoseconds window = orphanFlushDuration();
  while (pendingOrphanHead < pendingOrphanOrder.size()) {
    auto it = pendingOrphans.find(pendingOrphanOrder[pendingOrphanHead]);
    if (it == pendingOrphans.end()) {
      ++pendingOrphanHead;
      continue;
    }
    OrphanRef o = it->second;
    // Keys are in opening order, so the first one still young ends the flush.
    if (!force && internal::Elapsed(t, o->inEv->Raw.Timestamp) < window) break;
    ++pendingOrphanHead;
    pendingOrphans.erase(it);
    for (const std::string& v : o->idVals) {
      auto list = pendingOrphanByID.find(v);
      if (list == pendingOrphanByID.end()) continue;
      std::erase_if(list->second,
                    [&](const OrphanRef& x) { return x == o || x->cancelled || x->flushed; });
      if (list->second.empty()) pendingOrphanByID.erase(list);
    }
    o->flushed = true;
    if (o->cancelled || o->steps.empty()) continue;

    auto e = std::make_shared<InternalEpisode>();
    e->epID = ++nextEpID;
    std::vector<EventRef> steps = o->steps;
    internal::SortByTimeThenID(steps);
    std::vector<Fact> facts = o->inEv->Facts;
    for (const EventRef& s : steps) {
      facts.insert(facts.end(), s->Facts.begin(), s->Facts.end());
      e->stepLinkTypes[s->Raw.ID] = "fact";
      e->stepTemplates.insert(s->Template);
    }
    Episode& ep = e->ep;
    ep.ID = core::Format("ep_%d", e->epID);
    ep.Anchor = o->inEv;
    ep.Input = o->inEv;
    ep.Facts = dedupeFacts(std::move(facts));
    ep.StartedAt = o->inEv->Raw.Timestamp;
    ep.CompletedAt = steps.back()->Raw.Timestamp;
    ep.IsOrphanInput = true;
    ep.Steps = std::move(steps);
    e->ts = ep.CompletedAt;
    e->idSet = internal::IDValues(ep.Facts);
    e->clusterID = -1;

    finalizeEpisodeFeaturesLocked(*e);
    assignEpisodeToClusterLocked(e);
    ++stats.TotalEpisodes;
    for (const std::string& v : o->idVals) activeOrphansByID[v] = e;
  }
  if (pendingOrphanHead > 256 && 2 * pendingOrphanHead >= pendingOrphanOrder.size()) {
    pendingOrphanOrder.erase(
        pendingOrphanOrder.begin(),
        pendingOrphanOrder.begin() + static_cast<std::ptrdiff_t>(pendingOrphanHead));
    pendingOrphanHead = 0;
  }
}

}  // namespace tessaron::discovery

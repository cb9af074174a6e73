// Event intake: bookkeeping, expiry, flushing and pruning per event, the handlers of the IN, STEP
// and OUT roles, and the pending outputs (coalescing of local outputs, merging of primary
// outputs, absorption of local outputs into the message or push that follows them).
#include <algorithm>
#include <unordered_set>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

// Measured in event time, from one event's timestamp to another's, so replaying old history prunes
// at the same points as live intake.
constexpr nanoseconds kPruneEvery = std::chrono::hours(24 * 7);

bool IsMessageKind(std::string_view k) {
  return k == "email_in" || k == "email_out" || k == "chat_in" || k == "chat_out";
}

// Walks the smaller set and looks each value up in the larger. An empty set shares nothing, so
// callers test for emptiness first when a missing id must not count as a conflict.
bool SharesAny(const std::set<std::string>& a, const std::set<std::string>& b) {
  const std::set<std::string>& small = a.size() <= b.size() ? a : b;
  const std::set<std::string>& large = a.size() <= b.size() ? b : a;
  return std::any_of(small.begin(), small.end(),
                     [&](const std::string& v) { return large.count(v) > 0; });
}

using internal::DistinctValues;
using internal::IsLocalOutput;
using internal::MergeFacts;

}  // namespace

void StreamEngine::ingestLocked(const RawEvent& raw) {
  ingestNormalizedLocked(std::make_shared<NormalizedEvent>(NormalizeEvent(userEmail, raw)));
}

// Counts the event, ages out old state, counts messages, then hands the event to the handler for
// its role. An event marked Drop raises two counters and changes nothing else. A role outside the
// four tested here still updates times, hours and template counts.
void StreamEngine::ingestNormalizedLocked(EventRef v) {
  ++stats.TotalEventsIngested;
  if (v->Drop) {
    ++stats.DroppedTelemetry;
    return;
  }
  const core::Time t = v->Raw.Timestamp;

  // A default-constructed time means "not set yet". The first and last times are kept as minimum
  // and maximum, so an event that arrives late cannot move lastEventTS back.
  if (firstEventTS == core::Time{} || firstEventTS > t) firstEventTS = t;
  if (t > lastEventTS) lastEventTS = t;
  if (lastPruneTS == core::Time{}) lastPruneTS = t;

  const int64_t h = hourBucket(t);
  allActiveHours.insert(h);
  ++tmplGlobalCount[v->Template];
  tmplActiveHours[v->Template].insert(h);

  // Expiry and flushing come before the role handler, so the new event is not matched against
  // state that its own timestamp has already aged out.
  evictShortWindowLocked(t);
  evictFactIndexLocked(t);
  evictRecentCalsLocked(t);
  evictRecentOutEpsLocked(t);

  flushPendingOutsLocked(t, false);
  flushPendingOrphansLocked(t, false);

  // lastPruneTS becomes t rather than advancing by seven days, so a gap of thirty days causes one
  // prune, not four.
  if (internal::Elapsed(t, lastPruneTS) >= kPruneEvery) {
    pruneStaleStateLocked(t);
    reevaluateAllClustersLocked(t);
    lastPruneTS = t;
  }

  if (IsMessageKind(v->Raw.Kind)) {
    ++totalEmailCount;
    // Distinct values make these counts of messages: two recipients from one organisation add one
    // to it, not two.
    for (const std::string& org : DistinctValues(v->Facts, "org")) ++domainMsgCount[org];
    for (const std::string& person : DistinctValues(v->Facts, "person")) ++personMsgCount[person];
  }

  const std::string& role = v->Role;
  if (role == "IN") {
    handleRoleInLocked(t, v);
  } else if (role == "OUT") {
    handleRoleOutLocked(t, v);
  } else if (role == "STEP") {
    handleRoleStepLocked(t, v);
  } else if (role == "CALENDAR") {
    handleRoleCalendarLocked(t, v);
  }

  stats.ActiveFactKeys = static_cast<int64_t>(factIndex.size());
}

// Entries before shortWinHead no longer count as live, so the recorded maximum is taken from the
// difference and not from the vector's size.
void StreamEngine::appendShortWindowLocked(const EventRef& v) {
  shortWin.push_back(v);
  int64_t live = static_cast<int64_t>(shortWin.size() - shortWinHead);
  if (live > stats.MaxShortWindowLen) stats.MaxShortWindowLen = live;
}

// Facts are indexed before the automated check, so an automated input is still a sighting of its
// facts although it opens neither an orphan nor in-flight work. Onboard mode skips the token
// statistics and in-flight opening but still allows orphans.
void StreamEngine::handleRoleInLocked(core::Time t, const EventRef& v) {
  if (!onboardMode) tfidf.observe(v->TextTokens);
  registerFactIndexLocked(v);
  if (v->IsAutomated) return;
  if (orphanEnabled() &&
      std::any_of(v->Facts.begin(), v->Facts.end(), [](const Fact& f) { return f.Type == "id"; })) {
    openPendingOrphanLocked(v);
  }
  if (!onboardMode) tryOpenInFlightFromInLocked(t, *v);
}

void StreamEngine::handleRoleStepLocked(core::Time t, const EventRef& v) {
  appendShortWindowLocked(v);
  registerFactIndexLocked(v);
  if (orphanEnabled()) attachReactiveStepToOrphanLocked(t, v);
}

void StreamEngine::handleRoleOutLocked(core::Time t, const EventRef& v) {
  if (!onboardMode) tfidf.observe(v->TextTokens);
  if (IsLocalOutput(*v)) {
    // Local outputs are also candidate steps of the episodes that come after them.
    appendShortWindowLocked(v);
    registerFactIndexLocked(v);
    if (orphanEnabled()) attachReactiveStepToOrphanLocked(t, v);
    enqueueLocalOutLocked(t, v);
    return;
  }
  handlePrimaryOutLocked(t, v);
}

// Joins a local output to the newest pending local entry that is inside the window and has no
// conflicting ids, or else starts an entry of its own.
void StreamEngine::enqueueLocalOutLocked(core::Time t, const EventRef& v) {
  const nanoseconds w = pol.Link.CoalesceWindow();
  std::vector<std::string> ids = DistinctValues(v->Facts, "id");
  std::set<std::string> idSet(ids.begin(), ids.end());

  for (auto it = pendingOuts.rbegin(); it != pendingOuts.rend(); ++it) {
    if (it->isTierA) continue;
    InternalEpisode& e = *it->ep;
    if (internal::Elapsed(t, e.ts) > w) continue;
    // Ids conflict when both sides have some and none match. ABC-123 stays apart from XYZ-456,
    // while an output without ids can join either.
    if (!idSet.empty() && !e.idSet.empty() && !SharesAny(idSet, e.idSet)) continue;

    // The newest download or save of a burst stands for the burst; the ones before it become
    // its steps.
    EventRef previous = e.ep.Anchor;
    // The replaced anchor is recorded twice, as a coalesced output and as a step, and its link
    // type is stored under its event id.
    e.ep.CoalescedOuts.push_back(previous);
    e.ep.Steps.push_back(previous);
    e.stepLinkTypes[previous->Raw.ID] = "coalesce";
    e.stepTemplates.insert(previous->Template);

    e.ep.Anchor = v;
    e.ep.CompletedAt = t;
    // Moving ts makes the window slide. With a window of 15 minutes, downloads at minutes 0, 10
    // and 20 form one entry, because each is measured from the one before.
    e.ts = t;
    e.anchorSig = v->Template;
    e.ep.Facts = MergeFacts(std::move(e.ep.Facts), v->Facts);
    e.idSet.insert(idSet.begin(), idSet.end());
    return;
  }

  pendingOuts.push_back(PendingOutEntry{buildEpisodeLocked(t, v, nullptr, ""), false});
}

// Builds an episode for the output, then walks the pending entries once: a matching primary entry
// may take the output over, and compatible local entries are absorbed. The new episode is queued
// unless an earlier entry took the output.
void StreamEngine::handlePrimaryOutLocked(core::Time t, const EventRef& v) {
  const nanoseconds w = pol.Link.CoalesceWindow();
  const std::string& kind = v->Raw.Kind;

  // A message to the people of a meeting that just ended follows it up.
  EventRef followed;
  if (kind == "email_out" || kind == "chat_out") {
    std::set<std::string> people;
    // The user is left out because their own address would distort the share of recipients who
    // attended.
    for (const Fact& f : v->Facts)
      if (f.Type == "person" && f.Value != userLower) people.insert(f.Value);
    if (!people.empty()) {
      const nanoseconds window = pol.Link.CalFollowUpWindow();
      // Searches from the latest recorded meeting backwards and stops at the first match. A
      // negative interval means the meeting has not ended yet.
      for (size_t i = recentCals.size(); i > recentCalsHead; --i) {
        const CalEntry& c = recentCals[i - 1];
        nanoseconds since = internal::Elapsed(t, c.endTS);
        if (since < nanoseconds(0) || since > window) continue;
        size_t shared = 0;
        for (const std::string& p : people) shared += c.attendees.count(p);
        // At least half of the recipients must have attended: one of two gives 0.5 and passes, one
        // of three gives 0.33 and fails.
        if (shared >= 1 &&
            static_cast<double>(shared) / static_cast<double>(people.size()) >= 0.5) {
          followed = c.ev;
          break;
        }
      }
    }
  }

  EpisodeRef n = linkEpisodeLocked(t, v, followed, followed ? "follow_up" : "");
  // Decided before the loop, because absorbing entries can add ids to n->idSet. The message must
  // be judged by what it carried before it took anything in.
  const bool plainProse = !v->HasAttachment && n->idSet.empty() && !followed &&
                          (kind == "email_out" || kind == "chat_out");

  EpisodeRef mergedInto;
  std::vector<EpisodeRef> absorbed;
  std::vector<PendingOutEntry> kept;
  kept.reserve(pendingOuts.size());
  for (PendingOutEntry& entry : pendingOuts) {
    InternalEpisode& e = *entry.ep;
    nanoseconds d = internal::Elapsed(t, e.ts);
    if (d < nanoseconds(0) || d > w) {
      kept.push_back(std::move(entry));
      continue;
    }
    if (entry.isTierA) {
      // The first matching entry in list order takes the output, and later matches stay as they
      // are. The kind must be equal, so a chat never merges into an email even on the same thread.
      if (!mergedInto && e.ep.Anchor->Raw.Kind == kind &&
          sharesFactOfTypes(v->Facts, e.ep.Facts, {"thread", "id"})) {
        e.ep.CoalescedOuts.push_back(v);
        if (t > e.ep.CompletedAt) {
          e.ep.CompletedAt = t;
          e.ts = t;
        }
        e.ep.Facts = MergeFacts(std::move(e.ep.Facts), v->Facts);
        e.idSet.insert(n->idSet.begin(), n->idSet.end());
        mergedInto = entry.ep;
      }
      kept.push_back(std::move(entry));
      continue;
    }
    // Evaluated afresh for each entry against the growing id set. If the output has A-1 and
    // absorbs an entry with A-1 and B-2, a later entry with just B-2 no longer conflicts.
    bool conflicting = !n->idSet.empty() && !e.idSet.empty() && !SharesAny(n->idSet, e.idSet);
    bool unrelatedProse = plainProse && !sharesFactOfTypes(v->Facts, e.ep.Facts, {"file", "id"});
    if (conflicting || unrelatedProse) {
      kept.push_back(std::move(entry));
      continue;
    }
    // Taken into the new episode at once, so that its ids count for the entries after it.
    absorbLocalIntoEpisodeLocked(*n, e);
    absorbed.push_back(entry.ep);
  }
  pendingOuts = std::move(kept);

  // When the output joined an earlier entry, the new episode is not kept: the downloads and
  // saves it took in go to the entry that now holds the output, so none of them is lost.
  if (mergedInto) {
    for (const EpisodeRef& l : absorbed) absorbLocalIntoEpisodeLocked(*mergedInto, *l);
  }

  // Runs after absorption and also when the output was merged, so ids brought in by downloads and
  // saves count here too.
  cancelOrRetractOrphansLocked(n->idSet);

  if (!mergedInto) {
    // Features are computed once the absorbed steps and facts are in place, and before n is moved
    // into the list.
    finalizeEpisodeFeaturesLocked(*n);
    pendingOuts.push_back(PendingOutEntry{std::move(n), true});
  }
}

// Copies the outputs, steps, facts and ids of l into n and leaves l unchanged, which lets the
// caller absorb the same entry a second time into the merged episode.
void StreamEngine::absorbLocalIntoEpisodeLocked(InternalEpisode& n, const InternalEpisode& l) {
  std::unordered_set<std::string> seen;
  if (!n.ep.Anchor->Raw.ID.empty()) seen.insert(n.ep.Anchor->Raw.ID);
  for (const EventRef& s : n.ep.Steps)
    if (!s->Raw.ID.empty()) seen.insert(s->Raw.ID);

  auto take = [&](const EventRef& ev, const std::string& link) {
    const std::string& id = ev->Raw.ID;
    // A step already present keeps its existing link type. Events with an empty id skip the
    // duplicate check.
    if (!id.empty() && !seen.insert(id).second) return;
    n.ep.Steps.push_back(ev);
    n.stepLinkTypes[id] = link;
    n.stepTemplates.insert(ev->Template);
    if (ev->Raw.Timestamp < n.ep.StartedAt) n.ep.StartedAt = ev->Raw.Timestamp;
  };

  std::vector<EventRef> outs;
  outs.reserve(1 + l.ep.CoalescedOuts.size());
  outs.push_back(l.ep.Anchor);
  outs.insert(outs.end(), l.ep.CoalescedOuts.begin(), l.ep.CoalescedOuts.end());
  for (const EventRef& out : outs) {
    // Added even when take() finds the event among the steps, so an output already linked as a
    // step is still listed as coalesced.
    n.ep.CoalescedOuts.push_back(out);
    take(out, "coalesce");
  }
  for (const EventRef& s : l.ep.Steps) {
    auto link = l.stepLinkTypes.find(s->Raw.ID);
    take(s, link == l.stepLinkTypes.end() ? std::string("prox") : link->second);
  }
  n.ep.Facts = MergeFacts(std::move(n.ep.Facts), l.ep.Facts);
  n.idSet.insert(l.idSet.begin(), l.idSet.end());
}

}  // namespace tessaron::discovery

// Episode building: the input and steps linked to an output through shared facts and time, the
// features that decide an episode's cluster, and the emission of pending outputs.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/internal.h"
#include "backend/platform/discovery/text.h"
#include "core/format.h"

namespace tessaron::discovery {

namespace {

using std::chrono::nanoseconds;

bool HasIDs(const NormalizedEvent& v) {
  return std::any_of(v.Facts.begin(), v.Facts.end(), [](const Fact& f) { return f.Type == "id"; });
}

// False for every event when ids is empty, so callers test for that first where no ids means no
// restriction.
bool AnyIDIn(const NormalizedEvent& v, const std::set<std::string>& ids) {
  return std::any_of(v.Facts.begin(), v.Facts.end(),
                     [&](const Fact& f) { return f.Type == "id" && ids.count(f.Value) > 0; });
}

// The first thread fact wins over the raw thread id. The result can be empty, which callers read
// as thread unknown, not as a thread of its own.
std::string ThreadKey(const NormalizedEvent& v) {
  for (const Fact& f : v.Facts)
    if (f.Type == "thread") return f.Value;
  return v.Raw.ThreadID;
}

// Reading the file that is being saved is no step of saving it.
bool ReadsSavedFile(const NormalizedEvent& anchor, const NormalizedEvent& ev) {
  if (anchor.Raw.Kind != "file_save" || ev.Raw.Kind != "file_read") return false;
  std::string_view read = ev.Template;
  std::string_view saved = anchor.Template;
  // Both prefixes are ten characters long, so "file_read:a/b.txt" and "file_save:a/b.txt" both
  // reduce to "a/b.txt" and match.
  if (read.starts_with("file_read:")) read.remove_prefix(10);
  if (saved.starts_with("file_save:")) saved.remove_prefix(10);
  return read == saved;
}

// An event reached through facts, with the facts that led to it. The score stays 0 until the event
// is accepted.
struct candMatch {
  EventRef ev;
  std::vector<Fact> shared;
  double score = 0;
};

using internal::IsLocalOutput;
using internal::SortByTimeThenID;

}  // namespace

// Linking must come first, because the features read the steps, ids and calendar link it fills in.
// The episode returned has no cluster yet.
EpisodeRef StreamEngine::buildEpisodeLocked(core::Time t, const EventRef& a, const EventRef& cal,
                                            const CalendarLinkKind& link) {
  EpisodeRef e = linkEpisodeLocked(t, a, cal, link);
  finalizeEpisodeFeaturesLocked(*e);
  return e;
}

// Collects evidence from strongest to weakest: the calendar event, then events sharing facts, then
// steps close in time. The set of seen raw ids runs through all three stages, so an event with an
// id is taken once, under the first link that finds it. The start time only ever moves earlier,
// while completion stays at the anchor's time.
EpisodeRef StreamEngine::linkEpisodeLocked(core::Time t, const EventRef& a, const EventRef& cal,
                                           const CalendarLinkKind& link) {
  auto out = std::make_shared<InternalEpisode>();
  InternalEpisode& e = *out;
  e.epID = ++nextEpID;
  Episode& ep = e.ep;
  ep.ID = core::Format("ep_%d", e.epID);
  ep.Anchor = a;
  ep.Calendar = cal;
  ep.CalendarLink = link;
  ep.Facts = a->Facts;
  ep.StartedAt = a->Raw.Timestamp;
  ep.CompletedAt = a->Raw.Timestamp;
  if (cal) {
    ep.Facts.insert(ep.Facts.end(), cal->Facts.begin(), cal->Facts.end());
    ep.Facts = dedupeFacts(std::move(ep.Facts));
    if (cal->Raw.Timestamp < ep.StartedAt) ep.StartedAt = cal->Raw.Timestamp;
  }

  std::unordered_set<std::string> seen;
  if (!a->Raw.ID.empty()) seen.insert(a->Raw.ID);
  if (cal) {
    if (!cal->Raw.ID.empty()) seen.insert(cal->Raw.ID);
    e.stepLinkTypes[cal->Raw.ID] = "cal";
  }
  // The ids the episode is about, growing as candidates are accepted. Once there are some, an
  // event carrying only other ids is refused, but an event without ids can still join.
  std::set<std::string> ids;
  for (const Fact& f : a->Facts)
    if (f.Type == "id") ids.insert(f.Value);
  const std::string anchorThread = ThreadKey(*a);

  // Does not touch the seen set, so callers mark the event before calling. Facts are appended as
  // they are and de-duplicated once at the end.
  auto takeStep = [&](const EventRef& ev, const char* how) {
    ep.Steps.push_back(ev);
    e.stepLinkTypes[ev->Raw.ID] = how;
    e.stepTemplates.insert(ev->Template);
    ep.Facts.insert(ep.Facts.end(), ev->Facts.begin(), ev->Facts.end());
    if (ev->Raw.Timestamp < ep.StartedAt) ep.StartedAt = ev->Raw.Timestamp;
  };

  // Fact-linked candidates: the sightings of the anchor's linkable facts, then, once, of the ids
  // that the accepted candidates bring along.
  const nanoseconds longWindow = pol.Link.LongWindow();
  const double minScore = pol.Link.MinFactLinkScore;
  std::vector<Fact> frontier;
  // Hub domains and other facts too common to link are kept out of the search from the start.
  for (const Fact& f : a->Facts)
    if (isLinkableFactLocked(f.Type, f.Value)) frontier.push_back(f);
  std::unordered_set<Fact, FactHash> visited;
  std::unordered_map<std::string, size_t> candIndex;
  std::vector<candMatch> cands;
  for (int pass = 1; pass <= 2 && !frontier.empty(); ++pass) {
    std::vector<Fact> next;
    for (const Fact& f : frontier) {
      // A fact is followed once over both passes, so a repeated fact cannot add weight to a
      // candidate twice.
      if (!visited.insert(f).second) continue;
      auto sightings = factIndex.find(f);
      if (sightings == factIndex.end()) continue;
      const bool social = f.Type == "person" || f.Type == "org";
      if (pass == 2 && social) continue;
      for (const FactStub& stub : sightings->second) {
        const NormalizedEvent& ev = *stub.ev;
        // An output with an empty id would otherwise find its own sighting.
        if (stub.ev == a) continue;
        // Only the anchor and the calendar event are marked here. Accepted candidates are marked
        // after both passes, so several facts can still add up on the same event.
        if (!ev.Raw.ID.empty() && seen.count(ev.Raw.ID)) continue;
        nanoseconds age = internal::Elapsed(t, ev.Raw.Timestamp);
        // A negative age means the event came after t, and later events cannot have led to the
        // output.
        if (age < nanoseconds(0) || age > longWindow) continue;
        if (!ids.empty() && HasIDs(ev) && !AnyIDIn(ev, ids)) continue;
        // A shared person or company is weak evidence: two known but different threads overrule
        // it. A missing thread on either side does not.
        if (social) {
          std::string other = ThreadKey(ev);
          if (!anchorThread.empty() && !other.empty() && anchorThread != other) continue;
        }
        // Sent messages, pushes and browser writes are results in their own right, not steps
        // towards another. Outputs of other kinds, such as downloads, may pass.
        const std::string& k = ev.Raw.Kind;
        if (ev.Role == "OUT" && (k == "chat_out" || k == "git_push" || k == "email_out" ||
                                 k == "chrome_visit" || k == "browser_write"))
          continue;
        if (ReadsSavedFile(*a, ev)) continue;

        // Events without an id would otherwise all fall under one empty key and merge; template
        // and time keep them apart.
        std::string key =
            ev.Raw.ID.empty()
                ? core::Format("%s_%d", ev.Template,
                               static_cast<int64_t>(ev.Raw.Timestamp.time_since_epoch().count()))
                : ev.Raw.ID;
        // The map holds positions rather than pointers, since the vector may move its elements as
        // it grows.
        auto [it, fresh] = candIndex.try_emplace(std::move(key), cands.size());
        if (fresh) cands.push_back(candMatch{stub.ev, {}, 0});
        cands[it->second].shared.push_back(f);
      }
    }
    for (candMatch& c : cands) {
      // Accepted candidates keep their first score. Refused ones are scored again in the second
      // pass, when newly found ids may have added to their shared facts.
      if (c.score > 0) continue;
      double s = factLinkScore(c.shared, internal::Elapsed(t, c.ev->Raw.Timestamp), pol.Link);
      if (!(s >= minScore)) continue;
      c.score = s;
      for (const Fact& f : c.ev->Facts) {
        if (f.Type != "id" || ids.count(f.Value)) continue;
        // Entered at once, so a second candidate with the same id does not queue it again. If an
        // accepted mail brings A-100, the next pass looks up the sightings of A-100.
        ids.insert(f.Value);
        next.push_back(Fact{"id", f.Value});
      }
    }
    frontier = std::move(next);
  }

  // The accepted candidates: the best input, and every other event as a step.
  const candMatch* input = nullptr;
  // Only one incoming event becomes the input: the highest score, or the later one on a tie. The
  // others are marked seen but become neither steps nor a source of facts. The pointer stays valid
  // because the candidates no longer grow.
  for (const candMatch& c : cands) {
    if (!(c.score >= minScore)) continue;
    if (!c.ev->Raw.ID.empty()) seen.insert(c.ev->Raw.ID);
    if (c.ev->Role == "IN") {
      if (!input || c.score > input->score ||
          (c.score == input->score && c.ev->Raw.Timestamp > input->ev->Raw.Timestamp))
        input = &c;
      continue;
    }
    takeStep(c.ev, "fact");
  }
  if (input) {
    ep.Input = input->ev;
    ep.Facts.insert(ep.Facts.end(), input->ev->Facts.begin(), input->ev->Facts.end());
    if (input->ev->Raw.Timestamp < ep.StartedAt) ep.StartedAt = input->ev->Raw.Timestamp;
  }

  // Proximity steps: what the user did in the minutes before the output.
  const bool plainAnchor = (a->Raw.Kind == "email_out" || a->Raw.Kind == "chat_out") &&
                           !a->HasAttachment && ids.empty() && !cal;
  const core::Time oldest = internal::Minus(t, pol.Link.ShortWindow());
  // Walks back from the newest event and stops at the first one too old, which relies on the
  // window being in time order. Entries before the head no longer count. The index runs one ahead,
  // so the unsigned counter cannot wrap when the head is 0.
  for (size_t i = shortWin.size(); i > shortWinHead; --i) {
    const EventRef& ref = shortWin[i - 1];
    const NormalizedEvent& ev = *ref;
    if (ev.Raw.Timestamp < oldest) break;
    if (ref == a) continue;
    if (ev.Raw.Timestamp > t) continue;
    if (!ev.Raw.ID.empty() && seen.count(ev.Raw.ID)) continue;
    const bool local = IsLocalOutput(ev);
    // Closeness in time is enough only for steps and local files; an incoming event has to be
    // linked by a fact.
    if (ev.Role != "STEP" && !local) continue;
    const bool carriesIDs = HasIDs(ev);
    if (!ids.empty() && carriesIDs && !AnyIDIn(ev, ids)) continue;
    // Without ids of its own, an output does not claim work on a specific item just because it
    // happened nearby. A calendar link lifts this bar.
    if (ids.empty() && carriesIDs && !cal) continue;
    // A file saved shortly before a plain message with no attachment is not taken as work on that
    // message.
    if (plainAnchor && local) continue;
    if (ReadsSavedFile(*a, ev)) continue;
    if (!ev.Raw.ID.empty()) seen.insert(ev.Raw.ID);
    takeStep(ref, "prox");
  }

  // Fact-linked steps arrive in order of discovery and nearby ones newest first, so the combined
  // list has to be put in time order.
  if (ep.Steps.size() > 1) SortByTimeThenID(ep.Steps);

  ep.Facts = dedupeFacts(std::move(ep.Facts));
  // Ids are taken from the merged facts, so those of the input and steps count too. Recipients
  // come from the anchor alone, without the user.
  for (const Fact& f : ep.Facts)
    if (f.Type == "id") e.idSet.insert(f.Value);
  for (const Fact& f : a->Facts)
    if (f.Type == "person" && f.Value != userLower) e.recipients.insert(f.Value);
  // The wait of a pending output is measured from this instant.
  e.ts = t;
  e.clusterID = -1;
  return out;
}

// Runs when the episode is built and again when it is emitted, so it has to work from the linked
// data each time. The order of the branches decides: a mail that prepares a meeting is classed by
// the meeting, not as a mail.
void StreamEngine::finalizeEpisodeFeaturesLocked(InternalEpisode& e) {
  const NormalizedEvent& a = *e.ep.Anchor;
  // In onboarding mode the text vectors are reused as long as they belong to the same anchor.
  // Otherwise each call computes them from the current term weights.
  if (!onboardMode || !e.vectorsOf || e.vectorsOf != e.ep.Anchor) {
    e.textVec = tfidf.vectorizeFiltered(a.TextTokens, 0);
    e.subjVec = tfidf.vectorizeFiltered(a.SubjectTokens, 0.2);
    e.vectorsOf = e.ep.Anchor;
  }
  e.outTokens = static_cast<int64_t>(a.TextTokens.size());
  e.counterparty = episodeCounterpartyLocked(e);

  const std::string& kind = a.Raw.Kind;
  const EventRef& cal = e.ep.Calendar;
  auto audience = [](const EventRef& c) {
    return std::string(c->IsExternal ? "external" : "internal");
  };
  if (e.ep.IsOrphanInput) {
    e.anchorKind = "orphan_input";
    e.anchorSig = "orphan:" + (e.ep.Steps.empty() ? std::string() : e.ep.Steps.front()->Template);
  } else if (cal && e.ep.CalendarLink == "prep") {
    e.anchorKind = "cal_prep";
    if (!cal->Meta.empty()) {
      auto series = cal->Meta.find("series_id");
      auto rrule = cal->Meta.find("rrule");
      e.calSeriesID = series == cal->Meta.end() ? std::string() : series->second;
      e.calRRule = rrule == cal->Meta.end() ? std::string() : rrule->second;
    }
    // A known series gets a signature of its own; without one, all meetings with the same kind of
    // audience share a signature.
    e.anchorSig = "cal_prep:" + (e.calSeriesID.empty() ? audience(cal) : e.calSeriesID);
  } else if (cal && e.ep.CalendarLink == "follow_up") {
    e.anchorKind = "cal_followup";
    e.anchorSig = "cal_followup:" + audience(cal);
  } else if (kind == "browser_write") {
    e.anchorKind = "browser_write";
    e.anchorSig = a.Template;
  } else if (kind == "git_push") {
    e.anchorKind = "git_push";
    e.anchorSig = a.Template;
  } else if (IsLocalOutput(a)) {
    e.anchorKind = "local_artifact";
    e.anchorSig = a.Template;
    e.ep.IsPlainProse = false;
  } else if ((kind == "email_out" || kind == "chat_out") && !a.HasAttachment && e.idSet.empty()) {
    // The id set includes ids found through steps, so a mail without an attachment that links to
    // ABC-1 is not plain prose but falls to the last branch.
    e.anchorKind = "plain_prose";
    e.anchorSig = a.Template;
    e.ep.IsPlainProse = true;
  } else {
    e.anchorKind = "deliverable_struct";
    e.anchorSig = a.Template;
    e.ep.IsPlainProse = false;
  }
  rebuildEpisodeVectorsLocked(e);
}

// Reuses the stored text vector and asks again which steps are specific, so the vectors can follow
// a changed view of ambient steps without reading the text anew.
void StreamEngine::rebuildEpisodeVectorsLocked(InternalEpisode& e) {
  const LinkingPolicy& l = pol.Link;
  auto [core, in] =
      buildEpisodeVectors(e.textVec, specificStepsForEpisodeLocked(e), l.WTokOut, l.WTokStep,
                          l.WTokFType, l.WTokIn, l.WTokCal, l.WTokText, e);
  e.coreVec = std::move(core);
  e.inVec = std::move(in);
}

bool StreamEngine::isHubDomainLocked(std::string_view domain) const {
  if (domain == userDomain || isFreeMailDomain(domain)) return true;
  // With few messages one busy correspondent would look like a hub. This also keeps the division
  // below away from zero.
  if (totalEmailCount < 25) return false;
  auto it = domainMsgCount.find(domain);
  double n = it == domainMsgCount.end() ? 0 : static_cast<double>(it->second);
  // A share exactly on the limit is not a hub.
  return n / static_cast<double>(totalEmailCount) > pol.Link.MaxDFRatio;
}

// Takes the first person named by the anchor, then by the input, then an id, and "unknown" last. A
// person at an ordinary company becomes its domain, so two colleagues there count as one
// counterparty; someone at a free-mail or hub domain stays a full address.
std::string StreamEngine::episodeCounterpartyLocked(const InternalEpisode& e) const {
  // A person at a company stands for the company, unless the company is everyone's hub.
  auto of = [&](const std::string& person) TESSARON_REQUIRES(mu) {
    std::string domain = emailDomain(person);
    return !domain.empty() && !isHubDomainLocked(domain) ? domain : person;
  };
  for (const Fact& f : e.ep.Anchor->Facts)
    if (f.Type == "person" && !f.Value.empty()) return of(f.Value);
  if (e.ep.Input) {
    for (const Fact& f : e.ep.Input->Facts)
      if (f.Type == "person" && !f.Value.empty()) return of(f.Value);
  }
  if (!e.idSet.empty()) return *e.idSet.begin();
  return "unknown";
}

void StreamEngine::flushPendingOutsLocked(core::Time t, bool force) {
  if (pendingOuts.empty()) return;
  const nanoseconds w = pol.Link.CoalesceWindow();
  // The list is taken out first so that entries still waiting can be put back, in their old order,
  // while the loop runs. The clear gives the moved-from vector a known empty state.
  std::vector<PendingOutEntry> entries = std::move(pendingOuts);
  pendingOuts.clear();
  for (PendingOutEntry& entry : entries) {
    // An entry exactly as old as the window is emitted; force emits young ones too.
    if (!force && internal::Elapsed(t, entry.ep->ts) < w) {
      pendingOuts.push_back(std::move(entry));
      continue;
    }
    // A download or save that an orphan input took as its step is part of that input's work.
    if (!entry.isTierA && orphanEnabled() && belongsToOrphanLocked(*entry.ep)) continue;
    emitFinalizedEpisodeLocked(entry.ep);
  }
}

// One shared id is enough, and an episode without ids belongs to none. A pending orphan counts
// only while it is live and has steps; an active one counts until it is retracted.
bool StreamEngine::belongsToOrphanLocked(const InternalEpisode& e) const {
  for (const std::string& id : e.idSet) {
    auto pending = pendingOrphanByID.find(id);
    if (pending != pendingOrphanByID.end()) {
      for (const OrphanRef& o : pending->second)
        if (!o->cancelled && !o->flushed && !o->steps.empty()) return true;
    }
    auto active = activeOrphansByID.find(id);
    if (active != activeOrphansByID.end() && active->second && !active->second->retracted)
      return true;
  }
  return false;
}

void StreamEngine::emitFinalizedEpisodeLocked(const EpisodeRef& e) {
  // Message counts and term weights may have moved while the output waited, so the features are
  // refreshed before the cluster is chosen from them.
  finalizeEpisodeFeaturesLocked(*e);
  assignEpisodeToClusterLocked(e);
  ++stats.TotalEpisodes;
  const std::string& kind = e->ep.Anchor->Raw.Kind;
  // Only sent messages with no calendar link are remembered here; orphan inputs, files and pushes
  // are not.
  if (!e->ep.Calendar && !e->ep.IsOrphanInput && (kind == "email_out" || kind == "chat_out"))
    recentOutEps.push_back(e);
}

}  // namespace tessaron::discovery

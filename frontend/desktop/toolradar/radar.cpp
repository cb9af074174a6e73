// The radar's records, the evidence folded into them, the user's actions and the scoring.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {

// Builds a Radar from the stored state, if there is a store. A failed load is returned as the
// error and no Radar is made, so a state that could not be read is not overwritten by a later
// save. Without an enumerator or a clock, the platform's own are used.
core::Result<std::shared_ptr<Radar>> New(std::shared_ptr<StateStore> store,
                                         std::shared_ptr<AppEnumerator> enumerator,
                                         bool allowBrowserDomainRadar, RadarClock clock,
                                         double minOfferConfidence) {
  std::shared_ptr<Radar> r(new Radar());
  // Declared after r, so that on an early return the lock is released before the Radar that holds
  // the mutex is destroyed.
  core::WriterLock lock(r->mu_);
  r->minOfferConfidence_ = std::clamp(minOfferConfidence, 0.0, 1.0);
  r->allowBrowserDomainRadar_ = allowBrowserDomainRadar;
  if (store) {
    auto loaded = store->Load();
    if (!loaded.ok()) return loaded.error();
    r->records_ = std::move(loaded->Tools);
    // Either side can switch this on: a saved "on" holds even when the argument is false, and a
    // true argument holds over a saved "off".
    r->allowBrowserDomainRadar_ = r->allowBrowserDomainRadar_ || loaded->AllowBrowserDomainRadar;
  }
  r->store_ = std::move(store);
  r->enumerator_ = enumerator ? std::move(enumerator) : platformAppEnumerator();
  r->clock_ = clock ? std::move(clock) : RadarClock([] { return core::SystemClock().Now(); });
  return r;
}

core::Time Radar::now() const { return clock_(); }

bool Radar::AllowBrowserDomainRadar() {
  core::ReaderLock lock(mu_);
  return allowBrowserDomainRadar_;
}

// The clock may be the caller's own function, so it is read before the lock is taken, as in the
// other methods that change records. The new setting holds in memory even when the save fails.
core::Error Radar::SetAllowBrowserDomainRadar(bool allow) {
  core::Time t = now();
  core::WriterLock lock(mu_);
  allowBrowserDomainRadar_ = allow;
  return persistLocked(t);
}

void Radar::SetMinOfferConfidence(double v) {
  core::WriterLock lock(mu_);
  minOfferConfidence_ = std::clamp(v, 0.0, 1.0);
}

// Needs the writer lock. Indexing creates a blank record for an unknown key, and the empty ToolID
// marks it as new; a loaded record without an ID is started afresh in the same way.
PersistedToolRecord& Radar::ensureRecordLocked(const std::string& id, core::Time t) {
  PersistedToolRecord& r = records_[id];
  if (r.ToolID.empty()) {
    r = PersistedToolRecord{};
    r.ToolID = id;
    r.Status = "candidate";
    r.FirstSeenAt = t;
    r.LastSeenAt = t;
  }
  return r;
}

// Needs the lock, and saves under it, so that saves reach the store in the order of the changes.
// Without a store it succeeds and the records live in memory alone. connectedTools_ is not saved:
// after a restart the "connected" status of the records stands in for it.
core::Error Radar::persistLocked(core::Time t) {
  if (!store_) return {};
  PersistedState state;
  state.Version = 1;
  state.AllowBrowserDomainRadar = allowBrowserDomainRadar_;
  state.UpdatedAt = t;
  state.Tools = records_;
  return store_->Save(state);
}

core::Error Radar::IngestCrossSourceSignals(const localengine::BrowserSignals& signals,
                                            const localfs::ScanResult& scan,
                                            const std::vector<localengine::LocalRepoInfo>& repos) {
  // Mining can take long on a large batch, so it runs before the lock and does not hold up
  // readers.
  std::map<std::string, MentionEvidence> mined = MineCrossSourceSignals(signals, scan, repos);
  std::vector<std::string> connected;
  for (const auto& name : signals.ConnectedTools) {
    if (IsHardDenied(name).denied) continue;
    if (auto def = LookupTool(name)) connected.push_back(def->ToolID);
  }
  core::Time t = now();
  core::WriterLock lock(mu_);
  for (const auto& id : connected) {
    connectedTools_.insert(id);
    PersistedToolRecord& r = ensureRecordLocked(id, t);
    r.Status = "connected";
    r.LastSeenAt = t;
  }
  for (const auto& [id, e] : mined) {
    if (IsHardDenied(id).denied) continue;
    PersistedToolRecord& r = ensureRecordLocked(id, t);
    // The larger count is kept rather than the sum, because a later batch may hold the same items
    // again: 5, then 3, then 7 leaves 7, not 15.
    r.MeetingMentions = std::max(r.MeetingMentions, e.MeetingMentions);
    r.EmailMentions = std::max(r.EmailMentions, e.EmailMentions);
    r.SenderDomainHits = std::max(r.SenderDomainHits, e.SenderDomainHits);
    r.ChatMentions = std::max(r.ChatMentions, e.ChatMentions);
    r.FilePatternHits = std::max(r.FilePatternHits, e.FilePatternHits);
    r.LastSeenAt = t;
  }
  return persistLocked(t);
}

// Replaces the connected set, where IngestCrossSourceSignals and MarkConnected only add to it.
// Names that are denied or unknown to the catalogue are dropped, and connecting a tool ends an
// earlier never-ask or snooze.
core::Error Radar::SetConnectedTools(const std::vector<std::string>& names) {
  std::set<std::string> ids;
  for (const auto& name : names) {
    if (IsHardDenied(name).denied) continue;
    if (auto def = LookupTool(name)) ids.insert(def->ToolID);
  }
  core::Time t = now();
  core::WriterLock lock(mu_);
  connectedTools_ = ids;
  for (const auto& id : ids) {
    PersistedToolRecord& r = ensureRecordLocked(id, t);
    r.Status = "connected";
    r.NeverAsk = false;
    r.SnoozedUntil.reset();
    r.LastSeenAt = t;
  }
  return persistLocked(t);
}

core::Error Radar::ScanOSApps(const core::Context& ctx) {
  // Listing the programs happens without the lock; when it fails, no record is changed.
  auto snapshot = enumerator_->Enumerate(ctx);
  if (!snapshot.ok()) return snapshot.error();
  return RecordOSAppSnapshot(*snapshot);
}

core::Error Radar::RecordOSAppSnapshot(const OSAppSnapshot& snapshot) {
  std::vector<std::string> installed, running;
  for (const auto& name : snapshot.InstalledApps) {
    if (IsHardDenied(name).denied) continue;
    if (auto def = MatchAppName(name)) installed.push_back(def->ToolID);
  }
  std::set<std::string> seen;
  for (const auto& name : snapshot.RunningProcesses) {
    if (IsHardDenied(name).denied) continue;
    auto def = MatchAppName(name);
    // A tool counts once in each snapshot, so twelve processes of one program add 1 to OpenCount.
    // The installed list needs no such check, since it only sets a flag.
    if (def && seen.insert(def->ToolID).second) running.push_back(def->ToolID);
  }
  core::Time t = now();
  core::WriterLock lock(mu_);
  for (const auto& id : installed) {
    PersistedToolRecord& r = ensureRecordLocked(id, t);
    r.Installed = true;
    r.LastSeenAt = t;
  }
  for (const auto& id : running) {
    PersistedToolRecord& r = ensureRecordLocked(id, t);
    r.OpenCount++;
    r.LastSeenAt = t;
  }
  return persistLocked(t);
}

// Has three outcomes: an empty result when the feature is off or the URL is unusable or denied,
// the bare domain with false when no tool owns it, and the domain with true after a visit was
// recorded. Only the bare domain is stored, never the URL.
Radar::Observed Radar::ObserveBrowserURL(std::string_view url) {
  core::Time t = now();
  core::WriterLock lock(mu_);
  if (!allowBrowserDomainRadar_) return {};
  auto bare = ExtractBareDomain(url);
  if (!bare) return {};
  // The full host is tried first, so a tool listed under a subdomain is found before the owner of
  // the registrable domain.
  auto def = MatchDomain(extractNormalizedHost(url));
  if (!def) def = MatchDomain(*bare);
  if (!def) return {*bare, false, {}};
  if (IsHardDenied(def->ToolID).denied) return {};
  PersistedToolRecord& r = ensureRecordLocked(def->ToolID, t);
  r.DomainVisitCount++;
  if (std::find(r.BareDomains.begin(), r.BareDomains.end(), *bare) == r.BareDomains.end()) {
    r.BareDomains.push_back(*bare);
  }
  r.LastSeenAt = t;
  return {*bare, true, persistLocked(t)};
}

// An unknown tool is no error and changes nothing, here and in Snooze and MarkConnected. The flag
// is overwritten each time, so a later call with false lifts an earlier never-ask.
core::Error Radar::Ignore(std::string_view toolID, bool neverAsk) {
  auto def = LookupTool(toolID);
  if (!def) return {};
  core::Time t = now();
  core::WriterLock lock(mu_);
  PersistedToolRecord& r = ensureRecordLocked(def->ToolID, t);
  r.Status = "ignored";
  r.NeverAsk = neverAsk;
  r.SnoozedUntil.reset();
  r.LastSeenAt = t;
  return persistLocked(t);
}

// NeverAsk is left as it is, so a tool marked that way stays hidden after the snooze has run out.
core::Error Radar::Snooze(std::string_view toolID, core::Time until) {
  auto def = LookupTool(toolID);
  if (!def) return {};
  core::Time t = now();
  core::WriterLock lock(mu_);
  PersistedToolRecord& r = ensureRecordLocked(def->ToolID, t);
  r.Status = "snoozed";
  r.SnoozedUntil = until;
  r.LastSeenAt = t;
  return persistLocked(t);
}

core::Error Radar::MarkConnected(std::string_view toolID) {
  auto def = LookupTool(toolID);
  if (!def) return {};
  core::Time t = now();
  core::WriterLock lock(mu_);
  PersistedToolRecord& r = ensureRecordLocked(def->ToolID, t);
  // The status is what survives a restart; the set below serves the running program.
  r.Status = "connected";
  r.NeverAsk = false;
  r.SnoozedUntil.reset();
  connectedTools_.insert(def->ToolID);
  r.LastSeenAt = t;
  return persistLocked(t);
}

namespace {

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

}  // namespace

// Turns a record into what the user is shown, and does not change the record. Each kind of
// evidence adds a signal, a line of the summary and a capped share of the confidence. The caller
// holds the lock, as connectedTools_ is read.
ToolCandidate Radar::buildCandidateLocked(const PersistedToolRecord& r, const ToolDefinition& def,
                                          core::Time t) {
  ToolCandidate c;
  c.AlreadyConnected = connectedTools_.count(r.ToolID) > 0 || r.Status == "connected";
  // Connected wins over a stored "ignored" or "snoozed". A snooze whose time has come is shown as
  // a candidate again without rewriting the record.
  if (c.AlreadyConnected) {
    c.Status = "connected";
  } else if (r.Status == "snoozed" && r.SnoozedUntil && !(*r.SnoozedUntil > t)) {
    c.Status = "candidate";
  } else if (r.Status.empty()) {
    c.Status = "candidate";
  } else {
    c.Status = r.Status;
  }
  double sum = 0;
  std::vector<std::string> lines;
  auto add = [&](std::string kind, int64_t n, std::string detail, double score) {
    // The detail is copied here and moved on the next line; the other way round the signal would
    // get an emptied string.
    c.Signals.push_back({std::move(kind), n, detail});
    lines.push_back(std::move(detail));
    sum += score;
  };
  // The score grows with the count up to a cap, so that one busy source cannot decide alone: 3
  // opens give 0.20 + 0.09 = 0.29, while 9 would give 0.47 and are held at 0.45.
  auto capped = [](double base, double step, int64_t n, double cap) {
    return std::min(base + step * static_cast<double>(n), cap);
  };
  // Having run outweighs being installed, and only one of the two counts: a single open gives
  // 0.23, an installation 0.22.
  if (r.OpenCount > 0) {
    add("os_process", r.OpenCount, core::Format("Opened %d\u00d7 this week", r.OpenCount),
        capped(0.20, 0.03, r.OpenCount, 0.45));
  } else if (r.Installed) {
    add("os_app", 1, "Installed on this computer", 0.22);
  }
  if (int64_t n = r.MeetingMentions; n > 0) {
    add("meeting_mention", n,
        core::Format("mentioned in %d %s", n, plural(n, "meeting", "meetings")),
        capped(0.15, 0.08, n, 0.35));
  }
  // Mentions in emails count only when no address matched, so that the same emails are not scored
  // twice.
  if (int64_t n = r.SenderDomainHits; n > 0) {
    add("email_sender", n,
        core::Format("%d %s from %s", n, plural(n, "email", "emails"), def.DisplayName),
        capped(0.18, 0.06, n, 0.35));
  } else if (int64_t m = r.EmailMentions; m > 0) {
    add("email_mention", m, core::Format("referenced in %d %s", m, plural(m, "email", "emails")),
        capped(0.10, 0.05, m, 0.25));
  }
  if (int64_t n = r.ChatMentions; n > 0) {
    add("chat_mention", n, core::Format("mentioned in %d %s", n, plural(n, "chat", "chats")),
        capped(0.10, 0.05, n, 0.25));
  }
  if (int64_t n = r.FilePatternHits; n > 0) {
    add("local_files", n, core::Format("matched %d %s", n, plural(n, "local file", "local files")),
        capped(0.14, 0.04, n, 0.30));
  }
  if (int64_t n = r.DomainVisitCount; n > 0) {
    add("bare_domain", n, core::Format("visited %d\u00d7", n), capped(0.16, 0.04, n, 0.35));
  }
  // A connected tool has at least 0.95. The shares can add up to more than 1, so the sum is cut at
  // 0.99 and then rounded to two decimals.
  if (c.AlreadyConnected && sum < 0.95) sum = 0.95;
  c.Confidence = std::round(std::min(sum, 0.99) * 100) / 100;
  c.EvidenceSummary = core::Join(lines, " \u00b7 ");
  if (lines.empty() && c.AlreadyConnected) c.EvidenceSummary = "Connected in Tessaron";
  c.ToolID = r.ToolID;
  c.DisplayName = def.DisplayName;
  c.Category = def.Category;
  c.NeverAsk = r.NeverAsk;
  c.SnoozedUntil = r.SnoozedUntil;
  c.OpenCount = r.OpenCount;
  // Takes in both sender hits and email mentions, although the score uses only one of them; files
  // and visits are not part of it.
  c.MentionCount = r.MeetingMentions + r.EmailMentions + r.SenderDomainHits + r.ChatMentions;
  c.DomainVisitCount = r.DomainVisitCount;
  c.FirstSeenAt = r.FirstSeenAt;
  c.LastSeenAt = r.LastSeenAt;
  return c;
}

std::vector<ToolCandidate> Radar::Candidates(bool includeAll) {
  core::Time t = now();
  const CompiledCatalog& catalog = compiledToolCatalog();
  std::vector<ToolCandidate> out;
  {
    core::ReaderLock lock(mu_);
    for (const auto& [key, r] : records_) {
      if (isDeniedRecord(key, r)) continue;
      auto def = catalog.byID.find(key);
      // A saved record may name a tool that the catalogue does not hold; it has no display name to
      // show and is skipped.
      if (def == catalog.byID.end()) continue;
      ToolCandidate c = buildCandidateLocked(r, *def->second, t);
      // Never-ask hides even a connected tool. An expired snooze already has the status
      // "candidate" here and so passes.
      if (!includeAll) {
        if (c.Status == "ignored" || c.NeverAsk) continue;
        if (c.Status == "snoozed" && c.SnoozedUntil && *c.SnoozedUntil > t) continue;
        // Connected tools are exempt from the minimum; with a minimum of 1.0 even their 0.95 would
        // otherwise drop them.
        if (!c.AlreadyConnected && c.Confidence < minOfferConfidence_) continue;
      }
      out.push_back(std::move(c));
    }
  }
  // Open candidates come first, then the higher confidence, then the name without regard to case.
  // The lock is already released, since out holds its own copies.
  std::sort(out.begin(), out.end(), [](const ToolCandidate& a, const ToolCandidate& b) {
    bool ac = a.Status == "candidate", bc = b.Status == "candidate";
    if (ac != bc) return ac;
    if (a.Confidence != b.Confidence) return a.Confidence > b.Confidence;
    return core::ToLower(a.DisplayName) < core::ToLower(b.DisplayName);
  });
  return out;
}

// Keeps the existing names in their order and appends the new ones. The existing list is screened
// too, so a denied name already in it is dropped, and of two spellings that differ in case the
// first stays.
std::vector<std::string> mergeActiveToolsSafe(const std::vector<std::string>& existing,
                                              const std::vector<std::string>& added) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&existing, &added}) {
    for (const auto& raw : *list) {
      std::string name(core::TrimSpace(raw));
      if (name.empty() || IsHardDenied(name).denied) continue;
      if (!seen.insert(core::ToLower(name)).second) continue;
      out.push_back(std::move(name));
    }
  }
  return out;
}

// Adds the display names of connected tools to the active tools of both harnesses; either pointer
// may be null. Tools that are ignored or marked never-ask are left out even when connected.
void Radar::RefreshHarnessTools(localengine::CompanyHarness* company,
                                localengine::UserHarness* user) {
  core::Time t = now();
  const CompiledCatalog& catalog = compiledToolCatalog();
  std::vector<std::string> names;
  {
    core::ReaderLock lock(mu_);
    for (const auto& [key, r] : records_) {
      if (isDeniedRecord(key, r)) continue;
      if (r.Status == "ignored" || r.NeverAsk) continue;
      // The set covers this run and the status covers tools connected in an earlier one, so either
      // is enough.
      if (!connectedTools_.count(r.ToolID) && r.Status != "connected") continue;
      auto def = catalog.byID.find(r.ToolID);
      if (def == catalog.byID.end()) continue;
      names.push_back(def->second->DisplayName);
    }
  }
  // The records come in the order of their keys; sorting by display name gives a steady order to
  // what is appended.
  std::sort(names.begin(), names.end());
  if (company) {
    company->ActiveTools = mergeActiveToolsSafe(company->ActiveTools, names);
    company->GeneratedAt = t;
  }
  if (user) {
    user->ActiveTools = mergeActiveToolsSafe(user->ActiveTools, names);
    user->GeneratedAt = t;
  }
}

// Clears the memory first, so the records are gone even when there is no store or its wipe fails.
// The permission for browser domains falls back to off.
core::Error Radar::WipeOnSignOut() {
  std::shared_ptr<StateStore> store;
  {
    core::WriterLock lock(mu_);
    records_.clear();
    connectedTools_.clear();
    allowBrowserDomainRadar_ = false;
    // The copy keeps the store alive and lets its wipe run after the lock is released.
    store = store_;
  }
  if (!store) return {};
  return store->WipeOnSignOut();
}

}  // namespace tessaron::toolradar

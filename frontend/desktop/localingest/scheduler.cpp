// The connector ingest scheduler: live sync and backfill of every registered source, with
// screening, dedup by content hash, edits, tombstones, watermarks and back-off.
//
// Locking: mu_ guards the registry, the watermarks and the policy. A step reads what it needs
// under the read lock, calls the adapter and the sink without any lock, and writes its result
// under the write lock, looking the watermark up again (it may have changed or gone). Saves run
// under the write lock so the file follows the order of the changes. Freshness is reported
// after the lock is released, so the callback may call back in.
#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

using namespace std::chrono_literals;

const core::Error ErrSourceNotRegistered = core::Error::New("localingest: source not registered");
const core::Error ErrSyncInProgress =
    core::Error::New("localingest: source sync already in progress");
const core::Error ErrSourceBlocked =
    core::Error::New("localingest: source blocked by O5 hard denylist");

namespace {

std::string trimmedLower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }
bool blank(std::string_view s) { return core::TrimSpace(s).empty(); }

// Uniform in [0, 1) from a generator seeded once with secure random bytes.
std::function<double()> defaultRandom() {
  struct State {
    std::mutex mu;
    std::mt19937_64 gen;
  };
  auto st = std::make_shared<State>();
  std::string seed = core::RandomBytes(8);
  uint64_t s = 0;
  for (char c : seed) s = (s << 8) | static_cast<unsigned char>(c);
  st->gen.seed(s);
  return [st]() {
    std::lock_guard<std::mutex> l(st->mu);
    return std::uniform_real_distribution<double>(0.0, 1.0)(st->gen);
  };
}

}  // namespace

// One token: holding it means a step of that source runs.
struct Scheduler::Lease {
  core::Mutex mu;
  core::CondVar cv;
  bool held TESSARON_GUARDED_BY(mu) = false;

  bool TryAcquire() {
    core::MutexLock l(mu);
    if (held) return false;
    held = true;
    return true;
  }
  bool Acquire(const core::Context& ctx) {
    core::ScopedOnDone wake(ctx, [this] {
      core::MutexLock l(mu);
      cv.NotifyAll();
    });
    core::MutexLock l(mu);
    while (held) {
      if (ctx.Done()) return false;
      cv.Wait(mu);
    }
    if (ctx.Done()) return false;
    held = true;
    return true;
  }
  void Release() {
    core::MutexLock l(mu);
    held = false;
    cv.NotifyAll();
  }
};

namespace {

template <typename L>
struct LeaseHold {
  L& lease;
  ~LeaseHold() { lease.Release(); }
};

}  // namespace

std::string dedupKey(std::string_view provider, std::string_view externalUID) {
  std::string key = trimmedLower(provider);
  key.push_back('\0');
  key.append(core::TrimSpace(externalUID));
  return key;
}

std::string ComputeContentHash(const IngestDocument& doc) {
  core::Sha256Stream h;
  auto part = [&h](std::string_view s) {
    h.Update(s);
    h.Update(std::string_view("\0", 1));
  };
  part(trimmedLower(doc.Provider));
  part(doc.ExternalUID);
  part(doc.Kind);
  part(doc.Title);
  part(doc.Body);
  part(doc.Sender);
  part(core::Join(doc.Recipients, ","));
  part(doc.Channel);
  if (doc.UpdatedAt != core::Time{}) part(core::FormatRFC3339Nano(doc.UpdatedAt));
  return h.FinishHex();
}

core::Result<std::shared_ptr<Scheduler>> NewScheduler(SchedulerConfig c) {
  if (!c.Sink) return core::Error::New("localingest: IndexSink is required");
  std::shared_ptr<Scheduler> s(new Scheduler());
  s->store_ = c.Store;
  s->sink_ = c.Sink;
  s->liveInterval_ = c.LiveInterval > 0s ? c.LiveInterval : Duration(30s);
  s->backfillInterval_ = c.BackfillInterval > 0s ? c.BackfillInterval : Duration(5s);
  s->livePageSize_ = c.LivePageSize > 0 ? c.LivePageSize : 50;
  s->backfillPageSize_ = c.BackfillPageSize > 0 ? c.BackfillPageSize : 50;
  s->backfillDepthYears_ = c.BackfillDepthYears > 0 ? std::min(c.BackfillDepthYears, 10) : 5;
  s->backoff_ = c.Backoff;
  if (c.Backoff.BaseDelay <= 0s && c.Backoff.MaxDelay <= 0s) s->backoff_ = {2s, 900s, 0.25};
  s->maxContentHashes_ = c.MaxContentHashes > 0 ? c.MaxContentHashes : 50000;
  s->clock_ = c.Clock != nullptr ? c.Clock : &core::SystemClock();
  s->randFloat64_ = c.RandFloat64 ? c.RandFloat64 : defaultRandom();
  s->onFreshness_ = c.OnFreshness;
  WatermarkMap loaded;
  if (s->store_) {
    auto got = s->store_->Load();
    if (!got.ok()) return got.error();
    loaded = std::move(*got);
  }
  core::WriterLock lock(s->mu_);
  s->sensitivity_ = c.Sensitivity;
  s->watermarks_ = std::move(loaded);
  return s;
}

Scheduler::~Scheduler() { Stop(); }

core::Error Scheduler::RegisterSource(std::shared_ptr<SourceAdapter> adapter) {
  if (!adapter) return core::Error::New("localingest: nil source adapter");
  std::string id(core::TrimSpace(adapter->SourceID()));
  std::string provider(core::TrimSpace(adapter->Provider()));
  if (id.empty() || provider.empty()) {
    return core::Error::New("localingest: source adapter requires non-empty SourceID and Provider");
  }
  if (matchesDeniedTokenExactOrHost(normalizeToken(provider)) ||
      matchesDeniedTokenExactOrHost(normalizeToken(id))) {
    return core::Error::WithCause(
        core::Format("%s: %s (%s)", ErrSourceBlocked.text(), id, provider), ErrSourceBlocked);
  }
  std::string kind = adapter->CursorKind();
  if (kind.empty()) kind = kCursorOpaque;
  core::Time now = clock_->Now();
  {
    core::WriterLock lock(mu_);
    auto it = sources_.find(id);
    if (it != sources_.end()) {
      it->second.adapter = adapter;
    } else {
      sources_[id] = RegisteredSource{adapter, std::make_shared<Lease>()};
    }
    auto w = watermarks_.find(id);
    if (w != watermarks_.end()) {
      w->second.Provider = provider;
      if (w->second.Live.Kind.empty()) w->second.Live.Kind = kind;
      if (w->second.Backfill.BackfillDepthYears <= 0) {
        w->second.Backfill.BackfillDepthYears = backfillDepthYears_;
      }
    } else {
      SourceWatermark m;
      m.SourceID = id;
      m.Provider = provider;
      m.Status = kStatusSynced;
      m.Live.Kind = kind;
      m.Backfill.BackfillDepthYears = backfillDepthYears_;
      m.UpdatedAt = now;
      watermarks_[id] = std::move(m);
    }
  }
  emitFreshness();
  return {};
}

void Scheduler::SetSensitivityPolicy(const localingest::SensitivityPolicy& policy) {
  core::WriterLock lock(mu_);
  sensitivity_ = policy;
}

localingest::SensitivityPolicy Scheduler::SensitivityPolicy() const {
  core::ReaderLock lock(mu_);
  return sensitivity_;
}

core::Error Scheduler::saveLocked(core::Time now) {
  if (!store_) return {};
  return store_->Save(watermarks_, now);
}

int64_t Scheduler::depthYears(const SourceWatermark& w) const {
  return w.Backfill.BackfillDepthYears > 0 ? w.Backfill.BackfillDepthYears : backfillDepthYears_;
}

core::Error Scheduler::PauseSource(const std::string& sourceID) {
  core::Time now = clock_->Now();
  core::Error err;
  {
    core::WriterLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    w->second.Paused = true;
    w->second.Status = kStatusPaused;
    w->second.UpdatedAt = now;
    err = saveLocked(now);
  }
  emitFreshness();
  return err;
}

core::Error Scheduler::ResumeSource(const std::string& sourceID) {
  core::Time now = clock_->Now();
  core::Error err;
  {
    core::WriterLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    SourceWatermark& m = w->second;
    m.Paused = false;
    if (m.ConsecutiveErrors > 0) {
      m.Status = kStatusError;
    } else if (m.Backfill.BackfillComplete) {
      m.Status = kStatusSynced;
    } else {
      m.Status = kStatusBackfilling;
    }
    m.UpdatedAt = now;
    err = saveLocked(now);
  }
  emitFreshness();
  return err;
}

void Scheduler::Start(const core::Context& ctx) {
  core::MutexLock lock(runMu_);
  if (loop_) return;
  loop_ = std::make_unique<core::Task>();
  loop_->Start(ctx, "localingest scheduler", [this](const core::Context& c) { loop(c); });
}

void Scheduler::Stop() {
  std::unique_ptr<core::Task> task;
  {
    core::MutexLock lock(runMu_);
    task = std::move(loop_);
  }
  if (task) task->Stop();
}

void Scheduler::loop(const core::Context& ctx) {
  // Two tickers on the scheduler's clock. A tick that falls due while a step runs is delivered
  // once when the step ends; further missed ticks are dropped, as a ticker's are.
  core::Time start = clock_->Now();
  core::Time nextLive = start + liveInterval_;
  core::Time nextBackfill = start + backfillInterval_;
  auto advance = [](core::Time& next, Duration every, core::Time now) {
    next += every;
    if (next <= now) next = now + every;
  };
  tickLiveAll(ctx);
  while (!ctx.Done()) {
    core::Time now = clock_->Now();
    core::Time due = std::min(nextLive, nextBackfill);
    if (now < due) {
      if (clock_->Sleep(ctx, due - now)) return;
      continue;
    }
    if (now >= nextLive) {
      advance(nextLive, liveInterval_, now);
      tickLiveAll(ctx);
    } else {
      advance(nextBackfill, backfillInterval_, now);
      if (hasDueLiveSync()) {
        tickLiveAll(ctx);
      } else {
        tickBackfillOne(ctx);
      }
    }
  }
}

bool Scheduler::hasDueLiveSync() const {
  core::Time now = clock_->Now();
  core::ReaderLock lock(mu_);
  for (const auto& [id, src] : sources_) {
    auto w = watermarks_.find(id);
    if (w == watermarks_.end()) continue;
    const SourceWatermark& m = w->second;
    if (m.Paused) continue;
    if (m.NextRetryAt != core::Time{} && m.NextRetryAt > now) continue;
    if (m.Live.LastSyncAt == core::Time{} || now - m.Live.LastSyncAt >= liveInterval_) return true;
  }
  return false;
}

std::vector<std::string> Scheduler::sortedSourceIDs() const {
  std::vector<std::string> ids;
  ids.reserve(sources_.size());
  for (const auto& [id, src] : sources_) ids.push_back(id);  // a std::map: ascending
  return ids;
}

void Scheduler::tickLiveAll(const core::Context& ctx) {
  std::vector<std::string> ids;
  {
    core::ReaderLock lock(mu_);
    ids = sortedSourceIDs();
  }
  for (const std::string& id : ids) {
    if (ctx.Done()) return;
    (void)syncLive(ctx, id, false);  // the failure is in the watermark already
  }
}

void Scheduler::tickBackfillOne(const core::Context& ctx) {
  core::Time now = clock_->Now();
  std::string chosen;
  {
    core::ReaderLock lock(mu_);
    bool found = false;
    core::Time earliest{};
    for (const std::string& id : sortedSourceIDs()) {
      auto w = watermarks_.find(id);
      if (w == watermarks_.end()) continue;
      const SourceWatermark& m = w->second;
      if (m.Paused || m.Backfill.BackfillComplete) continue;
      if (m.NextRetryAt != core::Time{} && m.NextRetryAt > now) continue;
      // Only after a live sync, and only while the next one is not due.
      if (m.Live.LastSyncAt == core::Time{} || now - m.Live.LastSyncAt >= liveInterval_) continue;
      if (!found || m.Backfill.LastStepAt < earliest) {
        found = true;
        chosen = id;
        earliest = m.Backfill.LastStepAt;
      }
    }
    if (!found) return;
  }
  (void)stepBackfill(ctx, chosen, false);
}

core::Result<Scheduler::RegisteredSource> Scheduler::lookupSource(
    const std::string& sourceID) const {
  core::ReaderLock lock(mu_);
  auto it = sources_.find(sourceID);
  if (it == sources_.end()) return ErrSourceNotRegistered;
  return it->second;
}

core::Error Scheduler::acquireSourceLease(const core::Context& ctx, Lease& lease,
                                          bool forced) const {
  bool got = forced ? lease.Acquire(ctx) : lease.TryAcquire();
  if (got) return {};
  if (ctx.Done()) return ctx.Err();
  return ErrSyncInProgress;
}

core::Error Scheduler::SyncLiveNow(const core::Context& ctx, const std::string& sourceID) {
  return syncLive(ctx, sourceID, true);
}

core::Error Scheduler::StepBackfillNow(const core::Context& ctx, const std::string& sourceID) {
  return stepBackfill(ctx, sourceID, true);
}

core::Error Scheduler::syncLive(const core::Context& ctx, const std::string& sourceID,
                                bool forced) {
  auto src = lookupSource(sourceID);
  if (!src.ok()) return src.error();
  if (auto err = acquireSourceLease(ctx, *src->lease, forced)) return err;
  LeaseHold<Lease> hold{*src->lease};
  core::Time now = clock_->Now();
  LiveCursor cursor;
  {
    core::ReaderLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    if (w->second.Paused) return {};
    if (!forced && w->second.NextRetryAt > now) return {};
    cursor = w->second.Live;
  }
  auto page = src->adapter->FetchLive(ctx, cursor, livePageSize_);
  if (!page.ok()) return handleFetchError(sourceID, page.error());
  return applyPage(ctx, sourceID, PageKind::kLive, *page);
}

core::Error Scheduler::stepBackfill(const core::Context& ctx, const std::string& sourceID,
                                    bool forced) {
  auto src = lookupSource(sourceID);
  if (!src.ok()) return src.error();
  if (auto err = acquireSourceLease(ctx, *src->lease, forced)) return err;
  LeaseHold<Lease> hold{*src->lease};
  core::Time now = clock_->Now();
  BackfillCursor cursor;
  core::Time cutoff;
  {
    core::ReaderLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    const SourceWatermark& m = w->second;
    if (m.Paused || m.Backfill.BackfillComplete) return {};
    if (!forced && m.NextRetryAt > now) return {};
    core::Time anchor =
        m.Backfill.NewestIndexedAt != core::Time{} ? m.Backfill.NewestIndexedAt : now;
    cutoff = yearsBefore(anchor, depthYears(m));
    cursor = m.Backfill;
  }
  auto page = src->adapter->FetchBackfill(ctx, cursor, cutoff, backfillPageSize_);
  if (!page.ok()) return handleFetchError(sourceID, page.error());
  return applyPage(ctx, sourceID, PageKind::kBackfill, *page);
}

core::Error Scheduler::applyPage(const core::Context& ctx, const std::string& sourceID,
                                 PageKind kind, const PageResult& page) {
  core::Time now = clock_->Now();
  localingest::SensitivityPolicy policy;
  std::string provider;
  int64_t epoch = 0;
  // The known hashes of the keys this page carries: all the page can ask about.
  std::map<std::string, std::string> known;
  {
    core::ReaderLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    policy = sensitivity_;
    provider = w->second.Provider;
    epoch = w->second.Live.TombstoneEpoch;
    for (const IngestDocument& d : page.Documents) {
      std::string key = dedupKey(blank(d.Provider) ? provider : d.Provider, d.ExternalUID);
      auto h = w->second.ContentHashes.find(key);
      if (h != w->second.ContentHashes.end()) known.emplace(key, h->second);
    }
  }

  std::vector<IngestDocument> upserts;
  std::vector<Tombstone> tombstones;
  std::map<std::string, std::string> pageHashes;
  std::vector<std::string> pageOrder;  // the page's keys in the order first recorded
  std::set<std::string> removed;
  core::Time oldest{}, newest{};
  int64_t filtered = 0, deduped = 0, superseded = 0, newDocs = 0, attachments = 0;
  bool epochRaised = false;
  int64_t pageEpoch = epoch;
  auto takeEpoch = [&] {
    if (!epochRaised) {
      epochRaised = true;
      pageEpoch = epoch + 1;
    }
    return pageEpoch;
  };
  auto widen = [&](core::Time t) {
    if (t == core::Time{}) return;
    if (oldest == core::Time{} || t < oldest) oldest = t;
    if (newest == core::Time{} || t > newest) newest = t;
  };

  for (IngestDocument doc : page.Documents) {
    if (blank(doc.SourceID)) doc.SourceID = sourceID;
    if (blank(doc.Provider)) doc.Provider = provider;
    if (blank(doc.ExternalUID)) continue;
    std::string key = dedupKey(doc.Provider, doc.ExternalUID);
    if (doc.Deleted) {
      Tombstone t;
      t.SourceID = doc.SourceID;
      t.Provider = doc.Provider;
      t.ExternalUID = doc.ExternalUID;
      t.DeletedAt = doc.UpdatedAt != core::Time{} ? doc.UpdatedAt : now;
      t.TombstoneEpoch = takeEpoch();
      t.Reason = kDefaultTombstoneReason;
      removed.insert(key);
      pageHashes.erase(key);
      known.erase(key);
      tombstones.push_back(std::move(t));
      continue;
    }
    if (!ScreenDocument(policy, doc).allowed) {
      ++filtered;
      continue;
    }
    if (blank(doc.ContentHash)) doc.ContentHash = ComputeContentHash(doc);
    widen(doc.OccurredAt);
    const std::string* previous = nullptr;
    if (auto p = pageHashes.find(key); p != pageHashes.end()) {
      previous = &p->second;
    } else if (auto k = known.find(key); k != known.end()) {
      previous = &k->second;
    }
    if (previous != nullptr && *previous == doc.ContentHash) {
      ++deduped;
      continue;
    }
    if (previous != nullptr) {
      doc.IsEdit = true;
      doc.SupersedesHash = *previous;
      ++superseded;
    } else {
      ++newDocs;
      if (doc.AttachmentCount > 0) attachments += doc.AttachmentCount;
    }
    auto [slot, inserted] = pageHashes.insert_or_assign(key, doc.ContentHash);
    if (inserted) pageOrder.push_back(key);
    upserts.push_back(std::move(doc));
  }

  for (Tombstone t : page.Tombstones) {
    if (blank(t.SourceID)) t.SourceID = sourceID;
    if (blank(t.Provider)) t.Provider = provider;
    if (blank(t.ExternalUID)) continue;
    t.DeletedAt = t.DeletedAt == core::Time{} ? now : t.DeletedAt;
    if (t.TombstoneEpoch == 0) t.TombstoneEpoch = takeEpoch();
    if (t.Reason.empty()) t.Reason = kDefaultTombstoneReason;
    removed.insert(dedupKey(t.Provider, t.ExternalUID));
    tombstones.push_back(std::move(t));
  }
  widen(page.OldestSeenAt);
  widen(page.NewestSeenAt);

  if (!upserts.empty()) {
    auto stats = sink_->UpsertDocuments(ctx, upserts);
    if (!stats.ok()) {
      return handleFetchError(
          sourceID, AsError(TransientError{0, 0s, "index sink upsert failed", stats.error()}));
    }
  }
  if (!tombstones.empty()) {
    if (core::Error err = sink_->ApplyTombstones(ctx, tombstones)) {
      return handleFetchError(sourceID,
                              AsError(TransientError{0, 0s, "index sink tombstone failed", err}));
    }
  }

  core::Error saveErr;
  {
    core::WriterLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w == watermarks_.end()) return ErrSourceNotRegistered;
    SourceWatermark& m = w->second;
    // A removed key leaves the order with its hash: were it kept, an item that comes back would
    // be listed twice, and the older entry's eviction would forget the live hash.
    for (const std::string& key : removed) m.ContentHashes.erase(key);
    if (!removed.empty()) {
      std::erase_if(m.HashOrder, [&](const std::string& key) { return removed.count(key) > 0; });
    }
    for (const std::string& key : pageOrder) {
      auto h = pageHashes.find(key);
      if (h == pageHashes.end()) continue;  // deleted later in the page
      auto [slot, inserted] = m.ContentHashes.insert_or_assign(key, h->second);
      if (inserted) m.HashOrder.push_back(key);
    }
    // Oldest first; a key no longer hashed (a file written before removals left the order)
    // goes from the order without counting against the cap.
    size_t cut = 0;
    while (m.ContentHashes.size() > static_cast<size_t>(maxContentHashes_) &&
           cut < m.HashOrder.size()) {
      m.ContentHashes.erase(m.HashOrder[cut]);
      ++cut;
    }
    m.HashOrder.erase(m.HashOrder.begin(), m.HashOrder.begin() + static_cast<ptrdiff_t>(cut));
    m.FilteredCount += filtered;
    m.DedupedCount += deduped;
    m.SupersededCount += superseded;
    m.TombstoneCount += static_cast<int64_t>(tombstones.size());
    m.Backfill.TotalDocs += newDocs;
    m.Backfill.TotalAttachments += attachments;
    if (epochRaised) m.Live.TombstoneEpoch = pageEpoch;
    if (oldest != core::Time{} &&
        (m.Backfill.OldestIndexedAt == core::Time{} || oldest < m.Backfill.OldestIndexedAt)) {
      m.Backfill.OldestIndexedAt = oldest;
    }
    if (newest != core::Time{} &&
        (m.Backfill.NewestIndexedAt == core::Time{} || newest > m.Backfill.NewestIndexedAt)) {
      m.Backfill.NewestIndexedAt = newest;
    }
    if (kind == PageKind::kLive) {
      if (!page.NextCursor.empty()) m.Live.Position = page.NextCursor;
      if (!page.NextETag.empty()) m.Live.ETag = page.NextETag;
      m.Live.LastSyncAt = now;
      m.Live.DeltaCount += static_cast<int64_t>(upserts.size());
    } else {
      if (!page.NextCursor.empty()) m.Backfill.Position = page.NextCursor;
      m.Backfill.LastStepAt = now;
      if (page.ReachedOldest || !page.HasMore) {
        m.Backfill.BackfillComplete = true;
      } else if (m.Backfill.OldestIndexedAt != core::Time{}) {
        core::Time anchor =
            m.Backfill.NewestIndexedAt != core::Time{} ? m.Backfill.NewestIndexedAt : now;
        if (!(m.Backfill.OldestIndexedAt > yearsBefore(anchor, depthYears(m)))) {
          m.Backfill.BackfillComplete = true;
        }
      }
    }
    m.ConsecutiveErrors = 0;
    m.NextRetryAt = core::Time{};
    m.LastError.clear();
    m.UpdatedAt = now;
    if (m.Paused) {
      m.Status = kStatusPaused;
    } else if (m.Backfill.BackfillComplete ||
               (kind == PageKind::kLive && m.Backfill.LastStepAt == core::Time{})) {
      m.Status = kStatusSynced;
    } else {
      m.Status = kStatusBackfilling;
    }
    saveErr = saveLocked(now);
  }
  emitFreshness();
  return saveErr;
}

core::Error Scheduler::handleFetchError(const std::string& sourceID, const core::Error& err) {
  core::Time now = clock_->Now();
  FetchErrorClass cls = classifyFetchError(err);
  double r = randFloat64_();
  bool existed = false;
  {
    core::WriterLock lock(mu_);
    auto w = watermarks_.find(sourceID);
    if (w != watermarks_.end()) {
      existed = true;
      SourceWatermark& m = w->second;
      ++m.ConsecutiveErrors;
      m.NextRetryAt = now + ComputeBackoff(m.ConsecutiveErrors, cls.retryAfter, backoff_, r);
      m.Status = cls.status;
      m.LastError = cls.message;
      m.UpdatedAt = now;
      (void)saveLocked(now);  // the next successful save writes it
    }
  }
  if (existed) emitFreshness();
  return err;
}

localingest::FreshnessSnapshot Scheduler::FreshnessSnapshot() const {
  core::Time now = clock_->Now();
  core::ReaderLock lock(mu_);
  return buildFreshnessSnapshot(watermarks_, now);
}

void Scheduler::emitFreshness() const {
  if (!onFreshness_) return;
  onFreshness_(FreshnessSnapshot());
}

core::Error Scheduler::WipeOnSignOut() {
  Stop();
  {
    core::WriterLock lock(mu_);
    watermarks_.clear();
    sources_.clear();
  }
  core::Error err;
  if (store_) err = store_->WipeOnSignOut();
  emitFreshness();
  return err;
}

}  // namespace tessaron::localingest

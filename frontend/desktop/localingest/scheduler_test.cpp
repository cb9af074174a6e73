// The scheduler with a scripted adapter, a recording sink, a manual clock and a fixed random
// source.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localingest {

class SchedulerTestPeer {
 public:
  explicit SchedulerTestPeer(Scheduler& s) : s_(s) {}
  void tickBackfillOne() { s_.tickBackfillOne(core::Context()); }
  bool hasDueLiveSync() { return s_.hasDueLiveSync(); }
  core::Error syncLive(const std::string& id, bool forced) {
    return s_.syncLive(core::Context(), id, forced);
  }
  SourceWatermark watermark(const std::string& id) {
    core::ReaderLock lock(s_.mu_);
    return s_.watermarks_.at(id);
  }

 private:
  Scheduler& s_;
};

namespace {

using namespace std::chrono_literals;

const core::Time kStart = core::FromUnixSeconds(1'800'000'000);

// A gate a fetch can wait at; the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool entered = false;
  void Pass(const core::Context& ctx) {
    std::unique_lock<std::mutex> l(mu);
    entered = true;
    cv.notify_all();
    while (closed && !ctx.Done()) cv.wait_for(l, 10ms);
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu);
    closed = false;
    cv.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 10s, [&] { return entered; });
  }
};

class ScriptedAdapter : public SourceAdapter {
 public:
  ScriptedAdapter(std::string id = "mail", std::string provider = "gmail")
      : id_(std::move(id)), provider_(std::move(provider)) {}
  std::string SourceID() const override { return id_; }
  std::string Provider() const override { return provider_; }
  std::string CursorKind() const override { return "history_id"; }

  core::Result<PageResult> FetchLive(const core::Context& ctx, const LiveCursor& c,
                                     int pageSize) override {
    liveGate.Pass(ctx);
    std::lock_guard<std::mutex> l(mu);
    liveCursors.push_back(c.Position);
    livePageSizes.push_back(pageSize);
    return pop(live);
  }
  core::Result<PageResult> FetchBackfill(const core::Context& ctx, const BackfillCursor& c,
                                         core::Time cutoff, int) override {
    backfillGate.Pass(ctx);
    std::lock_guard<std::mutex> l(mu);
    backfillCursors.push_back(c.Position);
    cutoffs.push_back(cutoff);
    return pop(backfill);
  }
  size_t liveCalls() {
    std::lock_guard<std::mutex> l(mu);
    return liveCursors.size();
  }
  size_t backfillCalls() {
    std::lock_guard<std::mutex> l(mu);
    return backfillCursors.size();
  }

  std::mutex mu;
  std::deque<core::Result<PageResult>> live, backfill;  // an empty queue gives an empty page
  std::vector<std::string> liveCursors, backfillCursors;
  std::vector<int> livePageSizes;
  std::vector<core::Time> cutoffs;
  Gate liveGate, backfillGate;

 private:
  static core::Result<PageResult> pop(std::deque<core::Result<PageResult>>& q) {
    if (q.empty()) return PageResult{};
    auto r = std::move(q.front());
    q.pop_front();
    return r;
  }
  std::string id_, provider_;
};

class RecordingSink : public IndexSink {
 public:
  core::Result<UpsertStats> UpsertDocuments(const core::Context&,
                                            const std::vector<IngestDocument>& docs) override {
    std::lock_guard<std::mutex> l(mu);
    if (failUpsert) return core::Error::New("disk full");
    upserts.push_back(docs);
    return UpsertStats{static_cast<int64_t>(docs.size()), 0};
  }
  core::Error ApplyTombstones(const core::Context&, const std::vector<Tombstone>& t) override {
    std::lock_guard<std::mutex> l(mu);
    if (failTombstones) return core::Error::New("locked");
    tombstones.push_back(t);
    return {};
  }
  std::mutex mu;
  bool failUpsert = false, failTombstones = false;
  std::vector<std::vector<IngestDocument>> upserts;
  std::vector<std::vector<Tombstone>> tombstones;
};

IngestDocument item(const std::string& uid, const std::string& title = "t") {
  IngestDocument d;
  d.ExternalUID = uid;
  d.Kind = "mail";
  d.Title = title;
  d.Sender = "ana@example.com";
  return d;
}

PageResult page(std::vector<IngestDocument> docs, std::vector<Tombstone> tombs = {}) {
  PageResult p;
  p.Documents = std::move(docs);
  p.Tombstones = std::move(tombs);
  return p;
}

struct Fixture {
  core::ManualClock clock{kStart};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ScriptedAdapter> adapter = std::make_shared<ScriptedAdapter>();
  std::shared_ptr<Scheduler> s;
  std::mutex mu;
  std::vector<FreshnessSnapshot> reports;

  explicit Fixture(std::function<void(SchedulerConfig&)> tune = nullptr) {
    SchedulerConfig c;
    c.Sink = sink;
    c.Clock = &clock;
    c.RandFloat64 = [] { return 0.5; };
    c.OnFreshness = [this](const FreshnessSnapshot& snap) {
      std::lock_guard<std::mutex> l(mu);
      reports.push_back(snap);
    };
    if (tune) tune(c);
    auto made = NewScheduler(c);
    EXPECT_TRUE(made.ok()) << made.error().text();
    s = *made;
  }
  void Register() { EXPECT_FALSE(s->RegisterSource(adapter)); }
  SourceFreshness Source(const std::string& id = "mail") {
    FreshnessSnapshot snap = s->FreshnessSnapshot();
    for (const auto& f : *snap.Sources) {
      if (f.SourceID == id) return f;
    }
    ADD_FAILURE() << "no source " << id;
    return {};
  }
  SourceWatermark Watermark(const std::string& id = "mail") {
    return SchedulerTestPeer(*s).watermark(id);
  }
  size_t Reports() {
    std::lock_guard<std::mutex> l(mu);
    return reports.size();
  }
};

TEST(Scheduler, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> run;
  };
  const Case cases[] = {
      {"a source on the deny list is refused and nothing is registered",
       [](Fixture& f) {
         auto bank = std::make_shared<ScriptedAdapter>("acct", " Chase ");
         core::Error err = f.s->RegisterSource(bank);
         ASSERT_TRUE(core::Is(err, ErrSourceBlocked));
         EXPECT_EQ(err.text(), "localingest: source blocked by O5 hard denylist: acct (Chase)");
         auto vault = std::make_shared<ScriptedAdapter>("my-lockbox", "notes");
         EXPECT_TRUE(core::Is(f.s->RegisterSource(vault), ErrSourceBlocked));
         EXPECT_TRUE(f.s->FreshnessSnapshot().Sources->empty());
         EXPECT_TRUE(core::Is(f.s->SyncLiveNow(core::Context(), "acct"), ErrSourceNotRegistered));
       }},
      {"the same content twice goes to the sink once",
       [](Fixture& f) {
         f.Register();
         f.adapter->live = {page({item("m1")}), page({item("m1")})};
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.sink->upserts.size(), 1u);
         EXPECT_EQ(f.Source().TotalDocs, 1);
         EXPECT_EQ(f.Watermark().DedupedCount, 1);
         EXPECT_EQ(f.Source().LiveDeltaCount, 1);
       }},
      {"a changed title is an edit of the earlier hash",
       [](Fixture& f) {
         f.Register();
         f.adapter->live = {page({item("m1", "draft")}), page({item("m1", "final")})};
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         ASSERT_EQ(f.sink->upserts.size(), 2u);
         const IngestDocument& first = f.sink->upserts[0][0];
         const IngestDocument& edit = f.sink->upserts[1][0];
         EXPECT_FALSE(first.IsEdit);
         EXPECT_EQ(first.SourceID, "mail");
         EXPECT_EQ(first.Provider, "gmail");
         EXPECT_EQ(first.ContentHash, ComputeContentHash(first));
         EXPECT_TRUE(edit.IsEdit);
         EXPECT_EQ(edit.SupersedesHash, first.ContentHash);
         EXPECT_EQ(f.Source().SupersededCount, 1);
         EXPECT_EQ(f.Source().TotalDocs, 1);
       }},
      {"two versions in one page: new, then an edit of it",
       [](Fixture& f) {
         f.Register();
         f.adapter->live = {page({item("m1", "a"), item("m1", "b")})};
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         ASSERT_EQ(f.sink->upserts.size(), 1u);
         ASSERT_EQ(f.sink->upserts[0].size(), 2u);
         EXPECT_FALSE(f.sink->upserts[0][0].IsEdit);
         EXPECT_EQ(f.sink->upserts[0][1].SupersedesHash, f.sink->upserts[0][0].ContentHash);
         EXPECT_EQ(f.Watermark().ContentHashes.at(dedupKey("gmail", "m1")),
                   f.sink->upserts[0][1].ContentHash);
       }},
      {"tombstones without an epoch share one new epoch; their own epochs leave it",
       [](Fixture& f) {
         f.Register();
         IngestDocument gone = item("m1");
         gone.Deleted = true;
         gone.UpdatedAt = kStart - 1h;
         Tombstone t;
         t.ExternalUID = "m2";
         Tombstone own = t;
         own.ExternalUID = "m3";
         own.TombstoneEpoch = 7;
         own.Reason = "moved";
         f.adapter->live = {page({gone}, {t}), page({}, {own})};
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         ASSERT_EQ(f.sink->tombstones.size(), 1u);
         const auto& sent = f.sink->tombstones[0];
         ASSERT_EQ(sent.size(), 2u);
         EXPECT_EQ(sent[0].TombstoneEpoch, 1);
         EXPECT_EQ(sent[1].TombstoneEpoch, 1);
         EXPECT_EQ(sent[0].DeletedAt, kStart - 1h);
         EXPECT_EQ(sent[1].DeletedAt, kStart);
         EXPECT_EQ(sent[1].Reason, "deleted_at_source");
         EXPECT_EQ(sent[1].Provider, "gmail");
         EXPECT_EQ(f.Watermark().Live.TombstoneEpoch, 1);
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.sink->tombstones[1][0].TombstoneEpoch, 7);
         EXPECT_EQ(f.sink->tombstones[1][0].Reason, "moved");
         EXPECT_EQ(f.Watermark().Live.TombstoneEpoch, 1);
         EXPECT_EQ(f.Source().TombstoneCount, 3);
       }},
      {"a deletion forgets the hash, so the item comes back as new",
       [](Fixture& f) {
         f.Register();
         IngestDocument gone = item("m1");
         gone.Deleted = true;
         f.adapter->live = {page({item("m1")}), page({gone}), page({item("m1")})};
         for (int i = 0; i < 3; ++i) ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.Source().TotalDocs, 2);
       }},
      {"no sink call without anything to send",
       [](Fixture& f) {
         f.Register();
         Tombstone t;
         t.ExternalUID = "m9";
         IngestDocument bank = item("m2");
         bank.Sender = "alerts@chase.com";
         IngestDocument noID = item("  ");
         f.adapter->live = {page({}, {t}), page({item("m1")}), page({bank, noID})};
         for (int i = 0; i < 3; ++i) ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.sink->upserts.size(), 1u);
         EXPECT_EQ(f.sink->tombstones.size(), 1u);
         EXPECT_EQ(f.Source().FilteredCount, 1);
       }},
      {"a page that says no more completes the backfill at 100",
       [](Fixture& f) {
         f.Register();
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         IngestDocument recent = item("m1");
         recent.OccurredAt = kStart;
         PageResult more = page({recent});
         more.HasMore = true;
         more.NextCursor = "older-1";
         more.OldestSeenAt = kStart - 24h * 365;
         f.adapter->backfill = {more, page({})};
         ASSERT_FALSE(f.s->StepBackfillNow(core::Context(), "mail"));
         EXPECT_EQ(f.Source().Status, kStatusBackfilling);
         EXPECT_NEAR(f.Source().BackfillProgressPct, 20, 0.1);
         EXPECT_EQ(f.Source().BackfillCursor, "older-1");
         ASSERT_FALSE(f.s->StepBackfillNow(core::Context(), "mail"));
         EXPECT_EQ(f.adapter->backfillCursors.back(), "older-1");
         EXPECT_EQ(f.adapter->cutoffs.back(), yearsBefore(kStart, 5));
         SourceFreshness done = f.Source();
         EXPECT_TRUE(done.BackfillComplete);
         EXPECT_EQ(done.Status, kStatusSynced);
         EXPECT_EQ(done.BackfillProgressPct, 100);
         ASSERT_FALSE(f.s->StepBackfillNow(core::Context(), "mail"));
         EXPECT_EQ(f.adapter->backfillCalls(), 2u) << "a complete backfill is not fetched";
       }},
      {"an oldest time past the depth completes the backfill",
       [](Fixture& f) {
         f.Register();
         PageResult deep = page({});
         deep.HasMore = true;
         deep.OldestSeenAt = yearsBefore(kStart, 6);
         deep.NewestSeenAt = kStart;
         f.adapter->backfill = {deep};
         ASSERT_FALSE(f.s->StepBackfillNow(core::Context(), "mail"));
         EXPECT_TRUE(f.Source().BackfillComplete);
       }},
      {"no backfill before a live sync",
       [](Fixture& f) {
         f.Register();
         SchedulerTestPeer peer(*f.s);
         EXPECT_TRUE(peer.hasDueLiveSync());
         peer.tickBackfillOne();
         EXPECT_EQ(f.adapter->backfillCalls(), 0u);
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_FALSE(peer.hasDueLiveSync());
         f.clock.Advance(5s);
         peer.tickBackfillOne();
         EXPECT_EQ(f.adapter->backfillCalls(), 1u);
         f.clock.Advance(25s);
         EXPECT_TRUE(peer.hasDueLiveSync());
         peer.tickBackfillOne();
         EXPECT_EQ(f.adapter->backfillCalls(), 1u) << "a due live sync comes first";
       }},
      {"a failed fetch backs off; the loop skips it, a forced step does not",
       [](Fixture& f) {
         f.Register();
         f.adapter->live = {core::Result<PageResult>(AsError(RateLimitError{429, 10s, ""}))};
         core::Error err = f.s->SyncLiveNow(core::Context(), "mail");
         ASSERT_TRUE(err);
         SourceFreshness limited = f.Source();
         EXPECT_EQ(limited.Status, kStatusRateLimited);
         EXPECT_EQ(limited.ConsecutiveErrors, 1);
         EXPECT_EQ(limited.NextRetryAt, kStart + 10s);
         EXPECT_EQ(limited.LastError, "Provider rate limit reached; honoring Retry-After.");
         EXPECT_FALSE(SchedulerTestPeer(*f.s).hasDueLiveSync());
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.adapter->liveCalls(), 2u);
         SourceFreshness ok = f.Source();
         EXPECT_EQ(ok.Status, kStatusSynced);
         EXPECT_EQ(ok.ConsecutiveErrors, 0);
         EXPECT_FALSE(ok.NextRetryAt.has_value());
         EXPECT_EQ(ok.LastError, "");
       }},
      {"a failed upsert records nothing of the page; a failed tombstone keeps the upserts",
       [](Fixture& f) {
         f.Register();
         PageResult p = page({item("m1")});
         p.NextCursor = "c1";
         f.adapter->live = {p, p};
         f.sink->failUpsert = true;
         core::Error err = f.s->SyncLiveNow(core::Context(), "mail");
         EXPECT_EQ(err.text(), "index sink upsert failed");
         SourceWatermark w = f.Watermark();
         EXPECT_TRUE(w.ContentHashes.empty());
         EXPECT_EQ(w.Live.Position, "");
         EXPECT_EQ(w.Status, kStatusError);
         EXPECT_EQ(w.LastError, "Temporary provider sync failure; retrying with backoff.");
         EXPECT_EQ(w.NextRetryAt, kStart + 2s);
         f.sink->failUpsert = false;
         Tombstone t;
         t.ExternalUID = "m0";
         f.adapter->live = {page({item("m1")}, {t})};
         f.sink->failTombstones = true;
         EXPECT_EQ(f.s->SyncLiveNow(core::Context(), "mail").text(), "index sink tombstone failed");
         EXPECT_EQ(f.sink->upserts.size(), 1u);
         EXPECT_EQ(f.Watermark().ConsecutiveErrors, 2);
         EXPECT_EQ(f.Watermark().NextRetryAt, kStart + 4s);
       }},
      {"pause and resume",
       [](Fixture& f) {
         f.Register();
         ASSERT_FALSE(f.s->PauseSource("mail"));
         EXPECT_EQ(f.Source().Status, kStatusPaused);
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         EXPECT_EQ(f.adapter->liveCalls(), 0u) << "a paused source is not fetched";
         ASSERT_FALSE(f.s->ResumeSource("mail"));
         EXPECT_EQ(f.Source().Status, kStatusBackfilling);
         EXPECT_TRUE(core::Is(f.s->PauseSource("nope"), ErrSourceNotRegistered));
         EXPECT_TRUE(core::Is(f.s->ResumeSource("nope"), ErrSourceNotRegistered));
         f.adapter->live = {core::Result<PageResult>(core::Error::New("down"))};
         (void)f.s->SyncLiveNow(core::Context(), "mail");
         ASSERT_FALSE(f.s->PauseSource("mail"));
         ASSERT_FALSE(f.s->ResumeSource("mail"));
         EXPECT_EQ(f.Source().Status, kStatusError);
       }},
      {"freshness follows every change and may call back in",
       [](Fixture& f) {
         std::atomic<int> inner{0};
         // The callback reads the scheduler: it would deadlock if the lock were still held.
         f.s = *NewScheduler([&] {
           SchedulerConfig c;
           c.Sink = f.sink;
           c.Clock = &f.clock;
           c.OnFreshness = [&](const FreshnessSnapshot&) {
             inner += static_cast<int>(f.s->FreshnessSnapshot().Sources->size());
           };
           return c;
         }());
         f.Register();
         f.adapter->live = {page({item("m1")}), core::Result<PageResult>(core::Error::New("down"))};
         ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
         (void)f.s->SyncLiveNow(core::Context(), "mail");
         ASSERT_FALSE(f.s->PauseSource("mail"));
         ASSERT_FALSE(f.s->ResumeSource("mail"));
         EXPECT_EQ(inner.load(), 5);  // registration, page, failure, pause, resume
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.run(f);
  }
}

TEST(Scheduler, HashRingKeepsTheNewestFiftyThousand) {
  for (int n : {50000, 50001}) {
    SCOPED_TRACE(n);
    Fixture f;
    f.Register();
    std::vector<IngestDocument> docs;
    for (int i = 0; i < n; ++i) docs.push_back(item("m" + std::to_string(i)));
    f.adapter->live = {page(docs), page({item("m0")}), page({item("m49999")})};
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
    SourceWatermark w = f.Watermark();
    EXPECT_EQ(w.HashOrder.size(), 50000u);
    EXPECT_EQ(w.ContentHashes.size(), 50000u);
    // With 50,001 the oldest (m0) was forgotten and counts as new again; a recent one is
    // still known.
    EXPECT_EQ(w.Backfill.TotalDocs, n == 50000 ? 50000 : 50002);
    EXPECT_EQ(w.DedupedCount, n == 50000 ? 2 : 1);
  }
}

TEST(Scheduler, AnItemBackAfterItsTombstoneHasOneEntryInTheRing) {
  Fixture f([](SchedulerConfig& c) { c.MaxContentHashes = 3; });
  f.Register();
  Tombstone t;
  t.ExternalUID = "m1";
  f.adapter->live = {page({item("m1")}), page({}, {t}), page({item("m1")}),
                     page({item("m2"), item("m3")}), page({item("m1")})};
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
  const std::string m1 = dedupKey("gmail", "m1");
  SourceWatermark w = f.Watermark();
  EXPECT_EQ(w.HashOrder,
            (std::vector<std::string>{m1, dedupKey("gmail", "m2"), dedupKey("gmail", "m3")}));
  EXPECT_EQ(w.ContentHashes.size(), 3u);
  // Passing the cap evicted nothing live: the item is known and not sent again.
  ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
  EXPECT_EQ(f.sink->upserts.size(), 3u);
  EXPECT_EQ(f.Watermark().DedupedCount, 1);
}

TEST(Scheduler, ConfigurationDefaultsAndLoadedWatermarks) {
  EXPECT_EQ(NewScheduler({}).error().text(), "localingest: IndexSink is required");

  testing::TempHome home;
  auto store = NewWatermarkStore(home.work().string(), "t", "s");
  ASSERT_TRUE(store.ok());
  SourceWatermark old;
  old.SourceID = "drive";
  old.Provider = "gdrive";
  old.Status = kStatusSynced;
  ASSERT_FALSE((*store)->Save({{"drive", old}}, kStart));

  Fixture f([&](SchedulerConfig& c) {
    c.Store = *store;
    c.BackfillDepthYears = 40;
  });
  ASSERT_EQ(f.s->FreshnessSnapshot().Sources->size(), 1u) << "kept though not registered";
  f.Register();
  ASSERT_FALSE(f.s->SyncLiveNow(core::Context(), "mail"));
  EXPECT_EQ(f.adapter->livePageSizes.at(0), 50);
  SourceWatermark w = f.Watermark();
  EXPECT_EQ(w.Live.Kind, "history_id");
  EXPECT_EQ(w.Backfill.BackfillDepthYears, 10) << "the depth is capped at ten years";
  auto onDisk = (*store)->Load();
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk->size(), 2u);
  EXPECT_EQ(onDisk->at("mail"), w);

  // Registering again keeps the watermark.
  EXPECT_FALSE(f.s->RegisterSource(std::make_shared<ScriptedAdapter>("mail", "gmail2")));
  EXPECT_EQ(f.Watermark().Live.LastSyncAt, kStart);
  EXPECT_EQ(f.Watermark().Provider, "gmail2");
  EXPECT_EQ(f.s->RegisterSource(nullptr).text(), "localingest: nil source adapter");
  EXPECT_EQ(f.s->RegisterSource(std::make_shared<ScriptedAdapter>(" ", "x")).text(),
            "localingest: source adapter requires non-empty SourceID and Provider");

  // A file that does not decode stops the constructor.
  std::ofstream((*store)->Path()) << "{";
  SchedulerConfig bad;
  bad.Sink = f.sink;
  bad.Store = *store;
  auto refused = NewScheduler(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().rfind("decode watermark store: ", 0), 0u);

  ASSERT_FALSE(f.s->WipeOnSignOut());
  EXPECT_FALSE(std::filesystem::exists((*store)->Path()));
  EXPECT_TRUE(f.s->FreshnessSnapshot().Sources->empty());
  EXPECT_TRUE(f.reports.back().Sources->empty()) << "the wipe reports an empty snapshot";
}

TEST(Scheduler, LoopTicksOnItsClock) {
  Fixture f;
  f.Register();
  f.adapter->backfill = {[] {
    PageResult p;
    p.HasMore = true;
    return p;
  }()};
  f.s->Start(core::Context());
  ASSERT_TRUE(f.clock.WaitForSleeps(1)) << "the loop never slept";
  EXPECT_EQ(f.adapter->liveCalls(), 1u) << "one live sync at once";
  f.clock.Advance(5s);
  ASSERT_TRUE(f.clock.WaitForSleeps(2));
  EXPECT_EQ(f.adapter->backfillCalls(), 1u) << "the backfill tick steps once";
  f.clock.Advance(25s);
  ASSERT_TRUE(f.clock.WaitForSleeps(3));
  EXPECT_EQ(f.adapter->liveCalls(), 2u) << "the live tick";
  EXPECT_EQ(f.adapter->backfillCalls(), 2u) << "the backfill tick that fell due meanwhile";
  f.s->Stop();
  f.clock.Advance(60s);
  EXPECT_EQ(f.adapter->liveCalls(), 2u) << "nothing runs after Stop";
  f.s->Start(core::Context());
  ASSERT_TRUE(f.clock.WaitForSleeps(4));
  EXPECT_EQ(f.adapter->liveCalls(), 3u) << "a stopped scheduler starts again";
}

TEST(Scheduler, SyncLiveNowWaitsForTheLoopsStepAndIgnoresTheRetryTime) {
  Fixture f;
  f.Register();
  f.adapter->live = {core::Result<PageResult>(AsError(TransientError{503, 0s, "", {}})),
                     page({item("m1")})};
  f.adapter->liveGate.closed = true;
  f.s->Start(core::Context());
  ASSERT_TRUE(f.adapter->liveGate.WaitEntered()) << "the loop's live sync never began";

  // While the loop's step holds the lease: a step that may not wait is refused, and a forced
  // one waits (here until its deadline).
  EXPECT_TRUE(core::Is(SchedulerTestPeer(*f.s).syncLive("mail", false), ErrSyncInProgress));
  auto [shortCtx, cancel] = core::Context::WithTimeout(core::Context(), 150ms);
  EXPECT_TRUE(core::Is(f.s->SyncLiveNow(shortCtx, "mail"), core::ErrDeadlineExceeded));
  cancel();

  core::Error forced;
  std::thread caller([&] { forced = f.s->SyncLiveNow(core::Context(), "mail"); });
  f.adapter->liveGate.Open();
  caller.join();
  EXPECT_FALSE(forced) << forced.text();
  EXPECT_EQ(f.adapter->liveCalls(), 2u) << "it ran after the failure set a retry time";
  EXPECT_EQ(f.Source().TotalDocs, 1);
  f.s->Stop();
}

TEST(Scheduler, StopEndsAFetchWithinItsBound) {
  Fixture f;
  f.Register();
  f.adapter->liveGate.closed = true;  // the fetch waits for its context
  f.s->Start(core::Context());
  ASSERT_TRUE(f.adapter->liveGate.WaitEntered());
  auto begin = std::chrono::steady_clock::now();
  f.s->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, core::kDefaultStopBound);
  f.s->Stop();  // without a loop it returns at once
}

}  // namespace
}  // namespace tessaron::localingest

/*
 * Drives the bridge through its states: no scheduler, one configured and then wiped, and one
 * replaced by another. The fixture joins a bridge, a manual clock, a temporary home and a single
 * event log. Both the caller's freshness callback and the bridge's emitter write to that log, so
 * their order can be checked. The sink stores nothing and the adapter returns empty pages, so the
 * tests look at errors, snapshots, events and the watermark file rather than at documents.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localingest {
namespace {

using namespace std::chrono_literals;

// This is 2027-01-15T08:00:00Z, the generated_at text expected below.
const core::Time kNow = core::FromUnixSeconds(1'800'000'000);

// Reports the full batch size as accepted and zero edits, so an upsert succeeds without storing
// anything.
class NullSink : public IndexSink {
 public:
  core::Result<UpsertStats> UpsertDocuments(const core::Context&,
                                            const std::vector<IngestDocument>& d) override {
    return UpsertStats{static_cast<int64_t>(d.size()), 0};
  }
  core::Error ApplyTombstones(const core::Context&, const std::vector<Tombstone>&) override {
    return {};
  }
};

// A default PageResult has no documents and no further pages, so a fetch succeeds at once and the
// source can reach the synced status.
class EmptyAdapter : public SourceAdapter {
 public:
  explicit EmptyAdapter(std::string id) : id_(std::move(id)) {}
  std::string SourceID() const override { return id_; }
  std::string Provider() const override { return "gmail"; }
  std::string CursorKind() const override { return ""; }
  core::Result<PageResult> FetchLive(const core::Context&, const LiveCursor&, int) override {
    return PageResult{};
  }
  core::Result<PageResult> FetchBackfill(const core::Context&, const BackfillCursor&, core::Time,
                                         int) override {
    return PageResult{};
  }

 private:
  std::string id_;
};

// The mutex is there because a started scheduler may report from its own loop while the test
// thread uses the log. Caller entries have a null payload, which is not stored, so the two vectors
// do not line up: after one report order holds two entries and payloads one.
struct Events {
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<core::Json> payloads;
  void Put(const std::string& what, const core::Json& payload = {}) {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(what);
    if (!payload.is_null()) payloads.push_back(payload);
  }
};

// Member order matters: the bridge refers to the clock and the events, so it is declared last and
// destroyed first.
struct BridgeFixture {
  testing::TempHome home;
  core::ManualClock clock{kNow};
  Events events;
  IngestStatusBridge bridge{[this](std::string_view name, const core::Json& payload) {
                              events.Put("event " + std::string(name), payload);
                            },
                            &clock};
  // Leaves Store and Sink unset; Configure fills in the store, and the sink comes from its
  // argument or from the test. The tag shows whose callback ran.
  SchedulerConfig Config(const std::string& tag) {
    SchedulerConfig c;
    c.Clock = &clock;
    c.OnFreshness = [this, tag](const FreshnessSnapshot&) { events.Put("caller " + tag); };
    return c;
  }
};

// Without a scheduler, reading the snapshot, stopping and wiping all succeed quietly, while the
// remaining calls return the same error text.
TEST(Bridge, WithoutAScheduler) {
  BridgeFixture f;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(f.bridge.FreshnessSnapshot())),
            R"({"generated_at":"2027-01-15T08:00:00Z","sources":[],"active_live_count":0,)"
            R"("backfilling":0,"rate_limited":0,"errored":0,"paused":0})");
  const std::string kNotConfigured = "localingest: scheduler not configured";
  auto [paused, err] = f.bridge.PauseSource("mail");
  EXPECT_EQ(err.text(), kNotConfigured);
  // The snapshot paired with the error is default-made, so its sources are null and its time is
  // zero, unlike the empty list and clock time above.
  EXPECT_EQ(ToJson(paused)["sources"], nullptr);
  EXPECT_EQ(ToJson(paused)["generated_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(f.bridge.ResumeSource("mail").second.text(), kNotConfigured);
  EXPECT_EQ(f.bridge.SyncLiveNow(core::Context(), "mail").second.text(), kNotConfigured);
  EXPECT_EQ(f.bridge.StepBackfillNow(core::Context(), "mail").second.text(), kNotConfigured);
  EXPECT_EQ(f.bridge.RegisterSource(std::make_shared<EmptyAdapter>("mail")).text(), kNotConfigured);
  EXPECT_EQ(f.bridge.Start(core::Context()).text(), kNotConfigured);
  EXPECT_EQ(f.bridge.SetSensitivityPolicy({}).text(), kNotConfigured);
  f.bridge.Stop();
  EXPECT_FALSE(f.bridge.WipeOnSignOut());
  EXPECT_TRUE(f.events.order.empty());
}

TEST(Bridge, ForwardsToTheScheduler) {
  BridgeFixture f;
  auto sink = std::make_shared<NullSink>();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(f.bridge.Configure(f.home.work().string(), "t", "s", sink, f.Config("one")));
  ASSERT_FALSE(f.bridge.RegisterSource(std::make_shared<EmptyAdapter>("mail")));
  // The caller's callback first, then the interface event.
  ASSERT_EQ(f.events.order.size(), 2u);
  EXPECT_EQ(f.events.order[0], "caller one");
  EXPECT_EQ(f.events.order[1], "event localingest:freshness");
  EXPECT_EQ(f.events.payloads[0]["sources"][0]["source_id"], "mail");
  EXPECT_EQ(f.events.payloads[0]["sources"][0]["status"], "synced");

  auto [unknown, err] = f.bridge.SyncLiveNow(core::Context(), "nope");
  EXPECT_TRUE(core::Is(err, ErrSourceNotRegistered));
  EXPECT_EQ(unknown.Sources->size(), 1u) << "a current snapshot comes with the error";
  auto [synced, syncErr] = f.bridge.SyncLiveNow(core::Context(), "mail");
  EXPECT_FALSE(syncErr);
  // The manual clock is never advanced here, so the sync time equals kNow exactly.
  EXPECT_EQ((*synced.Sources)[0].LastLiveSyncAt, kNow);
  auto [paused, pauseErr] = f.bridge.PauseSource("mail");
  EXPECT_FALSE(pauseErr);
  EXPECT_EQ(paused.Paused, 1);
  EXPECT_TRUE(f.bridge.ResumeSource("nope").second);
  EXPECT_FALSE(f.bridge.ResumeSource("mail").first.Sources->empty());
  ASSERT_FALSE(f.bridge.SetSensitivityPolicy({true, false, false, false}));

  // A second store for the same folder, tenant and subject is opened just to learn the file's
  // path, which shows that the calls above wrote it and that the wipe removes it.
  auto store = NewWatermarkStore(f.home.work().string(), "t", "s");
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(std::filesystem::exists((*store)->Path()));
  ASSERT_FALSE(f.bridge.WipeOnSignOut());
  EXPECT_FALSE(std::filesystem::exists((*store)->Path()));
  // The wipe ends with a report of no sources, so listeners can clear what they show.
  EXPECT_EQ(f.events.payloads.back()["sources"], core::Json::array());
  size_t seen = f.events.order.size();
  EXPECT_FALSE(f.bridge.WipeOnSignOut()) << "the second wipe has nothing to do";
  EXPECT_EQ(f.events.order.size(), seen);
  EXPECT_TRUE(f.bridge.FreshnessSnapshot().Sources->empty());
  EXPECT_TRUE(f.bridge.PauseSource("mail").second);
}

TEST(Bridge, ConfigureAgainStopsTheFirstAfterTheSecondIsInPlace) {
  BridgeFixture f;
  auto sink = std::make_shared<NullSink>();
  ASSERT_FALSE(f.bridge.Configure(f.home.work().string(), "t", "a", sink, f.Config("one")));
  ASSERT_FALSE(f.bridge.RegisterSource(std::make_shared<EmptyAdapter>("first")));
  ASSERT_FALSE(f.bridge.Start(core::Context()));
  // Waits until the loop sleeps on the manual clock; without this the sleeper counts below would
  // race with the loop's start.
  ASSERT_TRUE(f.clock.WaitForSleepers(1)) << "the first loop never slept";

  // A failing configuration keeps the running scheduler.
  EXPECT_TRUE(f.bridge.Configure(f.home.work().string(), " ", "b", sink, f.Config("bad")));
  // Sink stays unset and the argument is null too, so the scheduler cannot be built and the swap
  // is never reached.
  SchedulerConfig noSink = f.Config("bad");
  EXPECT_EQ(f.bridge.Configure(f.home.work().string(), "t", "b", nullptr, noSink).text(),
            "localingest: IndexSink is required");
  // One sleeper and the source "first" show that both failed calls left the old loop and its
  // registrations alone.
  EXPECT_EQ(f.clock.Sleepers(), 1);
  EXPECT_EQ((*f.bridge.FreshnessSnapshot().Sources)[0].SourceID, "first");

  SchedulerConfig withSink = f.Config("two");
  withSink.Sink = sink;  // kept, since no sink is given
  ASSERT_FALSE(f.bridge.Configure(f.home.work().string(), "t", "b", nullptr, withSink));
  // Configure stops the old scheduler before it returns, so the count can be read at once, with no
  // waiting.
  EXPECT_EQ(f.clock.Sleepers(), 0) << "the first loop ended";
  {
    std::lock_guard<std::mutex> l(f.events.mu);
    // Only order is cleared. Payloads from the first scheduler remain, which is why the checks
    // below read back() and not index 0.
    f.events.order.clear();
  }
  ASSERT_FALSE(f.bridge.RegisterSource(std::make_shared<EmptyAdapter>("second")));
  ASSERT_EQ(f.events.order.size(), 2u);
  EXPECT_EQ(f.events.order[0], "caller two");
  EXPECT_EQ(f.events.payloads.back()["sources"].size(), 1u);
  EXPECT_EQ(f.events.payloads.back()["sources"][0]["source_id"], "second");
  f.bridge.Stop();
}

}  // namespace
}  // namespace tessaron::localingest

/*
 * Runs the manager against a scripted realtime service on a fake backend. A test queues frames and
 * ends on the service, the manager's connections consume them in order, and the fixture records
 * each emitted state, retry error and jitter bound. Recorded bounds reveal the back-off in force,
 * so most timing rules are checked without measuring waits. Events arrive on other threads: tests
 * wait for a record to reach a count and stop the manager before comparing whole lists. The last
 * two tests need no backend and check the wait table and the epoch format directly.
 */
#include "frontend/desktop/notificationcenter/realtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/crypto.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/wait.h"

namespace tessaron::notificationcenter {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
namespace rv2 = realtime::v2;

constexpr char kEpoch[] = "0f6c1c0e-7c1b-4b7e-9f51-3d2a1b0c9e8d";
constexpr char kOtherEpoch[] = "a4e9d6f2-1b3c-4d5e-8f70-112233445566";
constexpr char kFrameID[] = "6f1d2c3b-4a59-4e8f-9d7c-0b1a2c3d4e5f";

// The realtime service with a script of steps: every Watch call takes the steps in order until an
// end; a call with no step waiting holds the stream open.
class ScriptedRealtime final : public rv2::RealtimeService::Service {
 public:
  // A step with send set writes that message and its end is ignored; one without it finishes the
  // call with end.
  struct Step {
    std::optional<rv2::WatchResponse> send;
    grpc::Status end;
  };

  void Send(rv2::WatchResponse r) { push({std::move(r), grpc::Status::OK}); }
  void End(grpc::Status st) { push({std::nullopt, std::move(st)}); }

  // The steps belong to the service and not to the call, so after an End the next connection
  // carries on with whatever was queued behind it. That lets a test script several connections in
  // advance.
  grpc::Status Watch(grpc::ServerContext* ctx, const rv2::WatchRequest*,
                     grpc::ServerWriter<rv2::WatchResponse>* writer) override {
    core::MutexLock lock(mu_);
    calls_++;
    open_++;
    // Declared after the lock and so destroyed before it, which is why the count can change
    // without locking again.
    struct Close {
      ScriptedRealtime* s;
      ~Close() TESSARON_NO_THREAD_SAFETY_ANALYSIS { s->open_--; }  // runs under mu_
    } close{this};
    while (true) {
      while (steps_.empty() && !ctx->IsCancelled()) (void)cv_.WaitFor(mu_, milliseconds(10));
      // A cancelled call does not notify cv_, so the wait above wakes every 10 ms to notice it.
      if (ctx->IsCancelled()) return grpc::Status::CANCELLED;
      Step step = std::move(steps_.front());
      steps_.pop_front();
      if (!step.send) return step.end;
      // Write() may block on the client, and the test must still be able to queue steps and read
      // the counters meanwhile.
      lock.Unlock();
      writer->Write(*step.send);
      lock.Lock();
    }
  }

  // Counts every Watch call so far, while open() counts the ones running now; together they show
  // that an old connection closed and a new one took its place.
  int calls() {
    core::MutexLock lock(mu_);
    return calls_;
  }
  int open() {
    core::MutexLock lock(mu_);
    return open_;
  }

 private:
  void push(Step s) {
    core::MutexLock lock(mu_);
    steps_.push_back(std::move(s));
    cv_.NotifyAll();
  }
  core::Mutex mu_;
  core::CondVar cv_;
  std::deque<Step> steps_ TESSARON_GUARDED_BY(mu_);
  int calls_ TESSARON_GUARDED_BY(mu_) = 0;
  int open_ TESSARON_GUARDED_BY(mu_) = 0;
};

rv2::WatchResponse heartbeat() {
  rv2::WatchResponse r;
  r.set_heartbeat(true);
  return r;
}
rv2::WatchResponse syncAll(std::string id = "") {
  rv2::WatchResponse r;
  r.set_sync_all(true);
  r.set_id(std::move(id));
  return r;
}
rv2::WatchResponse domains(std::vector<std::string> names, std::string id = "") {
  rv2::WatchResponse r;
  for (auto& n : names) r.add_domains(n);
  r.set_id(std::move(id));
  return r;
}

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = rv2::NewRealtimeServiceClient(backend_.Dial());
  }

  // A manager with short back-offs and the lowest jitter draw; the draws' bounds are recorded.
  std::unique_ptr<RealtimeManager> make(RealtimeManager::Options o = {}) {
    // The client, callbacks and random source are replaced whatever the caller set; its other
    // options are kept.
    o.client = client_.get();
    o.emit = [this](const RealtimeState& s) { states_.Add(s); };
    o.signedIn = [this] { return signedIn_.load(); };
    o.observeRetry = [this](const core::Error& e) { retries_.Add(e.text()); };
    if (o.backoffInitial == nanoseconds(0)) o.backoffInitial = milliseconds(20);
    if (o.backoffMax == nanoseconds(0)) o.backoffMax = milliseconds(320);
    // A draw of 0 makes an ordinary wait exactly the current back-off, and the recorded bound
    // tells which one that was: n is current / 2 + 1 in nanoseconds.
    o.randInt64N = [this](int64_t n) {
      draws_.Add(n);
      return int64_t{0};
    };
    return std::make_unique<RealtimeManager>(std::move(o));
  }

  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& s : states_.All()) out.push_back(s.Status);
    return out;
  }
  ::testing::AssertionResult waitStatus(const std::string& status, size_t n = 1) {
    return states_.WaitCount(
        n, [&](const RealtimeState& s) { return s.Status == status; }, testing::kWaitBound, status);
  }

  ScriptedRealtime service_;
  testing::FakeBackend backend_;
  std::unique_ptr<rv2::RealtimeServiceClient> client_;
  testing::Record<RealtimeState> states_;
  testing::Record<std::string> retries_;
  testing::Record<int64_t> draws_;
  // Read on the supervisor thread while the test thread changes it.
  std::atomic<bool> signedIn_{true};
};

TEST_F(RealtimeTest, HeartbeatsAloneStayConnectingAndPushTheDeadlineBack) {
  RealtimeManager::Options o;
  // Four times the 150 ms beat, which leaves room for a slow machine. The ten beats last 1.5 s, so
  // the connection would drop in between if they did not restart the deadline.
  o.readTimeout = milliseconds(600);
  auto m = make(o);
  m->start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(waitStatus("connecting"));
  // Beats every 150 ms for well past the deadline keep the one connection open.
  for (int i = 0; i < 10; i++) {
    service_.Send(heartbeat());
    std::this_thread::sleep_for(milliseconds(150));
  }
  // Heartbeats are not content, so they must not bring out "live".
  EXPECT_THAT(statuses(), ElementsAre("connecting"));
  EXPECT_EQ(service_.calls(), 1);
  // Silence past the deadline drops it.
  ASSERT_TRUE(waitStatus("reconnecting"));
  EXPECT_THAT(retries_.All(), ElementsAre("realtime stream read deadline exceeded"));
  ASSERT_TRUE(waitStatus("connecting", 2));
  m->stop();
}

TEST_F(RealtimeTest, ContentFramesGoLiveThenInvalidate) {
  auto m = make();
  m->start(core::Context::Background(), kEpoch);
  // The id is not a UUID, so the state has to carry a fresh one; only its form can be checked
  // below.
  service_.Send(domains({"views", "elsewhere"}, "not-a-uuid"));
  service_.Send(rv2::WatchResponse());  // nothing in it: ignored
  service_.Send(syncAll(kFrameID));
  // A heartbeat is only a heartbeat, whatever else it carries.
  rv2::WatchResponse beat = syncAll();
  // Without this flag the frame would be a sync-all and add a fourth "invalidate".
  beat.set_heartbeat(true);
  service_.Send(beat);
  // The same UUID in upper case, which has to come through with its letters unchanged.
  service_.Send(domains({"alerts"}, "6F1D2C3B-4A59-4E8F-9D7C-0B1A2C3D4E5F"));
  ASSERT_TRUE(waitStatus("invalidate", 3));
  m->stop();

  auto all = states_.All();
  // One "connecting", one "live" before the first content, and three invalidations; the empty
  // frame and the heartbeat add nothing.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], (RealtimeState{kEpoch, "connecting"}));
  EXPECT_EQ(all[1], (RealtimeState{kEpoch, "live"}));
  EXPECT_EQ(all[2].Status, "invalidate");
  EXPECT_EQ(all[2].Version, 1u);
  EXPECT_THAT(all[2].Domains, ElementsAre("views", "elsewhere"));
  EXPECT_FALSE(all[2].SyncAll);
  EXPECT_TRUE(core::Uuid::Parse(all[2].ID).ok()) << all[2].ID;
  EXPECT_EQ(all[2].ID.size(), 36u);
  EXPECT_EQ(all[3], (RealtimeState{kEpoch, "invalidate", kFrameID, 1, {}, true}));
  EXPECT_EQ(
      all[4],
      (RealtimeState{kEpoch, "invalidate", "6F1D2C3B-4A59-4E8F-9D7C-0B1A2C3D4E5F", 1, {"alerts"}}));
  EXPECT_EQ(RealtimeStateJSON(all[3]).dump(), std::string(R"({"epoch":")") + kEpoch +
                                                  R"(","status":"invalidate","id":")" + kFrameID +
                                                  R"(","version":1,"sync_all":true})");
  EXPECT_EQ(RealtimeStateJSON(all[1]).dump(),
            std::string(R"({"epoch":")") + kEpoch + R"(","status":"live"})");
}

// UNAUTHENTICATED is the code whose outcome turns on the session. OK stands for a server that
// closes the stream without an error, which is retried like a failure.
TEST_F(RealtimeTest, EndingStatusesWithAndWithoutASession) {
  struct Case {
    grpc::StatusCode code;
    bool signedIn;
    const char* want;
  } cases[] = {
      {grpc::StatusCode::PERMISSION_DENIED, true, "access_lost"},
      {grpc::StatusCode::PERMISSION_DENIED, false, "access_lost"},
      {grpc::StatusCode::FAILED_PRECONDITION, true, "disabled"},
      {grpc::StatusCode::UNIMPLEMENTED, false, "disabled"},
      {grpc::StatusCode::UNAUTHENTICATED, true, "reconnecting"},
      {grpc::StatusCode::UNAUTHENTICATED, false, "access_lost"},
      {grpc::StatusCode::UNAVAILABLE, false, "reconnecting"},
      {grpc::StatusCode::INTERNAL, true, "reconnecting"},
      {grpc::StatusCode::OK, true, "reconnecting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(grpccall::CodeName(c.code)) + (c.signedIn ? " signed in" : ""));
    // The records belong to the fixture and would otherwise carry over from the case before.
    states_.Clear();
    retries_.Clear();
    signedIn_ = c.signedIn;
    RealtimeManager::Options o;
    // With a short back-off a retrying case could add another "connecting" before the manager is
    // stopped.
    o.backoffInitial = seconds(3600);  // the wait outlasts the case
    auto m = make(o);
    m->start(core::Context::Background(), kEpoch);
    service_.End(grpc::Status(c.code, "scripted"));
    ASSERT_TRUE(states_.WaitCount(2, testing::kWaitBound, "the end's status"));
    m->stop();
    EXPECT_THAT(statuses(), ElementsAre("connecting", c.want));
    // Every failed connection is observed, the ending ones too.
    EXPECT_EQ(retries_.Size(), 1u);
  }
}

TEST_F(RealtimeTest, SyncAllConnectionsResetTheBackoffDomainOnesKeepDoubling) {
  auto m = make();
  m->start(core::Context::Background(), kEpoch);
  // The INTERNAL status is retried under the ordinary rule, so each failure draws once, with a
  // bound that follows from the current back-off.
  auto fail = [&] { service_.End(grpc::Status(grpc::StatusCode::INTERNAL, "gone")); };
  // Four connections: two that went live on a domain frame, then two on sync-all with a beat.
  for (int i = 0; i < 2; i++) {
    service_.Send(domains({"work"}));
    // After a domain start the beat does not count towards stability; after the sync-all start
    // below the same beat is enough.
    service_.Send(heartbeat());
    fail();
  }
  for (int i = 0; i < 2; i++) {
    service_.Send(syncAll());
    service_.Send(heartbeat());
    fail();
  }
  // The draw follows the "reconnecting" state, so waiting for that state could stop the manager
  // before the fourth draw is recorded.
  ASSERT_TRUE(draws_.WaitCount(4, testing::kWaitBound, "four back-off draws"));
  m->stop();
  // The draw bound is current / 2 + 1 ns: 20 ms, then 40 ms after an unstable connection, then
  // 20 ms again after each stable one.
  const int64_t ms = 1'000'000;
  EXPECT_THAT(draws_.All(), ElementsAre(10 * ms + 1, 20 * ms + 1, 10 * ms + 1, 10 * ms + 1));
}

// No frame follows the sync-all, so only the time spent live can make this connection stable.
TEST_F(RealtimeTest, SyncAllLiveLongEnoughIsStable) {
  RealtimeManager::Options o;
  o.liveResetAfter = milliseconds(50);
  auto m = make(o);
  m->start(core::Context::Background(), kEpoch);
  auto fail = [&] { service_.End(grpc::Status(grpc::StatusCode::INTERNAL, "gone")); };
  service_.Send(domains({"work"}));
  fail();  // 20 ms
  service_.Send(syncAll());
  // The live time starts just before this state is emitted, so sleeping 80 ms from here is sure to
  // pass the 50 ms threshold.
  ASSERT_TRUE(waitStatus("live", 2));
  std::this_thread::sleep_for(milliseconds(80));
  fail();  // stable: back at 20 ms rather than 40 ms
  ASSERT_TRUE(draws_.WaitCount(2, testing::kWaitBound, "two back-off draws"));
  m->stop();
  // An unstable second connection would have drawn with a bound of 20'000'001, half of the doubled
  // 40 ms plus one.
  EXPECT_THAT(draws_.All(), ElementsAre(10'000'001, 10'000'001));
}

TEST_F(RealtimeTest, WakeDuringTheWaitReconnectsAtOnceWithTheBackoffReset) {
  // With a clock that moves only when told, a reconnect after the wake cannot be the timer's
  // doing.
  core::ManualClock clock;
  RealtimeManager::Options o;
  o.clock = &clock;
  o.backoffInitial = seconds(1);
  o.backoffMax = seconds(30);
  auto m = make(o);
  m->start(core::Context::Background(), kEpoch);
  auto fail = [&] { service_.End(grpc::Status(grpc::StatusCode::INTERNAL, "gone")); };
  fail();
  ASSERT_TRUE(waitStatus("reconnecting"));
  // The first wait passes by the clock: the back-off doubles to 2 s.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // Moved in small steps because "reconnecting" is emitted before the timer is started; a
        // single large step could come too early and leave the timer waiting.
        clock.Advance(milliseconds(100));
        return states_.Count([](const RealtimeState& s) { return s.Status == "connecting"; }) == 2;
      },
      testing::kWaitBound, "the timer's reconnect"));
  fail();
  ASSERT_TRUE(waitStatus("reconnecting", 2));
  // A wake in the 2 s wait reconnects without the clock moving, and resets the back-off.
  m->WakeReconnect();
  ASSERT_TRUE(waitStatus("connecting", 3));
  fail();
  ASSERT_TRUE(draws_.WaitCount(3, testing::kWaitBound, "three back-off draws"));
  m->stop();
  EXPECT_THAT(statuses(), ElementsAre("connecting", "reconnecting", "connecting", "reconnecting",
                                      "connecting", "reconnecting"));
  // Half of 1 s, then half of the doubled 2 s, then half of 1 s again after the wake, each plus
  // one nanosecond.
  EXPECT_THAT(draws_.All(), ElementsAre(500'000'001, 1'000'000'001, 500'000'001));
}

TEST_F(RealtimeTest, WakeDuringALiveConnectionReconnectsWithoutReconnecting) {
  auto m = make();
  m->start(core::Context::Background(), kEpoch);
  service_.Send(syncAll());
  ASSERT_TRUE(waitStatus("invalidate"));
  m->WakeReconnect();
  ASSERT_TRUE(waitStatus("connecting", 2));
  // Two calls with one open means the first stream has ended at the server and was not just left
  // behind.
  ASSERT_TRUE(testing::WaitUntil([&] { return service_.calls() == 2 && service_.open() == 1; },
                                 testing::kWaitBound, "the second connection"));
  m->stop();
  EXPECT_THAT(statuses(), ElementsAre("connecting", "live", "invalidate", "connecting"));
  // A wake is not a failed connection, so the observer hears nothing of it.
  EXPECT_EQ(retries_.Size(), 0u);
  EXPECT_TRUE(testing::WaitUntil([&] { return service_.open() == 0; }, testing::kWaitBound,
                                 "the stream's end at the server"));
}

TEST_F(RealtimeTest, ASecondStartLeavesOneSupervisorForTheSecondEpoch) {
  auto m = make();
  m->start(core::Context::Background(), kEpoch);
  // Without this wait the second start could cancel the first supervisor before it reached the
  // server, and the call count would not get to 2.
  ASSERT_TRUE(testing::WaitUntil([&] { return service_.open() == 1; }, testing::kWaitBound,
                                 "the first connection"));
  m->start(core::Context::Background(), kOtherEpoch);
  ASSERT_TRUE(testing::WaitUntil([&] { return service_.calls() == 2 && service_.open() == 1; },
                                 testing::kWaitBound, "one connection of the second epoch"));
  service_.Send(syncAll());
  ASSERT_TRUE(waitStatus("invalidate"));
  auto all = states_.All();
  // One "connecting" from the first epoch, then "connecting", "live" and "invalidate" from the
  // second. A surviving first supervisor would add states or use its own epoch.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Epoch, kEpoch);
  for (size_t i = 1; i < all.size(); i++) EXPECT_EQ(all[i].Epoch, kOtherEpoch) << i;

  // Stopping twice, and cancelling a stopped manager, are harmless.
  m->stop();
  m->stop();
  m->cancelAsync();
  m->WakeReconnect();
  EXPECT_TRUE(testing::WaitUntil([&] { return service_.open() == 0; }, testing::kWaitBound,
                                 "the stream's end at the server"));
  // Still two: the wake sent to the stopped manager opened no connection.
  EXPECT_EQ(service_.calls(), 2);
}

TEST_F(RealtimeTest, CancelAsyncEndsTheSupervisorWithoutAStatus) {
  auto m = make();
  m->start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(testing::WaitUntil([&] { return service_.open() == 1; }, testing::kWaitBound,
                                 "the connection"));
  m->cancelAsync();
  ASSERT_TRUE(testing::WaitUntil([&] { return service_.open() == 0; }, testing::kWaitBound,
                                 "the connection to close"));
  // cancelAsync() does not wait, so this joins the supervisor and makes the list of states final
  // before it is compared.
  m->stop();
  EXPECT_THAT(statuses(), ElementsAre("connecting"));
}

TEST(RealtimeReconnectWait, JitterTableAtTheLowestAndHighestDraws) {
  // The random source reads this by reference, so changing it switches the draws of managers
  // already built.
  int64_t pick = 0;  // 0: lowest draw, 1: highest
  RealtimeManager::Options o;
  o.randInt64N = [&](int64_t n) { return pick == 0 ? int64_t{0} : n - 1; };
  RealtimeManager m(o);
  const core::Error unavailable =
      grpccall::StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  const core::Error other =
      grpccall::StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "broken"));
  // The unavailable columns reach up to 8 s until current gets there; from the 8000 row on they
  // equal the ordinary ones. The high values run to half as much again, so 30 s gives 45 s.
  struct Row {
    milliseconds current, otherLow, otherHigh, unavailableLow, unavailableHigh;
  } rows[] = {
      {milliseconds(1000), milliseconds(1000), milliseconds(1500), milliseconds(500),
       milliseconds(8000)},
      {milliseconds(2000), milliseconds(2000), milliseconds(3000), milliseconds(2000),
       milliseconds(8000)},
      {milliseconds(4000), milliseconds(4000), milliseconds(6000), milliseconds(4000),
       milliseconds(8000)},
      {milliseconds(8000), milliseconds(8000), milliseconds(12000), milliseconds(8000),
       milliseconds(12000)},
      {milliseconds(16000), milliseconds(16000), milliseconds(24000), milliseconds(16000),
       milliseconds(24000)},
      {milliseconds(30000), milliseconds(30000), milliseconds(45000), milliseconds(30000),
       milliseconds(45000)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.current.count());
    pick = 0;
    EXPECT_EQ(m.reconnectWait(r.current, other), r.otherLow);
    EXPECT_EQ(m.reconnectWait(r.current, unavailable), r.unavailableLow);
    pick = 1;
    EXPECT_EQ(m.reconnectWait(r.current, other), r.otherHigh);
    EXPECT_EQ(m.reconnectWait(r.current, unavailable), r.unavailableHigh);
  }
  // No durations were set in the options, so these are the built-in defaults.
  EXPECT_EQ(m.readDeadline(), seconds(45));
  EXPECT_EQ(m.liveResetThreshold(), seconds(5));
  EXPECT_EQ(m.initialBackoff(), seconds(1));
  EXPECT_EQ(m.maxBackoff(), seconds(30));

  // An unavailableMax not above the minimum falls back to 8 s.
  o.unavailableMin = seconds(2);
  o.unavailableMax = seconds(1);
  // At the initial back-off of 1 s the lower end is the 2 s minimum, so the draws run from 2 to 8
  // s.
  RealtimeManager narrow(o);
  pick = 1;
  EXPECT_EQ(narrow.reconnectWait(seconds(1), unavailable), seconds(8));
  pick = 0;
  EXPECT_EQ(narrow.reconnectWait(seconds(1), unavailable), seconds(2));
}

TEST(RealtimeEpoch, MustBeAUuid) {
  EXPECT_TRUE(validRealtimeEpoch(kEpoch));
  EXPECT_FALSE(validRealtimeEpoch(""));
  EXPECT_FALSE(validRealtimeEpoch("epoch-1"));
}

}  // namespace
}  // namespace tessaron::notificationcenter

/*
 * Runs a NotificationManager against an in-process gRPC service holding pending banners, a fake
 * native side and a manual clock, then checks the refresh masks it asks for, the banners it shows
 * and the ids it acknowledges. A typical test scripts the service, the native fake and the refresh
 * answers first, builds the manager with make(), starts it for an epoch, then wakes it or moves
 * the clock. The manager works on its own task, so tests wait for a recorded pass, a sleep or a
 * service state before they assert. The retry delay arithmetic has a table test without the
 * fixture.
 */
#include "frontend/desktop/notificationcenter/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "frontend/desktop/notificationcenter/test_support.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/wait.h"

namespace tessaron::notificationcenter {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace nv1 = notifications::v1;

constexpr char kEpoch[] = "0f6c1c0e-7c1b-4b7e-9f51-3d2a1b0c9e8d";
constexpr char kOtherEpoch[] = "a4e9d6f2-1b3c-4d5e-8f70-112233445566";
constexpr char kDevice[] = "5b2f8a9e-3c1d-4e6f-9a7b-0c1d2e3f4a5b";

// The code is what matters to these tests: INTERNAL gets the ordinary retry delay, while
// UNAVAILABLE and RESOURCE_EXHAUSTED are raised to at least five seconds.
core::Error statusErr(grpc::StatusCode code) {
  return grpccall::StatusError(grpc::Status(code, "scripted"));
}

// The device's pending banners: ListPending lists them, Acknowledge removes them (or fails while
// failures are scripted).
class PendingBanners final : public nv1::NotificationsService::Service {
 public:
  grpc::Status ListPending(grpc::ServerContext*, const nv1::ListPendingRequest* req,
                           nv1::ListPendingResponse* resp) override {
    // gRPC runs the handlers on its own threads while the test reads the counters, so every access
    // to the state goes through this mutex.
    core::MutexLock lock(mu_);
    // Counted before the device check, so a refused request counts as well.
    lists_++;
    if (req->device_id() != kDevice) return grpc::Status(grpc::StatusCode::NOT_FOUND, "device");
    for (const auto& n : pending_) *resp->add_notifications() = n;
    return grpc::Status::OK;
  }
  grpc::Status Acknowledge(grpc::ServerContext*, const nv1::AcknowledgeRequest* req,
                           nv1::AcknowledgeResponse*) override {
    core::MutexLock lock(mu_);
    std::vector<std::string> ids(req->notification_ids().begin(), req->notification_ids().end());
    // Recorded before the scripted failure is applied, so acks() holds failed attempts too; a test
    // can wait for the failed call itself.
    acks_.push_back(ids);
    // A scripted failure leaves pending_ alone, so the next ListPending returns the same banners
    // again.
    if (ackFailures_ > 0) {
      ackFailures_--;
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy");
    }
    // Ids that are no longer pending are ignored, and acknowledging them again still succeeds.
    std::erase_if(pending_, [&](const nv1::Notification& n) {
      return std::find(ids.begin(), ids.end(), n.id()) != ids.end();
    });
    return grpc::Status::OK;
  }

  void Add(nv1::Notification n) {
    core::MutexLock lock(mu_);
    pending_.push_back(std::move(n));
  }
  // Sets the number of coming failures; it does not add to what remains.
  void FailAcks(int n) {
    core::MutexLock lock(mu_);
    ackFailures_ = n;
  }
  // Returns a copy, so the caller can inspect it while handlers go on appending.
  std::vector<std::vector<std::string>> acks() {
    core::MutexLock lock(mu_);
    return acks_;
  }
  int lists() {
    core::MutexLock lock(mu_);
    return lists_;
  }
  size_t left() {
    core::MutexLock lock(mu_);
    return pending_.size();
  }

 private:
  core::Mutex mu_;
  std::vector<nv1::Notification> pending_ TESSARON_GUARDED_BY(mu_);
  std::vector<std::vector<std::string>> acks_ TESSARON_GUARDED_BY(mu_);
  int ackFailures_ TESSARON_GUARDED_BY(mu_) = 0;
  int lists_ TESSARON_GUARDED_BY(mu_) = 0;
};

// The source id is derived from the id: banner("suppressed") gets "conv-suppressed", the value the
// fixture's suppressBanner hook matches. Without `created` the timestamp stays unset, which is a
// case of its own for the age check.
nv1::Notification banner(std::string id, std::string delivery = "",
                         std::optional<core::Time> created = std::nullopt) {
  nv1::Notification n;
  n.set_id(std::move(id));
  n.set_delivery(std::move(delivery));
  n.set_service("quends");
  // Reads the id back from the message because the parameter has been moved from.
  n.set_source_id("conv-" + n.id());
  if (created) {
    n.mutable_created_at()->set_seconds(
        std::chrono::duration_cast<seconds>(created->time_since_epoch()).count());
  }
  return n;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Services are registered before the server starts; a gRPC server takes them while it is being
    // built.
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = nv1::NewNotificationsServiceClient(backend_.Dial());
  }
  void TearDown() override {
    // Stops the manager while the objects its hooks reach are still alive. m_ is null when a test
    // never called make().
    if (m_) m_->stop();
  }

  // A manager over the fake native side whose refresher records the masks it is asked for and
  // answers from `answers_` (success once they run out). The lowest jitter draw always.
  NotificationManager& make(bool live = true, nanoseconds fallback = nanoseconds(0)) {
    NotificationManager::Options o;
    // A borrowed pointer: client_ has to outlive the manager.
    o.client = client_.get();
    o.clock = &clock_;
    o.fallbackInterval = fallback;
    // A draw of zero makes waits exact, so tests can advance the clock by precisely 1000 ms after
    // an ordinary first failure or 5000 ms after a busy one.
    o.randInt64N = [](int64_t) { return int64_t{0}; };
    o.hooks.allowed = [this] { return native_.BannersAllowed(); };
    o.hooks.device = [this] { return native_.DeviceIdentifier(); };
    o.hooks.newDevice = [] { return consumeNotificationDeviceCreated(); };
    o.hooks.show = [this](const nv1::Notification& n) {
      return showBannerNotification(native_, "org-1", n);
    };
    // Reads suppressed_ at the time of the call, not when make() runs.
    o.hooks.suppressBanner = [this](const nv1::Notification& n) {
      return n.source_id() == suppressed_;
    };
    o.hooks.refreshDomain = [this](const core::Context&, const std::string& epoch,
                                   RefreshMask mask) {
      DomainRefresh out;
      {
        core::MutexLock lock(mu_);
        if (!answers_.empty()) {
          out = answers_.front();
          answers_.pop_front();
        }
      }
      // Recorded after the scripted answer is taken but before it is returned. Waiting for the nth
      // mask therefore proves that the nth refresh was asked for, not that its banners were
      // delivered; delivery needs its own wait.
      masks_.Add({epoch, mask});
      return out;
    };
    m_ = std::make_unique<NotificationManager>(std::move(o));
    // A live stream keeps the fallback poll off, so the clock's only sleeper is a retry.
    m_->setStreamLive(live);
    return *m_;
  }
  // Answers are used in the order queued, one per pass, so those for the first pass must be queued
  // before start().
  void answer(DomainRefresh r) {
    core::MutexLock lock(mu_);
    answers_.push_back(std::move(r));
  }
  std::vector<RefreshMask> masks() {
    std::vector<RefreshMask> out;
    for (const auto& [epoch, mask] : masks_.All()) out.push_back(mask);
    return out;
  }
  // Lets the manager's next retry wait pass by the clock.
  void passRetry(int sleepsSoFar, nanoseconds wait) {
    // Advancing before the manager sleeps would move the time from which its wait is measured and
    // leave it sleeping. `sleepsSoFar` is the number of sleeps already seen, so 0 waits for the
    // first one. A failed ASSERT here leaves this helper only, not the calling test.
    ASSERT_TRUE(clock_.WaitForSleeps(sleepsSoFar + 1));
    clock_.Advance(wait);
  }

  core::ManualClock clock_;
  PendingBanners service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<nv1::NotificationsServiceClient> client_;
  notificationcenter::testing::FakeNative native_;
  std::string suppressed_ = "conv-suppressed";
  core::Mutex mu_;
  std::deque<DomainRefresh> answers_ TESSARON_GUARDED_BY(mu_);
  tessaron::testing::Record<std::pair<std::string, RefreshMask>> masks_;
  // Declared last so that it is destroyed first: its hooks capture the fixture and use the members
  // above.
  std::unique_ptr<NotificationManager> m_;
};

TEST_F(ManagerTest, StartsWithAFullPassAndRetriesOnlyTheFailedDomain) {
  auto& m = make();
  // Names work as the one failed domain, so the retry should shrink from kMaskAll to kMaskWork.
  answer({kMaskWork, statusErr(grpc::StatusCode::INTERNAL)});
  service_.Add(banner("n1"));
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(masks_.WaitCount(1, tessaron::testing::kWaitBound, "the first pass"));
  EXPECT_EQ(masks_.All()[0].first, kEpoch);
  // The failed pass delivers no banners.
  EXPECT_EQ(service_.lists(), 0);
  passRetry(0, milliseconds(1000));
  ASSERT_TRUE(masks_.WaitCount(2, tessaron::testing::kWaitBound, "the retry"));
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskWork));
  // The work-only retry has no alerts in it: still no delivery; a wake with alerts delivers.
  m.wakeMask(kEpoch, kMaskAlerts);
  // Waits on the service, not on the mask count, because the acknowledgement comes after the
  // refresh hook has returned.
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.left() == 0; },
                                           tessaron::testing::kWaitBound, "the delivery"));
  EXPECT_THAT(native_.shownIDs(), ElementsAre("n1"));
  EXPECT_EQ(native_.shown()[0].organizationID, "org-1");
}

TEST_F(ManagerTest, AFailureWithoutFailedDomainsRetriesTheWholeMask) {
  auto& m = make();
  // An error with an empty mask does not say what failed, so everything is asked for again. The
  // second answer names views, which narrows the third pass to views alone.
  answer({0, statusErr(grpc::StatusCode::INTERNAL)});
  answer({kMaskViews, statusErr(grpc::StatusCode::UNAVAILABLE)});
  m.start(core::Context::Background(), kEpoch);
  passRetry(0, milliseconds(1000));
  // UNAVAILABLE raises the second wait (2 s by the doubling) to 5 s.
  ASSERT_TRUE(clock_.WaitForSleeps(2));
  // Stops one millisecond short of five seconds. An unraised wait of 2 s would have ended well
  // inside this step and brought a third pass.
  clock_.Advance(milliseconds(4999));
  ASSERT_TRUE(masks_.WaitCount(2, tessaron::testing::kWaitBound, "the first retry"));
  EXPECT_EQ(masks_.Size(), 2u);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(masks_.WaitCount(3, tessaron::testing::kWaitBound, "the second retry"));
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskAll, kMaskViews));
}

TEST(NotificationRetryDelay, RaisesBusyFailuresToFiveSecondsAndCapsAtThirty) {
  auto low = [](int64_t) { return int64_t{0}; };
  // The largest value a draw from [0, n) can give, which yields the top of the jitter range.
  auto high = [](int64_t n) { return n - 1; };
  const core::Error other = statusErr(grpc::StatusCode::INTERNAL);
  const core::Error busy = statusErr(grpc::StatusCode::UNAVAILABLE);
  const core::Error exhausted = statusErr(grpc::StatusCode::RESOURCE_EXHAUSTED);
  // `low` and `high` are the ends of the wait, from the base to one and a half times the base. The
  // base is `current`, raised to 5 s for busy codes and capped at 30 s; `next` doubles that base
  // under the same cap. So 1 s with UNAVAILABLE waits 5000 to 7500 ms and goes on to 10 s, not 2
  // s, while 20 s doubles to 40 and is cut to 30.
  struct Row {
    seconds current;
    const core::Error* err;
    milliseconds low, high;
    seconds next;
  } rows[] = {
      {seconds(1), &other, milliseconds(1000), milliseconds(1500), seconds(2)},
      {seconds(2), &other, milliseconds(2000), milliseconds(3000), seconds(4)},
      {seconds(16), &other, milliseconds(16000), milliseconds(24000), seconds(30)},
      {seconds(30), &other, milliseconds(30000), milliseconds(45000), seconds(30)},
      {seconds(60), &other, milliseconds(30000), milliseconds(45000), seconds(30)},
      {seconds(1), &busy, milliseconds(5000), milliseconds(7500), seconds(10)},
      {seconds(10), &busy, milliseconds(10000), milliseconds(15000), seconds(20)},
      {seconds(20), &exhausted, milliseconds(20000), milliseconds(30000), seconds(30)},
      {seconds(2), &exhausted, milliseconds(5000), milliseconds(7500), seconds(10)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.current.count());
    RetryDelay l = notificationRetryDelay(r.current, *r.err, low);
    RetryDelay h = notificationRetryDelay(r.current, *r.err, high);
    EXPECT_EQ(l.wait, r.low);
    EXPECT_EQ(h.wait, r.high);
    // The next step comes from the base and not from the jittered wait, so one of the two draws is
    // enough to check it.
    EXPECT_EQ(l.next, r.next);
  }
}

TEST_F(ManagerTest, BannersNotWantedSuppressedOrStaleOnAFreshDeviceAreAcknowledgedUnseen) {
  // The manual clock stands still between here and the pass, so the ages of 120 and 121 seconds
  // are exact.
  const core::Time now = clock_.Now();
  service_.Add(banner("badge-only", "badge"));
  service_.Add(banner("suppressed"));
  service_.Add(banner("at-120", "banner", now - seconds(120)));
  service_.Add(banner("at-121", "", now - seconds(121)));
  service_.Add(banner("no-time"));
  // Set before start(), since the first pass is the one that must treat the device as fresh. An
  // age of exactly 120 s is still shown, 121 s is not, and a banner without a time counts as
  // recent.
  native_.setNewDevice(true);
  auto& m = make();
  suppressed_ = "conv-suppressed";
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.left() == 0; },
                                           tessaron::testing::kWaitBound, "the delivery"));
  EXPECT_THAT(native_.shownIDs(), ElementsAre("at-120", "no-time"));
  // Shown and unseen banners go out together in one call, in the order they were listed.
  ASSERT_EQ(service_.acks().size(), 1u);
  EXPECT_THAT(service_.acks()[0],
              ElementsAre("badge-only", "suppressed", "at-120", "at-121", "no-time"));
}

TEST_F(ManagerTest, PermissionLostMidPassAcknowledgesNothing) {
  service_.Add(banner("first"));
  service_.Add(banner("second"));
  // Takes the permission away while the first banner is being shown, so the pass breaks off
  // between the two banners.
  native_.setOnShow([this](const nv1::Notification&) { native_.setAllowed(false); });
  auto& m = make();
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return native_.shownIDs().size() == 1; },
                                           tessaron::testing::kWaitBound, "the first banner"));
  ASSERT_TRUE(masks_.WaitCount(1, tessaron::testing::kWaitBound, "the pass"));
  // A refresh that finds banners off leaves the backlog for later.
  m.wakeMask(kEpoch, kMaskAlerts);
  ASSERT_TRUE(masks_.WaitCount(2, tessaron::testing::kWaitBound, "the second pass"));
  // Stopping first makes the counts below final.
  m.stop();
  EXPECT_THAT(service_.acks(), IsEmpty());
  // Only the first pass listed: the second found banners off and asked the service for nothing.
  // Both banners are still pending, including the one already shown.
  EXPECT_EQ(service_.lists(), 1);
  EXPECT_EQ(service_.left(), 2u);

  // Permission back: the backlog that piled up is acknowledged unseen before new banners.
  native_.setOnShow(nullptr);
  native_.setAllowed(true);
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.left() == 0; },
                                           tessaron::testing::kWaitBound, "the backlog drop"));
  m.stop();
  // "second" is gone from the service but was never shown, because the restart dropped it with the
  // backlog.
  EXPECT_THAT(native_.shownIDs(), ElementsAre("first"));
}

TEST_F(ManagerTest, AFailedAcknowledgeNeverShowsABannerTwice) {
  service_.Add(banner("n1"));
  service_.Add(banner("n2"));
  service_.FailAcks(1);
  auto& m = make();
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.acks().size() == 1; },
                                           tessaron::testing::kWaitBound, "the failed ack"));
  passRetry(0, milliseconds(5000));  // UNAVAILABLE: 5 s
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.left() == 0; },
                                           tessaron::testing::kWaitBound, "the second ack"));
  // The second pass lists both banners again, as the failed call removed neither. The manager has
  // to remember what it showed and repeat only the acknowledgement.
  EXPECT_THAT(native_.shownIDs(), ElementsAre("n1", "n2"));
  // The refresh itself succeeded, so the retry asks for alerts alone.
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskAlerts));
  EXPECT_THAT(service_.acks(), ElementsAre(ElementsAre("n1", "n2"), ElementsAre("n1", "n2")));
}

TEST_F(ManagerTest, AFailedShowAcknowledgesWhatCameBeforeAndRetriesAlerts) {
  service_.Add(banner("n1"));
  service_.Add(banner("n2"));
  // The error is set only when n2 comes up, so n1 is already on screen when the pass fails.
  native_.setOnShow([this](const nv1::Notification& n) {
    if (n.id() == "n2") native_.setShowError(core::Error::New("toast failed"));
  });
  auto& m = make();
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.acks().size() == 1; },
                                           tessaron::testing::kWaitBound, "the first ack"));
  // n2 stays pending, which lets the retry list and show it.
  EXPECT_THAT(service_.acks()[0], ElementsAre("n1"));
  // The hook goes as well as the error; left in place, it would set the error again when n2 is
  // retried.
  native_.setOnShow(nullptr);
  native_.setShowError({});
  passRetry(0, milliseconds(1000));
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return service_.left() == 0; },
                                           tessaron::testing::kWaitBound, "the retry"));
  EXPECT_THAT(native_.shownIDs(), ElementsAre("n1", "n2"));
}

TEST_F(ManagerTest, WakesOfAnotherEpochOrAfterCancelChangeNothing) {
  auto& m = make();
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(masks_.WaitCount(1, tessaron::testing::kWaitBound, "the first pass"));
  // The next three wakes should bring no pass: a foreign epoch, no known domain, an empty mask. A
  // real wake follows them, so a pass caused by one of them would show up in the recorded masks.
  m.wakeMask(kOtherEpoch, kMaskViews);
  m.wakeDomains(kEpoch, {"nowhere"});
  m.wakeMask(kEpoch, 0);
  // Unknown names are skipped and the known ones combine into one mask.
  m.wakeDomains(kEpoch, {"views", "memory", "elsewhere"});
  ASSERT_TRUE(masks_.WaitCount(2, tessaron::testing::kWaitBound, "the views and memory pass"));
  m.wakeCurrent();
  ASSERT_TRUE(masks_.WaitCount(3, tessaron::testing::kWaitBound, "the alerts pass"));
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskViews | kMaskMemory, kMaskAlerts));

  m.cancelAsync();
  // The epoch is cleared as soon as cancelAsync() returns, so the wakes below have nothing to
  // match.
  EXPECT_EQ(m.epoch(), "");
  m.wakeMask(kEpoch, kMaskViews);
  m.wakeCurrent();
  m.stop();
  EXPECT_EQ(masks_.Size(), 3u);

  // A restart for a new epoch serves only it.
  m.start(core::Context::Background(), kOtherEpoch);
  ASSERT_TRUE(masks_.WaitCount(4, tessaron::testing::kWaitBound, "the new epoch's first pass"));
  m.wakeMask(kEpoch, kMaskViews);
  m.wakeAll(kOtherEpoch);
  ASSERT_TRUE(masks_.WaitCount(5, tessaron::testing::kWaitBound, "the new epoch's wake"));
  m.stop();
  auto all = masks_.All();
  EXPECT_EQ(all[3], std::make_pair(std::string(kOtherEpoch), kMaskAll));
  EXPECT_EQ(all[4], std::make_pair(std::string(kOtherEpoch), kMaskAll));
  EXPECT_EQ(all.size(), 5u);
}

TEST_F(ManagerTest, PollsEveryIntervalOnlyWhileTheStreamIsNotLive) {
  auto& m = make(/*live=*/false, seconds(60));
  m.start(core::Context::Background(), kEpoch);
  ASSERT_TRUE(masks_.WaitCount(1, tessaron::testing::kWaitBound, "the first pass"));
  ASSERT_TRUE(tessaron::testing::WaitUntil(
      [&] {
        // The condition moves the clock itself, a second per check. One jump of 60 s could come
        // before the manager has begun its timed wait and would then be lost.
        clock_.Advance(seconds(1));
        return masks_.Size() == 2;
      },
      tessaron::testing::kWaitBound, "a fallback poll"));
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskAll));
  m.setStreamLive(true);
  // A live stream drops the timer: the clock moving brings no refresh.
  ASSERT_TRUE(tessaron::testing::WaitUntil([&] { return m.streamLive(); },
                                           tessaron::testing::kWaitBound, "live"));
  m.wakeMask(kEpoch, kMaskWork);
  ASSERT_TRUE(masks_.WaitCount(3, tessaron::testing::kWaitBound, "the wake's pass"));
  // Ten poll intervals pass here. The views wake that follows acts as a marker: a poll in between
  // would add a kMaskAll to the list.
  clock_.Advance(seconds(600));
  m.wakeMask(kEpoch, kMaskViews);
  ASSERT_TRUE(masks_.WaitCount(4, tessaron::testing::kWaitBound, "the second wake's pass"));
  EXPECT_THAT(masks(), ElementsAre(kMaskAll, kMaskAll, kMaskWork, kMaskViews));
}

TEST_F(ManagerTest, DropBacklogAcknowledgesEverythingUnseen) {
  service_.Add(banner("old-1"));
  service_.Add(banner("old-2"));
  auto& m = make();
  // Called without start(): the work is done in the call itself, so the service can be checked at
  // once without waiting.
  EXPECT_FALSE(m.dropBacklog(core::Context::Background()));
  EXPECT_EQ(service_.left(), 0u);
  EXPECT_THAT(native_.shownIDs(), IsEmpty());
  native_.setDevice("");
  EXPECT_TRUE(m.dropBacklog(core::Context::Background()));
}

}  // namespace
}  // namespace tessaron::notificationcenter

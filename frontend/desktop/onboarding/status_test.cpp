#include "frontend/desktop/onboarding/status.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace tessaron::onboarding {
namespace {

using namespace std::chrono_literals;

class RegistryTest : public ::testing::Test {
 public:
  SiteSyncStatus record(std::string origin, std::string siteID, std::string_view stage) {
    SiteSyncStatus s;
    s.Origin = std::move(origin);
    s.SiteID = std::move(siteID);
    s.Stage = std::string(stage);
    return s;
  }
  // Begins a sync of key whose cancel counts into cancelled.
  SiteSyncRegistry::Begun begin(const std::string& key, const std::string& siteID = "slack") {
    return registry_.begin(key, [&] {
      return SiteSyncRegistry::Entry{record(key, siteID, kStageDownloading),
                                     [this] { ++cancelled_; }};
    });
  }
  std::vector<std::string> emittedStages() {
    std::vector<std::string> out;
    for (const SiteSyncStatus& s : emitted_) out.push_back(s.Stage);
    return out;
  }

  core::ManualClock clock_;
  std::vector<SiteSyncStatus> emitted_;
  int cancelled_ = 0;
  SiteSyncRegistry registry_{[this](const SiteSyncStatus& s) { emitted_.push_back(s); }, &clock_};
};

TEST_F(RegistryTest, AfterAResetOnlyTheFinalRecordOfAWindingDownWorkerCounts) {
  const std::string key = "https://app.slack.com";
  SiteSyncRegistry::Begun begun = begin(key);
  ASSERT_NE(begun.token, 0u);
  registry_.updateAndEmitSiteSync(key, record(key, "slack", kStageDownloading));
  ASSERT_EQ(registry_.list().size(), 1u);
  EXPECT_EQ(registry_.list()[0].UpdatedAt, "2023-11-14T22:13:20Z") << "stamped with now";

  SiteSyncRegistry::Cleared cleared = registry_.clear();
  ASSERT_EQ(cleared.cancels.size(), 1u);
  cleared.cancels[0]();
  EXPECT_EQ(cancelled_, 1);
  EXPECT_TRUE(registry_.list().empty());

  registry_.updateAndEmitSiteSync(key, record(key, "slack", kStageDownloading));
  EXPECT_TRUE(registry_.list().empty());
  EXPECT_EQ(emittedStages(), std::vector<std::string>{"downloading"});

  registry_.updateAndEmitSiteSync(key, record(key, "slack", kStageError));
  EXPECT_EQ(emittedStages(), (std::vector<std::string>{"downloading", "error"}));
  ASSERT_EQ(registry_.list().size(), 1u);

  registry_.finish(key, begun.token, {});
  EXPECT_TRUE(registry_.waitWorkers(cleared.lastToken, 0ms));
  registry_.clearStatuses();
  EXPECT_TRUE(registry_.list().empty());
}

TEST_F(RegistryTest, WithoutAWindowRecordsAreStillListed) {
  SiteSyncRegistry silent(nullptr, &clock_);
  SiteSyncRegistry::Begun begun = silent.begin("https://mail.google.com", [&] {
    return SiteSyncRegistry::Entry{record("https://mail.google.com", "gmail", kStageDownloading),
                                   {}};
  });
  silent.updateAndEmitSiteSync("https://mail.google.com",
                               record("https://mail.google.com", "gmail", kStageSaved));
  silent.emitSiteSyncStatus(begun.record);
  ASSERT_EQ(silent.list().size(), 1u);
  EXPECT_EQ(silent.list()[0].Stage, "saved");
}

TEST_F(RegistryTest, ListedBySiteIDThenOrigin) {
  EXPECT_TRUE(registry_.list().empty());
  begin("https://zoom.us", "zoom");
  begin("https://b.example", "web");
  begin("https://mail.google.com", "gmail");
  begin("https://a.example", "web");
  std::vector<std::string> order;
  for (const SiteSyncStatus& s : registry_.list()) order.push_back(s.Origin);
  EXPECT_EQ(order, (std::vector<std::string>{"https://mail.google.com", "https://a.example",
                                             "https://b.example", "https://zoom.us"}));
}

TEST_F(RegistryTest, AWorkerLeavesOnlyItsOwnEntry) {
  const std::string key = "https://app.slack.com";
  SiteSyncRegistry::Begun old = begin(key);
  SiteSyncRegistry::Cleared cleared = registry_.clear();
  SiteSyncRegistry::Begun fresh = begin(key);
  ASSERT_NE(fresh.token, 0u);
  EXPECT_FALSE(registry_.waitWorkers(cleared.lastToken, 10ms)) << "the old worker still runs";
  EXPECT_TRUE(registry_.waitWorkers(0, 0ms)) << "tokens start at 1";

  registry_.finish(key, old.token, [this] { cancelled_ += 10; });
  EXPECT_EQ(cancelled_, 10);
  EXPECT_TRUE(registry_.waitWorkers(cleared.lastToken, 0ms));
  EXPECT_TRUE(registry_.inFlight(key)) << "the new worker's entry stays";
  EXPECT_EQ(begin(key).token, 0u) << "one worker per key";

  registry_.finish(key, fresh.token, {});
  EXPECT_FALSE(registry_.inFlight(key));
  EXPECT_TRUE(registry_.waitWorkers(fresh.token, 0ms));
}

TEST(SiteSyncWords, NounLabelAndKey) {
  EXPECT_EQ(siteSyncNoun("chat"), "messages");
  EXPECT_EQ(siteSyncNoun("email"), "emails");
  EXPECT_EQ(siteSyncNoun("meeting"), "meeting notes");
  EXPECT_EQ(siteSyncNoun("web"), "items");
  EXPECT_EQ(siteSyncLabel(" ", "work_example"), "work_example");
  EXPECT_EQ(siteSyncLabel("Zoom", "zoom"), "Zoom");
  EXPECT_EQ(siteSyncKey("https://App.Fireflies.AI:8443"), "https://app.fireflies.ai:8443");
}

}  // namespace
}  // namespace tessaron::onboarding

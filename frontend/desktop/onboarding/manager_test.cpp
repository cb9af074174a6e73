#include "frontend/desktop/onboarding/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "backend/grpccall/grpccall.h"
#include "core/mutex.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

using namespace std::chrono_literals;
using browserconnector::SiteSyncSeed;

// The manager over recording fakes: no broker, a Slack pull that a test can hold, an engine
// that finds nothing. Records reach the test as the page would get them.
class ManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    Settings s;
    s.cacheDir = home_.cache().string();
    setSettings(s);
  }
  void TearDown() override {
    manager_.reset();
    setSettings(Settings{});
  }

  SiteSyncDeps deps() {
    SiteSyncDeps d;
    d.context = [] { return core::Context(); };
    d.resolveActiveBrowserOwner = [](browserconnector::Broker*) { return std::string(); };
    d.emitSiteSync = [this](const core::Json& status) {
      core::MutexLock lock(mu_);
      pushed_.push_back(status);
    };
    d.fetchSlackAPIMessages = [this](const core::Context& ctx) {
      int call = ++pulls_;
      if (holdPulls_) {
        if (call == 1 && stubbornFirst_) {
          // The first worker notices its cancellation only when the test lets it.
          while (!ctx.Done()) std::this_thread::sleep_for(1ms);
          firstCancelled_ = true;
          while (!releaseFirst_) std::this_thread::sleep_for(1ms);
        } else {
          ctx.WaitFor(20s);
        }
      }
      return std::vector<localengine::ChatSignal>{};
    };
    d.batch.indexSignals = [this](const core::Context& ctx, std::string_view, std::string_view,
                                  const localengine::BrowserSignals&) -> int64_t {
      if (holdIndex_) {
        indexReached_ = true;
        ctx.WaitFor(20s);
      }
      return 0;
    };
    return d;
  }
  OnboardingSyncManager& manager() {
    if (!manager_) manager_ = std::make_unique<OnboardingSyncManager>(deps());
    return *manager_;
  }
  std::vector<core::Json> pushed() {
    core::MutexLock lock(mu_);
    return pushed_;
  }
  static bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return f();
  }
  std::filesystem::path syncDir() { return home_.cache() / "Tessaron" / "onboarding-sync"; }
  bool anyBatchFile() {
    std::error_code ec;
    return std::filesystem::exists(syncDir(), ec) && !std::filesystem::is_empty(syncDir(), ec);
  }

  testing::TempHome home_;
  core::Mutex mu_;
  std::vector<core::Json> pushed_ TESSARON_GUARDED_BY(mu_);
  std::atomic<int> pulls_{0};
  std::atomic<bool> holdPulls_{false}, stubbornFirst_{false}, firstCancelled_{false},
      releaseFirst_{false}, holdIndex_{false}, indexReached_{false};
  std::unique_ptr<OnboardingSyncManager> manager_;
};

TEST_F(ManagerTest, OneKeyForEveryFormOfAnOriginAndOneWorkerPerKey) {
  holdPulls_ = true;
  auto first = manager().LocalFSStartSiteSync(" https://APP.Slack.com/client/T1?x=1 ");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->Origin, "https://APP.Slack.com");
  EXPECT_EQ(first->SiteID, "slack");
  EXPECT_EQ(first->Provider, "slack");
  EXPECT_EQ(first->Stage, "downloading");
  EXPECT_EQ(first->Detail, "Downloading recent messages from Slack…");
  ASSERT_TRUE(eventually([&] { return pulls_ == 1; }));

  auto second = manager().LocalFSStartSiteSync("https://app.slack.com");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Origin, "https://APP.Slack.com") << "the running sync's record";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pulls_, 1) << "nothing more started";
  ASSERT_EQ(manager().LocalFSGetSiteSyncStatus()->size(), 1u);
  EXPECT_TRUE(manager().registry().inFlight("https://app.slack.com"));
  ASSERT_EQ(pushed().size(), 1u) << "the first record went to the page once";
  EXPECT_EQ(pushed()[0]["stage"], "downloading");
  EXPECT_TRUE(manager().resetOnboardingSync());
}

TEST_F(ManagerTest, RefusedOrigins) {
  struct Case {
    const char* origin;
    std::string message;
  } cases[] = {
      {"http://app.slack.com", std::string(kInvalidSiteMessage)},
      {"ftp://app.slack.com", std::string(kInvalidSiteMessage)},
      {"https://user@app.slack.com", std::string(kInvalidSiteMessage)},
      {"", std::string(kInvalidSiteMessage)},
      {"https://github.com/acme",
       "Site sync supports meeting platforms (Fireflies, Fathom, Zoom, Otter, Gong, Notion, Grain, "
       "Read AI, Loom, Google Meet), Outlook, Gmail, Microsoft Teams, Slack, and Google Chat."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto got = manager().LocalFSStartSiteSync(c.origin);
    ASSERT_FALSE(got.ok());
    auto status = grpccall::StatusOf(got.error());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status->error_message(), c.message);
  }
  EXPECT_TRUE(manager().LocalFSGetSiteSyncStatus()->empty());
  EXPECT_TRUE(pushed().empty());

  // The connector's road gets an unstored record instead.
  SiteSyncStatus refused = manager().startSiteSyncBackground("  http://x.example  ", "", nullptr);
  EXPECT_EQ(refused.Origin, "http://x.example");
  EXPECT_EQ(refused.Stage, "error");
  EXPECT_EQ(refused.Error, "invalid website origin");
  EXPECT_EQ(refused.Detail, "Could not start sync for an invalid website origin.");
  EXPECT_FALSE(refused.UpdatedAt.empty());
  EXPECT_TRUE(manager().LocalFSGetSiteSyncStatus()->empty());
  EXPECT_TRUE(pushed().empty());
}

TEST_F(ManagerTest, SeededFirstRecordAndListOrder) {
  holdPulls_ = true;
  SiteSyncSeed seed;
  seed.Page1Done = true;
  seed.Page1AtEnd = true;
  for (const char* title : {"Budget sync", "Hiring loop", "Launch review"}) {
    localengine::MeetingSignal m;
    m.Provider = "zoom";
    m.Title = title;
    seed.Meetings.push_back(m);
  }
  browserconnector::WorkSite zoom = browserconnector::classifyWorkSiteOrigin("https://zoom.us");
  std::optional<SiteSyncStatus> first = manager().startSiteSync(zoom, "owner-a", seed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->PagesScanned, 1);
  EXPECT_EQ(first->ItemsDownloaded, 3);
  EXPECT_EQ(first->Detail, "Downloaded 3 meeting notes from Zoom…");

  auto gmail = manager().startSiteSyncBackground("https://mail.google.com", "", nullptr);
  EXPECT_EQ(gmail.Detail, "Downloading recent emails from Gmail…");
  EXPECT_EQ(gmail.PagesScanned, 0);
  ASSERT_TRUE(eventually([&] {
    auto all = manager().LocalFSGetSiteSyncStatus();
    return all->size() == 2 && (*all)[1].Stage == "ready" && (*all)[0].Stage == "ready";
  }));
  auto all = manager().LocalFSGetSiteSyncStatus();
  EXPECT_EQ((*all)[0].SiteID, "gmail");
  EXPECT_EQ((*all)[1].SiteID, "zoom");
  EXPECT_EQ((*all)[1].ItemsDownloaded, 3);
}

TEST_F(ManagerTest, ResetDuringTheDownloadLeavesNoFileAndNoLaterRecord) {
  holdPulls_ = true;
  ASSERT_TRUE(manager().LocalFSStartSiteSync("https://app.slack.com").ok());
  ASSERT_TRUE(eventually([&] { return pulls_ == 1; }));
  EXPECT_TRUE(manager().resetOnboardingSync());
  EXPECT_FALSE(manager().registry().inFlight("https://app.slack.com"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pushed().size(), 1u);
  EXPECT_TRUE(manager().LocalFSGetSiteSyncStatus()->empty());
  EXPECT_FALSE(anyBatchFile());
}

TEST_F(ManagerTest, ResetRightAfterSavingRemovesTheFile) {
  holdIndex_ = true;
  ASSERT_TRUE(manager().LocalFSStartSiteSync("https://app.slack.com").ok());
  ASSERT_TRUE(eventually([&] { return bool(indexReached_); }));
  std::vector<core::Json> before = pushed();
  ASSERT_EQ(before.back()["stage"], "saved");
  std::string file = before.back()["local_file"];
  EXPECT_TRUE(std::filesystem::exists(file));

  EXPECT_TRUE(manager().resetOnboardingSync());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(syncDir()));
  EXPECT_EQ(pushed().size(), before.size()) << "no record after the reset";
  EXPECT_TRUE(manager().LocalFSGetSiteSyncStatus()->empty());
}

TEST_F(ManagerTest, RestartDuringAResetKeepsOneWorkerThatTheNextResetCancels) {
  const std::string key = "https://app.slack.com";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    manager_.reset();
    pulls_ = 0;
    holdPulls_ = true;
    stubbornFirst_ = true;
    firstCancelled_ = false;
    releaseFirst_ = false;
    ASSERT_TRUE(manager().LocalFSStartSiteSync(key).ok());
    ASSERT_TRUE(eventually([&] { return pulls_ == 1; }));

    auto reset = std::async(std::launch::async, [&] { return manager().resetOnboardingSync(); });
    ASSERT_TRUE(eventually([&] { return bool(firstCancelled_); }));
    ASSERT_TRUE(manager().LocalFSStartSiteSync(key).ok()) << "the immediate restart";
    ASSERT_TRUE(eventually([&] { return pulls_ == 2; }));
    releaseFirst_ = true;  // the old worker ends now
    ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reset.get());

    EXPECT_TRUE(manager().registry().inFlight(key)) << "the old worker left the new one's entry";
    ASSERT_TRUE(manager().LocalFSStartSiteSync(key).ok());
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(pulls_, 2) << "still one worker for the key";

    EXPECT_TRUE(manager().resetOnboardingSync(3s)) << "the next reset cancels it";
    EXPECT_FALSE(manager().registry().inFlight(key));
  }
}

}  // namespace
}  // namespace tessaron::onboarding

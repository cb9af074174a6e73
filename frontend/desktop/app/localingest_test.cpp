// App's ingest status: the freshness read in the running program (no scheduler), the event the
// bridge sends through the local-file emitter, the guard around the read, and the teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

class NullSink : public localingest::IndexSink {
 public:
  core::Result<localingest::UpsertStats> UpsertDocuments(
      const core::Context&, const std::vector<localingest::IngestDocument>&) override {
    return localingest::UpsertStats{};
  }
  core::Error ApplyTombstones(const core::Context&,
                              const std::vector<localingest::Tombstone>&) override {
    return {};
  }
};

class OneSource : public localingest::SourceAdapter {
 public:
  std::string SourceID() const override { return "work-mail"; }
  std::string Provider() const override { return "gmail"; }
  std::string CursorKind() const override { return "history_id"; }
  core::Result<localingest::PageResult> FetchLive(const core::Context&,
                                                  const localingest::LiveCursor&, int) override {
    return localingest::PageResult{};
  }
  core::Result<localingest::PageResult> FetchBackfill(const core::Context&,
                                                      const localingest::BackfillCursor&,
                                                      core::Time, int) override {
    return localingest::PageResult{};
  }
};

// A clock whose reading fails as a fault of the program would, while it is broken.
class BrokenClock : public core::ManualClock {
 public:
  core::Time Now() override {
    if (broken) throw std::runtime_error("clock broke");
    return ManualClock::Now();
  }
  std::atomic<bool> broken{true};
};

class IngestAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:1");
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    auto o =
        desktopWindowOptions(*app_, bindings_, assets_, singleInstanceID("test", "ingest"), {});
    shell_ = std::make_unique<window::Shell>(std::move(o), window::Shell::Kind::kHeadless);
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    shell_->Close();
    if (runner_.joinable()) runner_.join();
  }
  std::filesystem::path WatermarkFile() {
    return localingest::WatermarkPathInDir(home_.work(), "tenant", "ana");
  }
  void Configure(core::Clock* clock) {
    localingest::SchedulerConfig config;
    config.Clock = clock;
    ASSERT_FALSE(AppTestPeer(*app_).ingestStatus()->Configure(
        home_.work().string(), "tenant", "ana", std::make_shared<NullSink>(), config));
  }

  testing::TempHome home_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(IngestAppTest, TheRunningProgramAnswersAnEmptySnapshot) {
  auto before = core::SystemClock().Now();
  auto answer = shell_->CallFromPage("GetIngestFreshness", core::Json::array());
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ((*answer)["sources"], core::Json::array());
  for (const char* count :
       {"active_live_count", "backfilling", "rate_limited", "errored", "paused"}) {
    EXPECT_EQ((*answer)[count], 0) << count;
  }
  auto at = core::ParseRFC3339((*answer)["generated_at"].get<std::string>());
  ASSERT_TRUE(at.ok());
  EXPECT_GE(*at, before - 1s);
  EXPECT_LE(*at, core::SystemClock().Now() + 1s);

  // A bare App has no bridge and answers the same.
  App bare;
  auto snapshot = bare.GetIngestFreshness(core::Context());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  ASSERT_TRUE(snapshot->Sources.has_value());
  EXPECT_TRUE(snapshot->Sources->empty());
}

TEST_F(IngestAppTest, FreshnessReachesThePageAndTheTeardownStopsOrWipes) {
  core::ManualClock clock(core::FromUnixSeconds(1'800'000'000));
  Configure(&clock);
  AppTestPeer peer(*app_);
  ASSERT_FALSE(peer.ingestStatus()->RegisterSource(std::make_shared<OneSource>()));
  auto events = shell_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "localingest:freshness");
  EXPECT_EQ(events[0].payload["sources"][0]["source_id"], "work-mail");

  // Every key the program writes for a source is declared in the page contract.
  std::ifstream in(TESSARON_PAGE_CONTRACT);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto contract = core::ParseJson(text);
  ASSERT_TRUE(contract.ok());
  const core::Json& declared = (*contract)["types"]["SourceFreshness"];
  localingest::SourceFreshness full;
  full.OldestIndexedAt = full.NewestIndexedAt = full.LastLiveSyncAt = full.LastBackfillAt =
      full.NextRetryAt = clock.Now();
  full.LastError = "x";
  core::Json written = localingest::ToJson(full);
  ASSERT_EQ(written.size(), declared.size());
  for (const auto& [key, type] : declared.items()) {
    std::string name = key.back() == '?' ? key.substr(0, key.size() - 1) : key;
    EXPECT_TRUE(written.contains(name)) << name;
  }

  ASSERT_FALSE(peer.ingestStatus()->Start(app_->context()));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_FALSE(peer.teardownLocalFS(false));  // shut-down and the switch: stop, keep the data
  EXPECT_EQ(clock.Sleepers(), 0);
  EXPECT_TRUE(std::filesystem::exists(WatermarkFile()));
  EXPECT_EQ(peer.ingestStatus()->FreshnessSnapshot().Sources->size(), 1u);

  EXPECT_FALSE(peer.eraseLocalData());  // sign-out and session loss: wipe
  EXPECT_FALSE(std::filesystem::exists(WatermarkFile()));
  EXPECT_TRUE(peer.ingestStatus()->FreshnessSnapshot().Sources->empty());
  EXPECT_EQ(peer.ingestStatus()->PauseSource("work-mail").second.text(),
            "localingest: scheduler not configured");
  EXPECT_EQ(shell_->Events().back().payload["sources"], core::Json::array());
}

// A bare App (no backend connection, so the report fails at once and ends no session).
TEST(IngestApp, AFaultInsideTheReadIsReportedAsTheGuardsSentence) {
  testing::TempHome home;
  App app;
  AppTestPeer peer(app);
  peer.buildIngestStatus();
  BrokenClock clock;
  localingest::SchedulerConfig config;
  config.Clock = &clock;
  ASSERT_FALSE(peer.ingestStatus()->Configure(home.work().string(), "tenant", "ana",
                                              std::make_shared<NullSink>(), config));
  auto snapshot = app.GetIngestFreshness(core::Context());
  EXPECT_EQ(snapshot.error().text(),
            "GetIngestFreshness failed unexpectedly. The problem was reported.");
  clock.broken = false;
}

}  // namespace
}  // namespace tessaron::desktop

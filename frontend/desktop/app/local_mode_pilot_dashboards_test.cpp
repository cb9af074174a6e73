// The pilot's dashboards in App, in a local build with the local mock pilot on: the tool in the
// engine's table over a granted folder, its two events on the page's road through the window,
// the store feeding the pilot's workspace lines, and every teardown of local data forgetting it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/buildinfo.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using core::Json;

// Runs the app behind a headless window on its own thread, so a test can call operations as the
// page does and read back the events the page got. Tool calls skip the model and go straight to
// the pilot's dispatcher, under the same conversation id that the workspace hint is later built
// for. The environment is set before the app is created, and teardown closes the window and joins
// its thread before the backend is closed.
class LocalModeDashboards : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::build::Channel(), "local");
    home_.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
    home_.Set("TESSARON_RESET_ONBOARDING", "");
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:2");  // nothing answers there
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    auto options = desktopWindowOptions(*app_, bindings_, assets_,
                                        singleInstanceID("test", "pilot-dashboards"), {});
    shell_ = std::make_unique<window::Shell>(std::move(options), window::Shell::Kind::kHeadless);
    // Run blocks until Close, so it gets a thread of its own and the test's thread stays free to
    // make calls.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    shell_->Close();
    // The window's thread must have ended before the backend closes and the members are destroyed,
    // as it uses both the app and the bindings.
    if (runner_.joinable()) runner_.join();
    if (auto* backend = AppTestPeer(*app_).backend()) backend->Close();
  }

  core::Result<Json> call(const std::string& name, Json args = Json::array()) {
    return shell_->CallFromPage(name, args);
  }
  // The tool as the engine's dispatcher calls it for a turn, with the record it keeps.
  std::pair<Json, chatdojo::ToolCallRecord> tool(const Json& args) {
    core::Context turn =
        pilotchat::withPilotChatTurnMeta(core::Context::Background(), "conv", "r1");
    pilotchat::ToolOutcome out = AppTestPeer(*app_).pilotChat().executePilotToolTracked(
        turn, "create_or_edit_dashboard", args.dump());
    auto parsed = core::ParseJson(out.result);
    // A result that is not JSON comes back as null, so the caller's check of "ok" fails instead of
    // the parse throwing.
    return {parsed.ok() ? *parsed : Json(), out.record};
  }
  // The dashboard events the page received, in order.
  std::vector<window::RecordedEvent> dashboardEvents() {
    std::vector<window::RecordedEvent> out;
    // Other events are left out, so the test can assert an exact count and order for these two
    // names.
    for (const auto& e : shell_->Events()) {
      if (e.name == "localfs:dashboard-updated" || e.name == "localfs:open-dashboard") {
        out.push_back(e);
      }
    }
    return out;
  }
  std::string hint() {
    return AppTestPeer(*app_).buildPilotWorkspaceContextHintForConversation("conv");
  }

  // Members are destroyed in reverse order: the window goes before the bindings and the app it was
  // built over, and the temporary home goes last, after everything that may still use its files.
  testing::TempHome home_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(LocalModeDashboards, TheToolShowsStoresAndForgetsDashboards) {
  AppTestPeer peer(*app_);
  std::filesystem::path folder = home_.root() / "home" / "Documents" / "Plans";
  std::filesystem::create_directories(folder);
  {
    // The inner scope closes the stream, so the rows are on disk before the scan and the tool read
    // them.
    std::ofstream f(folder / "Q3 Forecast.csv");
    f << "month,revenue,orders\n2026-01-01,100,4\n2026-02-01,120,5\n2026-03-01,90,3\n";
  }
  // The resolved path is needed because the watch list and the event are compared with it letter
  // by letter.
  const std::string sheet = (std::filesystem::canonical(folder) / "Q3 Forecast.csv").string();
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  ASSERT_TRUE(
      call("LocalFSStartScan", Json::array({Json::array({folder.string()}), Json::object()})).ok());

  auto [created, record] = tool({{"file_path", sheet}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(record.ArtifactKind, "dashboard");
  EXPECT_TRUE(record.OK);
  // The id comes from the file name in lower case, with the space and the dot turned into
  // underscores: "Q3 Forecast.csv" gives q3_forecast_csv after the prefix.
  EXPECT_EQ(created["id"], "dash_q3_forecast_csv");
  EXPECT_EQ(created["watching_live"], true);
  EXPECT_EQ(created["refresh_mode"], "deterministic_local");
  auto watched = call("LocalFSListWatched");
  ASSERT_TRUE(watched.ok());
  EXPECT_EQ(*watched, Json::array({sheet}));

  // The events reach the page through the window's thread, so they may arrive after the tool has
  // returned. The wait accepts two or more, and the exact count below catches an extra one.
  ASSERT_TRUE(testing::WaitUntil([&] { return dashboardEvents().size() >= 2; },
                                 std::chrono::seconds(10), "the dashboard's events"));
  auto events = dashboardEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "localfs:dashboard-updated");
  EXPECT_EQ(events[0].payload["file_path"], sheet);
  EXPECT_EQ(events[1].name, "localfs:open-dashboard");
  EXPECT_EQ(events[1].payload["id"], "dash_q3_forecast_csv");
  EXPECT_EQ(events[1].payload["action"], "created");
  // Both events must carry the same snapshot, so a page that opens the dashboard shows what the
  // update just delivered.
  EXPECT_EQ(events[1].payload["snapshot"], events[0].payload["snapshot"]);

  // Outside the grants: refused, and nothing changes.
  auto [outside, refusal] = tool({{"file_path", "/etc/hosts"}});
  EXPECT_EQ(outside["ok"], false);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // the rest of the message is left open.
  EXPECT_EQ(outside["error"].get<std::string>().rfind("cannot resolve requested spreadsheet: ", 0),
            0u)
      << outside.dump();
  EXPECT_FALSE(refusal.OK);

  auto [other, otherRecord] = tool({{"title", "Team Sync"}, {"sources", {"standup call"}}});
  ASSERT_EQ(other["ok"], true) << other.dump();
  EXPECT_EQ(other["source_kind"], "meeting");
  auto listed = peer.listPilotDashboards();
  // Two, not three: the refused call left nothing in the store.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ID, "dash_team_sync");  // the newest first
  EXPECT_EQ(listed[1].ID, "dash_q3_forecast_csv");
  std::string lines = hint();
  EXPECT_NE(lines.find("Team Sync (dashboard_id=dash_team_sync"), std::string::npos) << lines;
  EXPECT_NE(lines.find("dashboard_id=dash_q3_forecast_csv"), std::string::npos) << lines;
  EXPECT_NE(lines.find("file=Q3 Forecast.csv"), std::string::npos) << lines;
  // Both ids were found above, so the positions are real and the hint lists the newer dashboard
  // first, as the store does.
  EXPECT_LT(lines.find("dash_team_sync"), lines.find("dash_q3_forecast_csv"));

  // Sign-out tears local data down and the dashboards go with it.
  ASSERT_TRUE(call("SignOut").ok());
  EXPECT_TRUE(peer.listPilotDashboards().empty());
  EXPECT_EQ(hint().find("dashboard_id="), std::string::npos);

  // So does the user's reset.
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  // A call without arguments still makes a dashboard, which gives the reset something to forget.
  ASSERT_EQ(tool(Json::object()).first["ok"], true);
  // Exactly one also shows that signing in again did not bring the two earlier dashboards back.
  EXPECT_EQ(peer.listPilotDashboards().size(), 1u);
  ASSERT_TRUE(call("LocalFSReset").ok());
  EXPECT_TRUE(peer.listPilotDashboards().empty());
}

}  // namespace
}  // namespace tessaron::desktop

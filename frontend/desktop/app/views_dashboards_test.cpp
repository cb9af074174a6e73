// App's data, meetings and dashboards operations as the page calls them: the stand-ins tests put
// in place of the backend's meetings source and dashboards calls, who is signed in for the
// dashboards, and the pending invitation of a dashboard-access link.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

namespace dv1 = dashboards::v1;

// Drives App's page operations end to end: a call goes by name with JSON arguments into a headless
// window shell, through the registered bindings to App, and comes back as JSON or an error. Two
// scripted backends replace the real meetings source and dashboards calls, and the meetings one
// records the limits it is sent so the test can see what App passed on. The fixture runs the shell
// on a second thread and waits for the page before a test makes its first call. Tear-down closes
// the shell first and joins that thread afterwards.
class Meetings final : public connection::MeetingsBackend {
 public:
  core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context&, const ingest::v1::ListMeetingsRequest& r) override {
    std::lock_guard<std::mutex> lock(mu);
    limits.push_back(r.limit());
    ingest::v1::ListMeetingsResponse out;
    // Three lines carry text after their marker: "Send deck", "Book room" and "Call Ann". The
    // blank line and the lone bullet (the bytes E2 80 A2) hold no item, so the expected count is
    // 3.
    out.add_meetings()->set_action_items(
        "1. Send deck\n- Book room\n\n\xE2\x80\xA2  \n(2) Call Ann");
    return out;
  }
  std::mutex mu;
  std::vector<int32_t> limits;
};

class Dashboards final : public connection::DashboardsBackend {
 public:
  core::Result<dv1::ListViewsResponse> ListDashboardViews(const core::Context&) override {
    dv1::ListViewsResponse r;
    // Only the id is set, so the test can check that a view without content reaches the page as
    // null.
    r.add_views()->set_id("v1");
    return r;
  }
  core::Result<dv1::SaveViewResponse> SaveDashboardView(const core::Context&,
                                                        const dv1::SaveViewRequest&) override {
    return core::Error::New("rpc error: code = PermissionDenied desc = not yours");
  }
  core::Result<dv1::ExecuteDatasetsResponse> ExecuteDashboardDatasets(
      const core::Context&, const dv1::ExecuteDatasetsRequest&) override {
    return dv1::ExecuteDatasetsResponse();
  }
  core::Result<dv1::ComposeViewResponse> ComposeDashboardView(
      const core::Context&, const dv1::ComposeViewRequest&) override {
    return dv1::ComposeViewResponse();
  }
};

class DataOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before NewApp, so an address read while App is built is already this loopback one.
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:1");
    app_ = NewApp();
    peer_ = std::make_unique<AppTestPeer>(*app_);
    registerOperations(*app_, bindings_);
    auto o =
        desktopWindowOptions(*app_, bindings_, assets_, singleInstanceID("test", "data-ops"), {});
    shell_ = std::make_unique<window::Shell>(std::move(o), window::Shell::Kind::kHeadless);
    // Run blocks until the shell is closed, so it needs its own thread to leave the test thread
    // free for calls.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    // Closing is what lets Run return; joining first would wait on a loop that nobody ends.
    shell_->Close();
    if (runner_.joinable()) runner_.join();
  }
  core::Result<core::Json> Call(const std::string& name, core::Json args = core::Json::array()) {
    return shell_->CallFromPage(name, args);
  }

  testing::TempHome home_;
  // Members are destroyed in reverse order, so the shell goes before the bindings it uses and
  // before the App their handlers point to.
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

TEST_F(DataOperationsTest, CurrentUserWhileSignedOut) {
  auto who = Call("CurrentUser");
  ASSERT_TRUE(who.ok()) << who.error().text();
  EXPECT_EQ(*who,
            core::Json::parse(R"({"organization_id":"","user_id":"","display_name":"Operator"})"));
}

TEST_F(DataOperationsTest, TheMeetingsSourceAndTheDashboardsCallsAreReplaceable) {
  auto meetings = std::make_shared<Meetings>();
  peer_->SetMeetingsBackend(meetings);
  peer_->SetDashboardsBackend(std::make_shared<Dashboards>());
  for (int limit : {-5, 500}) {
    auto list = Call("MeetingsList", core::Json::array({limit}));
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["action_item_count"], 3);
  }
  // Both ends of the range are covered: -5 is raised to 0 and 500 is cut to 100 before the source
  // sees them.
  EXPECT_EQ(meetings->limits, (std::vector<int32_t>{0, 100}));

  auto views = Call("ListSavedViews");
  ASSERT_TRUE(views.ok());
  EXPECT_EQ((*views)[0]["id"], "v1");
  EXPECT_EQ((*views)[0]["view"], nullptr);
  auto saved = Call("SaveView", core::Json::array({{{"artifact_id", "a"}, {"view", {{"x", 1}}}}}));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(),
            "the view could not be saved: rpc error: code = PermissionDenied desc = not yours");
  // The message counts arguments from 1, while the handlers index them from 0.
  EXPECT_EQ(Call("ExecuteDatasets", core::Json::array({"not a list"})).error().text(),
            "argument 1 must be a list");
}

TEST_F(DataOperationsTest, APendingInvitationStaysUntilOpened) {
  const std::string id = "8c4d5a62-3f1e-4b7a-9d2c-6e5f4a3b2c1d";
  EXPECT_EQ(*Call("PendingDashboardAccess"), "");
  app_->receiveLink("tessaron://dashboard-access/" + id);
  EXPECT_EQ(*Call("PendingDashboardAccess"), id);
  // The second read gives the same id, which shows that reading does not use up the invitation.
  EXPECT_EQ(*Call("PendingDashboardAccess"), id);
  auto refused =
      Call("OpenDashboardAccess", core::Json::array({"8C4D5A62-3F1E-4B7A-9D2C-6E5F4A3B2C1D"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Invalid dashboard invitation.");
  EXPECT_EQ(*Call("PendingDashboardAccess"), id);
}

}  // namespace
}  // namespace tessaron::desktop

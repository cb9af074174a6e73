// App's operations of what the desktop reports: the runtime information as the page reads it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/reports/runtime_info.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

TEST(RuntimeInfoTest, EveryKeyIsPresentAndTheUnbuiltPartsReadAsOff) {
  testing::TempHome home;
  ::unsetenv("TESSARON_LOCAL_MOCK_PILOT");
  App app;
  core::Json info = app.GetRuntimeInfo(core::Context());
  for (const char* key :
       {"user_id", "worktree", "commit", "branch", "version", "build_number", "built_at", "channel",
        "dirty", "checkout_commit", "started_at", "api_endpoint", "api_connection", "auth_endpoint",
        "tunnel_endpoint", "updates", "reply_reviews_ready", "workflows_ready"}) {
    EXPECT_TRUE(info.contains(key)) << key;
  }
  EXPECT_EQ(info["user_id"], reports::runtimeUserID());
  EXPECT_NE(info["user_id"], "");
  EXPECT_EQ(info["version"], std::string(core::build::Version()));
  EXPECT_EQ(info["api_endpoint"], "");
  EXPECT_EQ(info["api_connection"], "");
  EXPECT_EQ(info["auth_endpoint"], "");
  EXPECT_EQ(info["tunnel_endpoint"], "");
  EXPECT_EQ(info["updates"]["status"], "disabled");
  EXPECT_EQ(info["updates"]["enabled"], false);
  EXPECT_EQ(info["updates"]["required_build"], 0);
  if (!core::GitDetailsChannel(core::build::Channel())) {
    EXPECT_EQ(info["checkout_commit"], "");
  }
}

TEST(RuntimeInfoTest, ShowsTheBackendConnection) {
  testing::TempHome home;
  ::unsetenv("TESSARON_LOCAL_MOCK_PILOT");
  App app;
  connection::BackendClientOptions options;
  options.address = "localhost:1";
  auto made = connection::newBackendClient(nullptr, nullptr, nullptr, options);
  ASSERT_TRUE(made.ok()) << made.error().text();
  AppTestPeer(app).SetBackend(std::shared_ptr<connection::BackendClient>(std::move(*made)));
  core::Json info = app.GetRuntimeInfo(core::Context());
  EXPECT_EQ(info["api_endpoint"], "localhost:1");
  EXPECT_EQ(info["api_connection"], "IDLE");

  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  info = app.GetRuntimeInfo(core::Context());
  if (core::MockPilotChannel(core::build::Channel())) {
    EXPECT_EQ(info["api_endpoint"], "local-mock-pilot");
    EXPECT_EQ(info["api_connection"], "READY");
    EXPECT_EQ(info["workflows_ready"], true);
  } else {
    EXPECT_EQ(info["api_endpoint"], "localhost:1");
  }
  ::unsetenv("TESSARON_LOCAL_MOCK_PILOT");
  AppTestPeer(app).backend()->Close();
}

}  // namespace
}  // namespace tessaron::desktop

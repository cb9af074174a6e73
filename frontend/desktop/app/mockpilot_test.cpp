// The local mock pilot in a build of the configured channel ("production" unless configured
// otherwise): the switch never turns it on, so every operation takes its normal road, also in a
// child process started with the variable set; and the state's creation is race-free. The mode's
// own behaviour is tested in a local build (local_mode_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "core/buildinfo.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/localenv/localenv.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

TEST(MockPilotApp, ManyFirstCallsSeeOneState) {
  App app;
  AppTestPeer peer(app);
  ASSERT_FALSE(peer.mockPilotMade());
  constexpr int kCallers = 16;
  std::vector<mockpilot::LocalMockPilotState*> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&peer, &seen, i] { seen[i] = peer.mockPilot(); });
  }
  for (auto& t : callers) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(peer.mockPilot(), seen[0]);
}

// A shipped build started with TESSARON_LOCAL_MOCK_PILOT=1, as the desktop role starts: the
// environment file first, then App. The child is this test program, a build of the configured
// channel.
TEST(MockPilotApp, AProductionBuildStartedWithTheVariableTakesTheNormalRoad) {
  if (core::MockPilotChannel(core::build::Channel())) {
    GTEST_FAIL() << "this test program is a build of a channel that has the mock pilot ("
                 << core::build::Channel() << "); configure the tests with a shipped channel";
  }
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto child = testing::RunChild(
      "/proc/self/exe",
      {"--gtest_filter=MockPilotApp.DISABLED_NormalRoad", "--gtest_also_run_disabled_tests"},
      home.work(), std::chrono::seconds(60));
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(MockPilotApp, DISABLED_NormalRoad) {
  localenv::loadLocalEnv();
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  auto app = NewApp();
  AppTestPeer peer(*app);
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(5));

  uint64_t gen = peer.identityGen();
  AuthState state = app->GetAuthState(ctx);
  EXPECT_FALSE(state.SignedIn);
  EXPECT_EQ(state.SubjectID, "");
  // The normal road without a session moves the identity generation; the mock road never does.
  EXPECT_GT(peer.identityGen(), gen);

  // The organisation directory goes to the backend, which is not there.
  auto directory = app->Organizations(ctx, core::Json{{"action", "directory"}});
  EXPECT_FALSE(directory.ok());

  core::Json info = app->GetRuntimeInfo(ctx);
  EXPECT_EQ(info["api_endpoint"], "127.0.0.1:2");
  EXPECT_NE(info["api_connection"], "READY");

  // Who is signed in is the backend's to say.
  EXPECT_FALSE(peer.whoAmI(ctx).ok());
  EXPECT_FALSE(peer.mockPilotMade());
  cancel();
  peer.backend()->Close();
}

}  // namespace
}  // namespace tessaron::desktop

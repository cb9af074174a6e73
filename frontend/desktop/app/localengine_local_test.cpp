// The local engine's operations in a local build with the local mock pilot on: the run takes the
// simulated user, hands its brief to the mock pilot instead of the backend, and a refused call
// (no backend answers here) keeps the brief.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

namespace le = localengine;
using tessaron::testing::kWaitBound;
using tessaron::testing::Record;

TEST(LocalModeEngine, TheRunGoesToTheMockPilotAndARefusedCallKeepsTheBrief) {
  tessaron::testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto app = NewApp();
  AppTestPeer peer(*app);
  window::Bindings bindings;
  registerOperations(*app, bindings);
  AuthResult demo = app->SignIn(core::Context::Background());
  ASSERT_FALSE(demo.err) << demo.err.text();

  Record<std::string> ready, intoPilot, pushes, steps;
  peer.SetLocalFSEmit([&](std::string_view name, const core::Json& payload) {
    if (name == "localfs:engine-ready") ready.Add(payload.value("run_id", ""));
  });
  auto& seams = peer.localfsSeams();
  seams.syncDiscoveryBriefIntoPilot = [&](const le::DiscoveryBrief& b) { intoPilot.Add(b.RunID); };
  seams.syncDiscoveryBriefIntoBackend = [&](const window::WindowContext&, const core::Context&,
                                            const std::string&,
                                            const le::DiscoveryBrief& b) { pushes.Add(b.RunID); };
  peer.SetTrace([&](std::string_view step) { steps.Add(std::string(step)); });

  const window::Operation* start = bindings.Find("LocalFSStartEngineDiscovery");
  ASSERT_NE(start, nullptr);
  auto report = (*start)(core::Context::Background(), core::Json::array({core::Json::object()}));
  ASSERT_TRUE(report.ok()) << report.error().text();
  const std::string id = (*report)["run_id"];
  ASSERT_TRUE(ready.WaitCount(1, kWaitBound, "the ready event"));
  EXPECT_EQ(ready.All(), std::vector<std::string>{id});
  EXPECT_EQ(intoPilot.All(), std::vector<std::string>{id});
  EXPECT_EQ(pushes.Size(), 0u);
  auto [brief, found] = peer.localEngine()->Latest();
  ASSERT_TRUE(found);
  EXPECT_EQ(brief.User->UserEmail, demo.state.Email);

  steps.Clear();
  peer.notifyAuthLost();
  EXPECT_EQ(steps.Size(), 0u);
  EXPECT_TRUE(peer.localEngine()->Latest().second);
}

}  // namespace
}  // namespace tessaron::desktop

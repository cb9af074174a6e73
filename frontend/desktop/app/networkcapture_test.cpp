// The network capture operation as the page calls it: recording is not offered here, "status" is
// the neutral state and "stop" verifies that nothing intercepts, against the test keyring.
#include <gtest/gtest.h>

#include "core/buildinfo.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/networkcapture_test_lock.h"
#include "platform/credstore/test_keyring.h"

namespace tessaron::desktop {
namespace {

// Adds nothing to BoundAppTest, which supplies `call`, `app_` and `home_`.
class NetworkCaptureOperationTest : public testing::BoundAppTest {};

// The operation reads its request from the first argument, so request("stop") gives [{"action":
// "stop"}].
core::Json request(const std::string& action) { return core::Json::array({{{"action", action}}}); }

TEST_F(NetworkCaptureOperationTest, OnlyStatusAndStopExactly) {
  // The action is compared exactly: another case, a leading space or an empty string gets the same
  // refusal as "start".
  for (const char* action : {"Status", "STOP", " stop", "", "start", "settings"}) {
    auto answer = call("NetworkCapture", request(action));
    ASSERT_FALSE(answer.ok()) << action;
    EXPECT_EQ(answer.error().text(), "Network recording is currently available on macOS only.");
    // The binding answers with the error alone, so the method is called directly to check the
    // state returned beside it.
    auto [state, err] = app_->NetworkCapture({action, {}});
    EXPECT_EQ(networkcapture::NetworkCaptureStateJson(state),
              networkcapture::NetworkCaptureStateJson({}));
  }
  auto status = call("NetworkCapture", request("status"));
  ASSERT_TRUE(status.ok()) << status.error().text();
  // "status" returns a default state without going through captureState, so all_hosts stays false
  // here and is true after a stop.
  EXPECT_EQ((*status)["supported"], false);
  EXPECT_EQ((*status)["policy"]["all_hosts"], false);
  EXPECT_EQ((*status)["policy"]["include"], nullptr);
  EXPECT_EQ((*status)["stop_confirmed"], false);
}

TEST_F(NetworkCaptureOperationTest, StopVerifiesNothingIsLeft) {
  // Declared first, so that it is held until the test has ended.
  testing::CaptureHelperLock helperLock;
  if (core::Error err = credstore::testing::UsePrivateKeyring()) GTEST_SKIP() << err.text();
  auto stop = call("NetworkCapture", request("stop"));
  ASSERT_TRUE(stop.ok()) << stop.error().text();
  EXPECT_EQ((*stop)["supported"], false);
  EXPECT_EQ((*stop)["policy"]["all_hosts"], true);
  // Set only when no dataset is recorded and the verifier has returned no error.
  EXPECT_EQ((*stop)["stop_confirmed"], true);
  EXPECT_EQ((*stop)["setup"], "");
  EXPECT_EQ((*stop)["last_error"], "");
}

TEST_F(NetworkCaptureOperationTest, EnginePathTakesAnAbsoluteOverrideInALocalBuild) {
  home_.Set("TESSARON_CAPTURE_ENGINE", "relative/mitmdump");
  EXPECT_EQ(App::captureEnginePath(), networkcapture::DefaultEnginePath());
  // The trailing space must survive, which shows that the value is not trimmed.
  home_.Set("TESSARON_CAPTURE_ENGINE", "/opt/engine ");
  std::string_view channel = core::build::Channel();
  // Outside an empty or "local" channel the override is ignored, and the default path is expected
  // instead.
  EXPECT_EQ(App::captureEnginePath(), channel.empty() || channel == "local"
                                          ? "/opt/engine "
                                          : networkcapture::DefaultEnginePath());
}

}  // namespace
}  // namespace tessaron::desktop

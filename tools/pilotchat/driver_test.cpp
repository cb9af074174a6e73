#include "tools/pilotchat/driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_inference/fake_inference.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilotchat::driver {
namespace {

using tessaron::testing::GatewayAnswer;
using tessaron::testing::ScopedEnv;

TEST(PilotDriver, RunsOneTurnAndPrintsItsTrace) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", "tok");
  ScopedEnv model("TESSARON_INFERENCE_MODEL", nullptr);
  tessaron::testing::FakeInference gw;
  ASSERT_FALSE(gw.Start());
  tessaron::testing::StreamedTurn tools;
  tools.model = "deepseek/deepseek-v4.1-flash-1017";
  tools.calls = {{"", "search_local_files", R"({"query":"q3"})"}};
  tools.finish = "tool_calls";
  gw.Push(GatewayAnswer::Events(tessaron::testing::StreamedTurnChunks(tools)));
  gw.Push(GatewayAnswer::Events(tessaron::testing::CompletionChunks({"Hel", "lo."})));
  std::ostringstream out, err;
  int rc = driver::Run({"loop", "--gateway", gw.url(), "--org", "org_1", "hi there"}, out, err);
  ASSERT_EQ(rc, 0) << err.str();
  auto j = core::ParseJson(out.str());
  ASSERT_TRUE(j.ok()) << out.str();
  EXPECT_EQ((*j)["answer"], "Hello.");
  EXPECT_EQ((*j)["trace"]["rounds"], 2);
  EXPECT_EQ((*j)["trace"]["model"], "deepseek/deepseek-v4.1-flash-1017");
  EXPECT_EQ((*j)["trace"]["tools"][0]["name"], "search_local_files");
  EXPECT_EQ(err.str(), "Searching your local work files…\nHello.\n");
}

TEST(PilotDriver, RefusesIncompleteCommands) {
  ScopedEnv token("TESSARON_INFERENCE_TOKEN", nullptr);
  std::ostringstream out, err;
  EXPECT_EQ(driver::Run({}, out, err), 2);
  EXPECT_EQ(driver::Run({"loop", "--org", "org_1", "hi"}, out, err), 2);
  EXPECT_EQ(driver::Run({"loop", "--gateway", "http://127.0.0.1:9", "--org", "org_1", "a", "b"},
                        out, err),
            2);
  EXPECT_EQ(
      driver::Run({"loop", "--gateway", "http://127.0.0.1:9", "--org", "org_1", "hi"}, out, err),
      2);
  EXPECT_NE(err.str().find("TESSARON_INFERENCE_TOKEN"), std::string::npos);
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace tessaron::pilotchat::driver

/*
 * Checks the record built from the constants, its JSON form, and samples of the channel rules on
 * both sides of their lists.
 */
#include "core/buildinfo.h"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

TEST(BuildInfoTest, RuntimeInfoWritesEveryKeyInOrder) {
  RuntimeInfo info = binaryRuntimeInfo();
  // These literals match only a build configured with this version and number, so they change
  // together with it.
  EXPECT_EQ(info.Version, "0.1.830");
  EXPECT_EQ(info.BuildNumber, "830");
  EXPECT_FALSE(info.StartedAt.empty());
  EXPECT_EQ(info.StartedAt.back(), 'Z');
  Json j = ToJson(info);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys were collected by iteration, so comparing whole vectors catches a missing, extra,
  // renamed or moved key.
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "worktree", "commit", "branch", "version",
                                            "build_number", "built_at", "channel", "dirty",
                                            "checkout_commit", "started_at", "api_endpoint",
                                            "api_connection", "auth_endpoint", "tunnel_endpoint",
                                            "updates", "reply_reviews_ready", "workflows_ready"}));
}

TEST(BuildInfoTest, ChannelRules) {
  // An empty channel reads as development but opens neither readiness flag.
  EXPECT_FALSE(ReplyReviewsReady(""));
  EXPECT_FALSE(WorkflowsReady(""));
  EXPECT_TRUE(MockPilotChannel(""));
  EXPECT_FALSE(MockPilotChannel("production"));
  EXPECT_TRUE(WorkflowsReady("production"));
  EXPECT_FALSE(ReplyReviewsReady("production"));
  EXPECT_TRUE(EmailSignInChannel("stage"));
  // Neither empty nor in the list, so it is not recognised.
  EXPECT_FALSE(IsRecognisedChannel("nightly"));
}

}  // namespace
}  // namespace tessaron::core

/*
 * Exercises the Connector's small pieces of shared state one at a time: the change callback, the
 * claim and reopen time kept per source, and the hand-over of the broker and runner. A separate
 * test turns a DeviceCredential into JSON and back.
 */
#include "frontend/desktop/browserconnector/connector.h"

#include <gtest/gtest.h>

namespace tessaron::browserconnector {
namespace {

TEST(ConnectorTest, NotifiesOnlyWhileStartedAndOutsideItsLock) {
  Connector c;
  int calls = 0;
  c.emitChanged();  // before the start: nothing
  // A notifier that calls back into the Connector would deadlock if it ran under the lock.
  c.setNotify([&] {
    ++calls;
    c.noteReopen("s", core::Time{});
  });
  c.emitChanged();
  EXPECT_EQ(calls, 1);
  // Once cleared, the callback stays silent, so the count remains at 1.
  c.clearNotify();
  c.emitChanged();
  EXPECT_EQ(calls, 1);
}

TEST(ConnectorTest, OneCommandPerSource) {
  Connector c;
  EXPECT_TRUE(c.browserSourceClaim("a"));
  EXPECT_FALSE(c.browserSourceClaim("a"));
  EXPECT_TRUE(c.browserSourceClaim("b"));
  // Releasing "a" makes it claimable again, and "b" stays claimed.
  c.browserSourceRelease("a");
  EXPECT_TRUE(c.browserSourceClaim("a"));
  core::Time at = core::Time{} + std::chrono::seconds(5);
  // A source without a noted reopen reports the zero time.
  EXPECT_EQ(c.lastReopen("a"), core::Time{});
  c.noteReopen("a", at);
  EXPECT_EQ(c.lastReopen("a"), at);
}

TEST(ConnectorTest, DeviceCredentialKeepsItsKeyOrderAndReadsBack) {
  DeviceCredential c{1, "5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f", std::string(64, 'a')};
  EXPECT_EQ(core::WriteJsonOrNull(c.ToJson()),
            R"({"version":1,"device_id":"5d1c2f3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f",)"
            R"("runner_authorization":")" +
                std::string(64, 'a') + R"("})");
  DeviceCredential back;
  // FromJson returns an error, so false means success.
  ASSERT_FALSE(FromJson(c.ToJson(), &back));
  EXPECT_EQ(back.DeviceID, c.DeviceID);
  EXPECT_EQ(back.Authorization, c.Authorization);
  // The version must be a JSON number; the string "1" is refused.
  EXPECT_TRUE(FromJson(core::Json::parse(R"({"version":"1"})"), &back));
}

TEST(ConnectorTest, BrokerAndRunnerAreHandedOverOnce) {
  Connector c;
  EXPECT_EQ(c.takeBroker(), nullptr);
  EXPECT_FALSE(c.takeRunner());
  bool cancelled = false;
  c.setRunner({[&] { cancelled = true; }, {}});
  auto runner = c.takeRunner();
  ASSERT_TRUE(runner);
  runner->cancel();
  EXPECT_TRUE(cancelled);
  // Taking the runner empties its place, so a second take finds nothing to cancel.
  EXPECT_FALSE(c.takeRunner());
}

}  // namespace
}  // namespace tessaron::browserconnector

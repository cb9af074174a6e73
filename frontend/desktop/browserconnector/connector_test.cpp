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
  c.clearNotify();
  c.emitChanged();
  EXPECT_EQ(calls, 1);
}

TEST(ConnectorTest, OneCommandPerSource) {
  Connector c;
  EXPECT_TRUE(c.beginCommand("a"));
  EXPECT_FALSE(c.beginCommand("a"));
  EXPECT_TRUE(c.beginCommand("b"));
  c.endCommand("a");
  EXPECT_TRUE(c.beginCommand("a"));
  core::Time at = core::Time{} + std::chrono::seconds(5);
  EXPECT_EQ(c.lastReopen("a"), core::Time{});
  c.noteReopen("a", at);
  EXPECT_EQ(c.lastReopen("a"), at);
}

}  // namespace
}  // namespace tessaron::browserconnector

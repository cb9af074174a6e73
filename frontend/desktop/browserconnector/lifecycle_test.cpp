/*
 * Checks a start that stays off and a stop made before, after and twice after a start, with the
 * transport file as the sign of a live broker.
 */
#include "frontend/desktop/browserconnector/lifecycle.h"

#include <gtest/gtest.h>

#include "frontend/desktop/browserconnector/connector_fixture.h"

namespace tessaron::browserconnector {
namespace {

class LifecycleTest : public ConnectorFixture {};

TEST_F(LifecycleTest, AProductionBuildWithoutAChromeIdentityStartsNoBroker) {
  StartOptions o;
  o.services = [this] { return services(); };
  o.distribution = [] { return browserDistribution("production", "", ""); };
  o.folder = [this] { return core::Result<std::filesystem::path>(home_.work() / "browser"); };
  // The distribution is settled before the folder or the broker, so its failure leaves no file
  // behind.
  startBrowserConnector(connector_, core::Context::Background(), std::move(o));
  EXPECT_FALSE(connector_.broker());
  EXPECT_FALSE(std::filesystem::exists(home_.work() / "browser" / "transport.json"));
}

TEST_F(LifecycleTest, StopsWithoutAStartAndTwiceAreHarmless) {
  // No runner is held yet, so this returns without any wait.
  stopBrowserConnector(connector_);
  start();
  EXPECT_TRUE(std::filesystem::exists(home_.work() / "browser" / "transport.json"));
  stopBrowserConnector(connector_);
  EXPECT_FALSE(std::filesystem::exists(home_.work() / "browser" / "transport.json"));
  stopBrowserConnector(connector_);
  EXPECT_FALSE(connector_.broker());
}

}  // namespace
}  // namespace tessaron::browserconnector

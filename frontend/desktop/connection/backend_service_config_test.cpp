#include <gtest/gtest.h>

#include "core/json.h"
#include "frontend/desktop/connection/backend_client.h"

namespace tessaron::connection {
namespace {

// The connection carries one service configuration for every service: the views calls may
// send and receive 8 MiB, run artifacts are cut at their cap, and everything else keeps the
// connection's 8 MiB receive limit (not gRPC's 4 MiB default).
TEST(BackendServiceConfigTest, EveryMethodHasExactlyOneLimit) {
  auto config = core::ParseJson(backendServiceConfig());
  ASSERT_TRUE(config.ok()) << config.error().text();
  const core::Json& entries = (*config)["methodConfig"];
  int defaults = 0;
  bool views = false, artifact = false;
  for (const auto& e : entries) {
    const core::Json& names = e["name"];
    if (names.size() == 1 && names[0].empty()) {
      ++defaults;
      EXPECT_EQ(e["maxResponseMessageBytes"], 8 * 1024 * 1024);
      continue;
    }
    for (const auto& n : names) {
      if (n["service"] == "tessaron.dashboards.v2.ViewsService") {
        views = true;
        EXPECT_EQ(e["maxRequestMessageBytes"], 8388608);
      }
      if (n["service"] == "tessaron.work.v1.WorkService" && n["method"] == "DownloadRunArtifact") {
        artifact = true;
        EXPECT_EQ(e["maxResponseMessageBytes"], 66560);
      }
    }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(views);
  EXPECT_TRUE(artifact);
}

}  // namespace
}  // namespace tessaron::connection

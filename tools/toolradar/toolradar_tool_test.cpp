// tessaron-toolradar as a child process: each command's JSON answer and the usage errors.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

core::Json run(const std::vector<std::string>& args, int wantStatus = 0) {
  auto r = testing::RunChild(TOOLRADAR_TOOL, args, "/");
  EXPECT_EQ(r.status, wantStatus) << r.err;
  if (wantStatus != 0) return nullptr;
  auto j = core::ParseJson(r.out);
  EXPECT_TRUE(j.ok()) << r.out;
  return j.ok() ? *j : core::Json();
}

TEST(ToolRadarTool, Commands) {
  testing::TempHome home;
  auto signals = home.root() / "signals.json";
  std::ofstream(signals)
      << R"({"meetings":[{"provider":"zoom","title":"Sync",)"
         R"("transcript":"the Jira board","recorded_at":"2026-12-01T10:00:00Z"}]})";
  core::Json mined = run({"mine", signals.string()});
  EXPECT_EQ(mined["evidence"]["zoom"]["meeting_mentions"], 1);
  EXPECT_EQ(mined["evidence"]["jira"]["meeting_mentions"], 1);
  EXPECT_EQ(mined["candidates"].size(), 2u);

  core::Json deny = run({"deny", "PurchaseOrders.exe"});
  EXPECT_EQ(deny["denied"], true);
  EXPECT_EQ(deny["category"], "banking_payments");

  core::Json domain = run({"domain", "https://acme.atlassian.net/browse/X-1"});
  EXPECT_EQ(domain["host"], "acme.atlassian.net");
  EXPECT_EQ(domain["bare_domain"], "atlassian.net");
  EXPECT_EQ(domain["tool_id"], "jira");
  EXPECT_TRUE(run({"domain", "http://localhost:3000"})["bare_domain"].is_null());

  core::Json apps = run({"apps"});
  EXPECT_TRUE(apps["running_processes"].is_array());
  EXPECT_FALSE(apps["running_processes"].empty());

  run({"mine", (home.root() / "missing.json").string()}, 1);
  run({"bogus"}, 2);
}

}  // namespace
}  // namespace tessaron

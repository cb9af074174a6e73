// tessaron-update-check as a child process against a loopback HTTPS feed: the chosen item and
// its verdict, another key's, no newer item, the configuration verdicts and usage errors.
#include <gtest/gtest.h>

#include <chrono>

#include "core/crypto.h"
#include "platform/updater/test_feed.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace {

namespace core = tessaron::core;
namespace feed = tessaron::updater::testing;

tessaron::testing::ChildResult Check(const std::vector<std::string>& args) {
  return tessaron::testing::RunChild(
      UPDATE_CHECK_TOOL, args, std::filesystem::temp_directory_path(), std::chrono::seconds(60));
}

TEST(UpdateCheckToolTest, PrintsTheChosenItemAndWhetherItVerifies) {
  tessaron::testing::TempHome home;
  feed::FeedServer server(home.root());
  ASSERT_TRUE(server.ok());
  auto key = feed::SigningKey::Generate();
  std::string archive = "archive bytes";
  server.Serve("/a.tar.gz", archive);
  server.Serve("/linux/appcast.xml",
               feed::MakeAppcast({{900, "0.1.900", server.Url("/a.tar.gz"), key.Sign(archive),
                                   "linux", "Fixes.", archive.size()}}));
  std::string url = server.Url("/linux/appcast.xml");
  auto ok = Check({"--ca", server.ca_file(), url, key.public_b64, "830"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\"build\":900,\"version\":\"0.1.900\",\"url\":\"" + server.Url("/a.tar.gz") +
                        "\",\"length\":13,\"notes\":\"Fixes.\"}\nverified\n");
  auto other =
      Check({"--ca", server.ca_file(), url, feed::SigningKey::Generate().public_b64, "830"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("not verified: updates: the signature does not match"),
            std::string::npos)
      << other.out;
  auto none = Check({"--ca", server.ca_file(), url, key.public_b64, "900"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");
  EXPECT_EQ(Check({url, key.public_b64, "830"}).status, 1);  // the test authority is not trusted
}

TEST(UpdateCheckToolTest, ConfigurationVerdictsAndUsage) {
  std::string key = core::Base64Encode(std::string(32, 'k'));
  auto valid = Check({"--config", "production",
                      "https://downloads.tessaron.app/production/linux/appcast.xml", key, "830"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out, "valid\n");
  auto beta = Check(
      {"--config", "beta", "https://downloads.tessaron.app/beta/linux/appcast.xml", key, "830"});
  EXPECT_EQ(beta.status, 1);
  EXPECT_EQ(beta.out, "invalid\n");
  EXPECT_EQ(Check({}).status, 2);
  EXPECT_EQ(Check({"--config", "production"}).status, 2);
  EXPECT_EQ(Check({"https://x/linux/appcast.xml", key, "0830"}).status, 1);
}

}  // namespace

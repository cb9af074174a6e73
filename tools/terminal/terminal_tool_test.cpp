#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "testing/process/process.h"

namespace tessaron {
namespace {

testing::ChildResult Tool(const std::vector<std::string>& args) {
  return testing::RunChild(TERMINAL_TOOL, args, std::filesystem::temp_directory_path(),
                           std::chrono::seconds(120));
}

TEST(TerminalToolTest, RunsOneSessionAndPrintsWhatItLeft) {
  auto r = Tool({"run", "--cols", "40", "--rows", "5", "--send", "hi\n", "--key", "ctrl_d",
                 "--wait-ms", "10000", "--", "sh", "-c", "read l; echo \"got $l\"; cat"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ((*j)["session"]["state"], "exited") << r.out;
  EXPECT_EQ((*j)["session"]["exit_code"], 0);
  EXPECT_NE((*j)["text"].get<std::string>().find("got hi"), std::string::npos) << r.out;
  EXPECT_EQ((*j)["screen"]["columns"], 40);
  EXPECT_EQ((*j)["screen"]["lines"][1], "got hi") << r.out;
  EXPECT_EQ((*j)["screen"]["untrusted"], true);
}

TEST(TerminalToolTest, SecretInputLeavesNoText) {
  auto r = Tool({"run", "--secret", "pw\n", "--wait-ms", "10000", "--", "sh", "-c",
                 "stty -echo; read l; echo \"${#l}\""});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_TRUE((*j)["text"].is_null()) << r.out;
  EXPECT_EQ((*j)["session"]["observation_blocked"], true);
}

TEST(TerminalToolTest, RefusesBadUsage) {
  EXPECT_EQ(Tool({"run", "--cols", "0", "--", "true"}).status, 2);
  EXPECT_EQ(Tool({"run"}).status, 2);
  EXPECT_EQ(Tool({"walk", "--", "true"}).status, 2);
  EXPECT_EQ(Tool({"run", "--", "no-such-program-anywhere"}).status, 1);
}

}  // namespace
}  // namespace tessaron

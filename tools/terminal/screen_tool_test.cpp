#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "testing/process/process.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class ScreenToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "screen-tool-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Recording(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  testing::ChildResult Tool(const std::vector<std::string>& args) {
    return testing::RunChild(SCREEN_TOOL, args, dir_, std::chrono::seconds(120));
  }
  fs::path dir_;
};

TEST_F(ScreenToolTest, PrintsTheScreenARecordingLeaves) {
  std::string file = Recording("small", "hello\r\n\x1b[32mgreen\x1b[0m\x1b[?1h");
  auto r = Tool({"--cols", "20", "--rows", "3", file});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ((*j)["session_id"], file);
  EXPECT_EQ((*j)["columns"], 20);
  EXPECT_EQ((*j)["lines"], core::Json::parse(R"(["hello","green",""])"));
  EXPECT_EQ((*j)["styles"], core::Json::parse(R"([{"row":1,"column":0,"width":5,)"
                                              R"("foreground":16777218}])"));
  EXPECT_EQ((*j)["application_cursor_keys"], true);
  EXPECT_EQ((*j)["available"], true);
  EXPECT_EQ((*j)["sequence"], 2);
  EXPECT_EQ((*j)["raw_cursor"], 26);
  EXPECT_EQ((*j)["untrusted"], true);
}

TEST_F(ScreenToolTest, ALongRecordingGoesThroughInBatches) {
  std::string out;
  for (int i = 0; i < 60000; ++i) out += "line " + std::to_string(i) + "\r\n";
  auto r = Tool({Recording("long", out)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = core::ParseJson(r.out);
  ASSERT_TRUE(j.ok()) << r.out;
  EXPECT_EQ((*j)["lines"][0], "line 59977");
  EXPECT_EQ((*j)["lines"][22], "line 59999");
  EXPECT_EQ((*j)["raw_cursor"], out.size());
  EXPECT_EQ((*j)["sequence"], (out.size() + 16383) / 16384 + 1);
}

TEST_F(ScreenToolTest, ScreensThatCannotBeKeptAndBadUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
  };
  std::string plain = Recording("plain", "x");
  std::string osc = Recording("osc", "\x1b]2;" + std::string(5000, 't') + "\x07");
  const Case cases[] = {
      {"one column", {"--cols", "1", plain}, "unsupported_single_column"},
      {"beyond the emulator's size", {"--cols", "1001", plain}, "screen_limit"},
      {"a title longer than a control sequence may be", {osc}, "screen_limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Tool(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    auto j = core::ParseJson(r.out);
    ASSERT_TRUE(j.ok()) << r.out;
    EXPECT_EQ((*j)["reason"], c.reason);
    EXPECT_EQ((*j)["available"], false);
  }
  EXPECT_EQ(Tool({(dir_ / "missing").string()}).status, 1);
  EXPECT_EQ(Tool({"--cols", "x", plain}).status, 2);
  EXPECT_EQ(Tool({}).status, 2);
}

}  // namespace
}  // namespace tessaron

#include "tools/chatdojo/driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/files.h"
#include "core/strings.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::chatdojo::driver {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = Run(args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(DriverTest, RedactScrubsStdin) {
  Outcome o = run({"redact"}, "mail ann@example.com at /home/ann/q3.xlsx\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "mail [EMAIL] at [PATH]/q3.xlsx\n");
}

TEST(DriverTest, PromptRendersOrFailsWithTheValidationError) {
  testing::TempHome home;
  home.Set("TESSARON_CHAT_DOJO_POLICY", "");
  Outcome o = run({"prompt", "--context", "LIVE"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, DefaultPolicy().RenderSystemPrompt("LIVE") + "\n");

  const std::string bad = home.home().string() + "/bad.json";
  ASSERT_FALSE(core::WriteFileAtomic(bad, R"({"max_tool_rounds":20})"));
  o = run({"prompt", "--policy", bad});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "chatdojo: max_tool_rounds must be between 1 and 12\n");
  o = run({"prompt", "--policy", home.home().string() + "/none.json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(core::HasPrefix(o.err, "chatdojo: read policy file: "));
  EXPECT_EQ(run({"prompt", "--bogus"}).status, 2);
}

TEST(DriverTest, RecordStoresScrubbedRecordsAndReportsBadLines) {
  testing::TempHome home;
  home.Set("TESSARON_CHAT_DOJO_TRACE_DIR", (home.home() / "traces").string());
  Outcome o =
      run({"record"},
          R"({"request_id":"r1","page":"ann@example.com","tools":[{"name":"t","ok":true}]})"
          "\n"
          R"({"kind":"tool_refused","request_id":"r1","step_verbs":["t"],"local_summary":"no"})"
          "\n[1,2\n"
          R"({"rounds":"x"})"
          "\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("line 3: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("line 4: "), std::string::npos) << o.err;
  std::istringstream lines(o.out);
  std::string episode, event;
  std::getline(lines, episode);
  std::getline(lines, event);
  EXPECT_NE(episode.find(R"("page":"[EMAIL]")"), std::string::npos) << episode;
  EXPECT_NE(episode.find(R"("refused":true,"refusal_reason":"no")"), std::string::npos) << episode;
  EXPECT_NE(event.find(R"("kind":"tool_refused")"), std::string::npos) << event;
  EXPECT_TRUE(std::filesystem::exists(home.home() / "traces" / "episodes.jsonl"));
}

}  // namespace
}  // namespace tessaron::chatdojo::driver

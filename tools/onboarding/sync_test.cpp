// tessaron-onboarding sync over a temporary home, through the program's own App.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<core::Json> records(const std::string& out) {
  std::vector<core::Json> lines;
  for (std::string_view rest = out; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto j = core::ParseJson(line);
    EXPECT_TRUE(j.ok()) << line;
    if (j.ok()) lines.push_back(*j);
  }
  return lines;
}

void quietHome(testing::TempHome& home) {
  home.Set("TESSARON_API_ADDR", "127.0.0.1:9");  // nothing answers there
  home.Set("TESSARON_API_HTTP_ADDR", "");
  home.Set("SLACK_BOT_TOKEN", "");
}

TEST(OnboardingToolSync, ASiteOfNoSyncedKindIsRefused) {
  testing::TempHome home;
  quietHome(home);
  auto run =
      testing::RunChild(ONBOARDING_TOOL, {"sync", "https://github.com/acme"}, home.work(), 60s);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Site sync supports meeting platforms (Fireflies"), std::string::npos)
      << run.err;
  EXPECT_EQ(testing::RunChild(ONBOARDING_TOOL, {"sync"}, home.work()).status, 2);
}

TEST(OnboardingToolSync, WithoutABrowserOrASignInTheSyncIsReadyAndKeptHere) {
  testing::TempHome home;
  quietHome(home);
  auto run =
      testing::RunChild(ONBOARDING_TOOL, {"sync", "https://app.slack.com"}, home.work(), 120s);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> stages;
  std::string mode;
  for (const core::Json& r : records(run.out)) {
    stages.push_back(r.value("stage", ""));
    if (r.value("stage", "") == "ready") mode = r.value("upload_mode", "");
  }
  ASSERT_FALSE(stages.empty()) << run.out;
  EXPECT_EQ(stages.back(), "ready") << run.out;
  EXPECT_NE(std::find(stages.begin(), stages.end(), "saved"), stages.end()) << run.out;
  EXPECT_EQ(mode, "local_only") << run.out;
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(home.work())) {
    if (entry.path().extension() == ".json" &&
        entry.path().filename().string().starts_with("slack-")) {
      kept = true;
      auto text = core::ReadFile(entry.path());
      ASSERT_TRUE(text.ok());
      EXPECT_NE(text->find("\"schema_version\": \"onboarding.sync.v1\""), std::string::npos);
    }
  }
  EXPECT_TRUE(kept) << run.err;
}

}  // namespace
}  // namespace tessaron

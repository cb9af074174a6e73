/*
 * Drives the tool's watch command as a live child process, changing the disk and reading the JSON
 * lines it prints in response. Each change waits for the line before it, so the reads also keep
 * test and watcher in step.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "testing/line_child.h"

namespace {

namespace fs = std::filesystem;
using tessaron::core::Json;

// Fails the test and returns a default Json when no line comes or it does not parse, so the caller
// can carry on.
Json NextLine(tessaron::testing::LineChild& tool) {
  std::string line;
  if (!tool.ReadLine(0, &line)) {
    ADD_FAILURE() << "the tool printed no line";
    return Json();
  }
  auto j = tessaron::core::ParseJson(line);
  EXPECT_TRUE(j.ok()) << line;
  return j.ok() ? *j : Json();
}

TEST(LocalfsWatchToolTest, ReportsSyncsAndBatches) {
  char tmpl[] = "/tmp/localfs-watch-tool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = fs::canonical(tmpl).string();

  tessaron::testing::LineChild tool(LOCALFS_TOOL, {"watch", root});
  ASSERT_TRUE(tool.started());
  Json sync = NextLine(tool);
  EXPECT_EQ(tessaron::core::WriteJsonOrNull(sync),
            R"({"kind":"sync","watched_dirs":1,"cap_hit":false})");

  // A new folder: its batch, then the Sync it prompts, which watches it.
  fs::create_directory(root + "/Q3");
  Json batch = NextLine(tool);
  EXPECT_EQ(batch["kind"], "batch");
  EXPECT_EQ(batch["paths"], Json::array({root + "/Q3"}));
  EXPECT_EQ(batch["folder_changed"], true);
  // Reading this line before writing the file ensures Q3 is already watched; the count is then 2,
  // the root and Q3.
  Json resync = NextLine(tool);
  EXPECT_EQ(resync["kind"], "sync");
  EXPECT_EQ(resync["watched_dirs"], 2);

  std::ofstream(root + "/Q3/Budget.csv") << "a,b\n";
  batch = NextLine(tool);
  EXPECT_EQ(tessaron::core::WriteJsonOrNull(batch),
            R"({"kind":"batch","paths":[")" + root +
                R"(/Q3/Budget.csv"],"folder_changed":false,"watched_dirs":2,"cap_hit":false})");
  // Watch returns 0 once it has taken the stop signal and closed the watcher without error.
  EXPECT_EQ(tool.Stop(), 0);
  fs::remove_all(root);
}

TEST(LocalfsWatchToolTest, NeedsARoot) {
  tessaron::testing::LineChild tool(LOCALFS_TOOL, {"watch"});
  std::string line;
  EXPECT_TRUE(tool.ReadLine(1, &line));
  EXPECT_EQ(line, "usage: tessaron-localfs check [--root DIR]... PATH...");
  EXPECT_EQ(tool.Stop(0), 2);
}

}  // namespace

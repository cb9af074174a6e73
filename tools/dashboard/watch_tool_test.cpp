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

Json NextEvent(tessaron::testing::LineChild& tool) {
  std::string line;
  if (!tool.ReadLine(0, &line)) {
    ADD_FAILURE() << "the tool printed no event";
    return Json();
  }
  auto j = tessaron::core::ParseJson(line);
  EXPECT_TRUE(j.ok()) << line;
  return j.ok() ? *j : Json();
}

TEST(DashboardWatchToolTest, PrintsEveryUpdateAndFailure) {
  char tmpl[] = "/tmp/dashboard-watch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = fs::canonical(tmpl).string();
  const std::string file = dir + "/Sales.csv";
  fs::copy_file(SALES_FIXTURE, file);

  tessaron::testing::LineChild tool(DASHBOARD_TOOL, {"--preview-rows", "2", "--watch", file});
  ASSERT_TRUE(tool.started());
  std::string ready;
  ASSERT_TRUE(tool.ReadLine(1, &ready));
  EXPECT_EQ(ready, "tessaron-dashboard: watching " + file);

  std::ofstream(file, std::ios::app) << "Dec,9999,1000\n";
  Json updated = NextEvent(tool);
  EXPECT_EQ(updated["event_type"], "updated");
  EXPECT_EQ(updated["file_path"], file);
  EXPECT_EQ(updated["snapshot"]["version"], 2);
  EXPECT_EQ(updated["snapshot"]["table"]["rows"].size(), 2u);
  EXPECT_FALSE(updated.contains("error"));

  fs::remove(file);
  Json failed = NextEvent(tool);
  EXPECT_EQ(failed["event_type"], "error");
  EXPECT_EQ(failed["error"], "open " + file + ": no such file or directory");
  EXPECT_EQ(failed["snapshot"]["version"], 2);
  EXPECT_EQ(tool.Stop(), 0);
  fs::remove_all(dir);
}

TEST(DashboardWatchToolTest, AFileThatCannotBeWatched) {
  tessaron::testing::LineChild tool(DASHBOARD_TOOL, {"--watch", "/nonexistent/Sales.csv"});
  std::string line;
  ASSERT_TRUE(tool.ReadLine(1, &line));
  EXPECT_EQ(line, "tessaron-dashboard: open /nonexistent/Sales.csv: no such file or directory");
  EXPECT_EQ(tool.Stop(0), 1);
}

}  // namespace

/*
 * Drives StartupTrace with a clock the test controls and a log sink that collects lines, so order,
 * times and text can be compared exactly. One test reaches steps out of order, twice and by an
 * unknown name; the other shows that the log level silences the lines but not the record. Both put
 * the previous sink back before their final checks.
 */
#include "frontend/desktop/app/startup_trace.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using Logged = std::vector<std::pair<std::string, int64_t>>;

TEST(StartupTrace, LogsEachStepOnceInItsOrderWithTheTimeItWasReached) {
  testing::ScopedEnv level("TESSARON_LOG_LEVEL", "debug");
  std::vector<std::string> lines;
  core::LogSink previous = core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  int64_t now = 0;
  // The clock reads now by reference, so each assignment below sets the time of the next Reach.
  StartupTrace trace([&] { return std::chrono::milliseconds(now); });

  now = 120;
  trace.Reach("App built");
  now = 130;
  trace.Reach("window created");
  now = 400;
  trace.Reach("page loaded");  // before the window is mapped: held back
  EXPECT_EQ(trace.Logged(), (Logged{{"App built", 120}, {"window created", 130}}));
  now = 410;
  trace.Reach("window mapped");
  trace.Reach("not a step");
  now = 900;
  trace.Reach("page loaded");  // again: the first time counts
  trace.Reach("first screen painted");
  trace.Reach("preload done");
  core::SetLogSink(previous);

  // "page loaded" keeps its 400 although it comes after "window mapped" at 410: the order is the
  // list's, the time its own.
  EXPECT_EQ(trace.Logged(), (Logged{{"App built", 120},
                                    {"window created", 130},
                                    {"window mapped", 410},
                                    {"page loaded", 400},
                                    {"first screen painted", 900},
                                    {"preload done", 900}}));
  ASSERT_EQ(lines.size(), kStartupSteps.size());
  EXPECT_NE(lines[0].find("DEBUG startup step=\"App built\" ms=120"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find("DEBUG startup step=\"page loaded\" ms=400"), std::string::npos)
      << lines[3];
}

TEST(StartupTrace, WritesNothingBelowTheDebugLevel) {
  testing::ScopedEnv level("TESSARON_LOG_LEVEL", "");
  std::vector<std::string> lines;
  core::LogSink previous = core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  StartupTrace trace([] { return std::chrono::milliseconds(5); });
  for (const std::string& step : kStartupSteps) trace.Reach(step);
  core::SetLogSink(previous);
  EXPECT_TRUE(lines.empty());
  // Logged() counts steps passed, not lines written.
  EXPECT_EQ(trace.Logged().size(), kStartupSteps.size());
}

}  // namespace
}  // namespace tessaron::desktop

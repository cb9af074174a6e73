// The built program under an X server, started as a person starts it: its debug log names every
// step of its start once, in order, each with its time from the start of the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "frontend/desktop/app/startup_trace.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/process/process.h"
#include "testing/required.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppWindow, StartupTraceNamesEveryStepOnceInOrder) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  home.Set("TESSARON_LOG_LEVEL", "debug");
  // The built program does not carry the tests' suppression list; under LeakSanitizer it gets
  // the same list, so the window libraries' process-lifetime caches do not fail its exit.
  home.Set("LSAN_OPTIONS", "suppressions=" TESSARON_LSAN_SUPPRESSIONS_FILE);
  const auto log = home.root() / "tessaron.log";
  // The log goes to a file the test can read while the program runs.
  testing::Child child(
      "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", TESSARON_PROGRAM_PATH, log.string()}, home.work());
  auto started = testing::WaitUntil(
      [&] { return readFile(log).find("step=\"preload done\"") != std::string::npos; }, 60s,
      "the program's last start step");
  child.Signal(SIGTERM);
  auto result = child.Wait(20s);
  const std::string text = readFile(log);
  ASSERT_TRUE(started) << text;
  EXPECT_EQ(result.status, 0) << text;

  std::vector<std::string> names;
  std::vector<long> times;
  const std::regex line(R"re(DEBUG startup step="([^"]+)" ms=(\d+))re");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    names.push_back((*it)[1]);
    times.push_back(std::stol((*it)[2]));
  }
  EXPECT_EQ(names, kStartupSteps) << text;
  ASSERT_EQ(times.size(), kStartupSteps.size());
  // The program's own steps come one after the other, and so do the page's.
  EXPECT_LE(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
  EXPECT_LE(times[4], times[5]);
  EXPECT_LT(times[5], 60000);
}

}  // namespace
}  // namespace tessaron::desktop

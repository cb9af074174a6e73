// The built program under an X server, started as a person starts it: its debug log names every
// step of its start once, in order, each with its time from the start of the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// The environment a process was started with, one "NAME=value" per entry.
std::vector<std::string> startEnvironment(pid_t pid) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The entries of the environment the program's web process started with whose names begin with
// one of the prefixes, the web process being started after the display is open, as a browser or
// viewer the program opens would be.
std::vector<std::string> webProcessSettings(const std::vector<std::string>& prefixes) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  home.Set("TESSARON_LOG_LEVEL", "debug");
  home.Set("LSAN_OPTIONS", "suppressions=" TESSARON_LSAN_SUPPRESSIONS_FILE);
  const auto log = home.root() / "tessaron.log";
  testing::Child child(
      "/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", TESSARON_PROGRAM_PATH, log.string()}, home.work());
  auto started = testing::WaitUntil(
      [&] { return readFile(log).find("step=\"first screen painted\"") != std::string::npos; }, 60s,
      "the first screen");
  std::vector<std::string> entries;
  bool found = false;
  for (pid_t pid : testing::DescendantProcesses(child.pid())) {
    if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find("WebKitWebProcess") ==
        std::string::npos) {
      continue;
    }
    found = true;
    for (const std::string& entry : startEnvironment(pid)) {
      for (const std::string& prefix : prefixes) {
        if (entry.rfind(prefix, 0) == 0) entries.push_back(entry);
      }
    }
  }
  child.Signal(SIGTERM);
  auto result = child.Wait(20s);
  const std::string text = readFile(log);
  EXPECT_TRUE(started) << text;
  EXPECT_EQ(result.status, 0) << text;
  EXPECT_TRUE(found) << "no web process below the program";
  return entries;
}

// The program opens its display without GDK's GL set-up; what it starts afterwards gets GDK's
// default back, and a setting the user made is theirs throughout.
TEST(AppWindow, ProcessesTheProgramStartsKeepGdkGLSetting) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  struct Case {
    std::optional<std::string> user;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{std::nullopt, {"GDK_GL="}}, Case{"gles", {"GDK_GL=gles"}}}) {
    SCOPED_TRACE(c.user.value_or("(not set)"));
    testing::ScopedEnv setting("GDK_GL", c.user);
    EXPECT_EQ(webProcessSettings({"GDK_GL="}), c.want);
  }
}

// The page's scripts run without JavaScriptCore's optimising compilers unless the user chose
// otherwise for one of them.
TEST(AppWindow, WebProcessRunsThePageWithoutTheOptimisingCompilers) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  struct Case {
    std::optional<std::string> user;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{std::nullopt, {"JSC_useDFGJIT=false", "JSC_useFTLJIT=false"}},
                        Case{"true", {"JSC_useDFGJIT=true", "JSC_useFTLJIT=false"}}}) {
    SCOPED_TRACE(c.user.value_or("(not set)"));
    testing::ScopedEnv setting("JSC_useDFGJIT", c.user);
    std::vector<std::string> got = webProcessSettings({"JSC_useDFGJIT=", "JSC_useFTLJIT="});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace tessaron::desktop

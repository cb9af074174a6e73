// What the window tests share: the page's reports back to the test, the page script that acts and
// then waits for a reading, pictures of the screen, and the re-run of a disabled window test in a
// child copy of the test program (so one GTK main loop per process, with its own temporary home).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/window/window.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop::testing {

// The shared test support (the temporary home, the waits, the fakes) is reached from here too.
using namespace ::tessaron::testing;

// Whether an X or Wayland display is there to open a window on.
bool HaveDisplay();

// Runs the one test `filter` (a disabled window test) in a child copy of this program in `work`,
// and expects it to pass within `bound`.
void ExpectPassesInChild(const std::string& filter, const std::filesystem::path& work,
                         std::chrono::seconds bound);

// The values the page sends through its "TestReport" binding, in order.
class Reports {
 public:
  // Adds the "TestReport" binding that hands its first argument here.
  void Bind(window::Bindings& bindings);
  void Put(core::Json v);
  // The next report, or null when none came within the bound.
  core::Json Next(std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<core::Json> items_;
};

// Runs `act` once in the page, then waits (bounded) until read() gives want, and reports what it
// read. Both see deep(sel) and button(label), which look through every shadow root.
std::string ActThenReport(const std::string& act, const std::string& read, const core::Json& want);

// Saves the X screen as DIR/name.png once the page has painted (after `settle`, then two
// frames): DIR is $TESSARON_SCREENSHOT_DIR, else `fallback`; with neither, nothing is saved. The
// picture's path, or empty when none was taken.
std::string Screenshot(window::Shell& shell, Reports& reports, const std::string& name,
                       const std::filesystem::path& fallback = {},
                       std::chrono::milliseconds settle = std::chrono::milliseconds(300));

// A window of the given size, its smallest size lowered to it where the window's own is larger.
void SizeWindow(window::Options& options, int width, int height);

// Where a test's pictures go: $TESSARON_SCREENSHOT_DIR, else `fallback`.
std::filesystem::path ScreenshotDir(const std::filesystem::path& fallback);

// Drives the page one step at a time: each call runs ActThenReport and keeps the reading in
// `seen`; true when it was the one wanted.
class PageSteps {
 public:
  PageSteps(window::Shell& shell, Reports& reports) : shell_(shell), reports_(reports) {}
  bool operator()(const std::string& act, const std::string& read, const core::Json& want);
  // The same, reading again up to `rounds` more times: a turn through the sanitizers may take
  // longer than one reading waits.
  bool waitFor(const std::string& act, const std::string& read, const core::Json& want,
               int rounds = 5);
  std::vector<core::Json> seen;

 private:
  window::Shell& shell_;
  Reports& reports_;
};

}  // namespace tessaron::desktop::testing

/*
 * Sends script into a page and brings its readings back to the test: the generated script acts,
 * polls a reading and hands the last one to the "TestReport" binding, which queues it until Next
 * takes it. Bind has to come before the page reports, and every script that reports needs its own
 * Next, or a later step takes an earlier answer. The remaining helpers re-run a test in a child
 * process, size a window and take or place pictures.
 */
#include "frontend/desktop/app/window_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "testing/process/process.h"

namespace tessaron::desktop::testing {

namespace fs = std::filesystem;

bool HaveDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

void ExpectPassesInChild(const std::string& filter, const fs::path& work,
                         std::chrono::seconds bound) {
  auto child =
      RunChild("/proc/self/exe", {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"},
               work, bound);
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  // A filter that matches no test can still exit with 0, so the count of passed tests is checked
  // as well.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;
}

void Reports::Bind(window::Bindings& bindings) {
  bindings.Add("TestReport",
               [this](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
                 Put(args.at(0));
                 return core::Json::object();
               });
}

void Reports::Put(core::Json v) {
  std::lock_guard<std::mutex> l(mu_);
  items_.push_back(std::move(v));
  cv_.notify_all();
}

core::Json Reports::Next(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate covers a report queued before the wait began as well as spurious wake-ups. A
  // timeout gives JSON null, which looks the same as a page that reported null.
  if (!cv_.wait_for(l, bound, [&] { return !items_.empty(); })) return nullptr;
  core::Json v = items_.front();
  items_.pop_front();
  return v;
}

// `act` is pasted in as statements and `read` as one expression. Errors from `act` are swallowed,
// while one from `read` becomes the reading's text. Polling takes about 400 × 25 ms, or 10 s, less
// than Next's default 20 s, so a mismatch normally brings the last reading rather than null.
// Values are compared as JSON text, so the order of an object's keys counts.
std::string ActThenReport(const std::string& act, const std::string& read, const core::Json& want) {
  return R"((async () => {
  const all = (root, sel, out = []) => {
    out.push(...root.querySelectorAll(sel));
    for (const el of root.querySelectorAll('*')) if (el.shadowRoot) all(el.shadowRoot, sel, out);
    return out;
  };
  const deep = (sel) => all(document, sel)[0] ?? null;
  const button = (label) => all(document, 'button').find((b) => b.textContent.trim() === label) ?? null;
  try { )" +
         act + R"(; } catch (e) {}
  const read = () => { try { return )" +
         read + R"(; } catch (e) { return String(e); } };
  const want = )" +
         core::WriteJsonOrNull(want) + R"(;
  let got = read();
  for (let i = 0; i < 400 && JSON.stringify(got) !== JSON.stringify(want); i++) {
    await new Promise((r) => setTimeout(r, 25));
    got = read();
  }
  window.tessaron.call("TestReport", got);
})();)";
}

std::string Screenshot(window::Shell& shell, Reports& reports, const std::string& name,
                       const fs::path& fallback, std::chrono::milliseconds settle) {
  const char* env = std::getenv("TESSARON_SCREENSHOT_DIR");
  fs::path dir = env != nullptr && *env != '\0' ? fs::path(env) : fallback;
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  shell.EvaluateScript("(async () => {\n  await new Promise((r) => setTimeout(r, " +
                       std::to_string(settle.count()) +
                       "));\n  await new Promise((r) => requestAnimationFrame(() => "
                       "requestAnimationFrame(r)));\n  window.tessaron.call(\"TestReport\", "
                       "\"painted\");\n})();");
  (void)reports.Next();
  fs::path file = dir / (name + ".png");
  // ImageMagick's import grabs the whole X screen, not just this window. If the tool is missing or
  // fails, the caller gets an empty path and no test failure.
  std::string cmd = "import -window root '" + file.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(file)) return {};
  return file.string();
}

bool PageSteps::operator()(const std::string& act, const std::string& read,
                           const core::Json& want) {
  shell_.EvaluateScript(ActThenReport(act, read, want));
  seen.push_back(reports_.Next());
  return seen.back() == want;
}

bool PageSteps::waitFor(const std::string& act, const std::string& read, const core::Json& want,
                        int rounds) {
  // `act` runs only this once; the later rounds pass an empty one, so a click is not repeated.
  // Each round adds its reading to `seen`, so with 5 rounds one call may add six.
  if ((*this)(act, read, want)) return true;
  for (int i = 0; i < rounds; ++i) {
    if ((*this)("", read, want)) return true;
  }
  return false;
}

void SizeWindow(window::Options& options, int width, int height) {
  options.width = width;
  options.height = height;
  options.min_width = std::min(options.min_width, width);
  options.min_height = std::min(options.min_height, height);
}

std::filesystem::path ScreenshotDir(const std::filesystem::path& fallback) {
  if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) return env;
  return fallback;
}

}  // namespace tessaron::desktop::testing

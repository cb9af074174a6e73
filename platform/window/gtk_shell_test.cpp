// The real window under an X server (scripts/test provides Xvfb). Without any display it skips,
// and under CI fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/window/display.h"
#include "platform/window/window.h"
#include "testing/process/process.h"
#include "testing/required.h"

namespace tessaron::window {
namespace {

// Only standard output comes back; the exit status is dropped. A command that cannot start and one
// that prints nothing both give "", so callers judge by the text alone.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Holds what the page sends through its "Report" calls. Reports are kept and not used up, so Wait
// also finds one that came before it was asked for, and the order in which replies arrive does not
// matter.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<core::Json> got;
  void Add(const core::Json& j) {
    std::lock_guard<std::mutex> l(mu);
    got.push_back(j);
    cv.notify_all();
  }
  // The first report that has key, waiting up to 20 s.
  core::Json Wait(const std::string& key) {
    std::unique_lock<std::mutex> l(mu);
    core::Json found;
    // The condition is tested before the first sleep, so a stored report returns at once. On
    // time-out found is still its default value.
    cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (const auto& j : got) {
        if (j.is_object() && j.contains(key)) {
          found = j;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

constexpr char kPage[] = R"(<!doctype html><html><head><title>t</title></head><body>
<script src="app.js"></script></body></html>)";
// The number 41 goes out, the Echo binding adds one, and the page reports {echo: {n: 42}}. Promise
// callbacks run only after the script's straight-line code has ended, so once the echo report is
// in, the ping listener is registered too.
constexpr char kScript[] = R"(
const t = window.tessaron;
t.call("Echo", {n: 41}).then(r => t.call("Report", {echo: r}));
t.call("Nope").catch(e => t.call("Report", {unknown: e.message}));
t.call("Fail").catch(e => t.call("Report", {failed: e.message}));
t.on("ping", p => t.call("Report", {ping: p}));
)";

// Runs on the driver thread while the main thread is inside Shell::Run. An ASSERT that fails here
// leaves only this function, so the caller still goes on to close the shell.
void Drive(Shell& shell, Reports& reports, std::mutex& mu, WindowContext& started) {
  ASSERT_TRUE(shell.WaitPageLoaded(std::chrono::seconds(30)));
  EXPECT_EQ(reports.Wait("echo")["echo"], (core::Json{{"n", 42}}));
  EXPECT_EQ(reports.Wait("unknown")["unknown"], "unknown operation \"Nope\"");
  // The brackets and quotes must survive the trip to the page and back unchanged.
  EXPECT_EQ(reports.Wait("failed")["failed"], "Invalid <thing> \"here\"");

  WindowContext w;
  {
    // The startup hook writes started under the same mutex. The copy lets the calls below run
    // without holding it.
    std::lock_guard<std::mutex> l(mu);
    w = started;
  }
  ASSERT_TRUE(w.valid());
  // Written raw into an HTML script element, this text would end the element early; the listener
  // must get it as plain data.
  w.Emit("ping", core::Json{{"k", "</script>"}});
  EXPECT_EQ(reports.Wait("ping")["ping"], (core::Json{{"k", "</script>"}}));
  w.Unminimise();
  w.Show();

  // The X server's view of the window.
  std::string ids = Capture("xdotool search --name '^Tessaron window test$' 2>/dev/null");
  ASSERT_FALSE(ids.empty());
  // xdotool prints one window id per line; the first is used, so "123\n456\n" gives "123".
  std::string id = ids.substr(0, ids.find('\n'));
  std::string info = Capture("xwininfo -id " + id);
  EXPECT_NE(info.find("Width: 1440"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 920"), std::string::npos) << info;
  std::string hints = Capture("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 1040 by 700"), std::string::npos) << hints;
  // Only a minimum was asked for, so no maximum may appear in the hints.
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  // The window's icon, as the window manager reads it.
  EXPECT_FALSE(w.SetIcon(8, "short").ok());
  std::string red;
  // An 8 x 8 icon has 64 pixels of 4 bytes, 256 bytes in all; the 5 bytes of "short" above do not
  // match that and must be refused.
  for (int i = 0; i < 64; i++) red += std::string("\xD3\x43\x41\xFF", 4);
  // A core::Error tests true when it holds a failure, so ASSERT_FALSE here means success, and
  // EXPECT_TRUE on OpenURL below means the file: address was refused.
  ASSERT_FALSE(w.SetIcon(8, red));
  std::string icon;
  // The property may show up some time after SetIcon returns, so it is polled: up to 100 rounds
  // with 50 ms of sleep, about 5 s plus the time xprop takes.
  for (int i = 0; i < 100 && icon.find("8 x 8") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    icon = Capture("xprop -id " + id + " _NET_WM_ICON");
  }
  EXPECT_NE(icon.find("Icon (8 x 8)"), std::string::npos) << icon;
  EXPECT_TRUE(w.OpenURL("file:///etc/passwd"));

  // A file dialog answers "" when the user cancels it, and gives up when its context ends.
  core::Result<std::string> picked = core::Error::New("not answered");
  // If Escape never reaches the dialog, this bound ends the call and lets the join below return.
  auto [ask_ctx, ask_cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::seconds(15));
  // The call blocks until the dialog is answered, so it needs its own thread while this one plays
  // the user. picked is written there and must not be read before the join.
  std::thread asker([&, c = ask_ctx] { picked = w.OpenFileDialog(c, {"Pick a test file"}); });
  std::string dialog;
  // 100 rounds of 100 ms sleep make about 10 s, inside the 15 s the dialog's context allows.
  for (int i = 0; i < 100 && dialog.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dialog = Capture("xdotool search --onlyvisible --name '^Pick a test file$' 2>/dev/null");
  }
  EXPECT_FALSE(dialog.empty());
  // Real key presses (XTEST) to the focused dialog: GTK ignores synthetic key events.
  Capture("xdotool windowfocus --sync " + dialog.substr(0, dialog.find('\n')) + " key Escape");
  asker.join();
  ask_cancel();
  // Cancelling is a success with an empty path, unlike the time-out below, which is an error.
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  EXPECT_EQ(*picked, "");
  auto [ctx, cancel] =
      core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(200));
  // Nobody answers this dialog, so the call can end only through its 200 ms context, whose own
  // error text it must return.
  auto timed_out = w.OpenFolderDialog(ctx, {"Pick a test folder"});
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().text(), "context deadline exceeded");
  cancel();
}

TEST(GtkShell, OpensTheWindowBindsCallsDeliversEventsAndRunsTheHooks) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  Reports reports;
  Bindings b;
  b.Add("Echo", [](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    // The page's arguments arrive as an array: t.call("Echo", {n: 41}) is seen here as [{"n":
    // 41}], and the answer is {"n": 42}.
    return core::Json{{"n", args.at(0).at("n").get<int>() + 1}};
  });
  b.Add("Fail", [](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    return core::Error::New("Invalid <thing> \"here\"");
  });
  b.Add("Report", [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    reports.Add(args.at(0));
    return core::Json::object();
  });
  AssetTable assets({{"index.html", kPage}, {"app.js", kScript}});

  std::mutex mu;
  std::vector<std::string> hooks;
  WindowContext started;
  Options o;
  o.title = "Tessaron window test";
  o.width = 1440;
  o.height = 920;
  o.min_width = 1040;
  o.min_height = 700;
  o.background = {250, 250, 249, 255};
  // Assets and bindings are passed as plain pointers and the hooks capture locals by reference, so
  // all of these are declared before the shell and outlive it.
  o.assets = &assets;
  o.bindings = &b;
  o.on_startup = [&](const WindowContext& w) {
    std::lock_guard<std::mutex> l(mu);
    hooks.push_back("startup");
    started = w;
  };
  o.on_dom_ready = [&](const WindowContext&) {
    std::lock_guard<std::mutex> l(mu);
    hooks.push_back("dom-ready");
  };
  o.on_shutdown = [&](const WindowContext& w) {
    std::lock_guard<std::mutex> l(mu);
    // Run cancels the window's context only after the window loop has returned, so this hook must
    // still see it live and record plain "shutdown".
    hooks.push_back(w.ctx().Done() ? "shutdown-after-cancel" : "shutdown");
  };
  Shell shell(std::move(o));
  // GTK and WebKit belong to the main thread; the checks run beside it and close the window.
  std::thread driver([&] {
    Drive(shell, reports, mu, started);
    // Reached even when Drive stopped at a failed ASSERT; without it Run would keep the main
    // thread waiting.
    shell.Close();
  });
  core::Result<Outcome> outcome = shell.Run();
  // Joined before the first ASSERT, because leaving the test with a joinable std::thread would
  // terminate the process.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(*outcome, Outcome::kClosed);
  EXPECT_EQ(hooks, (std::vector<std::string>{"startup", "dom-ready", "shutdown"}));
  // The copy kept from the startup hook shares the window's context, which Run cancelled on its
  // way out.
  EXPECT_TRUE(started.ctx().Done());
  started.Emit("after-close", core::Json::object());  // safe and silent once the window is gone
}

// The first mark has 9 characters and must be told; the second has 65 and must be dropped. The
// Seen call brings back whether the startup hook had already run.
constexpr char kMarkingScript[] = R"(
const t = window.tessaron;
t.mark("page step");
t.mark("x".repeat(65));
t.call("Seen").then(r => t.call("Report", {seen: r}));
)";

// The start hook has run before the page's first call is handled, though the page now loads beside
// it; the start steps come once each, and a page's step only when it is short.
TEST(GtkShell, RunsTheStartHookBeforeAnyPageCallAndTellsTheStartSteps) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  Reports reports;
  std::mutex mu;
  bool startupRan = false;
  std::vector<std::string> steps;
  Bindings b;
  // Answers with the flag as it stands when the call is handled, so a call that overtook the
  // startup hook would report false.
  b.Add("Seen", [&](const core::Context&, const core::Json&) -> core::Result<core::Json> {
    std::lock_guard<std::mutex> l(mu);
    return core::Json{{"startup", startupRan}};
  });
  b.Add("Report", [&](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    reports.Add(args.at(0));
    return core::Json::object();
  });
  AssetTable assets({{"index.html", kPage}, {"app.js", kMarkingScript}});
  Options o;
  o.title = "Tessaron start steps test";
  o.width = 800;
  o.height = 600;
  o.assets = &assets;
  o.bindings = &b;
  o.on_startup = [&](const WindowContext&) {
    std::lock_guard<std::mutex> l(mu);
    startupRan = true;
  };
  o.on_start_step = [&](std::string_view step) {
    std::lock_guard<std::mutex> l(mu);
    // Stored as a std::string of its own, since the view need not stay valid after the callback.
    steps.emplace_back(step);
  };
  Shell shell(std::move(o));
  std::thread driver([&] {
    EXPECT_TRUE(shell.WaitPageLoaded(std::chrono::seconds(30)));
    EXPECT_EQ(reports.Wait("seen")["seen"], (core::Json{{"startup", true}}));
    shell.Close();
  });
  core::Result<Outcome> outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  std::lock_guard<std::mutex> l(mu);
  // The four are the window's creation, its mapping, the page load and the page's short step. A
  // fifth would mean a repeated step or that the 65-character mark got through. The ASSERT also
  // guards the indexing below.
  ASSERT_EQ(steps.size(), 4u) << ::testing::PrintToString(steps);
  EXPECT_EQ(steps[0], "window created");
  // The map, the load and the page's own step race one another.
  std::vector<std::string> rest(steps.begin() + 1, steps.end());
  // Sorting makes the comparison independent of which of the three came first.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"page loaded", "page step", "window mapped"}));
}

// Gives "" when the file cannot be opened, as when a process has exited meanwhile. It reads to the
// end instead of asking for the size, which /proc files report as zero.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JSC_ entries of the environment each web process below this one started with.
std::vector<std::string> WebProcessScriptSettings() {
  std::vector<std::string> out;
  for (pid_t pid : testing::DescendantProcesses(::getpid())) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    if (ReadAll(dir / "cmdline").find("WebKitWebProcess") == std::string::npos) continue;
    std::istringstream env(ReadAll(dir / "environ"));
    // Entries in environ are separated by NUL bytes, so each getline yields one NAME=value pair.
    for (std::string entry; std::getline(env, entry, '\0');) {
      if (entry.rfind("JSC_", 0) == 0) out.push_back(entry);
    }
  }
  // A second web process would add its own pair of entries, and the exact comparison in the test
  // would then fail.
  std::sort(out.begin(), out.end());
  return out;
}

// The web process starts with JavaScriptCore's optimising compilers off; once the page has
// loaded, what the program starts next gets the engine's defaults.
TEST(GtkShell, StartsTheWebProcessWithoutTheOptimisingScriptCompilers) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    TESSARON_SKIP_UNLESS_CI("no display");
  }
  ::unsetenv("JSC_useDFGJIT");
  ::unsetenv("JSC_useFTLJIT");
  // Both variables are cleared first, so the values asserted next come from this call and not from
  // the environment the test was started in.
  RunPageScriptsWithoutOptimisingCompilers();
  ASSERT_STREQ(std::getenv("JSC_useDFGJIT"), "false");
  ASSERT_STREQ(std::getenv("JSC_useFTLJIT"), "false");

  AssetTable assets(
      std::vector<Asset>{{"index.html", "<!doctype html><html><body>t</body></html>"}});
  Bindings b;
  std::mutex mu;
  std::condition_variable cv;
  bool loaded = false;
  std::string after_load;
  Options o;
  o.title = "Tessaron script settings test";
  o.width = 800;
  o.height = 600;
  o.assets = &assets;
  o.bindings = &b;
  o.on_dom_ready = [&](const WindowContext&) {
    std::lock_guard<std::mutex> l(mu);
    const char* dfg = std::getenv("JSC_useDFGJIT");
    const char* ftl = std::getenv("JSC_useFTLJIT");
    // getenv gives null for a missing variable, which is shown as "(unset)" so that it differs
    // from an empty value. The DFG setting comes first, then FTL.
    after_load = std::string(dfg ? dfg : "(unset)") + "/" + (ftl ? ftl : "(unset)");
    loaded = true;
    cv.notify_all();
  };
  Shell shell(std::move(o));
  std::vector<std::string> web;
  std::thread driver([&] {
    {
      std::unique_lock<std::mutex> l(mu);
      // A time-out is not acted on here: the shell must be closed either way, and the ASSERT on
      // loaded reports it afterwards.
      cv.wait_for(l, std::chrono::seconds(30), [&] { return loaded; });
    }
    // Read before Close, while the web process is still there to be inspected.
    web = WebProcessScriptSettings();
    shell.Close();
  });
  core::Result<Outcome> outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  ASSERT_TRUE(loaded);
  // The web process keeps the "false" pair it was started with, although this process had already
  // changed its own variables to "true" when the page was ready.
  EXPECT_EQ(web, (std::vector<std::string>{"JSC_useDFGJIT=false", "JSC_useFTLJIT=false"}));
  EXPECT_EQ(after_load, "true/true");
}

}  // namespace
}  // namespace tessaron::window

// Every screen of a local build in the real window under an X server, as a newcomer meets them:
// signed in as the simulated member, a folder added through the picker and read into search, a
// spreadsheet pinned, a search with a result opened, a discovery run. At the window's own
// minimum (1040x700), at 900x650 and at 700x500 each screen is saved as a picture in the build's
// screenshot folder (or TESSARON_SCREENSHOT_DIR) and neither the document nor the screen scrolls
// sideways, and the navigation scrolls when it is taller than the window. A second test pins
// two spreadsheets, quits, starts again, signs in as the same member and finds both dashboards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;

// The screens of the navigation, in its order.
constexpr const char* kScreens[] = {"home",      "pilot",    "search", "folders", "dashboards",
                                    "discovery", "quality",  "work",   "agents",  "data",
                                    "memory",    "meetings", "saved",  "settings"};

void inChild(const std::string& test, const testing::TempHome& home) {
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + test, home.work(), 300s);
}

void localHome(testing::TempHome& home) {
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_RESET_ONBOARDING", "");
  // Nothing may reach a backend: there is none at this address.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
}

// One test a size: each opens every screen and pictures it twice, which takes a few minutes
// under the sanitizers.
void everyScreenAt(const char* size) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  localHome(home);
  inChild(size, home);
}

TEST(LocalModeWindow, EveryScreenFits1040x700) { everyScreenAt("ScreensAt1040x700"); }
TEST(LocalModeWindow, EveryScreenFits900x650) { everyScreenAt("ScreensAt900x650"); }
TEST(LocalModeWindow, EveryScreenFits700x500) { everyScreenAt("ScreensAt700x500"); }

TEST(LocalModeWindow, PinnedDashboardsOutlastARestart) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  localHome(home);
  inChild("PinThenQuit", home);
  inChild("StartSignInAndFindThePins", home);
}

fs::path fieldNotes() { return fs::path(std::getenv("HOME")) / "Field notes"; }

// A handbook and short notes (in a subfolder) that mention turbines, a CSV of dated readings (a
// line chart) and one of output by region (bars, one of them negative).
void writeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "turbine-handbook.txt");
    for (int i = 0; i < 40; ++i) {
      out << "Section " << i << ". The turbine bearings are checked after every storm; the "
          << "inspection log records the blade pitch, the gearbox oil temperature and the crew "
          << "that climbed the tower. Vibration above the threshold stops the turbine.\n\n";
    }
  }
  fs::create_directories(folder / "Sites");
  for (int i = 1; i <= 12; ++i) {
    std::ofstream(folder / "Sites" / ("site-note-" + std::to_string(i) + ".txt"))
        << "Site visit " << i << ": the turbine on ridge " << i << " was inspected.\n";
  }
  std::ofstream readings(folder / "readings.csv");
  readings << "Date,Site,Output,Downtime\n";
  for (int d = 0; d < 20; ++d) {
    char date[24];
    std::snprintf(date, sizeof date, "2024-01-%02d", d + 3);
    readings << date << ",Ridge," << 1200 + d * 17 << "," << (d % 3 == 0 ? "2.5" : "") << "\n";
  }
  std::ofstream(folder / "regions.csv")
      << "Region,Output\nNorth,1840\nSouth,-120\nEast,65\nWest,920\nCoast,410\n";
}

// The page's helpers the steps use beyond deep() and button().
constexpr char kSignIn[] =
    "const acc = deep('tess-account'); const input = acc.shadowRoot.querySelector("
    "'input[type=email]'); input.value = 'sample.user@example.com'; input.dispatchEvent(new "
    "Event('input', {bubbles: true, composed: true})); await acc.updateComplete; "
    "acc.shadowRoot.querySelector('form.email').requestSubmit()";

std::string typeInto(const std::string& host, const std::string& text) {
  return "const box = " + host + "; box.value = '" + text +
         "'; box.dispatchEvent(new Event('input', {bubbles: true}))";
}

// true, or what scrolls sideways or is cut: the document, the screen (main), and the elements
// reaching past the screen's right edge that cause it.
// A screen's words, through every component's own tree: no backend status in its raw form
// ("rpc error: code = … desc = …"), which is for developers, not the person using the screen.
constexpr char kPlainWords[] = R"((() => {
  const words = (r) => r.textContent + [...r.querySelectorAll('*')].filter((e) => e.shadowRoot)
    .map((e) => words(e.shadowRoot)).join(' ');
  const t = words(deep('tess-app').shadowRoot.querySelector('main'));
  const at = t.indexOf('rpc error');
  return at < 0 ? true : t.slice(Math.max(0, at - 80), at + 80);
})())";

constexpr char kFits[] = R"((() => {
  const shell = deep('tess-app').shadowRoot;
  const main = shell.querySelector('main');
  const nav = shell.querySelector('nav');
  const out = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > innerWidth) out.push('the document ' + doc.scrollWidth + ' > ' + innerWidth);
  if (main.scrollWidth > main.clientWidth + 1) {
    out.push('the screen ' + main.scrollWidth + ' > ' + main.clientWidth);
    const edge = main.getBoundingClientRect().right;
    const wide = all(main, '*').filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.right > edge + 1;
    }).slice(0, 6).map((el) => el.tagName.toLowerCase() + '.' + [...el.classList].join('.') +
      ' ' + Math.round(el.getBoundingClientRect().right));
    out.push(...wide);
  }
  if (nav.scrollHeight > nav.clientHeight + 1 && !/(auto|scroll)/.test(getComputedStyle(nav).overflowY)) {
    out.push('the navigation is cut: ' + nav.scrollHeight + ' > ' + nav.clientHeight);
  }
  return out.length === 0 ? true : out.join('; ');
})())";

class Window {
 public:
  Window(int width, int height, const std::string& instance) : app_(NewApp()) {
    AppTestPeer(*app_).SetLocalFSPickDialog(
        [](const core::Context&) -> core::Result<std::string> { return fieldNotes().string(); });
    registerOperations(*app_, bindings_);
    reports_.Bind(bindings_);
    auto options = desktopWindowOptions(*app_, bindings_, embeddedInterfaceAssets(),
                                        singleInstanceID("test", instance), {});
    options.width = width;
    options.height = height;
    // Held to the small sizes too, below the window's own minimum: a tiled half of a small
    // screen or a large text scale gives the page as little room.
    options.min_width = std::min(options.min_width, width);
    options.min_height = std::min(options.min_height, height);
    shell_ = std::make_unique<window::Shell>(std::move(options));
    step_ = std::make_unique<testing::PageSteps>(*shell_, reports_);
  }

  // Runs the steps on a thread of their own while the window runs; closes the window after.
  void Run(const std::function<void()>& steps) {
    std::thread driver([&] {
      if (shell_->WaitPageLoaded(30s)) steps();
      shell_->Close();
    });
    auto outcome = shell_->Run();
    driver.join();
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  }

  bool Step(const std::string& act, const std::string& read, const core::Json& want) {
    return (*step_)(act, read, want);
  }
  core::Json Last() const { return step_->seen.empty() ? core::Json() : step_->seen.back(); }

  // The window as it is now, as DIR/name.png; false when no picture could be saved.
  bool Picture(const std::string& name) {
    Step("", "new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 300))",
         true);
    fs::path dir = kScreenshotDir;
    if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) {
      dir = env;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    core::Error err = shell_->SaveSnapshot((dir / (name + ".png")).string(), 10s);
    EXPECT_FALSE(err) << err.text();
    return !err;
  }

  bool SignIn() {
    return Step("location.hash = '#home'",
                "deep('tess-account')?.shadowRoot.querySelector('input[type=email]') != null",
                true) &&
           Step(kSignIn, "button('Sign out') !== null", true);
  }

  // Pins the CSV found in Folders by that word, and waits for its chart.
  bool Pin(const std::string& word, const std::string& chart) {
    return Step("location.hash = '#folders'",
                "deep('tess-folders')?.shadowRoot.querySelector('input[type=search]') != null",
                true) &&
           Step(typeInto("deep('tess-folders').shadowRoot.querySelector('input[type=search]')",
                         word),
                "deep('.hit .pin:not([disabled])') !== null", true) &&
           Step("deep('.hit .pin').click()", "deep('" + chart + "') !== null", true);
  }

 private:
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  testing::Reports reports_;
  std::unique_ptr<window::Shell> shell_;
  std::unique_ptr<testing::PageSteps> step_;
};

constexpr char kFolderRead[] =
    "(() => { const f = deep('tess-folders')?.shadowRoot; return !!f && f.querySelector("
    "'.indexing') === null && f.querySelector('.tree') !== null; })()";

void runScreens(int width, int height) {
  writeFolder(fieldNotes());
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  Window w(width, height, "screens-" + size);
  std::vector<std::string> unfit;
  std::vector<std::string> raw;
  core::Json dateField, proposals, rootCount;
  int pictures = 0;
  bool reached = false;
  w.Run([&] {
    if (!w.SignIn()) return;
    // A folder read into search.
    if (!w.Step("location.hash = '#folders'", "deep('.add-folder') !== null", true)) return;
    if (!w.Step("deep('.add-folder').click()", kFolderRead, true) &&
        !w.Step("", kFolderRead, true)) {
      return;
    }
    // The folder's row counts the files of its subfolder too.
    w.Step("deep('.tree').scrollIntoView()",
           "deep('.tree [data-path]:not([data-path*=\"/Sites\"]) .count')?.textContent ?? null",
           "15");
    rootCount = w.Last();
    w.Picture("folders-tree-" + size);
    // Both kinds of chart: bars of the regions, the readings' line.
    const std::string toChart = "deep('.chart-card').scrollIntoView({block: 'center'})";
    if (!w.Pin("regions", "svg.chart[data-kind=bar]")) return;
    w.Step(toChart, "true", true);
    w.Picture("dashboard-bars-" + size);
    if (!w.Pin("readings", "svg.chart[data-kind=line]")) return;
    w.Step(toChart, "true", true);
    w.Picture("dashboard-line-" + size);
    // A search whose result is open beside the list.
    if (!w.Step("location.hash = '#search'",
                "deep('tess-search')?.shadowRoot.querySelector('input[type=search]') != null",
                true) ||
        !w.Step(typeInto("deep('tess-search').shadowRoot.querySelector('input[type=search]')",
                         "turbine"),
                "all(document, 'li[role=option][data-doc]').length > 0", true) ||
        // The best card's second passage: further into its document than the first.
        !w.Step("(deep('li[role=option][data-doc] .passages > div:nth-child(2)') ?? "
                "deep('li[role=option][data-doc] .passages > div')).click()",
                "deep('tess-hit-panel')?.shadowRoot.querySelector('.chunk.focal') != null", true)) {
      return;
    }
    w.Picture("search-open-" + size);
    if (!w.Step("", kFits, true)) unfit.push_back("search, a result open: " + w.Last().dump());
    // An empty date field is a date field while it has the cursor.
    const std::string from =
        "const s = deep('tess-search').shadowRoot; const f = s.querySelector('input[name=from]');";
    w.Step(from + " f.focus()",
           "(() => { " + from + " return f.type + ' ' + (s.activeElement === f); })()",
           "date true");
    dateField = w.Last();
    w.Step(from + " f.blur()", "(() => { " + from + " return f.type + ' ' + f.placeholder; })()",
           "text Any date");
    // A discovery run's brief.
    if (!w.Step("location.hash = '#discovery'", "button('Discover my work') !== null", true))
      return;
    if (!w.Step("button('Discover my work').click()", "deep('[data-testid=profile]') !== null",
                true)) {
      w.Step("", "deep('[data-testid=profile]') !== null", true);
    }
    // The dashboards it proposes for the CSVs name no program.
    w.Step(
        "const p = deep('[data-testid=dashboards] [data-testid=proposal]'); p.open = true; "
        "p.scrollIntoView()",
        "(() => { const t = all(document, '[data-testid=dashboards] [data-testid=proposal] "
        "summary > p').map((p) => p.textContent).join(' | '); return /Readings/.test(t) && "
        "!/Excel/.test(t) ? true : t; })()",
        true);
    proposals = w.Last();
    w.Picture("discovery-proposal-" + size);
    reached = true;
    for (const char* screen : kScreens) {
      const std::string view = screen;
      w.Step("location.hash = '#" + view + "'",
             "deep('nav [aria-current=page]')?.getAttribute('href') === '#" + view + "'", true);
      if (w.Picture("screen-" + view + "-" + size)) ++pictures;
      if (!w.Step("", kPlainWords, true)) raw.push_back(view + ": " + w.Last().dump());
      if (!w.Step("", kFits, true)) unfit.push_back(view + ": " + w.Last().dump());
      // The bottom of a long screen is reached too.
      w.Step("deep('tess-app').shadowRoot.querySelector('main').scrollTop = 1e6", "true", true);
      if (view == "dashboards" || view == "discovery" || view == "search") {
        w.Picture("screen-" + view + "-" + size + "-end");
      }
    }
  });
  EXPECT_TRUE(reached) << "the page stopped answering";
  EXPECT_EQ(dateField, "date true");
  EXPECT_EQ(rootCount, "15") << "the folder counts only its own files";
  EXPECT_EQ(proposals, true) << "a CSV's proposal names Excel, or there is none";
  EXPECT_EQ(unfit, std::vector<std::string>{}) << "at " << size;
  EXPECT_EQ(raw, std::vector<std::string>{}) << "a screen shows a backend status as it came";
  EXPECT_EQ(pictures, static_cast<int>(std::size(kScreens)));
}

TEST(LocalModeWindow, DISABLED_ScreensAt1040x700) { runScreens(1040, 700); }
TEST(LocalModeWindow, DISABLED_ScreensAt900x650) { runScreens(900, 650); }
TEST(LocalModeWindow, DISABLED_ScreensAt700x500) { runScreens(700, 500); }

// The pins as the page saved them, read from the program every 200 ms (the save follows the
// pin by a moment).
constexpr char kPollSavedPins[] =
    "clearInterval(window.__poll); window.__poll = setInterval(() => "
    "window.tessaron.call('LoadLocalPreview').then((p) => { window.__pins = "
    "(JSON.parse(p.folders ?? '{}').pinned ?? []).map((f) => f.split('/').pop()).sort()"
    ".join(','); }).catch(() => {}), 200)";

TEST(LocalModeWindow, DISABLED_PinThenQuit) {
  writeFolder(fieldNotes());
  Window w(1040, 700, "restart-first");
  bool pinned = false;
  w.Run([&] {
    pinned = w.SignIn() &&
             w.Step("location.hash = '#folders'", "deep('.add-folder') !== null", true) &&
             (w.Step("deep('.add-folder').click()", kFolderRead, true) ||
              w.Step("", kFolderRead, true)) &&
             w.Pin("regions", "svg.chart[data-kind=bar]") &&
             w.Pin("readings", "svg.chart[data-kind=line]");
    if (pinned) pinned = w.Step("", "all(document, '.pins [data-pin]').length", 2);
    // Quit only once the program holds the preview with both pins.
    pinned = pinned && w.Step(kPollSavedPins, "window.__pins ?? null", "readings.csv,regions.csv");
    w.Picture("restart-before-quit");
  });
  EXPECT_TRUE(pinned) << w.Last().dump();
}

TEST(LocalModeWindow, DISABLED_StartSignInAndFindThePins) {
  Window w(1040, 700, "restart-second");
  core::Json pins, chart;
  w.Run([&] {
    if (!w.SignIn()) return;
    w.Step("location.hash = '#dashboards'",
           "all(document, '.pins [data-pin]').map((b) => b.getAttribute('data-pin').split('/')"
           ".pop()).sort().join(',')",
           "readings.csv,regions.csv");
    pins = w.Last();
    w.Step("", "deep('svg.chart') !== null && deep('.watch-error') === null", true);
    chart = w.Last();
    w.Picture("restart-after-sign-in");
  });
  EXPECT_EQ(pins, "readings.csv,regions.csv") << "the pins did not outlast the restart";
  EXPECT_EQ(chart, true) << "the pinned dashboard shows no chart";
}

}  // namespace
}  // namespace tessaron::desktop

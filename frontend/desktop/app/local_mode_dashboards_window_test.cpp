// A dashboard the pilot makes, in the real window of a local build under an X server. A loopback
// chat-completions gateway scripts the model: it builds a dashboard over a CSV file in a granted
// folder, and the Live dashboards screen opens on it with its KPI cards and the Live badge.
// Saving the file changes the figure shown; a second call adds a takeaway, and the same view
// shows it one version on, with the saved figure still shown. Pictures go to the build's screenshot
// folder (or TESSARON_SCREENSHOT_DIR), wide and at 700x500.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localwatch/localwatch.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the pilot's dashboard through a real window, from a typed request to a live view, a file
// save and an edit. The visible tests only start a child process with a prepared environment; the
// disabled tests hold the body and run there, once per window size. In the body the main thread
// runs the window while a driver thread types, waits for page values and takes pictures. The
// scripted gateway answers in the order queued, so each tool turn is pushed before the message
// that uses it is sent.
constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
constexpr char kView[] = "[data-testid=dashboard-view][data-dashboard]";

// The message is written as JSON, so quotes in it cannot break the script. The input event comes
// before Enter so that the page has taken the new value by the time it is sent.
std::string ask(const std::string& message) {
  return "const box = deep('#composer'); box.value = " + core::WriteJsonOrNull(message) +
         "; box.dispatchEvent(new Event('input'));"
         "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))";
}

// One model turn that calls a tool, then one that answers in words.
void pushToolTurn(testing::FakeInference& gateway, const std::string& callID,
                  const std::string& tool, const core::Json& args, const std::string& answer) {
  // The tool call must be queued first: the words are the answer to the request that follows the
  // tool's result.
  testing::StreamedTurn round;
  round.calls = {{callID, tool, core::WriteJsonOrNull(args)}};
  round.finish = "tool_calls";
  gateway.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(round)));
  gateway.Push(testing::GatewayAnswer::Events(testing::CompletionChunks({answer})));
}

// The first KPI card of the file as the program's own reader makes it.
std::string firstKPIValue(const fs::path& file) {
  // The expected figure comes from the program's own parser, so its formatting matches the page
  // without being spelled out here. Each way of having no card gives an empty string, which
  // callers must check before comparing.
  auto snap = localwatch::ParseFile(core::Context(), file.string(), nullptr, {});
  if (!snap.ok() || !snap->KPIs || snap->KPIs->empty()) return "";
  return snap->KPIs->front().Value;
}

void runChild(const std::string& test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  // Nothing may reach a backend: there is none at this address.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  home.Set("TESSARON_LLM_MODEL", "");
  // The name gets the DISABLED_ prefix here, so callers pass only the part after it. The child has
  // 240 seconds, which must cover all the page waits of the body.
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + test, home.work(), 240s);
}

TEST(LocalModeWindow, PilotDashboardOpensLiveFollowsASaveAndTakesATakeawayWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotDashboardWide");
}

TEST(LocalModeWindow, PilotDashboardOpensLiveFollowsASaveAndTakesATakeawayNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotDashboardNarrow");
}

void runDashboard(int width, int height) {
  // Stops a disabled test that was started directly, without the environment of runChild, before
  // it writes anything under HOME.
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string size = "-" + std::to_string(width);

  const fs::path granted = fs::path(core::GetEnv("HOME")) / "Work";
  fs::create_directories(granted);
  // The folder has to exist before canonical can resolve it. The resolved path is the one the
  // scripted tool call names.
  const fs::path csv = fs::canonical(granted) / "q3-forecast.csv";
  // The unnamed stream closes at the end of the statement, so the rows are on disk before the next
  // line parses them.
  std::ofstream(csv) << "Month,Revenue,Cost\nJul,1200,800\nAug,1350,820\nSep,1500,900\n";
  const std::string before = firstKPIValue(csv);
  ASSERT_FALSE(before.empty()) << "the CSV file gave no KPI card";

  testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  pushToolTurn(gateway, "call_1", "create_or_edit_dashboard",
               {{"file_path", csv.string()}, {"subtitle", "Revenue and cost by month"}},
               "Your Q3 forecast dashboard is open.");

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.pilotChat().setEngineSettings({gateway.url(), "test-key", "openai"});
  window::Bindings bindings;
  registerOperations(*app, bindings);
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);
  // The folder is granted through the same operation the page would call: a list of folders, then
  // an options object.
  const window::Operation* scan = bindings.Find("LocalFSStartScan");
  ASSERT_NE(scan, nullptr);
  auto scanned =
      (*scan)(core::Context::Background(),
              core::Json::array({core::Json::array({granted.string()}), core::Json::object()}));
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();

  testing::Reports reports;
  reports.Bind(bindings);
  // The size is part of the instance ID, so the wide and the narrow run never count as the same
  // instance.
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-dashboard" + size), {});
  testing::SizeWindow(options, width, height);
  window::Shell shell(std::move(options));

  const fs::path dir = testing::ScreenshotDir(kScreenshotDir);
  testing::PageSteps step(shell, reports);
  const std::string view = std::string("deep('") + kView + "')";
  // A card that is not there yet reads as null instead of raising an error, so the wait can simply
  // try again.
  const std::string kpiValue =
      "deep('" + std::string(kView) + " [data-testid=kpi-value]')?.textContent.trim() ?? null";
  std::vector<std::string> pictures;
  std::string after, id;
  int64_t version = 0;
  bool opened = false, followed = false, edited = false;
  // Run holds the main thread until the window closes, so the steps need a thread of their own.
  // Every way out of it must call done, or Run would not return. The results it writes to the
  // locals are read only after the join.
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      return done();
    }
    opened = step.waitFor(ask("Make me a dashboard of the Q3 forecast"),
                          view +
                              "?.querySelector('[data-testid=dashboard-badge]')?.textContent.trim()"
                              " ?? null",
                          "Live");
    if (!opened || !step.waitFor("", kpiValue, before)) return done();
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-dashboard-live" + size, dir));
    // Exactly one dashboard must exist. Otherwise the driver leaves early with id still empty, and
    // the checks at the end fail.
    std::vector<pilottools::PilotDashboardRecord> listed = peer.listPilotDashboards();
    if (listed.size() != 1) return done();
    id = listed[0].ID;
    version = listed[0].Version;

    // Nothing tells the app about this row; the open view has to pick up the save by itself.
    std::ofstream(csv, std::ios::app) << "Oct,1900,950\n";
    after = firstKPIValue(csv);
    // Requiring a figure different from the old one keeps the wait from passing on a view that
    // never changed.
    followed = !after.empty() && after != before && step.waitFor("", kpiValue, after);

    // Queued only now because it needs the id read from the listing. It names the dashboard and no
    // file, so it edits the existing one.
    pushToolTurn(gateway, "call_2", "create_or_edit_dashboard",
                 {{"dashboard_id", id},
                  {"callouts",
                   {{{"title", "October lifts the quarter"},
                     {"body", "Revenue in October is the highest of the four months."},
                     {"tone", "green"}}}}},
                 "I added the takeaway.");
    if (!step("location.hash = '#pilot'", "deep('#composer') !== null", true)) return done();
    // The takeaway, the next version, and the saved figure still shown under "Live".
    const std::string nextVersion = "version " + std::to_string(version + 1);
    // All three values must hold at the same moment. The version was read before the file was
    // saved: if it was 1, the text must now end in "version 2", so the save itself must not have
    // raised it.
    edited = step.waitFor(
        ask("Add a takeaway about October"),
        "[" + view + "?.querySelector('[data-testid=callout] h3')?.textContent.trim(), " + view +
            "?.querySelector('[data-testid=dashboard-updated]')?.textContent.trim()"
            ".endsWith(" +
            core::WriteJsonOrNull(nextVersion) + "), " + kpiValue + "]",
        core::Json::array({"October lifts the quarter", true, after}));
    // Taken even when the wait failed, so that the picture shows what the page looked like.
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-dashboard-edited" + size, dir));
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // The driver only sets flags; the verdicts are given here on the main thread, each with what the
  // page last reported.
  const std::string seen = core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(opened) << seen;
  EXPECT_TRUE(followed) << "before " << before << ", after " << after << ": " << seen;
  EXPECT_TRUE(edited) << seen;
  // The id follows from the file name: in q3-forecast.csv the hyphen stays and the dot becomes an
  // underscore.
  EXPECT_EQ(id, "dash_q3-forecast_csv");
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

TEST(LocalModeWindow, DISABLED_PilotDashboardWide) { runDashboard(1280, 860); }
TEST(LocalModeWindow, DISABLED_PilotDashboardNarrow) { runDashboard(700, 500); }

}  // namespace
}  // namespace tessaron::desktop

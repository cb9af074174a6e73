// The Settings screen's Tool radar card in the real window of a local build under an X server,
// with the built interface, signed in as the demo user. The home's Documents folder holds two
// workbooks; scanning it starts the folder index run, whose scan reaches the radar, and a
// harvested meeting that names two tools reaches it through the signal indexing. The page lists
// them, Snooze hides one card, and "Show hidden" shows it again as snoozed. A picture of the card
// goes to the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.h"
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

void writeWorkbooks(const fs::path& home) {
  const fs::path docs = home / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "q4 budget workbook.csv") << "Month,Spend\nOct,15200\nNov,18900\n";
  std::ofstream(docs / "vendor workbook.csv") << "Vendor,Open POs\nAcme Supply,3\nBirch Metals,1\n";
}

localengine::BrowserSignals standupNamingTwoTools() {
  localengine::BrowserSignals s;
  localengine::MeetingSignal m;
  m.Provider = "meet";
  m.Title = "Ops standup";
  m.Transcript =
      "Dana: the Jira board is behind again. Lee: the new frames are up in Figma for review.";
  m.ActionItems = {"Dana to clean up the Jira sprint"};
  s.Meetings.push_back(m);
  return s;
}

TEST(LocalModeWindow, ToolRadarCardFillsFromFoldersAndMeetingsAndSnoozes) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  writeWorkbooks(home.home());
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_ToolRadarCard", home.work(), 120s);
}

TEST(LocalModeWindow, DISABLED_ToolRadarCard) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1") << "not a local-mode home";
  std::unique_ptr<App> app = NewApp();
  AuthResult demo = app->SignIn(core::Context::Background());
  ASSERT_FALSE(demo.err) << demo.err.text();
  ASSERT_TRUE(demo.state.SignedIn);
  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  window::Shell shell(desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "toolradar"), {}));

  const std::string docs = (fs::path(core::GetEnv("HOME")) / "Documents").string();
  std::string picture;
  testing::PageSteps step(shell, reports);
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step("location.hash = '#settings'",
              "!!all(document, 'tess-tool-radar')[0]?.shadowRoot?.querySelector('.empty-text')",
              true)) {
      return done();
    }
    // The two real roads: the folder index run after a scan, the harvested signals' indexing.
    auto scan = app->LocalFSStartScan(core::Context::Background(), {docs}, {});
    if (!scan.ok()) return done();
    (void)app->LocalFSFeedBrowserSignals(core::Context::Background(), standupNamingTwoTools());
    const std::string tools =
        "[...all(document, 'tess-tool-radar')[0].shadowRoot.querySelectorAll('.offered > li')]"
        ".map((li) => li.getAttribute('data-tool')).sort().join(',')";
    if (!step.waitFor("", tools, "excel,figma,jira", 20)) return done();
    step("deep('[data-tool=jira] .snooze').click()", tools, "excel,figma");
    step(
        "const s = deep('.show-hidden input'); s.checked = true; s.dispatchEvent(new "
        "Event('change'))",
        "deep('[data-tool=jira] .hidden-state')?.textContent ?? null", "Snoozed");
    step("deep('[data-tool=jira]').scrollIntoView({block: 'center'})",
         "deep('[data-tool=jira]') !== null", true);
    picture = testing::Screenshot(shell, reports, "tool-radar", kScreenshotDir);
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::vector<core::Json> want = {true, "excel,figma,jira", "excel,figma", "Snoozed", true};
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
  EXPECT_FALSE(picture.empty()) << "no picture of the card was kept";
}

}  // namespace
}  // namespace tessaron::desktop

// The Discovery screen in the real window of a local build under an X server, with the built
// interface, signed in as the demo user: the home's Documents folder holds a purchase-order
// tracker with overdue rows and a meeting note. The test opens Discovery, types a goal, starts
// the run, waits for the bar to reach Ready and reads a proposal's receipts back from the page.
// A picture of the brief goes to the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localengine/runner.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
constexpr char kGoal[] = "chase overdue purchase orders";

void writeDocuments(const fs::path& home) {
  const fs::path docs = home / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "po_tracker.csv")
      << "PO,Vendor,Status,Amount,Due Date,Owner\n"
         "PO-4417,Acme Supply,Overdue,1200,2026-12-01,Dana Ortiz\n"
         "PO-4418,Birch Metals,Open,800,2026-12-22,Lee Park\n"
         "PO-4419,Acme Supply,Overdue,450,2026-11-28,Dana Ortiz\n"
         "PO-4420,Cedar Freight,Late,2300,2026-12-05,Lee Park\n";
  std::ofstream(docs / "vendor-sync-meeting-notes.md")
      << "# Vendor sync meeting notes\n\nDana: PO-4417 and PO-4419 with Acme Supply are overdue.\n"
         "Lee: I will chase Cedar Freight about PO-4420 before Friday.\n"
         "Action: send the weekly overdue PO summary to the buyers.\n";
}

TEST(LocalModeWindow, DiscoveryScreenRunsAndShowsTheTrackerInAProposal) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  writeDocuments(home.home());
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_DiscoveryScreen", home.work(), 120s);
}

TEST(LocalModeWindow, DISABLED_DiscoveryScreen) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  auto app = NewApp();
  AppTestPeer peer(*app);
  AuthResult demo = app->SignIn(core::Context::Background());
  ASSERT_FALSE(demo.err) << demo.err.text();
  ASSERT_TRUE(demo.state.SignedIn);

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "discovery"), {});
  window::Shell shell(std::move(options));

  std::string picture, goal;
  size_t proposals = 0;
  testing::PageSteps step(shell, reports);
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step("location.hash = '#discovery'", "button('Discover my work') !== null", true)) {
      return done();
    }
    step(core::Format("const e = deep('#pain-goal'); e.value = %q; e.dispatchEvent(new "
                      "Event('input')); button('Discover my work').click()",
                      kGoal),
         "deep('.steps li[data-stage=ready]')?.getAttribute('data-state') ?? null", "done");
    step("", "deep('[data-testid=proposal]') !== null", true);
    step("deep('[data-testid=proposal]').open = true",
         "[...all(document, '[data-testid=receipts]')].some((r) => "
         "r.textContent.includes('po_tracker'))",
         true);
    picture = testing::Screenshot(shell, reports, "discovery-brief", kScreenshotDir);
    // Read before the window closes: its shut-down resets the engine.
    goal = peer.localEngine()->SignalsSnapshot().UserPainGoal;
    auto [brief, found] = peer.localEngine()->Latest();
    proposals = found ? brief.Proposals.size() : 0;
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::vector<core::Json> want = {true, "done", true, true};
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
  EXPECT_FALSE(picture.empty()) << "no picture of the brief was kept";
  // The goal the user typed reached the engine, and the brief the page showed is the one kept.
  EXPECT_EQ(goal, kGoal);
  EXPECT_GT(proposals, 0u);
}

}  // namespace
}  // namespace tessaron::desktop

// The Discovery screen in the real window of a local build under an X server, with the built
// interface, signed in as the demo user.
// - The run: the home's Documents folder holds a purchase-order tracker with overdue rows and a
//   meeting note. The test opens Discovery, types a goal, starts the run, waits for the bar to
//   reach Ready and reads a proposal's receipts back from the page.
// - The tour: Documents holds a vendor-spend workbook with key figures and a monthly series, a
//   purchase-order tracker and a standup note naming two teammates; an unreplied e-mail about the
//   tracker's PO is fed in as a harvested signal. After a run the test opens the tour and reads
//   its four cards back from the page, swaps the reply for its shorter form and shows the example
//   update.
// Pictures of the brief and of the tour go to the build's screenshot folder (or
// TESSARON_SCREENSHOT_DIR).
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
#include "frontend/desktop/localengine/analysis/runner.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
constexpr char kGoal[] = "chase overdue purchase orders";

void writeTrackerAndNote(const fs::path& home) {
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

void writeWorkbookTrackerAndStandup(const fs::path& home) {
  const fs::path docs = home / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "q4_vendor_spend.csv") << "Month,Spend,Open POs,On-time %\n"
                                                 "Sep,12500,14,91%\n"
                                                 "Oct,15200,11,93%\n"
                                                 "Nov,18900,9,95%\n"
                                                 "Dec,21400,7,96%\n";
  std::ofstream(docs / "po_tracker.csv")
      << "PO,Vendor,Status,Amount,Due Date,Owner\n"
         "PO-4417,Acme Supply,Overdue,1200,2026-12-01,Dana Ortiz\n"
         "PO-4418,Birch Metals,Open,800,2026-12-22,Lee Park\n"
         "PO-4419,Acme Supply,Overdue,450,2026-11-28,Dana Ortiz\n";
  std::ofstream(docs / "ops-standup-meeting-notes.md")
      << "# Ops standup\n\nAttendees: Dana Ortiz, Lee Park\n\n"
         "Dana: PO-4417 with Acme Supply is overdue again.\n"
         "Lee: I will chase Birch Metals about PO-4418 before Friday.\n"
         "- [ ] Dana to confirm the new PO-4417 delivery date with Acme Supply\n"
         "- [ ] Lee to update the vendor spend tracker\n";
}

localengine::BrowserSignals unrepliedMail() {
  localengine::BrowserSignals s;
  localengine::EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Dana Ortiz <dana.ortiz@example.com>";
  e.Subject = "PO-4417 delivery date";
  e.Snippet =
      "Can you confirm the delivery date for PO-4417 with Acme Supply? The tracker shows it "
      "overdue.";
  e.IsUnreplied = true;
  e.HasDeadline = true;
  s.Emails.push_back(e);
  return s;
}

// Runs the disabled test `child` of this suite in a child copy of the program, in a local-mode
// home whose Documents folder `write` fills.
void expectPassesInLocalHome(const std::string& child, void (*write)(const fs::path&)) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  write(home.home());
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + child, home.work(), 120s);
}

// The demo user's App, its operations bound to a window over the built interface.
struct DemoWindow {
  // The sign-in's failure, if any; then the window is made under the single-instance name `name`.
  std::string Open(const std::string& name) {
    if (core::GetEnv("TESSARON_LOCAL_MOCK_PILOT") != "1") return "not a local-mode home";
    app = NewApp();
    peer = std::make_unique<AppTestPeer>(*app);
    AuthResult demo = app->SignIn(core::Context::Background());
    if (demo.err) return demo.err.text();
    if (!demo.state.SignedIn) return "the demo sign-in left nobody signed in";
    registerOperations(*app, bindings);
    reports.Bind(bindings);
    shell = std::make_unique<window::Shell>(desktopWindowOptions(
        *app, bindings, embeddedInterfaceAssets(), singleInstanceID("test", name), {}));
    return "";
  }

  std::unique_ptr<App> app;
  std::unique_ptr<AppTestPeer> peer;
  window::Bindings bindings;
  testing::Reports reports;
  std::unique_ptr<window::Shell> shell;
};

TEST(LocalModeWindow, DiscoveryScreenRunsAndShowsTheTrackerInAProposal) {
  expectPassesInLocalHome("DiscoveryScreen", writeTrackerAndNote);
}

TEST(LocalModeWindow, DISABLED_DiscoveryScreen) {
  DemoWindow w;
  ASSERT_EQ(w.Open("discovery"), "");
  window::Shell& shell = *w.shell;
  AppTestPeer& peer = *w.peer;
  testing::Reports& reports = w.reports;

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

TEST(LocalModeWindow, DiscoveryTourShowsFourCardsOnTheUsersWork) {
  expectPassesInLocalHome("DiscoveryTour", writeWorkbookTrackerAndStandup);
}

TEST(LocalModeWindow, DISABLED_DiscoveryTour) {
  DemoWindow w;
  ASSERT_EQ(w.Open("discovery-tour"), "");
  ASSERT_FALSE(w.app->LocalFSFeedBrowserSignals(core::Context::Background(), unrepliedMail()));
  window::Shell& shell = *w.shell;
  AppTestPeer& peer = *w.peer;
  testing::Reports& reports = w.reports;

  std::string picture, shorter, preview;
  bool haveTour = false;
  testing::PageSteps step(shell, reports);
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step("location.hash = '#discovery'", "button('Discover my work') !== null", true)) {
      return done();
    }
    if (!step("button('Discover my work').click()",
              "deep('.steps li[data-stage=ready]')?.getAttribute('data-state') ?? null", "done")) {
      return done();
    }
    // What the page must show is what the engine kept.
    auto [brief, found] = peer.localEngine()->Latest();
    haveTour = found && brief.Tour && brief.Tour->Inbox && brief.Tour->Spreadsheet &&
               !brief.Tour->Spreadsheet->PreviewKPIs.empty();
    if (!haveTour) return done();
    shorter = brief.Tour->Inbox->ShorterDraft;
    preview = brief.Tour->Spreadsheet->PreviewKPIs[0].Value;

    step("", "deep('[data-testid=see-tour]') !== null", true);
    step("deep('[data-testid=see-tour]').click()",
         "['tour-inbox', 'tour-task', 'tour-sheet', 'tour-huddle']"
         ".filter((t) => deep(`[data-testid=${t}]`) !== null).length",
         4);
    step("deep('[data-testid=tour-shorter]').click()",
         "deep('[data-testid=tour-draft]')?.textContent ?? null", shorter);
    step("deep('[data-testid=tour-example]').click()",
         "deep('[data-testid=tour-kpi][data-changed=true] strong')?.textContent ?? null", preview);
    step("deep('[data-testid=tour-section]').scrollIntoView({block: 'start'})",
         "deep('[data-testid=tour-section]') !== null", true);
    picture = testing::Screenshot(shell, reports, "discovery-tour", kScreenshotDir);
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_TRUE(haveTour) << "the run kept no tour with a reply and an example update";
  const std::vector<core::Json> want = {true, "done", true, 4, shorter, preview, true};
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
  EXPECT_FALSE(picture.empty()) << "no picture of the tour was kept";
}

}  // namespace
}  // namespace tessaron::desktop

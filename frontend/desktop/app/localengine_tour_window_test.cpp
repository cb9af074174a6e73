// The tour of a discovery brief in the real window of a local build under an X server, with the
// built interface, signed in as the demo user. The home's Documents folder holds a vendor-spend
// workbook with key figures and a monthly series, a purchase-order tracker and a standup note
// naming two teammates; an unreplied e-mail about the tracker's PO is fed in as a harvested
// signal. After a run the test opens the tour and reads its four cards back from the page, swaps
// the reply for its shorter form and shows the example update. A picture of the tour goes to the
// build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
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

void writeDocuments(const fs::path& home) {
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

TEST(LocalModeWindow, DiscoveryTourShowsFourCardsOnTheUsersWork) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  writeDocuments(home.home());
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_DiscoveryTour", home.work(), 120s);
}

TEST(LocalModeWindow, DISABLED_DiscoveryTour) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  auto app = NewApp();
  AppTestPeer peer(*app);
  AuthResult demo = app->SignIn(core::Context::Background());
  ASSERT_FALSE(demo.err) << demo.err.text();
  ASSERT_TRUE(demo.state.SignedIn);
  ASSERT_FALSE(app->LocalFSFeedBrowserSignals(core::Context::Background(), unrepliedMail()));

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "discovery-tour"), {});
  window::Shell shell(std::move(options));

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

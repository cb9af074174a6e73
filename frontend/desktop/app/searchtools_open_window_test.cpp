// Opening a hit and tracing a person in the real window, under an X server: a signed-in
// person's folder of a roster sheet and three mails (January, February and July 2024) is
// indexed through the identity gate; a hit on the sheet opens the side panel with its rows, and
// the Timeline tab shows one bar per month of the mails with the first mention first. The
// screens are saved as pictures in the folder named by TESSARON_SCREENSHOT_DIR, else in
// "screenshots" of the working folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Reports;

std::string mail(const std::string& date, const std::string& subject, const std::string& body) {
  return "From: Dana Whitfield <dana@example.com>\r\nTo: Ann Dyke <ann@example.com>\r\n"
         "Subject: " +
         subject + "\r\nMessage-ID: <" + subject + "@example.com>\r\nDate: " + date + "\r\n\r\n" +
         body + "\r\n";
}

TEST(AppWindow, OpenedSheetHitAndPersonTimeline) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_OpenAndTimelineInWindow", home.work(),
                               std::chrono::seconds(120));
}

TEST(AppWindow, DISABLED_OpenAndTimelineInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::SignedInApp signedIn("client-open-window");
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  AppTestPeer& peer = *signedIn.peer;

  fs::path folder = home.work() / "Team";
  fs::create_directories(folder);
  std::ofstream(folder / "roster.csv") << "name,team,desk\nBo Lind,ops,4\nCy Moss,sales,7\n";
  std::ofstream(folder / "jan.eml")
      << mail("Wed, 10 Jan 2024 09:00:00 +0000", "Plan", "The plan for the quarter is attached.");
  std::ofstream(folder / "feb.eml")
      << mail("Mon, 12 Feb 2024 09:00:00 +0000", "Plan v2", "Notes on the second draft.");
  std::ofstream(folder / "jul.eml")
      << mail("Sat, 20 Jul 2024 09:00:00 +0000", "Plan v3", "A question about the third draft.");

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "open-timeline"), {});
  window::Shell shell(std::move(options));

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  std::string indexed, panelPicture, timelinePicture;
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    indexed = testing::IndexThroughTheGate(peer, folder.string());
    if (indexed.rfind("ready: ", 0) == 0) {
      shell.Close();
      return;
    }
    step("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true}))",
         "deep('tess-search')?.shadowRoot.activeElement?.getAttribute('type') ?? null", "search");
    step(
        "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
        "box.value = 'Cy Moss sales'; box.dispatchEvent(new Event('input'))",
        "all(document, '.passage').some((p) => (p.dataset.receipt ?? '').includes('A2:C3'))", true);
    // A click on the passage of the rows opens the panel with the sheet's rows.
    step(
        "all(document, '.passage').find((p) => (p.dataset.receipt ?? "
        "'').includes('A2:C3')).click()",
        "[...all(document, 'table.rows td')].map((td) => td.textContent).join(',')",
        "Bo Lind,ops,4,Cy Moss,sales,7");
    step("", "deep('.sheet-caption')?.textContent ?? null", "roster · rows 2–3 of 3");
    panelPicture = testing::Screenshot(shell, reports, "search-open-sheet",
                                       fs::current_path() / "screenshots");
    // The Timeline tab traces the person of the mails.
    step(
        "deep('button[data-tab=timeline]').click();"
        "const box = deep('input[name=entity]'); box.value = 'Dana Whitfield';"
        "box.dispatchEvent(new Event('input'));"
        "setTimeout(() => deep('tess-entity-timeline').shadowRoot.querySelector('form')"
        ".requestSubmit(), 50)",
        "all(document, 'rect.bar').map((r) => r.getAttribute('data-month')).join(',')",
        "2024-01,2024-02,2024-07");
    step("", "deep('.milestone')?.getAttribute('data-kind') ?? null", "first_seen");
    timelinePicture =
        testing::Screenshot(shell, reports, "search-timeline", fs::current_path() / "screenshots");
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(seen.size(), 7u) << "the page stopped answering; indexed: " << indexed;
  EXPECT_EQ(indexed, "4");
  EXPECT_EQ(seen[1], "search");
  EXPECT_EQ(seen[2], true);
  EXPECT_EQ(seen[3], "Bo Lind,ops,4,Cy Moss,sales,7");
  EXPECT_EQ(seen[4], "roster · rows 2–3 of 3");
  EXPECT_EQ(seen[5], "2024-01,2024-02,2024-07");
  EXPECT_EQ(seen[6], "first_seen");
  EXPECT_FALSE(panelPicture.empty() || timelinePicture.empty()) << "no screenshot was taken";
  std::cout << "screenshots: " << panelPicture << " " << timelinePicture << "\n";
}

}  // namespace
}  // namespace tessaron::desktop

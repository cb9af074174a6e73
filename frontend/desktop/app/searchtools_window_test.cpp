// The Search screen in the real window, under an X server: a signed-in person's folder of a
// few files is indexed through the identity gate, and typing a misspelled word into the box
// shows the workbook it meant with its receipt label. The screen is saved as a picture in the
// folder named by TESSARON_SCREENSHOT_DIR, else in "screenshots" of the working folder.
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
#include "frontend/desktop/extract/office_fixtures.h"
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

TEST(AppWindow, SearchScreenFindsAMisspelledWorkbook) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_SearchScreenInWindow", home.work(),
                               std::chrono::seconds(120));
}

TEST(AppWindow, DISABLED_SearchScreenInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  testing::SignedInApp signedIn("client-search-window");
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  AppTestPeer& peer = *signedIn.peer;

  fs::path folder = home.work() / "Finance";
  fs::create_directories(folder);
  std::ofstream(folder / "budget.xlsx", std::ios::binary) << extract::testing::makeXLSX(
      {{"Summary",
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Department</t></is></c><c r="B1" )"
        R"(t="inlineStr"><is><t>Budget</t></is></c></row><row r="2"><c r="A2" )"
        R"(t="inlineStr"><is><t>Marketing</t></is></c><c r="B2"><v>12000</v></c></row>)"}});
  std::ofstream(folder / "minutes.txt") << "Minutes of the planning meeting with Acme.\n";
  std::ofstream(folder / "travel.txt") << "Train tickets for the Lisbon offsite.\n";

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "search-screen"), {});
  window::Shell shell(std::move(options));

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  std::string indexed, picture;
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
    // Ctrl+K opens the screen with the cursor in the box; the typing goes to the focused box.
    step("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true}))",
         "deep('tess-search')?.shadowRoot.activeElement?.getAttribute('type') ?? null", "search");
    step(
        "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
        "box.value = 'budgt'; box.dispatchEvent(new Event('input'))",
        "deep('li[role=option] .title')?.textContent ?? null", "budget.xlsx");
    step("", "deep('li[role=option] .label')?.textContent ?? null", "budget.xlsx:Summary!A1:B1");
    picture =
        testing::Screenshot(shell, reports, "search-budgt", fs::current_path() / "screenshots");
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(seen.size(), 4u) << "the page stopped answering; indexed: " << indexed;
  EXPECT_EQ(indexed, "3");
  EXPECT_EQ(seen[1], "search");
  EXPECT_EQ(seen[2], "budget.xlsx");
  EXPECT_EQ(seen[3], "budget.xlsx:Summary!A1:B1");
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
  std::cout << "screenshot: " << picture << "\n";
}

}  // namespace
}  // namespace tessaron::desktop

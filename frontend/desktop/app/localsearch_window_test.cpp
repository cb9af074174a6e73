// Signing out in the real window, under an X server: the account panel asks before it erases,
// and confirming erases the search index of the person. The program is signed in against a
// loopback identity provider (its refresh token in the private keyring) and a loopback backend
// that answers WhoAmI; a folder is indexed through the identity gate, and a hard link taken to
// the database shows what is left of its contents after the sign-out. With
// TESSARON_SCREENSHOT_DIR set, the confirmation is saved there as a picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AppWindow, SignOutConfirmedInTheWindowErasesTheSearchIndex) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_SignOutErasesTheSearchIndexInWindow",
                               home.work(), std::chrono::seconds(120));
}

TEST(AppWindow, DISABLED_SignOutErasesTheSearchIndexInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  // The refresh token goes to the Secret Service: the private keyring of this test program.
  testing::SignedInApp signedIn("client-window");
  ASSERT_FALSE(signedIn.Start(/*clearOnRevocation=*/true));
  auto& app = signedIn.app;
  AppTestPeer& peer = *signedIn.peer;

  fs::path folder = home.work() / "Notes";
  fs::create_directories(folder);
  std::ofstream(folder / "minutes.txt") << "Minutes of the planning meeting with Acme.\n";
  std::ofstream(folder / "budget.csv") << "month,total\nJan,120\nFeb,90\n";

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "sign-out-erase"), {});
  window::Shell shell(std::move(options));

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  std::string indexed, dbPath;
  fs::path link = home.root() / "index-link";
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "button('Sign out') !== null", true)) {
      shell.Close();
      return;
    }
    // The index of the signed-in person, opened through the gate the search tools use.
    indexed = testing::IndexThroughTheGate(peer, folder.string());
    if (indexed.rfind("ready: ", 0) == 0) {
      shell.Close();
      return;
    }
    auto* bridge = peer.localSearchBridge();
    auto stats = bridge->Stats(core::Context::Background());
    if (stats.ok()) dbPath = stats->DBPath;
    if (!dbPath.empty()) (void)::link(dbPath.c_str(), link.c_str());

    step("button('Sign out').click()",
         "deep('[role=alertdialog]')?.textContent.replace(/\\s+/g, ' ').trim() ?? null",
         "Sign out and erase this computer's copy? Signing out removes from this computer: the "
         "search index of your folders and mail, overwritten and then deleted your folder "
         "choices approved drafts tool radar and onboarding data Your own files stay where they "
         "are. Cancel Sign out and erase");
    (void)testing::Screenshot(shell, reports, "sign-out-confirmation");
    step("button('Sign out and erase').click()", "deep('.who strong')?.textContent ?? null",
         "No one is signed in");
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(seen.size(), 3u) << "the page stopped answering; indexed: " << indexed;
  EXPECT_EQ(indexed, "2");
  ASSERT_FALSE(dbPath.empty());
  EXPECT_TRUE(seen[1].is_string() &&
              seen[1].get<std::string>().find("Your own files stay") != std::string::npos)
      << seen[1];
  EXPECT_EQ(seen[2], "No one is signed in");
  EXPECT_FALSE(peer.auth()->SignedIn());
  EXPECT_FALSE(peer.localSearchBridge()->IsOpen());
  // No folder is left for the person, and what the link still reaches is zeros.
  EXPECT_FALSE(fs::exists(fs::path(dbPath).parent_path())) << fs::path(dbPath).parent_path();
  std::string behind = readAll(link);
  EXPECT_FALSE(behind.empty());
  EXPECT_EQ(behind.find_first_not_of('\0'), std::string::npos) << "the index was not overwritten";
  // The person's own files stay.
  EXPECT_TRUE(fs::exists(folder / "minutes.txt"));
}

}  // namespace
}  // namespace tessaron::desktop

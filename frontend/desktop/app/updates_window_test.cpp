// A required update installed through the real window under an X server, in a test build of the
// program (the test flag, and the production channel's feed under a loopback HTTPS host with a
// throw-away signing key, test/ beside the program). The program is installed as a user's copy
// ("current" -> tessaron-0.1.830, the update library beside it); the feed offers build 900,
// signed for the build, whose archive holds a new "Tessaron" that writes a marker.
//
// The backend's required-update answer covers the window with its screen; the updater's window
// offers 0.1.900; a click on Install downloads and verifies it, the page answers the install
// question, the program closes, "current" is switched, and the new build starts with the
// program's arguments. The program is a child copy of this test program run from the install.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "platform/credstore/test_keyring.h"
#include "platform/settings/settings.h"
#include "platform/updater/test_dialog_view.h"
#include "platform/updater/test_feed.h"
#include "testing/fake_backend/update_required.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
constexpr char kChildTest[] = "UpdatesWindow.DISABLED_RequiredUpdateInWindow";

// The new build: records how it was started, then ends.
constexpr char kNewBuild[] = R"(#!/bin/sh
{ printf '%s\n' "$0"; printf '%s\n' "$@"; } > "$TESSARON_TEST_UPDATE_MARKER.part"
mv "$TESSARON_TEST_UPDATE_MARKER.part" "$TESSARON_TEST_UPDATE_MARKER"
)";

std::string capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A link where the folders allow it, else a copy.
void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

// What the updater's window shows, read on the interface thread.
struct DialogView {
  bool found = false;
  std::vector<std::string> labels;
  std::string notes;
  std::vector<std::string> buttons;
  bool installSensitive = false;
  int installX = 0, installY = 0;  // the Install button's centre, in the window
};

// On the interface thread; nothing found when that thread does not answer within the bound.
DialogView readDialog() {
  auto done = std::make_shared<std::promise<DialogView>>();
  auto* job = new std::function<void()>([done] {
    DialogView v;
    updater::testing::DialogView seen = updater::testing::LookAtUpdateWindow();
    if (seen.window != nullptr && gtk_widget_get_mapped(seen.window)) {
      v.found = true;
      v.labels = seen.labels;
      v.notes = seen.notes;
      v.buttons = seen.buttonLabels();
      if (GtkWidget* install = seen.button("Install")) {
        v.installSensitive = gtk_widget_get_sensitive(install);
        GtkAllocation a;
        gtk_widget_get_allocation(install, &a);
        gtk_widget_translate_coordinates(install, seen.window, a.width / 2, a.height / 2,
                                         &v.installX, &v.installY);
      }
    }
    done->set_value(std::move(v));
  });
  std::future<DialogView> got = done->get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  if (got.wait_for(5s) != std::future_status::ready) return {};
  return got.get();
}

// The updater's window once it offers an installable build, read again until then.
DialogView waitForOffer() {
  DialogView v;
  (void)testing::WaitUntil(
      [&] {
        v = readDialog();
        return v.found && v.installSensitive && !v.notes.empty();
      },
      30s, "the updater's window to offer the build");
  return v;
}

TEST(UpdatesWindow, ARequiredUpdateInstallsTheNewBuildThroughTheUpdaterWindow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  updater::testing::FeedServer feed(home.root());
  ASSERT_TRUE(feed.ok());
  updater::testing::SigningKey key = updater::testing::SigningKey::Generate();
  std::string archive =
      updater::testing::MakeTarGz({{updater::testing::Member::kFile, "Tessaron", kNewBuild, 0755}});
  feed.Serve("/downloads/Tessaron-0.1.900.tar.gz", archive);
  feed.Serve(
      "/production/linux/appcast.xml",
      updater::testing::MakeAppcast(
          {{900, "0.1.900", feed.Url("/downloads/Tessaron-0.1.900.tar.gz"), key.Sign(archive),
            "linux", "Faster start. Meetings keep their notes.", archive.size()}}));

  // The user's copy: ~/.local/opt/tessaron as the Linux archive lays it out.
  fs::path root = home.home() / ".local" / "opt" / "tessaron";
  fs::path running = root / "tessaron-0.1.830";
  fs::create_directories(running);
  fs::permissions(root, fs::perms::owner_all);
  place(fs::canonical("/proc/self/exe"), running / "Tessaron");
  place(TESSARON_TEST_UPDATER_LIBRARY, running / "libtessaron-updater.so");
  fs::create_directory_symlink("tessaron-0.1.830", root / "current");

  fs::path marker = home.root() / "new-build-started";
  home.Set("TESSARON_TEST_UPDATE_BASE", feed.Url("/"));
  home.Set("TESSARON_TEST_UPDATE_KEY", key.public_b64);
  home.Set("TESSARON_UPDATER_TEST_CA", feed.ca_file());
  home.Set("TESSARON_TEST_UPDATE_MARKER", marker.string());
  // No machine-wide settings but the test's own (none).
  home.Set("XDG_CONFIG_DIRS", (home.root() / "xdg").string());

  fs::path program = root / "current" / "Tessaron";
  auto child = testing::RunChild(
      program.string(),
      {"--gtest_filter=" + std::string(kChildTest), "--gtest_also_run_disabled_tests"}, home.work(),
      90s);
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out << child.err;

  // The new build started in the program's place, from "current", with the program's arguments.
  auto started = core::ReadFile(marker, 1 << 16);
  ASSERT_TRUE(started.ok()) << "the new build did not start\n" << child.out << child.err;
  EXPECT_EQ(*started, program.string() + "\n--gtest_filter=" + kChildTest +
                          "\n--gtest_also_run_disabled_tests\n");
  EXPECT_EQ(fs::canonical(root / "current"), root / "tessaron-0.1.900");
  // The build that ran is as it was.
  EXPECT_EQ(fs::file_size(running / "Tessaron"), fs::file_size("/proc/self/exe"));
  EXPECT_TRUE(fs::exists(running / "libtessaron-updater.so"));
}

// The program's side, run from the install by the test above.
TEST(UpdatesWindow, DISABLED_RequiredUpdateInWindow) {
  ASSERT_EQ(core::build::TestFlag(), "1");
  // The session's tokens go to a keyring of the test's own.
  ASSERT_FALSE(credstore::testing::UsePrivateKeyring());
  // The updater checks when asked, not on its own: the required update asks.
  auto settingsFile = settings::DefaultPath();
  ASSERT_TRUE(settingsFile.ok());
  ASSERT_FALSE(settings::Store(*settingsFile)
                   .SetUint64("Software\\Tessaron\\Updates\\production", "CheckForUpdates", 0));

  testing::SignedInApp signedIn("updates-window-test");
  ASSERT_FALSE(signedIn.Start());
  signedIn.authSvc.SetStatus(testing::UpdateRequiredStatus(900));
  App& app = *signedIn.app;

  window::Bindings bindings;
  registerOperations(app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  // The page's answers to the install question, on their way to App.
  ::tessaron::testing::Record<core::Json> answers;
  window::Operation confirm = *bindings.Find("ConfirmUpdateInstall");
  bindings.Add("ConfirmUpdateInstall",
               [confirm, &answers](const core::Context& ctx, const core::Json& args) {
                 answers.Add(args);
                 return confirm(ctx, args);
               });
  window::Shell shell(desktopWindowOptions(app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "updates-window"), {}));

  testing::PageSteps step(shell, reports);
  const std::string screen = "deep('tess-update-screen')?.shadowRoot";
  std::string requiredPicture, dialogPicture, clicked;
  bool screenShown = false, detailShown = false, buildsShown = false;
  DialogView offer;
  std::atomic<bool> ended{false};
  std::thread driver([&] {
    auto give_up = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) {
      give_up();
      return;
    }
    screenShown = step.waitFor("", screen + "?.querySelector('h2')?.textContent ?? null",
                               "This version of Tessaron needs an update");
    detailShown = screenShown &&
                  step.waitFor("", screen + "?.querySelector('.detail')?.textContent ?? null",
                               "Install the update from the Tessaron updater window to continue.");
    if (!detailShown) {
      give_up();
      return;
    }
    buildsShown =
        step("", screen + "?.querySelector('.box p')?.textContent ?? null",
             "Required: build 900 or later. Running: " + std::string(core::build::Version()) +
                 " (build " + std::string(core::build::BuildNumber()) + ").");
    // The page as it renders, whatever window lies over it.
    fs::path dir = testing::ScreenshotDir(kScreenshotDir);
    if (!dir.empty()) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      fs::path file = dir / "updates-required.png";
      if (!shell.SaveSnapshot(file.string(), 10s)) requiredPicture = file.string();
    }
    offer = waitForOffer();
    if (!offer.found) {
      give_up();
      return;
    }
    std::string id(core::TrimSpace(
        capture("xdotool search --onlyvisible --name '^Tessaron update$' 2>/dev/null | head -1")));
    if (id.empty()) {
      give_up();
      return;
    }
    // The updater's window alone.
    if (!dir.empty()) {
      fs::path file = dir / "updates-dialog.png";
      if (std::system(("import -window " + id + " '" + file.string() + "' 2>/dev/null").c_str()) ==
          0) {
        dialogPicture = file.string();
      }
    }
    // The user's click on Install.
    clicked = capture("xdotool mousemove --window " + id + " " + std::to_string(offer.installX) +
                      " " + std::to_string(offer.installY) + " click 1 2>&1; echo done");
    // The install ends the program: the window closes on its own.
    if (!testing::WaitUntil([&] { return ended.load(); }, 60s,
                            "the install to close the program")) {
      give_up();
    }
  });
  auto outcome = shell.Run();
  ended = true;
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_TRUE(screenShown) << core::Json(step.seen).dump();
  EXPECT_TRUE(detailShown) << core::Json(step.seen).dump();
  EXPECT_TRUE(buildsShown) << core::Json(step.seen).dump();
  ASSERT_TRUE(offer.found) << "the updater's window never offered the build";
  EXPECT_NE(std::find(offer.labels.begin(), offer.labels.end(), "Tessaron 0.1.900 is available."),
            offer.labels.end())
      << core::Json(offer.labels).dump();
  EXPECT_EQ(offer.notes, "Faster start. Meetings keep their notes.");
  EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Not now", "Install"}));
  EXPECT_EQ(clicked, "done\n");
  std::printf("screenshots: %s %s\n", requiredPicture.c_str(), dialogPicture.c_str());

  // The page said yes to the one question, and the program closed for the install.
  auto said = answers.All();
  ASSERT_EQ(said.size(), 1u) << core::Json(said).dump();
  EXPECT_EQ(said[0].at(1), true);
  fs::path root = fs::canonical("/proc/self/exe").parent_path().parent_path();
  EXPECT_EQ(fs::canonical(root / "current"), root / "tessaron-0.1.900");
}

}  // namespace
}  // namespace tessaron::desktop

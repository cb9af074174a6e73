// The updater's own window on an X server: what it shows of an offer, what Install, Not now and
// closing it answer, and the download's progress and failure. The test thread runs the window's
// main context, as the program's interface thread does.
#include "platform/updater/gtk_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/updater/test_dialog_view.h"
#include "testing/required.h"

namespace tessaron::updater {
namespace {

using namespace std::chrono_literals;

using View = testing::DialogView;

// The update window, when one is open.
View look() { return testing::LookAtUpdateWindow(); }

// Runs the main context until pred holds, within a bound; whether it held.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = 10s) {
  // The steady clock keeps a change of the system time from stretching or cutting the bound.
  auto end = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so one that already holds returns true without
  // running the main context at all.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A non-blocking iteration returns even when no event is pending, so the deadline is still
    // checked if nothing ever arrives. The short sleep keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Lets the window's queued work run.
void settle() {
  // There is no condition to wait for here, so the full 100 ms are spent. That gives an unwanted
  // late callback time to show itself.
  auto end = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// Each test gets a fresh window and zeroed counters. The callbacks capture the fixture, so the
// window has to be gone before the fixture is, which TearDown sees to.
struct UpdaterWindow : ::testing::Test {
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) TESSARON_SKIP_UNLESS_CI("no display");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = makeGtkUpdateWindow();
  }
  void TearDown() override {
    window.reset();
    // Runs what the window's destruction may have queued. Otherwise a window left over from this
    // test could be found by its title in the next one.
    settle();
  }

  // Shows the offer and waits until it is on screen.
  View offer(bool installable = true) {
    AppcastItem item;
    item.build = 900;
    item.version = "0.1.900";
    // The tags and the ampersand would vanish or fail to parse if the notes were taken as markup,
    // so an exact match later proves they are shown as plain text.
    item.notes = "Faster start.\n<b>Not markup</b> & more.";
    item.link = "https://downloads.example/download";
    UpdateWindow::Actions a;
    a.install = [this] { ++installs; };
    a.dismissed = [this] { ++dismissals; };
    a.abort = [this] { ++aborts; };
    window->showUpdate(item, installable, std::move(a));
    View v;
    // An EXPECT is used because ASSERT needs a function returning void. After a timeout the
    // returned view may have a null window, which is why callers check it.
    EXPECT_TRUE(pumpUntil([&] {
      v = look();
      return v.window != nullptr && gtk_widget_get_mapped(v.window) && !v.notes.empty();
    }));
    return v;
  }

  bool gone() {
    return pumpUntil([] { return look().window == nullptr; });
  }

  std::unique_ptr<UpdateWindow> window;
  // Raised by the callbacks that offer() installs, and not reset by a second offer() in the same
  // test.
  int installs = 0, dismissals = 0, aborts = 0;
};

TEST_F(UpdaterWindow, ShowsTheVersionAndTheNotesAsText) {
  View v = offer();
  ASSERT_NE(v.window, nullptr);
  // The whole list is compared, and hidden widgets are left out of the view, so any further
  // visible label would fail this.
  EXPECT_EQ(v.labels, std::vector<std::string>{"Tessaron 0.1.900 is available."});
  EXPECT_EQ(v.notes, "Faster start.\n<b>Not markup</b> & more.");
  EXPECT_EQ(v.buttonLabels(), (std::vector<std::string>{"Not now", "Install"}));
  EXPECT_FALSE(v.progressShown);
  // Enter installs.
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(v.window)), v.button("Install"));
  EXPECT_TRUE(gtk_widget_has_default(v.button("Install")));
}

TEST_F(UpdaterWindow, InstallStartsTheDownloadAndTheProgressMoves) {
  View v = offer();
  ASSERT_NE(v.button("Install"), nullptr);
  // The clicked signal is emitted synchronously, so the count can be read without running the main
  // context.
  gtk_button_clicked(GTK_BUTTON(v.button("Install")));
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(dismissals, 0);
  v = look();
  EXPECT_TRUE(v.progressShown);
  for (const auto& b : v.buttons) EXPECT_FALSE(b.sensitive) << b.label;

  window->showProgress(50, 200);
  // 50 of 200 is 0.25, which a double holds exactly, so comparing with == is sound. Waiting here
  // before sending 200 of 200 makes sure the intermediate value was really shown.
  EXPECT_TRUE(pumpUntil([] { return look().fraction == 0.25; })) << look().fraction;
  window->showProgress(200, 200);
  EXPECT_TRUE(pumpUntil([] { return look().fraction == 1.0; })) << look().fraction;

  // Closed by the user while the download runs: the install is stopped, the offer not refused.
  gtk_window_close(GTK_WINDOW(v.window));
  // The close request is delivered from the main context, so gone() has to pump before the
  // counters mean anything.
  EXPECT_TRUE(gone());
  EXPECT_EQ(aborts, 1);
  EXPECT_EQ(dismissals, 0);
  EXPECT_EQ(installs, 1);
}

TEST_F(UpdaterWindow, NotNowAndClosingRefuseTheOfferOnce) {
  struct Case {
    const char* what;
    std::function<void(const View&)> act;
  } cases[] = {
      {"Not now", [](const View& v) { gtk_button_clicked(GTK_BUTTON(v.button("Not now"))); }},
      {"the window closed", [](const View& v) { gtk_window_close(GTK_WINDOW(v.window)); }},
  };
  for (const Case& c : cases) {
    // Both cases share one window object, so the counters start again for each. The second pass
    // also shows that a new offer works after the first was refused.
    installs = dismissals = aborts = 0;
    View v = offer();
    ASSERT_NE(v.window, nullptr) << c.what;
    c.act(v);
    EXPECT_TRUE(gone()) << c.what;
    EXPECT_EQ(dismissals, 1) << c.what;
    EXPECT_EQ(installs, 0) << c.what;
    EXPECT_EQ(aborts, 0) << c.what;
  }
}

TEST_F(UpdaterWindow, TheUpdatersOwnCloseIsNoAnswer) {
  View v = offer();
  ASSERT_NE(v.window, nullptr);
  window->close();
  EXPECT_TRUE(gone());
  // gone() returns as soon as the window disappears; a wrong answer could still be queued behind
  // it.
  settle();
  // The counts never go down, so a sum of zero means that none of the three callbacks ran.
  EXPECT_EQ(dismissals + installs + aborts, 0);
}

TEST_F(UpdaterWindow, AFailureSaysWhyAndClosingThenIsNoAnswer) {
  View v = offer();
  gtk_button_clicked(GTK_BUTTON(v.button("Install")));
  window->showFailure("The update couldn't be unpacked, so nothing was installed.");
  EXPECT_TRUE(pumpUntil([] {
    auto l = look().labels;
    return std::find(l.begin(), l.end(),
                     "The update couldn't be unpacked, so nothing was installed.") != l.end();
  })) << ::testing::PrintToString(look().labels);
  // Read again because the failure replaces the buttons; the earlier view still describes the
  // offer.
  v = look();
  EXPECT_EQ(v.buttonLabels(), std::vector<std::string>{"Close"});
  EXPECT_FALSE(v.progressShown);
  gtk_button_clicked(GTK_BUTTON(v.button("Close")));
  EXPECT_TRUE(gone());
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(dismissals + aborts, 0);
}

TEST_F(UpdaterWindow, ACopyThatCannotUpdateItselfOffersTheDownloadPage) {
  View v = offer(false);
  ASSERT_NE(v.window, nullptr);
  EXPECT_EQ(v.buttonLabels(), (std::vector<std::string>{"Not now", "Open download page"}));
  // Searches the labels instead of comparing the list, so the text may stand beside others such as
  // the version line.
  EXPECT_NE(std::find(v.labels.begin(), v.labels.end(),
                      "This copy of Tessaron can't update itself. Download the new version from "
                      "the download page."),
            v.labels.end())
      << ::testing::PrintToString(v.labels);
}

TEST_F(UpdaterWindow, UpToDate) {
  window->showUpToDate("0.1.830");
  // offer() can't be used here, as it waits for notes, which this message doesn't have.
  ASSERT_TRUE(pumpUntil([] { return look().window != nullptr; }));
  View v = look();
  EXPECT_EQ(v.labels, std::vector<std::string>{"Tessaron 0.1.830 is up to date."});
  EXPECT_EQ(v.buttonLabels(), std::vector<std::string>{"Close"});
}

}  // namespace
}  // namespace tessaron::updater

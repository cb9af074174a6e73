// A draft of a message to another person in the real window of a local build under an X
// server. A loopback chat-completions gateway scripts the model: it queues an e-mail draft to a
// colleague and an outside contact whose text still holds a "[TBD]". The review panel under the
// turn shows the two recipients marked, the placeholder marked and the banner that blocks
// sending; the placeholder is edited away, Approve saves the edited draft as a private file, and
// the panel shows its path. Nothing is sent. Pictures go to the build's screenshot folder (or
// TESSARON_SCREENSHOT_DIR), wide and at 700x500.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;

std::string ask(const std::string& message) {
  return "const box = deep('#composer'); box.value = " + core::WriteJsonOrNull(message) +
         "; box.dispatchEvent(new Event('input'));"
         "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))";
}

void runChild(const std::string& test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");  // nothing answers there
  home.Set("TESSARON_LLM_MODEL", "");
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + test, home.work(), 240s);
}

TEST(LocalModeWindow, PilotDraftIsReviewedEditedAndSavedWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotDraftWide");
}

TEST(LocalModeWindow, PilotDraftIsReviewedEditedAndSavedNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotDraftNarrow");
}

void runDraft(int width, int height) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string size = "-" + std::to_string(width);

  testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  testing::StreamedTurn round;
  round.calls = {{"call_1", "queue_draft_task",
                  core::WriteJsonOrNull(core::Json{
                      {"title", "Lisbon launch pricing"},
                      {"destination", "lee@example.com; Dana Whitfield <dana@partner.test>"},
                      {"content",
                       "Hi Lee and Dana,\n\nThe Lisbon pricing is final. We launch on [TBD].\n\n"
                       "Best,\nAnn"}})}};
  round.finish = "tool_calls";
  gateway.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(round)));
  gateway.Push(testing::GatewayAnswer::Events(
      testing::CompletionChunks({"The draft is ready for your review below."})));

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.pilotChat().setEngineSettings({gateway.url(), "test-key", "openai"});
  window::Bindings bindings;
  registerOperations(*app, bindings);
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);

  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-draft" + size), {});
  testing::SizeWindow(options, width, height);
  window::Shell shell(std::move(options));

  const fs::path dir = testing::ScreenshotDir(kScreenshotDir);
  testing::PageSteps step(shell, reports);
  const std::string panel = "deep('tess-draft-review')?.shadowRoot";
  std::vector<std::string> pictures;
  core::Json reviews;  // read before the window's close ends the session
  bool shown = false, chips = false, marked = false, banner = false, saved = false;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      return done();
    }
    shown = step.waitFor(ask("Draft the pricing note to Lee and Dana"),
                         "deep('tess-draft-review') !== null", true);
    if (!shown) return done();
    chips = step("",
                 "[..." + panel +
                     ".querySelectorAll('.chip')].map((c) => c.querySelector('.address')"
                     ".textContent + ':' + c.dataset.side).join('|')",
                 "lee@example.com:internal|dana@partner.test:external");
    marked = step("", "[..." + panel + ".querySelectorAll('mark')].map((m) => m.textContent)[0]",
                  "[TBD]");
    banner = step(
        "", "(" + panel + ".querySelector('.blocked')?.textContent ?? '').includes('[TBD]')", true);
    step(panel + ".host.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-draft-review" + size, dir));

    // The placeholder is edited away, so Approve asks nothing more.
    step("const body = " + panel +
             ".querySelector('#draft-body'); body.value = body.value.replace('[TBD]', 'May 4');"
             "body.dispatchEvent(new Event('input'))",
         panel + ".querySelector('mark') === null", true);
    saved = step.waitFor(
        panel + ".querySelector('.approve').click()",
        "(" + panel + ".querySelector('.path')?.textContent ?? '').endsWith('.txt')", true);
    step(panel + ".host.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-draft-approved" + size, dir));
    reviews = app->PilotDraftReviews("");
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::string seen = core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(shown) << seen;
  EXPECT_TRUE(chips) << seen;
  EXPECT_TRUE(marked) << seen;
  EXPECT_TRUE(banner) << seen;
  EXPECT_TRUE(saved) << seen;

  // The edited text is what was saved, privately, and the run is complete; nothing was sent.
  ASSERT_EQ(reviews.size(), 1u) << reviews.dump();
  const std::string taskID = reviews[0]["task_id"];
  EXPECT_EQ(reviews[0]["state"], "decided");
  const fs::path file = fs::path(core::GetEnv("XDG_CACHE_HOME")) / "Tessaron" / "approved-drafts" /
                        ("approved-draft-" + taskID + ".txt");
  auto text = core::ReadFile(file.string());
  ASSERT_TRUE(text.ok()) << file << ": " << text.error().text();
  EXPECT_NE(text->find("We launch on May 4."), std::string::npos) << *text;
  EXPECT_EQ(text->find("[TBD]"), std::string::npos) << *text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

TEST(LocalModeWindow, DISABLED_PilotDraftWide) { runDraft(1280, 860); }
TEST(LocalModeWindow, DISABLED_PilotDraftNarrow) { runDraft(700, 500); }

}  // namespace
}  // namespace tessaron::desktop

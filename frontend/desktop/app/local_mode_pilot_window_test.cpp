// The Pilot page in the real window of a local build under an X server, on the local road: the
// pilot engine talks to a loopback chat-completions gateway that first asks for the local file
// search and then streams its answer. The search's step label shows while the tool runs, then
// the answer as it streams, and the reply ends the turn in the live area's place. Pictures of
// both moments go to the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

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
constexpr char kSearchLabel[] = "Searching your local work files…";

TEST(LocalModeWindow, PilotPageShowsALocalTurnsStepThenItsAnswer) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  // Nothing may reach a backend: there is none at this address.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  home.Set("TESSARON_LLM_MODEL", "");
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_PilotLocalTurnInWindow", home.work(),
                               120s);
}

TEST(LocalModeWindow, DISABLED_PilotLocalTurnInWindow) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  testing::StreamedTurn toolRound;
  toolRound.calls = {{"call_1", "search_local_files", R"({"query":"vendor renewals"})"}};
  toolRound.finish = "tool_calls";
  gateway.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(toolRound)));
  auto answer = testing::GatewayAnswer::Events(
      testing::CompletionChunks({"Two vendor ", "renewals are ", "due in March."}));
  answer.delay = 100ms;
  gateway.Push(answer);

  auto app = NewApp();
  AppTestPeer peer(*app);
  // The search holds until the page has shown its step, so the picture catches it.
  std::atomic<bool> release{false};
  std::atomic<int> searches{0};
  std::string searchArgs;
  peer.SetPilotChatDeps([&](pilotchat::PilotChatDeps& d) {
    d.tools.raw["search_local_files"] = [&](const core::Context& ctx, std::string_view args) {
      searchArgs = std::string(args);
      ++searches;
      for (int i = 0; i < 400 && !release && !ctx.Done(); ++i) std::this_thread::sleep_for(25ms);
      return core::Json{{"results", core::Json::array({core::Json{
                                        {"path", "/home/me/Work/Vendor renewals.xlsx"},
                                        {"snippet", "Acme renews 3 March; Globex 17 March"}}})}};
    };
  });
  // The direct road, pointed at the loopback gateway in the chat-completions form.
  peer.pilotChat().setEngineSettings({gateway.url(), "test-key", "openai"});

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-local-turn"), {});
  window::Shell shell(std::move(options));

  fs::path dir = kScreenshotDir;
  if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) dir = env;
  testing::PageSteps step(shell, reports);
  std::string live, done;
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      shell.Close();
      return;
    }
    step(
        "const box = deep('#composer'); box.value = 'When are the vendor renewals due?';"
        "box.dispatchEvent(new Event('input'));"
        "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
        "[...deep('tess-pilot').shadowRoot.querySelectorAll('.steps li')].map(li => "
        "li.textContent).join('|')",
        kSearchLabel);
    live = testing::Screenshot(shell, reports, "pilot-local-step", dir);
    release = true;
    step("", "deep('.live') === null && (deep('.turn .answer')?.textContent.trim() ?? null)",
         "Two vendor renewals are due in March.");
    done = testing::Screenshot(shell, reports, "pilot-local-answered", dir);
    shell.Close();
  });
  auto outcome = shell.Run();
  release = true;
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(step.seen.size(), 3u) << "the page stopped answering";
  EXPECT_EQ(step.seen[1], kSearchLabel);
  EXPECT_EQ(step.seen[2], "Two vendor renewals are due in March.");
  EXPECT_EQ(searches.load(), 1);
  EXPECT_NE(searchArgs.find("vendor renewals"), std::string::npos) << searchArgs;
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second round carries the search's result back to the model.
  EXPECT_NE(requests[1].body.find("Globex 17 March"), std::string::npos);
  EXPECT_FALSE(live.empty() || done.empty()) << "no screenshot was taken";
  std::cout << "screenshots: " << live << " " << done << "\n";
}

}  // namespace
}  // namespace tessaron::desktop

// The Pilot page in the real window of a local build under an X server, on the local road: the
// pilot engine talks to a loopback chat-completions gateway that first asks for the local file
// search and then streams its answer. The search's step label shows while the tool runs, then
// the answer as it streams, and the reply ends the turn in the live area's place. A newcomer's
// path too: without a model the page says what it needs; the address of a local
// OpenAI-compatible server typed in Settings, with no key, is enough, and a question about a
// granted file is answered from the real index and cites the file. Pictures go to the build's
// screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/assistantbridge/router.h"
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

void runLocalServerChild(const char* test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  for (const char* v :
       {"TESSARON_LLM_MODEL", "TESSARON_LLM_PROVIDER", "TESSARON_LLM_BASE_URL", "OPENAI_API_KEY",
        "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENROUTER_API_KEY"}) {
    home.Set(v, "");
  }
  testing::ExpectPassesInChild(std::string("LocalModeWindow.DISABLED_") + test, home.work(), 180s);
}

TEST(LocalModeWindow, PilotAsksForAModelThenAnswersThroughALocalServerWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runLocalServerChild("LocalServerWide");
}

TEST(LocalModeWindow, PilotAsksForAModelThenAnswersThroughALocalServerNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runLocalServerChild("LocalServerNarrow");
}

constexpr char kAnswer[] =
    "Acme renews on 3 March and Globex on 17 March, as Vendor renewals.txt says.";

void runLocalServer(int width, int height) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string size = "-" + std::to_string(width);
  testing::FakeInference server;
  ASSERT_FALSE(server.Start());
  testing::StreamedTurn toolRound;
  toolRound.calls = {
      {"call_1", "search_workspace_history", R"({"query":"vendor renewals Globex"})"}};
  toolRound.finish = "tool_calls";
  server.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(toolRound)));
  server.Push(testing::GatewayAnswer::Events(testing::CompletionChunks(
      {"Acme renews on 3 March and Globex on 17 March, ", "as Vendor renewals.txt says."})));
  // The address as the user types it: the server's root with /v1, no key anywhere.
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";

  const fs::path folder = fs::path(core::GetEnv("HOME")) / "Contracts";
  fs::create_directories(folder);
  std::ofstream(folder / "Vendor renewals.txt")
      << "Vendor renewals for the coming year.\nAcme renews on 3 March.\n"
         "Globex renews on 17 March, after the price review.\n";

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.SetLocalFSPickDialog(
      [&](const core::Context&) -> core::Result<std::string> { return folder.string(); });
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-local-server" + size), {});
  options.width = width;
  options.height = height;
  options.min_width = std::min(options.min_width, width);
  options.min_height = std::min(options.min_height, height);
  window::Shell shell(std::move(options));

  fs::path dir = kScreenshotDir;
  if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) dir = env;
  testing::PageSteps step(shell, reports);
  std::vector<std::string> pictures;
  auto ask = [&](const std::string& question) {
    return "const box = deep('#composer'); box.value = " + core::WriteJsonOrNull(question) +
           "; box.dispatchEvent(new Event('input'));"
           "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))";
  };
  bool neededModel = false, saved = false, settingsSays = false, answered = false;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) || !step("", "button('Sign out') !== null", true)) {
      return done();
    }
    // The granted folder is read into search; a search finds the file.
    if (!step("location.hash = '#folders'", "deep('.add-folder') !== null", true)) return done();
    step("deep('.add-folder').click()",
         "(deep('tess-folders')?.shadowRoot?.textContent ?? '').includes('Vendor renewals')", true);
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
      // A question asked again as it stands is not sent again: each try changes its case.
      found = step(std::string("location.hash = '#search'; const box = "
                               "deep('tess-search').shadowRoot.querySelector('input[type=search]');"
                               "box.value = '") +
                       (i % 2 ? "globex" : "Globex") + "'; box.dispatchEvent(new Event('input'))",
                   "all(document, 'li[role=option][data-doc]').length > 0", true);
    }
    if (!found) return done();

    // No model yet: the simulated backend's canned reply, grounded in nothing but the question.
    if (!step("location.hash = '#pilot'", "deep('#composer') !== null", true)) return done();
    neededModel =
        step(ask("When do the vendor renewals fall due?"),
             "(deep('.turn .answer')?.textContent ?? '').includes('ready to help')", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-needs-a-model" + size, dir));

    // Settings: the server's address alone.
    if (!step("location.hash = '#settings'", "deep('#address') !== null", true)) return done();
    saved = step("const a = deep('#address'); a.value = " + core::WriteJsonOrNull(address) +
                     "; a.dispatchEvent(new Event('input'));"
                     "setTimeout(() => deep('tess-pilot-model').shadowRoot.querySelector('form')"
                     ".requestSubmit(), 50)",
                 "(deep('tess-pilot-model')?.shadowRoot.querySelector('.saved') != null)", true);
    settingsSays =
        step("", "deep('tess-pilot-model')?.shadowRoot.querySelector('.now')?.textContent ?? ''",
             "The pilot answers through the server at " + address +
                 "/chat/completions with the model gpt-4o-mini, chosen here.");
    pictures.push_back(testing::Screenshot(shell, reports, "settings-pilot-model" + size, dir));

    // The same question, answered from the index through the local server.
    if (!step("location.hash = '#pilot'", "deep('#composer') !== null", true)) return done();
    answered = step(ask("When do the vendor renewals fall due?"),
                    "deep('.live') === null && (deep('.turn .answer')?.textContent.trim() ?? null)",
                    kAnswer);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-local-server" + size, dir));
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  EXPECT_TRUE(neededModel) << core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(saved) << core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(settingsSays) << core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(answered) << core::WriteJsonOrNull(step.seen);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
  // The real search over the granted folder went back to the model, with the file it found.
  EXPECT_NE(requests[1].body.find("Globex renews on 17 March"), std::string::npos)
      << requests[1].body.substr(requests[1].body.rfind("\"role\":\"tool\""));
  EXPECT_NE(requests[1].body.find("Vendor renewals.txt"), std::string::npos);
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

TEST(LocalModeWindow, DISABLED_LocalServerWide) { runLocalServer(1440, 920); }
TEST(LocalModeWindow, DISABLED_LocalServerNarrow) { runLocalServer(700, 500); }

}  // namespace
}  // namespace tessaron::desktop

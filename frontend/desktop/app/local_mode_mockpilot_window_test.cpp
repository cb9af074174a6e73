// The local mock pilot's work in the real window of a local build under an X server, the mode on
// as scripts/run starts it: the demo user signs in, "turn it on" in the chat puts a review task
// in the Inbox, a discovery over a folder with a workbook and a git repository (and one harvested
// meeting that names the repository) adds its workflow above the demonstration ones and a
// meeting ticket, and Reject cancels the ticket's run without making a worktree. A picture goes
// to the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "frontend/desktop/pilottools/ticket_exec.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder built into the test as its default; the environment variable of the same name can
// replace it at run time.
constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;

// The outer half of a pair: it lays out the environment and the workbook in a temporary home, then
// has the disabled test below do the window work in a child process. What the child needs must be
// in place before that last call.
TEST(LocalModeWindow, MockWorkFromTheChatAndADiscoveryRun) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  // Blanked so that model settings or provider keys in the caller's own environment do not carry
  // into the run.
  for (const char* v :
       {"TESSARON_LLM_MODEL", "TESSARON_LLM_PROVIDER", "TESSARON_LLM_BASE_URL", "OPENAI_API_KEY",
        "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENROUTER_API_KEY"}) {
    home.Set(v, "");
  }
  // git refuses to commit without an identity, and these four variables supply one without relying
  // on any git configuration in the home.
  for (const char* e : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) home.Set(e, "T");
  for (const char* e : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) home.Set(e, "t@example.com");
  const fs::path docs = home.home() / "Documents";
  fs::create_directories(docs);
  std::ofstream(docs / "q4_vendor_spend.csv") << "Month,Spend,Open POs,On-time %\n"
                                                 "Sep,12500,14,91%\n"
                                                 "Oct,15200,11,93%\n"
                                                 "Nov,18900,9,95%\n"
                                                 "Dec,21400,7,96%\n";
  // The limit has to exceed the child's own waits: up to 30s for the page and 150s for discovery
  // leave 220s for the page steps and startup.
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_MockWork", home.work(), 400s);
}

// The inner half, kept out of ordinary runs by the DISABLED_ prefix. It opens with a check of the
// mode variable, so a run without the outer test's environment stops at once. A driver thread
// works the page while the test thread runs the window, and the mock state is inspected after both
// have ended.
TEST(LocalModeWindow, DISABLED_MockWork) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const fs::path repo = fs::path(core::GetEnv("HOME")) / "Documents" / "orbit-portal";
  fs::create_directories(repo);
  // The order matters: git cannot create the staging branch until main has a commit, and the empty
  // commit provides one without any files. Naming main explicitly keeps git's configured default
  // branch out of it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                             {"commit", "-q", "--allow-empty", "-m", "one"},
                                             {"branch", "staging"}}) {
    auto r = pilottools::runPilotTicketCmd(
        core::Context::Background(), pilottools::TicketExecDeps{}, repo.string(), "git", args);
    ASSERT_FALSE(r.error) << r.output;
  }
  auto app = NewApp();
  AppTestPeer peer(*app);
  ASSERT_FALSE(app->SignIn(app->context()).err);
  localengine::BrowserSignals signals;
  // Title, transcript and action item all say "orbit portal", matching the orbit-portal folder
  // made above; the ticket is later looked for in the page by that name.
  localengine::MeetingSignal meeting;
  meeting.Provider = "fireflies";
  meeting.Title = "Orbit portal sprint review";
  meeting.Transcript =
      "We need to fix the orbit portal login bug and ship the export before the release.";
  meeting.ActionItems = {"Fix the orbit portal login redirect"};
  meeting.RecordedAt = core::SystemClock().Now();
  signals.Meetings = {meeting};
  // Fed before the driver starts discovery, so the meeting is already there when the run begins.
  ASSERT_FALSE(app->LocalFSFeedBrowserSignals(app->context(), signals));

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  window::Shell shell(desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "mock-work"), {}));
  fs::path dir = kScreenshotDir;
  // A variable that is set but empty counts as unset and leaves the built-in folder in use.
  if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) dir = env;
  testing::PageSteps step(shell, reports);
  std::string picture;
  // One entry for each page check reached. An early exit leaves the list short, so it fails the
  // final comparison too: a discovery that times out after two good checks gives two entries
  // against five.
  std::vector<bool> passed;
  // The page is driven from a second thread because Run holds this one until the window closes.
  // Each way out of the lambda therefore goes through done(); a plain return would leave Run
  // waiting and the join never reached.
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      return done();
    }
    // Falls back to an empty string while the work view is absent, so a check made too early is
    // false instead of a script error.
    const std::string work = "(deep('tess-work')?.shadowRoot.textContent ?? '')";
    // Setting a value from script fires no events, so the input event and the Enter key are
    // dispatched by hand.
    passed.push_back(step.waitFor(
        "const box = deep('#composer'); box.value = 'turn it on';"
        "box.dispatchEvent(new Event('input'));"
        "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
        "(deep('.turn .answer')?.textContent ?? '').includes('is now active')", true));
    // The click waits 300 ms because the Inbox tab may not exist until the page has acted on the
    // new hash.
    passed.push_back(step.waitFor(
        "location.hash = '#work'; setTimeout(() => deep('button.tab-inbox')?.click(), 300)",
        work + ".includes('Review first draft')", true));
    // The discovery run; its brief comes into the mock work when it finishes.
    auto started = app->LocalFSStartEngineDiscovery(app->context(), {});
    if (!started.ok()) return done();
    // Matching the run id, and not just any brief being found, ties the wait to the run started
    // here.
    const bool briefReady = tessaron::testing::WaitUntil(
        [&] {
          auto [brief, found] = peer.localEngine()->Latest();
          return found && brief.RunID == started->RunID;
        },
        150s, "the discovery run");
    if (!briefReady) return done();
    // Three rows are enough at this point; that a discovered workflow leads the list is checked on
    // the state at the end.
    passed.push_back(step.waitFor("deep('button.tab-workflows')?.click()",
                                  "[...deep('tess-work').shadowRoot.querySelectorAll('table."
                                  "workflows tbody tr')].length >= 3",
                                  true, 20));
    passed.push_back(step.waitFor("deep('button.tab-inbox')?.click()",
                                  work + ".includes('Ticket: Orbit portal')", true, 20));
    // Taken before Reject, while the ticket is still in the Inbox.
    picture = testing::Screenshot(shell, reports, "local-mode-mock-work", dir);
    // The button is looked up inside the ticket's own row, since the Inbox can hold other review
    // tasks. The expected value is false: the step passes once the ticket's title has gone from
    // the view.
    passed.push_back(step.waitFor(
        "const li = [...deep('tess-work').shadowRoot.querySelectorAll('li.task.review')]"
        ".find((l) => l.textContent.includes('Ticket: Orbit portal'));"
        "li?.querySelector('button.reject')?.click()",
        work + ".includes('Ticket: Orbit portal')", false, 10));
    done();
  });
  auto outcome = shell.Run();
  // The join comes before any check, because the driver writes the results and the picture path
  // read below.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(passed, std::vector<bool>(5, true)) << core::WriteJsonOrNull(step.seen);
  EXPECT_FALSE(picture.empty()) << "no picture was kept";
  std::cout << "screenshot: " << picture << "\n";

  // Only gathered for the failure message further down. A repository count of -1 means the brief
  // has no company part, as distinct from 0 for one that lists no repositories.
  std::string kinds;
  {
    auto [brief, found] = peer.localEngine()->Latest();
    for (const auto& p : brief.Proposals) kinds += p.Kind + " ";
    kinds += core::Format("; inbox items %d; repos %d; meetings %d",
                          static_cast<int>(brief.InboxApprovalItems.size()),
                          brief.Company ? static_cast<int>(brief.Company->LocalRepos.size()) : -1,
                          static_cast<int>(peer.localEngine()->SignalsSnapshot().Meetings.size()));
  }
  mockpilot::LocalMockPilotState* state = peer.mockPilot();
  // Held to the end of the test, covering each read of the workflows, tasks and runs below.
  core::MutexLock lock(state->mu);
  std::string ids;
  for (const core::Json& w : state->workflows) ids += w.value("id", "") + " ";
  ids += "; tasks:";
  for (const auto& t : state->tasks) ids += " " + t.id();
  ids += "; synced " + state->lastSyncedBriefID;
  // Stops here on an empty list, since the next check reads element 0.
  ASSERT_FALSE(state->workflows.empty());
  EXPECT_TRUE(state->workflows[0].value("id", "").starts_with("wf-disc-"))
      << "workflows: " << ids << "; proposals: " << kinds;

  // Stays false when no run has the ticket prefix, so a missing run fails the check just as an
  // uncancelled one does.
  bool cancelled = false;
  for (const core::Json& run : state->runs) {
    if (run.value("id", "").starts_with("run-task-meeting-ticket-")) {
      cancelled = run.value("state", "") == "cancelled";
    }
  }
  EXPECT_TRUE(cancelled) << "the rejected ticket's run";
  auto stateDir = core::AppStateDir();
  ASSERT_TRUE(stateDir.ok());
  EXPECT_FALSE(fs::exists(*stateDir / "worktrees")) << "no worktree for a rejected ticket";
}

}  // namespace
}  // namespace tessaron::desktop

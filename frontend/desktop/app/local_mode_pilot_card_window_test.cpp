// The confirmation card of a staged command in the real window of a local build under an X
// server. A loopback chat-completions gateway scripts the model: it asks to commit in a granted
// repository holding a staged file, and the card shows the command word by word, the folder and
// the staged file from the preview. Approve sends the approval as the next message; the model's
// next turn approves the action by id and hash, the card reads Ran and git has the commit. A
// second action is rejected on its card, and the model's approval of it is refused as already
// rejected. Pictures of the card go to the build's screenshot folder (or
// TESSARON_SCREENSHOT_DIR), wide and at 700x500.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each visible test starts a temporary home and reruns its DISABLED_ twin in a child process,
// where the real app, a scripted gateway and a window live together. The setup order matters: the
// gateway starts first because its URL goes into the engine settings, then sign-in and the folder
// scan, then the window over the finished bindings. A driver thread plays the user in the page
// while shell.Run holds the test's own thread, and closing the window hands control back. The
// driver only records flags, ids and pictures, and the assertions read them after the join.
constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
constexpr char kGit[] = "/usr/bin/git";

// The card of one action, found by its id through every shadow root.
std::string card(const std::string& id) {
  return "all(document, 'tess-pending-action').find((c) => c.action?.action_id === " +
         core::WriteJsonOrNull(id) + ")?.shadowRoot";
}

// Assigning value from script fires no event, so the input event is dispatched by hand before the
// Enter key that sends the message. JSON quoting keeps quotes or line breaks in the message from
// ending the script's string early.
std::string ask(const std::string& message) {
  return "const box = deep('#composer'); box.value = " + core::WriteJsonOrNull(message) +
         "; box.dispatchEvent(new Event('input'));"
         "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))";
}

// One model turn that calls a tool, then one that answers in words.
void pushToolTurn(testing::FakeInference& gateway, const std::string& callID,
                  const std::string& tool, const core::Json& args, const std::string& answer) {
  testing::StreamedTurn round;
  // Chat-completions carries a call's arguments as a string holding JSON, not as a nested object,
  // hence the second serialisation here.
  round.calls = {{callID, tool, core::WriteJsonOrNull(args)}};
  round.finish = "tool_calls";
  gateway.Push(testing::GatewayAnswer::Events(testing::StreamedTurnChunks(round)));
  // This answers the request that brings the tool's result back, so each user message costs two
  // requests. Turns are queued in the order the page will ask for them; a missing or extra one
  // shifts every later answer.
  gateway.Push(testing::GatewayAnswer::Events(testing::CompletionChunks({answer})));
}

// The variables are set before the child starts, so the app there is built with them; the run
// functions assert the pilot switch first to catch a twin started by hand without this setup. The
// twin's name must be exactly "DISABLED_" plus the argument, or the filter finds no test.
void runChild(const std::string& test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  // Nothing may reach a backend: there is none at this address.
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  // The empty value hides any model name set in the shell that started the tests.
  home.Set("TESSARON_LLM_MODEL", "");
  testing::ExpectPassesInChild("LocalModeWindow.DISABLED_" + test, home.work(), 240s);
}

TEST(LocalModeWindow, PilotCardApprovesAStagedCommitAndRefusesARejectedOneWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotCardWide");
}

TEST(LocalModeWindow, PilotCardApprovesAStagedCommitAndRefusesARejectedOneNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotCardNarrow");
}

// The ASSERT macros return from this function only, which is why it is void and why none of them
// stands between the start of the driver thread and its join.
void runCard(int width, int height) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  // The suffix, "-1280" or "-700", keeps the pictures and the single-instance id of the two sizes
  // apart.
  const std::string size = "-" + std::to_string(width);

  // A granted folder holding a repository with one staged file.
  const fs::path granted = fs::path(core::GetEnv("HOME")) / "Work";
  const fs::path repo = granted / "notes-repo";
  fs::create_directories(repo);
  auto git = [&](const std::vector<std::string>& args) {
    return testing::RunChild(kGit, args, repo);
  };
  ASSERT_EQ(git({"init", "-q", "-b", "feature"}).status, 0);
  // The identity is set in the repository because the temporary home brings no git configuration
  // of its own, and the commit the app runs later needs one.
  ASSERT_EQ(git({"config", "user.name", "Ann Lee"}).status, 0);
  ASSERT_EQ(git({"config", "user.email", "ann.lee@example.com"}).status, 0);
  // A signing default from elsewhere would make the commit ask for a key and fail.
  ASSERT_EQ(git({"config", "commit.gpgsign", "false"}).status, 0);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // git add reads the file.
  std::ofstream(repo / "meeting-notes.txt") << "Ship the card on Friday.\n";
  ASSERT_EQ(git({"add", "meeting-notes.txt"}).status, 0);
  // The resolved path is both the cwd the model asks for and the text expected on the card, so
  // symbolic links in the home's path cannot make the two differ.
  const std::string repoPath = fs::canonical(repo).string();

  testing::FakeInference gateway;
  // Start returns an error that is empty on success, hence the FALSE.
  ASSERT_FALSE(gateway.Start());
  pushToolTurn(
      gateway, "call_1", "run_local_command",
      {{"command", "git commit -m x"}, {"cwd", repoPath}, {"purpose", "Commit the meeting notes"}},
      "I staged the commit. Approve it on the card.");

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.pilotChat().setEngineSettings({gateway.url(), "test-key", "openai"});
  window::Bindings bindings;
  registerOperations(*app, bindings);
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);
  const window::Operation* scan = bindings.Find("LocalFSStartScan");
  ASSERT_NE(scan, nullptr);
  // The operation is called directly with the page's positional arguments: a list of folders, then
  // an options object. It comes before the first message because the command's folder has to lie
  // inside a granted one.
  auto scanned =
      (*scan)(core::Context::Background(),
              core::Json::array({core::Json::array({granted.string()}), core::Json::object()}));
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();

  testing::Reports reports;
  // The reports join the same bindings as the app's operations, before the window options are
  // built from them.
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-card" + size), {});
  testing::SizeWindow(options, width, height);
  window::Shell shell(std::move(options));

  const fs::path dir = testing::ScreenshotDir(kScreenshotDir);
  testing::PageSteps step(shell, reports);
  // The one pending record the card shows, as stored.
  auto pendingRecord = [&]() -> core::Json {
    core::Json listed = app->PilotPendingActions("");
    // None or several pending records give a null Json, and the driver then stops. For the second
    // action this needs the first to have left the pending list after it ran.
    return listed.size() == 1 ? listed[0] : core::Json();
  };
  std::vector<std::string> pictures;
  std::string firstID, firstHash, secondID;
  // A step that is never reached leaves its flag false, so an early stop still fails the test
  // below. The driver writes these and the test's thread reads them only after the join, so they
  // need no lock.
  bool shown = false, previewed = false, ran = false, rejected = false, refused = false;
  // Every way out of this thread goes through done, because shell.Run returns only once the window
  // is closed; a plain return would hang the test until the child's time limit.
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      return done();
    }
    if (!step.waitFor(ask("Commit the meeting notes"), "deep('tess-pending-action') !== null",
                      true)) {
      return done();
    }
    // The id and hash exist only once the command is staged, so the approving turn cannot be
    // scripted at the start with the first one.
    core::Json first = pendingRecord();
    if (!first.is_object()) return done();
    firstID = first["action_id"].get<std::string>();
    firstHash = first["payload_hash"].get<std::string>();
    const std::string c1 = card(firstID);
    // Each word is read from its own chip and joined with bars, so "git commit -m x" must give
    // "git|commit|-m|x"; two words run together in one chip would lose a bar and fail.
    shown = step("",
                 "[..." + c1 +
                     ".querySelectorAll('.argv .chip')].map((c) => c.textContent).join('|')"
                     " + ' @ ' + " +
                     c1 + ".querySelector('.cwd').textContent",
                 "git|commit|-m|x @ " + repoPath);
    // The preview is filled in after the click. Until then the text falls back to an empty string,
    // so the check is simply false and is tried again.
    previewed = step.waitFor(c1 + ".querySelector('.show-changes').click()",
                             "(" + c1 +
                                 ".querySelector('.preview-output')?.textContent ?? '')"
                                 ".includes('meeting-notes.txt')",
                             true);
    step(c1 + ".host.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-card-pending" + size, dir));

    // The model's next turn approves exactly this action.
    pushToolTurn(gateway, "call_2", "approve_and_run_chat_action",
                 {{"action_id", firstID}, {"payload_hash", firstHash}}, "Committed.");
    // The verdict is null while the command is pending or running, so the wait ends on the final
    // text, which also proves the exit code was 0.
    ran = step.waitFor(c1 + ".querySelector('.approve').click()",
                       c1 + ".querySelector('.verdict')?.textContent ?? null",
                       "Ran with exit code 0.");
    step(c1 + ".host.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-card-ran" + size, dir));

    // A second action, rejected on its card; the model's approval of it is refused.
    pushToolTurn(gateway, "call_3", "run_local_command",
                 {{"command", "git commit --allow-empty -m y"}, {"cwd", repoPath}},
                 "Staged an empty commit.");
    // Two cards are expected although one action is pending: the card of the finished commit stays
    // in the conversation.
    if (!step.waitFor(ask("Add an empty commit"), "all(document, 'tess-pending-action').length",
                      2)) {
      return done();
    }
    core::Json second = pendingRecord();
    if (!second.is_object()) return done();
    secondID = second["action_id"].get<std::string>();
    const std::string c2 = card(secondID);
    // No model turn is queued for this click, because a rejection on the card is settled locally
    // and sends the gateway nothing.
    rejected = step.waitFor(c2 + ".querySelector('.reject').click()",
                            c2 + ".querySelector('.verdict')?.textContent ?? null",
                            "You rejected this action. It will not run.");
    // The hash is the stored, correct one, so the refusal can come only from the rejection and not
    // from a mismatch.
    pushToolTurn(gateway, "call_4", "approve_and_run_chat_action",
                 {{"action_id", secondID}, {"payload_hash", second["payload_hash"]}},
                 "That one was rejected, so it did not run.");
    // While an answer is still streaming, .live exists and the expression is false. Once it is
    // gone, the last answer on the page is compared, so earlier turns or half a sentence cannot
    // match.
    refused = step.waitFor(ask("Run it anyway"),
                           "deep('.live') === null && [...deep('tess-pilot').shadowRoot"
                           ".querySelectorAll('.turn .answer')].pop()?.textContent.trim()",
                           "That one was rejected, so it did not run.");
    step(c2 + ".host.scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-card-rejected" + size, dir));
    done();
  });
  auto outcome = shell.Run();
  // The join comes before the first assertion that may return, since destroying a thread that is
  // still joinable ends the process.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::string seen = core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(shown) << seen;
  EXPECT_TRUE(previewed) << seen;
  EXPECT_TRUE(ran) << seen;
  EXPECT_TRUE(rejected) << seen;
  EXPECT_TRUE(refused) << seen;

  // The approval went as the card's message, bound to the payload's first 12 digits.
  const auto requests = gateway.requests();
  // Four user messages at two requests each: 0 and 1 stage the commit, 2 and 3 approve it, 4 and 5
  // stage the empty one, 6 and 7 try to run it. The indexes below rest on this count.
  ASSERT_EQ(requests.size(), 8u);
  const std::string approval =
      "Yes, run " + firstID + " (payload " + firstHash.substr(0, 12) + ").";
  EXPECT_NE(requests[2].body.find(approval), std::string::npos) << approval;
  // The model's approval of the rejected action was answered as such, and nothing ran.
  const std::string& refusal = requests[7].body;
  // The request repeats the conversation so far, including earlier tool results. Searching
  // backwards finds the newest, the refusal, and the checks below look only from there on.
  const size_t toolResult = refusal.rfind("\"role\":\"tool\"");
  ASSERT_NE(toolResult, std::string::npos) << refusal;
  EXPECT_NE(refusal.find("was already rejected", toolResult), std::string::npos)
      << refusal.substr(toolResult);
  EXPECT_NE(refusal.find(secondID, toolResult), std::string::npos) << refusal.substr(toolResult);
  testing::ChildResult log = git({"log", "--format=%s"});
  EXPECT_EQ(log.status, 0) << log.err;
  // The repository had no commits at the start, so the whole log is the approved one; had the
  // rejected command run, "y" would stand here too.
  EXPECT_EQ(log.out, "x\n");
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

// The prefix keeps these out of an ordinary run; they need the environment that runChild prepares.
TEST(LocalModeWindow, DISABLED_PilotCardWide) { runCard(1280, 860); }
TEST(LocalModeWindow, DISABLED_PilotCardNarrow) { runCard(700, 500); }

// Meeting tickets from a synced meeting: the model proposes them from the meeting's action
// items; two are staged as issue previews, and the one whose text would run a command is shown
// refused, with its reason and nothing to approve.
TEST(LocalModeWindow, PilotCardsShowTwoMeetingTicketsAndTheOneRefusedWide) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotTicketsWide");
}

TEST(LocalModeWindow, PilotCardsShowTwoMeetingTicketsAndTheOneRefusedNarrow) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotTicketsNarrow");
}

void runTickets(int width, int height) {
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string size = "-" + std::to_string(width);

  const fs::path granted = fs::path(core::GetEnv("HOME")) / "Work";
  const fs::path repo = granted / "widgets";
  fs::create_directories(repo);
  auto git = [&](const std::vector<std::string>& args) {
    return testing::RunChild(kGit, args, repo);
  };
  // The order counts: a branch needs a commit to point at, so the empty commit comes before
  // staging is created. The identity is passed for that one command, as nothing else here commits.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "-q", "-b", "main"},
           {"-c", "user.name=Ann Lee", "-c", "user.email=ann.lee@example.com", "-c",
            "commit.gpgsign=false", "commit", "-q", "--allow-empty", "-m", "one"},
           {"branch", "staging"}}) {
    ASSERT_EQ(git(args).status, 0) << core::Join(args, " ");
  }

  testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  // The query differs from the fed meeting's title only in its capital letter, and the target is
  // the repository's folder name, so the tool has to find both by itself.
  pushToolTurn(
      gateway, "call_1", "propose_meeting_tickets",
      {{"meeting_query", "sprint sync"}, {"target_repo", "widgets"}, {"staging_branch", "staging"}},
      "I staged two tickets from the sprint sync; the third was refused.");

  auto app = NewApp();
  AppTestPeer peer(*app);
  peer.pilotChat().setEngineSettings({gateway.url(), "test-key", "openai"});
  window::Bindings bindings;
  registerOperations(*app, bindings);
  ASSERT_FALSE(app->SignInWithEmail(app->context(), "ann.lee@example.com").err);
  const window::Operation* scan = bindings.Find("LocalFSStartScan");
  ASSERT_NE(scan, nullptr);
  auto scanned =
      (*scan)(core::Context::Background(),
              core::Json::array({core::Json::array({granted.string()}), core::Json::object()}));
  ASSERT_TRUE(scanned.ok()) << scanned.error().text();
  // The meeting as the browser connector hands it to the engine.
  localengine::MeetingSignal sync;
  sync.Provider = "zoom";
  sync.Title = "Sprint sync";
  sync.Participants = {"Ann Lee", "Dana Whitfield"};
  sync.Transcript = "We agreed on single sign-on, the weekly export and seeding the demo data.";
  // The third item holds a shell substitution, the text the tool must refuse; the first two are
  // plain and get staged.
  sync.ActionItems = {"Add single sign-on to the login page", "Export the weekly report as CSV",
                      "Seed the demo with $(make seed) before Friday"};
  sync.RecordedAt = *core::ParseRFC3339("2026-03-03T15:00:00Z");
  localengine::BrowserSignals signals;
  signals.Meetings = {sync};
  std::shared_ptr<localengine::Runner> engine = peer.localEngine();
  ASSERT_NE(engine, nullptr);
  // Fed before the window opens, so the meeting is there when the first message makes the model
  // call the tool.
  engine->FeedSignals(signals);

  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-tickets" + size), {});
  testing::SizeWindow(options, width, height);
  window::Shell shell(std::move(options));

  const fs::path dir = testing::ScreenshotDir(kScreenshotDir);
  testing::PageSteps step(shell, reports);
  const std::string cards = "all(document, 'tess-pending-action')";
  // A card without the element gives "?" instead of being dropped, so every position in the joined
  // text still belongs to its card.
  const std::string byOutcome = cards +
                                ".map((c) => c.shadowRoot.querySelector('article')"
                                "?.dataset.outcome ?? '?').join('|')";
  const std::string titles = cards +
                             ".map((c) => c.shadowRoot.querySelector('.issue-title')"
                             "?.textContent ?? '?').join('|')";
  std::vector<std::string> pictures;
  bool listed = false, previews = false, branches = false, refusal = false, noApprove = false;
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s) ||
        !step("location.hash = '#pilot'", "deep('#composer') !== null", true)) {
      return done();
    }
    // The cards keep the order of the action items, which is why the refused one is read as index
    // 2 below.
    listed = step.waitFor(ask("Make tickets from the sprint sync"), byOutcome,
                          "pending|pending|refused");
    previews = step("", titles,
                    "Add single sign-on to the login page|Export the weekly report as CSV|"
                    "Seed the demo with $(make seed) before Friday");
    branches = step("",
                    cards +
                        ".map((c) => c.shadowRoot.querySelector('.staging-branch')"
                        "?.textContent ?? '?').join('|')",
                    "staging|staging|staging");
    const std::string refused = cards + "[2].shadowRoot";
    refusal = step(
        "", "(" + refused + ".querySelector('.reason')?.textContent ?? '').includes('$(')", true);
    // The first card must have an Approve button in the same check; otherwise a renamed class
    // would make its absence on the refused card pass for nothing.
    noApprove = step("",
                     refused + ".querySelector('.approve, .reject') === null && " + cards +
                         "[0].shadowRoot.querySelector('.approve') !== null",
                     true);
    step(cards + "[0].scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-tickets-staged" + size, dir));
    step(cards + "[2].scrollIntoView({block: 'start'})", "true", true);
    pictures.push_back(testing::Screenshot(shell, reports, "pilot-tickets-refused" + size, dir));
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  const std::string seen = core::WriteJsonOrNull(step.seen);
  EXPECT_TRUE(listed) << seen;
  EXPECT_TRUE(previews) << seen;
  EXPECT_TRUE(branches) << seen;
  EXPECT_TRUE(refusal) << seen;
  EXPECT_TRUE(noApprove) << seen;
  // Nothing ran: no issue, and the repository is as it was.
  testing::ChildResult log = git({"log", "--all", "--format=%s"});
  EXPECT_EQ(log.out, "one\n") << log.err;
  for (const std::string& p : pictures) EXPECT_FALSE(p.empty()) << "no screenshot was taken";
  std::cout << "screenshots:";
  for (const std::string& p : pictures) std::cout << " " << p;
  std::cout << "\n";
}

TEST(LocalModeWindow, DISABLED_PilotTicketsWide) { runTickets(1280, 860); }
TEST(LocalModeWindow, DISABLED_PilotTicketsNarrow) { runTickets(700, 500); }

}  // namespace
}  // namespace tessaron::desktop

// The pilot's meeting tickets and workflow mends in App, in a local build with the local mock
// pilot on: the ticket tool staging in the engine's table over a granted repository, the mock
// road of an approved ticket into a simulated run (its "work:changed" through the window, and the
// shut-down waiting for a run in flight), and the mend of a simulated workflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/pilottools/ticket_exec.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using core::Json;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs a whole App behind a headless window, on a thread of its own, while the test thread plays
// both the page and the pilot. Page calls go in through the shell's bindings, pilot tool calls go
// straight to the App, and what comes back is read from the window's events and from the mock
// pilot's state. That state is shared with the App, so it is touched only under its mutex. Tests
// that follow a run seed or queue it, launch or decide it, wait for "work:changed", and only then
// read the runs. Closing the window is also how a test triggers the shut-down.
class LocalModeTickets : public ::testing::Test {
 protected:
  // The order matters: the environment is in place before the App is built, the operations are in
  // the bindings before the window's options are made from them, and the page has loaded before a
  // test makes its first call.
  void SetUp() override {
    ASSERT_EQ(core::build::Channel(), "local");
    home_.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
    home_.Set("TESSARON_RESET_ONBOARDING", "");
    home_.Set("TESSARON_API_ADDR", "127.0.0.1:2");  // nothing answers there
    // git refuses to commit without an identity, and GrantedRepository makes a real commit.
    for (const char* e : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) home_.Set(e, "T");
    for (const char* e : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      home_.Set(e, "t@example.com");
    }
    app_ = NewApp();
    registerOperations(*app_, bindings_);
    // Steps are also traced during the shut-down, away from the test thread, so the list is
    // guarded. Each step is copied into a string because the view need not outlive the callback.
    AppTestPeer(*app_).SetTrace([this](std::string_view step) {
      std::lock_guard<std::mutex> l(traceMu_);
      steps_.emplace_back(step);
    });
    auto options = desktopWindowOptions(*app_, bindings_, assets_,
                                        singleInstanceID("test", "pilot-tickets"), {});
    shell_ = std::make_unique<window::Shell>(std::move(options), window::Shell::Kind::kHeadless);
    // The window's loop blocks until the window closes, so it gets its own thread and leaves the
    // test thread free to call in.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(std::chrono::seconds(5)));
  }
  void TearDown() override {
    // The window goes first, so the shut-down has finished before the backend is closed.
    CloseWindow();
    if (auto* backend = AppTestPeer(*app_).backend()) backend->Close();
  }
  // The window's close runs App's shut-down.
  void CloseWindow() {
    // Makes a second close harmless: a test may close the window itself and TearDown then finds
    // nothing to join. It also covers a set-up that stopped before the thread began.
    if (!runner_.joinable()) return;
    shell_->Close();
    runner_.join();
  }

  // Arguments are positional, as the page passes them; with none given the operation gets an empty
  // array.
  core::Result<Json> call(const std::string& name, Json args = Json::array()) {
    return shell_->CallFromPage(name, args);
  }
  // Every tool call belongs to conversation "conv-tickets" and request "r1", which is why the
  // tests list cards and drafts under those names. An answer that isn't JSON comes back as null,
  // so the first check on its fields fails instead of the parse.
  Json tool(std::string_view name, const Json& args) {
    auto parsed = core::ParseJson(
        app_->RunPilotTool(core::Context::Background(), name, args.dump(), "conv-tickets", "r1"));
    return parsed.ok() ? *parsed : Json();
  }
  // Counts all such events since the window opened, so a test takes the count beforehand and
  // compares with that plus the number it expects. An event of this name that carries a payload is
  // left out.
  size_t workChanged() {
    size_t n = 0;
    for (const auto& e : shell_->Events()) {
      if (e.name == "work:changed" && e.payload.is_null()) ++n;
    }
    return n;
  }
  Strings steps() {
    std::lock_guard<std::mutex> l(traceMu_);
    return steps_;
  }

  // A repository with one commit and a staging branch in a folder the user granted.
  fs::path GrantedRepository() {
    // The scan below is given the parent folder, not the repository, so the repository has to be
    // found inside it.
    fs::path folder = home_.root() / "home" / "Documents" / "Code";
    fs::path repo = folder / "widgets";
    fs::create_directories(repo);
    // The commit must come before the branch: git can't branch from a "main" that has no commit
    // yet. An empty commit is enough, so no file is needed.
    for (const Strings& args : std::vector<Strings>{{"init", "-q", "-b", "main"},
                                                    {"commit", "-q", "--allow-empty", "-m", "one"},
                                                    {"branch", "staging"}}) {
      pilottools::TicketCommandResult r = pilottools::runPilotTicketCmd(
          core::Context::Background(), pilottools::TicketExecDeps{}, repo.string(), "git", args);
      // Non-fatal because this method returns a value, and gtest's fatal assertions work only in
      // functions returning void.
      EXPECT_FALSE(r.error) << core::Join(args, " ") << ": " << r.output;
    }
    EXPECT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
    EXPECT_TRUE(
        call("LocalFSStartScan", Json::array({Json::array({folder.string()}), Json::object()}))
            .ok());
    // The canonical form has symbolic links resolved, so tests can compare it as text with the
    // paths the App reports.
    return fs::canonical(repo);
  }
  Json Payload(const fs::path& repo) {
    return Json{{"kind", "meeting_ticket"},
                {"local_exec", true},
                {"meeting_title", "Sync"},
                {"target_repo", "widgets"},
                {"target_repo_path", repo.string()},
                {"staging_branch", "staging"},
                {"scope", "Add SSO to login"},
                {"acceptance_criteria", Json::array({"SSO button shows"})}};
  }
  // Replaces the whole list, so runs already in the state are dropped.
  void AddRuns(const std::vector<Json>& runs) {
    mockpilot::LocalMockPilotState* state = AppTestPeer(*app_).mockPilot();
    core::MutexLock lock(state->mu);
    state->runs = runs;
  }
  // Returns a copy, so a test can inspect it or keep it for a later comparison without holding the
  // lock.
  std::vector<Json> Runs() {
    mockpilot::LocalMockPilotState* state = AppTestPeer(*app_).mockPilot();
    core::MutexLock lock(state->mu);
    return state->runs;
  }

  // Members are destroyed from the last to the first, so the temporary home outlives the App, and
  // the shell goes before the App, bindings and assets it was built from.
  testing::TempHome home_;
  std::unique_ptr<App> app_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
  std::mutex traceMu_;
  Strings steps_;
};

TEST_F(LocalModeTickets, ProposedTicketsAreStagedInTheGrantedRepository) {
  fs::path repo = GrantedRepository();
  // The arguments differ from the repository on purpose: "WIDGETS" must be matched without regard
  // to case and answered as "widgets", and the "main" asked for must give way to the repository's
  // own "staging" branch.
  Json answer =
      tool("propose_meeting_tickets",
           {{"target_repo", "WIDGETS"},
            {"staging_branch", "main"},
            {"tickets", Json::array({Json{{"title", "Add SSO"}, {"scope", "Add SSO to login"}}})}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(answer["target_repo"], "widgets");
  EXPECT_EQ(answer["staging_branch"], "staging");
  ASSERT_EQ(answer["queued_tickets"].size(), 1u);
  const Json& queued = answer["queued_tickets"][0];
  EXPECT_EQ(queued["status"], "needs_chat_approval");
  EXPECT_TRUE(core::HasPrefix(queued["proposed_command"].get<std::string>(),
                              "gh issue create --title \"Add SSO\" --body \"Meeting: "))
      << queued.dump();

  // Nothing ran: the ticket waits as a card of the conversation, in the repository.
  auto cards = call("PilotPendingActions", {"conv-tickets"});
  ASSERT_TRUE(cards.ok()) << cards.error().text();
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0]["action_id"], queued["action_id"]);
  EXPECT_EQ((*cards)[0]["kind"], "terminal");
  EXPECT_EQ((*cards)[0]["cwd"], repo.string());
  EXPECT_EQ((*cards)[0]["status"], "pending");
}

// A ticket whose command the classifier refuses is kept beside the staged one, so its card can
// say why; the card reads the words it would have had, and no approval runs it.
TEST_F(LocalModeTickets, ARefusedTicketIsListedWithItsReasonAndNeverRuns) {
  GrantedRepository();
  Json answer =
      tool("propose_meeting_tickets",
           {{"target_repo", "widgets"},
            {"tickets", Json::array({Json{{"title", "Add SSO"}, {"scope", "SSO"}},
                                     Json{{"title", "Seed"}, {"scope", "run $(seed)"}}})}});
  // The count covers staged tickets alone: two were proposed, one is refused, so it is 1, while
  // the queued list and the cards still hold both in the order proposed.
  ASSERT_EQ(answer["count"], 1) << answer.dump();
  auto cards = call("PilotPendingActions", {"conv-tickets"});
  ASSERT_TRUE(cards.ok()) << cards.error().text();
  ASSERT_EQ(cards->size(), 2u) << cards->dump();
  const Json& refused = (*cards)[1];
  EXPECT_EQ(refused["status"], "refused");
  EXPECT_EQ(refused["reason"], answer["queued_tickets"][1]["reason"]);
  ASSERT_TRUE(refused["argv"].is_array()) << refused.dump();
  // The words are gh, issue, create, --title, Seed, so index 4 is the title.
  EXPECT_EQ(refused["argv"][4], "Seed");

  // The card's own id and hash are sent, so the approval is turned down for the card's status and
  // not for a mismatch.
  Json approval = tool("approve_and_run_chat_action", {{"action_id", refused["action_id"]},
                                                       {"payload_hash", refused["payload_hash"]}});
  EXPECT_NE(approval.dump().find("was already refused"), std::string::npos) << approval.dump();
}

// Drafts the pilot queued in local mode are listed for their conversation with their turn, and
// the user's decision on each is carried out once: a rejection cancels the run, an approval with
// an edit saves the edited text privately; anything but the two words changes nothing.
TEST_F(LocalModeTickets, QueuedDraftsAreListedAndDecidedOnce) {
  EXPECT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  // Taken after the sign-in, so that events already sent by then don't count towards the two
  // drafts.
  size_t before = workChanged();
  Json first = tool("queue_draft_task", {{"destination", "dana@partner.test"},
                                         {"title", "Pricing"},
                                         {"content", "Hi Dana, we launch on [TBD]."}});
  Json second = tool("queue_draft_task", {{"destination", "#launch"}, {"content", "Shipped."}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_TRUE(testing::WaitUntil([&] { return workChanged() >= before + 2; },
                                 std::chrono::seconds(10), "work:changed for each draft"));
  auto listed = call("PilotDraftReviews", {"conv-tickets"});
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u) << listed->dump();
  EXPECT_EQ((*listed)[0]["task_id"], first["task_id"]);
  EXPECT_EQ((*listed)[0]["request_id"], "r1");
  EXPECT_EQ((*listed)[0]["state"], "open");
  EXPECT_EQ((*listed)[0]["payload"]["send_blocked"], true);
  // The internal domain is that of the signed-in address, which leaves the first draft's
  // partner.test recipient outside it.
  EXPECT_EQ((*listed)[0]["internal_domains"], Json::array({"example.com"}));
  EXPECT_EQ(call("PilotDraftReviews", {"another"})->size(), 0u);

  const std::string a = first["task_id"], b = second["task_id"];
  // The words are matched exactly, so a capital letter is enough to be turned away. The approval
  // of the same draft further down succeeds, which shows that this attempt left it undecided.
  EXPECT_EQ(call("PilotDecideDraftReview", {a, "Reject", false, "", ""}).error().text(),
            "Choose a review decision.");
  // The second draft is decided first, yet the later listing and the runs keep the order in which
  // the drafts were queued.
  ASSERT_TRUE(call("PilotDecideDraftReview", {b, "reject", false, "", ""}).ok());
  auto approved =
      call("PilotDecideDraftReview", {a, "approve", true, "Pricing", "Hi Dana, we launch May 4."});
  ASSERT_TRUE(approved.ok()) << approved.error().text();
  const std::string file = (*approved)["draft_file"];
  auto text = core::ReadFile(file);
  ASSERT_TRUE(text.ok()) << file;
  EXPECT_NE(text->find("Hi Dana, we launch May 4.\n"), std::string::npos) << *text;
  EXPECT_TRUE(core::HasPrefix((*approved)["compose_hint"].get<std::string>(),
                              "mailto:dana@partner.test?subject=Pricing"));
  // A decision is final even when the same word is sent again.
  EXPECT_EQ(call("PilotDecideDraftReview", {a, "approve", false, "", ""}).error().text(),
            "This draft was already approved.");

  // Decided drafts stay in the list and carry their decision.
  listed = call("PilotDraftReviews", {"conv-tickets"});
  EXPECT_EQ((*listed)[0]["decision"], "approved");
  EXPECT_EQ((*listed)[1]["decision"], "rejected");
  std::vector<Json> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["state"], "completed");
  // The run's result names the same file the approval returned to the page.
  EXPECT_EQ(runs[0]["result"]["value"]["draft_file"], file);
  EXPECT_EQ(runs[1]["state"], "cancelled");
}

// The mock road writes the executor's outcome into the first run with the id, and tells the page
// whether or not a run had it.
TEST_F(LocalModeTickets, AnApprovedTicketsRunTakesItsOutcome) {
  fs::path repo = GrantedRepository();
  AppTestPeer peer(*app_);
  // Atomic because the launched run calls the runner from outside the test thread.
  std::atomic<int> ghCalls{0};
  // Only gh is faked; git commands really run in the temporary repository, so the worktree is a
  // real one. The lambda refers to locals of this test, so the run has to end before the test body
  // does.
  peer.SetTicketExecRunner([&](const core::Context& ctx, const std::string& folder,
                               const std::string& program, const Strings& args) {
    if (program == "gh") {
      ++ghCalls;
      return pilottools::TicketCommandResult{"https://github.com/acme/widgets/issues/7", {}};
    }
    return pilottools::runPilotTicketCmd(ctx, pilottools::TicketExecDeps{}, folder, program, args);
  });
  const Json other = {{"id", "run-2"}, {"state", "running"}, {"revision", 1}};
  // Two runs share the id "run-1" with another between them: only the first may change, and the
  // later duplicate, which has no revision or steps, must not gain any.
  AddRuns({{{"id", "run-1"}, {"state", "running"}, {"revision", 3}, {"steps", Json::array()}},
           other,
           {{"id", "run-1"}, {"state", "running"}}});
  size_t before = workChanged();

  peer.launchApprovedMeetingTicket("task-1", "run-1", "Ticket: Add SSO", Payload(repo));
  // The launch returns before the run is over, so the event is the signal to read the runs. This
  // relies on the outcome being stored before the page is told.
  ASSERT_TRUE(testing::WaitUntil([&] { return workChanged() == before + 1; },
                                 std::chrono::seconds(20), "the run's work:changed"));
  std::vector<Json> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  const Json& run = runs[0];
  EXPECT_EQ(run["state"], "completed") << run.dump();
  // One outcome is one change: revision 3 becomes 4, although the run gained four steps.
  EXPECT_EQ(run["revision"], 4);
  ASSERT_EQ(run["steps"].size(), 4u);
  EXPECT_EQ(run["steps"][2]["id"], "create-github-issue");
  EXPECT_EQ(run["steps"][3]["state"], "completed");
  EXPECT_EQ(run["result"]["state"], "completed");
  EXPECT_EQ(run["result"]["value"]["status"], "executed_issue_and_worktree");
  EXPECT_EQ(run["result"]["value"]["issue_url"], "https://github.com/acme/widgets/issues/7");
  std::string branch = run["result"]["value"]["feature_branch"];
  EXPECT_TRUE(core::HasPrefix(branch, "feat/add-sso-")) << branch;
  std::string stamp = run["updated_at"];
  EXPECT_TRUE(core::ParseRFC3339(stamp).ok()) << stamp;
  // The time is stamped in whole seconds, without a fraction.
  EXPECT_EQ(stamp.find('.'), std::string::npos) << stamp;
  EXPECT_EQ(runs[1], other);
  EXPECT_EQ(runs[2], (Json{{"id", "run-1"}, {"state", "running"}}));
  // Read before the second launch, so it counts the gh calls of the first run alone.
  EXPECT_EQ(ghCalls.load(), 2);

  // No run has the id: nothing changes, and the page still hears of it.
  peer.launchApprovedMeetingTicket("task-2", "run-9", "Ticket: Other", Payload(repo));
  ASSERT_TRUE(testing::WaitUntil([&] { return workChanged() == before + 2; },
                                 std::chrono::seconds(20), "the unknown run's work:changed"));
  EXPECT_EQ(Runs(), runs);
}

// The shut-down ends a run still going and waits for it: its outcome is in the run by the time
// the window's close has returned.
TEST_F(LocalModeTickets, TheShutDownAwaitsARunInFlight) {
  fs::path repo = GrantedRepository();
  AppTestPeer peer(*app_);
  std::atomic<bool> started{false};
  peer.SetTicketExecRunner(
      [&](const core::Context& ctx, const std::string&, const std::string&, const Strings&) {
        // Tells the test that a command is in flight. The loop after it ends only when the context
        // is cancelled, so the run can't finish by itself.
        started = true;
        while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Slow to end, so only a stop that waits finds the outcome written.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Handing back the context's error is what makes the run end as failed.
        return pilottools::TicketCommandResult{"", ctx.Err()};
      });
  AddRuns({{{"id", "run-1"}, {"state", "running"}, {"revision", 1}}});
  peer.launchApprovedMeetingTicket("task-1", "run-1", "Ticket: Add SSO", Payload(repo));
  // Closing before the first command has begun would leave no run in flight to wait for.
  ASSERT_TRUE(testing::WaitUntil([&] { return started.load(); }, std::chrono::seconds(10),
                                 "the run's first command"));
  EXPECT_EQ(Runs()[0]["state"], "running");

  const auto closing = std::chrono::steady_clock::now();
  CloseWindow();
  // The bound leaves ample room for the 300 milliseconds the command takes to end once cancelled.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(20));
  // The App outlives its window, so its state can still be read. The run is copied because the
  // list it comes from is a temporary.
  Json run = Runs()[0];
  EXPECT_EQ(run["state"], "failed") << run.dump();
  EXPECT_EQ(run["revision"], 2);
  EXPECT_EQ(run["result"]["value"]["status"], "execution_failed");
  Strings trace = steps();
  auto workRunner = std::find(trace.begin(), trace.end(), "stopWorkRunner");
  ASSERT_NE(workRunner, trace.end());
  // Checked before the next element is read, as the step found could be the last one. The ticket
  // runs must be stopped directly after the work runner, with no step between.
  ASSERT_NE(workRunner + 1, trace.end());
  EXPECT_EQ(*(workRunner + 1), "stopTicketRuns");
}

TEST_F(LocalModeTickets, MendWorkflowMendsASimulatedWorkflow) {
  ASSERT_TRUE(call("SignInWithEmail", {"sample.user@example.com"}).ok());
  mockpilot::LocalMockPilotState* state = AppTestPeer(*app_).mockPilot();
  {
    // The lock is held for the seeding alone and released before the tool runs, since the tool
    // changes this same list.
    core::MutexLock lock(state->mu);
    // Only the second workflow has an open slot. The call below names a slot and no workflow, so
    // the slot's id alone has to lead to "wf-2".
    state->workflows = {Json{{"id", "wf-1"}, {"title", "Weekly digest"}},
                        Json::parse(R"({"id":"wf-2","title":"Release notes","revision":2,
                          "definition":{"version":1,"mend":{"schema_version":1,
                            "maturity":"learning","open_slots":[{"id":"slot-staging-branch",
                            "kind":"staging_branch","status":"open","blocking":true,
                            "question":"Which branch?"}]}}})")};
  }
  size_t before = workChanged();
  Json answer = tool("mend_workflow", {{"slot_id", "slot-staging-branch"}, {"value", "release"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["workflow_id"], "wf-2");
  EXPECT_EQ(answer["resolved_slot"], "slot-staging-branch");
  // The slot was the only one open and it was blocking, so filling it moves the workflow from
  // "learning" to "active".
  EXPECT_EQ(answer["maturity"], "active");
  EXPECT_EQ(answer["mend_count"], 1);
  EXPECT_EQ(answer["remaining_open_slots"], Json::array());
  {
    core::MutexLock lock(state->mu);
    const Json& wf = state->workflows[1];
    EXPECT_EQ(wf["revision"], 3);
    // A filled slot stays in the stored list with its new status and value; it is only the
    // answer's list of remaining slots that comes back empty.
    EXPECT_EQ(wf["definition"]["mend"]["open_slots"][0]["status"], "resolved");
    EXPECT_EQ(wf["definition"]["mend"]["open_slots"][0]["resolved_value"], "release");
    // The mend is kept in two places, in the definition and at the workflow's top level, and the
    // two must agree.
    EXPECT_EQ(wf["mend"], wf["definition"]["mend"]);
    EXPECT_FALSE(state->workflows[0].contains("mend"));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return workChanged() == before + 1; },
                                 std::chrono::seconds(5), "the mend's work:changed"));

  // A workflow the simulation lacks changes nothing and tells the page nothing.
  EXPECT_EQ(tool("mend_workflow", {{"workflow_id", "Payroll"}, {"note", "x"}}),
            (Json{{"error", "workflow \"Payroll\" not found"}}));
  EXPECT_EQ(workChanged(), before + 1);
}

}  // namespace
}  // namespace tessaron::desktop

// The Work screen in the real window against the work service on the fake backend: the
// company's two workflows listed; a draft edited in the Inbox and approved, which reaches the
// service as the revision of the task and then its approval, and leaves the edited draft for the
// task's execution; and a task-invitation link given to a second launch of the program, offered
// in the window and opened onto the shared workflow.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "core/json.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/fake_inference/fake_inference.h"
#include "testing/process/process.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pb = ::tessaron::work::v1;
using testing::Reports;

// Used both in the link given to the second launch and in the check of the accepted id, which ties
// the two ends together.
constexpr char kInvitation[] = "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
// Pasted between single quotes into a page script below, so it must hold no single quote,
// backslash or line break.
constexpr char kEditedBody[] = "Thanks Dana, the sheet is attached. See you Monday.";

// The DISABLED_ prefix keeps googletest from running the window's test in an ordinary run. This
// one starts it by name in a child process, with 180 seconds to pass.
TEST(AppWindow, WorkScreen) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_WorkScreenInWindow", home.work(),
                               std::chrono::seconds(180));
}

TEST(AppWindow, DISABLED_WorkScreenInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-work-screen");
  ::tessaron::testing::FakeWorkService work;
  // Two workflows give the list its two rows. The second one's title is what the accepted
  // invitation has to open.
  work.AddWorkflow("wf-digest", "Weekly digest", 3, R"({"version":1})");
  work.AddWorkflow("wf-shared", "Shared pipeline", 1, R"({"version":1})");
  pb::HumanTask task;
  task.set_id("review-1");
  task.set_kind(pb::TASK_KIND_REVIEW);
  task.set_state(pb::TASK_STATE_OPEN);
  // Revision 4 and digest "d4" are what the page must send back as the expected ones when it saves
  // the edit.
  task.set_revision(4);
  task.set_review_digest("d4");
  task.set_title("Reply to Dana");
  task.set_review_payload_json(R"({"subject":"Lisbon pricing","content":"Thanks Dana."})");
  work.AddTask(task);
  work.Answer("ReviseReviewTask", [&](grpc::ServerContext*, const google::protobuf::Message& m,
                                      google::protobuf::Message* out) {
    const auto& req = static_cast<const pb::ReviseReviewTaskRequest&>(m);
    // Works on a copy, so the original stays at revision 4. The answer carries revision 5, digest
    // "d5" and the payload the page sent, which lets the test tell whether the approval used the
    // new revision or the old one.
    pb::HumanTask revised = task;
    revised.set_revision(5);
    revised.set_review_digest("d5");
    revised.set_review_payload_json(req.review_payload_json());
    *static_cast<pb::ReviseReviewTaskResponse*>(out)->mutable_task() = revised;
    return grpc::Status::OK;
  });
  work.Answer("DecideTaskReview", [&](grpc::ServerContext*, const google::protobuf::Message&,
                                      google::protobuf::Message* out) {
    pb::HumanTask decided = task;
    decided.set_state(pb::TASK_STATE_COMPLETED);
    decided.set_decision(pb::TASK_REVIEW_DECISION_APPROVE);
    *static_cast<pb::DecideTaskReviewResponse*>(out)->mutable_task() = decided;
    return grpc::Status::OK;
  });
  // Still empty when the handler is set up. The handler reads it by reference, and it is filled
  // after sign-in, before the invitation is accepted.
  std::string organization;
  work.Answer(
      "AcceptWorkflowInvitation",
      [&](grpc::ServerContext*, const google::protobuf::Message&, google::protobuf::Message* out) {
        auto* reply = static_cast<pb::AcceptWorkflowInvitationResponse*>(out);
        reply->set_workflow_id("wf-shared");
        // Names the organisation that is already signed in, so the shared workflow belongs to the
        // current company.
        reply->set_organization_id(organization);
        return grpc::Status::OK;
      });
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  organization = app->GetAuthState(core::Context::Background()).OrganizationID;
  ASSERT_FALSE(organization.empty());

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  // The id a second launch of the program computes, so its link reaches this window.
  std::string id = singleInstanceID(core::build::Channel(), builtinAPIAddress());
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(), id, {});
  ::tessaron::testing::Record<std::vector<std::string>> forwarded;
  // The wrapper records the arguments and then calls the handler App installed, so the link still
  // gets to the app. The original has to be copied out first, or the wrapper would call itself;
  // and the swap has to come before the options are moved into the shell.
  auto handler = options.single_instance->on_second_launch;
  options.single_instance->on_second_launch = [&](const window::LaunchRequest& r) {
    forwarded.Add(r.args);
    handler(r);
  };
  window::Shell shell(std::move(options));

  // The optional chaining, with a fallback in each expression that uses it, makes a page that is
  // not drawn yet answer 0 or null instead of throwing, so a step can go on asking.
  const std::string view = "deep('tess-work')?.shadowRoot";
  // The answers land in step.seen in the order of the calls: 0 account, 1 workflow rows, 2 draft,
  // 3 edit box, 4 empty inbox, 5 invitation, 6 opened workflow. Adding a step shifts the indexes
  // checked below.
  testing::PageSteps step(shell, reports);
  testing::ChildResult second;
  std::string picture;
  std::optional<pilotchat::EditedDraft> kept;
  // Run() holds the main thread until the window closes, so the page is driven from here. Each way
  // out of this lambda must close the shell, or Run() would not return.
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    step("location.hash = '#work'",
         view + "?.querySelectorAll('table.workflows tbody tr').length ?? 0", 2);
    step("deep('button.tab-inbox').click()", "deep('.draft')?.textContent ?? null", "Thanks Dana.");
    step("deep('button.edit').click()", "deep('textarea.edit-body') !== null", true);
    // Setting a value from a script raises no input event, so the script sends one itself;
    // otherwise the page would not hear of the new text before the approval is clicked.
    step(std::string("const b = deep('textarea.edit-body'); b.value = '") + kEditedBody +
             "'; b.dispatchEvent(new Event('input')); deep('button.approve-edited').click()",
         view + "?.querySelector('.empty')?.textContent ?? null", "Nothing needs you right now.");
    // Read while the window is up: the shut-down resets the engine's production state.
    kept = signedIn.peer->pilotChat().takeProdEditedDraft("review-1");

    // Runs the real program with the link as its only argument, in the same home. It must hand the
    // link to the window that is already open and exit with status 0.
    second = testing::RunChild(TESSARON_PROGRAM_PATH,
                               {std::string("tessaron://task-invitation/") + kInvitation},
                               home.work(), 60s);
    (void)forwarded.WaitCount(1, 30s, "the second launch to reach the first");
    // No script is run here: the invitation has to appear in the page from the forwarded link
    // alone.
    step("",
         "(deep('.invitation')?.textContent ?? '').includes('You were invited to a shared task')",
         true);
    step("deep('button.open-invitation').click()", "deep('.opened h2')?.textContent ?? null",
         "Shared pipeline");
    // The picture needs the window, so it is taken before the shell is closed.
    picture = testing::Screenshot(shell, reports, "work-screen", kScreenshotDir);
    shell.Close();
  });
  auto outcome = shell.Run();
  // The driver writes kept, second, picture and step.seen; only after the join may this thread
  // read them.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // Asserted first because the checks below index up to 6. A smaller count means that a step got
  // no answer.
  ASSERT_EQ(step.seen.size(), 7u) << "the page stopped answering";
  EXPECT_EQ(step.seen[1], 2) << "the workflows listed";
  EXPECT_EQ(step.seen[2], "Thanks Dana.");
  EXPECT_EQ(step.seen[4], "Nothing needs you right now.");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(forwarded.All(), (std::vector<std::vector<std::string>>{
                                 {std::string("tessaron://task-invitation/") + kInvitation}}));
  EXPECT_EQ(step.seen[5], true) << "the invitation was not offered";
  EXPECT_EQ(step.seen[6], "Shared pipeline");

  // The edit was saved on the task first, then the approval taken on the revision it made.
  std::vector<std::string> order;
  pb::ReviseReviewTaskRequest revise;
  pb::DecideTaskReviewRequest decide;
  pb::AcceptWorkflowInvitationRequest accept;
  // Each request object ends up with the last call of its method. Only the revision and the
  // approval go into order, so the page's other calls do not disturb the comparison.
  for (const auto& call : work.calls()) {
    if (call.method == "ReviseReviewTask") revise.CopyFrom(*call.request);
    if (call.method == "DecideTaskReview") decide.CopyFrom(*call.request);
    if (call.method == "AcceptWorkflowInvitation") accept.CopyFrom(*call.request);
    if (call.method == "ReviseReviewTask" || call.method == "DecideTaskReview") {
      order.push_back(call.method);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ReviseReviewTask", "DecideTaskReview"}));
  EXPECT_EQ(revise.id(), "review-1");
  // The edit is saved against the revision the Inbox was showing, 4 with "d4".
  EXPECT_EQ(revise.expected_revision(), 4);
  EXPECT_EQ(revise.expected_review_digest(), "d4");
  auto payload = core::ParseJson(revise.review_payload_json());
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ((*payload)["content"], kEditedBody);
  // The edit touched only the body, so the subject must come through the revision unchanged.
  EXPECT_EQ((*payload)["subject"], "Lisbon pricing");
  EXPECT_EQ(decide.id(), "review-1");
  EXPECT_EQ(decide.decision(), pb::TASK_REVIEW_DECISION_APPROVE);
  // The approval goes against the revision the edit produced, 5 with "d5". Sending 4 would approve
  // the text as it was before the edit.
  EXPECT_EQ(decide.expected_revision(), 5);
  EXPECT_EQ(decide.review_digest(), "d5");
  ASSERT_TRUE(kept.has_value()) << "the edited draft was not kept for the task's execution";
  EXPECT_EQ(kept->subject, "Lisbon pricing");
  // The draft kept on this side has the same text as the payload's "content", so what is executed
  // matches what was approved.
  EXPECT_EQ(kept->body, kEditedBody);

  EXPECT_EQ(accept.id(), kInvitation);
  // A successful open clears the pending invitation, so the page does not offer it again.
  EXPECT_EQ(signedIn.peer->pendingTaskInvitation(), "");
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
}

TEST(AppWindow, ScheduledTaskFromTheWorkScreen) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  // The same arrangement as for the Work screen: the disabled test below runs by name in a child
  // process.
  testing::ExpectPassesInChild("AppWindow.DISABLED_ScheduledTaskFromTheWorkScreenInWindow",
                               home.work(), std::chrono::seconds(180));
}

// A weekly task made through the form is saved as the schedule's definition and run at once; the
// work runner then continues the queued run with one relayed model call, and the Runs list shows
// it done on the runner's "work:changed", without a reload.
TEST(AppWindow, DISABLED_ScheduledTaskFromTheWorkScreenInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-work-schedule");
  ::tessaron::testing::FakeWorkService work;
  ::tessaron::testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  // One prepared answer for the one model call expected. Its status 200 is what the tunnel looks
  // for later.
  gateway.Push(::tessaron::testing::GatewayAnswer::Json(R"({"choices":[]})", 200));

  // The run: absent until the form starts it, queued, then done once the runner continued it.
  std::atomic<int> phase{0};
  // Set by the driver and read by the tunnel's handler on a server thread, hence atomic.
  std::atomic<bool> shownQueued{false};
  // Builds the run from the phase at the moment of the call: phase 2 gives revision 3 and
  // "succeeded", any other gives revision 2 and "queued". Phase 0 would read as queued too, which
  // is why FindRuns checks the phase itself.
  auto runJson = [&phase] {
    return std::string(R"({"id":"run-1","workflow_title":"Friday report","revision":)") +
           (phase.load() == 2 ? "3" : "2") + R"(,"state":")" +
           (phase.load() == 2 ? "succeeded" : "queued") +
           R"(","steps":[],"permissions":{"can_control":true}})";
  };
  work.Answer("RunWorkflow", [&](grpc::ServerContext*, const google::protobuf::Message&,
                                 google::protobuf::Message* out) {
    // From here on FindRuns lists the run, both for the page and for the runner.
    phase = 1;
    static_cast<pb::RunWorkflowResponse*>(out)->set_run_json(runJson());
    return grpc::Status::OK;
  });
  work.Answer("FindRuns", [&](grpc::ServerContext*, const google::protobuf::Message& m,
                              google::protobuf::Message* out) {
    const auto& req = static_cast<const pb::FindRunsRequest&>(m);
    // The page asks for every state; the runner for the ones it may serve.
    bool listed =
        phase.load() > 0 && (req.state().empty() || (req.state() == "queued" && phase == 1));
    // In phase 0 nobody sees the run. In phase 1 it is in the page's list and under "queued"; in
    // phase 2 only in the page's list, so the runner does not pick up a finished run again.
    static_cast<pb::FindRunsResponse*>(out)->set_runs_json(listed ? "[" + runJson() + "]" : "[]");
    return grpc::Status::OK;
  });
  work.Answer("GetRun", [&](grpc::ServerContext*, const google::protobuf::Message&,
                            google::protobuf::Message* out) {
    static_cast<pb::GetRunResponse*>(out)->set_run_json(runJson());
    return grpc::Status::OK;
  });
  std::string organization;
  std::atomic<int> relayed{0};
  // One continued run in order: read the opening message, hold until the page has shown "queued",
  // send a model request, read its result, then send the finished run.
  work.AnswerTunnel([&](grpc::ServerContext* ctx,
                        ::tessaron::testing::FakeWorkService::TunnelStream* s) {
    pb::ContinueRunViaTunnelRequest in;
    if (!s->Read(&in)) return grpc::Status::OK;
    // The run stays queued until the page has shown it so.
    for (int i = 0; i < 3000 && !shownQueued.load() && !ctx->IsCancelled(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    pb::ContinueRunViaTunnelResponse call;
    call.set_inference_request(R"({"model":"qwen3.8-27b","tessaron_data_policy":"internal_only"})");
    call.set_organization_id(organization);
    // A failed write or read means the client left in the middle of the exchange. The call ends as
    // cancelled and the phase stays at 1, so the run is still queued.
    if (!s->Write(call) || !s->Read(&in)) return grpc::Status(grpc::StatusCode::CANCELLED, "");
    // Counts only a result that came back with the gateway's 200.
    if (in.inference_status() == 200) relayed++;
    // Must come before runJson(), or the last message would still say "queued". It also comes
    // before that message is sent, so a page that reloads its list on "work:changed" already finds
    // the run succeeded.
    phase = 2;
    pb::ContinueRunViaTunnelResponse done;
    done.set_run_json(runJson());
    s->Write(done);
    return grpc::Status::OK;
  });
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  // Points the relayed model calls at the local gateway. It is done before the shell exists,
  // because the window's start-up is what starts the runner.
  signedIn.peer->SetWorkflowsDeps(
      [&](workflows::Deps& d) { d.exchange = ::tessaron::testing::CurlExchange(gateway.url()); });
  auto& app = signedIn.app;
  organization = app->GetAuthState(core::Context::Background()).OrganizationID;

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  window::Shell shell(desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "work-schedule"), {}));

  // Script text put in front of each step that fills in the form. It sets a value and sends the
  // event the page listens for: "input" unless told otherwise, "change" for the select boxes.
  const std::string set =
      "const set = (sel, v, ev = 'input') => { const e = deep(sel); e.value = v; "
      "e.dispatchEvent(new Event(ev)); };";
  testing::PageSteps step(shell, reports);
  std::string picture;
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    step("location.hash = '#work'", "deep('button.new-schedule') !== null", true);
    step("deep('button.new-schedule').click()", "deep('input.title') !== null", true);
    // The day box is the condition waited for, since it appears once the task repeats weekly. That
    // is why the day is chosen in the next step and not in this one.
    step(set +
             "set('input.title', 'Friday report'); set('textarea.instructions', 'Sum up the "
             "tickets.'); set('input.time', '16:30'); set('input.timezone', 'Europe/Berlin'); "
             "set('select.repeat', 'weekly', 'change');",
         "deep('select.day') !== null", true);
    // Day 5 has to read back as Friday in the check's sentence, and the same value ends the saved
    // cron line.
    step(set + "set('select.day', '5', 'change'); deep('button.check').click()",
         "(deep('.checked')?.textContent ?? '').includes('every Friday at 16:30 Europe/Berlin')",
         true);
    // The run-now box is ticked before the form is sent, so creating the workflow also starts its
    // first run.
    step("deep('input.run-now').click(); deep('button.create').click()",
         "deep('.opened h2')?.textContent ?? null", "Friday report");
    step("deep('button.tab-runs').click()", "deep('table.runs td.state')?.textContent ?? null",
         "queued");
    // Lets the tunnel go on. Setting it before the page has answered "queued" could let the run
    // finish first, and that state would never be seen.
    shownQueued = true;
    // The script is empty: nothing is clicked or reloaded, so the new state can only come from the
    // page's own reaction to the event.
    step.waitFor("", "deep('table.runs td.state')?.textContent ?? null", "succeeded", 4);
    step("", "deep('.runs-note')?.textContent ?? null",
         "Scheduled runs finish while Tessaron is open and signed in.");
    picture = testing::Screenshot(shell, reports, "work-schedule", kScreenshotDir);
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // A minimum, not an exact count, so the last two answers are read from the end of the list and
  // only the earlier ones by a fixed index.
  ASSERT_GE(step.seen.size(), 9u) << "the page stopped answering";
  EXPECT_EQ(step.seen[4], true) << "the check's sentence";
  EXPECT_EQ(step.seen[5], "Friday report") << "the new workflow opened";
  EXPECT_EQ(step.seen[6], "queued");
  EXPECT_EQ(step.seen[step.seen.size() - 2], "succeeded") << "the Runs list after work:changed";
  EXPECT_EQ(step.seen.back(), "Scheduled runs finish while Tessaron is open and signed in.");
  // Exactly one: the run was continued once, and its model result came back through the tunnel.
  EXPECT_EQ(relayed.load(), 1) << "one model call relayed";

  auto saves = work.saves();
  ASSERT_EQ(saves.size(), 1u);
  // An empty id with expected revision 0 marks a new workflow, not a change to one that exists.
  EXPECT_EQ(saves[0].id(), "");
  EXPECT_EQ(saves[0].expected_revision(), 0);
  auto definition = core::ParseJson(saves[0].definition_json());
  ASSERT_TRUE(definition.ok()) << saves[0].definition_json();
  // Compact, its keys in sorted order.
  EXPECT_EQ(definition->dump(), saves[0].definition_json());
  EXPECT_EQ((*definition)["title"], "Friday report");
  EXPECT_EQ((*definition)["notification"], "changes");
  EXPECT_EQ((*definition)["instructions"], "Sum up the tickets.");
  // The form's weekly, day 5, 16:30 becomes "30 16 * * 5": minute 30, hour 16, any day of the
  // month, any month, weekday 5. The time zone is kept beside it, and the hour is not converted.
  EXPECT_EQ((*definition)["triggers"],
            core::Json::parse(R"([{"enabled":true,"id":"schedule",)"
                              R"("kind":"cron","schedule":"30 16 * * 5",)"
                              R"("timezone":"Europe/Berlin"}])"));
  EXPECT_EQ((*definition)["steps"][0]["operation"], "reason");
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
}

}  // namespace
}  // namespace tessaron::desktop

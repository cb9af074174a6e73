// App's work runner, signed in against a loopback backend with the recording work service: it
// starts once per process, and a step cut by a company switch sends nothing more and counts as
// cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "testing/fake_backend/fake_work.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

namespace pb = ::tessaron::work::v1;

// The constructor body runs once all three members exist, and before a test calls
// signedIn.Start(), so the address is set and the work service is registered by the time the
// backend starts.
struct RunnerApp {
  RunnerApp() {
    home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
    signedIn.server.AddService(&work);
  }
  // Counts the recorded calls whose method name matches exactly; each comparison adds 0 or 1.
  // After FindRuns, FindRuns, GetRun it gives 2 for "FindRuns", and 0 for a method that was not
  // called.
  int calls(const std::string& method) {
    int n = 0;
    for (const auto& c : work.calls()) n += c.method == method;
    return n;
  }
  testing::TempHome home;
  testing::SignedInApp signedIn{"client-work-runner"};
  ::tessaron::testing::FakeWorkService work;
};

TEST(WorkRunner, StartsOncePerProcessAndNeverAgainAfterItsStop) {
  RunnerApp w;
  ASSERT_FALSE(w.signedIn.Start());
  core::ManualClock clock;
  // The manual clock goes in before the first start and is not advanced here, so a poller that
  // reaches its wait stays there and no second round of calls can blur the count.
  w.signedIn.peer->SetWorkRunnerClock(&clock);
  // Atomic because the handler runs on the server's threads, where the two pollers' calls can
  // overlap.
  std::atomic<int> finds{0};
  w.work.Answer("FindRuns", [&finds](grpc::ServerContext*, const google::protobuf::Message&,
                                     google::protobuf::Message* resp) {
    finds++;
    // An empty page leaves nothing to continue, so each poller's step goes on through all three
    // states.
    static_cast<pb::FindRunsResponse*>(resp)->set_runs_json("[]");
    return grpc::Status::OK;
  });

  w.signedIn.peer->StopWorkRunner();  // nothing started: returns at once
  w.signedIn.peer->StartWorkRunner(window::WindowContext());
  // The second start must add nothing. Another pair of pollers would make their own six calls and
  // bring the count to 12.
  w.signedIn.peer->StartWorkRunner(window::WindowContext());
  // Both pollers' first steps run at once (three states each), then both wait 15 s.
  ASSERT_TRUE(clock.WaitForSleepers(2));
  // Two pollers times three states is 6. Both are asleep on the clock by now, so the number can no
  // longer move.
  EXPECT_EQ(finds.load(), 6);
  w.signedIn.peer->StopWorkRunner();
  w.signedIn.peer->StartWorkRunner(window::WindowContext());
  // A runner started after the stop would soon have a poller asleep on the clock. None may appear
  // within 300 ms of real time, and the count has to stay at 6.
  EXPECT_FALSE(clock.WaitForSleepers(1, std::chrono::milliseconds(300)));
  EXPECT_EQ(finds.load(), 6);
}

// The runner the window's start-up starts tells the page of a continued run, with no payload.
TEST(WorkRunner, AContinuedRunReachesThePageAsWorkChanged) {
  RunnerApp w;
  ASSERT_FALSE(w.signedIn.Start());
  core::ManualClock clock;
  w.signedIn.peer->SetWorkRunnerClock(&clock);
  // Each handler takes its own copy of this text. The run is at revision 2 while queued, and the
  // tunnel's last message moves it to 3.
  const std::string run =
      R"({"id":"run-1","revision":2,"state":"queued","permissions":{"can_control":true}})";
  w.work.Answer("FindRuns", [run](grpc::ServerContext*, const google::protobuf::Message& m,
                                  google::protobuf::Message* resp) {
    const auto& req = static_cast<const pb::FindRunsRequest&>(m);
    // The runner asks for one state per call. Listing the run under "queued" alone keeps the other
    // states' pages empty, so a single pass finds it once.
    static_cast<pb::FindRunsResponse*>(resp)->set_runs_json(
        req.state() == "queued" ? "[" + run + "]" : "[]");
    return grpc::Status::OK;
  });
  w.work.Answer("GetRun", [run](grpc::ServerContext*, const google::protobuf::Message&,
                                google::protobuf::Message* resp) {
    static_cast<pb::GetRunResponse*>(resp)->set_run_json(run);
    return grpc::Status::OK;
  });
  w.work.AnswerTunnel(
      [](grpc::ServerContext*, ::tessaron::testing::FakeWorkService::TunnelStream* s) {
        pb::ContinueRunViaTunnelRequest in;
        // The first message opens the exchange; a failed read means the client has already gone.
        // The reply holds a finished run and no inference request, so this run ends without a
        // model call.
        if (!s->Read(&in)) return grpc::Status::OK;
        pb::ContinueRunViaTunnelResponse done;
        done.set_run_json(R"({"id":"run-1","revision":3,"state":"succeeded"})");
        s->Write(done);
        return grpc::Status::OK;
      });

  window::Bindings bindings;
  registerOperations(*w.signedIn.app, bindings);
  window::Shell shell(desktopWindowOptions(*w.signedIn.app, bindings, embeddedInterfaceAssets(),
                                           singleInstanceID("test", "work-changed"), {}),
                      window::Shell::Kind::kHeadless);
  // Run() blocks until the shell is closed, so it gets its own thread while the test's thread
  // watches the events.
  std::thread ui([&shell] { (void)shell.Run(); });
  auto changed = [&shell] {
    std::vector<core::Json> payloads;
    for (const auto& e : shell.Events()) {
      if (e.name == "work:changed") payloads.push_back(e.payload);
    }
    return payloads;
  };
  // The outcome is kept and asserted only after the join. An ASSERT that returned here would
  // destroy a thread that is still joinable, which ends the whole process.
  const bool seen = static_cast<bool>(::tessaron::testing::WaitUntil(
      [&] { return !changed().empty(); }, std::chrono::seconds(20), "work:changed"));
  shell.Close();
  ui.join();
  ASSERT_TRUE(seen);
  // A lower bound, because FindRuns and GetRun keep answering "queued" even after the tunnel has
  // finished the run, so it may be continued more than once.
  EXPECT_GE(w.calls("ContinueRunViaTunnel"), 1);
  for (const core::Json& payload : changed()) EXPECT_TRUE(payload.is_null()) << payload.dump();
}

TEST(WorkRunner, StopReturnsWithinThreeSecondsWhileAStepHangs) {
  RunnerApp w;
  ASSERT_FALSE(w.signedIn.Start());
  core::ManualClock clock;
  w.signedIn.peer->SetWorkRunnerClock(&clock);
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  // The service never answers the first page until the test lets it go.
  w.work.Answer("FindRuns", [&](grpc::ServerContext*, const google::protobuf::Message&,
                                google::protobuf::Message*) {
    entered++;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::OK;
  });
  w.signedIn.peer->StartWorkRunner(window::WindowContext());
  // Waits up to 1000 times 5 ms, about 5 s, for both pollers to be held inside the handler.
  // Stopping earlier could find a poller that has no call in flight, and the time measured would
  // prove nothing.
  for (int i = 0; i < 1000 && entered.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(entered.load(), 2) << "both pollers are inside their first step";
  auto began = std::chrono::steady_clock::now();
  w.signedIn.peer->StopWorkRunner();
  // The three seconds of the test's name plus half a second of slack for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3500));
  // Lets the held handlers return. The stop above had to finish without this, since both calls
  // were still unanswered.
  release = true;
}

TEST(WorkRunner, ACompanySwitchDuringAStepEndsItWithNothingMoreSent) {
  RunnerApp w;
  ASSERT_FALSE(w.signedIn.Start());
  // A borrowed pointer to the scope the backend owns; pausing it from the handler stands for the
  // start of a company switch.
  connection::RpcScope* fence = w.signedIn.peer->backend()->scope.get();
  ASSERT_NE(fence, nullptr);
  std::atomic<bool> switched{false};
  w.work.Answer("FindRuns", [&](grpc::ServerContext*, const google::protobuf::Message&,
                                google::protobuf::Message* resp) {
    // The switch begins while the first page is on its way back.
    if (!switched.exchange(true)) fence->pause();
    // The page lists a queued run that may be controlled, so the step has something to go on to.
    // With an empty page, the missing GetRun below would prove nothing.
    static_cast<pb::FindRunsResponse*>(resp)->set_runs_json(
        R"([{"id":"run-1","revision":1,"state":"queued","permissions":{"can_control":true}}])");
    return grpc::Status::OK;
  });
  workflows::WorkDiscovery discovery;
  // The step is called directly on this thread with no pollers running, so each recorded call
  // belongs to it.
  workflows::StepOutcome got =
      w.signedIn.peer->WorkRunnerStepAt(core::Context::Background(), discovery);
  EXPECT_FALSE(got.worked);
  EXPECT_EQ(got.err.text(), core::ErrCanceled.text());
  // The poller waits 30 s after it.
  EXPECT_EQ(workflows::pollerDelay(got, 1), std::chrono::seconds(30));
  // A full step asks for three states. One FindRuns shows that this one ended after the first
  // page, before the next state and before the run itself was fetched.
  EXPECT_EQ(w.calls("FindRuns"), 1);
  EXPECT_EQ(w.calls("GetRun"), 0);

  // While the fence stays paused, steps make no Work call at all.
  workflows::StepOutcome paused =
      w.signedIn.peer->WorkRunnerStepAt(core::Context::Background(), discovery);
  EXPECT_FALSE(paused.worked);
  // Unlike the step that was cut, one that begins under a paused fence has no error: it did no
  // work and reports nothing cancelled.
  EXPECT_FALSE(paused.err);
  EXPECT_EQ(w.work.calls().size(), 1u);
}

TEST(WorkRunner, TheChatScheduleAnswersTheGatewaysTwoActions) {
  RunnerApp w;
  ASSERT_FALSE(w.signedIn.Start());
  w.signedIn.peer->SetWorkflowsDeps([](workflows::Deps& d) { d.channel = "production"; });
  auto run = [&w](std::string_view json) {
    auto r = workflows::DecodeWorkflowsRequest(json);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void, and this lambda returns the result.
    EXPECT_TRUE(r.ok());
    return w.signedIn.app->Workflows(*r);
  };
  auto checked =
      run(R"({"action":"test-workflow","title":"Inbox","instructions":"Sum it up.","time":"9:05",)"
          R"("timezone":"Europe/Berlin","repeat":"weekly","day":3})");
  ASSERT_TRUE(checked.ok()) << checked.error().text();
  // "9:05" comes back as 09:05 and day 3 as Wednesday. The match stops after "Next run " because
  // the date that follows depends on when the test runs.
  EXPECT_NE(checked->find("Schedule checks out: every Wednesday at 09:05 Europe/Berlin. Next run "),
            std::string::npos)
      << *checked;
  // Checking a schedule is local work: nothing has reached the service yet.
  EXPECT_TRUE(w.work.calls().empty());

  w.work.Answer("SaveWorkflow", [](grpc::ServerContext*, const google::protobuf::Message&,
                                   google::protobuf::Message* resp) {
    static_cast<pb::SaveWorkflowResponse*>(resp)->set_workflow_json(R"({"id":"wf-1"})");
    return grpc::Status::OK;
  });
  auto created =
      run(R"({"action":"create-workflow","request_id":"k-1","title":"Inbox","instructions":"Sum.",)"
          R"("time":"9:05","repeat":"daily"})");
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_NE(created->find(R"("workflow":{"id":"wf-1"})"), std::string::npos) << *created;
  ASSERT_EQ(w.calls("SaveWorkflow"), 1);
  // "9" has no minutes, so the time is refused, whereas "9:05" passed above.
  auto refused = run(R"({"action":"test-workflow","title":"Inbox","instructions":"x","time":"9"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("Choose a valid time."), std::string::npos);
}

}  // namespace
}  // namespace tessaron::desktop

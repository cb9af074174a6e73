// The Pilot page in the real window, under an X server, against a backend that drives the turn:
// two progress steps and one streamed model call answered by a loopback gateway show on screen
// (the steps, then the answer as it streams) before the backend's reply ends the turn and takes
// the live area's place. Pictures of both moments are saved.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "backend/services/assistant/api/client.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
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
namespace pb = assistantv1::pb;
using testing::Reports;

// The backend's side of one turn; the reply waits until the test has seen the live area.
class DrivenTurn final : public pb::AssistantService::Service {
 public:
  // The company of the model call: the signed-in one, as the backend names it.
  std::function<std::string()> org = [] { return std::string("org-1"); };
  // Set by the test's threads and read by the gRPC handler's thread, hence atomic.
  std::atomic<bool> release{false};

  grpc::Status ChatViaTunnel(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<pb::ChatViaTunnelResponse, pb::ChatViaTunnelRequest>* s) override {
    pb::ChatViaTunnelRequest in;
    // The first message opens the turn; a client that leaves before sending it ends the call
    // without an error.
    if (!s->Read(&in)) return grpc::Status::OK;
    for (const char* id : {"s1", "s2"}) {
      pb::ChatViaTunnelResponse step;
      step.mutable_progress()->mutable_step()->set_id(id);
      step.mutable_progress()->mutable_step()->set_state("running");
      step.mutable_progress()->mutable_step()->set_label(
          std::string(id) == "s1" ? "Reading the sales workbook" : "Comparing quarters");
      s->Write(step);
    }
    pb::ChatViaTunnelResponse call;
    call.set_inference_request(
        R"({"model":"deepseek/deepseek-v4.1-flash-1017","stream":true,"messages":[]})");
    call.set_organization_id(org());
    s->Write(call);
    // Blocks until the client sends its next message, which follows the model call. Its content
    // isn't checked; the page's text shows whether the stream arrived.
    if (!s->Read(&in)) return grpc::Status::OK;
    // Waits at most 400 × 50 ms = 20 seconds, and stops early on release or a cancelled call, so a
    // failed test can't hold the server for good.
    for (int i = 0; i < 400 && !release && !ctx->IsCancelled(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    pb::ChatViaTunnelResponse reply;
    reply.mutable_reply()->set_intent("chat");
    reply.mutable_reply()->set_message("Sales rose **12%** in Q2.");
    s->Write(reply);
    // Keeps the stream open until the client has finished writing, discarding what still comes.
    while (s->Read(&in)) {
    }
    return grpc::Status::OK;
  }
};

TEST(AppWindow, PilotPageShowsABackendTurnAsItStreams) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  // The DISABLED_ prefix keeps the window test out of a normal run; this test starts it by name in
  // a child process, limited to 120 seconds.
  testing::ExpectPassesInChild("AppWindow.DISABLED_PilotPageInWindow", home.work(), 120s);
}

TEST(AppWindow, DISABLED_PilotPageInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("client-pilot-window");
  DrivenTurn turn;
  signedIn.server.AddService(&turn);
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;
  AppTestPeer& peer = *signedIn.peer;
  // Asked for when the model call is sent, not here, so it names the company signed in at that
  // moment and falls back to "org-1" if there is none.
  turn.org = [&peer] {
    std::string org = peer.signedInOrgID();
    return org.empty() ? std::string("org-1") : org;
  };

  testing::FakeInference gateway;
  ASSERT_FALSE(gateway.Start());
  auto answer = testing::GatewayAnswer::Events(
      testing::CompletionChunks({"Sales ", "rose ", "in Q2 ", "so far"}, "Looking at Q1 and Q2"));
  answer.delay = 100ms;
  gateway.Push(answer);
  // Both exchanges now go to the loopback gateway. This is set before the window opens, so the
  // turn started from the page uses them.
  peer.SetAssistantDeps([&](assistantbridge::RouterDeps& d) {
    d.exchange = testing::CurlExchange(gateway.url());
    d.streamExchange = testing::CurlStreamExchange(gateway.url());
  });

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-page"), {});
  window::Shell shell(std::move(options));

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  std::string live, done;
  // shell.Run() occupies this thread until the window closes, so the page is driven from a second
  // one.
  std::thread driver([&] {
    // Each early way out must close the shell, or Run() would not return and the join below would
    // never be reached.
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    step("location.hash = '#pilot'", "deep('#composer') !== null", true);
    // Setting the value alone raises no event, so the input event is sent by hand before Enter
    // submits the question.
    step(
        "const box = deep('#composer'); box.value = 'How did sales do?';"
        "box.dispatchEvent(new Event('input'));"
        "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
        "[...deep('tess-pilot').shadowRoot.querySelectorAll('.steps li')].map(li => "
        "li.textContent).join('|')",
        "Reading the sales workbook|Comparing quarters");
    // The four chunks joined: "Sales " + "rose " + "in Q2 " + "so far".
    step("", "deep('.answer.streaming')?.textContent.trim() ?? null", "Sales rose in Q2 so far");
    step("", "deep('details.thinking') !== null", true);
    live = testing::Screenshot(shell, reports, "pilot-live", fs::current_path() / "screenshots");
    // Released only after the live picture is taken, since the reply replaces the live area.
    turn.release = true;
    // The expression stays false while the live area exists. The expected text has no asterisks
    // because the page renders the bold mark and textContent drops it.
    step("", "deep('.live') === null && (deep('.turn .answer')?.textContent.trim() ?? null)",
         "Sales rose 12% in Q2.");
    done =
        testing::Screenshot(shell, reports, "pilot-answered", fs::current_path() / "screenshots");
    shell.Close();
  });
  auto outcome = shell.Run();
  // Repeated for a driver that gave up before releasing the turn; the handler would otherwise sit
  // out its wait.
  turn.release = true;
  // The driver writes seen, live and done, so they are read only after the join.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // One entry for each of the six steps above; the first two only show that the page and the
  // composer appeared, so the checks start at index 2.
  ASSERT_EQ(seen.size(), 6u) << "the page stopped answering";
  EXPECT_EQ(seen[2], "Reading the sales workbook|Comparing quarters");
  EXPECT_EQ(seen[3], "Sales rose in Q2 so far");
  EXPECT_EQ(seen[4], true);
  EXPECT_EQ(seen[5], "Sales rose 12% in Q2.");
  EXPECT_FALSE(live.empty() || done.empty()) << "no screenshot was taken";
  std::cout << "screenshots: " << live << " " << done << "\n";
}

}  // namespace
}  // namespace tessaron::desktop

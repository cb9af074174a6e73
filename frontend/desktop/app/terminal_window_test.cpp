// The Terminal screen with the real window under an X server and the built interface, signed in
// against a loopback backend whose terminal service keeps the parts it is sent and whose work
// service knows one run with one terminal step: the user connects this computer through the
// consent dialog and sees it connected; the backend dispatches the step, which starts a real
// local session printing a coloured line; the run opened by its identifier shows that line in
// colour in the run's terminal panel, and its transcript, once the session has ended, in the
// viewer, from where Save… writes it through the dialog hook into a temporary folder. A picture
// of the screen goes to the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "backend/services/work/api/client.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/mutex.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/terminalrunner/runrecords.h"
#include "platform/credstore/credstore.h"
#include "testing/fake_backend/fake_terminal.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"
#include "testing/wait.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace tv1 = ::tessaron::terminal::v1;

constexpr char kScreenshotDir[] = TESSARON_WINDOW_SCREENSHOTS;
const std::string kRun = "0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10";

// The scripted terminal service, which also keeps the transcript parts it is sent.
class TranscriptTerminal : public testing::FakeTerminal {
 public:
  grpc::Status PutTranscriptPart(grpc::ServerContext*, const tv1::PutTranscriptPartRequest* req,
                                 tv1::PutTranscriptPartResponse*) override {
    core::MutexLock lock(partsMu);
    parts.push_back(*req);
    return grpc::Status::OK;
  }
  grpc::Status ListTranscriptParts(grpc::ServerContext*, const tv1::ListTranscriptPartsRequest* req,
                                   tv1::ListTranscriptPartsResponse* resp) override {
    core::MutexLock lock(partsMu);
    for (const auto& p : parts) {
      if (p.source_id() != req->source_id() || p.session_id() != req->session_id()) continue;
      tv1::TranscriptPart* listed = resp->add_parts();
      listed->set_part(p.part());
      listed->set_bytes(p.content().size());
      listed->set_final(p.final());
    }
    return grpc::Status::OK;
  }
  grpc::Status GetTranscriptPart(grpc::ServerContext*, const tv1::GetTranscriptPartRequest* req,
                                 tv1::GetTranscriptPartResponse* resp) override {
    core::MutexLock lock(partsMu);
    for (const auto& p : parts) {
      if (p.source_id() == req->source_id() && p.session_id() == req->session_id() &&
          p.part() == req->part()) {
        resp->set_content(p.content());
        return grpc::Status::OK;
      }
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no part");
  }
  bool finalSent() {
    core::MutexLock lock(partsMu);
    for (const auto& p : parts) {
      if (p.final()) return true;
    }
    return false;
  }
  core::Mutex partsMu;
  std::vector<tv1::PutTranscriptPartRequest> parts TESSARON_GUARDED_BY(partsMu);
};

// One run of the signed-in person with one terminal step, dispatched to the source connected.
class OneRunWork : public workv1::WorkServiceServer {
 public:
  explicit OneRunWork(testing::FakeTerminal& terminal) : terminal_(terminal) {}
  grpc::Status GetRun(grpc::ServerContext*, const workv1::pb::GetRunRequest* req,
                      workv1::pb::GetRunResponse* resp) override {
    if (req->id() != kRun) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no run");
    auto sources = terminal_.sources();
    std::string source = sources.empty() ? "" : sources.front().id();
    core::Json input{{"source_id", source}};
    core::Json run{{"id", kRun},
                   {"owner_subject_id", "user_1"},
                   {"result_only", false},
                   {"source_unavailable", false},
                   {"steps",
                    {{{"id", "s1"},
                      {"operation", "terminal.create"},
                      {"state", "running"},
                      {"input", input},
                      {"input_capture_status", "captured"}}}},
                   {"step_attempts",
                    {{{"step_id", "s1"},
                      {"operation", "terminal.create"},
                      {"operation_key", operation()},
                      {"fence", 1},
                      {"state", "accepted"},
                      {"input", input}}}},
                   {"definition", {{"steps", {{{"id", "s1"}, {"title", "Print in colour"}}}}}}};
    resp->set_run_json(run.dump());
    return grpc::Status::OK;
  }
  static std::string operation() {
    return terminalrunner::stepOperationID(*terminalrunner::parseAnyUUID(kRun), "s1");
  }

 private:
  testing::FakeTerminal& terminal_;
};

TEST(AppWindow, TheTerminalScreenConnectsWatchesAndSaves) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_TerminalScreenInWindow", home.work(), 180s);
}

TEST(AppWindow, DISABLED_TerminalScreenInWindow) {
  testing::TempHome home;
  testing::SignedInApp signedIn("terminal-window-test");
  TranscriptTerminal terminal;
  OneRunWork work(terminal);
  signedIn.server.AddService(&terminal);
  signedIn.server.AddService(&work);
  ASSERT_FALSE(signedIn.Start());
  App& app = *signedIn.app;
  signedIn.peer->SetTerminalStore(std::make_shared<credstore::MemoryStore>());
  const std::filesystem::path saveTo = home.path("saved") / "transcript.txt";
  std::filesystem::create_directories(saveTo.parent_path());
  signedIn.peer->SetTranscriptDeps([saveTo](terminalrunner::TranscriptDeps& d) {
    d.saveDialog = [saveTo](const core::Context&, const window::DialogOptions&) {
      return core::Result<std::string>(saveTo.string());
    };
  });

  window::Bindings bindings;
  registerOperations(app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "terminal-screen"), {});
  window::Shell shell(std::move(options));

  const std::string session = core::NewUuidV4().String();
  const std::string screen = "deep('tess-terminal-screen')?.shadowRoot";
  const std::string panel = "deep('tess-run-terminal-panel')?.shadowRoot";
  const std::string transcripts = "deep('tess-run-transcripts')?.shadowRoot";
  std::string picture;
  bool finished = false;
  testing::PageSteps step(shell, reports);
  std::thread driver([&] {
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    if (!step.waitFor("location.hash = '#settings'",
                      screen + "?.querySelector('.connect-open')?.textContent ?? null",
                      "Connect this computer…")) {
      return done();
    }
    if (!step(screen +
                  ".querySelector('.connect-open').click();"
                  "setTimeout(() => { for (const c of ['.allow-observation', '.allow-commands']) {"
                  "const box = " +
                  screen +
                  ".querySelector(c); box.checked = true; box.dispatchEvent(new Event('change')); }"
                  "}, 100)",
              screen + "?.querySelector('.connect')?.disabled ?? null", false)) {
      return done();
    }
    if (!step.waitFor(screen + ".querySelector('.connect').click()",
                      screen + "?.querySelector('.badge.on')?.textContent ?? null", "Connected",
                      10)) {
      return done();
    }
    // The backend dispatches the step: a real local session prints a coloured line, stays a
    // few seconds and ends.
    tv1::Command command;
    command.set_action(tv1::ACTION_CREATE);
    command.set_session_id(session);
    command.set_executable("/bin/sh");
    command.add_args("-c");
    command.add_args("printf '\\033[31mred line\\033[0m\\n'; sleep 8");
    command.set_columns(80);
    command.set_rows(24);
    terminal.Dispatch(command, OneRunWork::operation());
    if (!testing::WaitUntil([&] { return !terminal.completes().empty(); }, 30s,
                            "the step's completion")) {
      return done();
    }
    // An optional chain cannot be assigned to: the inputs are reached plainly.
    const std::string root = "deep('tess-terminal-screen').shadowRoot";
    if (!step.waitFor("for (const [c, v] of [['.run-input', '" + kRun +
                          "'], ['.step-input', 's1']]) {"
                          "const input = " +
                          root +
                          ".querySelector(c); input.value = v;"
                          "input.dispatchEvent(new Event('input')); }"
                          "setTimeout(() => " +
                          root + ".querySelector('.open-run').click(), 100)",
                      "[...(" + panel +
                          "?.querySelectorAll('.row span') ?? [])].find((s) => "
                          "s.textContent.includes('red line'))?.getAttribute('style') ?? "
                          "(" +
                          panel + "?.textContent?.trim() ?? 'no panel')",
                      "color:#cd0000;", 10)) {
      return done();
    }
    step("deep('tess-run-terminal-panel').scrollIntoView()", "true", true);
    picture = testing::Screenshot(shell, reports, "terminal-screen", kScreenshotDir);
    // The session ends; its transcript arrives with the final screen.
    if (!testing::WaitUntil([&] { return terminal.finalSent(); }, 40s, "the final part")) {
      return done();
    }
    if (!step.waitFor(screen + ".querySelector('.open-run').click()",
                      transcripts + "?.querySelector('.badge')?.textContent ?? null", "Complete",
                      10)) {
      return done();
    }
    if (!step.waitFor(transcripts + ".querySelector('.session').click()",
                      "(" + transcripts +
                          "?.querySelector('.transcript')?.textContent ?? '').includes('red line')",
                      true)) {
      return done();
    }
    finished =
        step.waitFor(transcripts + ".querySelector('.save').click()",
                     transcripts + "?.querySelector('.save-note')?.textContent ?? null", "Saved.");
    done();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  std::string seen;
  for (const core::Json& v : step.seen) seen += core::WriteJsonOrNull(v) + "\n";
  EXPECT_TRUE(finished) << "the page read, in order:\n" << seen;
  EXPECT_FALSE(picture.empty()) << "no picture of the screen was kept";
  ASSERT_EQ(terminal.connects().size(), 1u);
  EXPECT_TRUE(terminal.connects()[0].allow_observation());
  auto saved = core::ReadFile(saveTo);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_NE(saved->find("# Tessaron terminal transcript\nsession: " + session), std::string::npos);
  EXPECT_NE(saved->find("red line"), std::string::npos);
  EXPECT_NE(saved->find("--- final screen (80x24) ---"), std::string::npos);
}

}  // namespace
}  // namespace tessaron::desktop

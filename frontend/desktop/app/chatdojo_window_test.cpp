// The Pilot quality screen in the real window of a local build under an X server, with the built
// interface: the recorder holds two turns (one grounded and rated up, one rewound), a tool
// refusal and a workflow event; the screen shows the turn count, the score and the workflow row;
// an out-of-range policy is refused inline and the policy in force stays; the report is exported
// into the trace folder and its path shown. Pictures at the window's size and at 900 × 650 go to
// the build's screenshot folder (or TESSARON_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder fixed at build time; an environment variable of the same name overrides it when a
// picture is saved.
constexpr char kScreenshotDir[] = TESSARON_SCREENSHOT_DIR;
// The workflow event's row, cell by cell: trigger, approval, steps, sources, seen, approved.
constexpr char kWorkflowRow[] = "file_save|approval_gated|watch_save → refresh_dashboard|file|1|—";

// Sets up the environment and runs the named disabled test in a child process. The DISABLED_
// prefix keeps that test out of ordinary runs, where this environment would be missing.
void runChild(const char* test) {
  testing::TempHome home;
  home.Set("TESSARON_LOCAL_MOCK_PILOT", "1");
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  home.Set("TESSARON_CHAT_DOJO_POLICY", "");
  const fs::path traces = home.work() / "traces";
  home.Set("TESSARON_CHAT_DOJO_TRACE_DIR", traces.string());
  testing::ExpectPassesInChild(std::string("LocalModeWindow.DISABLED_") + test, home.work(), 120s);
  // Checked from the parent, after the child has ended, so the exported file must really be on
  // disk.
  EXPECT_TRUE(fs::exists(traces / "distilled_report.json"));
}

TEST(LocalModeWindow, PilotQualityScreenScoresRefusesAndExports) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotQualityWide");
}

TEST(LocalModeWindow, PilotQualityScreenAtItsNarrowestSize) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  runChild("PilotQualityNarrow");
}

// The turns go in before the marks, which refer to them by request ID. The workflow event's fields
// are the ones that kWorkflowRow expects on the page.
void fillRecorder(chatdojo::Recorder& dojo) {
  chatdojo::TurnEpisode grounded;
  grounded.RequestID = "req-grounded";
  grounded.Grounded = true;
  grounded.LatencyMs = 900;
  grounded.Tools = {
      chatdojo::ToolCallRecord{"search_local_files", 40, true, "", "table", false, ""}};
  dojo.RecordTurn(grounded);
  chatdojo::TurnEpisode rewound;
  rewound.RequestID = "req-rewound";
  rewound.LatencyMs = 2400;
  dojo.RecordTurn(rewound);
  dojo.MarkTurnRated("req-grounded", "up", 0);
  dojo.MarkTurnRewound({"req-rewound"}, "asked again");
  dojo.MarkToolRefused("req-rewound", "open_file", "outside the granted folders");
  chatdojo::StreamEvent workflow;
  workflow.Kind = "workflow_discovered";
  workflow.SourceKind = "file";
  workflow.TriggerKind = "file_save";
  workflow.ApprovalMode = "approval_gated";
  workflow.StepVerbs = {"watch_save", "refresh_dashboard"};
  dojo.RecordStreamEvent(workflow);
}

// The body of the child test. The window runs on this thread while a second thread drives the
// page; afterwards the answers, the policy and the exported file are compared.
void runScreen(int width, int height) {
  // Keeps the two sizes apart in the instance ID and the picture names, as in
  // "pilot-quality-1440.png".
  const std::string size = "-" + std::to_string(width);
  // Stops at once when the test was started without the environment that runChild sets.
  ASSERT_EQ(core::GetEnv("TESSARON_LOCAL_MOCK_PILOT"), "1");
  const std::string traces = core::GetEnv("TESSARON_CHAT_DOJO_TRACE_DIR");
  ASSERT_FALSE(traces.empty());
  auto app = NewApp();
  AppTestPeer peer(*app);
  // Filled before the window opens, so the page finds the data at its first request.
  fillRecorder(peer.ensureChatDojo());
  const chatdojo::Scorecard card = peer.ensureChatDojo().Scorecard();
  ASSERT_EQ(card.TotalTurns, 2);
  // Kept for comparison after the page has tried to replace it.
  const chatdojo::Policy inForce = peer.ensureChatDojo().Policy();

  window::Bindings bindings;
  registerOperations(*app, bindings);
  testing::Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "pilot-quality" + size), {});
  options.width = width;
  options.height = height;
  // Lowers the minimum where needed, so the window's own limits cannot widen the size under test.
  options.min_width = std::min(options.min_width, width);
  options.min_height = std::min(options.min_height, height);
  window::Shell shell(std::move(options));

  std::vector<fs::path> saved;
  auto picture = [&](const std::string& name) {
    // Waits 300 ms and then for an animation frame, so the page can settle; the report taken below
    // marks the end of that wait.
    shell.EvaluateScript(testing::ActThenReport(
        "", "new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 300))",
        true));
    (void)reports.Next();
    std::error_code ec;
    fs::path dir = kScreenshotDir;
    if (const char* env = std::getenv("TESSARON_SCREENSHOT_DIR"); env != nullptr && *env) {
      dir = env;
    }
    // The overload with an error code does not throw; the check that counts is the one on the
    // save.
    fs::create_directories(dir, ec);
    const fs::path file = dir / (name + size + ".png");
    core::Error err = shell.SaveSnapshot(file.string(), 10s);
    EXPECT_FALSE(err) << err.text();
    if (!err) saved.push_back(file);
  };

  const std::string score = core::JsonFloat(card.CompositeScore);
  const std::string path = (fs::path(traces) / "distilled_report.json").string();
  testing::PageSteps step(shell, reports);
  // A separate thread is needed because shell.Run holds this one until the window is closed.
  std::thread driver([&] {
    // Each way out of the driver must close the window, or Run would not return and the join would
    // not be reached.
    auto done = [&] { shell.Close(); };
    if (!shell.WaitPageLoaded(30s)) return done();
    // If the first step gets no answer the rest is skipped; the short list of answers then fails
    // the size check below.
    if (!step("location.hash = '#quality'",
              "deep('[data-testid=total-turns]')?.textContent ?? null", "2")) {
      return done();
    }
    step("", "deep('[data-testid=composite-score]')?.textContent ?? null", score);
    // Cells are joined with "|" and rows with " / ", so an extra workflow row would fail the
    // comparison as well.
    step("",
         "all(document, 'table.workflows tbody tr').map((r) => [...r.cells].map((c) => "
         "c.textContent.trim()).join('|')).join(' / ')",
         kWorkflowRow);
    picture("pilot-quality");
    // Setting a field's value from script fires no input event, so one is sent by hand before
    // Apply is clicked. The 20 lies outside the allowed 1 to 12.
    step(
        "const e = deep('#policy-json'); const p = JSON.parse(e.value); p.max_tool_rounds = 20;"
        "e.value = JSON.stringify(p, null, 2); e.dispatchEvent(new Event('input'));"
        "button('Apply').click()",
        "deep('[data-testid=policy-error]')?.textContent ?? null",
        "Tool rounds must be a whole number from 1 to 12.");
    step("", "deep('dd[data-row=\"Policy\"]')?.textContent ?? null",
         inForce.PolicyID + "@" + inForce.Version);
    step("const b = button('Export report'); b.scrollIntoView({ block: 'end' }); b.click()",
         "deep('[data-testid=export-path]')?.textContent ?? null", "Written to " + path);
    // The written path wraps below the button at the narrow size; the picture shows it.
    shell.EvaluateScript(testing::ActThenReport(
        "deep('[data-testid=export-path]')?.scrollIntoView({ block: 'end' })", "true", true));
    (void)reports.Next();
    picture("pilot-quality-exported");
    done();
  });
  auto outcome = shell.Run();
  // Joined before anything else: the checks below read what the driver wrote, and an assertion
  // that returned early with the thread unjoined would end the process.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // One entry for each step, in the order the driver takes them.
  const std::vector<core::Json> want = {
      "2",
      score,
      kWorkflowRow,
      "Tool rounds must be a whole number from 1 to 12.",
      inForce.PolicyID + "@" + inForce.Version,
      "Written to " + path,
  };
  ASSERT_EQ(step.seen.size(), want.size()) << "the page stopped answering";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(step.seen[i], want[i]) << "step " << i;
  // Asks the recorder itself, since the page's own row could be out of date.
  EXPECT_EQ(peer.ensureChatDojo().Policy(), inForce)
      << "a refused policy replaced the one in force";
  auto report = core::ReadFile(path);
  ASSERT_TRUE(report.ok()) << report.error().text();
  auto parsed = core::ParseJson(*report);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["scorecard"]["total_turns"], 2);
  EXPECT_EQ((*parsed)["common_workflows"].size(), 1u);
  // Just pictures saved without an error are in the list, so both must have succeeded.
  EXPECT_EQ(saved.size(), 2u);
}

TEST(LocalModeWindow, DISABLED_PilotQualityWide) { runScreen(1440, 920); }
// The smaller of the two sizes, where the export path wraps below its button.
TEST(LocalModeWindow, DISABLED_PilotQualityNarrow) { runScreen(900, 650); }

}  // namespace
}  // namespace tessaron::desktop

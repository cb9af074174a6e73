// The Connected sources panel in the real window with the real interface, under an X server:
// the running program's empty state first; then a scheduler configured from the test, with a
// scripted adapter and a manual clock, whose source appears and whose progress bar moves with
// each freshness event. With TESSARON_SCREENSHOT_DIR set, the screen is saved there at two
// stages (WEBKIT_DISABLE_COMPOSITING_MODE=1 makes the page's paint visible to a capture of the
// X screen).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "core/json.h"
#include "core/time.h"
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
using testing::Reports;

// Drives the real window from a second thread while the main thread runs its event loop. The
// driver steps a scheduler by hand, and after each step a script injected in the page waits for
// the expected reading and sends back what it saw. Those readings gather in order in one vector,
// which the main thread checks only after the window has closed and the driver is joined. Time
// comes from a manual clock that starts at this instant, so the ages of the scripted mails, and
// the percentages drawn from them, are the same on every run.
const core::Time kNow = core::FromUnixSeconds(1'797'674'400);  // 2026-12-19T10:00:00Z

// Accepts whatever it is given and stores nothing, so no step of the scheduler can fail on the
// index side and the bar depends on the adapter's pages alone.
class NullSink : public localingest::IndexSink {
 public:
  core::Result<localingest::UpsertStats> UpsertDocuments(
      const core::Context&, const std::vector<localingest::IngestDocument>& d) override {
    // The first figure is the size of the batch, so the caller sees every document as taken.
    return localingest::UpsertStats{static_cast<int64_t>(d.size()), 0};
  }
  core::Error ApplyTombstones(const core::Context&,
                              const std::vector<localingest::Tombstone>&) override {
    return {};
  }
};

// Pages handed out in order, live and backfill.
class ScriptedSource : public localingest::SourceAdapter {
 public:
  // The same id appears in the page's data-source selectors and in the calls that step the
  // scheduler; change them together.
  std::string SourceID() const override { return "work-mail"; }
  std::string Provider() const override { return "gmail"; }
  std::string CursorKind() const override { return "history_id"; }
  core::Result<localingest::PageResult> FetchLive(const core::Context&,
                                                  const localingest::LiveCursor&, int) override {
    // Cursor and limit are ignored: each call returns the same forty mails, spaced an hour apart
    // from kNow back to 39 hours before it.
    localingest::PageResult p;
    for (int i = 0; i < 40; ++i) {
      localingest::IngestDocument d;
      d.ExternalUID = "live-" + std::to_string(i);
      d.Kind = "mail";
      d.Title = "Weekly plan " + std::to_string(i);
      d.OccurredAt = kNow - std::chrono::hours(i);
      p.Documents.push_back(d);
    }
    p.NextCursor = "h-100";
    return p;
  }
  core::Result<localingest::PageResult> FetchBackfill(const core::Context&,
                                                      const localingest::BackfillCursor&,
                                                      core::Time, int) override {
    // Counted up before use, so the first page holds old-1, lies 366 days back and hands out the
    // cursor p-1.
    ++step_;
    localingest::PageResult p;
    localingest::IngestDocument d;
    d.ExternalUID = "old-" + std::to_string(step_);
    d.Kind = "mail";
    d.Title = "Archive " + std::to_string(step_);
    d.AttachmentCount = step_;
    d.OccurredAt = kNow - std::chrono::hours(24 * 366 * step_);  // a fifth of five years each
    p.Documents.push_back(d);
    p.NextCursor = "p-" + std::to_string(step_);
    // Pages 1 and 2 promise more and page 3 does not. That ends the backfill, although its mail is
    // only 1098 days old, about 60% of five years.
    p.HasMore = step_ < 3;
    return p;
  }

 private:
  int step_ = 0;
};

// Waits in the page until read() gives want (bounded), then reports what it read.
std::string waitAndReport(const std::string& read, const core::Json& want) {
  // Polls up to 400 times, 25 ms apart, so about ten seconds. Running out of tries is no error
  // here: the last reading is reported anyway, and the test's own checks show how it differs. Both
  // sides are compared as JSON text, so key order counts as well as values. The expression is
  // pasted in as code, and an exception in it becomes a string reading instead of ending the loop.
  return R"((async () => {
  const deep = (root, sel) => {
    const d = root.querySelector(sel);
    if (d) return d;
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot) { const f = deep(el.shadowRoot, sel); if (f) return f; }
    }
    return null;
  };
  const read = () => { try { return )" +
         read + R"(; } catch (e) { return String(e); } };
  const want = )" +
         core::WriteJsonOrNull(want) + R"(;
  let got = read();
  for (let i = 0; i < 400 && JSON.stringify(got) !== JSON.stringify(want); i++) {
    await new Promise((r) => setTimeout(r, 25));
    got = read();
  }
  window.tessaron.call("TestReport", got);
})();)";
}

// An element that is not there yet reads as null, so the poll goes on instead of throwing.
const char kReadEmpty[] = R"({
  heading: deep(document, '#sources-h')?.textContent ?? null,
  empty: deep(document, '.empty-text')?.textContent ?? null })";
// The progress is an attribute and therefore a string, which is why the expected values are "20"
// and "40" and not numbers.
const char kReadSource[] = R"({
  provider: deep(document, '[data-source="work-mail"] .provider')?.textContent ?? null,
  status: deep(document, '[data-source="work-mail"] .pill')?.textContent ?? null,
  progress: deep(document, '[data-source="work-mail"] [role=progressbar]')
      ?.getAttribute('aria-valuenow') ?? null })";

// The window test carries GoogleTest's DISABLED_ prefix, so an ordinary run passes over it; this
// one starts it in a child process with a time limit, where a hung window cannot stall the other
// tests.
TEST(AppWindow, ConnectedSourcesShowTheEmptyStateThenFollowAScheduler) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_ConnectedSourcesInWindow", home.work(),
                               std::chrono::seconds(120));
}

TEST(AppWindow, DISABLED_ConnectedSourcesInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  auto app = NewApp();
  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "connected-sources"), {});
  window::Shell shell(std::move(options));

  core::ManualClock clock(kNow);
  AppTestPeer peer(*app);
  std::vector<core::Json> seen;
  // Run() below holds the main thread until the window closes, so the steps need a thread of their
  // own. It captures the locals by reference and must be joined before they are read or destroyed.
  std::thread driver([&] {
    auto step = [&](const char* read, const core::Json& want) {
      shell.EvaluateScript(waitAndReport(read, want));
      // Each script sends one report when it ends and one Next() takes it, which keeps the
      // readings in the order of the steps.
      seen.push_back(reports.Next());
    };
    if (shell.WaitPageLoaded(30s)) {
      shell.EvaluateScript("location.hash = '#settings';");
      step(kReadEmpty,
           {{"heading", "Connected sources"},
            {"empty",
             "No connected sources. Files in your granted folders and harvested mail, meetings "
             "and chats are indexed directly."}});
      // The pictures wait 600 ms for the bar's transition, so they show what the page holds.
      (void)testing::Screenshot(shell, reports, "connected-sources-empty", {}, 600ms);

      localingest::SchedulerConfig config;
      config.Clock = &clock;
      // A constant draw makes anything the scheduler randomises come out the same on every run.
      config.RandFloat64 = [] { return 0.5; };
      auto& bridge = *peer.ingestStatus();
      // An error converts to true, so the source is registered only after Configure succeeded. If
      // either fails the steps are skipped, and the count of readings after the join gives it
      // away.
      if (!bridge.Configure(home.work().string(), "tenant", "ana", std::make_shared<NullSink>(),
                            config) &&
          !bridge.RegisterSource(std::make_shared<ScriptedSource>())) {
        step(kReadSource, {{"provider", "Gmail"}, {"status", "Synced"}, {"progress", "0"}});
        clock.Advance(30s);
        (void)bridge.SyncLiveNow(core::Context(), "work-mail");
        // Expected to read as before: the live mails do not move the bar, which follows the
        // backfill alone.
        step(kReadSource, {{"provider", "Gmail"}, {"status", "Synced"}, {"progress", "0"}});
        // Page 1 reaches back 366 of about 1826 days, 20.04%, and page 2 reaches 732 days, 40.08%.
        // Both say that more is to come, so the status is Backfilling.
        for (const char* want : {"20", "40"}) {
          clock.Advance(5s);
          (void)bridge.StepBackfillNow(core::Context(), "work-mail");
          step(kReadSource, {{"provider", "Gmail"}, {"status", "Backfilling"}, {"progress", want}});
        }
        (void)testing::Screenshot(shell, reports, "connected-sources-backfilling", {}, 600ms);
        clock.Advance(5s);
        (void)bridge.StepBackfillNow(core::Context(), "work-mail");
        // The third page has no successor, so the bar goes from 40 straight to 100 and the status
        // returns to Synced.
        step(kReadSource, {{"provider", "Gmail"}, {"status", "Synced"}, {"progress", "100"}});
      }
    }
    // Outside the condition on purpose: Run() must return even when the page never loaded, or the
    // join would never be reached.
    shell.Close();
  });
  auto outcome = shell.Run();
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  // One reading for the empty state, one after registration, one after the live sync and three for
  // the backfill pages. The indexing below relies on this count.
  ASSERT_EQ(seen.size(), 6u) << "the page stopped answering";
  EXPECT_EQ(seen[0]["empty"],
            "No connected sources. Files in your granted folders and harvested mail, meetings and "
            "chats are indexed directly.");
  EXPECT_EQ(seen[0]["heading"], "Connected sources");
  // seen[0] is the empty state, so reading i is compared with entry i - 1: seen[3], after the
  // first backfill page, must be "20".
  const char* progress[] = {"0", "0", "20", "40", "100"};
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["provider"], "Gmail") << i;
    EXPECT_EQ(seen[i]["progress"], progress[i - 1]) << "event " << i << ": " << seen[i];
  }
  EXPECT_EQ(seen[5]["status"], "Synced");
}

}  // namespace
}  // namespace tessaron::desktop

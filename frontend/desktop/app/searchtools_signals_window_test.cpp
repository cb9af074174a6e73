// The Search screen in the real window over harvested signals: an e-mail and a meeting transcript
// are indexed through App's signal indexing (the identity verified with the fake backend's
// WhoAmI), an attachment of that e-mail is written beside it, and the typed question lists the
// e-mail; opening it shows its text and its attachment, and the search dojo's trace holds the
// search and the opening with its rank. The screen is saved as a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/app/window_test_support.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "testing/required.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Reports;

// Indexes the signals and the attachment: "" when all went in, else what failed.
std::string seed(App& app, AppTestPeer& peer) {
  const core::Context bg = core::Context::Background();
  localengine::BrowserSignals b;
  localengine::EmailSignal mail;
  mail.Provider = "outlook";
  mail.Subject = "Lisbon pricing review";
  mail.Sender = "Dana Whitfield <dana@example.com>";
  mail.Recipients = {"ann@example.com"};
  mail.Snippet = "The new pricing for the Lisbon launch is in the attached sheet.";
  mail.ReceivedAt = *core::ParseRFC3339("2026-03-02T09:00:00Z");
  b.Emails = {mail};
  localengine::MeetingSignal call;
  call.Provider = "zoom";
  call.Title = "Launch sync";
  call.Participants = {"Dana Whitfield", "Ann"};
  call.Transcript = "Dana walked through the Lisbon pricing and the launch dates.";
  call.RecordedAt = *core::ParseRFC3339("2026-03-03T15:00:00Z");
  b.Meetings = {call};
  // The count covers both lists: one e-mail and one meeting make 2, and another number ends the
  // seeding with that number as the reason.
  const int64_t n = app.indexSignalsIntoLocalSearchAndRadar(bg, "browser", "", b);
  if (n != 2) return "indexed " + std::to_string(n);

  // The tenant, subject and ACL epoch from here go into the query and the opening, and the
  // attachment carries the same tenant and owner, so it lands in the index that holds the e-mail.
  auto id = peer.ensureLocalSearchReady(bg);
  if (!id.ok()) return "ready: " + id.error().text();
  localsearch::QueryRequest q;
  q.Query = "Lisbon pricing review";
  // The transcript also speaks of the Lisbon pricing; the filter keeps the meeting out, so the
  // first hit's DocID can serve as the attachment's parent.
  q.SourceTypes = {"email"};
  auto found = peer.localSearchBridge()->Query(bg, id->tenant, id->subject, id->aclEpoch, q);
  if (!found.ok() || !found->Hits || found->Hits->empty()) return "the e-mail is not found";
  const std::string mailID = (*found->Hits)[0].DocID;
  auto pair = peer.localSearchBridge()->EnsureOpen(bg, id->tenant, id->subject, id->aclEpoch);
  if (!pair.ok()) return "open: " + pair.error().text();
  localsearch::UpsertItem att;
  // Both this ID and ParentDocID derive from the e-mail's DocID, which is why the e-mail must be
  // indexed and found first.
  att.Document.ID = mailID + "-att-1";
  att.Document.SourceID = "mail:outlook";
  att.Document.DocKind = "attachment";
  att.Document.ParentDocID = mailID;
  att.Document.FileName = "lisbon-prices.csv";
  att.Document.Title = "lisbon-prices.csv";
  att.Document.OccurredAt = mail.ReceivedAt;
  att.Document.TenantID = id->tenant;
  att.Document.OwnerSubjectID = id->subject;
  att.Document.VisibilityScope = "private";
  localsearch::ChunkRecord c;
  c.ID = att.Document.ID + "#0";
  c.Body = "Plan,Price\nStarter,12\nTeam,40";
  att.Chunks = {c};
  if (core::Error err = pair->store->UpsertBatch(bg, {att})) return "attachment: " + err.text();
  return "";
}

// Runs the window test below in a child process, with the temporary home's work folder and a limit
// of 120 seconds. Without a display there is nothing to open the window on.
TEST(AppWindow, SearchScreenOverHarvestedSignals) {
  if (!testing::HaveDisplay()) TESSARON_SKIP_UNLESS_CI("no display");
  testing::TempHome home;
  testing::ExpectPassesInChild("AppWindow.DISABLED_SearchScreenOverSignalsInWindow", home.work(),
                               std::chrono::seconds(120));
}

// The DISABLED_ prefix keeps GoogleTest from running this in a plain run; the test above starts it
// by its full name, so renaming it means changing the string there too.
TEST(AppWindow, DISABLED_SearchScreenOverSignalsInWindow) {
  testing::TempHome home;
  home.Set("TESSARON_API_ADDR", "127.0.0.1:2");
  const fs::path traces = home.work() / "dojo";
  home.Set("TESSARON_SEARCH_DOJO_TRACE_DIR", traces.string());
  testing::SignedInApp signedIn("client-search-signals");
  ASSERT_FALSE(signedIn.Start());
  auto& app = signedIn.app;

  window::Bindings bindings;
  registerOperations(*app, bindings);
  Reports reports;
  reports.Bind(bindings);
  auto options = desktopWindowOptions(*app, bindings, embeddedInterfaceAssets(),
                                      singleInstanceID("test", "search-signals"), {});
  window::Shell shell(std::move(options));

  testing::PageSteps step(shell, reports);
  std::vector<core::Json>& seen = step.seen;
  // An empty string means success, so the start value has to be something else: if the page does
  // not load, the assertion below shows "not run".
  std::string seeded = "not run", picture;
  // shell.Run() holds the test's own thread until the window closes, so the page is driven from a
  // second one. Each way out of this lambda closes the shell; without that Run() would not return
  // and the join would not be reached.
  std::thread driver([&] {
    if (!shell.WaitPageLoaded(30s) || !step("", "deep('tess-account') !== null", true)) {
      shell.Close();
      return;
    }
    seeded = seed(*app, *signedIn.peer);
    if (!seeded.empty()) {
      shell.Close();
      return;
    }
    step("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true}))",
         "deep('tess-search')?.shadowRoot.activeElement?.getAttribute('type') ?? null", "search");
    // Setting value from a script fires no input event, so one is sent by hand for the screen to
    // notice the text.
    step(
        "const box = deep('tess-search').shadowRoot.querySelector('input[type=search]');"
        "box.value = 'lisbon pricing review'; box.dispatchEvent(new Event('input'))",
        "deep('li[role=option] .title')?.textContent ?? null", "Lisbon pricing review");
    // The words looked for come from the e-mail's Snippet, so a match shows that the opened panel
    // holds the message's text and not just its title.
    step("deep('li[role=option]').click()",
         "deep('tess-hit-panel')?.shadowRoot.querySelector('.chunks')?.textContent.includes("
         "'attached sheet') ?? null",
         true);
    step("",
         "deep('tess-hit-panel')?.shadowRoot.querySelector('.link.attachment')?.textContent.trim() "
         "?? null",
         "lisbon-prices.csv");
    picture =
        testing::Screenshot(shell, reports, "search-signals", fs::current_path() / "screenshots");
    shell.Close();
  });
  auto outcome = shell.Run();
  // Joined before the checks, because the driver writes seeded, seen and picture without a lock.
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();

  ASSERT_EQ(seeded, "");
  // One answer for each step: account shown, search box focused, result listed, text opened,
  // attachment listed. The checks below use indexes 2 to 4 of these.
  ASSERT_EQ(seen.size(), 5u) << "the page stopped answering";
  EXPECT_EQ(seen[2], "Lisbon pricing review");
  EXPECT_EQ(seen[3], true);
  EXPECT_EQ(seen[4], "lisbon-prices.csv");

  // The dojo's trace: the typed search (with hits) and the opening of the first result.
  auto text = core::ReadFileBounded(traces / "search_episodes.jsonl", 1 << 20);
  ASSERT_TRUE(text.ok()) << text.error().text();
  bool searched = false, opened = false;
  for (std::string_view line : core::Split(*text, '\n')) {
    auto e = core::ParseJson(line);
    if (!e.ok()) continue;
    if (!(*e)["receipt_opened"].get<bool>() && (*e)["hit_count"].get<int64_t>() > 0)
      searched = true;
    // Ranks count from 1 here: the clicked result was the first in the list.
    if ((*e)["receipt_opened"].get<bool>() && (*e)["clicked_rank"] == 1 &&
        (*e)["source_scope"] == "email") {
      opened = true;
    }
  }
  EXPECT_TRUE(searched) << *text;
  EXPECT_TRUE(opened) << *text;
  EXPECT_FALSE(picture.empty()) << "no screenshot was taken";
  std::cout << "screenshot: " << picture << "\n";
}

}  // namespace
}  // namespace tessaron::desktop

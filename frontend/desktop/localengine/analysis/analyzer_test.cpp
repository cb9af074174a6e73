/*
 * Runs the whole analysis on small hand-built inputs and checks what a caller relies on: the run
 * id, the order of the progress reports, the thread count, where a cancelled run stops, and what a
 * model answer replaces. Four cases go through AnalyzeWithOptions and record the reports in a
 * callback. The last one calls analyzeWithModelStep with hand-written steps, which fixes the
 * model's answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/desktop/localengine/analysis/internal.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::localengine {
namespace {

namespace fs = std::filesystem;

// The callback from fn() keeps a pointer to this object, so a Seen must stay in place until the
// run returns. It needs no lock, since reports come on the analysis' own thread.
struct Seen {
  std::vector<std::string> stages;
  std::vector<int64_t> threads;
  AnalyzeProgressFunc fn() {
    return [this](std::string_view stage, std::string_view, int64_t n) {
      stages.emplace_back(stage);
      threads.push_back(n);
    };
  }
};

// One mail and one chat that must both survive sanitising: the expected thread count of 2 rests on
// them.
BrowserSignals WorkThreads() {
  BrowserSignals s;
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Dana Ortiz <dana@acme.example>";
  e.Subject = "PO 4417 overdue";
  e.Snippet = "Can you confirm the delivery date for PO 4417?";
  s.Emails.push_back(e);
  ChatSignal c;
  c.Provider = "slack";
  c.Channel = "#ops";
  c.Sender = "Lee";
  c.Text = "Who owns the vendor tracker update this week?";
  s.Chats.push_back(c);
  return s;
}

TEST(AnalyzeWithOptions, EmptyInputsGiveTheDefaultProfile) {
  Seen seen;
  auto got = AnalyzeWithOptions({}, "", {}, {}, {}, seen.fn());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->RunID.rfind("eng_", 0), 0u);
  // The search starts past the prefix: a generated id is "eng_" and milliseconds alone, with no
  // second underscore as in "eng_5_9".
  EXPECT_EQ(got->RunID.find('_', 4), std::string::npos);
  EXPECT_EQ(got->Profile.RoleLabel, "Business Operations");
  EXPECT_EQ(got->Profile.Summary,
            "Ready to learn your Business Operations workspace for event-driven workflows and "
            "reply drafts.");
  EXPECT_TRUE(got->Signals.empty());
  EXPECT_TRUE(got->InboxApprovalItems.empty());
  // Equal because the analysis reads the clock once for both the profile and the brief.
  EXPECT_EQ(got->ReadyAt, got->Profile.GeneratedAt);
  EXPECT_EQ(seen.stages, (std::vector<std::string>{"schemas", "messages", "synthesizing"}));
}

// Sanitising drops the promotional mail before the count, and meetings are left out of it: 1 mail
// + 1 chat = 2. The count is taken once, so the three reports carry the same number.
TEST(AnalyzeWithOptions, ThreadCountIsSanitisedMailAndChatOnly) {
  Seen seen;
  BrowserSignals s = WorkThreads();
  EmailSignal promo;
  promo.Provider = "gmail";
  promo.Sender = "no-reply@deals.example";
  promo.Subject = "50% off — unsubscribe any time";
  s.Emails.push_back(promo);
  MeetingSignal m;
  m.Provider = "zoom";
  m.Title = "Vendor sync";
  m.Transcript = "We went through the overdue purchase orders.";
  s.Meetings.push_back(m);
  auto got = AnalyzeWithOptions({}, "eng_5_9", {}, s, {}, seen.fn());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->RunID, "eng_5_9");
  EXPECT_EQ(seen.threads, (std::vector<int64_t>{2, 2, 2}));
}

TEST(AnalyzeWithOptions, AnEndedContextGivesAZeroBriefAndNoReport) {
  Seen seen;
  auto [ctx, cancel] = core::Context::WithCancel({});
  // Cancelled before the run starts, so the first check, which comes ahead of the "schemas"
  // report, already returns the error.
  cancel();
  auto got = AnalyzeWithOptions(ctx, "eng_1_1", {}, WorkThreads(), {}, seen.fn());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(core::Is(got.error(), core::ErrCanceled));
  EXPECT_TRUE(seen.stages.empty());
}

TEST(AnalyzeWithOptions, EndedWhileSheetsAreReadReportsSchemasOnly) {
  tessaron::testing::TempHome home;
  // The file really exists, so the run has a sheet to read after its first report.
  fs::path sheet = home.work() / "tracker.csv";
  std::ofstream(sheet) << "PO,Vendor,Status\n4417,Acme,Overdue\n";
  localfs::ScanResult scan;
  scan.Roots = {home.work().string()};
  localfs::FileEntry entry;
  entry.Path = sheet.string();
  entry.Name = "tracker.csv";
  entry.Ext = ".csv";
  entry.IsSpreadsheet = true;
  entry.Size = 40;
  scan.Spreadsheets.push_back(entry);

  auto [ctx, cancel] = core::Context::WithCancel({});
  std::vector<std::string> stages;
  // The init-capture is needed because a C++17 lambda cannot capture a structured binding by name.
  auto got =
      AnalyzeWithOptions(ctx, "eng_1_2", scan, {}, {},
                         [&, cancel = cancel](std::string_view stage, std::string_view, int64_t) {
                           stages.emplace_back(stage);
                           // The report is a plain call inside the run, so the context has ended
                           // before the next stage starts, and the check ahead of "messages" stops
                           // the run.
                           if (stage == "schemas") cancel();  // ends while the sheets are read
                         });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(stages, std::vector<std::string>{"schemas"});
}

TEST(AnalyzeWithOptions, AUsedModelStepReplacesProfileAndProposals) {
  ModelStepFunc used = [](const ModelStepInputs& in) {
    ModelStepResult r;
    // Starting from the rule-based profile keeps its GeneratedAt, on which the ReadyAt comparison
    // below depends.
    r.profile = in.profile;
    r.profile.RoleLabel = "Procurement Lead";
    r.profile.GeneratedByLLM = true;
    r.profile.Model = "test-model";
    WorkProposal p;
    p.ID = "prop_recurring_task_000000000001";
    p.Kind = "recurring_task";
    p.Title = "Chase overdue POs";
    r.proposals = {p};
    InboxApprovalItem item;
    item.ID = "inbox_1";
    item.Kind = "inbound_reply";
    item.Title = "Reply to Dana";
    r.inbox = {item};
    r.used = true;
    return r;
  };
  // Fills in a role and an inbox item but leaves used unset, so neither may reach the brief.
  ModelStepFunc unused = [](const ModelStepInputs&) {
    ModelStepResult r;
    r.profile.RoleLabel = "ignored";
    r.inbox.push_back({});
    return r;
  };
  // A null progress function is allowed; the run then reports nothing.
  auto withModel = analyzeWithModelStep({}, "eng_1_3", {}, WorkThreads(), {}, nullptr, used);
  auto without = analyzeWithModelStep({}, "eng_1_4", {}, WorkThreads(), {}, nullptr, unused);
  ASSERT_TRUE(withModel.ok());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(withModel->Profile.RoleLabel, "Procurement Lead");
  EXPECT_EQ(withModel->Profile.Model, "test-model");
  EXPECT_EQ(withModel->ReadyAt, withModel->Profile.GeneratedAt);
  // The model's list takes the place of the rule-based proposals and is not merged with them,
  // hence exactly one.
  ASSERT_EQ(withModel->Proposals.size(), 1u);
  EXPECT_EQ(withModel->Proposals[0].Title, "Chase overdue POs");
  ASSERT_EQ(withModel->InboxApprovalItems.size(), 1u);
  EXPECT_NE(without->Profile.RoleLabel, "ignored");
  EXPECT_TRUE(without->InboxApprovalItems.empty());
}

}  // namespace
}  // namespace tessaron::localengine

/*
 * Checks how a model's answer is held to the evidence of one run. All tests but the last build a
 * RunEvidence, shape an answer with Prop and Answer, pass it through Ground and compare the
 * grounded result with literals. The fixture is the same each time, so a changed expectation comes
 * from the answer or from the withRules flag. Expected values lean on the order of the evidence:
 * the first workbook, the signal letters and the position of a proposal in the answer all show up
 * in results. The last test calls the vocabulary and metric helpers directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {
namespace {

constexpr const char* kPipeline = "/home/u/Reports/Q3_Sales_Pipeline_FINAL.xlsx";
constexpr const char* kInvoices = "/home/u/Finance/Vendor_Invoices.xlsx";

// A run's evidence: a scan with real file names, two peeked workbooks, five signals, a harness.
struct RunEvidence {
  localfs::ScanResult scan;
  // Owns the workbooks that sheets points at. Each sits in its own allocation, so its address
  // stays good while this vector grows.
  std::vector<std::unique_ptr<SheetIntel>> owned;
  std::vector<const SheetIntel*> sheets;
  BrowserSignals signals;
  std::vector<ExtractedSignal> behavioural;
  JobProfile profile;
  std::vector<WorkProposal> rules;
  CompanyHarness company;

  RunEvidence() {
    // The last path is in the scan on purpose: FilesAreTheRunsOwn needs a file that was found and
    // is still refused for where it lies.
    for (const char* p : {kPipeline, kInvoices, "/home/u/Ops/Headcount Plan.csv",
                          "/home/u/.ssh/Secret Ledger.xlsx"}) {
      localfs::FileEntry f;
      f.Path = p;
      f.Name = pathBaseName(p);
      scan.Spreadsheets.push_back(f);
    }
    // Present in the scan but marked cloud-only, so that naming its exact path still yields no
    // primary file.
    localfs::FileEntry cloud;
    cloud.Path = "/home/u/Drive/Budget Forecast.xlsx";
    cloud.CloudOnly = true;
    scan.Spreadsheets.push_back(cloud);
    localfs::DashboardCandidate c;
    c.PrimaryFile = kPipeline;
    scan.Suggestions.push_back(c);
    // Order counts: the pipeline workbook must stay first, because LiveDashboardRules expects a
    // dashboard without a file to receive it.
    for (const char* p : {kPipeline, kInvoices}) {
      auto s = std::make_unique<SheetIntel>();
      s->FilePath = p;
      s->FileName = pathBaseName(p);
      // The raw pointer is taken before the move below, which empties s but leaves the object
      // where it is.
      sheets.push_back(s.get());
      owned.push_back(std::move(s));
    }
    // One kind for each turn of the loop below; the bound of 5 has to change together with this
    // list.
    const char* kinds[] = {"social_pressure", "toil_complaint", "routine_chain", "spoken_sop",
                           "toil_complaint"};
    for (int i = 0; i < 5; ++i) {
      ExtractedSignal s;
      // Gives sig_a to sig_e: i = 2 makes 'a' + 2 = 'c', hence sig_c, the id that
      // ReceiptsMetricsAndQuestions cites.
      s.ID = "sig_" + std::string(1, static_cast<char>('a' + i));
      s.SignalKind = kinds[i];
      s.SourceKind = "email";
      s.Provider = "gmail";
      s.Title = "Invoice follow-up " + std::to_string(i);
      s.VerbatimQuote = "can you resend the vendor invoice totals every Friday";
      s.Confidence = 0.8;
      behavioural.push_back(s);
    }
    profile.RoleLabel = "Analyst";
    profile.TopTools = {"Excel"};
    // The rule-based board, passed on only when Ground is called with withRules set. Its title is
    // what shows in the results when it joins the model's proposals.
    WorkProposal dash;
    dash.ID = "prop_live_dashboard_rule";
    dash.Kind = "live_dashboard";
    dash.Title = "Pipeline board";
    dash.PrimaryFile = kPipeline;
    rules.push_back(dash);
    // Filled by position, and several neighbours are plain strings, so a reordered LocalRepoInfo
    // would still compile with the values in the wrong members.
    company.LocalRepos = {{"billing-api",
                           "/home/u/code/billing-api",
                           "main",
                           "staging",
                           {"main", "staging"},
                           {},
                           {},
                           {}}};
  }

  // Without withRules the rule proposals are an empty list, so each result stems from the model's
  // answer alone. kNone is a named static so that both branches are lvalues of one type and no
  // vector is copied.
  GroundedSynthesis Ground(const LLMSynthResponse& a, bool withRules = false) const {
    static const std::vector<WorkProposal> kNone;
    return validateAndGroundLLMOutput(a, scan, sheets, signals, behavioural, profile,
                                      withRules ? rules : kNone, "model-x", &company);
  }
};

// The summary is filled because a proposal without one is refused; tests that want a refusal blank
// it themselves.
LLMSynthProposal Prop(std::string title, std::string kind = "recurring_task") {
  LLMSynthProposal p;
  p.Kind = std::move(kind);
  p.Title = std::move(title);
  p.Summary = "Reconcile vendor invoice totals against the ledger.";
  return p;
}

// Both profile strings are needed for a passing baseline: a summary that comes out blank sinks the
// whole answer, and the first string serves as source label for proposals without a file.
LLMSynthResponse Answer(std::vector<LLMSynthProposal> proposals) {
  LLMSynthResponse a;
  a.Profile = {"Finance operations analyst", "Owns the invoice close."};
  a.Proposals = std::move(proposals);
  return a;
}

// Keeps the order of the result, so comparing titles also checks order and count.
std::vector<std::string> Titles(const GroundedSynthesis& g) {
  std::vector<std::string> out;
  for (const auto& p : g.Proposals) out.push_back(p.Title);
  return out;
}

TEST(Grounding, AcceptsTwoToFourAndRejectsWhole) {
  RunEvidence run;
  auto five = Answer({Prop("Close checklist"), Prop("Vendor chase"), Prop("Ledger tie-out"),
                      Prop("Accrual review"), Prop("Fifth task")});
  InboxApprovalItem reply;
  reply.Kind = "reply";
  reply.Title = "Answer Dana";
  reply.ScopeOrDraft = "Hi Dana, totals attached.";
  five.InboxApprovalItems = {reply};
  auto g = run.Ground(five);
  ASSERT_TRUE(g.Accepted);
  EXPECT_EQ(Titles(g), (std::vector<std::string>{"Close checklist", "Vendor chase",
                                                 "Ledger tie-out", "Accrual review"}));
  // The third and fourth proposals score 94 and 92, two points apart.
  EXPECT_EQ(g.Proposals[2].Score, 94);
  EXPECT_EQ(g.Proposals[3].Score, 92);
  // Compares doubles exactly, so the confidence must be the very value of the literal 0.94 and not
  // merely close to it.
  EXPECT_EQ(g.Proposals[0].Confidence, 0.94);
  EXPECT_EQ(g.Proposals[0].Cadence, "weekly");
  EXPECT_EQ(g.InboxItems.size(), 1u);
  EXPECT_EQ(g.Profile.Model, "model-x");
  EXPECT_TRUE(g.Profile.GeneratedByLLM);
  // The tools are the run's own; Answer supplies only the two profile strings.
  EXPECT_EQ(g.Profile.TopTools, run.profile.TopTools);

  // One acceptable proposal: the whole answer goes, its good inbox item with it.
  auto one = five;
  // The second title repeats the first in another case and the third is a digest, which leaves one
  // proposal, below the minimum of two.
  one.Proposals = {Prop("Close checklist"), Prop("CLOSE CHECKLIST"),
                   Prop("Daily digest", "digest")};
  g = run.Ground(one);
  EXPECT_FALSE(g.Accepted);
  EXPECT_TRUE(g.Proposals.empty());
  EXPECT_TRUE(g.InboxItems.empty());

  // The summary is not empty as written, but holds only a cell reference that cleaning removes.
  // The proposals are still good, so the refusal rests on the profile alone.
  auto blank = five;
  blank.Profile.Summary = " (Sheet1!A1) ";
  EXPECT_FALSE(run.Ground(blank).Accepted);
}

// The first "Vendor chase" falls for its empty summary and must not block the second. The last
// entry does fall as a duplicate, since its title was already accepted in another case.
TEST(Grounding, RefusedTitleDoesNotReserveIt) {
  RunEvidence run;
  auto empty = Prop("Vendor chase");
  empty.Summary = "";
  auto g = run.Ground(
      Answer({Prop("Close checklist"), empty, Prop("Vendor chase"), Prop("close checklist")}));
  ASSERT_TRUE(g.Accepted);
  EXPECT_EQ(Titles(g), (std::vector<std::string>{"Close checklist", "Vendor chase"}));
  // The score follows the place in the model's list: this proposal is second in the result but was
  // third in the answer, and 94 is the third place's score.
  EXPECT_EQ(g.Proposals[1].Score, 94);
}

TEST(Grounding, FilesAreTheRunsOwn) {
  RunEvidence run;
  // Both the title suffix and the short kind are rewritten: the result carries "Pipeline board"
  // and live_dashboard.
  auto dash = Prop("Pipeline board — Live Dashboard", "dashboard");
  // Differs from the scanned path in slashes and case only; the result must carry the scan's
  // spelling.
  dash.PrimaryFile = "\\HOME\\u\\reports\\q3_sales_pipeline_final.XLSX";
  auto byTitle = Prop("Invoice chase");
  // No such file was scanned, so the workbook has to be found through the words "vendor invoices"
  // in the summary.
  byTitle.PrimaryFile = "/nowhere/made_up.xlsx";
  byTitle.Summary = "Chase the open rows of the vendor invoices workbook.";
  auto denied = Prop("Ledger check");
  denied.PrimaryFile = "/home/u/.ssh/Secret Ledger.xlsx";
  auto cloud = Prop("Budget check");
  cloud.PrimaryFile = "/home/u/Drive/Budget Forecast.xlsx";
  auto g = run.Ground(Answer({dash, byTitle, denied, cloud}));
  ASSERT_TRUE(g.Accepted);
  ASSERT_EQ(g.Proposals.size(), 4u);
  EXPECT_EQ(g.Proposals[0].Title, "Pipeline board");
  EXPECT_EQ(g.Proposals[0].Kind, "live_dashboard");
  EXPECT_EQ(g.Proposals[0].PrimaryFile, kPipeline);
  EXPECT_EQ(g.Proposals[0].Cadence, "live");
  // The id is built from the cleaned title and the scan's path, not from the strings the model
  // wrote.
  EXPECT_EQ(
      g.Proposals[0].ID,
      stableProposalID("live_dashboard", std::string("llm|0|") + kPipeline + "|Pipeline board"));
  EXPECT_EQ(g.Proposals[1].PrimaryFile, kInvoices);
  // The label is the file name without extension and with the underscore as a space.
  EXPECT_EQ(g.Proposals[1].SourceLabel, "Vendor Invoices");
  EXPECT_EQ(g.Proposals[2].PrimaryFile, "");
  // With no file the label falls back to the role in the model's answer, not to the run's
  // "Analyst".
  EXPECT_EQ(g.Proposals[2].SourceLabel, "Finance operations analyst");
  EXPECT_EQ(g.Proposals[3].PrimaryFile, "");
}

TEST(Grounding, LiveDashboardRules) {
  RunEvidence run;
  // Two dashboards without files: the first takes the first peeked workbook.
  auto g = run.Ground(Answer({Prop("Board one", "live_dashboard"), Prop("Board two", "dashboard")}),
                      true);
  ASSERT_TRUE(g.Accepted);
  // Still two although rules are on: a board in the answer keeps the rule-based one out.
  ASSERT_EQ(g.Proposals.size(), 2u);
  EXPECT_EQ(g.Proposals[0].Kind, "live_dashboard");
  EXPECT_EQ(g.Proposals[0].PrimaryFile, kPipeline);
  // Only one board survives; the second dashboard is turned into an ordinary task and gets no
  // workbook.
  EXPECT_EQ(g.Proposals[1].Kind, "recurring_task");
  EXPECT_EQ(g.Proposals[1].PrimaryFile, "");

  // No dashboard among four: the rule-based one takes the fourth place; among two it is added.
  g = run.Ground(
      Answer({Prop("A task one"), Prop("A task two"), Prop("A task three"), Prop("A task four")}),
      true);
  EXPECT_EQ(Titles(g), (std::vector<std::string>{"A task one", "A task two", "A task three",
                                                 "Pipeline board"}));
  g = run.Ground(Answer({Prop("A task one"), Prop("A task two")}), true);
  EXPECT_EQ(g.Proposals.size(), 3u);
}

TEST(Grounding, ReceiptsMetricsAndQuestions) {
  RunEvidence run;
  auto p = Prop("Invoice tracker");
  p.PrimaryFile = "Vendor_Invoices.xlsx";
  // The first receipt becomes a file receipt located at the grounded workbook, the empty one is
  // dropped, and the third borrows the source label as its title.
  p.Receipts = {{"spreadsheet", "Open rows", "somewhere", "12 open"},
                {"email", "", "", ""},
                {"meeting", "", "Standup", "Dana asked"}};
  // "0" is dropped while "0%" stays, the one-letter label X is dropped, and "More" is the fourth
  // good metric, past the limit of three.
  p.Metrics = {{"Open", "0"},   {"Late", "0%"}, {"X", "12"},
               {"Total", "$1"}, {"Rows", "14"}, {"More", "9"}};
  OpenSlot shortQ{"", "", "", false, "Who?", "", "", {}, {}};
  // The default and the sole option differ only in case, so they fold into one choice and a
  // second, asking in Work Chat, is added.
  OpenSlot oneOption{"",     "recipient", "",       true, "Who receives the chase e-mail?",
                     "Dana", "",          {"dana"}, {}};
  OpenSlot oddKind{
      "q", "weird", "odd", false, "Which threshold counts as late?", "", "", {"7 days", "14 days"},
      {}};
  p.OpenSlots = {shortQ, oneOption, oddKind};
  // Matches none of sig_a to sig_e.
  p.CitedSignalIDs = {"sig_unknown"};
  auto q = Prop("Ledger tie-out");
  // The spaces check that cited ids are trimmed before they are looked up.
  q.CitedSignalIDs = {" sig_c "};
  auto g = run.Ground(Answer({p, q}));
  ASSERT_TRUE(g.Accepted);
  const WorkProposal& w = g.Proposals[0];
  EXPECT_EQ(w.PrimaryFile, kInvoices);
  ASSERT_EQ(w.Receipts.size(), 2u);
  EXPECT_EQ(w.Receipts[0].Kind, "file");
  EXPECT_EQ(w.Receipts[0].Location, kInvoices);
  EXPECT_EQ(w.Receipts[1].Kind, "meeting");
  EXPECT_EQ(w.Receipts[1].Title, w.SourceLabel);
  EXPECT_EQ(w.Receipts[1].Location, "Standup");
  ASSERT_EQ(w.Metrics.size(), 3u);
  EXPECT_EQ(w.Metrics[0].Value, "0%");
  EXPECT_EQ(w.Metrics[1].Label, "Total");
  EXPECT_EQ(w.Metrics[2].Label, "Rows");
  // ASSERT rather than EXPECT, because the lines below dereference the optional and index its
  // slots.
  ASSERT_TRUE(w.Spec.has_value());
  ASSERT_EQ(w.Spec->OpenSlots.size(), 2u);
  // The number counts the model's list, not the kept one: the too short "Who?" was first, so this
  // question stays second.
  EXPECT_EQ(w.Spec->OpenSlots[0].ID, "slot-2");
  EXPECT_EQ(w.Spec->OpenSlots[0].Status, "open");
  EXPECT_EQ(w.Spec->OpenSlots[0].Options,
            (std::vector<std::string>{"Dana", "Ask me in Work Chat"}));
  EXPECT_EQ(w.Spec->OpenSlots[1].Kind, "rule_threshold");
  EXPECT_EQ(w.Spec->OpenSlots[1].Status, "assumed");
  // No default was given, so the first option becomes the assumed answer.
  EXPECT_EQ(w.Spec->OpenSlots[1].DefaultValue, "7 days");
  EXPECT_EQ(w.Spec->Maturity, "draft");
  // No cited id known: the specification draws on every signal; a known one narrows it.
  EXPECT_FALSE(w.Spec->SignalReceipts.empty());
  EXPECT_EQ(w.Spec->OpenSlots[0].EvidenceIDs.size(), w.Spec->SignalReceipts.size());
  ASSERT_TRUE(g.Proposals[1].Spec.has_value());
  ASSERT_EQ(g.Proposals[1].Spec->SignalReceipts.size(), 1u);
  EXPECT_EQ(g.Proposals[1].Spec->SignalReceipts[0].ID, "sig_c");
  // Without model receipts one is made from the file or, lacking one, the source label.
  EXPECT_EQ(g.Proposals[1].Receipts.size(), 1u);
  EXPECT_EQ(g.Proposals[1].Receipts[0].Kind, "email");
}

// Kinds are trimmed, lower-cased and mapped from aliases. A known artifact wins over the kind, as
// the first case shows; an empty or unknown one is derived from the kind, with action_item_draft
// when the kind is unknown too.
TEST(Grounding, Vocabularies) {
  EXPECT_EQ(normalizeProposalKind(" Digest "), "scheduled_brief");
  EXPECT_EQ(normalizeProposalKind("inbox_watch"), "reply_watch");
  EXPECT_EQ(normalizeProposalKind(""), "recurring_task");
  EXPECT_EQ(normalizeOutputArtifact("codebase_ticket_pr_to_staging", "reply"),
            "codebase_ticket_pr_to_staging");
  EXPECT_EQ(normalizeOutputArtifact("", "reply"), "reply_draft");
  EXPECT_EQ(normalizeOutputArtifact("chart", "dashboard"), "live_dashboard");
  EXPECT_EQ(normalizeOutputArtifact("chart", "whatever"), "action_item_draft");
  // The second argument is the limit, so 0 leaves nothing even of a filled metric.
  EXPECT_TRUE(filterCleanProposalMetrics({{"Open", "3"}}, 0).empty());
}

}  // namespace
}  // namespace tessaron::localengine

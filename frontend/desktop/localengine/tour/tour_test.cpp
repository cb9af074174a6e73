/*
 * Builds tours from hand-made mail, sheet, chat and meeting data and checks whether a tour exists,
 * which samples and reason it holds and what text it shows. Small helpers make the inputs, and
 * Tour calls the assembly with everything but signals and sheets left empty. The broad test puts
 * overlong, secret and path-like text into the sources, then sends the resulting texts through
 * EachText to compare them with their limits and the unsafe-text checks. The last test goes
 * through AnalyzeWithOptions to see that the tour arrives in its result.
 */
#include "frontend/desktop/localengine/tour/tour.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/analysis.h"
#include "frontend/desktop/localengine/tour/internal.h"
#include "frontend/desktop/localengine/tour/test_support.h"

namespace tessaron::localengine {
namespace {

// An unreplied mail from one fixed sender. A test that needs a sent mail starts from this and must
// also clear IsUnreplied, as the scenario with the sent mail does below.
EmailSignal Received(std::string subject, std::string snippet) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Ben Ortiz <ben@corp.io>";
  e.Subject = std::move(subject);
  e.Snippet = std::move(snippet);
  e.IsUnreplied = true;
  return e;
}

// One KPI and no table or series: AbsenceAndReasons relies on this being enough for a spreadsheet
// sample.
SheetIntel Revenue() {
  SheetIntel s;
  s.FileName = "q3_revenue.xlsx";
  s.FilePath = "/w/q3_revenue.xlsx";
  localwatch::KPICard k;
  k.Label = "Revenue";
  k.Value = "$12,500";
  s.Snapshot.KPIs = std::vector<localwatch::KPICard>{k};
  return s;
}

// The grounding index is left at its default of null, so these tours are built without any index
// to consult.
std::optional<TourPersonalization> Tour(const BrowserSignals& signals,
                                        const std::vector<const SheetIntel*>& sheets = {}) {
  return buildTourPersonalization(sheets, nullptr, nullptr, {}, localfs::ScanResult{}, signals, {});
}

TEST(TourAssemblyTest, AbsenceAndReasons) {
  EXPECT_FALSE(Tour({}));

  BrowserSignals thanks;
  // A thread exists here but asks for no work, which separates this case from the empty signals
  // above: the tour is present with its reason and nothing else.
  thanks.Emails = {Received("Re: hello", "Thanks!")};
  auto only = Tour(thanks);
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->Inbox || only->Task || only->Spreadsheet || only->Huddle);
  EXPECT_EQ(only->AbstentionReason, kTourNoHighEffortCandidate);
  // The exact dump shows that absent samples leave no key behind, not even a null one.
  EXPECT_EQ(ToJson(*only).dump(),
            R"({"abstention_reason":"no_high_effort_automatable_candidate"})");

  SheetIntel sheet = Revenue();
  // The sheet alone keeps the tour alive, yet the missing reply is still explained, here by the
  // absence of threads rather than by their low effort.
  auto side = Tour({}, {&sheet});
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->Spreadsheet);
  EXPECT_EQ(side->AbstentionReason, kTourNoConnectedThreads);

  BrowserSignals work;
  work.Emails = {Received("Freight quote variance", "Could you reconcile the freight quote?")};
  auto reply = Tour(work);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->Inbox);
  EXPECT_TRUE(reply->AbstentionReason.empty());
}

// Every text the tour shows, with its limit in characters (0: no limit of its own).
void EachText(const TourPersonalization& t,
              const std::function<void(const std::string&, size_t, const char*)>& fn) {
  if (const auto& i = t.Inbox) {
    fn(i->Recipient, 48, "recipient");
    fn(i->Subject, 84, "subject");
    for (const auto& s : i->NoiseSubjects) fn(s, 68, "noise");
    fn(i->DefaultDraft, 280, "default");
    fn(i->ShorterDraft, 140, "shorter");
    fn(i->DetailChip, 0, "chip");
    fn(i->DetailDraft, 300, "detail");
    fn(i->EffortSummary, 160, "effort");
    for (const auto& s : i->SourceReceipts) fn(s, 64, "receipt");
  }
  if (const auto& k = t.Task) {
    fn(k->OneOffPrompt, 76, "one-off");
    fn(k->RecurringTitle, 56, "recurring");
    fn(k->SourceLabel, 48, "source");
    fn(k->CadenceLabel, 0, "cadence");
    for (const auto& s : k->Steps) fn(s, 78, "step");
    fn(k->OutcomeLine, 110, "outcome");
  }
  if (const auto& s = t.Spreadsheet) {
    fn(s->Title, 54, "title");
    fn(s->FileName, 0, "file");
    // Label and value are joined so that the unsafe-text checks also see a match that would span
    // the two.
    for (const auto& m : s->KPIs) fn(m.Label + " " + m.Value, 0, "kpi");
    for (const auto& m : s->PreviewKPIs) fn(m.Label + " " + m.Value, 0, "preview");
    for (const auto& l : s->ChartLabels) fn(l, 18, "chart");
    for (const auto& h : s->SampleHeaders) fn(h, 28, "header");
    for (const auto& r : s->SampleRows) {
      for (const auto& c : r) fn(c, 36, "cell");
    }
  }
  if (const auto& h = t.Huddle) {
    for (const auto& m : h->Teammates) fn(m, 40, "teammate");
    fn(h->TopicQuote, 120, "topic");
    fn(h->FollowupAction, 96, "followup");
  }
}

// Runs inputs full of unwanted text through the whole assembly, so a builder that forgets to clean
// one of its fields fails here, with the field's name in the message.
TEST(TourAssemblyTest, NoTextOverItsLimitOrUnsafe) {
  const std::string token = "ghp_" + std::string(36, 'Q');
  const std::string path = "/home/ana/Private/plan.docx";
  // 120 + 1 + 400 = 521 characters, well above the largest limit in EachText, which is 300. The
  // single space gives a word boundary at 120.
  const std::string longText = std::string(120, 'w') + " " + std::string(400, 'v');

  // The scenarios differ in where the work comes from: received mail, a sent mail with a meeting,
  // a chat, and a stated goal on top of the mail and meeting of the first two.
  std::vector<BrowserSignals> scenarios(4);
  std::vector<SheetIntel> sheets(2, Revenue());
  sheets[1].FileName = "ops_" + std::string(90, 'k') + ".xlsx";
  ExceptionRow row;
  row.ID = "PO-4521";
  row.Entity = std::string(70, 'E');
  row.Status = "Overdue " + longText;
  row.Amount = "$4,200";
  sheets[1].Exceptions = {row};
  sheets[1].IDs = {"PO-4521"};
  localwatch::ChartSeries series;
  // Three unwanted labels and one plain one; the four categories match the four values, so the
  // series is well formed apart from its texts.
  series.Categories = std::vector<std::string>{longText, "Feb " + path, token, "Apr"};
  series.Values = std::vector<double>{1, 2, 3, 4};
  sheets[1].Snapshot.Series = std::vector<localwatch::ChartSeries>{series};
  sheets[1].Snapshot.Table.Headers = std::vector<std::string>{longText, "Notes"};
  sheets[1].Snapshot.Table.Rows =
      std::vector<std::vector<std::string>>{{longText, path}, {"ok", token}, {"fine", longText}};

  // Each mail carries a different unwanted ingredient next to a plausible request, so that the
  // request gives a builder cause to pick it up.
  scenarios[0].Emails = {Received("PO-4521 " + longText, "Where is PO-4521? " + longText),
                         Received("Path " + path, "Can you reconcile " + path + " by EOD?"),
                         Received("Token", "Could you reconcile the quote? " + token)};
  scenarios[0].Emails[0].HasDeadline = true;
  EmailSignal sent = Received("Re: PO-4521 " + longText, "");
  sent.IsUnreplied = false;
  sent.IsSent = true;
  sent.Recipients = {"Ben Ortiz <ben@corp.io>"};
  sent.SentBody =
      "I've sent the reconciled invoice breakdown for PO-4521.\n- one\n- two " + longText;
  scenarios[1].Emails = {sent};
  MeetingSignal m;
  m.Title = "Ops " + longText;
  m.Participants = {"Ben Ortiz"};
  // One action item is still open and the other says the work was already sent, and both drag
  // unwanted text along.
  m.ActionItems = {"Ben to confirm PO-4521 " + longText, "Already sent the quote " + path};
  m.Transcript = longText;
  scenarios[1].Meetings = {m};
  ChatSignal chat;
  chat.Sender = "Ben Ortiz";
  chat.Channel = "#" + std::string(60, 'c');
  chat.Text = "Can you check PO-4521 by EOD? " + longText;
  chat.MentionsUser = true;
  scenarios[2].Chats = {chat};
  scenarios[3].UserPainGoal = "reconciling vendor invoices " + longText;
  scenarios[3].Emails = scenarios[0].Emails;
  scenarios[3].Meetings = scenarios[1].Meetings;

  CompanyHarness company;
  TeamRoleHint mate;
  mate.Person = "Ben Ortiz <ben@corp.io>";
  mate.IsInternal = true;
  mate.Evidence = {longText, token};
  company.TeamRoles = {mate};
  WorkProposal p;
  p.Kind = "recurring_task";
  p.Title = "Chase " + longText;
  p.ActionPrompt = longText;
  // Worded as a promise of automatic sending, to give claimsAutoSend something to find if the
  // summary is passed on uncleaned.
  p.Summary = "Sending automatically " + longText;
  p.PrimaryFile = "/w/ops_" + std::string(90, 'k') + ".xlsx";
  p.Receipts = {{"email", longText, "Gmail \u00b7 Ben Ortiz", longText}};
  InboxApprovalItem item;
  item.Kind = "inbound_reply";
  item.Recipient = "Ben Ortiz <ben@corp.io>";
  item.Title = longText;
  item.ScopeOrDraft = "Hi Ben — " + longText;
  item.VerbatimQuote = "Where is PO-4521?";
  // Accepts every text as grounded, so missing grounding cannot keep a draft away from the checks
  // below.
  RuleGroundingIndex all([](std::string_view) { return true; });

  std::vector<const SheetIntel*> sheetRefs = {&sheets[0], &sheets[1]};
  int checked = 0;
  for (const auto& s : scenarios) {
    // Each scenario runs bare and then with sheets, company, proposal and inbox item, which makes
    // eight calls in all.
    for (bool rich : {false, true}) {
      auto tour = buildTourPersonalization(
          rich ? sheetRefs : std::vector<const SheetIntel*>{}, rich ? &company : nullptr, nullptr,
          rich ? std::vector<WorkProposal>{p} : std::vector<WorkProposal>{}, localfs::ScanResult{},
          s, rich ? std::vector<InboxApprovalItem>{item} : std::vector<InboxApprovalItem>{}, &all);
      // A scenario may yield no tour, so the counter is needed: without it the test would also
      // pass if nothing had been built.
      if (!tour) continue;
      EachText(*tour, [&](const std::string& text, size_t limit, const char* what) {
        ++checked;
        if (limit > 0) {
          // RuneCount counts code points, not bytes: the middle dot in the receipt label takes two
          // bytes in UTF-8 but counts as one character.
          EXPECT_LE(core::RuneCount(text), limit) << what << ": " << text;
        }
        EXPECT_FALSE(claimsAutoSend(text)) << what << ": " << text;
        EXPECT_FALSE(hasTourSecretToken(text)) << what << ": " << text;
        EXPECT_FALSE(hasRawOSPath(text)) << what << ": " << text;
      });
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(TourAssemblyTest, TheAnalysisCarriesTheTour) {
  BrowserSignals s;
  s.Emails = {Received("Freight quote variance", "Could you reconcile the freight quote?")};
  auto brief = AnalyzeWithOptions({}, "eng_1_9", {}, s, {}, nullptr);
  ASSERT_TRUE(brief.ok());
  ASSERT_TRUE(brief->Tour);
  ASSERT_TRUE(brief->Tour->Inbox);
  // The address part of the sender is gone, leaving the display name.
  EXPECT_EQ(brief->Tour->Inbox->Recipient, "Ben Ortiz");
  EXPECT_TRUE(ToJson(*brief).contains("tour_personalization"));

  // With no sheets and no signals the analysis still succeeds; the tour is simply absent.
  auto empty = AnalyzeWithOptions({}, "eng_1_10", {}, {}, {}, nullptr);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->Tour);
}

}  // namespace
}  // namespace tessaron::localengine

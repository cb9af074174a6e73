#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {
namespace {

SheetIntel Tracker(bool withRow, bool withFigure) {
  SheetIntel s;
  s.FileName = "po_tracker.xlsx";
  s.FilePath = "/w/po_tracker.xlsx";
  if (withRow) {
    ExceptionRow row;
    row.ID = "PO-4521";
    row.Entity = "Acme Freight";
    row.Status = "Overdue";
    row.Amount = "$4,200";
    s.Exceptions = {row};
  }
  if (withFigure) {
    localwatch::KPICard k;
    k.Label = "Open POs";
    k.Value = "12";
    s.Snapshot.KPIs = std::vector<localwatch::KPICard>{k};
  }
  return s;
}

TourInboxCandidate Candidate(std::string kind, bool retro, const SheetIntel* sheet) {
  TourInboxCandidate c;
  c.recipient = "Ben Ortiz";
  c.subject = "Re: PO-4521 schedule";
  c.sourceKind = std::move(kind);
  c.isRetrospective = retro;
  c.sheet = sheet;
  if (sheet != nullptr && !sheet->Exceptions.empty()) c.row = &sheet->Exceptions[0];
  return c;
}

TEST(TourInboxTextsTest, DefaultDraftTemplatesByGroup) {
  SheetIntel both = Tracker(true, true), figure = Tracker(false, true),
             bare = Tracker(false, false);
  struct Case {
    const char* kind;
    bool retro;
    const SheetIntel* sheet;
    const char* draft;
  };
  const Case cases[] = {
      {"email", true, &both,
       "Hi Ben — reconciled PO-4521 schedule from PO Tracker: PO-4521 for Acme Freight ($4,200) "
       "is marked Overdue. Please confirm the updated schedule before we finalize."},
      {"email", true, &figure,
       "Hi Ben — reconciled PO-4521 schedule using PO Tracker (Open POs: 12). Let me know if "
       "anything needs adjusting before we lock this in."},
      {"email", true, &bare,
       "Hi Ben — cross-checked PO-4521 schedule against PO Tracker and summarized the open items. "
       "Let me know if you want any adjustments."},
      {"email", true, nullptr,
       "Hi Ben — following up on PO-4521 schedule with the reconciled details and open items. "
       "Let me know if anything else needs updating."},
      // A chat prefers the key figure over the row.
      {"chat", false, &both,
       "Hi Ben — latest from PO Tracker: Open POs is 12. Happy to walk through details."},
      {"chat", false, nullptr,
       "Hi Ben — saw your note in Re: PO-4521 schedule. Checking the latest details now and will "
       "confirm shortly."},
      // An e-mail prefers the row over the key figure.
      {"email", false, &both,
       "Hi Ben — checked PO Tracker: PO-4521 for Acme Freight ($4,200) is marked Overdue. "
       "Confirming updated timing now and will follow up shortly."},
      {"email", false, &figure,
       "Hi Ben — sharing the latest from PO Tracker: Open POs is 12. Let me know if you need the "
       "full breakdown."},
      {"email", false, nullptr,
       "Hi Ben — received your note on Re: PO-4521 schedule. Checking the latest status now and "
       "will confirm with you shortly."},
  };
  for (const auto& c : cases) {
    auto s = composeTourInboxSample(Candidate(c.kind, c.retro, c.sheet), {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->DefaultDraft, c.draft);
  }
  // A subject that ends its own sentence takes no second stop.
  for (const char* kind : {"email", "chat"}) {
    TourInboxCandidate asked = Candidate(kind, false, nullptr);
    asked.subject = "Can you send the PO by Friday?";
    auto s = composeTourInboxSample(asked, {});
    ASSERT_TRUE(s);
    EXPECT_NE(s->DefaultDraft.find("by Friday? Checking the latest"), std::string::npos)
        << s->DefaultDraft;
    EXPECT_EQ(s->DefaultDraft.find("?."), std::string::npos) << s->DefaultDraft;
  }
  SheetIntel rowOnly = Tracker(true, false);
  auto chatRow = composeTourInboxSample(Candidate("chat", false, &rowOnly), {});
  ASSERT_TRUE(chatRow);
  EXPECT_EQ(chatRow->DefaultDraft,
            "Hi Ben — checked PO Tracker: PO-4521 is currently Overdue. Following up on the next "
            "update now.");
}

TEST(TourInboxTextsTest, GivenDraftKeptAndTeamGreetedAsThere) {
  TourInboxCandidate c = Candidate("email", false, nullptr);
  c.defaultDraft = "Hi Ben, the PO-4521 dates are in the tracker now.";
  auto kept = composeTourInboxSample(c, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->DefaultDraft, c.defaultDraft);

  TourInboxCandidate team = Candidate("email", false, nullptr);
  team.recipient = "team";
  auto there = composeTourInboxSample(team, {});
  ASSERT_TRUE(there);
  EXPECT_EQ(there->DefaultDraft.rfind("Hi there — ", 0), 0u);

  TourInboxCandidate nobody = Candidate("email", false, nullptr);
  nobody.recipient.clear();
  EXPECT_FALSE(composeTourInboxSample(nobody, {}));
}

TEST(TourInboxTextsTest, ShorterDraftCuts) {
  // The first sentence when it starts at byte 20 or later.
  std::string first = "Hi Ben, the freight quote is in. " + std::string(160, 'x');
  EXPECT_EQ(buildShorterTourDraft(first, "Ben"), "Hi Ben, the freight quote is in.");
  // The mark counts from byte 20 on, not before.
  std::string at20 = std::string(20, 'a') + ". " + std::string(150, 'z');
  EXPECT_EQ(buildShorterTourDraft(at20, "Ben"), std::string(20, 'a') + ".");
  std::string at19 = std::string(19, 'a') + ". " + std::string(150, 'z');
  EXPECT_EQ(buildShorterTourDraft(at19, "Ben"),
            std::string(19, 'a') + ". " + std::string(118, 'z') + "\u2026");
  // A full stop before byte 20 does not count; the cut falls on the last space in 81..139.
  std::string early = "Hi Ben. " + std::string(90, 'a') + " " + std::string(101, 'b');
  std::string cut = buildShorterTourDraft(early, "Ben");
  EXPECT_EQ(cut, "Hi Ben. " + std::string(90, 'a') + "\u2026");
  // No space in range: cut at 139 characters.
  std::string solid = std::string(200, 'c');
  EXPECT_EQ(buildShorterTourDraft(solid, "Ben"), std::string(139, 'c') + "\u2026");
  // A short draft is its own shorter form; an empty one gives nothing.
  EXPECT_EQ(buildShorterTourDraft("Hi Ben. Done soon.", "Ben"), "Hi Ben. Done soon.");
  EXPECT_EQ(buildShorterTourDraft("   ", "Ben"), "");
  for (const std::string& d : {first, early, solid}) {
    EXPECT_LE(core::RuneCount(buildShorterTourDraft(d, "Ben")), 140u);
  }
}

TEST(TourInboxTextsTest, DetailDraftChips) {
  SheetIntel both = Tracker(true, true);
  const ExceptionRow* row = &both.Exceptions[0];
  const std::string d = "Hi Ben — looking into it.";
  TourDetailDraft metric = buildDetailTourDraft(d, &both, row, "by EOD", "Call Acme");
  EXPECT_EQ(metric.chip, "Add latest metric");
  EXPECT_EQ(metric.draft, d + " Latest in PO Tracker: Open POs is 12.");

  TourDetailDraft amount = buildDetailTourDraft(d + " 12 open.", &both, row, "", "");
  EXPECT_EQ(amount.chip, "Add tracker amount");
  EXPECT_EQ(amount.draft, d + " 12 open (PO-4521 listed at $4,200 in PO Tracker.)");

  EXPECT_EQ(buildDetailTourDraft(d, nullptr, nullptr, "by EOD", "").draft,
            d + " I'll confirm with you by EOD.");
  TourDetailDraft next = buildDetailTourDraft(d, nullptr, nullptr, "", "Call Acme Freight.");
  EXPECT_EQ(next.chip, "Note next step");
  EXPECT_EQ(next.draft, d + " Next step: Call Acme Freight.");

  // Every detail already in the draft.
  const std::string full = "Open POs 12, $4,200 by EOD; call acme freight.";
  TourDetailDraft none = buildDetailTourDraft(full, &both, row, "by EOD", "Call Acme Freight");
  EXPECT_EQ(none.chip, "Add next step");
  EXPECT_EQ(none.draft, full + " Happy to send the full details once confirmed.");
}

TEST(TourInboxTextsTest, EffortSummaryAndReceipts) {
  SheetIntel both = Tracker(true, true);
  MeetingSignal standup;
  standup.Title = "Ops standup";
  EXPECT_EQ(buildTourInboxEffortSummary(true, "Ben Ortiz", "Re: PO schedule", &both,
                                        &both.Exceptions[0], &standup),
            "Reconciled PO schedule from po_tracker.xlsx with notes from Ops standup for Ben Ortiz "
            "— ready to review before sending");
  EXPECT_EQ(buildTourInboxEffortSummary(false, "Ben Ortiz", "PO schedule", &both,
                                        &both.Exceptions[0], nullptr),
            "Cross-checked PO-4521 (overdue) from po_tracker.xlsx against Ben Ortiz's thread — "
            "draft held for your approval");
  EXPECT_EQ(
      buildTourInboxEffortSummary(false, "Ben Ortiz", "PO schedule", nullptr, nullptr, nullptr),
      "Prepared a grounded reply to Ben Ortiz on PO schedule — held in Inbox for your "
      "approval");

  EXPECT_EQ(buildTourInboxSourceReceipts("Ben Ortiz", &both, &standup, "email", ""),
            (std::vector<std::string>{"po_tracker.xlsx", "Ops standup", "Ben's email thread"}));
  EXPECT_EQ(buildTourInboxSourceReceipts("team", nullptr, nullptr, "email", ""),
            (std::vector<std::string>{"Work email thread"}));
  EXPECT_EQ(buildTourInboxSourceReceipts("ben.ortiz@corp.io", nullptr, nullptr, "chat", ""),
            (std::vector<std::string>{"Ben's chat thread"}));
  EXPECT_TRUE(buildTourInboxSourceReceipts("team", nullptr, nullptr, "chat", "").empty());
  EXPECT_EQ(buildTourInboxSourceReceipts("Ben", nullptr, nullptr, "chat", "#ops"),
            (std::vector<std::string>{"#ops thread"}));
  EXPECT_EQ(cleanRecipientFirstLabel("ben_o@corp.io"), "Ben");
}

TEST(TourInboxTextsTest, NoiseSubjectsAndActionItem) {
  BrowserSignals s;
  auto mail = [](std::string subject, bool unreplied) {
    EmailSignal e;
    e.Sender = "Cara <cara@corp.io>";
    e.Subject = std::move(subject);
    e.IsUnreplied = unreplied;
    return e;
  };
  s.Emails = {mail("Re: PO-4521 schedule", false),
              mail("Unreplied one", true),
              mail("Q3 plan", false),
              mail("q3 PLAN", false),
              mail("Netflix receipt", false),
              mail("Hiring loop", false)};
  MeetingSignal m;
  m.ActionItems = {"Ben to confirm the PO-4521 schedule with Acme"};
  s.Meetings = {m};
  auto got = composeTourInboxSample(Candidate("email", false, nullptr), s);
  ASSERT_TRUE(got);
  // The chosen subject, repeats and personal mail are skipped; the unreplied one only fills up.
  EXPECT_EQ(got->NoiseSubjects,
            (std::vector<std::string>{"Q3 plan", "Hiring loop", "Unreplied one"}));
  EXPECT_EQ(got->DetailChip, "Note next step");
  EXPECT_TRUE(sharesTopicToken("freight quote", "The Freight review"));
  EXPECT_FALSE(sharesTopicToken("freight", "invoice"));
}

}  // namespace
}  // namespace tessaron::localengine

/*
 * Exercises the choice of one thread for the tour's reply sample and the texts built from it. Some
 * tests call the scoring, meeting-matching, ordering and counterparty functions directly; the rest
 * go through Build, which runs the whole selection for one fixed user and returns either a sample
 * or a reason. The fixtures share PO-4521 and Ben Ortiz, so a sheet, an e-mail, a proposal and an
 * approved draft can be linked by identifier. Sheets and meetings are passed or returned as
 * pointers, so the objects behind them must outlive the calls and comparisons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/tour/internal.h"
#include "frontend/desktop/localengine/tour/test_support.h"

namespace tessaron::localengine {
namespace {

// The identifier stands both in IDs and in the row, and the sheet also carries one key figure.
// Tests can therefore check which of the two a text prefers.
SheetIntel POTracker() {
  SheetIntel s;
  s.FileName = "po_tracker.xlsx";
  s.FilePath = "/w/po_tracker.xlsx";
  s.IDs = {"PO-4521"};
  ExceptionRow row;
  row.ID = "PO-4521";
  row.Entity = "Acme Freight";
  row.Status = "Overdue";
  row.Amount = "$4,200";
  s.Exceptions = {row};
  localwatch::KPICard k;
  k.Label = "Open POs";
  k.Value = "12";
  s.Snapshot.KPIs = std::vector<localwatch::KPICard>{k};
  return s;
}

EmailSignal Received(std::string sender, std::string subject, std::string snippet) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = std::move(sender);
  e.Subject = std::move(subject);
  e.Snippet = std::move(snippet);
  e.IsUnreplied = true;
  return e;
}

// The user's name and address are fixed here because selection must tell the user's own mail from
// a counterparty's. Left at its default, grounding is null and the run falls back on its own
// index.
TourInboxResult Build(const BrowserSignals& signals,
                      const std::vector<const SheetIntel*>& sheets = {},
                      const std::vector<WorkProposal>& proposals = {},
                      const std::vector<InboxApprovalItem>& inbox = {},
                      const TourGroundingIndex* grounding = nullptr) {
  UserHarness user;
  user.UserEmail = "ana@corp.io";
  user.UserName = "Ana Diaz";
  return buildTourInboxSample(sheets, nullptr, &user, proposals, localfs::ScanResult{}, signals,
                              inbox, grounding);
}

TEST(TourInboxSelectionTest, ScoringRejections) {
  SheetIntel sheet = POTracker();
  const std::vector<std::string> none;
  // A bare thank-you is never worth a prepared reply, however urgent.
  EXPECT_FALSE(evaluateTourInboxCandidate("Re: PO-4521 urgent", "Thanks!", "", false, true, &sheet,
                                          &sheet.Exceptions[0], nullptr, none)
                   .accepted);
  // A thank-you in the subject is enough for rejection even with an empty snippet and a sheet at
  // hand.
  EXPECT_FALSE(
      evaluateTourInboxCandidate("Thanks!", "", "", false, true, &sheet, nullptr, nullptr, none)
          .accepted);
  // Social chatter without an identifier or effort cue is rejected; an identifier lifts that.
  EXPECT_FALSE(evaluateTourInboxCandidate("Lunch tomorrow?", "Want to grab lunch tomorrow?", "",
                                          false, true, nullptr, nullptr, nullptr, none)
                   .accepted);
  // Same lunch wording as above, but PO-4521 lifts the rejection and the sum is 43.
  TourInboxScore po =
      evaluateTourInboxCandidate("Lunch tomorrow?", "Grab lunch tomorrow and go over PO-4521?", "",
                                 false, true, nullptr, nullptr, nullptr, none);
  EXPECT_TRUE(po.accepted);
  EXPECT_EQ(po.score, 10 + 18 + 15);  // base, one identifier, deadline
  // A sheet, a row and the pain goal all add up.
  TourInboxScore rich =
      evaluateTourInboxCandidate("PO-4521", "Where is PO-4521?", "", false, false, &sheet,
                                 &sheet.Exceptions[0], nullptr, {"tracker"});
  EXPECT_TRUE(rich.accepted);
  // The sum is 111, so a score is not capped at 100.
  EXPECT_EQ(rich.score, 65 + 18 + 28);
}

TEST(TourInboxSelectionTest, MeetingLinkNeedsTwentyPoints) {
  // Returns the signals by value. A test that expects a match must keep them in a named variable,
  // because the result is compared with the address of an element inside them.
  auto meeting = [](std::string title, std::vector<std::string> people,
                    std::vector<std::string> actions) {
    MeetingSignal m;
    m.Title = std::move(title);
    m.Participants = std::move(people);
    m.ActionItems = std::move(actions);
    BrowserSignals s;
    s.Meetings = {m};
    return s;
  };
  // First name alone: 14.
  EXPECT_EQ(
      matchMeetingForCandidate("Ben Ortiz", "Freight update", "", meeting("Sync", {"Ben"}, {})),
      nullptr);
  // First name and one shared topic: 24.
  BrowserSignals topic = meeting("Freight review", {"Ben"}, {});
  // The first name gives 14 and the shared word "freight" another 10, which clears the limit of
  // 20.
  EXPECT_EQ(matchMeetingForCandidate("Ben Ortiz", "Freight update", "", topic), &topic.Meetings[0]);
  // An identifier of the thread: 40.
  BrowserSignals id = meeting("Weekly", {}, {"Close PO-4521"});
  // No participant and no title word matches here; the identifier in an action item is enough by
  // itself.
  EXPECT_EQ(matchMeetingForCandidate("Cara", "Where is PO-4521", "", id), &id.Meetings[0]);
  // Of two equal meetings the earlier; a personal one is never linked.
  BrowserSignals two = meeting("Weekly", {}, {"Close PO-4521"});
  two.Meetings.push_back(two.Meetings[0]);
  // The address is taken after push_back, since growing the vector can move its elements.
  EXPECT_EQ(matchMeetingForCandidate("Cara", "PO-4521", "", two), &two.Meetings[0]);
  BrowserSignals personal = meeting("Netflix night", {}, {"PO-4521"});
  // The identifier alone would be worth 40, yet the personal title rules the meeting out before
  // points matter.
  EXPECT_EQ(matchMeetingForCandidate("Cara", "PO-4521", "", personal), nullptr);
}

// Candidate a arrives later (2 against 1), so it loses unless a stronger criterion speaks for it.
// Each step removes the previous advantage before testing the next, which pins the order score,
// sheet, sent thread, arrival.
TEST(TourInboxSelectionTest, TieOrder) {
  SheetIntel sheet;
  TourInboxCandidate a, b;
  a.score = b.score = 50;
  a.order = 2;
  b.order = 1;
  a.sheet = &sheet;
  EXPECT_TRUE(tourCandidateBefore(a, b));  // a sheet first
  a.sheet = nullptr;
  a.isRetrospective = true;
  EXPECT_TRUE(tourCandidateBefore(a, b));  // then a sent thread
  a.isRetrospective = false;
  EXPECT_TRUE(tourCandidateBefore(b, a));  // then arrival
  a.score = 51;
  EXPECT_TRUE(tourCandidateBefore(a, b));  // the score above all
}

TEST(TourInboxSelectionTest, SentCounterparty) {
  // One recipient string may hold several people split by semicolons or commas. The user and the
  // no-reply address are skipped, and the display name is returned without its address.
  EXPECT_EQ(
      selectSentCounterparty({"Ana Diaz <ana@corp.io>; noreply@x.io, Ben Ortiz <ben@corp.io>"},
                             "ana@corp.io", "Ana Diaz"),
      "Ben Ortiz");
  // With only the user and a blank entry left, the result is an empty string.
  EXPECT_EQ(selectSentCounterparty({"ana@corp.io", ""}, "ana@corp.io", ""), "");
}

// The two reasons must stay apart: one says there was nothing to examine, the other that something
// was examined and turned down.
TEST(TourInboxSelectionTest, ReasonsAndWhatCountsAsExamined) {
  EXPECT_EQ(Build({}).reason, kTourNoConnectedThreads);

  // A chat that neither mentions the user nor asks anything is never examined.
  BrowserSignals idle;
  ChatSignal chat;
  chat.Sender = "Ben Ortiz";
  chat.Channel = "#ops";
  chat.Text = "Deployed the new build.";
  idle.Chats = {chat};
  EXPECT_EQ(Build(idle).reason, kTourNoConnectedThreads);

  // A thread that was examined and rejected gives the other reason.
  BrowserSignals thanks;
  thanks.Emails = {Received("Ben Ortiz <ben@corp.io>", "Re: invoice", "Thanks!")};
  TourInboxResult r = Build(thanks);
  EXPECT_FALSE(r.sample);
  EXPECT_EQ(r.reason, kTourNoHighEffortCandidate);
}

TEST(TourInboxSelectionTest, DeadlineOnlyForReceivedMail) {
  BrowserSignals s;
  s.Emails = {Received("Ben Ortiz <ben@corp.io>", "Freight invoice variance",
                       "Could you reconcile the invoice variance for the freight quote?")};
  s.Emails[0].HasDeadline = true;
  TourInboxResult got = Build(s);
  ASSERT_TRUE(got.sample);
  EXPECT_TRUE(got.reason.empty());
  // No sheet is passed, so the detail draft has no figure or amount to offer and the deadline is
  // its first choice.
  EXPECT_EQ(got.sample->DetailChip, "Include deadline");
  EXPECT_NE(got.sample->DetailDraft.find("I'll confirm with you ahead of the deadline."),
            std::string::npos);

  // The copy keeps HasDeadline set. The missing deadline phrase below therefore comes from the
  // mail being sent, not from a cleared flag.
  EmailSignal sent = s.Emails[0];
  sent.IsUnreplied = false;
  sent.IsSent = true;
  sent.Sender = "Ana Diaz <ana@corp.io>";
  sent.Recipients = {"Ben Ortiz <ben@corp.io>"};
  sent.SentBody =
      "Ben, I reconciled the invoice variance for the freight quote and listed the open items "
      "below for your review before we close the month.";
  BrowserSignals mine;
  mine.Emails = {sent};
  TourInboxResult back = Build(mine);
  ASSERT_TRUE(back.sample);
  EXPECT_TRUE(back.sample->IsRetrospective);
  EXPECT_EQ(back.sample->DetailDraft.find("ahead of the deadline"), std::string::npos);
}

// The sample takes its subject from the receipt's title, not the proposal's, and its recipient
// from the part of Location after the middle dot.
WorkProposal ReplyWatch() {
  WorkProposal p;
  p.Kind = "reply_watch";
  p.Title = "Watch replies on overdue POs";
  p.DraftPreview = "Reply draft:\nHi Ben — checking PO-4521 now and will confirm the new date.";
  Receipt r;
  r.Kind = "email";
  r.Title = "PO-4521 overdue";
  r.Location = "Gmail \u00b7 Ben Ortiz <ben@corp.io>";
  r.Detail = "Can you confirm PO-4521 by EOD?";
  p.Receipts = {r};
  return p;
}

TEST(TourInboxSelectionTest, ReplyWatchOnlyWhenNothingExamined) {
  TourInboxResult got = Build({}, {}, {ReplyWatch()});
  ASSERT_TRUE(got.sample);
  EXPECT_EQ(got.sample->Recipient, "Ben Ortiz");
  EXPECT_EQ(got.sample->Subject, "PO-4521 overdue");
  // The heading line before the colon is dropped; the draft is kept word for word.
  EXPECT_EQ(got.sample->DefaultDraft,
            "Hi Ben — checking PO-4521 now and will confirm the new date.");

  BrowserSignals thanks;
  thanks.Emails = {Received("Cara <cara@corp.io>", "Re: hello", "Thanks!")};
  // One rejected thank-you is enough to keep the proposal out, although the same proposal gave a
  // sample above.
  TourInboxResult skipped = Build(thanks, {}, {ReplyWatch()});
  EXPECT_FALSE(skipped.sample);
  EXPECT_EQ(skipped.reason, kTourNoHighEffortCandidate);
}

// The bracketed hold note at the end of the draft is for the approval list; the tests expect it to
// be gone from the sample.
InboxApprovalItem ApprovedReply() {
  InboxApprovalItem item;
  item.Kind = "inbound_reply";
  item.Title = "PO-4521 delivery date";
  item.Recipient = "Ben Ortiz <ben@corp.io>";
  item.VerbatimQuote = "Can you confirm the PO-4521 delivery date?";
  item.ScopeOrDraft =
      "Hi Ben — PO-4521 is overdue in the tracker; I'm confirming the new date with Acme Freight. "
      "[Draft only — held for your approval]";
  return item;
}

TEST(TourInboxSelectionTest, ApprovedDraftsNeedGrounding) {
  BrowserSignals s;
  s.Emails = {Received("Ben Ortiz <ben@corp.io>", "PO-4521 delivery date",
                       "Can you confirm the PO-4521 delivery date?")};
  // Accepts every text, so grounding cannot be what rejects the approved draft.
  RuleGroundingIndex all([](std::string_view) { return true; });
  TourInboxResult grounded = Build(s, {}, {}, {ApprovedReply()}, &all);
  ASSERT_TRUE(grounded.sample);
  EXPECT_EQ(grounded.sample->DefaultDraft,
            "Hi Ben — PO-4521 is overdue in the tracker; I'm confirming the new date with Acme "
            "Freight.");

  // The run's own index grounds nothing yet: the reply comes from the templates.
  TourInboxResult plain = Build(s, {}, {}, {ApprovedReply()});
  ASSERT_TRUE(plain.sample);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the template free.
  EXPECT_EQ(plain.sample->DefaultDraft.rfind("Hi Ben — received your note on", 0), 0u);

  // A grounded draft without its e-mail still stands on its own.
  TourInboxResult alone = Build({}, {}, {}, {ApprovedReply()}, &all);
  ASSERT_TRUE(alone.sample);
  EXPECT_EQ(alone.sample->Subject, "PO-4521 delivery date");
}

// Cara's mail comes first and has effort cues and a deadline, but Ben's short question names a PO
// in the sheet and wins.
TEST(TourInboxSelectionTest, SheetLinkedThreadWins) {
  SheetIntel sheet = POTracker();
  BrowserSignals s;
  s.Emails = {Received("Cara Lee <cara@corp.io>", "Quick question",
                       "Could you reconcile the freight quote variance by Friday?"),
              Received("Ben Ortiz <ben@corp.io>", "PO-4521", "Where is PO-4521?")};
  TourInboxResult got = Build(s, {&sheet});
  ASSERT_TRUE(got.sample);
  EXPECT_EQ(got.sample->Recipient, "Ben Ortiz");
  // The sheet has both a row and a key figure; for mail the row's template comes first, so "Open
  // POs" does not appear.
  EXPECT_EQ(got.sample->DefaultDraft,
            "Hi Ben — checked PO Tracker: PO-4521 for Acme Freight ($4,200) is marked Overdue. "
            "Confirming updated timing now and will follow up shortly.");
  // The workbook is listed before the thread, and the thread label uses the first name only.
  EXPECT_EQ(got.sample->SourceReceipts,
            (std::vector<std::string>{"po_tracker.xlsx", "Ben's email thread"}));
}

}  // namespace
}  // namespace tessaron::localengine

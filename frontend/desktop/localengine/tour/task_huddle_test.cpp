#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/tour/internal.h"

namespace tessaron::localengine {
namespace {

WorkProposal Proposal(std::string kind, std::string title, std::string file = "",
                      bool metric = false) {
  WorkProposal p;
  p.Kind = std::move(kind);
  p.Title = std::move(title);
  p.PrimaryFile = std::move(file);
  if (metric) p.Metrics = {{"Open POs", "12"}};
  return p;
}

std::optional<TourTaskSample> Task(const std::vector<WorkProposal>& proposals,
                                   const std::vector<const SheetIntel*>& sheets = {},
                                   const BrowserSignals& signals = {},
                                   const localfs::ScanResult& scan = {},
                                   const std::vector<InboxApprovalItem>& inbox = {}) {
  return buildTourTaskSample(sheets, proposals, scan, signals, inbox);
}

TEST(TourTaskTest, ProposalRanks) {
  // 20 + 8 + 4 = 32 over a bare recurring task (30), which beats a dashboard with a file (28).
  auto top = Task({Proposal("recurring_task", "Weekly recap"),
                   Proposal("live_dashboard", "Live PO board", "/w/po.xlsx", true)});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->RecurringTitle, "Live PO board");
  EXPECT_EQ(top->Steps[2], "Updated live summary — raw file stays private");
  auto second = Task({Proposal("live_dashboard", "Live PO board", "/w/po.xlsx"),
                      Proposal("recurring_task", "Chase vendor confirmations")});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->RecurringTitle, "Chase vendor confirmations");

  // A scheduled brief is never used, however high its score.
  WorkProposal brief = Proposal("scheduled_brief", "Morning brief");
  brief.Score = 99;
  EXPECT_FALSE(Task({brief}));
  EXPECT_FALSE(Task({Proposal("recurring_task", "Friday digest of ops")}));
}

TEST(TourTaskTest, ProposalTexts) {
  WorkProposal p = Proposal("live_dashboard", "Live PO board", "C:\\w\\po_tracker.xlsx", true);
  p.Cadence = "live";
  auto t = Task({p});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->OneOffPrompt, "Check PO Tracker in po_tracker.xlsx");
  EXPECT_EQ(t->SourceLabel, "po_tracker.xlsx");
  EXPECT_EQ(t->CadenceLabel, "Check on file save");
  EXPECT_EQ(t->Steps, (std::vector<std::string>{"Checked po_tracker.xlsx", "Read Open POs: 12",
                                                "Updated live summary — raw file stays private"}));
  EXPECT_EQ(t->OutcomeLine, "Read Open POs: 12");
  // A summary that claims something went out is not shown; the finding stands in for it.
  p.Summary = "Already sent the weekly PO digest to finance";
  EXPECT_EQ(Task({p})->OutcomeLine, "Read Open POs: 12");

  // A codebase ticket ends the steps whatever the kind; an approved reply names its person.
  WorkProposal ticket = Proposal("recurring_task", "Fix flaky deploy");
  ticket.Spec.emplace();
  ticket.Spec->Known.OutputArtifact = "codebase_ticket_pr_to_staging";
  EXPECT_EQ(Task({ticket})->Steps[2], "Queued scoped ticket in Inbox — held for your OK");
  InboxApprovalItem reply;
  reply.Kind = "inbound_reply";
  reply.Recipient = "Ben Ortiz <ben@corp.io>";
  EXPECT_EQ(Task({Proposal("reply_watch", "Vendor replies")}, {}, {}, {}, {reply})->Steps[2],
            "Drafted note to Ben — held in Inbox for your OK");
}

TEST(TourTaskTest, Cadences) {
  struct Case {
    const char* cadence;
    const char* kind;
    bool file;
    const char* want;
  };
  const Case cases[] = {
      {"daily", "recurring_task", false, "Run every morning"},
      {" Weekly ", "recurring_task", false, "Run every Monday"},
      {"monthly", "recurring_task", false, "Run every month"},
      {"event", "reply_watch", true, "Check on file save"},
      {"continuous", "reply_watch", false, "Check when messages arrive"},
      {"on_meeting_end", "recurring_task", false, "Run after meetings"},
      {"fortnightly", "reply_watch", false, "Check when messages arrive"},
      {"fortnightly", "live_dashboard", false, "Check on file save"},
      {"fortnightly", "recurring_task", false, "Run every Monday"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanizeTourCadence(c.cadence, c.kind, c.file), c.want) << c.cadence;
  }
}

TEST(TourTaskTest, SheetAndMeetingFallbacks) {
  SheetIntel sheet;
  sheet.FileName = "po_tracker.xlsx";
  sheet.FilePath = "/w/po_tracker.xlsx";
  ExceptionRow row;
  row.ID = "PO-4521";
  row.Status = "Overdue";
  sheet.Exceptions = {row};
  auto fromSheet = Task({}, {&sheet});
  ASSERT_TRUE(fromSheet);
  EXPECT_EQ(fromSheet->RecurringTitle, "Watch PO Tracker updates");
  EXPECT_EQ(fromSheet->Steps[1], "Spotted PO-4521 (overdue)");
  EXPECT_EQ(fromSheet->OutcomeLine, "po_tracker.xlsx checked — Spotted PO-4521 (overdue)");

  BrowserSignals talk;
  MeetingSignal m;
  m.Title = "Vendor sync";
  m.ActionItems = {"Send revised quote"};
  talk.Meetings = {m};
  talk.Emails = {EmailSignal{}};
  auto meeting = Task({}, {}, talk);
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->CadenceLabel, "Run after meetings");
  EXPECT_EQ(meeting->Steps[1], "Spotted Send revised quote");
  BrowserSignals quiet;
  quiet.Meetings = {m};
  EXPECT_FALSE(Task({}, {}, quiet));

  // A sheet with nothing to show and a scan that found it: no sample even with meetings.
  SheetIntel empty;
  empty.FileName = "notes.xlsx";
  localfs::ScanResult scan;
  scan.Spreadsheets.resize(1);
  EXPECT_FALSE(Task({}, {&empty}, talk, scan));
}

TeamRoleHint Role(std::string person, bool internal, std::vector<std::string> evidence = {}) {
  TeamRoleHint r;
  r.Person = std::move(person);
  r.IsInternal = internal;
  r.Evidence = std::move(evidence);
  return r;
}

TEST(TourHuddleTest, Teammates) {
  CompanyHarness external;
  external.TeamRoles = {Role("Vendor Rep <rep@acme.com>", false, {"Quote review"})};
  MeetingSignal m;
  m.Title = "Quote review";
  BrowserSignals s;
  s.Meetings = {m};
  EXPECT_FALSE(buildTourHuddleSample(&external, nullptr, s, {}));
  EXPECT_FALSE(buildTourHuddleSample(nullptr, nullptr, s, {}));

  UserHarness user;
  user.UserEmail = "ana@corp.io";
  CompanyHarness company;
  company.TeamRoles = {Role("Ana Diaz <ana@corp.io>", true), Role("Ben Ortiz <ben@corp.io>", true),
                       Role("ben ortiz", true), Role("Cara Lee <cara@corp.io>", true),
                       Role("Dev Shah <dev@corp.io>", true)};
  auto h = buildTourHuddleSample(&company, &user, s, {});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Teammates, (std::vector<std::string>{"Ben Ortiz", "Cara Lee"}));
  EXPECT_EQ(h->TopicQuote, "Synced on Quote review");
  EXPECT_EQ(h->FollowupAction, "Follow-up note drafted for review");
}

TEST(TourHuddleTest, TopicAndFollowup) {
  CompanyHarness company;
  company.TeamRoles = {Role("Ben Ortiz <ben@corp.io>", true, {"Owns the freight tracker"})};
  MeetingSignal early, withBen;
  early.Title = "All hands";
  early.ActionItems = {"Share the roadmap"};
  withBen.Participants = {"Ben Ortiz"};
  withBen.ActionItems = {"Confirm PO-4521 date", "confirm po-4521 date", "Update the tracker"};
  BrowserSignals s;
  s.Meetings = {early, withBen};
  auto h = buildTourHuddleSample(&company, nullptr, s, {});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->TopicQuote, "Confirm PO-4521 date");  // the teammate's meeting wins
  EXPECT_EQ(h->FollowupAction, "Update the tracker");

  // One action item: the follow-up comes from an approval item.
  s.Meetings = {early};
  InboxApprovalItem item;
  item.Title = "Reply to Acme on the quote";
  auto fromItem = buildTourHuddleSample(&company, nullptr, s, {item});
  ASSERT_TRUE(fromItem);
  EXPECT_EQ(fromItem->TopicQuote, "Share the roadmap");  // no teammate meeting: the first usable
  EXPECT_EQ(fromItem->FollowupAction, "Reply to Acme on the quote — ready for review");

  // Without meetings or chats the teammate's evidence gives the topic.
  auto evidence = buildTourHuddleSample(&company, nullptr, BrowserSignals{}, {});
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->TopicQuote, "Owns the freight tracker");

  // A chat by the teammate is preferred over an earlier one.
  BrowserSignals chats;
  ChatSignal other, ben;
  other.Sender = "Cara";
  other.Text = "Board deck is ready";
  ben.Sender = "Ben Ortiz";
  ben.Text = "Acme moved the delivery to Friday";
  chats.Chats = {other, ben};
  EXPECT_EQ(buildTourHuddleSample(&company, nullptr, chats, {})->TopicQuote,
            "Acme moved the delivery to Friday");
}

}  // namespace
}  // namespace tessaron::localengine

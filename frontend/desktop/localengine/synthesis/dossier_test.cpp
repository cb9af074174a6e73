#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localengine/synthesis/internal.h"

namespace tessaron::localengine {
namespace {

constexpr const char* kBearer = "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789";

core::Time At(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

core::Json Dossier(const BrowserSignals& signals, const std::vector<const SheetIntel*>& sheets = {},
                   const std::vector<ExtractedSignal>& behavioural = {},
                   const localfs::ScanResult& scan = {}) {
  return buildEvidenceDossier(sheets, nullptr, nullptr, behavioural, scan, signals, {}, {});
}

EmailSignal Mail(int i) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Dana Reyes <dana@acme.example>";
  e.Subject = "Invoice INV-" + std::to_string(1000 + i) + " approval";
  e.Snippet = "Please confirm the vendor invoice totals before Friday.";
  e.ReceivedAt = At("2026-03-04T09:05:00Z");
  return e;
}

ChatSignal Chat(int i) {
  ChatSignal c;
  c.Provider = "slack";
  c.Channel = "#finance-ops";
  c.Sender = "Sam Ortiz";
  c.Text = "Can you update the pipeline tracker for account " + std::to_string(i) + "?";
  c.SentAt = At("2026-03-04T10:30:00Z");
  return c;
}

TEST(EvidenceDossier, WorkMessagesShareTheirSixtyPlaces) {
  struct Case {
    int emails, chats, wantChats, wantEmails;
  } cases[] = {{50, 50, 24, 36}, {50, 10, 10, 50}, {10, 100, 50, 10}, {100, 0, 0, 60}};
  for (const auto& c : cases) {
    BrowserSignals s;
    for (int i = 0; i < c.emails; ++i) s.Emails.push_back(Mail(i));
    for (int i = 0; i < c.chats; ++i) s.Chats.push_back(Chat(i));
    core::Json d = Dossier(s);
    const auto& msgs = d["work_messages"];
    int chats = 0, emails = 0;
    bool emailSeen = false;
    for (const auto& m : msgs) {
      if (m["kind"] == "chat") {
        EXPECT_FALSE(emailSeen) << "chats come before e-mails";
        ++chats;
      } else {
        emailSeen = true;
        ++emails;
      }
    }
    EXPECT_EQ(chats, c.wantChats) << c.emails << "/" << c.chats;
    EXPECT_EQ(emails, c.wantEmails) << c.emails << "/" << c.chats;
  }
}

TEST(EvidenceDossier, MessageFlagsAndTimes) {
  BrowserSignals s;
  EmailSignal sent = Mail(1);
  sent.IsSent = true;
  sent.IsUnreplied = true;
  sent.SentBody = "Attached the reconciled totals for March.";
  EmailSignal sentBlank = Mail(2);
  sentBlank.IsSent = true;
  sentBlank.SentBody = "   \n ";
  EmailSignal unsent = Mail(3);
  unsent.SentBody = "A body the user never sent.";
  unsent.IsUnreplied = true;
  s.Emails = {sent, sentBlank, unsent};
  ChatSignal mention = Chat(1);
  mention.MentionsUser = true;
  s.Chats = {mention};
  core::Json msgs = Dossier(s)["work_messages"];
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0]["is_unreplied"], true);
  EXPECT_EQ(msgs[0]["time"], "2026-03-04 10:30 UTC");
  EXPECT_EQ(msgs[1]["sent_body"], "Attached the reconciled totals for March.");
  EXPECT_FALSE(msgs[1].contains("is_unreplied"));
  EXPECT_EQ(msgs[1]["is_sent"], true);
  EXPECT_EQ(msgs[1]["date"], "2026-03-04");
  EXPECT_EQ(msgs[1]["time"], "2026-03-04 09:05 UTC");
  EXPECT_FALSE(msgs[2].contains("sent_body"));
  EXPECT_FALSE(msgs[3].contains("sent_body"));
  EXPECT_EQ(msgs[3]["is_unreplied"], true);
}

TEST(EvidenceDossier, MeetingsScrubbedTitledAndOrdered) {
  BrowserSignals s;
  MeetingSignal secret;
  secret.Provider = "zoom";
  secret.Title = std::string("Deploy keys ") + kBearer;
  secret.Transcript = std::string("paste this: ") + kBearer;
  MeetingSignal untitled;
  untitled.Provider = "zoom";
  untitled.Transcript = "We agreed to refresh the pipeline numbers weekly.";
  untitled.RecordedAt = At("2026-03-02T15:45:00+02:00");
  s.Meetings = {secret, untitled};
  core::Json meetings = Dossier(s)["meetings"];
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0]["title"], "Zoom recording");
  EXPECT_EQ(meetings[0]["recorded_at"], "2026-03-02 13:45 UTC");
}

TEST(MeetingPriority, InvolvedThenLaterThenRicher) {
  UserHarness user;
  user.UserEmail = "Me@Acme.example";
  user.UserName = "Jo";
  MeetingSignal oldMine{
      "zoom", "Old", {}, "ping me@acme.example about it", At("2026-01-01T00:00:00Z"), "", {}};
  MeetingSignal newer{"zoom", "Newer", {}, "plain", At("2026-02-01T00:00:00Z"), "", {}};
  MeetingSignal sameTimePoor{"zoom", "Poor", {}, "x", At("2026-01-15T00:00:00Z"), "", {}};
  MeetingSignal sameTimeRich{"zoom", "Rich", {}, "x", At("2026-01-15T00:00:00Z"), "", {"a"}};
  auto out = prioritizeMeetingsForUser({newer, sameTimePoor, sameTimeRich, oldMine}, &user);
  std::vector<std::string> titles;
  for (const auto& m : out) titles.push_back(m.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Old", "Newer", "Rich", "Poor"}));
  // The first-name token comes from the address when the name is too short, as a whole word.
  MeetingSignal word{"zoom", "Word", {}, "ask morgan", At("2026-01-01T00:00:00Z"), "", {}};
  MeetingSignal part{"zoom", "Part", {}, "morganite", At("2026-02-01T00:00:00Z"), "", {}};
  UserHarness byMail;
  byMail.UserEmail = "morgan.lee@acme.example";
  out = prioritizeMeetingsForUser({part, word}, &byMail);
  EXPECT_EQ(out[0].Title, "Word");
}

TEST(EvidenceDossier, WorkbookRowsAndCaps) {
  std::vector<std::unique_ptr<SheetIntel>> owned;
  std::vector<const SheetIntel*> sheets;
  for (int i = 0; i < 7; ++i) {
    auto s = std::make_unique<SheetIntel>();
    s->FilePath = "/home/u/Reports/Pipeline_" + std::to_string(i) + ".xlsx";
    s->FileName = "Pipeline_" + std::to_string(i) + ".xlsx";
    s->Snapshot.SheetName = "Deals";
    s->Snapshot.Table.Rows = std::vector<std::vector<std::string>>{
        {kBearer, kBearer},
        {"Acme", kBearer, "1200"},
    };
    for (int r = 0; r < 9; ++r) s->Snapshot.Table.Rows->push_back({"row", std::to_string(r)});
    sheets.push_back(s.get());
    owned.push_back(std::move(s));
  }
  localfs::ScanResult scan;
  for (int i = 0; i < 11; ++i) {
    localfs::RecurringCluster c;
    c.DisplayName = "Weekly_Report";
    c.LatestFile.Path = "/home/u/Reports/w" + std::to_string(i) + ".xlsx";
    c.LatestFile.Name = "w.xlsx";
    scan.Clusters.push_back(c);
  }
  std::vector<ExtractedSignal> signals;
  for (int i = 0; i < 30; ++i) {
    ExtractedSignal s;
    s.ID = "sig_" + std::to_string(i);
    s.VerbatimQuote = i == 0 ? kBearer : "can you resend the tracker";
    signals.push_back(s);
  }
  core::Json d = Dossier({}, sheets, signals, scan);
  ASSERT_EQ(d["workbooks"].size(), 5u);
  const auto& rows = d["workbooks"][0]["sample_rows"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (core::Json{"Acme", "", "1200"}));
  EXPECT_EQ(d["recurring_clusters"].size(), 8u);
  EXPECT_EQ(d["recurring_clusters"][0]["cadence"], "recurring");
  EXPECT_EQ(d["signals"].size(), 24u);
  EXPECT_EQ(d["signals"][0]["signal_id"], "sig_1");
  EXPECT_EQ(d["total_spreadsheets"], 0);
  EXPECT_FALSE(d.contains("work_messages"));
  EXPECT_FALSE(d.contains("company_harness"));
}

TEST(SynthAnswer, ParsesFencesProseAndAnyCase) {
  const char* body = R"({"Profile":{"ROLE_LABEL":"Finance lead","summary":"Runs close"},
    "proposals":[{"Title":"Close tracker","cited_signal_ids":["sig_1"],"Metrics":null,
    "receipts":[{"KIND":"file","title":"Q3"}],"extra":{"x":1}}],"unknown":[1,2]})";
  for (std::string text : {std::string("```json\n") + body + "\n```",
                           std::string("Here is the answer:\n") + body + "\nHope it helps."}) {
    auto r = parseLLMSynthJSON(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Profile.RoleLabel, "Finance lead");
    ASSERT_EQ(r->Proposals.size(), 1u);
    EXPECT_EQ(r->Proposals[0].Title, "Close tracker");
    EXPECT_EQ(r->Proposals[0].CitedSignalIDs, std::vector<std::string>{"sig_1"});
    EXPECT_TRUE(r->Proposals[0].Metrics.empty());
    ASSERT_EQ(r->Proposals[0].Receipts.size(), 1u);
    EXPECT_EQ(r->Proposals[0].Receipts[0].Kind, "file");
  }
  for (const char* bad : {R"({"profile":{"role_label":7}})", R"({"proposals":{"title":"x"}})",
                          R"({"proposals":[{"cited_signal_ids":"sig_1"}]})",
                          R"({"inbox_approval_items":[{"acceptance_criteria":[1]}]})", "no json"}) {
    EXPECT_FALSE(parseLLMSynthJSON(bad).ok()) << bad;
  }
}

TEST(SynthText, DisplayCopyAndUnsolicitedBriefs) {
  EXPECT_EQ(scrubLLMDisplayCopy("Refresh totals (Sheet1!C64) today"), "Refresh totals today");
  EXPECT_EQ(scrubLLMDisplayCopy("Sum ('Q3 Plan'!$B$2:$C$9) from Chrome (Work) tabs"),
            "Sum from tabs");
  EXPECT_TRUE(isUnsolicitedBriefProposal("DiGeSt", "Pipeline", ""));
  EXPECT_TRUE(isUnsolicitedBriefProposal("recurring_task", "Weekly digest of pipeline", ""));
  EXPECT_FALSE(isUnsolicitedBriefProposal("recurring_task", "Daily digester tool", ""));
  EXPECT_EQ(scrubDossierValue(std::string("token ") + kBearer, 200), "");
  EXPECT_EQ(scrubDossierValue("  a\n\n b  ", 200), "a b");
}

}  // namespace
}  // namespace tessaron::localengine

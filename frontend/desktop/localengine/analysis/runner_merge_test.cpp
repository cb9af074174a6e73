#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "frontend/desktop/localengine/analysis/internal.h"

namespace tessaron::localengine {
namespace {

using namespace std::chrono_literals;

const core::Time kAt = core::Time(1'767'225'600s);

EmailSignal Email(std::string sender, std::string subject, std::string snippet = "") {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = std::move(sender);
  e.Subject = std::move(subject);
  e.Snippet = std::move(snippet);
  return e;
}

MeetingSignal Meeting(std::string title, std::string transcript) {
  MeetingSignal m;
  m.Provider = "zoom";
  m.Title = std::move(title);
  m.Transcript = std::move(transcript);
  return m;
}

struct MergeCase {
  const char* name;
  std::function<void(BrowserSignals* existing, BrowserSignals* incoming)> build;
  std::function<void(const BrowserSignals& merged)> check;
};

TEST(MergeBrowserSignals, Cases) {
  const MergeCase cases[] = {
      {"existing entry wins over a newer duplicate",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->Emails.push_back(Email("ana@x.com", "PO 7", "old"));
         auto dup = Email(" ANA@x.com ", "PO 7", "new");
         dup.IsUnreplied = true;
         dup.ReceivedAt = kAt + 1h;
         i->Emails.push_back(dup);
       },
       [](const BrowserSignals& m) {
         ASSERT_EQ(m.Emails.size(), 1u);
         EXPECT_EQ(m.Emails[0].Snippet, "old");
         EXPECT_FALSE(m.Emails[0].IsUnreplied);
       }},
      {"first of two incoming duplicates kept; a reply prefix is another message",
       [](BrowserSignals*, BrowserSignals* i) {
         i->Emails = {Email("b@x.com", "Rates", "one"), Email("b@x.com", "Rates", "two"),
                      Email("b@x.com", "Re: Rates")};
       },
       [](const BrowserSignals& m) {
         ASSERT_EQ(m.Emails.size(), 2u);
         EXPECT_EQ(m.Emails[0].Snippet, "one");
         EXPECT_EQ(m.Emails[1].Subject, "Re: Rates");
       }},
      {"existing duplicates are all kept",
       [](BrowserSignals* e, BrowserSignals*) {
         e->Emails = {Email("c@x.com", "Same"), Email("c@x.com", "Same")};
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.Emails.size(), 2u); }},
      {"meetings agreeing in the first 80 transcript bytes are one",
       [](BrowserSignals* e, BrowserSignals* i) {
         std::string head(80, 'a');
         e->Meetings.push_back(Meeting("Standup", "  " + head + "tail one"));
         i->Meetings.push_back(Meeting("Standup", head + "tail two"));
         i->Meetings.push_back(Meeting("Standup", std::string(79, 'a') + "b"));
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.Meetings.size(), 2u); }},
      {"visits in one whole second are one, in different seconds two",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->BrowserVisits.push_back({"https://a.example/x", "A", kAt + 100ms});
         i->BrowserVisits.push_back({"https://a.example/x", "A again", kAt + 900ms});
         i->BrowserVisits.push_back({"https://a.example/x", "A", kAt + 1s});
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.BrowserVisits.size(), 2u); }},
      {"one calendar series: other days differ, the same occurrence twice is one",
       [](BrowserSignals*, BrowserSignals* i) {
         CalendarSignal c;
         c.Provider = "google";
         c.SeriesID = "s1";
         c.Title = "Ops sync";
         c.StartAt = kAt;
         i->CalendarEvents = {c, c};
         c.StartAt = kAt + 24h;
         i->CalendarEvents.push_back(c);
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.CalendarEvents.size(), 2u); }},
      {"150 meetings into none keep the last 100 in order",
       [](BrowserSignals*, BrowserSignals* i) {
         for (int n = 0; n < 150; ++n) i->Meetings.push_back(Meeting("M" + std::to_string(n), ""));
       },
       [](const BrowserSignals& m) {
         ASSERT_EQ(m.Meetings.size(), 100u);
         EXPECT_EQ(m.Meetings.front().Title, "M50");
         EXPECT_EQ(m.Meetings.back().Title, "M149");
       }},
      {"tools: a blank-padded case variant dropped, a new one trimmed with its case",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->ConnectedTools = {"Slack"};
         i->ConnectedTools = {"  slack ", " ", "  GitHub  "};
       },
       [](const BrowserSignals& m) {
         EXPECT_EQ(m.ConnectedTools, (std::vector<std::string>{"Slack", "GitHub"}));
       }},
      {"a blank incoming goal keeps the existing one, re-sanitised",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->UserPainGoal = "  chase   overdue POs ";
         i->UserPainGoal = "   ";
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.UserPainGoal, "chase overdue POs"); }},
      {"a goal that sanitises to nothing keeps the existing one",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->UserPainGoal = "weekly report";
         i->UserPainGoal = "-----BEGIN PRIVATE KEY-----";
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.UserPainGoal, "weekly report"); }},
      {"a new goal replaces the existing one",
       [](BrowserSignals* e, BrowserSignals* i) {
         e->UserPainGoal = "weekly report";
         i->UserPainGoal = "vendor follow-ups";
       },
       [](const BrowserSignals& m) { EXPECT_EQ(m.UserPainGoal, "vendor follow-ups"); }},
      {"empty into empty is empty", [](BrowserSignals*, BrowserSignals*) {},
       [](const BrowserSignals& m) {
         EXPECT_TRUE(m.Meetings.empty() && m.Emails.empty() && m.Chats.empty() &&
                     m.CalendarEvents.empty() && m.BrowserVisits.empty() &&
                     m.BrowserDownloads.empty() && m.ConnectedTools.empty() &&
                     m.UserPainGoal.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserSignals existing, incoming;
    c.build(&existing, &incoming);
    BrowserSignals before = existing;
    c.check(mergeBrowserSignals(existing, incoming));
    EXPECT_EQ(existing.Emails.size(), before.Emails.size());
    EXPECT_EQ(existing.UserPainGoal, before.UserPainGoal);
  }
}

TEST(MergeBrowserSignals, KeysIgnoreCaseAndFieldsOutsideThem) {
  EmailSignal a = Email("Ana@X.com", "PO 7");
  EmailSignal b = Email("ana@x.com", "po 7");
  b.Recipients = {"z@x.com"};
  b.ReceivedAt = kAt;
  EXPECT_EQ(emailDedupeKey(a), emailDedupeKey(b));
  BrowserDownloadSignal d{"tracker.csv", "https://d.example/t", kAt + 300ms};
  EXPECT_EQ(browserDownloadDedupeKey(d), "tracker.csv|https://d.example/t|2026-01-01t00:00:00z");
  d.DownloadedAt = {};
  EXPECT_EQ(browserDownloadDedupeKey(d), "tracker.csv|https://d.example/t|");
}

}  // namespace
}  // namespace tessaron::localengine

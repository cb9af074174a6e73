#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {
namespace {

core::Time At(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

EmailSignal Mail(const char* subject, const char* snippet, core::Time at) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Dana Reyes <dana@acme.example>";
  e.Recipients = {"me@acme.example"};
  e.Subject = subject;
  e.Snippet = snippet;
  e.ReceivedAt = at;
  return e;
}

localfs::FileEntry File(const char* path, core::Time mod, const char* name = "") {
  localfs::FileEntry f;
  f.Path = path;
  f.Name = name;
  f.ModTime = mod;
  return f;
}

TEST(DiscoveryEventIDs, HashAndSeedTime) {
  std::string id = stableDiscoveryEventID("email_in", "  Hello|World ");
  EXPECT_EQ(id, stableDiscoveryEventID("email_in", "hello|world"));
  EXPECT_NE(id, stableDiscoveryEventID("email_out", "hello|world"));
  ASSERT_EQ(id.size(), std::string("evt_email_in_").size() + 12);
  EXPECT_EQ(id.substr(0, 13), "evt_email_in_");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 13), std::string::npos);
  // FNV-1a of "k|" alone, low 48 bits: pins the hash to the standard one.
  EXPECT_EQ(stableDiscoveryEventID("k", ""), "evt_k_4a07b5628902");

  EXPECT_EQ(formatSeedTime(core::Time{}), "");
  EXPECT_EQ(formatSeedTime(At("2024-03-05T14:07:09.25Z")), "2024-03-05T14:07:09.25Z");
  EXPECT_EQ(formatSeedTime(At("2024-03-05T16:07:09+02:00")), "2024-03-05T14:07:09Z");
}

TEST(DiscoveryEvents, EmptyInputsGiveNoEvents) {
  EXPECT_TRUE(BuildDiscoveryEvents({}, {}).empty());
}

TEST(DiscoveryEvents, RepeatedContentCountsOnOneTable) {
  BrowserSignals s;
  core::Time t = At("2024-03-04T09:00:00Z");
  s.Emails = {Mail("Weekly pipeline", "numbers attached", t),
              Mail("Weekly pipeline", "numbers attached", t)};
  ChatSignal a;
  a.Provider = "slack";
  a.Channel = "#ops";
  a.Sender = "Dana";
  a.Text = "Pipeline Review at noon";
  a.SentAt = t + std::chrono::hours(1);
  ChatSignal b = a;
  b.Text = "pipeline review AT NOON";
  s.Chats = {a, b};

  auto events = BuildDiscoveryEvents({}, s);
  ASSERT_EQ(events.size(), 4u);
  std::string mailBase = stableDiscoveryEventID(
      "email_in",
      "gmail|Dana Reyes <dana@acme.example>|Weekly pipeline|numbers attached|2024-03-04T09:00:00Z");
  EXPECT_EQ(events[0].ID, mailBase);
  EXPECT_EQ(events[1].ID, mailBase + "_2");
  // Identity texts are compared in lower case: the second chat repeats the first.
  EXPECT_EQ(events[3].ID, events[2].ID + "_2");
  EXPECT_EQ(events[0].Recipients, std::vector<std::string>{"me@acme.example"});
}

TEST(DiscoveryEvents, FilesOnceEachAndOnlyEligibleOnes) {
  core::Time t = At("2024-03-04T09:00:00Z");
  localfs::ScanResult scan;
  scan.Spreadsheets = {
      File("/home/u/Reports/Q3_Pipeline.xlsx", t, "Q3_Pipeline.xlsx"),
      File("/home/u/Reports/Board.xlsx", t + std::chrono::hours(1))};  // blank name
  localfs::FileEntry cloud = File("/home/u/Reports/Cloud.xlsx", t, "Cloud.xlsx");
  cloud.CloudOnly = true;
  scan.Spreadsheets.push_back(cloud);
  scan.Spreadsheets.push_back(File("/home/u/Reports/Stub.xlsx.icloud", t, "Stub.xlsx.icloud"));
  scan.Spreadsheets.push_back(
      File("/home/u/Reports/lastpass export.csv", t, "lastpass export.csv"));
  localfs::RecurringCluster c;
  // The same workbook under another case and slash: it stays the spreadsheet's one event.
  c.LatestFile = File("/HOME/u/Reports\\q3_pipeline.xlsx", t + std::chrono::hours(5), "x.xlsx");
  c.Files = {c.LatestFile,
             File("/home/u/Reports/Weekly_2024-03-11.docx", t + std::chrono::hours(2))};
  scan.Clusters = {c};

  auto events = BuildDiscoveryEvents(scan, {});
  std::vector<std::string> names, paths;
  for (const auto& e : events) {
    EXPECT_EQ(e.Kind, "file_save");
    names.push_back(e.Filename);
    paths.push_back(e.Path);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Q3_Pipeline.xlsx", "Board.xlsx", "Weekly_2024-03-11.docx"}));
  EXPECT_EQ(paths[0], "/home/u/Reports/Q3_Pipeline.xlsx");
  EXPECT_EQ(
      events[0].ID,
      stableDiscoveryEventID("file_save", "/home/u/reports/q3_pipeline.xlsx|2024-03-04T09:00:00Z"));
}

TEST(DiscoveryEvents, FieldsOfMailMeetingsAndAddresses) {
  core::Time t = At("2024-03-04T09:00:00Z");
  BrowserSignals s;
  EmailSignal sent = Mail("Status", "", t);
  sent.IsSent = true;
  sent.SentBody = std::string(700, 'a');
  EmailSignal received = Mail("Invoice question", "short", t + std::chrono::minutes(1));
  received.SentBody = "a much longer body that is not used";
  received.OriginURL = "https://secure.chase.com/inbox/1";
  s.Emails = {sent, received};

  MeetingSignal m;
  m.Provider = "zoom";
  m.Title = "Pipeline sync";
  m.Transcript = "We reviewed the pipeline.";
  m.ActionItems = {"Send deck", "Update forecast"};
  m.RecordedAt = t + std::chrono::minutes(2);
  m.Participants = {"Dana Reyes"};
  MeetingSignal local = m;
  local.Title = "Local notes";
  local.ActionItems.clear();
  local.Transcript = "notes";
  local.OriginURL = "/home/u/.ssh/meeting.txt";
  local.RecordedAt = t + std::chrono::minutes(3);
  MeetingSignal onDisk = local;
  onDisk.Title = "Disk notes";
  onDisk.OriginURL = "  /home/u/Meetings/standup.vtt ";
  onDisk.RecordedAt = t + std::chrono::minutes(4);
  s.Meetings = {m, local, onDisk};

  auto events = BuildDiscoveryEvents({}, s);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].Kind, "email_out");
  EXPECT_EQ(events[0].Snippet, std::string(599, 'a') + "…");
  EXPECT_EQ(events[1].Kind, "email_in");
  EXPECT_EQ(events[1].Snippet, "short");
  EXPECT_EQ(events[1].URL, "");  // the private origin is gone, the message stays
  EXPECT_EQ(events[2].Snippet,
            "Action items: Send deck; Update forecast — We reviewed the pipeline.");
  EXPECT_EQ(events[2].Subject, "Pipeline sync");
  EXPECT_EQ(events[2].Attendees, std::vector<std::string>{"Dana Reyes"});
  EXPECT_EQ(events[3].Path, "");  // inside a denied folder
  EXPECT_EQ(events[3].URL, "");
  EXPECT_EQ(events[4].Path, "/home/u/Meetings/standup.vtt");
}

TEST(DiscoveryEvents, OrderByTimeThenKindThenID) {
  core::Time t = At("2024-03-04T09:00:00Z");
  BrowserSignals s;
  EmailSignal out = Mail("Sent one", "x", t);
  out.IsSent = true;
  s.Emails = {Mail("Received one", "x", t), out};
  ChatSignal c;
  c.Provider = "slack";
  c.Text = "pipeline numbers";
  c.SentAt = t;
  s.Chats = {c};
  MeetingSignal m;
  m.Title = "Pipeline sync";
  m.RecordedAt = t;
  s.Meetings = {m};
  CalendarSignal cal;
  cal.Title = "Pipeline review";
  cal.SeriesID = "ser-1";
  cal.RRule = "RRULE:FREQ=WEEKLY;BYDAY=MO";
  cal.StartAt = t;
  cal.EndAt = t + std::chrono::minutes(30);
  s.CalendarEvents = {cal};
  s.BrowserVisits = {{"https://crm.acme.example/pipeline", "Pipeline", t}};
  s.BrowserDownloads = {{"pipeline.csv", "https://crm.acme.example/export", t}};
  localfs::ScanResult scan;
  scan.Spreadsheets = {File("/home/u/Reports/Q3_Pipeline.xlsx", t),
                       File("/home/u/Reports/Old.xlsx", core::Time{})};

  auto events = BuildDiscoveryEvents(scan, s);
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"file_save", "calendar", "chat_in", "chrome_download",
                                             "chrome_visit", "email_in", "email_out", "file_save",
                                             "meeting"}));
  // The undated file sorts first and its identity has an empty seed time.
  EXPECT_EQ(events[0].ID, stableDiscoveryEventID("file_save", "/home/u/reports/old.xlsx|"));
  EXPECT_EQ(events[1].RRule, "RRULE:FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(events[1].EndTime, t + std::chrono::minutes(30));
  EXPECT_EQ(events[3].SourceURL, "https://crm.acme.example/export");
  EXPECT_EQ(events[4].Title, "Pipeline");
}

}  // namespace
}  // namespace tessaron::localengine

/*
 * Feeds the sanitisers lists that mix records that must stay with records that must go, then
 * checks the sizes, positions and cleaned texts that come out. The scan goes through the copying
 * overload, the signals through the call that cleans all lists at once, and the two text cleaners
 * are called directly. Signal records are written as brace lists without field names, so they
 * depend on the order in which the structs declare their fields. Sizes are asserted before
 * elements are read by index, which ends a test before it reads past a short list.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

localfs::FileEntry File(std::string path, bool cloud = false) {
  localfs::FileEntry f;
  f.Path = std::move(path);
  f.CloudOnly = cloud;
  return f;
}

TEST(SanitizeScan, DropsDeniedAndCloudFilesAndKeepsTheCounters) {
  localfs::ScanResult scan;
  scan.ScanID = "scan_1";
  scan.TotalFiles = 40;
  scan.DeniedSkipped = 3;
  scan.Roots = {"/home/a"};
  // One file for each outcome: flagged cloud-only, denied by its folder, known by its stub name,
  // and kept. The first also puts its path among the cloud-only keys used below.
  scan.Spreadsheets = {File("C:\\Users\\A\\Book.xlsx", true), File("/home/a/.ssh/keys.csv"),
                       File("/home/a/q3.xlsx.icloud"), File("/home/a/q3.xlsx")};
  localfs::RecurringCluster viaKey;  // the latest file is the cloud-only book in another spelling
  // Slashes, letter case and a trailing blank differ from the spreadsheet above, yet both give the
  // key c:/users/a/book.xlsx, so the whole cluster goes.
  viaKey.LatestFile = File("c:/users/a/book.xlsx ");
  viaKey.Files = {viaKey.LatestFile};
  localfs::RecurringCluster mixed;
  // The latest file passes. Of the three files the second falls to the cloud-only key and the
  // third to its own flag, so the count must drop from 3 to 1.
  mixed.LatestFile = File("/home/a/r2.xlsx");
  mixed.Files = {File("/home/a/r2.xlsx"), File("c:/users/a/book.xlsx "),
                 File("/home/a/r1.xlsx", true)};
  mixed.FileCount = 3;
  localfs::RecurringCluster allDenied;
  // The latest file passes but both listed files are denied, which leaves an empty cluster to be
  // dropped.
  allDenied.LatestFile = File("/home/a/ok.xlsx");
  allDenied.Files = {File("/home/a/.ssh/a.csv"), File("/home/a/.env")};
  scan.Clusters = {viaKey, mixed, allDenied};
  localfs::DashboardCandidate keep;
  keep.PrimaryFile = "/home/a/q3.xlsx";
  // An empty path, a denied one and the cloud-only book: all three sources go, and the suggestion
  // must survive without them.
  keep.SourceFiles = {"", "/home/a/.ssh/x.csv", "C:/USERS/A/BOOK.XLSX"};
  // Has no primary file, which is enough to drop it.
  localfs::DashboardCandidate empty;
  localfs::DashboardCandidate cloudPrimary;
  cloudPrimary.PrimaryFile = "c:\\users\\a\\book.xlsx";
  scan.Suggestions = {keep, empty, cloudPrimary};

  // An lvalue picks the copying overload; the last check of this test relies on that.
  localfs::ScanResult out = sanitizeScanForEngine(scan);
  ASSERT_EQ(out.Spreadsheets.size(), 1u);
  EXPECT_EQ(out.Spreadsheets[0].Path, "/home/a/q3.xlsx");
  ASSERT_EQ(out.Clusters.size(), 1u);
  EXPECT_EQ(out.Clusters[0].FileCount, 1);
  EXPECT_EQ(out.Clusters[0].Files[0].Path, "/home/a/r2.xlsx");
  ASSERT_EQ(out.Suggestions.size(), 1u);
  EXPECT_TRUE(out.Suggestions[0].SourceFiles.empty());
  EXPECT_EQ(out.TotalFiles, 40);
  EXPECT_EQ(out.DeniedSkipped, 3);
  EXPECT_EQ(out.ScanID, "scan_1");
  EXPECT_EQ(scan.Spreadsheets.size(), 4u);  // the input is untouched
}

TEST(SanitizeSignals, MeetingsMailChatsAndCalendar) {
  // Placed in a title, an action item, a snippet and a chat text, to show what is lost in each
  // case: the whole record, or just the item.
  std::string secret = "password=hunter2";
  BrowserSignals in;
  // The first meeting stays. The second has no title and a transcript that scrubs to nothing; the
  // third has a secret in its title.
  in.Meetings = {
      {" zoom ",
       " Ops ",
       {"Chrome (Work)", std::string(100, 'p'), "Ann"},
       "notes",
       {},
       "/home/a/Meetings/ops.vtt",
       {" send tracker ", secret}},
      {"zoom", "", {}, "api_key: 1\nAuthorization: x", {}, "", {}},
      {"zoom", "Sync " + secret, {}, "notes", {}, "", {}},
  };
  // In order: received mail, sent mail with a secret line in its body, an automated message, and
  // one with a secret in its snippet. The last flag of each record tells sent from received.
  in.Emails = {
      {"gmail",
       " Q3 ",
       "Ann",
       {"b@x.io"},
       "Please confirm",
       "body",
       {},
       "https://mail.google.com/x?access_token=abc&th=1#inbox",
       false,
       true,
       false},
      {"gmail",
       "",
       "Ann",
       {},
       "",
       " line one\r\nbearer abcdefghijk\r\n\r\nline two ",
       {},
       "",
       false,
       false,
       true},
      {"gmail", "Weekly update", "noreply", {}, "hi", "", {}, "", false, false, false},
      {"gmail", "Reset", "Ann", {}, "use " + secret, "", {}, "", false, false, false},
  };
  // Only the second message stays: the first holds a secret and the third has no text.
  in.Chats = {
      {"slack", "#ops", "Bo", "can you share " + secret, {}, "", false},
      {"slack", "#ops", "Bo", " ship it ", {}, "https://chase.com/x", false},
      {"slack", "#ops", "Bo", "", {}, "", false},
  };
  // The second title names a patient portal and the third event has no title.
  in.CalendarEvents = {
      {"", "", " Ops sync ", "Ann", {"Bo", "password: x", std::string(120, 'c')}, {}, {}, ""},
      {"", "", "MyChart visit", "", {}, {}, {}, ""},
      {"", "", "", "", {}, {}, {}, ""},
  };
  in.ConnectedTools = {" Slack ", "", "Slack"};
  in.UserPainGoal = " stop \t rekeying\n invoices ";

  BrowserSignals out = sanitizeSignals(in);
  ASSERT_EQ(out.Meetings.size(), 1u);
  const auto& m = out.Meetings[0];
  EXPECT_EQ(m.Title, "Ops");
  EXPECT_EQ(m.Provider, "zoom");
  // The browser-profile label is not a person and is dropped; the long name and the short one
  // stay.
  ASSERT_EQ(m.Participants.size(), 2u);
  // 100 letters cut to 64 characters, the ellipsis included.
  EXPECT_EQ(m.Participants[0], std::string(63, 'p') + "\u2026");
  EXPECT_EQ(m.ActionItems, std::vector<std::string>{"send tracker"});
  EXPECT_EQ(m.OriginURL, "/home/a/Meetings/ops.vtt");  // a local path stays

  ASSERT_EQ(out.Emails.size(), 2u);
  EXPECT_EQ(out.Emails[0].SentBody, "");  // received mail loses its body
  // The access token and the fragment are gone, while the harmless query pair stays.
  EXPECT_EQ(out.Emails[0].OriginURL, "https://mail.google.com/x?th=1");
  // The bearer line and the blank line are removed without losing the lines around them.
  EXPECT_EQ(out.Emails[1].SentBody, "line one\nline two");

  ASSERT_EQ(out.Chats.size(), 1u);
  EXPECT_EQ(out.Chats[0].Text, "ship it");
  EXPECT_EQ(out.Chats[0].OriginURL, "");  // a private-area origin is blanked

  ASSERT_EQ(out.CalendarEvents.size(), 1u);
  EXPECT_EQ(out.CalendarEvents[0].Title, "Ops sync");
  // The attendee text that holds a password is dropped, which leaves two of three.
  ASSERT_EQ(out.CalendarEvents[0].Attendees.size(), 2u);
  EXPECT_EQ(out.CalendarEvents[0].Attendees[1], std::string(95, 'c') + "\u2026");
  // Names are trimmed but repeats are not merged.
  EXPECT_EQ(out.ConnectedTools, (std::vector<std::string>{"Slack", "Slack"}));
  EXPECT_EQ(out.UserPainGoal, "stop rekeying invoices");
}

TEST(SanitizeSignals, VisitsAndDownloads) {
  BrowserSignals in;
  // Only the first visit stays, without its signature and fragment. The others fail on a banking
  // host, a scheme that is not http, a title judged personal, and a title naming a password
  // manager.
  in.BrowserVisits = {{"https://acme.example/p?sig=1#x", " Pipeline ", {}},
                      {"https://chase.com/acct", "Accounts", {}},
                      {"ftp://acme.example/x", "x", {}},
                      {"https://acme.example/n", "Netflix picks", {}},
                      {"https://acme.example/v", "1Password vault", {}}};
  // Three of seven stay: the ones without a source, with a cleanable source, and with a source
  // that is no address.
  in.BrowserDownloads = {{" q3.xlsx ", "", {}},
                         {"report.xlsx", "https://u:p@acme.example/r.xlsx?token=9", {}},
                         {"id_rsa", "", {}},
                         {"statement.pdf", "https://chase.com/s.pdf", {}},
                         {"netflix.csv", "", {}},
                         {"plan.xlsx", "not a url", {}},
                         {"", "https://acme.example", {}}};
  BrowserSignals out = sanitizeSignals(in);
  ASSERT_EQ(out.BrowserVisits.size(), 1u);
  EXPECT_EQ(out.BrowserVisits[0].URL, "https://acme.example/p");
  EXPECT_EQ(out.BrowserVisits[0].Title, "Pipeline");
  ASSERT_EQ(out.BrowserDownloads.size(), 3u);
  EXPECT_EQ(out.BrowserDownloads[0].Filename, "q3.xlsx");
  // User information and the token are both stripped from the address.
  EXPECT_EQ(out.BrowserDownloads[1].SourceURL, "https://acme.example/r.xlsx");
  EXPECT_EQ(out.BrowserDownloads[2].SourceURL, "");  // kept though the source does not clean
}

TEST(SanitizeText, PainGoalAndSentBody) {
  // The folder name holds a blank, so the path must be recognised past it; just the file name is
  // left.
  EXPECT_EQ(sanitizeUserPainGoal("fix C:\\Users\\Jane Doe\\Desktop\\q3.xlsx weekly"),
            "fix q3.xlsx weekly");
  // The root user's folder and the home folder's short form are user folders too.
  EXPECT_EQ(sanitizeUserPainGoal("merge /root/reports/q3.xlsx and ~/Jane Doe/q4.xlsx by hand"),
            "merge q3.xlsx and q4.xlsx by hand");
  EXPECT_EQ(sanitizeUserPainGoal("my api_key=1 leaks"), "");
  // Control characters become blanks, so nothing is left.
  EXPECT_EQ(sanitizeUserPainGoal(" \x01\x7f "), "");
  std::string runes;
  for (int i = 0; i < 300; ++i) runes += "\u00e9";
  std::string goal = sanitizeUserPainGoal(runes);
  // Each letter takes two bytes, so this tells a limit in characters from one in bytes.
  EXPECT_EQ(core::RuneCount(goal), 240u);
  EXPECT_TRUE(goal.ends_with("\u2026"));

  std::string body;
  while (body.size() < 5000) body += "r\u00e9sum\u00e9 ";
  std::string cut = scrubSentBody(body, 4096);
  // Each word with its blank takes nine bytes, so 455 words fill 4095 of the 4096 allowed.
  EXPECT_LE(cut.size(), 4096u);
  EXPECT_TRUE(core::ValidUTF8(cut));
  // A limit of 0 keeps everything; the tab becomes a blank and the empty line disappears.
  EXPECT_EQ(scrubSentBody("a\tb\r\n\r\n c ", 0), "a b\nc");
  EXPECT_EQ(scrubSentBody(" \r\n ", 10), "");
}

}  // namespace
}  // namespace tessaron::localengine

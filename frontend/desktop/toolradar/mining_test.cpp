/*
 * Checks the counting rules by building small batches in memory and comparing the counters that
 * come back for each tool ID. Each test fills its own signals, scan result or repositories and
 * hands them to MineCrossSourceSignals, so the tests share no state and may run in any order. They
 * run against the real tool catalogue and denylist, so a change to either can change the expected
 * numbers. The last test covers the reduction of a mail address to its domain on its own.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {
namespace {

namespace le = localengine;

// Path and name are set apart because they serve different ends: the path identifies the file, the
// name is searched for terms.
localfs::FileEntry file(std::string path, std::string name) {
  localfs::FileEntry f;
  f.Path = std::move(path);
  f.Name = std::move(name);
  return f;
}

TEST(Mining, EmptyBatchGivesNothing) { EXPECT_TRUE(MineCrossSourceSignals({}, {}, {}).empty()); }

TEST(Mining, MeetingsCountProviderAndTextOnceEach) {
  le::BrowserSignals s;
  le::MeetingSignal m;
  m.Provider = "Zoom";
  m.Title = "Weekly";
  m.Transcript = "zoom zoom ZOOM, the zoom call; zoomed out; also Jira";
  m.ActionItems = {"file it in jira", "ping on #slack_ops"};  // "_" is part of a word
  s.Meetings.push_back(m);
  auto got = MineCrossSourceSignals(s, {}, {});
  // One for the provider and one for the text, although the transcript says the word several
  // times.
  EXPECT_EQ(got.at("zoom").MeetingMentions, 2);
  // Jira is in the transcript and in an action item, but both belong to the one text of the
  // meeting.
  EXPECT_EQ(got.at("jira").MeetingMentions, 1);
  EXPECT_FALSE(got.count("slack"));
  EXPECT_EQ(got.at("zoom").Tool.DisplayName, "Zoom");
}

// A batch large enough to be scanned in parts counts exactly as one pass would.
TEST(Mining, ALargeBatchCountsAsOnePass) {
  le::BrowserSignals s;
  // Two fillers in each of 200 meetings make about 12,000,000 bytes, well over the 4,194,304 at
  // which the scan is split.
  const std::string filler(30000, 'x');
  const auto& catalog = ToolCatalog();
  for (size_t i = 0; i < 200; i++) {
    le::MeetingSignal m;
    m.Transcript = filler + " " + catalog[i % catalog.size()].MentionTerms[0] + " " + filler;
    if (i % 50 == 0) m.Provider = "zoom";
    s.Meetings.push_back(std::move(m));
  }
  auto got = MineCrossSourceSignals(s, {}, {});
  ASSERT_EQ(got.size(), catalog.size());
  for (size_t t = 0; t < catalog.size(); t++) {
    // This is (200 - t) / 34 rounded up: t = 0 gives 233 / 34 = 6, t = 30 gives 203 / 34 = 5. It
    // holds for a catalogue of 34 tools.
    int64_t want = (200 - static_cast<int64_t>(t) + 33) / 34;  // meetings i with i % 34 == t
    // Meetings 0, 50, 100 and 150 name the provider as well.
    if (catalog[t].ToolID == "zoom") want += 4;
    EXPECT_EQ(got.at(catalog[t].ToolID).MeetingMentions, want) << catalog[t].ToolID;
  }
}

TEST(Mining, EmailsCountEveryMatchingAddress) {
  le::BrowserSignals s;
  le::EmailSignal e;
  e.Sender = "GitHub <noreply@github.com>";
  e.Recipients = {"ann@github.com", "Bob <bob@GitHub.com>", "carol@intranet", "dave@example.org"};
  e.Subject = "Your Slack digest";
  e.SentBody = "jira jira";  // bodies are not read
  s.Emails.push_back(e);
  auto got = MineCrossSourceSignals(s, {}, {});
  // The sender, Ann and Bob count; "intranet" has no dot and example.org belongs to no tool.
  EXPECT_EQ(got.at("github").SenderDomainHits, 3);
  EXPECT_EQ(got.at("github").MatchedSenderDoms, (std::vector<std::string>{"github.com"}));
  EXPECT_EQ(got.at("slack").EmailMentions, 1);
  EXPECT_FALSE(got.count("jira"));
}

TEST(Mining, DeniedSenderDropsTheWholeEmail) {
  le::BrowserSignals s;
  le::EmailSignal e;
  e.Sender = "alerts@chase.com";
  e.Recipients = {"ann@github.com"};
  e.Provider = "Gmail";
  e.Subject = "Pay your Stripe invoice in Slack";
  s.Emails.push_back(e);
  // The recipient, the provider and both tools in the subject would each count if the sender were
  // not denied.
  EXPECT_TRUE(MineCrossSourceSignals(s, {}, {}).empty());
}

TEST(Mining, ChatsScanChannelAndText) {
  le::BrowserSignals s;
  le::ChatSignal c;
  c.Provider = "slack";
  c.Channel = "#figma";
  c.Text = "new frames up";
  s.Chats.push_back(c);
  auto got = MineCrossSourceSignals(s, {}, {});
  EXPECT_EQ(got.at("slack").ChatMentions, 1);
  // Found in the channel name alone; the message text names no tool.
  EXPECT_EQ(got.at("figma").ChatMentions, 1);
}

TEST(Mining, FilesCountOncePerKeyAndReposGoToGitHub) {
  localfs::ScanResult scan;
  scan.Spreadsheets.push_back(file("/home/a/Q3 budget.xlsx", "Q3 budget.xlsx"));
  localfs::RecurringCluster cl;
  cl.Files.push_back(file("/HOME/a/q3 budget.xlsx", "Q3 budget.xlsx"));  // same key
  cl.Files.push_back(file("/home/a/tableau/report.twbx", "report.twbx"));
  cl.Files.push_back(file("/home/a/excel-notes/readme", "readme"));  // the folder is not read
  cl.Files.push_back(file("", "board.fig"));
  scan.Clusters.push_back(cl);
  std::vector<le::LocalRepoInfo> repos(3);
  auto got = MineCrossSourceSignals({}, scan, repos);
  EXPECT_EQ(got.at("excel").FilePatternHits, 2);  // ".xlsx" and the term "xlsx"
  // The folder "tableau" in the path adds nothing; the one hit comes from the file itself.
  EXPECT_EQ(got.at("tableau").FilePatternHits, 1);
  // This file has no path, so its name serves as the key and it is still counted.
  EXPECT_EQ(got.at("figma").FilePatternHits, 1);
  EXPECT_EQ(got.at("github").FilePatternHits, 3);
  EXPECT_EQ(got.at("github").MeetingMentions + got.at("github").SenderDomainHits, 0);
}

TEST(Mining, ExtractEmailDomainLower) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Ann <ann@Example.COM>", "example.com"},
      {"ann@example.com.,", "example.com"},
      {"\"x@y\" <ann@mail.example.org>", "mail.example.org"},
      {"ann@intranet", ""},
      {"ann@", ""},
      {"no address", ""},
      {"  ", ""},
  };
  // The input is printed on failure, so that the failing row of the table can be told.
  for (const auto& c : cases) EXPECT_EQ(extractEmailDomainLower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessaron::toolradar

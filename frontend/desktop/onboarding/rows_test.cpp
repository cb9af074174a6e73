#include "frontend/desktop/onboarding/rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::onboarding {
namespace {

using localengine::MeetingSignal;

// 2 January 2027, noon UTC: close enough to a year's turn for the month-day hints to matter.
core::Time noonJan2() {
  return core::Time(std::chrono::seconds(core::DaysFromCivil(2027, 1, 2) * 86400 + 12 * 3600));
}

core::Time midnight(int64_t y, unsigned m, unsigned d) {
  return core::Time(std::chrono::seconds(core::DaysFromCivil(y, m, d) * 86400));
}

ObservedSnapshotRow textRow(std::string text, std::string href = "") {
  ObservedSnapshotRow row;
  row.Text = std::move(text);
  row.Href = std::move(href);
  return row;
}

ObservedSnapshotRow gmailRow(std::string sender, std::string subject, std::string snippet,
                             std::string unread = "", std::string time = "") {
  ObservedSnapshotRow row;
  row.Sender = std::move(sender);
  row.Subject = std::move(subject);
  row.Snippet = std::move(snippet);
  row.Unread = std::move(unread);
  row.Time = std::move(time);
  return row;
}

StructuredSiteRows gmail(const std::vector<ObservedSnapshotRow>& rows) {
  return parseStructuredSiteRows("https://mail.google.com", "mail.google.com", "email", "Gmail",
                                 "Work mail", "chrome", "Inbox (3)", rows, noonJan2());
}

SiteRowSignals snapshot(std::string_view kind, std::string_view title,
                        const std::vector<ObservedSnapshotRow>& rows) {
  return parseObservedSnapshotSignals("https://site.example", "site.example", kind, "acme", "Acme",
                                      "chrome", title, rows, noonJan2());
}

TEST(GmailRows, Cells) {
  // Only blank cells: nothing was readable.
  EXPECT_FALSE(gmail({gmailRow(" ", "", "\t"), gmailRow("", "", "")}).ok);
  EXPECT_FALSE(gmail({}).ok);

  // Readable, but every row is personal: read, and nothing kept.
  auto personal = gmail({gmailRow("Chase", "Your statement is ready", "Balance due"),
                         gmailRow("chase", "Card alert", "A purchase was made")});
  EXPECT_TRUE(personal.ok);
  EXPECT_TRUE(personal.signals.emails.empty());

  auto page = gmail({
      gmailRow("Ana Lopez Ana Lopez", "Forecast draft", "- numbers attached", "unread", "Dec 30"),
      gmailRow("Ben, Ben", "Launch plan", "Is the deck final?"),
      gmailRow("Cy Park", "Weekly notes", "Nothing new this week"),
      gmailRow("Cy Park", "Weekly notes", "Sent again"),  // same sender and subject
      gmailRow("Dee", "", "Only a snippet here"),
      gmailRow("Eve", "Inbox", ""),  // an interface label with nothing under it
  });
  ASSERT_TRUE(page.ok);
  ASSERT_EQ(page.signals.emails.size(), 4u);
  const auto& ana = page.signals.emails[0];
  EXPECT_EQ(ana.Provider, "gmail");
  EXPECT_EQ(ana.Sender, "Ana Lopez");
  EXPECT_EQ(ana.Snippet, "numbers attached");
  EXPECT_TRUE(ana.IsUnreplied);  // unread alone, with no cue in the text
  EXPECT_EQ(ana.ReceivedAt, midnight(2026, 12, 30));
  EXPECT_EQ(ana.OriginURL, "https://mail.google.com");
  const auto& ben = page.signals.emails[1];
  EXPECT_EQ(ben.Sender, "Ben");
  EXPECT_TRUE(ben.IsUnreplied);  // read, but asks a question
  EXPECT_EQ(ben.ReceivedAt, noonJan2());
  const auto& cy = page.signals.emails[2];
  EXPECT_EQ(cy.Snippet, "Nothing new this week");
  EXPECT_FALSE(cy.IsUnreplied);
  EXPECT_EQ(page.signals.emails[3].Subject, "Only a snippet here");

  // Any other provider is read as a snapshot, and ok only with a signal.
  auto other = parseStructuredSiteRows("https://outlook.office.com", "", "email", "outlook", "", "",
                                       "Inbox", {textRow("Inbox")}, noonJan2());
  EXPECT_FALSE(other.ok);
}

TEST(SnapshotEmailRows, Lines) {
  struct Case {
    std::string name, title, line, subject, sender, snippet;
  } cases[] = {
      {"single line takes the title", "Team mail", "Quarterly numbers are due by friday",
       "Team mail", "", "Quarterly numbers are due by friday"},
      {"single line without title", "", "Quarterly numbers are in", "Acme inbox", "",
       "Quarterly numbers are in"},
      {"three segments", "", "Ana Lopez | Budget | figures attached | 9:30 AM", "Budget",
       "Ana Lopez", "figures attached"},
      {"re: is a subject", "", "RE: budget - see the figures", "RE: budget", "", "see the figures"},
      {"fwd: is a subject without sender", "", "Fwd: budget - see the figures", "Fwd: budget", "",
       "see the figures"},
      {"sender and subject", "", "Ana Lopez - Budget review", "Budget review", "Ana Lopez",
       "Budget review"},
      {"sender at a colon", "", "Ana Lopez: budget review today", "budget review today",
       "Ana Lopez", "budget review today"},
      {"fwd: not split at its colon", "", "fwd: budget review today", "fwd: budget review today",
       "", "fwd: budget review today"},
      {"urgent: not split at its colon", "", "Urgent: budget review today",
       "Urgent: budget review today", "", "Urgent: budget review today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second line turns the single-block road off for every case but the first two.
    std::vector<ObservedSnapshotRow> rows = {textRow(c.line)};
    bool single = c.name.starts_with("single");
    if (!single) rows.push_back(textRow("Other sender - Other subject here"));
    auto got = snapshot("email", c.title, rows);
    ASSERT_GE(got.emails.size(), 1u);
    const auto& e = got.emails[0];
    EXPECT_EQ(e.Subject, c.subject);
    EXPECT_EQ(e.Sender, c.sender);
    EXPECT_EQ(e.Snippet, c.snippet);
    EXPECT_EQ(e.Provider, "acme");
  }
  auto cued = snapshot("email", "", {textRow("Quarterly numbers, due by friday")});
  ASSERT_EQ(cued.emails.size(), 1u);
  EXPECT_TRUE(cued.emails[0].HasDeadline);
  EXPECT_FALSE(cued.emails[0].IsUnreplied);
}

// A subject cut from a long line is clipped as its own field, not as the snippet.
TEST(SnapshotEmailRows, LongLineClips) {
  std::string body;
  while (body.size() < 400) body += "the quarterly numbers café ";
  auto e = parseEmailRowCandidate("Ana Lopez: " + body, "", "acme", "o", "", "", noonJan2());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Subject, synctext::scrubSyncText(body, 140));
  EXPECT_EQ(e->Snippet, synctext::scrubSyncText(body, 220));
}

TEST(SnapshotEmailRows, LinkAndDuplicates) {
  std::vector<ObservedSnapshotRow> rows = {
      textRow("Ana Lopez | Budget | figures attached", "https://mail.example/thread/1"),
      textRow("Ana Lopez | Budget | figures attached", "https://mail.example/thread/1"),
      textRow("Ben Ode | Plan | see notes", "https://user@mail.example/t/2"),
      textRow("Cy Park | Plan | other notes", "https://mail.example/t?id=3"),
      // The same subject and snippet under another sender is the same message.
      textRow("Dee Ray | Plan | see notes"),
  };
  auto first = snapshot("email", "", rows);
  ASSERT_EQ(first.emails.size(), 3u);
  EXPECT_EQ(first.emails[0].OriginURL, "https://mail.example");
  EXPECT_EQ(first.emails[1].OriginURL, "https://site.example");  // user information
  EXPECT_EQ(first.emails[2].OriginURL, "https://site.example");  // a query
  EXPECT_EQ(siteSyncEmailKeys(first.emails[1]).second, "acme|subj|plan|see notes");
  rows.insert(rows.end(), rows.begin(), rows.end());
  EXPECT_EQ(snapshot("email", "", rows).emails.size(), 3u);
}

TEST(SnapshotChatRows, Lines) {
  struct Case {
    std::string name, line, channel, sender, text;
    bool mentions;
  } cases[] = {
      {"name, colon and question", "Ana Lopez: can we ship today?", "Acme", "Ana Lopez",
       "can we ship today?", true},
      {"single plain message", "deploy finished fine", "Acme", "", "deploy finished fine", false},
      {"channel segment and sender", "#eng-ops | Ben Ode | rollout done", "#eng-ops", "Ben Ode",
       "rollout done", false},
      {"tag inside the text", "the #release-42 notes went out", "#release-42", "",
       "the #release-42 notes went out", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ObservedSnapshotRow> rows = {textRow(c.line)};
    if (c.name != "single plain message") rows.push_back(textRow("unrelated line of text"));
    auto got = snapshot("chat", "", rows);
    ASSERT_GE(got.chats.size(), 1u);
    const auto& m = got.chats[0];
    EXPECT_EQ(m.Channel, c.channel);
    EXPECT_EQ(m.Sender, c.sender);
    EXPECT_EQ(m.Text, c.text);
    EXPECT_EQ(m.MentionsUser, c.mentions);
  }
  // A single line with a colon is not the single-message road: the name comes off it.
  auto one = snapshot("chat", "#general", {textRow("Ana Lopez: can we ship today?")});
  ASSERT_EQ(one.chats.size(), 1u);
  EXPECT_EQ(one.chats[0].Sender, "Ana Lopez");
  EXPECT_EQ(one.chats[0].Channel, "#general");
  std::vector<ObservedSnapshotRow> twice = {textRow("Ana: one"), textRow("Ana Lopez: ship it"),
                                            textRow("Ana Lopez: ship it")};
  EXPECT_EQ(snapshot("chat", "", twice).chats.size(), 2u);
}

TEST(SnapshotMeetingRows, Lines) {
  auto got = snapshot("meeting", "Recorder",
                      {textRow("Budget sync | Yesterday | Ana walked through the forecast. "
                               "Action items: send deck to finance; book follow-up slot",
                               "https://app.example/view/1"),
                       textRow("Roadmap review — Ana, Ben Ode, Cy — went over Q3 goals"),
                       textRow("Standup notes without separators here"),
                       textRow("Loading things up | please hold on"),
                       textRow("Budget sync | Privacy policy updates"),
                       textRow("Budget sync | Yesterday | Ana walked through the forecast. "
                               "Action items: send deck to finance; book follow-up slot",
                               "https://app.example/view/1")});
  ASSERT_EQ(got.meetings.size(), 3u);
  const MeetingSignal& budget = got.meetings[0];
  EXPECT_EQ(budget.Title, "Budget sync");
  EXPECT_EQ(budget.Transcript,
            "Ana walked through the forecast. Action items: send deck to finance; book "
            "follow-up slot");
  EXPECT_EQ(budget.RecordedAt, noonJan2() - std::chrono::hours(24));
  EXPECT_EQ(budget.OriginURL, "https://app.example");
  EXPECT_EQ(budget.ActionItems,
            (std::vector<std::string>{"send deck to finance", "book follow-up slot"}));
  const MeetingSignal& roadmap = got.meetings[1];
  EXPECT_EQ(roadmap.Participants, (std::vector<std::string>{"Ana", "Ben Ode", "Cy"}));
  EXPECT_EQ(roadmap.OriginURL, "https://site.example");
  const MeetingSignal& standup = got.meetings[2];
  EXPECT_EQ(standup.Title, "Recorder");
  EXPECT_EQ(standup.Transcript, "Standup notes without separators here");

  // No page title: the label names the meeting.
  auto untitled =
      parseMeetingRowCandidate("Standup notes here", "", "acme", "", "o", "", noonJan2());
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->Title, "acme meeting");
  EXPECT_FALSE(parseMeetingRowCandidate("Short!", "", "acme", "", "o", "", noonJan2()));
  EXPECT_EQ(snapshot("other", "", {textRow("Standup notes here")}).meetings.size(), 0u);
}

TEST(RowHelpers, SegmentsAndDelimiters) {
  EXPECT_EQ(splitRowSegments("Plan – notes – more"),
            (std::vector<std::string>{"Plan", "notes", "more"}));
  EXPECT_FALSE(hasStructuredRowDelimiter("Plan – notes"));
  EXPECT_TRUE(hasStructuredRowDelimiter("Plan - notes"));
  EXPECT_TRUE(hasStructuredRowDelimiter("Plan\tnotes"));
  // A separator that leaves one piece gives way to the next.
  EXPECT_EQ(splitRowSegments(" | a - b"), (std::vector<std::string>{"| a", "b"}));
  EXPECT_EQ(splitRowSegments("a\tb | c"), (std::vector<std::string>{"a", "b | c"}));
  EXPECT_EQ(splitRowSegments("plain"), (std::vector<std::string>{"plain"}));
  EXPECT_TRUE(isBareTimestampSegment(" 9:30 AM "));
  EXPECT_TRUE(isBareTimestampSegment("Dec 30"));
  EXPECT_TRUE(isBareTimestampSegment("just now"));
  EXPECT_FALSE(isBareTimestampSegment("Dec 30 planning"));
  EXPECT_TRUE(looksLikeSenderName("ana@example.com"));
  EXPECT_FALSE(looksLikeSenderName("Are you there?"));
  EXPECT_FALSE(looksLikeSenderName("one two three four five six"));
  EXPECT_EQ(dedupeRepeatedSender("  Ana   Lopez, Ana Lopez "), "Ana Lopez");
  EXPECT_EQ(dedupeRepeatedSender("Ana Lopez Ben Ode"), "Ana Lopez Ben Ode");
  EXPECT_EQ(stripLeadingSnippetDash("— : text"), "text");
}

// The separators found by a search of the whole separator from each place, as before.
std::vector<std::string> splitRowSegmentsBySearch(std::string_view text) {
  for (std::string_view sep : {"\t", " | ", " · ", " — ", " – ", " - "}) {
    if (text.find(sep) == std::string_view::npos) continue;
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
      size_t at = text.find(sep, start);
      std::string_view piece = core::TrimSpace(
          text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
      if (!piece.empty()) pieces.emplace_back(piece);
      if (at == std::string_view::npos) break;
      start = at + sep.size();
    }
    if (pieces.size() > 1) return pieces;
  }
  return {std::string(text)};
}

TEST(RowHelpers, SegmentsAsBySearch) {
  // Separators overlapping, at both ends, cut short, and their second bytes alone.
  static const char* const kPieces[] = {
      " ",   "|", " | ", "-",        " - ", "\t",  "·",  " · ", "\xc2", " \xc2", "—",
      " — ", "–", " – ", "\xe2\x80", "a",   "b c", "  ", " |",  "| ",   " -- ",  "x"};
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  uint32_t state = 88172645u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (uint32_t k = next() % 9; k > 0; --k) text += kPieces[next() % kCount];
    ASSERT_EQ(splitRowSegments(text), splitRowSegmentsBySearch(text))
        << testing::PrintToString(text);
    bool delimited = false;
    for (std::string_view sep : {" | ", " · ", " — ", " - ", "\t"}) {
      delimited = delimited || text.find(sep) != std::string::npos;
    }
    ASSERT_EQ(hasStructuredRowDelimiter(text), delimited) << testing::PrintToString(text);
  }
}

TEST(RowHelpers, EmailKeysAsJoinedAndLowered) {
  // Cut and whole characters at the ends of each part, where a "|" follows or comes before.
  static const char* const kParts[] = {"",         " Ana ",        "\xc3",     "\xc3\x84", "\x84",
                                       "\xc4\xb0", "\xe2\x84\xaa", "\xe2\x84", "PLAN",     " | ",
                                       "é"};
  for (const char* provider : kParts) {
    for (const char* sender : kParts) {
      for (const char* subject : kParts) {
        for (const char* snippet : kParts) {
          localengine::EmailSignal e;
          e.Provider = provider;
          e.Sender = sender;
          e.Subject = subject;
          e.Snippet = snippet;
          std::string p(core::TrimSpace(provider)), sub(core::TrimSpace(subject));
          std::string sn(core::TrimSpace(snippet));
          auto [primary, secondary] = siteSyncEmailKeys(e);
          ASSERT_EQ(primary,
                    core::ToLower(p + "|" + std::string(core::TrimSpace(sender)) + "|" + sub));
          ASSERT_EQ(secondary, sub.empty() || sn.empty()
                                   ? std::string()
                                   : core::ToLower(p + "|subj|" + sub + "|" + sn));
        }
      }
    }
  }
}

TEST(RowHelpers, TimestampHints) {
  core::Time now = noonJan2();
  struct Case {
    std::string text;
    core::Time want;
  } cases[] = {
      {"sent Dec 30", midnight(2026, 12, 30)},  // a year back: it lies far ahead
      {"due jan 3", midnight(2027, 1, 3)},      // within 48 hours ahead
      {"Jan 5 review", midnight(2026, 1, 5)},
      {"yesterday at Dec 30", now - std::chrono::hours(24)},
      {"Feb 30", now},      // no such day
      {"at 9:30 AM", now},  // times of day are not read
      {"nothing", now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTimestampHint(c.text, now), c.want);
  }
}

TEST(MeetingSubstance, Lists) {
  MeetingSignal talk;
  talk.Title = "Budget sync";
  talk.Transcript = std::string(500, 'a');
  EXPECT_FALSE(hasSubstantiveMeetings({talk}));
  EXPECT_TRUE(hasSubstantiveMeetings({talk, talk}));
  MeetingSignal items = talk;
  items.Transcript = "short";
  items.ActionItems = {"send the deck"};
  EXPECT_TRUE(isSubstantiveMeeting(items));
  items.ActionItems.clear();
  EXPECT_FALSE(isSubstantiveMeeting(items));
  MeetingSignal generic = talk;
  generic.Title = "Home - app.fireflies.ai";
  EXPECT_FALSE(isSubstantiveMeeting(generic));
  EXPECT_TRUE(isGenericMeetingTitle("home - fireflies notebook"));
  EXPECT_TRUE(isLoadingSkeletonMeeting("Team", "Read our PRIVACY POLICY"));
}

}  // namespace
}  // namespace tessaron::onboarding

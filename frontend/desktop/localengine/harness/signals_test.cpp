#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

EmailSignal Email(std::string subject, std::string snippet = "", bool unreplied = false) {
  EmailSignal e;
  e.Provider = "gmail";
  e.Sender = "Ann <ann@corp.io>";
  e.Subject = std::move(subject);
  e.Snippet = std::move(snippet);
  e.IsUnreplied = unreplied;
  return e;
}

std::vector<const ExtractedSignal*> OfKind(const std::vector<ExtractedSignal>& all,
                                           std::string_view kind) {
  std::vector<const ExtractedSignal*> out;
  for (const auto& s : all) {
    if (s.SignalKind == kind) out.push_back(&s);
  }
  return out;
}

TEST(SignalsTest, UnrepliedRequestGivesRuleAndUrgencySignals) {
  BrowserSignals in;
  in.Emails = {Email("Can you send the deck", "", true)};
  auto out = ExtractBehavioralSignals({}, {}, in);
  auto social = OfKind(out, "social_pressure");
  ASSERT_EQ(social.size(), 2u);
  EXPECT_EQ(social[0]->MatchedRule, "direct_request_or_eta");
  EXPECT_EQ(social[1]->MatchedRule, "unreplied_inbound_ask");
  EXPECT_NE(social[0]->ID, social[1]->ID);
  EXPECT_EQ(social[0]->VerbatimQuote, "Can you send the deck");
  EXPECT_EQ(social[0]->VisibilityScope, "private");
  EXPECT_TRUE(social[0]->ID.starts_with("sig_"));
}

TEST(SignalsTest, SecretBearingTextGivesNothing) {
  BrowserSignals in;
  in.Emails = {Email("Can you rotate it asap", "key AKIA" + Rep("Q", 16) + " weekly", true)};
  EXPECT_TRUE(ExtractBehavioralSignals({}, {}, in).empty());
}

TEST(SignalsTest, UrgencyIdentifierIgnoresTheText) {
  BrowserSignals in;
  in.Emails = {Email("Quarter numbers", "first", true), Email("Quarter numbers", "second", true)};
  auto out = ExtractBehavioralSignals({}, {}, in);
  int urgent = 0;
  for (const auto& s : out) urgent += s.MatchedRule == "unreplied_inbound_ask";
  EXPECT_EQ(urgent, 1);
}

TEST(SignalsTest, WindowKeepsCharactersWhole) {
  // Two-byte characters on both sides put both window ends inside a character.
  std::string side = Rep("é", 150);
  std::string text = side + " can you " + side;
  size_t at = text.find("can you");
  std::string q = extractVerbatimWindow(text, at, at + 7, 240);
  EXPECT_TRUE(core::ValidUTF8(q));
  EXPECT_NE(q.find("can you"), std::string::npos);
  EXPECT_LE(q.size(), 60u + 7 + 140);

  // A long match makes the window longer than the limit: clipped, ended with the ellipsis.
  std::string two = Rep("é", 150);
  std::string mention = "@" + Rep("a", 60);
  std::string longText = two + " " + mention + " " + two;
  at = longText.find('@');
  q = extractVerbatimWindow(longText, at, at + mention.size(), 240);
  EXPECT_TRUE(core::ValidUTF8(q));
  EXPECT_TRUE(q.ends_with("…"));
  EXPECT_LE(core::RuneCount(q), 240u);
  EXPECT_LE(q.size(), 239u + 3);

  EXPECT_EQ(extractVerbatimWindow("  short   text ", 2, 7, 240), "short text");
}

TEST(SignalsTest, Identifiers) {
  EXPECT_EQ(stableSignalID("k", " ABC "), stableSignalID("k", "abc"));
  EXPECT_NE(stableSignalID("k", "abc"), stableSignalID("j", "abc"));
  EXPECT_EQ(extractStructuredIDs("po-1 PO-1234 and PO-1234, INV-2024"),
            (std::vector<std::string>{"PO-1234", "INV-2024"}));
  auto topics = extractTopicTokens("Vendor_tracker vendor (Q3)");
  EXPECT_TRUE(std::is_sorted(topics.begin(), topics.end()));
}

TEST(SignalsTest, Linking) {
  std::vector<LocalRepoInfo> repos(2);
  repos[0].Name = "web-app";
  repos[1].Name = "vendor-portal";
  SheetIntel sheet;
  sheet.FilePath = "/w/po.xlsx";
  sheet.IDs = {"PO-1234"};
  sheet.Entities = {"Acme Corp", "Bo"};
  sheet.Topics = {"vendor", "tracker"};
  auto sig = [](std::string source, std::string quote, std::vector<std::string> topics = {}) {
    ExtractedSignal s;
    s.SourceKind = std::move(source);
    s.Title = "t";
    s.VerbatimQuote = std::move(quote);
    s.Topics = std::move(topics);
    return s;
  };
  std::vector<ExtractedSignal> list = {
      sig("email", "the vendor portal is down"),        // "-" as a blank
      sig("email", "VENDOR-PORTAL is down"),            // unchanged
      sig("meeting", "we deploy on friday"),            // engineering phrase, meeting
      sig("email", "we deploy on friday"),              // not for an e-mail
      sig("email", "about po-1234 please"),             // identifier: 10
      sig("email", "ask acme corp"),                    // entity: 5
      sig("email", "hello", {"vendor"}),                // one topic: 2
      sig("email", "hello bo", {"vendor", "tracker"}),  // two topics: 4; "Bo" is too short
  };
  LinkSignalChains(&list, {&sheet}, repos);
  EXPECT_EQ(list[0].LinkedRepo, "vendor-portal");
  EXPECT_EQ(list[1].LinkedRepo, "vendor-portal");
  EXPECT_EQ(list[2].LinkedRepo, "web-app");
  EXPECT_EQ(list[3].LinkedRepo, "");
  EXPECT_EQ(list[4].LinkedFile, "/w/po.xlsx");
  EXPECT_EQ(list[5].LinkedFile, "/w/po.xlsx");
  EXPECT_EQ(list[6].LinkedFile, "");
  EXPECT_EQ(list[7].LinkedFile, "/w/po.xlsx");
}

TEST(SignalsTest, SortedAndCapped) {
  BrowserSignals in;
  for (int i = 0; i < 10; ++i) {
    MeetingSignal m;
    m.Title = "Weekly sync " + std::to_string(i);
    m.Transcript = "can you send the file";
    in.Meetings.push_back(m);
    in.Emails.push_back(Email("can you review " + std::to_string(i)));
  }
  for (int i = 0; i < 5; ++i) {
    ChatSignal c;
    c.Channel = "ops";
    c.Text = "tracker " + std::to_string(i) + " is late";
    in.Chats.push_back(c);
  }
  std::vector<LocalRepoInfo> repos(10);
  for (int i = 0; i < 10; ++i) repos[i].Name = "r" + std::to_string(i);
  auto out = ExtractBehavioralSignals({}, repos, in);
  ASSERT_EQ(out.size(), 48u);
  std::map<std::string, int> bySource;
  for (const auto& s : out) bySource[s.SourceKind]++;
  EXPECT_EQ(bySource["meeting"], 20);
  EXPECT_EQ(bySource["email"], 20);
  EXPECT_EQ(bySource["chat"], 8);
  EXPECT_EQ(bySource["repo"], 0);
  EXPECT_EQ(out[0].Confidence, 0.92);
  EXPECT_EQ(out[10].Confidence, 0.88);
  EXPECT_EQ(out[19].SourceKind, "meeting");
  EXPECT_EQ(out[20].SourceKind, "email");
  EXPECT_EQ(out[40].MatchedRule, "overdue_tracker_backlog");
}

TEST(SignalsTest, FilesAndRepositories) {
  SheetIntel sheet;
  sheet.FileName = "vendor_tracker.xlsx";
  sheet.FilePath = "/w/vendor_tracker.xlsx";
  std::vector<LocalRepoInfo> repos(1);
  repos[0].Name = "api";
  auto out = ExtractBehavioralSignals({&sheet}, repos, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].MatchedRule, "recurring_cadence_chain");
  EXPECT_EQ(out[0].LinkedFile, "/w/vendor_tracker.xlsx");
  EXPECT_EQ(out[1].MatchedRule, "artifact_workflow_chain");
  EXPECT_EQ(out[1].LinkedRepo, "api");
}

TEST(SignalsTest, Receipts) {
  ExtractedSignal a, b, c;
  a.ID = "sig_1";
  b.ID = "sig_1";
  c.ID = "sig_2";
  c.VisibilityScope = "team";
  c.Timestamp = core::Time(std::chrono::milliseconds(1'800'000'000'500));
  EXPECT_TRUE(SignalReceiptsFromExtracted({a, b, c}, 0).empty());
  auto r = SignalReceiptsFromExtracted({a, b, c}, 3);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].VisibilityScope, "private");
  EXPECT_EQ(r[0].Timestamp, "");
  EXPECT_EQ(r[1].VisibilityScope, "team");
  EXPECT_EQ(r[1].Timestamp, "2027-01-15T08:00:00Z");
}

}  // namespace
}  // namespace tessaron::localengine

/*
 * Runs the thread matching and the job profile on small hand-built inputs and checks exact scores,
 * labels and sentences. One helper makes a sheet whose identifier is also on a flagged row,
 * another makes an e-mail. The matching tests read results in their sorted order and compare
 * pointers with the local records, so those records must stay in place until the checks are done.
 * The profile tests cover ties, defaults and a scan score made beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/harness/internal.h"

namespace tessaron::localengine {
namespace {

// The identifier stands both in IDs and on the flagged row, so a message naming it earns 50 + 22 =
// 72.
SheetIntel POSheet() {
  SheetIntel s;
  s.FilePath = "/w/po.xlsx";
  s.IDs = {"PO-1234"};
  ExceptionRow row;
  row.ID = "PO-1234";
  s.Exceptions = {row};
  return s;
}

EmailSignal Email(std::string subject, std::string snippet = "") {
  EmailSignal e;
  e.Provider = "gmail";
  e.Subject = std::move(subject);
  e.Snippet = std::move(snippet);
  e.Sender = "ann@corp.io";
  return e;
}

TEST(ThreadCorrelationTest, IdentifierAndFlaggedRow) {
  SheetIntel sheet = POSheet();
  BrowserSignals s;
  // The same text twice, so only urgency tells them apart: the unreplied one, second here, gains
  // 12 and comes first with 84.
  s.Emails = {Email("Status of PO-1234"), Email("Status of PO-1234")};
  s.Emails[1].IsUnreplied = true;
  auto m = correlateThreads({&sheet}, s);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Score, 84);  // urgent first
  EXPECT_TRUE(m[0].Urgent);
  EXPECT_EQ(m[1].Score, 72);
  EXPECT_EQ(m[1].MatchedIDs, std::vector<std::string>{"PO-1234"});
  EXPECT_EQ(m[1].MatchedSheet, &sheet);
  EXPECT_EQ(m[1].MatchedRow, &sheet.Exceptions[0]);
  EXPECT_EQ(m[1].Email, &s.Emails[0]);
  EXPECT_EQ(m[1].DisplayLoc, formatProviderName("gmail", "email") + " · ann@corp.io");
}

TEST(ThreadCorrelationTest, TopicsEntitiesAndTies) {
  SheetIntel a, b;
  a.FilePath = "/w/a.xlsx";
  // Four topics at 9 points make 36, which the cap brings down to 24.
  a.Topics = {"freight", "vendor", "tracker", "shipment"};
  b.FilePath = "/w/b.xlsx";
  b.Entities = {"Acme"};
  ExceptionRow row;
  // Differs from the entity in letter case only, which the row comparison ignores.
  row.Entity = "ACME";
  b.Exceptions = {row};
  BrowserSignals s;
  s.Emails = {Email("vendor tracker freight shipment")};
  auto m = correlateThreads({&a, &b}, s);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Score, 24);
  EXPECT_EQ(m[0].MatchedTopics.size(), 4u);

  // 28 + 18 for the entity and its row against nothing else.
  s.Emails = {Email("note from acme")};
  m = correlateThreads({&a, &b}, s);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Score, 46);
  EXPECT_EQ(m[0].MatchedSheet, &b);

  // Equal totals keep the earlier sheet.
  SheetIntel c = a;
  // One topic gives each sheet 9 points; c is a copy, so only its address tells it from a.
  s.Emails = {Email("vendor")};
  m = correlateThreads({&a, &c}, s);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].MatchedSheet, &a);
}

TEST(ThreadCorrelationTest, UrgencyWithoutSheet) {
  BrowserSignals s;
  s.Emails = {Email("INV-900 and PO-200"), Email("hello")};
  // Being sent outweighs being unreplied, so this e-mail isn't urgent and, with no sheets, gives
  // no match.
  s.Emails[0].IsSent = true;
  s.Emails[0].IsUnreplied = true;
  s.Emails[1].IsUnreplied = true;
  ChatSignal chat;
  chat.Sender = "Bo";
  // The codes are out of order here but sorted in the match, and PO-2 isn't taken as a code.
  chat.Text = "see PO-2 and INV-900 and PO-200";
  chat.MentionsUser = true;
  s.Chats = {chat, ChatSignal{}};
  auto m = correlateThreads({}, s);
  ASSERT_EQ(m.size(), 2u);             // the sent e-mail and the quiet chat give nothing
  EXPECT_EQ(m[0].DisplayTitle, "Bo");  // a chat without channel shows its sender
  // Both matches have the fixed 42, so titles decide: "B" sorts before "h" in byte order, which
  // puts the chat before the e-mail.
  EXPECT_EQ(m[0].Score, 42);
  EXPECT_EQ(m[0].MatchedIDs, (std::vector<std::string>{"INV-900", "PO-200"}));
  EXPECT_EQ(m[0].MatchedSheet, nullptr);
  EXPECT_EQ(m[1].DisplayTitle, "hello");
}

TEST(JobProfileTest, SummaryExample) {
  EXPECT_EQ(
      buildProfileSummary("Finance & FP&A", 12, 3, 2, 40, 1, {"Zoom", "Git", "Excel", "Gmail"}),
      "Focused on Finance & FP&A — mapped 1 local codebase repo(s), 2 meeting transcripts "
      "& notes, 3 recurring spreadsheet workflows (12 files), 40 active work threads "
      "across Zoom, Git, Excel.");
  // With no recurring workflows, the files are counted as active spreadsheets.
  EXPECT_EQ(buildProfileSummary("Business Operations", 2, 0, 0, 0, 0, {}),
            "Focused on Business Operations — mapped 2 active local spreadsheets.");
}

TEST(JobProfileTest, LabelsAndCounts) {
  struct Case {
    std::string text;
    std::string label;
  } cases[] = {
      {"", "Business Operations"},
      {"vendor invoice", "Operations & Supply Chain"},
      {"invoice deal", "Finance & FP&A"},
      {"reconciliation deal", "Sales & Pipeline Operations"},
      {"client", "Client & Account Operations"},
  };
  // Each phrase in a chat counts 2, so "vendor invoice" and "invoice deal" tie and the earlier
  // family wins; "reconciliation" earns nothing, leaving "deal" to decide.
  for (const auto& c : cases) {
    BrowserSignals s;
    if (!c.text.empty()) s.Chats.push_back(ChatSignal{"", "", "", c.text});
    EXPECT_EQ(inferJobProfile({}, nullptr, nullptr, {}, {}, s).RoleLabel, c.label) << c.text;
  }

  // The scan's files and suggestions count as well, and their part made beforehand gives the
  // same profile.
  for (const auto& c : cases) {
    localfs::ScanResult scan;
    if (!c.text.empty()) {
      scan.Spreadsheets.resize(2);
      // File name (1) and suggestion title (3) give each phrase 4, which beats the 2 of the
      // "client" chat below; with an empty text the chat alone decides.
      scan.Spreadsheets[0].Name = c.text + ".xlsx";
      scan.Suggestions.resize(1);
      scan.Suggestions[0].Title = c.text;
    }
    BrowserSignals s;
    s.Chats.push_back(ChatSignal{"", "", "", "client"});
    const JobFamilyScore part = scoreScanForJobProfile(scan);
    const JobProfile whole = inferJobProfile({}, nullptr, nullptr, {}, scan, s);
    EXPECT_EQ(whole.RoleLabel, c.text.empty() ? "Client & Account Operations" : c.label) << c.text;
    EXPECT_EQ(inferJobProfile({}, nullptr, nullptr, {}, scan, s, &part).RoleLabel, whole.RoleLabel);
  }

  JobProfile empty = inferJobProfile({}, nullptr, nullptr, {}, {}, {});
  EXPECT_EQ(empty.Summary,
            "Ready to learn your Business Operations workspace for event-driven workflows and "
            "reply drafts.");
  EXPECT_TRUE(empty.TopTools.empty());

  // The e-mail's "invoice" would make this a finance profile; the archetype and its label override
  // that.
  UserHarness builder;
  builder.RoleArchetype = "engineering_builder";
  builder.RoleLabel = "Engineering & Product";
  CompanyHarness company;
  company.LocalRepos.resize(1);
  localfs::ScanResult scan;
  scan.Spreadsheets.resize(3);
  scan.Spreadsheets[0].Ext = ".csv";
  // No clusters are set, so these two suggestions give the recurring count, not the three files.
  scan.Suggestions.resize(2);
  BrowserSignals s;
  s.Emails = {Email("invoice")};
  JobProfile p = inferJobProfile({}, &company, &builder, {}, scan, s);
  EXPECT_EQ(p.RoleLabel, "Engineering & Product");
  EXPECT_EQ(p.RecurringFilesCount, 2);
  EXPECT_EQ(p.ThreadsAnalyzed, 1);
  EXPECT_EQ(p.TopTools, (std::vector<std::string>{"Git", "CSV Trackers",
                                                  formatProviderName("gmail", "email")}));
}

}  // namespace
}  // namespace tessaron::localengine

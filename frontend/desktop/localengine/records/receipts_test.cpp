#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

localwatch::KPICard Card(std::string label, std::string value) {
  localwatch::KPICard c;
  c.Label = std::move(label);
  c.Value = std::move(value);
  return c;
}

SheetIntel Sheet(int rows, int cols, std::vector<localwatch::KPICard> kpis = {}) {
  SheetIntel s;
  s.FilePath = "/w/Ops/Vendor_Tracker.xlsx";
  s.FileName = "Vendor_Tracker.xlsx";
  s.Snapshot.RowCount = rows;
  s.Snapshot.ColCount = cols;
  s.Snapshot.SheetName = "Orders";
  s.Snapshot.KPIs = std::move(kpis);
  return s;
}

localfs::DashboardCandidate Candidate(std::string path, std::string cadence) {
  localfs::DashboardCandidate c;
  c.PrimaryFile = std::move(path);
  c.Cadence = std::move(cadence);
  return c;
}

TEST(ReceiptsTest, FileReceiptDetail) {
  SheetIntel plain = Sheet(120, 8);
  SheetIntel withKPI = Sheet(120, 8, {Card("Column 2", "9"), Card("Revenue", "12,400")});
  struct Case {
    const SheetIntel* sheet;
    std::string cadence;
    std::string detail;
  } cases[] = {
      {nullptr, "weekly", "weekly cadence"},
      {nullptr, "  ", "active cadence"},
      {&plain, "weekly", "120 rows · 8 cols"},
      {&withKPI, "", "120 rows · 8 cols · Revenue: 12,400"},
  };
  for (const auto& c : cases) {
    Receipt r = buildFileReceipt(c.sheet, Candidate("C:\\Data\\Q3_Budget_v2.xlsx", c.cadence));
    EXPECT_EQ(r.Kind, "file");
    EXPECT_EQ(r.Title, "Q3 Budget") << "both slash kinds separate the base name";
    EXPECT_EQ(r.Location, "C:\\Data\\Q3_Budget_v2.xlsx");
    EXPECT_EQ(r.Detail, c.detail);
  }
}

TEST(ReceiptsTest, SheetReceiptDetail) {
  SheetIntel sheet = Sheet(40, 5);
  ExceptionRow row;
  row.RowIndex = 7;
  row.Sheet = " ";
  row.Summary = "PO-7 Acme Late";
  EXPECT_EQ(buildSheetExceptionReceipt(sheet, &row).Detail, "Row 7 (Orders): PO-7 Acme Late");
  row.Sheet = "Q3";
  EXPECT_EQ(buildSheetExceptionReceipt(sheet, &row).Detail, "Row 7 (Q3): PO-7 Acme Late");
  Receipt none = buildSheetExceptionReceipt(sheet, nullptr);
  EXPECT_EQ(none.Detail, "40 rows in Orders");
  EXPECT_EQ(none.Title, "Vendor_Tracker.xlsx");
  EXPECT_EQ(none.Location, "/w/Ops/Vendor_Tracker.xlsx");
}

TEST(ReceiptsTest, GroundedDraftPreview) {
  EmailSignal mail;
  mail.Sender = "Dana Reyes <dana@acme.io>";
  mail.Subject = "PO-7 delivery";
  ChatSignal chat;
  chat.Sender = "sam";
  SheetIntel sheet = Sheet(30, 4, {Card("Open orders", "14")});
  ExceptionRow row;
  row.RowIndex = 9;
  row.ID = "PO-7";
  row.Entity = "Acme";
  row.Status = "Late";
  row.Amount = "4,200";
  ExceptionRow idOnly = row;
  idOnly.Entity.clear();
  idOnly.Amount.clear();

  const std::string tail = "[Draft only — Tessaron never sends without your approval]";
  struct Case {
    std::string name;
    ThreadMatch match;
    const SheetIntel* sheet;
    std::string want;
  };
  auto match = [&](std::string kind, const ExceptionRow* r, std::vector<std::string> ids,
                   std::string title) {
    ThreadMatch m;
    m.Kind = std::move(kind);
    if (m.Kind == "email") m.Email = &mail;
    if (m.Kind == "chat") m.Chat = &chat;
    m.MatchedRow = r;
    m.MatchedIDs = std::move(ids);
    m.ProviderLabel = "Slack";
    m.DisplayTitle = std::move(title);
    return m;
  };
  std::vector<Case> cases = {
      {"email with a flagged row", match("email", &row, {}, "x"), &sheet,
       "Draft reply to Dana Reyes <dana@acme.io> (Re: PO-7 delivery):\nHi Dana — checked "
       "Vendor_Tracker.xlsx (row 9): PO-7 is currently listed as Late for Acme (4,200). Flagging "
       "this now — please confirm the updated delivery date so I can update the tracker.\n" +
           tail},
      {"chat without a channel, row without entity", match("chat", &idOnly, {}, "x"), &sheet,
       "Draft reply in Slack (Slack):\nHi sam — checked Vendor_Tracker.xlsx (row 9): PO-7 is "
       "currently listed as Late. Flagging this now — please confirm the updated delivery date so "
       "I can update the tracker.\n" +
           tail},
      {"sheet figure", match("email", nullptr, {"PO-7"}, "x"), &sheet,
       "Draft reply to Dana Reyes <dana@acme.io> (Re: PO-7 delivery):\nHi Dana — sharing the "
       "latest figure from Vendor Tracker: Open orders is at 14. Let me know if you want the full "
       "breakdown.\n" +
           tail},
      {"identifier only", match("other", nullptr, {"INV-3"}, "x"), nullptr,
       "Draft follow-up:\nHi team — following up on INV-3 from your note. Pulling the latest "
       "status now and will confirm shortly.\n" +
           tail},
      {"nothing but a blank title", match("other", nullptr, {}, " "), nullptr,
       "Draft follow-up:\nHi team — received your note on this request. Putting together the "
       "current numbers for you now.\n" +
           tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildGroundedDraftPreview(c.sheet, c.match), c.want) << c.name;
  }
}

TEST(ReceiptsTest, CleanSourceLabel) {
  SheetIntel big = Sheet(120, 3), one = Sheet(1, 3);
  EXPECT_EQ(buildCleanSourceLabel("Pipeline", &big), "Pipeline · 120 rows");
  EXPECT_EQ(buildCleanSourceLabel("Pipeline", &one), "Pipeline");
  EXPECT_EQ(buildCleanSourceLabel("Pipeline", nullptr), "Pipeline");
  std::string longName(60, 'a');
  EXPECT_EQ(buildCleanSourceLabel(longName, &big), std::string(47, 'a') + "…");
}

}  // namespace
}  // namespace tessaron::localengine

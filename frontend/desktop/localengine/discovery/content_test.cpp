#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {
namespace {

DiscoveredTaskFacts Facts(const discovery::DiscoveredTask& task) {
  DiscoveredTaskFacts f;
  f.task = &task;
  f.title = "Vendor invoices";
  f.cadence = "weekly";
  return f;
}

TEST(DiscoveredContent, TemplateLabels) {
  EXPECT_EQ(displayURLTemplateLabel(" https://crm.acme.example:8443/deals/open/ "),
            "crm.acme.example/deals/open");
  EXPECT_EQ(displayURLTemplateLabel("https://crm.acme.example/a%20b"), "crm.acme.example/a b");
  EXPECT_EQ(displayURLTemplateLabel("crm.acme.example/deals/"), "crm.acme.example/deals");
  EXPECT_EQ(displayURLTemplateLabel("https://[::1]:8080/x"), "[::1]/x");
  EXPECT_EQ(displayURLTemplateLabel("mailto://"), "mailto:/");  // no host: the text itself
}

TEST(DiscoveredContent, TaskSeenOnce) {
  discovery::DiscoveredTask task;
  task.EpisodeCount = 1;
  DiscoveredTaskFacts f = Facts(task);
  f.texts = {"Vendor invoices"};
  EXPECT_EQ(buildDiscoveredWhySpotted(f), "Detected weekly recurring workflow");
  EXPECT_EQ(buildDiscoveredSummary(f),
            "On your weekly rhythm, prepares Vendor invoices and holds the draft in Inbox for "
            "your approval — never sends or submits automatically.");
  EXPECT_EQ(buildDiscoveredSourceLabel(f), "Vendor invoices");
  EXPECT_TRUE(buildDiscoveredMetrics(f).empty());
  auto receipts = buildDiscoveredTaskReceipts(f);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].Kind, "email");
  EXPECT_EQ(receipts[0].Detail, "Observed recurring thread subject");
  EXPECT_EQ(buildDiscoveredDraftPreview(f),
            "Recurring workflow preview — Vendor invoices (weekly):\n"
            "[Approval-gated — Tessaron never sends or submits without your approval]");
}

TEST(DiscoveredContent, ReceiptsFilesSeriesAddresses) {
  discovery::DiscoveredTask task;
  task.EpisodeCount = 4;
  task.DistinctDays = 3;
  task.DeliverableTemplate = "chat:ops";
  DiscoveredTaskFacts f = Facts(task);
  f.files = {"/r/Q3_Pipeline.xlsx", "/r/Board.xlsx", "/r/Extra.xlsx"};
  f.templates = {"https://crm.acme.example/deals", "crm.acme.example/reports", "third.example"};
  f.texts = {"Vendor invoices"};
  auto receipts = buildDiscoveredTaskReceipts(f);
  std::vector<std::string> kinds;
  for (const auto& r : receipts) kinds.push_back(r.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"file", "file", "browser", "browser"}));
  EXPECT_EQ(receipts[0].Detail, "Observed in 4 recurring runs");
  EXPECT_EQ(receipts[2].Title, "crm.acme.example/deals");
  EXPECT_EQ(receipts[2].Detail, "Recurring browser step across 4 runs");

  f.series = "ser-77";
  f.link = "prep";
  receipts = buildDiscoveredTaskReceipts(f);
  kinds.clear();
  for (const auto& r : receipts) kinds.push_back(r.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"file", "file", "meeting", "browser"}));
  EXPECT_EQ(receipts[2].Location, "Calendar · ser-77");
  EXPECT_EQ(receipts[2].Detail, "Recurring cadence: weekly · prep completed before meeting");
  EXPECT_EQ(extractCalendarSeriesFromLocation(receipts[2].Location), "ser-77");

  // Two spellings of one file give one receipt; the text goes to chat for a chat deliverable.
  f = Facts(task);
  f.files = {"/r/Q3.xlsx", "/R/q3.xlsx"};
  f.texts = {"Vendor invoices"};
  receipts = buildDiscoveredTaskReceipts(f);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[1].Kind, "chat");
  EXPECT_EQ(receipts[1].Detail, "Matched across 4 recurring runs");
}

TEST(DiscoveredContent, StepReceiptsOnlyAsLastResort) {
  discovery::DiscoveredTask task;
  task.CoreSteps = {"chrome_visit:crm.acme.example/deals", "file_save:{id}.xlsx"};
  DiscoveredTaskFacts f = Facts(task);
  f.steps = sanitizeDiscoveredSteps(task.CoreSteps);
  auto receipts = buildDiscoveredTaskReceipts(f);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].Kind, "browser");
  EXPECT_EQ(receipts[0].Detail, "Observed recurring workflow step");
  task.CoreSteps = {"accounts.google.com/signin"};
  EXPECT_TRUE(buildDiscoveredTaskReceipts(f).empty());
}

TEST(DiscoveredContent, TextsWithEverything) {
  discovery::DiscoveredTask task;
  task.EpisodeCount = 5;
  task.DistinctDays = 4;
  DiscoveredTaskFacts f = Facts(task);
  f.series = "ser-1";
  f.link = "follow_up";
  f.templates = {"https://crm.acme.example/deals"};
  f.steps = {"chrome_visit:crm", "email_out:update", "file_save:x"};
  f.files = {"/r/Q3_Pipeline.xlsx"};
  EXPECT_EQ(buildDiscoveredWhySpotted(f),
            "Observed 5 times across 4 days (weekly) · completed after recurring calendar meeting"
            " · using crm.acme.example/deals · producing Q3_Pipeline.xlsx");
  EXPECT_EQ(
      buildDiscoveredSummary(f),
      "After your weekly meeting, gathers the steps from crm.acme.example/deals and updates " +
          HumanizeWorkbookTitle("Q3_Pipeline.xlsx") +
          " and holds the draft in Inbox for your approval — never sends or submits "
          "automatically.");
  EXPECT_EQ(buildDiscoveredSourceLabel(f),
            "crm.acme.example/deals + " + HumanizeWorkbookTitle("Q3_Pipeline.xlsx"));
  // Templates and steps: the preview lists the templates only.
  EXPECT_EQ(buildDiscoveredDraftPreview(f),
            "Recurring workflow preview — Vendor invoices (weekly):\n"
            "- Schedule: Follow-up after calendar series ser-1\n"
            "- Step 1: Pull context from https://crm.acme.example/deals\n"
            "- Artifact: Q3_Pipeline.xlsx\n"
            "[Approval-gated — Tessaron never sends or submits without your approval]");
  auto metrics = buildDiscoveredMetrics(f);
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].Label, "Observed runs");
  EXPECT_EQ(metrics[2].Value, "3");

  f.files.clear();
  EXPECT_EQ(buildDiscoveredSourceLabel(f), "Calendar + crm.acme.example/deals");
  f.templates.clear();
  EXPECT_EQ(buildDiscoveredSourceLabel(f), "Calendar · Vendor invoices");
  EXPECT_EQ(buildDiscoveredWhySpotted(f),
            "Observed 5 times across 4 days (weekly) · completed after recurring calendar meeting"
            " · including chrome_visit:crm");
  std::string preview = buildDiscoveredDraftPreview(f);
  EXPECT_NE(preview.find("- Step 2: email_out:update\n"), std::string::npos);
  EXPECT_EQ(preview.find("- Step 3"), std::string::npos);
}

}  // namespace
}  // namespace tessaron::localengine

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/json.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

TEST(DiscoveryCadence, RuleTexts) {
  struct Case {
    const char* rule;
    const char* cadence;
  } cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "weekdays"},
      {"FREQ=WEEKLY;BYDAY=FR,TH,WE,TU,MO", "weekdays"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR", "biweekly"},
      {"FREQ=WEEKLY;BYDAY=MO,MO,TU,WE,TH", "weekly"},  // five entries, not the five weekdays
      {"RRULE:FREQ=WEEKLY;BYDAY=MO", "weekly (Mon)"},
      {"FREQ=WEEKLY;BYDAY=1MO,3MO", "weekly"},
      {"FREQ=WEEKLY;INTERVAL=3;BYDAY=TU", "every 3 weeks (Tue)"},
      {"FREQ=WEEKLY;BYDAY=+2TU;BYDAY=XX", "weekly (Tue)"},
      {"FREQ=WEEKLY;INTERVAL=0", "weekly"},
      {"FREQ=WEEKLY;INTERVAL=abc", "weekly"},
      {"  rrule:freq=daily ", "daily"},
      {"FREQ=DAILY;INTERVAL=4", "every 4 days"},
      {"FREQ=MONTHLY", "monthly"},
      {"FREQ=MONTHLY;INTERVAL=2", "bimonthly"},
      {"FREQ=MONTHLY;INTERVAL=3", "quarterly"},
      {"FREQ=MONTHLY;INTERVAL=6", "every 6 months"},
      {"FREQ=YEARLY;INTERVAL=5", "yearly"},
      {"FREQ=DAILY;FREQ=MONTHLY", "monthly"},  // the last frequency wins
      {"FREQ=HOURLY", ""},
      {"INTERVAL=2;BYDAY=MO", ""},
      {"WEEKLY", ""},  // a bare word, as discovery hands a normalised rule over
      {"", ""},
      {"RRULE:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRRuleCadence(c.rule), c.cadence) << c.rule;
}

TEST(DiscoveryCadence, GapSeriesAndFallback) {
  struct Case {
    const char* rule;
    nanoseconds gap;
    const char* series;
    const char* link;
    const char* cadence;
  } cases[] = {
      {"WEEKLY", hours(24 * 7), "", "", "weekly"},  // the median gap decides
      {"FREQ=MONTHLY", hours(24 * 7), "", "", "monthly"},
      {"", hours(36), "", "", "daily"},
      {"", hours(36) + nanoseconds(1), "", "", "weekly"},
      {"", hours(24 * 10), "", "", "weekly"},
      {"", hours(24 * 18), "", "", "biweekly"},
      {"", hours(24 * 45), "", "", "monthly"},
      {"", hours(24 * 120), "", "", "quarterly"},
      {"", hours(24 * 120) + nanoseconds(1), "", "", "recurring"},
      {"", nanoseconds(0), "ser-1", "follow_up", "on_meeting_end"},
      {"", nanoseconds(0), "ser-1", "prep", "recurring"},
      {"", nanoseconds(0), "  ", "follow_up", "recurring"},
      {"", -hours(3), "", "", "recurring"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deriveDiscoveryCadence(c.rule, c.gap, c.series, c.link), c.cadence)
        << c.rule << " " << c.gap.count();
  }
}

TEST(DiscoveredSamples, Cleaners) {
  EXPECT_EQ(sanitizeDiscoveredFiles({" C:\\Users\\u\\Reports\\Q3.xlsx ",
                                     "c:/users/U/reports/q3.XLSX", "/home/u/.ssh/id.txt",
                                     "/home/u/a.xlsx.icloud", "/home/u/lastpass.csv", ""}),
            std::vector<std::string>{"C:\\Users\\u\\Reports\\Q3.xlsx"});

  std::string longPath = "crm.acme.example/" + std::string(130, 'p');
  auto urls = sanitizeDiscoveredURLs(
      {"crm.acme.example/deals?id=7#top", "CRM.acme.example/deals", "https://secure.chase.com/acct",
       "https://u:pw@crm.acme.example/x", longPath + "A", longPath + "B", "  "});
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0], "crm.acme.example/deals");
  EXPECT_EQ(urls[1], "https://crm.acme.example/x");
  EXPECT_EQ(urls[2], clipText(longPath + "A", 120));
  EXPECT_TRUE(urls[2].ends_with("…"));
  EXPECT_EQ(urls[2], urls[3]);  // differ only past the clip point, both kept

  EXPECT_EQ(sanitizeDiscoveredSteps({"email_out:  weekly   update", "EMAIL_OUT: weekly update",
                                     "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789",
                                     "accounts.google.com/signin"}),
            std::vector<std::string>{"email_out: weekly update"});
  EXPECT_EQ(
      sanitizeDiscoveredTexts({"Re: Weekly pipeline", "re: weekly pipeline", "MyChart result"}),
      std::vector<std::string>{"Re: Weekly pipeline"});
}

TEST(DiscoveredTitle, RulesInOrder) {
  EXPECT_EQ(stripEmailReplyPrefixes("  RE: Fwd:re:FW:  Weekly numbers "), "Weekly numbers");
  EXPECT_EQ(stripEmailReplyPrefixes("Review: plan"), "Review: plan");

  discovery::DiscoveredTask t;
  t.TitleHint = "Q3_Pipeline_FINAL.pdf";
  EXPECT_EQ(deriveDiscoveredTaskTitle({"Re: other"}, {}, t), HumanizeWorkbookTitle(t.TitleHint));
  t.TitleHint = "reports.v2/weekly status";  // the dot is in a folder name: clipped, not humanised
  EXPECT_EQ(deriveDiscoveredTaskTitle({}, {}, t), "reports.v2/weekly status");
  t.TitleHint = "";
  EXPECT_EQ(deriveDiscoveredTaskTitle({"RE: Fwd: Vendor invoices"}, {"/r/Q3_Pipeline.xlsx"}, t),
            "Vendor invoices");
  EXPECT_EQ(deriveDiscoveredTaskTitle({}, {"/r/Q3_Pipeline.xlsx"}, t),
            HumanizeWorkbookTitle("Q3_Pipeline.xlsx"));
  t.DeliverableTemplate = "slack:weekly_ops-report_{date}";
  EXPECT_EQ(deriveDiscoveredTaskTitle({}, {}, t), HumanizeWorkbookTitle("weekly ops report"));
  t.DeliverableTemplate = "  {id} ";
  EXPECT_EQ(deriveDiscoveredTaskTitle({}, {}, t), "");
}

discovery::DiscoveredTask LoopTask(const char* id, double score, const char* subject) {
  discovery::DiscoveredTask t;
  t.ID = id;
  t.State = "ACTIVE";
  t.OnboardScore = score;
  t.SampleSubjects = {subject};
  t.Confidence = 1.4;
  return t;
}

TEST(DiscoveredLoops, BestFiveLiveTasks) {
  std::vector<discovery::DiscoveredTask> tasks;
  const char* subjects[] = {"Pipeline review", "Vendor invoices", "Hiring sync", "Board deck",
                            "Ops report",      "Launch plan",     "Budget check"};
  for (int i = 0; i < 7; ++i) {
    tasks.push_back(LoopTask(("t" + std::to_string(i)).c_str(), i * 0.1, subjects[i]));
  }
  tasks[6].State = "RETIRED";
  tasks[5].SampleFiles = {"/r/a.xlsx", "/r/b.xlsx", "/r/c.xlsx", "/r/d.xlsx"};
  tasks[5].CalendarSeriesID = "lastpass-sync";
  tasks[5].RRule = "FREQ=WEEKLY;BYDAY=TU";
  tasks[5].EpisodeCount = 4;
  tasks[5].Confidence = 0.2;

  auto loops = buildDossierDiscoveredLoops(tasks);
  ASSERT_EQ(loops.size(), 5u);
  EXPECT_EQ(loops[0].Title, "Launch plan");
  EXPECT_EQ(loops[4].Title, "Vendor invoices");
  EXPECT_EQ(loops[0].SampleFiles, (std::vector<std::string>{"a.xlsx", "b.xlsx", "c.xlsx"}));
  EXPECT_EQ(loops[0].CalendarSeriesID, "");
  EXPECT_EQ(loops[0].Cadence, "weekly (Tue)");
  EXPECT_EQ(loops[0].Confidence, 0.5);
  EXPECT_EQ(loops[1].Confidence, 0.99);
  core::Json j = ToJson(loops[0]);
  EXPECT_EQ(j["episode_count"], 4);
  EXPECT_FALSE(j.contains("calendar_series_id"));
  EXPECT_FALSE(j.contains("distinct_days"));
  EXPECT_TRUE(buildDossierDiscoveredLoops({}).empty());

  // A confidence that is not a number takes the floor, so the evidence still writes as JSON.
  discovery::DiscoveredTask odd = LoopTask("odd", 1, "Pipeline review");
  odd.Confidence = std::nan("");
  auto oddLoops = buildDossierDiscoveredLoops({odd});
  ASSERT_EQ(oddLoops.size(), 1u);
  EXPECT_EQ(oddLoops[0].Confidence, 0.5);
  EXPECT_TRUE(core::WriteJson(ToJson(oddLoops[0])).ok());
}

}  // namespace
}  // namespace tessaron::localengine

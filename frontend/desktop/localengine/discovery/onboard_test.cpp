#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backend/platform/discovery/discovery.h"
#include "core/time.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {
namespace {

using std::chrono::hours;

core::Time At(const char* rfc3339) { return *core::ParseRFC3339(rfc3339); }

discovery::DiscoveredTask Task(const char* id, double score, const char* subject) {
  discovery::DiscoveredTask t;
  t.ID = id;
  t.State = "ACTIVE";
  t.OnboardScore = score;
  t.Confidence = 0.8;
  if (*subject) t.SampleSubjects = {subject};
  return t;
}

WorkProposal Existing(const char* id, const char* kind, double score, const char* title = "") {
  WorkProposal p;
  p.ID = id;
  p.Kind = kind;
  p.Score = score;
  p.Title = *title ? title : id;
  return p;
}

std::vector<std::string> Titles(const std::vector<WorkProposal>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.Title);
  return out;
}

TEST(DiscoveryBridge, ScoreMapping) {
  struct Case {
    double in, out;
  } cases[] = {{0.45, 84.6}, {1, 90.3},          {0, 76},
               {-3, 76},     {std::nan(""), 76}, {std::numeric_limits<double>::infinity(), 96},
               {1e9, 96}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(mapOnboardScoreToProposalScore(c.in), c.out) << c.in;
}

TEST(DiscoveryBridge, KeysOfTitlesFilesAndSeries) {
  EXPECT_EQ(normalizeDedupeTitle("  Weekly_Pipeline - Review: Q3 · North — East "),
            "weekly pipeline review q3 north east");
  FileKeySet keys = {"/r/q3 pipeline.xlsx"};
  EXPECT_TRUE(matchesFileKeySet(keys, " \\R\\Q3 Pipeline.xlsx "));
  EXPECT_FALSE(matchesFileKeySet(keys, "  "));
  EXPECT_TRUE(matchesFileKeySet({"q3 pipeline"}, "/elsewhere/Q3_Pipeline_FINAL.xlsx"));
  EXPECT_FALSE(matchesFileKeySet({"workbook"}, "/x/(1).xlsx"));
  EXPECT_EQ(extractCalendarSeriesFromLocation("  Calendar · Ser-9 "), "ser-9");
  EXPECT_EQ(extractCalendarSeriesFromLocation("Calendar: ser-9"), "");
}

TEST(DiscoveryBridge, PolicyChoiceAndRunner) {
  BrowserSignals signals;
  core::Time t = At("2024-03-04T09:00:00Z");
  for (int i = 2; i >= 0; --i) {
    ChatSignal c;
    c.Provider = "slack";
    c.Text = "pipeline numbers " + std::to_string(i);
    c.SentAt = t + hours(i);
    signals.Chats.push_back(c);
  }
  discovery::Policy custom = discovery::DefaultPolicy();
  custom.PolicyID = "team-policy";
  discovery::Policy unnamed = custom;
  unnamed.PolicyID = "";
  discovery::Policy outOfBounds = custom;
  outOfBounds.Onboard.StepSupportMin = -1;
  ASSERT_TRUE(discovery::Validate(outOfBounds));

  struct Case {
    std::optional<discovery::Policy> policy;
    const char* wantID;
  } cases[] = {{std::nullopt, "hybrid-tfae-v2"},
               {custom, "team-policy"},
               {unnamed, "hybrid-tfae-v2"},
               {outOfBounds, "hybrid-tfae-v2"}};
  for (const auto& c : cases) {
    AnalyzeOptions opts;
    opts.UserEmail = "  me@acme.example \n";
    opts.DiscoveryPolicy = c.policy;
    std::vector<core::Time> seen;
    std::string address, policyID;
    opts.DiscoveryRunner = [&](const std::vector<discovery::RawEvent>& events,
                               std::string_view user, const discovery::Policy& p) {
      for (const auto& e : events) seen.push_back(e.Timestamp);
      address = user;
      policyID = p.PolicyID;
      discovery::DiscoveredTask task = Task("x", 1, "Pipeline numbers");
      return std::vector<discovery::DiscoveredTask>{task};
    };
    auto tasks = runHybridOnboardingWithOptions({}, signals, opts);
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_EQ(seen, (std::vector<core::Time>{t, t + hours(1), t + hours(2)}));
    EXPECT_EQ(address, "me@acme.example");
    EXPECT_EQ(policyID, c.wantID);
  }

  // Without events discovery is not asked at all.
  bool called = false;
  DiscoveryRunnerFunc runner = [&](const auto&, std::string_view, const auto&) {
    called = true;
    return std::vector<discovery::DiscoveredTask>{};
  };
  EXPECT_TRUE(runHybridOnboardingWith("me@acme.example", runner, {}, {}, custom).empty());
  EXPECT_FALSE(called);
}

TEST(DiscoveryBridge, ScoresConfidenceAndRetiredTasks) {
  std::vector<discovery::DiscoveredTask> tasks = {
      Task("a", 0.45, "Vendor invoices"), Task("b", 1, "Hiring sync"), Task("c", 0.2, "Board deck"),
      Task("d", 3, "Launch plan")};
  tasks[0].Confidence = 0;
  tasks[1].Confidence = 1.2;
  tasks[2].Confidence = 0.3;
  tasks[3].State = "RETIRED";
  auto out = ProposalsFromDiscoveredTasks(tasks, {});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(Titles(out),
            (std::vector<std::string>{"Hiring sync", "Vendor invoices", "Board deck"}));
  EXPECT_DOUBLE_EQ(out[0].Score, 90.3);
  EXPECT_DOUBLE_EQ(out[0].Confidence, 0.99);
  EXPECT_DOUBLE_EQ(out[1].Score, 84.6);
  EXPECT_NEAR(out[1].Confidence, 0.786, 1e-9);
  EXPECT_DOUBLE_EQ(out[2].Confidence, 0.5);
  EXPECT_EQ(out[1].Kind, "recurring_task");
  EXPECT_EQ(out[1].ID, stableProposalID("recurring_task", "hybrid-onboard|a"));
  EXPECT_EQ(out[1].ActionPrompt, "Prepare and review Vendor invoices (recurring) before I approve");
  EXPECT_FALSE(out[1].Spec.has_value());
  EXPECT_TRUE(ProposalsFromDiscoveredTasks({}, {}).empty());
}

TEST(DiscoveryBridge, DeDuplication) {
  auto file = [](const char* id, double score, const char* path) {
    discovery::DiscoveredTask t = Task(id, score, "");
    t.SampleFiles = {path};
    return t;
  };
  WorkProposal sheet = Existing("p1", "recurring_task", 90, "Month-end close");
  sheet.PrimaryFile = "/r/Q3_Pipeline.xlsx";
  WorkProposal withReceipt = Existing("p2", "reply_watch", 90, "Chase replies");
  withReceipt.Receipts = {{"file", "Board", "/r/Board_Deck.xlsx", ""},
                          {"meeting", "Sync", "Calendar · SER-7", ""}};
  WorkProposal dashboard = Existing("p3", "live_dashboard", 90, "Live Forecast dashboard");
  dashboard.PrimaryFile = "/r/Forecast.xlsx";

  discovery::DiscoveredTask seriesTask = Task("s", 1, "Team sync notes");
  seriesTask.CalendarSeriesID = "ser-7";
  discovery::DiscoveredTask dashboardWithSubject = file("f5", 1, "/other/Forecast.xlsx");
  dashboardWithSubject.SampleSubjects = {"Forecast follow-ups"};
  discovery::DiscoveredTask sameTemplateA = Task("ta", 2, "Ops digest east");
  sameTemplateA.DeliverableTemplate = "slack:ops_report";
  discovery::DiscoveredTask sameTemplateB = Task("tb", 1, "Ops digest west");
  sameTemplateB.DeliverableTemplate = " SLACK:ops_report ";
  discovery::DiscoveredTask seriesA = Task("sa", 2, "Steering prep");
  seriesA.CalendarSeriesID = "S1";
  discovery::DiscoveredTask seriesB = Task("sb", 1, "Steering pack");
  seriesB.CalendarSeriesID = "s1";

  struct Case {
    const char* name;
    std::vector<discovery::DiscoveredTask> tasks;
    std::vector<std::string> want;
  } cases[] = {
      {"same title up to marks", {Task("t", 1, "month_end: CLOSE")}, {}},
      {"a fresh task", {Task("p", 1, "Fresh title")}, {"Fresh title"}},
      {"primary file of another proposal", {file("f1", 1, "\\R\\q3_pipeline.xlsx")}, {}},
      {"same humanised title elsewhere", {file("f2", 1, "/x/Q3 Pipeline (1).xlsx")}, {}},
      {"file receipt of another proposal", {file("f3", 1, "/y/Board_Deck.xlsx")}, {}},
      {"only a dashboard's file", {file("f4", 1, "/other/Forecast.xlsx")}, {}},
      {"a dashboard's file with a subject", {dashboardWithSubject}, {"Forecast follow-ups"}},
      {"series in a calendar receipt", {seriesTask}, {}},
      {"same deliverable template", {sameTemplateB, sameTemplateA}, {"Ops digest east"}},
      {"same series", {seriesB, seriesA}, {"Steering prep"}},
      {"topic overlap",
       {Task("o1", 2, "Vendor invoice reconciliation"),
        Task("o2", 1, "Reconciliation of vendor invoice")},
       {"Vendor invoice reconciliation"}},
  };
  std::vector<WorkProposal> existing = {sheet, withReceipt, dashboard};
  for (const auto& c : cases) {
    EXPECT_EQ(Titles(ProposalsFromDiscoveredTasks(c.tasks, existing)), c.want) << c.name;
  }
  // A task whose identifier an existing proposal already carries is left out.
  discovery::DiscoveredTask again = Task("dup", 1, "Quarterly taxes review");
  WorkProposal same = Existing(stableProposalID("recurring_task", "hybrid-onboard|dup").c_str(),
                               "recurring_task", 80, "Something else");
  EXPECT_TRUE(ProposalsFromDiscoveredTasks({again}, {same}).empty());
}

TEST(DiscoveryBridge, MergeUnderTheSizeLimit) {
  auto tasks = [](std::vector<double> scores) {
    std::vector<discovery::DiscoveredTask> out;
    const char* subjects[] = {"Vendor invoices", "Hiring sync", "Launch plan"};
    for (size_t i = 0; i < scores.size(); ++i) {
      out.push_back(Task(("n" + std::to_string(i)).c_str(), scores[i], subjects[i]));
    }
    return out;
  };
  auto merge = [](const std::vector<WorkProposal>& list,
                  const std::vector<discovery::DiscoveredTask>& found) {
    return mergeDiscoveredTaskProposals(list, found, {}, {}, {}, {});
  };

  // Six plus one: the lowest below the new score is replaced in its place.
  std::vector<WorkProposal> six = {
      Existing("a", "reply_watch", 95),    Existing("b", "recurring_task", 80),
      Existing("c", "live_dashboard", 92), Existing("d", "reply_watch", 78),
      Existing("e", "reply_watch", 78),    Existing("f", "reply_watch", 90)};
  auto merged = merge(six, tasks({1}));  // score 90.3
  EXPECT_EQ(Titles(merged), (std::vector<std::string>{"a", "b", "c", "Vendor invoices", "e", "f"}));
  ASSERT_TRUE(merged[3].Spec.has_value());
  EXPECT_EQ(merged[3].Spec->Known.OutputArtifact, "action_item_draft");

  // The sole live dashboard is spared even when it scores lowest.
  six[2].Score = 70;
  merged = merge(six, tasks({1}));
  EXPECT_EQ(Titles(merged), (std::vector<std::string>{"a", "b", "c", "Vendor invoices", "e", "f"}));
  // With two dashboards neither is spared.
  six[0].Kind = "live_dashboard";
  merged = merge(six, tasks({1}));
  EXPECT_EQ(Titles(merged), (std::vector<std::string>{"a", "b", "Vendor invoices", "d", "e", "f"}));
  // Nothing below the new score: the new proposal is dropped.
  six[2].Score = 92;
  merged = merge(six, tasks({0.001}));
  EXPECT_EQ(Titles(merged), Titles(six));

  // Four plus three: two appended, the third replaces the lowest below it.
  std::vector<WorkProposal> four = {
      Existing("a", "reply_watch", 95), Existing("b", "reply_watch", 77),
      Existing("c", "reply_watch", 80), Existing("d", "reply_watch", 99)};
  merged = merge(four, tasks({1, 0.45, 0.2}));  // 90.3, 84.6, 80.4
  EXPECT_EQ(Titles(merged), (std::vector<std::string>{"a", "Launch plan", "c", "d",
                                                      "Vendor invoices", "Hiring sync"}));
  EXPECT_EQ(Titles(merge(four, {})), Titles(four));
}

// Four weeks of a weekly steering meeting, each prepared by a pack mailed to its attendees two
// hours before.
TEST(DiscoveryBridge, WeeklyPreparationBecomesARecurringProposal) {
  BrowserSignals signals;
  core::Time first = At("2024-03-04T14:00:00Z");
  for (int week = 0; week < 4; ++week) {
    core::Time meeting = first + hours(24 * 7 * week);
    EmailSignal pack;
    pack.Provider = "gmail";
    pack.Sender = "me@acme.example";
    pack.Recipients = {"ann@client.example", "bob@client.example"};
    pack.Subject = "Steering pack for this week";
    pack.Snippet = "Attached the steering pack with the pipeline figures.";
    pack.IsSent = true;
    pack.ReceivedAt = meeting - hours(2);
    signals.Emails.push_back(pack);
    CalendarSignal cal;
    cal.Provider = "google";
    cal.SeriesID = "steer-42";
    cal.RRule = "RRULE:FREQ=WEEKLY;BYDAY=MO";
    cal.Title = "Steering committee";
    cal.Organizer = "ann@client.example";
    cal.Attendees = {"me@acme.example", "ann@client.example", "bob@client.example"};
    cal.StartAt = meeting;
    cal.EndAt = meeting + hours(1);
    signals.CalendarEvents.push_back(cal);
  }
  AnalyzeOptions opts;
  opts.UserEmail = " me@acme.example ";
  auto tasks = runHybridOnboardingWithOptions({}, signals, opts);
  ASSERT_FALSE(tasks.empty());
  const discovery::DiscoveredTask& task = tasks.front();
  EXPECT_EQ(task.CalendarLink, "prep");

  auto proposals = mergeDiscoveredTaskProposals({}, tasks, {}, {}, {}, signals);
  ASSERT_FALSE(proposals.empty());
  const WorkProposal& p = proposals.front();
  EXPECT_EQ(p.Kind, "recurring_task");
  EXPECT_EQ(p.Cadence, deriveDiscoveryCadence(task.RRule, task.MedianCadence, task.CalendarSeriesID,
                                              task.CalendarLink));
  EXPECT_EQ(p.Cadence, "weekly");
  bool calendarReceipt = false;
  for (const auto& r : p.Receipts) {
    if (r.Kind == "meeting") {
      calendarReceipt = true;
      EXPECT_EQ(extractCalendarSeriesFromLocation(r.Location), "steer-42");
      EXPECT_EQ(r.Detail, "Recurring cadence: weekly · prep completed before meeting");
    }
  }
  EXPECT_TRUE(calendarReceipt);
  ASSERT_TRUE(p.Spec.has_value());
  EXPECT_EQ(p.Spec->Known.OutputArtifact, "action_item_draft");
  EXPECT_EQ(p.Score, mapOnboardScoreToProposalScore(task.OnboardScore));
}

}  // namespace
}  // namespace tessaron::localengine

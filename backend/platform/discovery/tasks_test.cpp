#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"
#include "core/json.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

class TaskTest : public ::testing::Test {
 protected:
  std::vector<EpisodeRef> Episodes(int n, bool withInput = true) {
    std::vector<EpisodeRef> out;
    for (int i = 0; i < n; ++i) {
      EpisodeRef e = MakeEpisode(i + 1, Day(3.0 * i));
      if (withInput)
        e->ep.Input =
            Ev("in" + std::to_string(i), "email_in", "email_in:internal+plain", Day(3.0 * i));
      e->counterparty = "unknown";
      out.push_back(e);
    }
    return out;
  }
  DiscoveredTask Build(const TaskCluster& c) {
    auto t = engine->buildDiscoveredTaskLocked(c, true);
    EXPECT_TRUE(t.has_value());
    return t ? *t : DiscoveredTask{};
  }
  std::unique_ptr<StreamEngine> engine = NewEngine();
};

TEST_F(TaskTest, AClusterWithoutLiveEpisodesGivesNoTask) {
  auto eps = Episodes(2);
  for (auto& e : eps) e->retracted = true;
  EXPECT_FALSE(engine->buildDiscoveredTaskLocked(AddCluster(*engine, 1, eps), true).has_value());
}

TEST_F(TaskTest, ConfidenceAndRecurrence) {
  {
    DiscoveredTask t = Build(AddCluster(*engine, 1, Episodes(3)));
    EXPECT_NEAR(t.Confidence, 0.45 * (1 - std::exp(-1.0)) + 0.35 + 0.20, 1e-12);
    EXPECT_NEAR(t.Confidence, 0.834, 0.001);
    EXPECT_EQ(t.ID, "onboard_1");
    EXPECT_EQ(t.EpisodeCount, 3);
    EXPECT_EQ(t.DistinctDays, 3);
    EXPECT_DOUBLE_EQ(t.SpanDays, 6);
    EXPECT_DOUBLE_EQ(t.InObservedRate, 1);
    EXPECT_EQ(t.FirstSeenAt, Day(0));
    EXPECT_EQ(t.LastSeenAt, Day(6));
    EXPECT_EQ(t.MedianCadence, hours(72));
    EXPECT_EQ(t.OnboardScore, 0);
  }
  {
    // A single episode without cause: only the cohesion and a small volume.
    DiscoveredTask t = Build(AddCluster(*engine, 2, Episodes(1, false)));
    EXPECT_NEAR(t.Confidence, 0.45 * (1 - std::exp(-1.0 / 3)) + 0.20, 1e-12);
    EXPECT_EQ(t.RecurrenceScore, 0);
  }
  {
    // A weekly meeting preparation counts as established from its first episode.
    auto eps = Episodes(1, false);
    eps[0]->ep.Calendar = Ev("m1", "calendar", "calendar:external:WEEKLY", Day(0));
    TaskCluster& c = AddCluster(*engine, 3, eps, "cal_prep");
    c.calRRule = "WEEKLY";
    c.calLink = "prep";
    c.calSeriesID = "S1";
    DiscoveredTask t = Build(c);
    EXPECT_NEAR(t.Confidence, 0.45 * 0.75 + 0.35 + 0.20, 1e-12);
    EXPECT_EQ(t.RecurrenceScore, 0.75);
    EXPECT_EQ(t.MedianCadence, hours(24 * 7));
    EXPECT_EQ(t.RRule, "WEEKLY");
    EXPECT_EQ(t.CalendarLink, "prep");
    EXPECT_EQ(t.CalendarSeriesID, "S1");
    EXPECT_EQ(t.UniqueParams, 1);  // nothing but the series
  }
  {
    // Plain prose: the cohesion threshold is raised to 0.1 before it divides.
    Policy p = DefaultPolicy();
    p.Link.PlainCohesionThresh = 0.05;
    engine = NewEngine(p);
    TaskCluster& c = AddCluster(*engine, 4, Episodes(3), "plain_prose");
    c.isPlainProse = true;
    c.simSum = 0.1;
    c.simCnt = 2;
    EXPECT_NEAR(Build(c).Confidence, 0.45 * (1 - std::exp(-1.0)) + 0.35 + 0.20 * 0.5, 1e-12);
  }
}

TEST_F(TaskTest, UniqueParams) {
  auto eps = Episodes(2);
  eps[0]->ep.Facts = {Fact{"file", "a.xlsx"}, Fact{"person", "x@y.example"}};
  eps[1]->ep.Facts = {Fact{"file", " b.xlsx "}};
  DiscoveredTask files = Build(AddCluster(*engine, 1, eps));
  EXPECT_EQ(files.UniqueParams, 2);
  EXPECT_THAT(files.SampleFiles, ElementsAre("a.xlsx", "b.xlsx"));
  EXPECT_THAT(files.FactTypes, ElementsAre("file", "person"));

  auto more = Episodes(3);
  more[0]->idSet = {"ABC-123"};
  more[1]->counterparty = "client.example";
  more[2]->counterparty = "other.example";
  EXPECT_EQ(Build(AddCluster(*engine, 2, more)).UniqueParams, 2);
  EXPECT_EQ(Build(AddCluster(*engine, 3, Episodes(3))).UniqueParams, 0);
}

TEST_F(TaskTest, TitleHints) {
  TaskCluster c;
  c.deliverable = "email_out:external+pdf";
  c.calLink = "prep";
  EXPECT_EQ(deriveTitleHint(c, {{"Beta review", 2}, {"Alpha review", 2}, {"Gamma", 1}}, {"x"}, {}),
            "Prep: Alpha review");
  c.calLink = "follow_up";
  EXPECT_EQ(deriveTitleHint(c, {{"Re: ABC-123 sync", 1}}, {}, {}), "Follow-up: {id} sync");
  c.calLink = "";
  EXPECT_EQ(deriveTitleHint(c, {{"Weekly", 1}}, {}, {}), "Weekly");
  EXPECT_EQ(deriveTitleHint(c, {{"  ", 3}}, {"Fwd: Invoice XYZ-456"}, {}), "Invoice {id}");
  EXPECT_EQ(deriveTitleHint(c, {}, {}, {"crm.example/deals/{id}"}),
            "Workflow: crm.example/deals/{id}");
  EXPECT_EQ(deriveTitleHint(c, {}, {}, {}), "email_out:external+pdf");

  // Built from a cluster: meeting titles counted, subjects sampled once.
  auto eps = Episodes(4);
  for (size_t i = 0; i < eps.size(); ++i) {
    auto cal = std::make_shared<NormalizedEvent>();
    cal->Meta["title"] = i % 2 ? "Beta review" : "Alpha review";
    eps[i]->ep.Calendar = cal;
    Mut(eps[i]->ep.Anchor).Raw.Subject = "Pack";
  }
  TaskCluster& built = AddCluster(*engine, 1, eps, "cal_prep");
  built.calLink = "prep";
  DiscoveredTask t = Build(built);
  EXPECT_EQ(t.TitleHint, "Prep: Alpha review");
  EXPECT_THAT(t.SampleSubjects, ElementsAre("Alpha review", "Pack", "Beta review"));
  EXPECT_THAT(t.SampleEventIDs, ElementsAre("a1", "a2", "a3", "a4"));
}

TEST_F(TaskTest, TheNewest256EpisodesTravelWithTheTask) {
  auto eps = Episodes(300);
  DiscoveredTask t = Build(AddCluster(*engine, 1, eps));
  EXPECT_EQ(t.EpisodeCount, 300);
  ASSERT_EQ(t.Episodes.size(), 256u);
  EXPECT_EQ(t.Episodes.front().ID, "ep_45");
  EXPECT_EQ(t.Episodes.back().ID, "ep_300");
}

TEST_F(TaskTest, EpisodeStepsAreFiltered) {
  auto eps = Episodes(10);
  for (EpisodeRef& e : eps)
    AddStep(*e, "p" + std::to_string(e->epID), "visit:wiki.corp.example/runbook");
  AddStep(*eps[9], "d", "download:invoice-{id}.pdf", "fact");
  AddStep(*eps[9], "f", "visit:rare.example/page", "fact");
  AddStep(*eps[9], "x", "visit:rare.example/other", "prox");
  DiscoveredTask t = Build(AddCluster(*engine, 1, eps));
  ASSERT_EQ(t.Episodes.size(), 10u);
  EXPECT_THAT(IDs(t.Episodes[9].Steps), ElementsAre("p10", "d"));
  EXPECT_THAT(IDs(t.Episodes[0].Steps), ElementsAre("p1"));
  EXPECT_EQ(eps[9]->ep.Steps.size(), 4u);  // the engine's own episode is untouched
}

TEST_F(TaskTest, JSONLeavesEmptyOptionalKeysOut) {
  auto eps = Episodes(2);
  Mut(eps[0]->ep.Anchor).Raw.Subject = "Quarterly report";
  DiscoveredTask t = Build(AddCluster(*engine, 1, eps));
  std::string j = core::WriteJsonOrNull(ToJson(t));
  EXPECT_THAT(j, HasSubstr(R"("id":"onboard_1","state":"CANDIDATE","deliverable_template":)"));
  EXPECT_THAT(j, HasSubstr(R"("median_cadence":259200000000000)"));
  EXPECT_THAT(j, HasSubstr(R"("sample_subjects":["Quarterly report"])"));
  EXPECT_THAT(j, HasSubstr(R"("first_seen_at":"2023-11-14T22:13:20Z")"));
  EXPECT_THAT(j, HasSubstr(R"("episodes":[{"id":"ep_1")"));
  for (const char* key : {"is_orphan", "is_plain_prose", "core_steps", "calendar_link", "rrule",
                          "sample_files", "core_proto", "calendar_series_id"})
    EXPECT_THAT(j, Not(HasSubstr(std::string("\"") + key + "\""))) << key;
}

}  // namespace
}  // namespace tessaron::discovery

#include "backend/platform/discovery/onboarding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/synthetic_events.h"
#include "backend/platform/discovery/test_support.h"
#include "core/json.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

DiscoveredTask Task(int64_t params, double observed, std::string link = "") {
  DiscoveredTask t;
  t.UniqueParams = params;
  t.InObservedRate = observed;
  t.CalendarLink = std::move(link);
  return t;
}

TEST(OnboardingTest, Scores) {
  const OnboardPolicy o = DefaultPolicy().Onboard;
  EXPECT_EQ(internal::OnboardScore(Task(1, 0.5), 6, true, 0.4, 0, false, o), 1.0);
  EXPECT_NEAR(internal::OnboardScore(Task(1, 0), 2, false, 1.0, 21, false, o), 0.4558, 5e-5);
  EXPECT_GT(internal::OnboardScore(Task(1, 0), 2, false, 1.0, 21, false, o), 0.45);
  EXPECT_NEAR(internal::OnboardScore(Task(1, 0), 2, false, 1.0, 0, false, o), 0.6020, 5e-5);
  EXPECT_DOUBLE_EQ(internal::OnboardScore(Task(1, 0, "prep"), 1, false, 1.0, 0, true, o),
                   0.7515625);
  // A negative age counts as none; the structure is capped at 1.
  EXPECT_EQ(internal::OnboardScore(Task(3, 1, "prep"), 9, true, 0.1, -2, false, o), 1.0);
}

// An e-mail with an attachment to one attendee of a weekly meeting two hours before it starts.
void WeeklyPrep(std::vector<RawEvent>& events, const std::string& n, core::Time meeting,
                const std::string& series = "S1") {
  events.push_back(R("o" + n, "email_out", meeting - hours(2))
                       .From(kUser)
                       .To({"ann@client.example"})
                       .Subject("Pack")
                       .Attach({"pack.pdf"}));
  events.push_back(R("m" + n, "calendar", meeting)
                       .Ends(meeting + hours(1))
                       .Title("Steering committee " + series)
                       .Series(series, "FREQ=WEEKLY")
                       .Attendees({kUser, "ann@client.example", "bob@client.example"}));
}

TEST(OnboardingTest, AWeeklyPreparationIsProposedFromItsFirstOccurrence) {
  std::vector<RawEvent> events;
  WeeklyPrep(events, "1", Hour(10));
  std::vector<DiscoveredTask> tasks = RunOnboarding(events, kUser, DefaultPolicy());
  ASSERT_EQ(tasks.size(), 1u);
  const DiscoveredTask& t = tasks[0];
  EXPECT_DOUBLE_EQ(t.OnboardScore, 0.7515625);
  EXPECT_EQ(t.State, "ACTIVE");
  EXPECT_EQ(t.ID, "onboard_2");
  EXPECT_EQ(t.CalendarLink, "prep");
  EXPECT_EQ(t.RRule, "WEEKLY");
  EXPECT_EQ(t.TitleHint, "Prep: Steering committee S1");
  EXPECT_EQ(t.EpisodeCount, 1);
  EXPECT_EQ(t.LastSeenAt, Hour(10));
  EXPECT_TRUE(RunOnboarding({}, kUser, DefaultPolicy()).empty());
}

TEST(OnboardingTest, OnlyTheNewestEventsTakePart) {
  std::vector<RawEvent> events;
  for (int i = 0; i < 3; ++i)
    events.push_back(R("r" + std::to_string(i), "file_read", Day(i)).Path("/x/a.txt"));
  WeeklyPrep(events, "1", Day(10));
  std::reverse(events.begin(), events.end());
  const std::vector<RawEvent> given = events;
  Policy p = DefaultPolicy();
  p.Onboard.MaxRecentEvents = 3;
  std::vector<DiscoveredTask> tasks = RunOnboarding(events, kUser, p);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_DOUBLE_EQ(tasks[0].OnboardScore, 0.7515625);  // age 0: the reference is the newest event
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(events[0])), core::WriteJsonOrNull(ToJson(given[0])));
  EXPECT_EQ(events[0].ID, "m1");  // the caller's list is not reordered
  p.Onboard.MaxRecentEvents = 1;
  EXPECT_TRUE(RunOnboarding(events, kUser, p).empty());
}

TEST(OnboardingTest, AnInvalidPolicyFallsBackToTheDefault) {
  std::vector<RawEvent> events;
  for (int i = 0; i < 7; ++i)
    WeeklyPrep(events, std::to_string(i), Day(i) + hours(10), "S" + std::to_string(i));
  Policy p = DefaultPolicy();
  p.Onboard.TopK = 0;  // out of range
  p.Onboard.MinOnboardScore = 2;
  std::vector<DiscoveredTask> tasks = RunOnboarding(events, kUser, p);
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].TitleHint, "Prep: Steering committee S6");
  EXPECT_EQ(tasks[4].TitleHint, "Prep: Steering committee S2");
  for (size_t i = 1; i < tasks.size(); ++i)
    EXPECT_LT(tasks[i].OnboardScore, tasks[i - 1].OnboardScore);
}

TEST(OnboardingTest, RankingTreatsScoresWithin1e12AsEqual) {
  auto task = [](std::string id, double score, int64_t count, std::string tmpl = "t") {
    DiscoveredTask t;
    t.ID = std::move(id);
    t.OnboardScore = score;
    t.EpisodeCount = count;
    t.DeliverableTemplate = std::move(tmpl);
    return t;
  };
  std::vector<DiscoveredTask> tasks = {task("a", 0.7 + 1e-13, 2), task("b", 0.7, 5),
                                       task("c", 0.7 - 2e-12, 9), task("d", 0.9, 1),
                                       task("e", 0.7, 5, "s"),    task("f", 0.7 - 2e-12, 9)};
  internal::SortOnboardTasks(tasks);
  std::vector<std::string> ids;
  for (const auto& t : tasks) ids.push_back(t.ID);
  EXPECT_THAT(ids, ElementsAre("d", "e", "b", "a", "c", "f"));
}

class RankTest : public ::testing::Test {
 protected:
  void Reset(Policy p) { engine = NewEngine(p); }
  // Members on the given days, each answering an input (so every one counts as caused).
  TaskCluster& Cluster(int64_t cid, std::vector<double> days,
                       std::string kind = "deliverable_struct") {
    std::vector<EpisodeRef> eps;
    for (size_t i = 0; i < days.size(); ++i) {
      EpisodeRef e = MakeEpisode(cid * 100 + static_cast<int64_t>(i), Day(days[i]));
      e->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Day(days[i]));
      e->counterparty = "c" + std::to_string(i);
      eps.push_back(e);
    }
    TaskCluster& c = AddCluster(*engine, cid, eps, kind);
    c.anchorSig = kind + ":sig";
    return c;
  }
  std::vector<std::string> Ranked(double refDay) {
    std::vector<std::string> out;
    for (const DiscoveredTask& t : internal::RankClustersLocked(*engine, Day(refDay)))
      out.push_back(t.ID);
    return out;
  }
  std::unique_ptr<StreamEngine> engine = NewEngine();
};

TEST_F(RankTest, OrphanClustersNeedTheirSwitchAndAnUnclaimedShape) {
  const std::vector<double> days = {0, 3, 6, 9, 12, 15};
  auto orphan = [&](int64_t cid, std::string shape) -> TaskCluster& {
    TaskCluster& c = Cluster(cid, days, "orphan_input");
    c.isOrphan = true;
    c.anchorSig = "orphan:" + shape;
    return c;
  };
  orphan(1, "visit:tracker.example/browse/{id}");
  EXPECT_THAT(Ranked(15), IsEmpty());

  Policy p = DefaultPolicy();
  p.Onboard.EnableOrphanInput = true;
  Reset(p);
  orphan(1, "visit:tracker.example/browse/{id}");
  orphan(2, "visit:crm.example/deals/{id}");
  // Another task takes the CRM visit in most of its episodes, so that shape is one of its steps.
  Cluster(3, days).stepCounts["visit:crm.example/deals/{id}"] = 3;
  EXPECT_THAT(Ranked(15), ElementsAre("onboard_1", "onboard_3"));  // equal in every key but the id
  EXPECT_EQ(engine->clusters.at(1)->state, "ACTIVE");
  EXPECT_EQ(engine->clusters.at(2)->state, "CANDIDATE");
}

TEST_F(RankTest, PlainProseNeedsATopicNotASingleWord) {
  auto prose = [&](int64_t cid, SparseVector subject) -> TaskCluster& {
    TaskCluster& c = Cluster(cid, {0, 3, 6, 9, 12, 15}, "plain_prose");
    c.isPlainProse = true;
    c.simSum = 4;
    c.simCnt = 5;
    c.subjSimSum = 4;
    c.subjSimCnt = 5;
    c.subjCentroid = std::move(subject);
    for (const EpisodeRef& e : c.episodes) Mut(e->ep.Anchor).SubjectTokens = {"budget", "forecast"};
    return c;
  };
  prose(1, {{"budget", 0.9}});
  prose(2, {{"budget", 0.9}, {"forecast", 0.21}});
  prose(3, {{"budget", 0.8}, {"forecast", 0.6}});
  EXPECT_THAT(Ranked(15), ElementsAre("onboard_3"));
  TaskCluster& loose = prose(4, {{"budget", 0.8}, {"forecast", 0.6}});
  loose.simSum = 1;  // a mean similarity of 0.2
  TaskCluster& same = prose(5, {{"budget", 0.8}, {"forecast", 0.6}});
  for (const EpisodeRef& e : same.episodes) e->counterparty = "unknown";
  EXPECT_THAT(Ranked(15), ElementsAre("onboard_3"));
}

TEST_F(RankTest, SupportFilters) {
  struct Case {
    const char* name;
    std::vector<double> days;
    bool proposed;
  } cases[] = {
      {"spread out", {0, 3, 6, 9}, true},
      {"one member", {3}, false},
      {"one day", {3, 3.1}, false},
      {"a burst", {0, 0.5, 1, 1.5, 2, 30}, false},
      {"span under 4.5 days", {0, 1, 2, 4.4}, false},
      {"two members 6 days apart", {0, 6}, true},
  };
  for (const Case& c : cases) {
    Reset(DefaultPolicy());
    TaskCluster& cl = Cluster(1, c.days);
    for (const EpisodeRef& e : cl.episodes) e->counterparty = "unknown";  // one parameter
    EXPECT_EQ(Ranked(c.days.back()).size(), c.proposed ? 1u : 0u) << c.name;
  }
}

// Four months of generated work, busy enough to give tasks.
std::vector<RawEvent> FourMonths() {
  synthetic::Options o;
  o.days = 120;
  o.eventsPerDay = 40;
  return synthetic::Generate(o);
}

std::string TasksOf(const std::vector<RawEvent>& events) {
  return core::WriteJsonOrNull(ToJson(RunOnboarding(events, kUser, DefaultPolicy())));
}

TEST(OnboardingTest, TheOrderOfTheInputDoesNotMatter) {
  std::vector<RawEvent> events = FourMonths();
  std::string want = TasksOf(events);
  EXPECT_NE(want, "[]");
  std::reverse(events.begin(), events.end());
  EXPECT_EQ(TasksOf(events), want);
  std::shuffle(events.begin(), events.end(), std::mt19937_64(7));
  EXPECT_EQ(TasksOf(events), want);
}

TEST(OnboardingTest, AWorkingStateHandedOutLeavesTheTasksAsTheyWere) {
  std::vector<RawEvent> events = FourMonths();
  std::string want = TasksOf(events);
  EXPECT_NE(want, "[]");
  std::shared_ptr<void> remains;
  std::vector<DiscoveredTask> tasks =
      RunOnboarding(std::vector<RawEvent>(events), kUser, DefaultPolicy(), &remains);
  EXPECT_NE(remains, nullptr);
  // Freed only after the tasks were read back: they hold nothing of it.
  std::string got = core::WriteJsonOrNull(ToJson(tasks));
  remains.reset();
  EXPECT_EQ(got, want);
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(tasks)), want);
  // A run over nothing leaves nothing, whatever the holder held before.
  remains = std::make_shared<int>(1);
  EXPECT_THAT(RunOnboarding(std::vector<RawEvent>{}, kUser, DefaultPolicy(), &remains), IsEmpty());
  EXPECT_EQ(remains, nullptr);
}

// Events normalised before the run, whichever they are, give the tasks of the run over them
// all raw; the cap on recent events counts both kinds.
TEST(OnboardingTest, EventsNormalisedBeforehandGiveTheSameTasks) {
  std::vector<RawEvent> events = FourMonths();
  const std::string want = TasksOf(events);
  EXPECT_NE(want, "[]");
  auto split = [&](auto early) {
    std::vector<RawEvent> raw, before;
    for (size_t i = 0; i < events.size(); ++i) (early(i) ? before : raw).push_back(events[i]);
    return core::WriteJsonOrNull(
        ToJson(RunOnboarding(std::move(raw), NormalizeEvents(kUser, std::move(before)), kUser,
                             DefaultPolicy(), nullptr)));
  };
  EXPECT_EQ(split([](size_t i) { return i % 2 == 1; }), want);
  EXPECT_EQ(split([](size_t) { return true; }), want);
  EXPECT_EQ(split([&](size_t i) { return events[i].Kind == "file_save"; }), want);

  Policy capped = DefaultPolicy();
  capped.Onboard.MaxRecentEvents = static_cast<int64_t>(events.size() / 3);
  const std::string wantCapped =
      core::WriteJsonOrNull(ToJson(RunOnboarding(events, kUser, capped)));
  std::vector<RawEvent> raw, before;
  for (size_t i = 0; i < events.size(); ++i) (i % 3 == 0 ? before : raw).push_back(events[i]);
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(RunOnboarding(
          std::move(raw), NormalizeEvents(kUser, std::move(before)), kUser, capped, nullptr))),
      wantCapped);
}

}  // namespace
}  // namespace tessaron::discovery

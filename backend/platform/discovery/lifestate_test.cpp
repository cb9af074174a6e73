/*
 * Checks how a cluster's state follows from its members, the policy and the current day. The
 * fixture builds clusters by hand in a stream-mode engine, evaluates them at a chosen day and
 * compares the resulting state. Most tests start from members on days 0, 5 and 10, which pass the
 * gates, and then spoil one property, so that a CANDIDATE result points to a single gate. Clusters
 * of one test share an engine, so they need distinct ids and can influence each other through
 * common steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using namespace testing;

class LifeStateTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(DefaultPolicy()); }
  // Replaces the engine, so cluster references obtained before the call must not be used after it.
  void Reset(const Policy& p) { engine = newStreamEngineInternal("me@corp.example", false, p); }

  // Members on the given days, each answering an input an hour old (causal).
  TaskCluster& Cluster(int64_t cid, const std::vector<double>& days, int withInput = -1,
                       std::string kind = "deliverable_struct") {
    // Episode ids are cid * 100 + i, distinct across clusters while each has at most 100 members.
    std::vector<EpisodeRef> eps;
    int i = 0;
    for (double d : days) {
      EpisodeRef e = MakeEpisode(cid * 100 + i, Day(d));
      // A negative withInput gives every member an input; otherwise only the first withInput
      // members get one, which sets the causal rate.
      if (withInput < 0 || i < withInput)
        e->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Day(d) - hours(1));
      e->counterparty = "c" + std::to_string(i);
      eps.push_back(e);
      ++i;
    }
    return AddCluster(*engine, cid, eps, std::move(kind));
  }
  // The null set makes an orphan cluster be judged against the common steps of the engine's
  // clusters as they stand at this call.
  TaskState Evaluate(TaskCluster& c, double nowDay) {
    engine->evaluateClusterStateLocked(c, Day(nowDay), nullptr);
    return c.state;
  }
  std::unique_ptr<StreamEngine> engine;
};

TEST_F(LifeStateTest, ActiveThenDormantThenRetired) {
  TaskCluster& c = Cluster(1, {0, 5, 10});
  EXPECT_EQ(Evaluate(c, 10), "ACTIVE");
  EXPECT_TRUE(c.everPromoted);
  EXPECT_EQ(c.cachedSLA, hours(1));
  // A median cadence of 5 days: dormant after 21 days of silence, retired after 32.8125.
  EXPECT_EQ(Evaluate(c, 10 + 20.9), "ACTIVE");
  EXPECT_EQ(Evaluate(c, 10 + 22), "DORMANT");
  EXPECT_EQ(Evaluate(c, 10 + 32.8), "DORMANT");
  EXPECT_EQ(Evaluate(c, 10 + 33), "RETIRED");
  EXPECT_EQ(Evaluate(c, 11), "ACTIVE");  // each evaluation decides afresh
  EXPECT_EQ(Evaluate(c, 2), "ACTIVE");   // a now before the newest member is an age of 0
}

TEST_F(LifeStateTest, CountAndRecurrenceGates) {
  struct Case {
    const char* name;
    std::vector<double> days;
  } cases[] = {
      {"two members", {0, 10}},
      {"span below 10 days", {0, 4, 9}},
      {"4 of 5 within 4 days", {0, 1, 2, 3, 12}},
      {"no 120-day window holds three", {0, 130, 260}},
      {"two distinct days", {0, 0.01, 10}},
  };
  int64_t cid = 1;
  for (const Case& k : cases) {
    TaskCluster& c = Cluster(cid++, k.days);
    // Set beforehand so that CANDIDATE can only come from the evaluation, not from the cluster's
    // initial state.
    c.state = "ACTIVE";
    EXPECT_EQ(Evaluate(c, k.days.back()), "CANDIDATE") << k.name;
    EXPECT_FALSE(c.everPromoted) << k.name;
  }
}

TEST_F(LifeStateTest, CausalRateGate) {
  std::vector<double> days;
  // Ten members five days apart satisfy the timing gates, leaving the causal rate to decide: 0.3
  // is below 0.35, 0.4 is above.
  for (int i = 0; i < 10; ++i) days.push_back(5.0 * i);
  EXPECT_EQ(Evaluate(Cluster(1, days, 3), 45), "CANDIDATE");  // 3 of 10 explained
  EXPECT_EQ(Evaluate(Cluster(2, days, 4), 45), "ACTIVE");
}

TEST_F(LifeStateTest, WeeklyPreparationNeedsOneMember) {
  // The member has no input, only a linked calendar event two hours later.
  EpisodeRef prep = MakeEpisode(1, Day(0));
  prep->ep.Calendar = Ev("cal", "calendar", "calendar:internal:WEEKLY", Day(0) + hours(2));
  prep->ep.CalendarLink = "prep";
  TaskCluster& c = AddCluster(*engine, 1, {prep}, "cal_prep");
  c.calRRule = "WEEKLY";
  EXPECT_EQ(Evaluate(c, 0), "ACTIVE");
  // With a cadence of 7 days the limits are 3.2 * 7 = 22.4 days for dormancy and 5 * 7 = 35 for
  // retirement.
  EXPECT_EQ(Evaluate(c, 22.3), "ACTIVE");
  EXPECT_EQ(Evaluate(c, 22.5), "DORMANT");  // 3.2 weekly cadences
  EXPECT_EQ(Evaluate(c, 35.1), "RETIRED");
  c.calRRule = "DAILY";  // no longer rule-backed: one member is too few
  EXPECT_EQ(Evaluate(c, 0), "CANDIDATE");
}

TEST_F(LifeStateTest, OrphanGate) {
  // An established regular task whose members read the CRM page in 2 of 5 episodes (0.4).
  TaskCluster& regular = Cluster(1, {0, 5, 10, 15, 20});
  regular.stepCounts["visit:crm.example/{id}"] = 2;
  TaskCluster& orphan = Cluster(2, {0, 5, 10}, -1, "orphan_input");
  orphan.isOrphan = true;
  orphan.anchorSig = "orphan:visit:crm.example/{id}";
  // The orphan passes the other gates, as the next evaluation shows; it fails here because its
  // shape, without the "orphan:" prefix, equals the regular task's common step.
  EXPECT_EQ(Evaluate(orphan, 10), "CANDIDATE");
  std::set<std::string> none;
  engine->evaluateClusterStateLocked(orphan, Day(10), &none);  // the caller's set is used
  EXPECT_EQ(orphan.state, "ACTIVE");

  regular.stepCounts["visit:crm.example/{id}"] = 1;  // 0.2: no longer a common step
  EXPECT_EQ(Evaluate(orphan, 10), "ACTIVE");
  regular.isPlainProse = true;  // plain-prose clusters never make steps common
  // 5 of 5 would be well over the 35% share, so only the plain-prose flag keeps the step out.
  regular.stepCounts["visit:crm.example/{id}"] = 5;
  EXPECT_EQ(Evaluate(orphan, 10), "ACTIVE");

  Policy p = DefaultPolicy();
  p.Stream.EnableOrphanInput = false;
  p.Onboard.EnableOrphanInput = true;  // the life states read the stream switch in both modes
  Reset(p);
  // The new engine holds no regular cluster, so no common step can be the cause of the refusal.
  TaskCluster& off = Cluster(3, {0, 5, 10}, -1, "orphan_input");
  off.isOrphan = true;
  off.anchorSig = "orphan:visit:x";
  EXPECT_EQ(Evaluate(off, 10), "CANDIDATE");
}

TEST_F(LifeStateTest, PlainProseGate) {
  auto plain = [&](int64_t cid, int counterparties) -> TaskCluster& {
    TaskCluster& c = Cluster(cid, {0, 5, 10});
    c.isPlainProse = true;
    // The means are 0.8 / 2 = 0.4 for text and 0.5 / 2 = 0.25 for subjects; both pass.
    c.simSum = 0.8;
    c.simCnt = 2;
    c.subjSimSum = 0.5;
    c.subjSimCnt = 2;
    c.subjCentroid = {{"budget", 0.7}, {"review", 0.7}};
    int i = 0;
    for (EpisodeRef& e : c.episodes) {
      Mut(e->ep.Anchor).SubjectTokens = {"budget", "review"};
      // Overwrites the distinct counterparties set by Cluster: with 2 the three members get c0,
      // c1, c0.
      e->counterparty = "c" + std::to_string(i++ % counterparties);
    }
    return c;
  };
  EXPECT_EQ(Evaluate(plain(1, 3), 10), "ACTIVE");
  EXPECT_EQ(Evaluate(plain(2, 2), 10), "CANDIDATE");  // two counterparties only

  struct Case {
    const char* name;
    void (*change)(TaskCluster&);
  } cases[] = {
      {"single token",
       [](TaskCluster& c) {
         c.subjCentroid = {{"budget", 1}};
       }},
      {"dominated",
       [](TaskCluster& c) {
         c.subjCentroid = {{"budget", 0.9}, {"q", 0.2}};
       }},
      {"no subject centroid", [](TaskCluster& c) { c.subjCentroid.clear(); }},
      {"loose text", [](TaskCluster& c) { c.simSum = 0.5; }},
      {"loose subjects", [](TaskCluster& c) { c.subjSimCnt = 0; }},
      {"no shared topic",
       [](TaskCluster& c) {
         // The centroid keeps both terms, so the cohesion tests still pass and the members' lack
         // of a shared topic decides.
         for (EpisodeRef& e : c.episodes) Mut(e->ep.Anchor).SubjectTokens = {"budget"};
       }},
  };
  int64_t cid = 10;
  for (const Case& k : cases) {
    // A new passing cluster for each case, so no change carries over to the next.
    TaskCluster& c = plain(cid++, 3);
    k.change(c);
    EXPECT_EQ(Evaluate(c, 10), "CANDIDATE") << k.name;
  }
}

TEST_F(LifeStateTest, NoLiveMembersAndReevaluation) {
  TaskCluster& gone = Cluster(1, {0, 5, 10});
  // Marks the members directly, without going through the engine, so the walk over live members
  // has to notice it.
  for (EpisodeRef& e : gone.episodes) e->retracted = true;
  gone.state = "ACTIVE";
  EXPECT_EQ(Evaluate(gone, 10), "CANDIDATE");

  TaskCluster& a = Cluster(2, {0, 5, 10});
  TaskCluster& b = Cluster(3, {0, 4, 9});
  TaskCluster& c = Cluster(4, {0, 5, 10});
  c.state = "RETIRED";
  // Day 32 is 22 days after the newest member of a and c, past the 21-day limit but short of
  // 32.8125; b spans only 9 days and fails the gates.
  engine->reevaluateAllClustersLocked(Day(32));
  EXPECT_EQ(a.state, "DORMANT");
  EXPECT_EQ(b.state, "CANDIDATE");
  EXPECT_EQ(c.state, "DORMANT");
  EXPECT_EQ(gone.state, "CANDIDATE");
}

}  // namespace
}  // namespace tessaron::discovery

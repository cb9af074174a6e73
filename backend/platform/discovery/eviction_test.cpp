#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

EventRef Step(std::string id, core::Time t, std::vector<Fact> facts = {}) {
  auto e = std::const_pointer_cast<NormalizedEvent>(
      Ev(std::move(id), "chrome_visit", "visit:x", t, std::move(facts)));
  e->Role = "STEP";
  return e;
}

TEST(EvictionTest, TheShortWindowKeepsEventsExactlyItsLengthOld) {
  auto e = NewEngine();
  e->shortWin = {Step("a", Minute(0)), Step("b", Minute(0) + nanoseconds(1))};
  e->evictShortWindowLocked(Minute(20) + nanoseconds(1));
  EXPECT_EQ(e->shortWinHead, 1u);
  e->evictShortWindowLocked(Minute(10));  // an earlier now evicts nothing more
  EXPECT_EQ(e->shortWinHead, 1u);
  e->evictShortWindowLocked(Minute(20) + nanoseconds(1));
  EXPECT_EQ(e->shortWinHead, 1u);
  EXPECT_EQ(e->shortWin[1]->Raw.ID, "b");
}

TEST(EvictionTest, CompactionNeedsTheHeadPastItsThresholdAndHalfTheList) {
  for (size_t length : {514u, 515u}) {
    auto e = NewEngine();
    for (size_t i = 0; i < length; ++i) e->shortWin.push_back(Step("s", Minute(i < 257 ? 0 : 30)));
    e->evictShortWindowLocked(Minute(30));
    if (length == 514) {
      EXPECT_EQ(e->shortWinHead, 0u);
      EXPECT_EQ(e->shortWin.size(), 257u);
    } else {
      EXPECT_EQ(e->shortWinHead, 257u);
      EXPECT_EQ(e->shortWin.size(), 515u);
    }
  }
  auto e = NewEngine();
  for (int i = 0; i < 100; ++i) {
    CalEntry c;
    c.endTS = Hour(i < 65 ? 0 : 10);
    e->recentCals.push_back(c);
  }
  e->evictRecentCalsLocked(Hour(10));
  EXPECT_EQ(e->recentCalsHead, 0u);
  EXPECT_EQ(e->recentCals.size(), 35u);
  for (int i = 0; i < 70; ++i) e->recentOutEps.push_back(MakeEpisode(i, Hour(i < 65 ? 0 : 10)));
  e->evictRecentOutEpsLocked(Hour(10));
  EXPECT_EQ(e->recentOutEpHead, 0u);
  EXPECT_EQ(e->recentOutEps.size(), 5u);
}

TEST(EvictionTest, FactStubsAreCapped) {
  for (int64_t knob : {0, 1, 8, 3}) {
    Policy p = DefaultPolicy();
    p.Link.MaxFactStubs = knob;
    auto e = NewEngine(p);
    for (int i = 0; i < 9; ++i)
      e->registerFactIndexLocked(Step(std::to_string(i), Hour(i), {Fact{"id", "ABC-123"}}));
    const auto& stubs = e->factIndex.at(Fact{"id", "ABC-123"});
    size_t cap = knob < 2 ? 8 : static_cast<size_t>(knob);
    ASSERT_EQ(stubs.size(), cap) << knob;
    EXPECT_EQ(stubs.front().ev->Raw.ID, std::to_string(9 - cap)) << knob;
    EXPECT_EQ(e->factEvictQ.size(), 9u);
  }
}

TEST(EvictionTest, OnlyLinkableFactsAreRegistered) {
  auto e = NewEngine();
  e->registerFactIndexLocked(Step("a", Hour(0),
                                  {Fact{"person", kUser}, Fact{"org", "gmail.com"},
                                   Fact{"subject", "x"}, Fact{"file", "a.pdf"}}));
  EXPECT_EQ(e->factIndex.size(), 1u);
  EXPECT_EQ(e->factEvictQ.size(), 1u);
}

TEST(EvictionTest, TheFactIndexForgetsSightingsOlderThanTheLongWindow) {
  auto e = NewEngine();
  const Fact f{"id", "ABC-123"};
  e->registerFactIndexLocked(Step("a", Day(0), {f}));
  e->registerFactIndexLocked(Step("b", Day(1), {f}));
  e->evictFactIndexLocked(Day(14));
  EXPECT_EQ(e->factIndex.at(f).size(), 2u);
  e->evictFactIndexLocked(Day(14) + nanoseconds(1));
  EXPECT_EQ(e->factEvictQHead, 1u);
  ASSERT_EQ(e->factIndex.at(f).size(), 1u);  // the newer sighting keeps the fact
  EXPECT_EQ(e->factIndex.at(f)[0].ev->Raw.ID, "b");
  e->evictFactIndexLocked(Day(16));
  EXPECT_EQ(e->factIndex.count(f), 0u);

  // The queue is compacted once more than 1,024 items are dead and at least half of it.
  auto big = NewEngine();
  for (int i = 0; i < 2000; ++i)
    big->registerFactIndexLocked(
        Step("s", Day(i < 1025 ? 0 : 20), {Fact{"id", "ABC-" + std::to_string(1000 + i)}}));
  big->evictFactIndexLocked(Day(20));
  EXPECT_EQ(big->factEvictQHead, 0u);
  EXPECT_EQ(big->factEvictQ.size(), 975u);
  EXPECT_EQ(big->factIndex.size(), 975u);
}

class PruneTest : public ::testing::Test {
 protected:
  TaskCluster& Cluster(int64_t cid, std::string kind, std::vector<double> days, int retracted = 0) {
    std::vector<EpisodeRef> eps;
    for (size_t i = 0; i < days.size(); ++i) {
      EpisodeRef ep = MakeEpisode(cid * 100 + static_cast<int64_t>(i), Day(days[i]));
      ep->retracted = static_cast<int>(i) < retracted;
      eps.push_back(ep);
    }
    TaskCluster& c = AddCluster(*engine, cid, eps, kind);
    c.anchorSig = kind + ":sig";
    return c;
  }
  void Prune(double day) { engine->pruneStaleStateLocked(Day(day)); }
  bool Has(int64_t cid) { return engine->clusters.count(cid) > 0; }
  std::unique_ptr<StreamEngine> engine = NewEngine();
};

TEST_F(PruneTest, OnlyStaleCandidatesAreDeleted) {
  Cluster(1, "deliverable_struct", {0}, 1);                   // no live episode
  Cluster(2, "deliverable_struct", {0}, 1).state = "ACTIVE";  // not a candidate
  Cluster(3, "deliverable_struct", {0});                      // live, not plain prose
  Cluster(4, "plain_prose", {0});                             // one live episode
  Cluster(5, "plain_prose", {0, 1});                          // two live episodes
  Cluster(6, "plain_prose", {0, 1, 2});                       // enough live episodes
  Prune(35);
  EXPECT_FALSE(Has(1));
  EXPECT_TRUE(Has(2) && Has(3) && Has(4) && Has(5) && Has(6));
  Prune(35.001);
  EXPECT_FALSE(Has(4));
  Prune(121.001);
  EXPECT_FALSE(Has(5));
  EXPECT_TRUE(Has(2) && Has(3) && Has(6));
}

TEST_F(PruneTest, ALongerLongWindowKeepsSingletonsLonger) {
  Policy p = DefaultPolicy();
  p.Link.LongWindowDays = 60;
  engine = NewEngine(p);
  Cluster(4, "plain_prose", {0});
  Prune(59);
  EXPECT_TRUE(Has(4));
  Prune(60.001);
  EXPECT_FALSE(Has(4));
}

TEST_F(PruneTest, OrphanEpisodesAndInFlightWork) {
  EpisodeRef old = MakeEpisode(1, Day(0));
  EpisodeRef gone = MakeEpisode(2, Day(10));
  gone->retracted = true;
  EpisodeRef fresh = MakeEpisode(3, Day(10));
  engine->activeOrphansByID = {{"A", old}, {"B", gone}, {"C", fresh}};
  InFlightEpisode ten, three;
  ten.OpenedAt = Day(0);
  ten.ExpectedSLA = hours(24 * 10);
  three.OpenedAt = Day(0);
  three.ExpectedSLA = hours(24 * 3);
  engine->inFlight = {{"ten", ten}, {"three", three}};
  Prune(14);
  EXPECT_EQ(engine->activeOrphansByID.size(), 2u);  // exactly 14 days old stays
  EXPECT_EQ(engine->inFlight.size(), 2u);
  Prune(14.001);
  EXPECT_EQ(engine->activeOrphansByID.count("A"), 0u);
  EXPECT_EQ(engine->activeOrphansByID.count("B"), 0u);
  EXPECT_EQ(engine->activeOrphansByID.count("C"), 1u);
  EXPECT_EQ(engine->inFlight.count("three"), 0u);
  EXPECT_EQ(engine->inFlight.count("ten"), 1u);
  Prune(20);
  EXPECT_EQ(engine->inFlight.count("ten"), 1u);
  Prune(20.001);
  EXPECT_TRUE(engine->inFlight.empty());
}

TEST_F(PruneTest, DeletingAClusterRemovesOnlyTheIndexEntriesThatPointToIt) {
  TaskCluster& a = Cluster(1, "deliverable_struct", {0});
  TaskCluster& b = Cluster(2, "deliverable_struct", {0});
  b.anchorSig = a.anchorSig;
  engine->deliverableToCIDs[a.anchorSig] = {1, 2};
  TaskCluster& prep = Cluster(3, "cal_prep", {0});
  prep.calSeriesID = "S1";
  engine->calSeriesToCID["S1"] = 4;  // the series has moved on to a newer cluster
  TaskCluster& push = Cluster(5, "git_push", {0});
  engine->gitSigToCID[push.anchorSig] = 5;
  TaskCluster& prose = Cluster(6, "plain_prose", {0});
  prose.indexedTokens = {"alpha"};
  prose.textCentroid = {{"alpha", 0.6}, {"bravo", 0.8}};
  engine->plainTokToCIDs["alpha"] = {6, 7};
  engine->plainTokToCIDs["bravo"] = {6};

  for (int64_t cid : {1, 3, 5, 6}) engine->deleteClusterLocked(cid);
  EXPECT_THAT(engine->deliverableToCIDs.at(b.anchorSig), ElementsAre(2));
  EXPECT_EQ(engine->calSeriesToCID.at("S1"), 4);
  EXPECT_TRUE(engine->gitSigToCID.empty());
  EXPECT_THAT(engine->plainTokToCIDs.at("alpha"), ElementsAre(7));
  EXPECT_EQ(engine->plainTokToCIDs.count("bravo"), 0u);
  EXPECT_EQ(engine->clusters.size(), 1u);
  engine->deleteClusterLocked(2);
  EXPECT_TRUE(engine->deliverableToCIDs.empty());
}

}  // namespace
}  // namespace tessaron::discovery

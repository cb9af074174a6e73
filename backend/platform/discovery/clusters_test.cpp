#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/engine_internal.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// A finished episode of the given kind and signature with the given vectors.
EpisodeRef Finished(int64_t id, core::Time ts, std::string kind, std::string sig,
                    SparseVector text = {{"alpha", 0.6}, {"bravo", 0.8}},
                    SparseVector core = {{"out:x", 1}}) {
  EpisodeRef e = MakeEpisode(id, ts);
  e->anchorKind = std::move(kind);
  e->anchorSig = std::move(sig);
  e->ep.IsPlainProse = e->anchorKind == "plain_prose";
  e->textVec = std::move(text);
  e->subjVec = e->textVec;
  e->coreVec = std::move(core);
  e->outTokens = 6;
  return e;
}

TEST(ClusterTest, PlainProseNeedsEnoughTokens) {
  for (const char* subject : {"alpha bravo charlie delta", "alpha bravo charlie delta echo"}) {
    auto e = NewEngine();
    e->ingestLocked(
        R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}).Subject(subject));
    e->flushPendingOutsLocked(Hour(1), true);
    bool five = std::string(subject).ends_with("echo");
    EXPECT_EQ(e->clusters.size(), five ? 1u : 0u) << subject;
    EXPECT_EQ(e->stats.TotalEpisodes, 1);
  }
}

TEST(ClusterTest, PushesOfOneTemplateShareACluster) {
  auto e = NewEngine();
  e->ingestLocked(
      R("p1", "git_push", Day(0)).Repo("corp/app", "feature/ABC-123").Subject("fix login timeout"));
  e->ingestLocked(R("p2", "git_push", Day(3))
                      .Repo("corp/app", "feature/XYZ-456")
                      .Subject("invoice export columns"));
  e->flushPendingOutsLocked(Day(3), true);
  ASSERT_EQ(e->clusters.size(), 1u);
  const TaskCluster& c = *e->clusters.begin()->second;
  EXPECT_EQ(c.liveCount, 2);
  EXPECT_EQ(c.anchorKind, "git_push");
  EXPECT_EQ(e->gitSigToCID.at(c.anchorSig), c.cid);
  EXPECT_EQ(c.firstSeenAt, Day(0));
  EXPECT_EQ(c.lastSeenAt, Day(3));
}

TEST(ClusterTest, PlainProseJoinsThroughTwoSharedTokens) {
  auto e = NewEngine();
  e->assignEpisodeToClusterLocked(Finished(1, Day(0), "plain_prose", "email_out:internal+plain"));
  ASSERT_EQ(e->clusters.size(), 1u);
  const TaskCluster& c = *e->clusters.at(1);
  EXPECT_EQ(c.simCnt, 0);
  EXPECT_THAT(c.indexedTokens, ElementsAre("alpha", "bravo"));
  EXPECT_EQ(e->plainTokToCIDs.at("alpha").count(1), 1u);

  // One shared token is not enough, however close.
  EpisodeRef one = Finished(2, Day(1), "plain_prose", "email_out:internal+plain", {{"alpha", 1}});
  e->assignEpisodeToClusterLocked(one);
  EXPECT_EQ(one->clusterID, 2);

  EpisodeRef two = Finished(3, Day(2), "plain_prose", "email_out:internal+plain");
  e->assignEpisodeToClusterLocked(two);
  EXPECT_EQ(two->clusterID, 1);
  EXPECT_EQ(c.simCnt, 1);
  EXPECT_DOUBLE_EQ(c.simSum, 1.0);
  EXPECT_DOUBLE_EQ(two->matchedSim, 1.0);

  // Another signature never joins.
  EpisodeRef other = Finished(4, Day(3), "plain_prose", "chat_out:internal+plain");
  e->assignEpisodeToClusterLocked(other);
  EXPECT_EQ(other->clusterID, 3);
}

TEST(ClusterTest, DeliverableCandidateScores) {
  const double T = 0.42, D = 0.36, P = 0.2304;
  struct Case {
    const char* name;
    double s, a;
    int64_t shared, j;
    bool specific;
    std::optional<double> want;
  } cases[] = {
      {"one shared step at the threshold", T, 0, 0, 1, true, T + 0.45},
      {"five shared steps count as three", T, 0, 0, 5, true, T + 1.35},
      {"shared steps below the threshold", T - 1e-9, 1, 5, 2, true, std::nullopt},
      {"drift rule", D, 0.24, 2, 0, true, D + 0.12},
      {"drift rule, text too far", D, 0.2399, 2, 0, true, std::nullopt},
      {"drift rule, one shared token", 0.9, 0.9, 1, 0, true, std::nullopt},
      {"no specific steps anywhere", T, P, 2, 0, false, T + 0.5 * P},
      {"no specific steps, shape drifted", D, 0.9, 2, 0, false, std::nullopt},
      {"no specific steps, text below plain threshold", T, P - 1e-9, 2, 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got =
        internal::DeliverableCandidateScore(c.s, c.a, c.shared, c.j, c.specific, T, D, P);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(ClusterTest, DeliverablesJoinTheBestCandidateAndTiesGoToTheSmallerId) {
  auto e = NewEngine();
  const std::string sig = "email_out:external+pdf";
  // Two clusters of the same signature with the same members; the list holds the newer first.
  e->assignEpisodeToClusterLocked(Finished(1, Day(0), "deliverable_struct", sig));
  e->assignEpisodeToClusterLocked(
      Finished(2, Day(0), "deliverable_struct", sig, {{"charlie", 0.6}, {"delta", 0.8}}));
  ASSERT_EQ(e->clusters.size(), 2u);
  e->clusters.at(2)->textCentroid = e->clusters.at(1)->textCentroid;
  e->clusters.at(1)->stepCounts["email_in:external+plain"] = 1;  // no specific step: third rule
  e->deliverableToCIDs.at(sig) = {2, 1};
  EpisodeRef next = Finished(3, Day(1), "deliverable_struct", sig);
  e->assignEpisodeToClusterLocked(next);
  EXPECT_EQ(next->clusterID, 1);
  EXPECT_EQ(e->clusters.at(1)->liveCount, 2);

  // Nothing similar enough: a new cluster, listed after the others.
  EpisodeRef far = Finished(4, Day(2), "deliverable_struct", sig, {{"zulu", 1}}, {{"out:y", 1}});
  e->assignEpisodeToClusterLocked(far);
  EXPECT_EQ(far->clusterID, 3);
  EXPECT_THAT(e->deliverableToCIDs.at(sig), ElementsAre(2, 1, 3));
}

TEST(ClusterTest, MeetingPreparations) {
  auto e = NewEngine();
  EpisodeRef a = Finished(1, Day(0), "cal_prep", "cal_prep:S1");
  a->calSeriesID = "S1";
  a->calRRule = "WEEKLY";
  e->assignEpisodeToClusterLocked(a);
  EXPECT_EQ(e->calSeriesToCID.at("S1"), 1);
  EXPECT_EQ(e->clusters.at(1)->calRRule, "WEEKLY");

  // The series decides, whatever the vectors.
  EpisodeRef b = Finished(2, Day(7), "cal_prep", "cal_prep:S1", {{"zulu", 1}}, {{"out:z", 1}});
  b->calSeriesID = "S1";
  e->assignEpisodeToClusterLocked(b);
  EXPECT_EQ(b->clusterID, 1);

  // Without a series: similar shape and text against a cluster of the same audience.
  EpisodeRef c = Finished(3, Day(1), "cal_prep", "cal_prep:external");
  e->assignEpisodeToClusterLocked(c);
  EXPECT_EQ(c->clusterID, 2);
  EXPECT_EQ(e->calSeriesToCID.size(), 1u);
  EpisodeRef d = Finished(4, Day(8), "cal_prep", "cal_prep:external");
  e->assignEpisodeToClusterLocked(d);
  EXPECT_EQ(d->clusterID, 2);
  EpisodeRef f = Finished(5, Day(9), "cal_prep", "cal_prep:external", {{"yankee", 1}});
  e->assignEpisodeToClusterLocked(f);  // a text affinity of 0 starts a new cluster
  EXPECT_EQ(f->clusterID, 3);
}

TEST(ClusterTest, RetractingTheSoleMember) {
  auto e = NewEngine();
  EpisodeRef a = Finished(1, Day(0), "git_push", "git_push:corp/app:main");
  a->stepTemplates = {"visit:ci.example/job"};
  a->inVec = {{"in:x", 1}};
  e->assignEpisodeToClusterLocked(a);
  TaskCluster& c = *e->clusters.at(1);
  c.state = "ACTIVE";
  c.simSum = 0.5;
  c.simCnt = 1;
  c.stepCounts["visit:other"] = 0;
  e->retractEpisodeLocked(a);
  EXPECT_TRUE(a->retracted);
  EXPECT_EQ(a->clusterID, 1);
  EXPECT_EQ(c.state, "CANDIDATE");
  EXPECT_EQ(c.liveCount, 0);
  EXPECT_TRUE(c.coreProto.empty() && c.inProto.empty() && c.textCentroid.empty() &&
              c.subjCentroid.empty());
  EXPECT_EQ(c.textCentroidN, 0);
  EXPECT_EQ(c.simSum, 0);
  EXPECT_EQ(c.simCnt, 0);
  EXPECT_EQ(c.stepCounts.at("visit:ci.example/job"), 0);
  EXPECT_EQ(c.stepCounts.at("visit:other"), 0);
  EXPECT_EQ(c.episodes.size(), 1u);
  e->retractEpisodeLocked(a);  // twice changes nothing
  EXPECT_EQ(c.stepCounts.at("visit:ci.example/job"), 0);

  // The registration stays: the next push of the template joins the same cluster.
  EpisodeRef b = Finished(2, Day(1), "git_push", "git_push:corp/app:main");
  e->assignEpisodeToClusterLocked(b);
  EXPECT_EQ(b->clusterID, 1);
  EXPECT_EQ(c.liveCount, 1);
}

TEST(ClusterTest, OnlyTheNewest320MembersKeepVectors) {
  auto e = NewEngine();
  for (int64_t i = 1; i <= 321; ++i)
    e->assignEpisodeToClusterLocked(Finished(i, Day(0), "git_push", "git_push:corp/app:main"));
  const TaskCluster& c = *e->clusters.at(1);
  ASSERT_EQ(c.episodes.size(), 321u);
  EXPECT_TRUE(c.episodes[0]->textVec.empty() && c.episodes[0]->coreVec.empty() &&
              c.episodes[0]->subjVec.empty());
  EXPECT_FALSE(c.episodes[1]->textVec.empty());
}

TEST(ClusterTest, StreamingModeEvaluatesTheStateAfterAJoin) {
  for (bool onboard : {true, false}) {
    auto e = NewEngine(DefaultPolicy(), onboard);
    e->lastEventTS = Day(12);
    for (int64_t i = 0; i < 3; ++i) {
      EpisodeRef ep = Finished(i + 1, Day(6.0 * i), "git_push", "git_push:corp/app:main");
      ep->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Day(6.0 * i));
      e->assignEpisodeToClusterLocked(ep);
    }
    EXPECT_EQ(e->clusters.at(1)->state, onboard ? "CANDIDATE" : "ACTIVE") << onboard;
  }
}

}  // namespace
}  // namespace tessaron::discovery

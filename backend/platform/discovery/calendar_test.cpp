#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"
#include "core/format.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

const TaskCluster* ClusterOfKind(const StreamEngine& e, std::string_view kind) {
  for (const auto& [cid, c] : e.clusters)
    if (c->anchorKind == kind) return c.get();
  return nullptr;
}

RawEvent Meeting(std::string id, core::Time start, std::vector<std::string> attendees,
                 std::string rrule = "FREQ=WEEKLY", std::string series = "S1") {
  attendees.insert(attendees.begin(), kUser);
  return R(std::move(id), "calendar", start)
      .Ends(start + hours(1))
      .Title("Steering committee")
      .Series(rrule.empty() ? "" : series, rrule)
      .Attendees(attendees);
}

TEST(CalendarTest, PreparationByAttendees) {
  const std::vector<std::string> annBob = {"ann@client.example", "bob@client.example"};
  struct Case {
    const char* name;
    std::vector<std::string> to;
    bool attachment;
    std::string rrule;
    core::Time sent;
    bool prep;
  } cases[] = {
      {"sole recipient, recurring meeting",
       {"ann@client.example"},
       true,
       "FREQ=WEEKLY",
       Hour(1),
       true},
      {"sole recipient, one-off meeting", {"ann@client.example"}, true, "", Hour(1), false},
      {"sole recipient without attachment or steps",
       {"ann@client.example"},
       false,
       "FREQ=WEEKLY",
       Hour(1),
       false},
      {"one of two recipients attends",
       {"ann@client.example", "carl@client.example"},
       true,
       "FREQ=WEEKLY",
       Hour(1),
       false},
      {"two of three attend, one-off meeting",
       {"ann@client.example", "bob@client.example", "carl@client.example"},
       false,
       "",
       Hour(1),
       true},
      {"sent too early", annBob, false, "", Hour(3) - hours(4) - minutes(31), false},
      {"sent after the meeting began", annBob, false, "", Hour(4), false},
  };
  for (const Case& c : cases) {
    auto e = NewEngine();
    R out("o1", "email_out", c.sent);
    out.From(kUser).To(c.to).Subject("Board pack for the steering committee");
    if (c.attachment) out.Attach({"pack.pdf"});
    if (c.sent > Hour(3)) {
      e->ingestLocked(Meeting("m1", Hour(3), annBob, c.rrule));
      e->ingestLocked(out);
    } else {
      e->ingestLocked(out);
      e->ingestLocked(Meeting("m1", Hour(3), annBob, c.rrule));
    }
    e->flushPendingOutsLocked(Hour(5), true);
    const TaskCluster* prep = ClusterOfKind(*e, "cal_prep");
    EXPECT_EQ(prep != nullptr, c.prep) << c.name;
    EXPECT_EQ(e->stats.TotalEpisodes, c.prep ? 2 : 1) << c.name;
  }
}

TEST(CalendarTest, APreparationEpisode) {
  auto e = NewEngine();
  e->ingestLocked(R("o1", "email_out", Hour(1))
                      .From(kUser)
                      .To({"ann@client.example"})
                      .Subject("Board pack")
                      .Attach({"pack.pdf"}));
  e->ingestLocked(Meeting("m1", Hour(3), {"ann@client.example", "bob@client.example"}));
  std::vector<EpisodeRef> all = AllEpisodes(*e);
  ASSERT_EQ(all.size(), 2u);
  const InternalEpisode& o = *all[0];
  const InternalEpisode& p = *all[1];
  EXPECT_TRUE(o.retracted);
  EXPECT_EQ(e->clusters.at(o.clusterID)->liveCount, 0);
  EXPECT_EQ(e->recentOutEps.size(), 1u);  // still listed, marked retracted

  EXPECT_EQ(p.ep.ID, "ep_2");
  EXPECT_EQ(p.anchorKind, "cal_prep");
  EXPECT_EQ(p.anchorSig, "cal_prep:S1");
  EXPECT_EQ(p.counterparty, "S1");
  EXPECT_EQ(p.calSeriesID, "S1");
  EXPECT_EQ(p.calRRule, "WEEKLY");
  EXPECT_EQ(p.ts, Hour(3));
  EXPECT_EQ(p.ep.CompletedAt, Hour(3));  // the meeting starts after the output
  EXPECT_EQ(p.ep.StartedAt, Hour(1));
  EXPECT_EQ(p.ep.CalendarLink, "prep");
  EXPECT_EQ(p.ep.Calendar->Raw.ID, "m1");
  EXPECT_FALSE(p.ep.IsPlainProse);
  EXPECT_EQ(p.stepLinkTypes.at("m1"), "cal");
  EXPECT_THAT(p.recipients, ElementsAre("ann@client.example", "bob@client.example"));
  EXPECT_EQ(p.outTokens, o.outTokens + 2);  // "steering", "committee"
  EXPECT_FALSE(p.coreVec.empty());
  const TaskCluster& c = *e->clusters.at(p.clusterID);
  EXPECT_EQ(c.calLink, "prep");
  EXPECT_EQ(e->calSeriesToCID.at("S1"), c.cid);
  EXPECT_EQ(e->stats.TotalEpisodes, 2);
}

TEST(CalendarTest, APendingOutputIsEmittedEarlyAndOnlyTheNewestBecomesPreparation) {
  auto e = NewEngine();
  const std::vector<std::string> annBob = {"ann@client.example", "bob@client.example"};
  // Long enough subjects for plain messages to be clustered.
  e->ingestLocked(R("o1", "email_out", Hour(1))
                      .From(kUser)
                      .To(annBob)
                      .Subject("Agenda draft steering committee quarterly review"));
  e->ingestLocked(R("o2", "email_out", Hour(3) - minutes(5))
                      .From(kUser)
                      .To(annBob)
                      .Subject("Board pack steering committee quarterly review"));
  ASSERT_EQ(e->pendingOuts.size(), 1u);  // o2 waits for its coalesce window
  e->ingestLocked(Meeting("m1", Hour(3), annBob, ""));
  EXPECT_TRUE(e->pendingOuts.empty());
  std::vector<EpisodeRef> all = AllEpisodes(*e);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0]->retracted);
  EXPECT_TRUE(all[1]->retracted);
  EXPECT_EQ(all[1]->ep.Anchor->Raw.ID, "o2");
  EXPECT_EQ(all[2]->anchorSig, "cal_prep:external");
  EXPECT_EQ(all[2]->ep.CompletedAt, Hour(3));

  // A second meeting finds no unclaimed output: o2 is retracted and o1 is not enough alone.
  e->ingestLocked(Meeting("m2", Hour(3.5), annBob, ""));
  EXPECT_EQ(AllEpisodes(*e).size(), 4u);  // o1 became the preparation of m2
  e->ingestLocked(Meeting("m3", Hour(3.75), annBob, ""));
  EXPECT_EQ(AllEpisodes(*e).size(), 4u);
}

TEST(CalendarTest, AFollowUpIsNeverClaimedAsPreparation) {
  auto e = NewEngine();
  const std::vector<std::string> annBob = {"ann@client.example", "bob@client.example"};
  e->ingestLocked(Meeting("m1", Hour(0), annBob, ""));
  e->ingestLocked(R("o1", "email_out", Hour(1.5)).From(kUser).To(annBob).Subject("minutes"));
  e->ingestLocked(Meeting("m2", Hour(3), annBob, ""));
  e->flushPendingOutsLocked(Hour(3), true);
  std::vector<EpisodeRef> all = AllEpisodes(*e);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->anchorKind, "cal_followup");
  EXPECT_FALSE(all[0]->retracted);
}

class OrphanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Policy p = DefaultPolicy();
    p.Onboard.EnableOrphanInput = true;
    e = NewEngine(p);
  }
  void In(std::string id, core::Time t, std::string subject = "ABC-123 please check") {
    e->ingestLocked(
        R(std::move(id), "email_in", t).From("ann@client.example").To({kUser}).Subject(subject));
  }
  void Visit(std::string id, core::Time t,
             std::string url = "https://tracker.example/browse/ABC-123") {
    e->ingestLocked(R(std::move(id), "chrome_visit", t).URL(std::move(url)));
  }
  void Tick(core::Time t) { e->ingestLocked(R("", "file_read", t).Path("/x/unrelated.txt")); }
  const TaskCluster* Orphans() { return ClusterOfKind(*e, "orphan_input"); }
  std::unique_ptr<StreamEngine> e;
};

TEST_F(OrphanTest, AnInputAnsweredOnlyByStepsBecomesAnEpisode) {
  In("i1", Hour(0));
  Visit("v1", Hour(1));
  Visit("v1", Hour(1.5));  // the same event again is collected once
  Visit("", Hour(2));
  Visit("", Hour(2));  // without an id, every sighting counts
  Tick(Hour(4) - std::chrono::nanoseconds(1));
  EXPECT_EQ(e->pendingOrphans.size(), 1u);
  EXPECT_EQ(e->pendingOrphans.at("i1")->steps.size(), 3u);
  Tick(Hour(4));
  EXPECT_TRUE(e->pendingOrphans.empty());
  EXPECT_TRUE(e->pendingOrphanByID.empty());
  const TaskCluster* c = Orphans();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->episodes.size(), 1u);
  const InternalEpisode& ep = *c->episodes[0];
  EXPECT_TRUE(ep.ep.IsOrphanInput);
  EXPECT_EQ(ep.ep.Input->Raw.ID, "i1");
  EXPECT_EQ(ep.ep.Anchor->Raw.ID, "i1");
  EXPECT_THAT(IDs(ep.ep.Steps), ElementsAre("v1", "", ""));
  EXPECT_EQ(ep.anchorSig, "orphan:" + ep.ep.Steps[0]->Template);
  EXPECT_EQ(c->deliverable, ep.ep.Steps[0]->Template);
  EXPECT_TRUE(c->isOrphan);
  EXPECT_EQ(ep.ts, Hour(2));
  EXPECT_EQ(ep.ep.StartedAt, Hour(0));
  EXPECT_EQ(ep.ep.CompletedAt, Hour(2));
  EXPECT_EQ(ep.stepLinkTypes.at("v1"), "fact");
  EXPECT_EQ(e->activeOrphansByID.at("ABC-123").get(), &ep);
}

TEST_F(OrphanTest, AReplyCancelsAPendingInputAndRetractsAFlushedOne) {
  In("i1", Hour(0));
  Visit("v1", Hour(1));
  e->ingestLocked(
      R("o1", "email_out", Hour(2)).From(kUser).To({"ann@client.example"}).Subject("ABC-123 done"));
  Tick(Hour(5));
  EXPECT_EQ(Orphans(), nullptr);
  EXPECT_TRUE(e->pendingOrphans.empty());

  In("i2", Hour(10));
  Visit("v2", Hour(11));
  Tick(Hour(15));
  ASSERT_NE(Orphans(), nullptr);
  EXPECT_EQ(Orphans()->liveCount, 1);
  e->ingestLocked(R("o2", "email_out", Hour(16))
                      .From(kUser)
                      .To({"ann@client.example"})
                      .Subject("ABC-123 done"));
  EXPECT_EQ(Orphans()->liveCount, 0);
  EXPECT_TRUE(Orphans()->episodes[0]->retracted);
  EXPECT_TRUE(e->activeOrphansByID.empty());
}

TEST_F(OrphanTest, ReactiveSteps) {
  In("i1", Hour(2));
  // A step from before the input is no reaction to it.
  auto early = std::make_shared<NormalizedEvent>();
  early->Raw.ID = "v0";
  early->Raw.Timestamp = Hour(1);
  early->Facts = {Fact{"id", "ABC-123"}};
  e->attachReactiveStepToOrphanLocked(Hour(1), early);
  EXPECT_THAT(e->pendingOrphans.at("i1")->steps, IsEmpty());

  Visit("v1", Hour(3));
  Tick(Hour(6));
  ASSERT_NE(Orphans(), nullptr);
  const TaskCluster& c = *Orphans();
  const std::string first = c.episodes[0]->ep.Steps[0]->Template;
  EXPECT_EQ(c.stepCounts.at(first), 1);
  // The flushed episode keeps collecting within the orphan window of its input; a template it
  // has already counts once in its cluster.
  Visit("v2", Hour(6));
  Visit("v3", Hour(6), "https://tracker.example/issues/ABC-123/comments");
  Visit("v4", Hour(6) + std::chrono::nanoseconds(1));
  EXPECT_THAT(IDs(c.episodes[0]->ep.Steps), ElementsAre("v1", "v2", "v3"));
  EXPECT_EQ(c.stepCounts.at(first), 1);
  EXPECT_EQ(c.stepCounts.size(), 2u);
  e->retractEpisodeLocked(c.episodes[0]);
  EXPECT_EQ(c.stepCounts.at(first), 0);
}

TEST_F(OrphanTest, ARepeatedInputIdOpensNoSecondEntry) {
  In("i1", Hour(0));
  In("i1", Hour(1), "ABC-123 XYZ-456 reminder");
  EXPECT_EQ(e->pendingOrphanOrder.size(), 1u);
  EXPECT_EQ(e->pendingOrphanByID.count("XYZ-456"), 0u);
  Visit("v1", Hour(1.5));
  Tick(Hour(4));
  EXPECT_TRUE(e->pendingOrphans.empty());
  EXPECT_TRUE(e->pendingOrphanByID.empty());
  ASSERT_NE(Orphans(), nullptr);
  ASSERT_EQ(Orphans()->episodes.size(), 1u);
  EXPECT_EQ(Orphans()->episodes[0]->ep.Input->Raw.Timestamp, Hour(0));
  EXPECT_THAT(IDs(Orphans()->episodes[0]->ep.Steps), ElementsAre("v1"));

  // Once flushed, the same id opens a new entry.
  In("i1", Hour(5));
  EXPECT_EQ(e->pendingOrphans.size(), 1u);
}

TEST_F(OrphanTest, TheOrderOfPendingKeysIsCompacted) {
  for (int i = 0; i < 300; ++i)
    In(core::Format("i%d", i), Hour(0) + std::chrono::seconds(i), core::Format("ABC-%d", 1000 + i));
  EXPECT_EQ(e->pendingOrphanOrder.size(), 300u);
  Tick(Hour(5));
  EXPECT_EQ(e->pendingOrphanHead, 0u);
  EXPECT_THAT(e->pendingOrphanOrder, IsEmpty());
  EXPECT_TRUE(e->pendingOrphanByID.empty());
  EXPECT_EQ(Orphans(), nullptr);  // none had a step
}

}  // namespace
}  // namespace tessaron::discovery

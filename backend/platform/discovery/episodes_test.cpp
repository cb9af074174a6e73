#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// The episode of the newest pending output.
const InternalEpisode& Newest(const StreamEngine& e) { return *e.pendingOuts.back().ep; }

TEST(EpisodeTest, EqualInputScoresGoToTheLaterEventThenToTheOneFoundFirst) {
  {
    auto e = NewEngine();
    for (const char* id : {"i1", "i2"})
      e->ingestLocked(
          R(id, "email_in", Hour(0)).From("ann@client.example").To({kUser}).Thread("T"));
    e->ingestLocked(
        R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}).Thread("T"));
    ASSERT_TRUE(Newest(*e).ep.Input);
    EXPECT_EQ(Newest(*e).ep.Input->Raw.ID, "i1");
    EXPECT_THAT(Newest(*e).ep.Steps, IsEmpty());  // the other input is no step
    EXPECT_EQ(Newest(*e).ep.StartedAt, Hour(0));
  }
  {
    // Past the decay a thread keeps exactly half its weight, so two old inputs tie.
    Policy p = DefaultPolicy();
    p.Link.FactDecayHours = 0.5;
    p.Link.LongWindowDays = 30;
    auto e = NewEngine(p);
    e->ingestLocked(
        R("i1", "email_in", Day(20)).From("ann@client.example").To({kUser}).Thread("T"));
    e->ingestLocked(
        R("i2", "email_in", Day(24)).From("ann@client.example").To({kUser}).Thread("T"));
    e->ingestLocked(
        R("o1", "email_out", Day(40)).From(kUser).To({"ann@client.example"}).Thread("T"));
    ASSERT_TRUE(Newest(*e).ep.Input);
    EXPECT_EQ(Newest(*e).ep.Input->Raw.ID, "i2");
  }
}

TEST(EpisodeTest, PeopleLinkOnlyWithinTheirThreadIdsAcrossThreads) {
  for (bool sharedID : {false, true}) {
    auto e = NewEngine();
    e->ingestLocked(R("i1", "email_in", Hour(0))
                        .From("ann@client.example")
                        .To({kUser})
                        .Thread("U")
                        .Subject(sharedID ? "ABC-123 request" : "request"));
    e->ingestLocked(R("o1", "email_out", Hour(1))
                        .From(kUser)
                        .To({"ann@client.example"})
                        .Thread("T")
                        .Subject(sharedID ? "ABC-123 done" : "done"));
    EXPECT_EQ(Newest(*e).ep.Input != nullptr, sharedID) << sharedID;
  }
}

TEST(EpisodeTest, TheSecondPassFollowsTheIdsOfAcceptedCandidatesOnce) {
  auto e = NewEngine();
  // Found first through the person alone, too weakly after 30 hours; its id XYZ-202 is learned
  // from the download, so the second pass links it.
  e->ingestLocked(R("i1", "email_in", Hour(10))
                      .From("ann@client.example")
                      .To({kUser})
                      .Subject("XYZ-202 QQQ-303 request"));
  RawEvent d = R("d1", "chrome_download", Hour(37)).File("plan.docx");
  d.SourceURL = "https://tracker.example/browse/XYZ-202";
  e->ingestLocked(d);
  e->ingestLocked(R("v1", "chrome_visit", Hour(38)).URL("https://tracker.example/browse/QQQ-303"));
  e->ingestLocked(
      R("o1", "email_out", Hour(40)).From(kUser).To({"ann@client.example"}).Attach({"plan.docx"}));
  const InternalEpisode& ep = Newest(*e);
  ASSERT_TRUE(ep.ep.Input);
  EXPECT_EQ(ep.ep.Input->Raw.ID, "i1");
  EXPECT_THAT(IDs(ep.ep.Steps), ElementsAre("d1"));  // QQQ-303 came from the second pass
  EXPECT_EQ(ep.stepLinkTypes.at("d1"), "fact");
  EXPECT_THAT(ep.idSet, ElementsAre("QQQ-303", "XYZ-202"));
  EXPECT_EQ(ep.ep.StartedAt, Hour(10));
}

TEST(EpisodeTest, SightingsAtTheEdgeOfTheLongWindow) {
  for (nanoseconds extra : {nanoseconds(0), nanoseconds(1)}) {
    auto e = NewEngine();
    e->ingestLocked(
        R("i1", "email_in", Day(0)).From("ann@client.example").To({kUser}).Subject("ABC-123"));
    e->ingestLocked(R("o1", "email_out", Day(14) + extra)
                        .From(kUser)
                        .To({"bob@other.example"})
                        .Subject("ABC-123"));
    EXPECT_EQ(Newest(*e).ep.Input != nullptr, extra == nanoseconds(0)) << extra.count();
  }
}

TEST(EpisodeTest, ProximitySteps) {
  struct Case {
    const char* name;
    RawEvent before;
    RawEvent out;
    std::vector<std::string> steps;
  } cases[] = {
      {"plain message takes no download",
       R("d1", "chrome_download", Minute(0)).File("scan.png"),
       R("o1", "email_out", Minute(5)).From(kUser).To({"ann@client.example"}).Subject("hello"),
       {}},
      {"message with an attachment takes one",
       R("d1", "chrome_download", Minute(0)).File("scan.png"),
       R("o1", "email_out", Minute(5))
           .From(kUser)
           .To({"ann@client.example"})
           .Attach({"summary.pdf"}),
       {"d1"}},
      {"no ids of its own: no step that carries ids",
       R("v1", "chrome_visit", Minute(0)).URL("https://tracker.example/browse/ABC-123"),
       R("o1", "email_out", Minute(5))
           .From(kUser)
           .To({"ann@client.example"})
           .Attach({"summary.pdf"}),
       {}},
      {"saving a file takes no read of it",
       R("r1", "file_read", Minute(0)).Path("/docs/plan.xlsx"),
       R("o1", "file_save", Minute(2)).Path("/docs/plan.xlsx"),
       {}},
      {"saving a file takes the read of another",
       R("r1", "file_read", Minute(0)).Path("/docs/data.csv"),
       R("o1", "file_save", Minute(2)).Path("/docs/plan.xlsx"),
       {"r1"}},
      {"older than the short window",
       R("r1", "file_read", Minute(0)).Path("/docs/data.csv"),
       R("o1", "file_save", Minute(20) + nanoseconds(1)).Path("/docs/plan.xlsx"),
       {}},
  };
  for (const Case& c : cases) {
    auto e = NewEngine();
    e->ingestLocked(c.before);
    e->ingestLocked(c.out);
    EXPECT_THAT(IDs(Newest(*e).ep.Steps), ::testing::ElementsAreArray(c.steps)) << c.name;
    for (const std::string& id : c.steps) EXPECT_EQ(Newest(*e).stepLinkTypes.at(id), "prox");
  }
}

TEST(EpisodeTest, AFollowUpTakesStepsThatCarryIds) {
  auto e = NewEngine();
  e->ingestLocked(
      R("m1", "calendar", Hour(0)).Ends(Hour(1)).Attendees({kUser, "ann@client.example"}));
  e->ingestLocked(R("v1", "chrome_visit", Hour(2)).URL("https://tracker.example/browse/ABC-123"));
  e->ingestLocked(R("o1", "email_out", Hour(2) + std::chrono::minutes(5))
                      .From(kUser)
                      .To({"ann@client.example"})
                      .Attach({"summary.pdf"}));
  EXPECT_THAT(IDs(Newest(*e).ep.Steps), ElementsAre("v1"));
  EXPECT_EQ(Newest(*e).anchorKind, "cal_followup");
}

TEST(EpisodeTest, StepsOfEqualTimeAreOrderedById) {
  auto e = NewEngine();
  e->ingestLocked(R("v2", "chrome_visit", Minute(1)).URL("https://wiki.corp.example/b"));
  e->ingestLocked(R("v1", "chrome_visit", Minute(1)).URL("https://wiki.corp.example/a"));
  e->ingestLocked(R("v0", "chrome_visit", Minute(2)).URL("https://wiki.corp.example/c"));
  e->ingestLocked(
      R("o1", "email_out", Minute(3)).From(kUser).To({"ann@client.example"}).Attach({"x.pdf"}));
  EXPECT_THAT(IDs(Newest(*e).ep.Steps), ElementsAre("v1", "v2", "v0"));
}

TEST(EpisodeTest, Counterparty) {
  struct Case {
    const char* name;
    RawEvent out;
    bool hub;
    const char* want;
  } cases[] = {
      {"free-mail address", R("o1", "email_out", Hour(1)).From(kUser).To({"Ann <ann@gmail.com>"}),
       false, "ann@gmail.com"},
      {"company domain", R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}),
       false, "client.example"},
      {"hub domain", R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}), true,
       "ann@client.example"},
      {"colleague", R("o1", "email_out", Hour(1)).From(kUser).To({"bob@corp.example"}), false,
       "bob@corp.example"},
      {"ids only", R("o1", "file_save", Hour(1)).Path("/x/XYZ-202 ABC-101.txt"), false, "ABC-101"},
      {"nobody", R("o1", "file_save", Hour(1)).Path("/x/notes.txt"), false, "unknown"},
  };
  for (const Case& c : cases) {
    auto e = NewEngine();
    if (c.hub) {
      e->totalEmailCount = 30;
      e->domainMsgCount["client.example"] = 10;
    }
    e->ingestLocked(c.out);
    EXPECT_EQ(Newest(*e).counterparty, c.want) << c.name;
  }
}

TEST(EpisodeTest, FlushingPendingOutputs) {
  for (bool orphans : {false, true}) {
    Policy p = DefaultPolicy();
    p.Onboard.EnableOrphanInput = orphans;
    auto e = NewEngine(p);
    e->ingestLocked(
        R("i1", "email_in", Hour(0)).From("ann@client.example").To({kUser}).Subject("ABC-123"));
    e->ingestLocked(
        R("v1", "chrome_visit", Hour(0.5)).URL("https://tracker.example/browse/ABC-123"));
    e->ingestLocked(R("d1", "chrome_download", Hour(1)).File("ABC-123.pdf"));
    e->ingestLocked(R("s1", "file_read", Hour(2)).Path("/x/unrelated.txt"));
    // The download is a reactive step of the unanswered input, not an episode of its own.
    EXPECT_TRUE(e->pendingOuts.empty());
    EXPECT_EQ(e->stats.TotalEpisodes, orphans ? 0 : 1) << orphans;
  }
  auto e = NewEngine();
  e->ingestLocked(R("o1", "email_out", Hour(0)).From(kUser).To({"ann@client.example"}));
  e->ingestLocked(R("d1", "chrome_download", Hour(0)).File("ABC-123.pdf"));
  e->flushPendingOutsLocked(Hour(0), false);
  EXPECT_EQ(e->pendingOuts.size(), 2u);
  e->flushPendingOutsLocked(Hour(0), true);
  EXPECT_TRUE(e->pendingOuts.empty());
  EXPECT_EQ(e->stats.TotalEpisodes, 2);
}

TEST(EpisodeTest, AnchorKinds) {
  struct Case {
    RawEvent out;
    const char* kind;
  } cases[] = {
      {R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}).Subject("hello there"),
       "plain_prose"},
      {R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}).Subject("ABC-123"),
       "deliverable_struct"},
      {R("o1", "chat_out", Hour(1)).From(kUser).To({"ann@client.example"}).Attach({"a.pdf"}),
       "deliverable_struct"},
      {R("o1", "git_push", Hour(1)).Repo("corp/app", "feature/ABC-123"), "git_push"},
      {R("o1", "file_save", Hour(1)).Path("/x/a.txt"), "local_artifact"},
      {R("o1", "chrome_download", Hour(1)).File("a.pdf"), "local_artifact"},
  };
  for (const Case& c : cases) {
    auto e = NewEngine();
    e->ingestLocked(c.out);
    EXPECT_EQ(Newest(*e).anchorKind, c.kind) << c.out.Kind;
    EXPECT_EQ(Newest(*e).anchorSig, Newest(*e).ep.Anchor->Template);
    EXPECT_EQ(Newest(*e).ep.IsPlainProse, std::string(c.kind) == "plain_prose");
    EXPECT_FALSE(Newest(*e).coreVec.empty());
  }
}

}  // namespace
}  // namespace tessaron::discovery

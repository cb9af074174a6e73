/*
 * Feeds small event sequences to an engine and inspects its internal state directly: pending
 * outputs, pending orphans, fact index and counters. The cases follow an event from the drop check
 * and time bookkeeping to the coalescing of downloads, the merging of messages, absorption and
 * meeting follow-ups. Timestamps drive the outcome, because each ingested event first flushes
 * whatever its own time has made due. Most sequences therefore stay within a few minutes, and
 * those that cross a window do so on purpose.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// Switches orphan inputs on explicitly, since the handlers open and attach orphans only when they
// are enabled.
Policy WithOrphans() {
  Policy p = DefaultPolicy();
  p.Onboard.EnableOrphanInput = true;
  return p;
}

// The sender is always the user, so this suits outgoing kinds.
RawEvent Mail(std::string id, std::string kind, core::Time t, std::vector<std::string> to) {
  return R(std::move(id), std::move(kind), t).From(kUser).To(std::move(to));
}

// Takes a snapshot of the engine before and after a dropped event and compares the two as one
// tuple, so a change in any listed field fails the test.
TEST(RoutingTest, ADroppedEventOnlyCounts) {
  auto e = NewEngine();
  e->ingestLocked(R("v1", "chrome_visit", Hour(1)).URL("https://wiki.corp.example/page"));
  e->ingestLocked(R("o1", "email_out", Hour(1)).From(kUser).To({"ann@client.example"}));
  auto before = [&] {
    return std::make_tuple(e->firstEventTS, e->lastEventTS, e->lastPruneTS,
                           e->allActiveHours.size(), e->tmplGlobalCount.size(), e->shortWin.size(),
                           e->factIndex.size(), e->pendingOuts.size(), e->totalEmailCount,
                           e->stats.TotalEpisodes, e->stats.ActiveFactKeys, e->nextEpID);
  };
  auto was = before();
  // A browser write without a trusted click is dropped by normalisation.
  e->ingestLocked(R("w1", "browser_write", Hour(30)).URL("https://crm.example/submit"));
  EXPECT_EQ(before(), was);
  // The dropped event is included in the total: three events ingested, one of them dropped.
  EXPECT_EQ(e->stats.TotalEventsIngested, 3);
  EXPECT_EQ(e->stats.DroppedTelemetry, 1);
}

// Checks the pruning boundary to the nanosecond. One nanosecond short of seven days does not
// prune, exactly seven days does, and day 13 does not because only six days have passed since the
// prune on day 7.
TEST(RoutingTest, TimesAndPruningEverySevenDays) {
  auto e = NewEngine();
  e->ingestLocked(R("s1", "file_read", Day(0)).Path("/home/me/a.txt"));
  EXPECT_EQ(e->firstEventTS, Day(0));
  EXPECT_EQ(e->lastEventTS, Day(0));
  EXPECT_EQ(e->lastPruneTS, Day(0));
  e->ingestLocked(R("s2", "file_read", Day(7) - nanoseconds(1)).Path("/home/me/a.txt"));
  EXPECT_EQ(e->lastPruneTS, Day(0));
  EXPECT_EQ(e->lastEventTS, Day(7) - nanoseconds(1));
  e->ingestLocked(R("s3", "file_read", Day(7)).Path("/home/me/a.txt"));
  EXPECT_EQ(e->lastPruneTS, Day(7));
  e->ingestLocked(R("s4", "file_read", Day(13)).Path("/home/me/a.txt"));
  EXPECT_EQ(e->lastPruneTS, Day(7));
  // The four reads share one template, so the map holds a single key with a count of 4, which also
  // shows that the prune on day 7 kept it.
  ASSERT_EQ(e->tmplGlobalCount.size(), 1u);
  EXPECT_EQ(e->tmplGlobalCount.begin()->second, 4);
}

// Ann and Bob both belong to client.example, yet the organisation counts once because values are
// made distinct per message. The file read that follows is not a message kind and leaves the total
// at 1.
TEST(RoutingTest, MessageCountsCountEachValueOncePerMessage) {
  auto e = NewEngine();
  e->ingestLocked(
      R("i1", "email_in", Hour(1)).From("ann@client.example").To({kUser, "bob@client.example"}));
  e->ingestLocked(R("s1", "file_read", Hour(2)).Path("/x/a.txt"));
  EXPECT_EQ(e->totalEmailCount, 1);
  EXPECT_EQ(e->domainMsgCount.at("client.example"), 1);
  EXPECT_EQ(e->personMsgCount.at("ann@client.example"), 1);
  EXPECT_EQ(e->personMsgCount.at("bob@client.example"), 1);
}

// An orphan needs both an id and a sender who is not automated, so each of the other two cases
// lacks one of these.
TEST(RoutingTest, InputsOpenOrphansOnlyWhenTheyCarryIdsAndAreNotAutomated) {
  struct Case {
    const char* name;
    const char* sender;
    const char* subject;
    size_t pending;
  } cases[] = {
      {"automated", "noreply@vendor.example", "ABC-123 shipped", 0},
      {"person with id", "ann@vendor.example", "ABC-123 shipped", 1},
      {"person without id", "ann@vendor.example", "shipped", 0},
  };
  for (const Case& c : cases) {
    auto e = NewEngine(WithOrphans());
    e->ingestLocked(R("i1", "email_in", Hour(1)).From(c.sender).To({kUser}).Subject(c.subject));
    EXPECT_EQ(e->pendingOrphans.size(), c.pending) << c.name;
    // Every input is a sighting of its facts, automated or not.
    EXPECT_EQ(e->factIndex.count(Fact{"person", "ann@vendor.example"}) +
                  e->factIndex.count(Fact{"id", "ABC-123"}),
              std::string(c.name) == "automated" ? 1u : (c.pending ? 2u : 1u))
        << c.name;
  }
}

// Covers three outcomes for a second download: it joins the pending entry, stays apart because its
// id differs, or arrives after the window has passed.
TEST(RoutingTest, LocalOutputsCoalesceWithinTheWindowUnlessTheirIdsDiffer) {
  {
    auto e = NewEngine();
    e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("report.pdf"));
    e->ingestLocked(R("d2", "chrome_download", Minute(5)).File("report (1).pdf"));
    ASSERT_EQ(e->pendingOuts.size(), 1u);
    const InternalEpisode& ep = *e->pendingOuts[0].ep;
    EXPECT_FALSE(e->pendingOuts[0].isTierA);
    // The later download becomes the anchor and sets the entry's times, while d1 moves to both the
    // coalesced outputs and the steps.
    EXPECT_EQ(ep.ep.Anchor->Raw.ID, "d2");
    EXPECT_EQ(ep.ts, Minute(5));
    EXPECT_EQ(ep.ep.CompletedAt, Minute(5));
    EXPECT_THAT(IDs(ep.ep.CoalescedOuts), ElementsAre("d1"));
    EXPECT_THAT(IDs(ep.ep.Steps), ElementsAre("d1"));
    EXPECT_EQ(ep.stepLinkTypes.at("d1"), "coalesce");
    EXPECT_EQ(ep.anchorSig, ep.ep.Anchor->Template);
  }
  {
    auto e = NewEngine();
    e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("ABC-123.pdf"));
    e->ingestLocked(R("d2", "chrome_download", Minute(5)).File("XYZ-456.pdf"));
    EXPECT_EQ(e->pendingOuts.size(), 2u);
  }
  {
    // Past the window the second download starts its own entry.
    auto e = NewEngine();
    e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("report.pdf"));
    // One nanosecond past 15 minutes is enough. Flushing runs before the handler, so d1 is emitted
    // as an episode and d2 finds nothing to join.
    e->ingestLocked(R("d2", "chrome_download", Minute(15) + nanoseconds(1)).File("report.pdf"));
    EXPECT_EQ(e->pendingOuts.size(), 1u);  // the first was flushed
    EXPECT_EQ(e->stats.TotalEpisodes, 1);
  }
}

// Merging needs the same kind and a shared thread or id. The blocks cover a match by thread, a
// differing kind on the same thread, and an output that matches two entries.
TEST(RoutingTest, PrimaryOutputsMergeByKindAndThreadOrId) {
  {
    auto e = NewEngine();
    e->ingestLocked(Mail("o1", "email_out", Minute(0), {"ann@client.example"}));
    // Clearing the list by hand discards the entry without emitting it, so the o1 that follows has
    // no pending entry to merge into.
    e->pendingOuts.clear();
    e->ingestLocked(
        R("o1", "email_out", Minute(0)).From(kUser).To({"ann@client.example"}).Thread("T"));
    e->ingestLocked(
        R("o2", "email_out", Minute(3)).From(kUser).To({"ann@client.example"}).Thread("T"));
    ASSERT_EQ(e->pendingOuts.size(), 1u);
    const InternalEpisode& ep = *e->pendingOuts[0].ep;
    EXPECT_THAT(IDs(ep.ep.CoalescedOuts), ElementsAre("o2"));
    // The entry takes the time of the merged output, so the window for a further message runs from
    // minute 3 and not from minute 0.
    EXPECT_EQ(ep.ts, Minute(3));
    EXPECT_EQ(ep.ep.CompletedAt, Minute(3));
  }
  {
    auto e = NewEngine();
    e->ingestLocked(
        R("o1", "email_out", Minute(0)).From(kUser).To({"ann@client.example"}).Thread("T"));
    e->ingestLocked(
        R("c1", "chat_out", Minute(3)).From(kUser).To({"ann@client.example"}).Thread("T"));
    EXPECT_EQ(e->pendingOuts.size(), 2u);
  }
  {
    // Both earlier entries share an id with the new output; only the first takes it.
    auto e = NewEngine();
    e->ingestLocked(Mail("o1", "email_out", Minute(0), {"ann@client.example"}));
    e->pendingOuts.clear();
    e->ingestLocked(
        R("o1", "email_out", Minute(0)).From(kUser).To({"ann@a.example"}).Subject("ABC-101"));
    e->ingestLocked(
        R("o2", "email_out", Minute(1)).From(kUser).To({"bob@b.example"}).Subject("XYZ-202"));
    // Carries the ids of both pending messages. The entry for ABC-101 comes first in the list and
    // takes the output, so its id set gains XYZ-202 while the second entry gains nothing.
    e->ingestLocked(R("o3", "email_out", Minute(2))
                        .From(kUser)
                        .To({"cy@c.example"})
                        .Subject("ABC-101 XYZ-202"));
    ASSERT_EQ(e->pendingOuts.size(), 2u);
    EXPECT_THAT(IDs(e->pendingOuts[0].ep->ep.CoalescedOuts), ElementsAre("o3"));
    EXPECT_THAT(e->pendingOuts[1].ep->ep.CoalescedOuts, IsEmpty());
    EXPECT_THAT(e->pendingOuts[0].ep->idSet, ElementsAre("ABC-101", "XYZ-202"));
  }
}

TEST(RoutingTest, AbsorptionOfLocalOutputs) {
  {
    // A message with an attachment takes in every pending download without conflicting ids.
    auto e = NewEngine();
    e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("figures.xlsx"));
    // d1 has no id to conflict with, so d2 joins it and the pair counts as one episode. That entry
    // was last moved at minute 1, and minute 30 is well past its window.
    e->ingestLocked(R("d2", "chrome_download", Minute(1)).File("XYZ-999.pdf"));
    e->ingestLocked(R("o1", "email_out", Minute(30))
                        .From(kUser)
                        .To({"ann@client.example"})
                        .Subject("ABC-123 figures")
                        .Attach({"figures.xlsx"}));
    // d1 and d2 were emitted on their own once their window passed.
    EXPECT_EQ(e->stats.TotalEpisodes, 1);
  }
  {
    auto e = NewEngine();
    e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("ABC-123 figures.xlsx"));
    e->ingestLocked(R("d2", "chrome_download", Minute(1)).File("XYZ-999.pdf"));
    e->ingestLocked(R("d3", "chrome_download", Minute(2)).File("scan.pdf"));
    ASSERT_EQ(e->pendingOuts.size(), 2u);  // d3 has no ids, so it joins the newest entry
    // The message carries ABC-123, so it absorbs the entry of d1 and leaves the other one, whose
    // id set holds XYZ-999. The kept entry moves to the front and the new episode is appended
    // after it.
    e->ingestLocked(R("o1", "email_out", Minute(5))
                        .From(kUser)
                        .To({"ann@client.example"})
                        .Subject("ABC-123 figures")
                        .Attach({"figures.xlsx"}));
    ASSERT_EQ(e->pendingOuts.size(), 2u);
    EXPECT_EQ(e->pendingOuts[0].ep->ep.Anchor->Raw.ID, "d3");  // with d2, whose id conflicts
    const InternalEpisode& n = *e->pendingOuts[1].ep;
    EXPECT_TRUE(e->pendingOuts[1].isTierA);
    // d1 was linked as a step before absorption, so it keeps that link type and is still added to
    // the coalesced outputs.
    EXPECT_THAT(IDs(n.ep.CoalescedOuts), ElementsAre("d1"));
    EXPECT_EQ(n.stepLinkTypes.at("d1"), "fact");  // already linked through its id
    // The absorbed download is older than the message and sets the start of the episode.
    EXPECT_EQ(n.ep.StartedAt, Minute(0));
  }
  {
    // A plain message takes in a download only through a shared file or id.
    for (bool sharesFile : {false, true}) {
      auto e = NewEngine();
      e->ingestLocked(R("d1", "chrome_download", Minute(0)).File("notes.txt"));
      // The event is built by hand and passed straight to the handler, so its facts are exactly
      // those listed here and no normalisation adds or removes any.
      auto v = std::make_shared<NormalizedEvent>();
      v->Raw.ID = "o1";
      v->Raw.Kind = "email_out";
      v->Raw.Timestamp = Minute(2);
      v->Role = "OUT";
      v->Template = "email_out:external+plain";
      v->Facts = {Fact{"person", "ann@client.example"}};
      if (sharesFile) v->Facts.push_back(Fact{"file", "notes.txt"});
      e->handlePrimaryOutLocked(Minute(2), v);
      ASSERT_FALSE(e->pendingOuts.empty());
      // Without the shared file the download stays as a separate entry beside the message. With
      // it, the download becomes a step of the message and one entry remains.
      EXPECT_EQ(e->pendingOuts.size(), sharesFile ? 1u : 2u) << sharesFile;
      EXPECT_EQ(e->pendingOuts.back().ep->ep.Steps.size(), sharesFile ? 1u : 0u) << sharesFile;
      EXPECT_EQ(e->pendingOuts.back().ep->anchorKind, "plain_prose");
    }
  }
}

// o2 merges into o1 by thread and, in the same pass, takes in the pending downloads and saves. Its
// own episode is then discarded, so these must be handed on to o1's entry.
TEST(RoutingTest, LocalOutputsTakenInByAMergedOutputReachTheEarlierEntry) {
  auto e = NewEngine();
  e->ingestLocked(R("o1", "email_out", Minute(0))
                      .From(kUser)
                      .To({"ann@client.example"})
                      .Thread("T")
                      .Attach({"draft.docx"}));
  e->ingestLocked(R("d1", "chrome_download", Minute(1)).File("appendix.pdf"));
  // The save joins the pending download and becomes the anchor of that entry, with d1 as its
  // coalesced output.
  e->ingestLocked(R("f1", "file_save", Minute(2)).Path("/home/me/appendix-notes.txt"));
  e->ingestLocked(R("o2", "email_out", Minute(3))
                      .From(kUser)
                      .To({"ann@client.example"})
                      .Thread("T")
                      .Attach({"appendix.pdf"}));
  ASSERT_EQ(e->pendingOuts.size(), 1u);
  const InternalEpisode& kept = *e->pendingOuts[0].ep;
  EXPECT_EQ(kept.ep.Anchor->Raw.ID, "o1");
  // The order follows the steps of the code: o2 is added when it merges, then the absorbed entry
  // gives its anchor f1 followed by the earlier output d1.
  EXPECT_THAT(IDs(kept.ep.CoalescedOuts), ElementsAre("o2", "f1", "d1"));
  EXPECT_EQ(kept.stepLinkTypes.at("d1"), "coalesce");
  bool hasFile = false;
  // This fact came from the save alone, so finding it shows that facts are handed on together with
  // the events.
  for (const Fact& f : kept.ep.Facts) hasFile |= f == Fact{"file", "appendix-notes.txt"};
  EXPECT_TRUE(hasFile);

  // Passing true empties the list although the entry is still inside its window at minute 3. A
  // single episode results from the four events.
  e->flushPendingOutsLocked(Minute(3), true);
  EXPECT_TRUE(e->pendingOuts.empty());
  EXPECT_EQ(e->stats.TotalEpisodes, 1);
  ASSERT_EQ(AllEpisodes(*e).size(), 1u);
  EXPECT_EQ(AllEpisodes(*e)[0]->ep.Anchor->Raw.ID, "o1");
}

// The meeting has Ann and Bob besides the user, and the message always goes out at hour 2. The
// cases vary the recipients for the half rule and the end time for the two limits of the follow-up
// window.
TEST(RoutingTest, FollowUpsShareHalfOfThePeopleOfAMeetingThatEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> to;
    core::Time end;
    bool followUp;
  } cases[] = {
      {"one of two", {"ann@client.example", "carl@client.example"}, Hour(1), true},
      {"one of three",
       {"ann@client.example", "carl@client.example", "dan@client.example"},
       Hour(1),
       false},
      {"meeting still on", {"ann@client.example"}, Hour(3), false},
      {"ended too long ago", {"ann@client.example"}, Hour(2) - hours(5), false},
  };
  for (const Case& c : cases) {
    auto e = NewEngine();
    // Keeps the start at least one hour before the end. For the meeting that ended long ago this
    // gives hour -4; the other cases start at hour 0.
    core::Time start = std::min(Hour(0), c.end - hours(1));
    e->ingestLocked(R("m1", "calendar", start)
                        .Ends(c.end)
                        .Title("Weekly sync")
                        .Attendees({kUser, "ann@client.example", "bob@client.example"}));
    e->ingestLocked(R("o1", "email_out", Hour(2)).From(kUser).To(c.to).Subject("notes"));
    ASSERT_EQ(e->pendingOuts.size(), 1u) << c.name;
    const InternalEpisode& ep = *e->pendingOuts[0].ep;
    EXPECT_EQ(ep.ep.Calendar != nullptr, c.followUp) << c.name;
    EXPECT_EQ(ep.anchorKind == "cal_followup", c.followUp) << c.name;
    if (c.followUp) {
      EXPECT_EQ(ep.ep.CalendarLink, "follow_up");
      EXPECT_EQ(ep.anchorSig, "cal_followup:external");
      // The episode reaches back to the start of the meeting, not to its end at hour 1 or the
      // message at hour 2.
      EXPECT_EQ(ep.ep.StartedAt, Hour(0));
      EXPECT_EQ(ep.stepLinkTypes.at("m1"), "cal");
    }
  }
}

}  // namespace
}  // namespace tessaron::discovery

/*
 * Checks the engine's small decisions without streaming events through it: tests write message
 * counters, active-hour sets and times straight into a fresh engine, then call the query that
 * reads them. The free functions over episodes and facts get hand-made lists instead. Several
 * tests keep changing one engine between expectations, so their statements cannot be reordered
 * freely. The last test fixes the JSON text itself, including field order, the form of unset times
 * and which empty fields are left out.
 */
#include "backend/platform/discovery/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/test_support.h"
#include "core/json.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// The address has a display name and mixed case, so the engine has to derive the plain lower-case
// address and the domain itself. Later tests count on corp.example being the user's own domain.
std::unique_ptr<StreamEngine> Engine(bool onboard = true, Policy p = DefaultPolicy()) {
  return newStreamEngineInternal("Me <ME@Corp.Example>", onboard, p);
}

TEST(StreamEngineTest, ConstructionAndThresholds) {
  Policy p = DefaultPolicy();
  p.Onboard.ClusterSimThresh = 0.5;
  p.Stream.ClusterSimThresh = 0.6;
  auto onboard = Engine(true, p);
  EXPECT_EQ(onboard->userEmail, "Me <ME@Corp.Example>");
  EXPECT_EQ(onboard->userLower, "me@corp.example");
  EXPECT_EQ(onboard->userDomain, "corp.example");
  EXPECT_TRUE(onboard->onboardMode);
  EXPECT_EQ(onboard->clusterSimThresh(), 0.5);
  EXPECT_FALSE(onboard->orphanEnabled());
  EXPECT_EQ(onboard->nextCID, 0);
  EXPECT_EQ(onboard->tfidf.nDocs, 0);
  EXPECT_TRUE(onboard->clusters.empty());

  // The same policy with only the mode switched must pick the other similarity threshold and turn
  // orphan handling on.
  auto streaming = Engine(false, p);
  EXPECT_EQ(streaming->clusterSimThresh(), 0.6);
  EXPECT_TRUE(streaming->orphanEnabled());
  EXPECT_DOUBLE_EQ(streaming->plainAssignThresh(), 0.2304);

  // A setting of 0.2 comes back as 0.18, a tenth lower. The same cut would turn 0.1 into 0.09, yet
  // 0.1 is expected, so low settings are not lowered further.
  p.Link.PlainCohesionThresh = 0.2;
  EXPECT_DOUBLE_EQ(Engine(true, p)->plainAssignThresh(), 0.18);
  p.Link.PlainCohesionThresh = 0.1;
  EXPECT_DOUBLE_EQ(Engine(true, p)->plainAssignThresh(), 0.1);

  auto anonymous = newStreamEngineInternal("", true, DefaultPolicy());
  EXPECT_EQ(anonymous->userLower, "");
  EXPECT_EQ(anonymous->userDomain, "");
}

TEST(StreamEngineTest, LinkableFacts) {
  auto e = Engine();
  EXPECT_TRUE(e->isLinkableFactLocked("id", "ABC-123"));
  EXPECT_TRUE(e->isLinkableFactLocked("cal_series", "s"));
  EXPECT_FALSE(e->isLinkableFactLocked("thread", ""));
  EXPECT_FALSE(e->isLinkableFactLocked("subject", "x"));
  // The user's own domain, a free-mail domain and the user's own address are refused before any
  // message is counted, since they would tie unrelated work together.
  EXPECT_FALSE(e->isLinkableFactLocked("org", "corp.example"));
  EXPECT_FALSE(e->isLinkableFactLocked("org", "gmail.com"));
  EXPECT_FALSE(e->isLinkableFactLocked("person", "me@corp.example"));

  // A domain on every message is a hub once 25 messages are counted, a person once 40 are.
  for (int64_t n : {24, 25, 39, 40}) {
    // Both counters equal the total, so the share stays at 1 and only the number of counted
    // messages can change the answer.
    e->totalEmailCount = n;
    e->domainMsgCount["hub.example"] = n;
    e->personMsgCount["ann@hub.example"] = n;
    EXPECT_EQ(e->isLinkableFactLocked("org", "hub.example"), n < 25) << n;
    EXPECT_EQ(e->isLinkableFactLocked("person", "ann@hub.example"), n < 40) << n;
  }
  // The total is still 40 from the last pass of the loop; the share below depends on it.
  e->domainMsgCount["hub.example"] = 6;  // 6 of 40 is 0.15: on the limit still links
  EXPECT_TRUE(e->isLinkableFactLocked("org", "hub.example"));
  // A domain without a counter reads as a share of zero and links.
  EXPECT_TRUE(e->isLinkableFactLocked("org", "rare.example"));
}

TEST(StreamEngineTest, EffectiveHoursAndAmbientSteps) {
  auto e = Engine();
  EXPECT_EQ(e->effectiveTotalHoursLocked(), 12);
  for (int h = 0; h < 3; ++h) e->allActiveHours.insert(hourBucket(Hour(h)));
  e->firstEventTS = Day(0);
  e->lastEventTS = Day(10);
  // Ten days between the first and last event give 60, although only three distinct hours were
  // active. One day gives 12 again, the same floor as an engine that has seen nothing.
  EXPECT_DOUBLE_EQ(e->effectiveTotalHoursLocked(), 60);
  e->lastEventTS = Day(1);
  EXPECT_DOUBLE_EQ(e->effectiveTotalHoursLocked(), 12);

  // 23 distinct hours are too few to call anything ambient; at 24 a busy template is.
  auto a = Engine();
  for (int h = 0; h < 23; ++h) {
    a->allActiveHours.insert(h);
    a->tmplActiveHours["visit:mail.example"].insert(h);
  }
  a->tmplActiveHours["visit:rare.example"].insert(0);
  EXPECT_FALSE(a->isAmbientStepLocked("visit:mail.example"));
  a->allActiveHours.insert(23);
  EXPECT_TRUE(a->isAmbientStepLocked("visit:mail.example"));   // 23 of 24 hours
  EXPECT_FALSE(a->isAmbientStepLocked("visit:rare.example"));  // 1 of 24 is under 0.08
  // A template with no recorded hours is not ambient, even with enough hours overall.
  EXPECT_FALSE(a->isAmbientStepLocked("visit:never.example"));

  // The mail visit drops out as ambient by the hours recorded above. The email, chat and calendar
  // templates have no recorded hours, as file_read has none, so they must drop out for what they
  // are. The result comes in name order, not insertion order.
  EpisodeRef ep = MakeEpisode(1, Day(0));
  for (const char* t : {"visit:mail.example", "email_in:internal+plain", "chat_in:x",
                        "calendar:internal:none", "visit:rare.example", "file_read:a/b.txt"})
    ep->stepTemplates.insert(t);
  EXPECT_THAT(a->specificStepsForEpisodeLocked(*ep),
              ElementsAre("file_read:a/b.txt", "visit:rare.example"));
  EXPECT_THAT(a->specificStepsForEpisodeLocked(*MakeEpisode(2, Day(0))), IsEmpty());
}

TEST(StreamEngineTest, LiveEpisodesOldestFirst) {
  auto e = Engine();
  EpisodeRef a = MakeEpisode(1, Day(5)), b = MakeEpisode(2, Day(1)), c = MakeEpisode(3, Day(1)),
             d = MakeEpisode(4, Day(0));
  // This is the oldest episode, so it would lead the sorted list if retracted episodes were not
  // filtered out.
  d->retracted = true;
  TaskCluster& cl = AddCluster(*e, 1, {a, c, b, d});
  auto ids = [](const std::vector<EpisodeRef>& list) {
    std::vector<int64_t> out;
    for (const auto& x : list) out.push_back(x->epID);
    return out;
  };
  EXPECT_THAT(ids(liveEpisodesOf(cl)), ElementsAre(1, 3, 2));  // list order without needsSort
  cl.needsSort = true;
  // Episodes 2 and 3 share a day and stand as 3, 2 in the list, so the lower id must break the
  // tie.
  EXPECT_THAT(ids(liveEpisodesOf(cl)), ElementsAre(2, 3, 1));
  // Sorting and filtering work on a copy: the cluster keeps its own order and its retracted
  // episode.
  EXPECT_THAT(ids(cl.episodes), ElementsAre(1, 3, 2, 4));
}

TEST(SubjectTopicTest, ThresholdGrowsWithEpisodes) {
  auto withSubjects = [](int n, int carrying) {
    std::vector<EpisodeRef> list;
    for (int i = 0; i < n; ++i) {
      EpisodeRef e = MakeEpisode(i + 1, Day(i));
      // The filler differs in each episode, so it can never gain support and only the carried
      // words count.
      Mut(e->ep.Anchor).SubjectTokens = {"filler" + std::to_string(i)};
      if (i < carrying) {
        Mut(e->ep.Anchor).SubjectTokens.push_back("budget");
        Mut(e->ep.Anchor).SubjectTokens.push_back("review");
        Mut(e->ep.Anchor).SubjectTokens.push_back("budget");  // counted once per episode
      }
      list.push_back(e);
    }
    return list;
  };
  EXPECT_FALSE(hasSubjectTopicSupport(withSubjects(1, 1)));
  EXPECT_TRUE(hasSubjectTopicSupport(withSubjects(5, 2)));
  // The single carrier holds "budget" twice; counting occurrences rather than episodes would reach
  // the two that suffice above.
  EXPECT_FALSE(hasSubjectTopicSupport(withSubjects(5, 1)));
  // Two carriers are enough among five episodes, but twenty need three.
  EXPECT_TRUE(hasSubjectTopicSupport(withSubjects(20, 3)));
  EXPECT_FALSE(hasSubjectTopicSupport(withSubjects(20, 2)));
}

TEST(SharesFactTest, ByTypeAndValue) {
  std::vector<Fact> a{{"person", "p@x"}, {"thread", "t1"}};
  std::vector<Fact> b{{"person", "p@x"}, {"thread", "t2"}, {"id", "t1"}};
  // The value t1 occurs on both sides but once as a thread and once as an id, and the shared
  // person is not among the types asked for.
  EXPECT_FALSE(sharesFactOfTypes(a, b, {"thread", "id"}));
  EXPECT_TRUE(sharesFactOfTypes(a, b, {"person", "org"}));
  EXPECT_TRUE(sharesFactOfTypes(a, {{"thread", "t1"}}, {"thread", "id"}));
  EXPECT_FALSE(sharesFactOfTypes(a, {{"thread", "T1"}}, {"thread"}));
  EXPECT_FALSE(sharesFactOfTypes({}, b, {"person"}));
  EXPECT_FALSE(sharesFactOfTypes(a, {}, {"person"}));
}

TEST(EngineJsonTest, Forms) {
  EpisodeRef e = MakeEpisode(7, Hour(1));
  // An anchor without facts writes null, while the episode's own empty facts are left out
  // altogether. The unset end time appears as year 1.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(e->ep)),
            R"({"id":"ep_7","anchor":{"raw":{"id":"a7","kind":"email_out",)"
            R"("ts":"2023-11-14T23:13:20Z","end_time":"0001-01-01T00:00:00Z"},"role":"",)"
            R"("channel":"","template":"email_out:internal+pdf","facts":null},)"
            R"("started_at":"2023-11-14T23:13:20Z","completed_at":"2023-11-14T23:13:20Z"})");
  e->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Hour(0));
  e->ep.CalendarLink = "follow_up";
  e->ep.Facts = {{"id", "A-100"}};
  e->ep.IsPlainProse = true;
  core::Json j = ToJson(e->ep);
  EXPECT_TRUE(j.contains("input") && j.contains("calendar_link") && j.contains("facts") &&
              j.contains("is_plain_prose"));
  EXPECT_FALSE(j.contains("calendar") || j.contains("steps") || j.contains("is_orphan_input"));

  InFlightEpisode f;
  f.TaskID = "task_3";
  f.TriggerID = "trig_9";
  f.OpenedAt = Hour(0);
  f.ExpectedSLA = hours(2);
  // The duration is written in nanoseconds: 2 hours are 7200 seconds, or 7200000000000. An episode
  // still open keeps its closing time as the zero time.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(f)),
            R"({"task_id":"task_3","trigger_id":"trig_9","opened_at":"2023-11-14T22:13:20Z",)"
            R"("expected_sla":7200000000000,"closed":false,"closed_at":"0001-01-01T00:00:00Z"})");

  StreamStats s;
  s.InFlightOpened = 2;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(s)),
            R"({"total_events_ingested":0,"dropped_telemetry":0,"total_episodes":0,)"
            R"("max_short_window_len":0,"active_fact_keys":0,"in_flight_opened":2,)"
            R"("in_flight_closed":0})");
}

}  // namespace
}  // namespace tessaron::discovery

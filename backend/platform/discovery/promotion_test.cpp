/*
 * Tests step promotion, causal rate, expected delay and the opening and closing of in-flight
 * items. The fixtures build a fresh engine for each test and write its maps and counters directly,
 * so backgrounds, weights and cached delays are known numbers and no event stream has to be
 * ingested. Episodes and clusters come from the shared helpers, and the methods under test are
 * then called directly. Expected values follow from the default policy, so a change to its
 * thresholds can move them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/test_support.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// The engine knows 1,000 active hours, so the background of a template is its number of active
// hours divided by 1,000.
class PromotedStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = newStreamEngineInternal("me@corp.example", false, DefaultPolicy());
    for (int h = 0; h < 1000; ++h) engine->allActiveHours.insert(h);
  }
  // The template was active in that many of the 1,000 hours.
  void Background(const std::string& tmpl, int hoursActive) {
    // Uses the first hours of the same range, so the template's hours are a subset of the
    // engine's. A template never passed here has background 0.
    for (int h = 0; h < hoursActive; ++h) engine->tmplActiveHours[tmpl].insert(h);
  }
  // One episode per day with ids from 1, oldest first, as computePromotedStepsLocked takes the
  // last one as the newest.
  std::vector<EpisodeRef> Episodes(int n, double firstDay = 0) {
    std::vector<EpisodeRef> out;
    for (int i = 0; i < n; ++i) out.push_back(MakeEpisode(i + 1, Day(firstDay + i)));
    return out;
  }
  std::unique_ptr<StreamEngine> engine;
};

TEST_F(PromotedStepsTest, SupportAndLift) {
  auto eps = Episodes(10);
  Background("visit:crm.example", 10);  // bg 0.01
  Background("visit:wiki.example", 10);
  for (int i = 0; i < 10; ++i) {
    AddStep(*eps[i], "s" + std::to_string(i), "visit:crm.example");
    // This step and the two below it occur in each episode and have no background, so by share and
    // lift they would qualify; only the exclusion by template keeps them out.
    AddStep(*eps[i], "d" + std::to_string(i), "email_out:internal+pdf");  // the deliverable
    AddStep(*eps[i], "m" + std::to_string(i), "email_in:external+pdf");
    AddStep(*eps[i], "k" + std::to_string(i), "calendar:internal:none");
    if (i < 3) AddStep(*eps[i], "w" + std::to_string(i), "visit:wiki.example");
  }
  TaskCluster& c = AddCluster(*engine, 1, eps);
  // The exclusion compares with this field, so it has to be set before the steps are computed.
  c.deliverable = "email_out:internal+pdf";
  // p = 1, q = 1, lift 100 for the step in every episode; 3 of 10 is p 0.3 < 0.35.
  PromotedSteps got = engine->computePromotedStepsLocked(c, eps, false);
  EXPECT_THAT(got.list, ElementsAre("visit:crm.example"));
  EXPECT_EQ(got.set.size(), 1u);
  // Without live episodes nothing is promoted, even though the cluster itself holds ten.
  EXPECT_THAT(engine->computePromotedStepsLocked(c, {}, false).list, IsEmpty());
}

TEST_F(PromotedStepsTest, OnboardingKnobsAreLooser) {
  auto eps = Episodes(10);
  Background("visit:erp.example", 357);  // lift 1 / 0.357 = 2.8: above 2.5, below 3
  for (auto& e : eps) AddStep(*e, "s" + std::to_string(e->epID), "visit:erp.example");
  TaskCluster& c = AddCluster(*engine, 1, eps);
  // The same episodes and background twice; only the flag that selects the thresholds differs.
  EXPECT_THAT(engine->computePromotedStepsLocked(c, eps, true).list,
              ElementsAre("visit:erp.example"));
  EXPECT_THAT(engine->computePromotedStepsLocked(c, eps, false).list, IsEmpty());
}

TEST_F(PromotedStepsTest, RecentAndLinkedPaths) {
  // Seven old episodes and three within 60 days of the last; the step only in the recent three.
  auto eps = Episodes(7);
  // The last episode is on day 102, so the recent limit is day 42: days 0 to 6 are old, and days
  // 100 to 102 make r = 3.
  for (int i = 0; i < 3; ++i) eps.push_back(MakeEpisode(8 + i, Day(100 + i)));
  Background("visit:new-tool.example", 10);
  // Overall this is 3 of 10 and misses the support of 0.35, but among the recent episodes it is 3
  // of 3 with a lift of 1 / 0.01 = 100.
  for (int i = 7; i < 10; ++i) AddStep(*eps[i], "r" + std::to_string(i), "visit:new-tool.example");
  // A fact-linked step in 2 of 10 episodes (0.2) with a quiet background.
  Background("download:{w}_{id}.pdf", 20);
  // One step of each accepted link type. Both episodes are old, so the share of all episodes, 2 /
  // 10, is what has to reach 0.2.
  AddStep(*eps[0], "l0", "download:{w}_{id}.pdf", "fact");
  AddStep(*eps[1], "l1", "download:{w}_{id}.pdf", "coalesce");
  // The same share but linked only by proximity is not enough.
  Background("visit:other.example", 20);
  AddStep(*eps[2], "p2", "visit:other.example");
  AddStep(*eps[3], "p3", "visit:other.example");
  TaskCluster& c = AddCluster(*engine, 1, eps);
  // ElementsAre checks the order as well: the list is sorted, so download comes before visit.
  EXPECT_THAT(engine->computePromotedStepsLocked(c, eps, false).list,
              ElementsAre("download:{w}_{id}.pdf", "visit:new-tool.example"));
}

TEST_F(PromotedStepsTest, SingleWeeklyPreparation) {
  auto eps = Episodes(1);
  // Backgrounds of 0.9, 0.005 and 0.9 lie on either side of the cap, and the linked template is as
  // busy as the unlinked one.
  Background("visit:busy.example", 900);
  Background("visit:quiet.example", 5);
  Background("visit:linked-busy.example", 900);
  AddStep(*eps[0], "a", "visit:busy.example");
  AddStep(*eps[0], "b", "visit:quiet.example");
  AddStep(*eps[0], "c", "visit:linked-busy.example", "fact");
  TaskCluster& c = AddCluster(*engine, 1, eps, "cal_prep");
  c.calRRule = "WEEKLY";
  // The quiet step passes by its background and the linked one by its link; the busy step has
  // neither.
  EXPECT_THAT(engine->computePromotedStepsLocked(c, eps, false).list,
              ElementsAre("visit:linked-busy.example", "visit:quiet.example"));
  c.calRRule = "";  // no longer rule-backed: one episode, p = 1, but q = 1 and lift by background
  // The usual rules now apply. At a background of 0.9 the lift is only 1 / 0.9 = 1.1, and the
  // linked step also exceeds the cap for links; the quiet one has 1 / 0.005 = 200.
  EXPECT_THAT(engine->computePromotedStepsLocked(c, eps, false).list,
              ElementsAre("visit:quiet.example"));
}

TEST(CausalRateTest, ExplainedEpisodes) {
  std::vector<EpisodeRef> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(MakeEpisode(i + 1, Day(i)));
    // An input explains an episode by itself, so the rate is 3 / 3 although no step is promoted.
    inputs.back()->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Day(i));
  }
  EXPECT_EQ(computeCausalRate(inputs, {}), 1);
  EXPECT_EQ(computeCausalRate({}, {}), 0);

  std::vector<EpisodeRef> plain{MakeEpisode(1, Day(0)), MakeEpisode(2, Day(1))};
  // The step explains its episode only once its template is in the promoted set, which the two
  // calls below show with 0 and then 1 of 2.
  AddStep(*plain[0], "s", "visit:x");
  Mut(plain[1]->ep.Anchor).HasAttachment = true;  // an attachment without ids explains nothing
  EXPECT_EQ(computeCausalRate(plain, {}), 0);
  EXPECT_EQ(computeCausalRate(plain, {"visit:x"}), 0.5);
  // With an id the attachment counts, so the second episode is now the explained one and the rate
  // is 0.5 without promoted steps.
  plain[1]->idSet.insert("INV-1");
  EXPECT_EQ(computeCausalRate(plain, {}), 0.5);

  struct Case {
    const char* kind;
    bool withID;
    bool want;
  } kinds[] = {{"browser_write", true, true},
               {"browser_write", false, false},
               {"git_push", false, true},
               {"email_out", true, false}};
  for (const Case& k : kinds) {
    EpisodeRef e = MakeEpisode(1, Day(0), k.kind, "x");
    if (k.withID) e->idSet.insert("A-100");
    EXPECT_EQ(computeCausalRate({e}, {}), k.want ? 1 : 0) << k.kind;
  }
}

TEST(CausalRateTest, ReadingTheSavedFileIsNoCause) {
  EpisodeRef save = MakeEpisode(1, Day(0), "file_save", "file_save:reports/weekly_{date}.xlsx");
  // After the ten-character prefix the path equals that of the saved file, so the read is skipped
  // although it is promoted.
  AddStep(*save, "r", "file_read:reports/weekly_{date}.xlsx");
  EXPECT_EQ(computeCausalRate({save}, {"file_read:reports/weekly_{date}.xlsx"}), 0);
  // A promoted read of another file does explain the save; the loop goes on past the skipped
  // template to find it.
  AddStep(*save, "q", "file_read:data/input_{date}.csv");
  EXPECT_EQ(computeCausalRate({save}, {"file_read:reports/weekly_{date}.xlsx",
                                       "file_read:data/input_{date}.csv"}),
            1);
}

TEST(ExpectedSLATest, MedianDelay) {
  auto engine = newStreamEngineInternal("me@corp.example", false, DefaultPolicy());
  // The input lies at the start of day id and the output the given delay later; a negative delay
  // puts the output first.
  auto withInput = [](int64_t id, std::chrono::nanoseconds delay) {
    EpisodeRef e = MakeEpisode(id, Day(id) + delay);
    e->ep.Input = Ev("in", "email_in", "email_in:internal+plain", Day(id));
    return e;
  };
  // Sorted, the delays are 2, 3, 10 and 20 hours, and index 4 / 2 = 2 picks 10.
  std::vector<EpisodeRef> eps{withInput(1, hours(2)), withInput(2, hours(20)),
                              withInput(3, hours(3)), withInput(4, hours(10))};
  EpisodeRef gone = withInput(5, hours(100));
  gone->retracted = true;
  eps.push_back(gone);
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 1, eps)), hours(10));
  // A single delay of 5 minutes is its own median and is raised to the minimum.
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 2, {withInput(6, minutes(5))})),
            minutes(30));
  // An episode without input or calendar event gives no delay, so the 24-hour default applies.
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 3, {MakeEpisode(7, Day(0))})), hours(24));
  // An output before its input gives no delay.
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 4, {withInput(8, -hours(1))})),
            hours(24));

  // A follow-up counts from the meeting's end, or an hour after its start when no end is set.
  EpisodeRef follow = MakeEpisode(9, Hour(5));
  // A copy of the event that can still be changed. The episode shares it, so the new end times
  // below reach the episode without another assignment.
  auto meeting =
      std::make_shared<NormalizedEvent>(*Ev("m", "calendar", "calendar:internal:none", Hour(0)));
  meeting->Raw.EndTime = Hour(2);
  follow->ep.Calendar = meeting;
  follow->ep.CalendarLink = "follow_up";
  // Output at hour 5 less the end at hour 2.
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 5, {follow})), hours(3));
  meeting->Raw.EndTime = core::Time{};
  // Without an end the reference is hour 0 + 1, so 4 hours remain.
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 6, {follow})), hours(4));
  // A meeting that was prepared for cannot be the start of a delay, so the default returns.
  follow->ep.CalendarLink = "prep";
  EXPECT_EQ(engine->expectedSLALocked(AddCluster(*engine, 7, {follow})), hours(24));
}

// Builds established tasks and matching inputs for the in-flight methods. The ingestion count is
// fixed at 41, which makes the fallback ids trig_41 and caltrig_41 predictable.
class InFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = newStreamEngineInternal("me@corp.example", false, DefaultPolicy());
    engine->stats.TotalEventsIngested = 41;
  }
  // An established task whose inputs have the template and whose outputs carry ids when asked.
  TaskCluster& Task(int64_t cid, bool withIDs, std::string inTmpl = "email_in:external+pdf") {
    // Three episodes are enough for the default trigger minimum. Their ids start at cid * 10, so
    // tasks do not share episode ids.
    std::vector<EpisodeRef> eps;
    for (int i = 0; i < 3; ++i) eps.push_back(MakeEpisode(cid * 10 + i, Day(i)));
    TaskCluster& c = AddCluster(*engine, cid, eps);
    // Goes through the engine rather than the field, because opening finds its candidates by
    // activeCIDs and not by the state alone.
    engine->setClusterStateLocked(c, "ACTIVE");
    // Opening looks the input up under "in:" plus its template and needs a weight above 0.
    c.inProto["in:" + inTmpl] = 0.8;
    if (withIDs) c.coreProto["ftype:id"] = 1.2;
    // The same single term as in Input(), so text and subject both match unless a test replaces
    // them.
    c.textCentroid = {{"invoic", 1}};
    c.subjCentroid = {{"invoic", 1}};
    c.cachedSLA = hours(10);
    return c;
  }
  NormalizedEvent Input(std::string id, bool withID) {
    NormalizedEvent v = *Ev(std::move(id), "email_in", "email_in:external+pdf", Day(5));
    v.TextTokens = {"invoic"};
    v.SubjectTokens = {"invoic"};
    // The file fact is there to be dropped, since it is no key fact; the optional id comes last.
    v.Facts = {{"thread", "t1"}, {"file", "inv.pdf"}, {"person", "bob@vendor.example"}};
    if (withID) v.Facts.push_back({"id", "INV-100"});
    return v;
  }
  std::unique_ptr<StreamEngine> engine;
};

TEST_F(InFlightTest, OpensFromAnInputOfAnEstablishedTask) {
  Task(7, true);
  engine->tryOpenInFlightFromInLocked(Day(5), Input("in-1", true));
  ASSERT_EQ(engine->inFlight.count("in-1"), 1u);
  const InFlightEpisode& f = engine->inFlight.at("in-1");
  EXPECT_EQ(f.TaskID, "task_7");
  EXPECT_EQ(f.OpenedAt, Day(5));
  EXPECT_EQ(f.ExpectedSLA, hours(10));
  EXPECT_FALSE(f.Closed);
  // The file fact is gone and the others keep the order of the event, which puts the id after the
  // person.
  ASSERT_EQ(f.KeyFacts.size(), 3u);
  EXPECT_EQ(f.KeyFacts[0].Type, "thread");
  EXPECT_EQ(f.KeyFacts[1].Type, "person");
  EXPECT_EQ(f.KeyFacts[2].Type, "id");
  EXPECT_EQ(engine->stats.InFlightOpened, 1);

  engine->tryOpenInFlightFromInLocked(Day(5), Input("", true));
  EXPECT_EQ(engine->inFlight.count("trig_41"), 1u);
}

TEST_F(InFlightTest, GatesOnIDsAffinityStateAndSize) {
  // The outputs of this task carry ids, so an input without one is turned away.
  Task(7, true);
  engine->tryOpenInFlightFromInLocked(Day(5), Input("no-id", false));
  // Knows only another input template, so it never becomes a candidate for the inputs of this
  // test.
  Task(8, false).inProto = {{"in:email_in:internal+plain", 0.8}};
  Task(9, false);
  engine->setClusterStateLocked(*engine->clusters.at(9), "DORMANT");
  engine->tryOpenInFlightFromInLocked(Day(5), Input("dormant", false));
  EXPECT_TRUE(engine->inFlight.empty());

  engine->setClusterStateLocked(*engine->clusters.at(9), "ACTIVE");
  // Task 9 is active again and accepts inputs without ids, so only the affinity can reject this
  // one: no term is shared and both products are below 0.12.
  NormalizedEvent offTopic = Input("off-topic", false);
  offTopic.TextTokens = {"lunch"};
  offTopic.SubjectTokens = {"lunch"};
  engine->tryOpenInFlightFromInLocked(Day(5), offTopic);
  EXPECT_TRUE(engine->inFlight.empty());

  TaskCluster& small = Task(10, true, "chat_in:internal+plain");
  // Template, id and text all fit here; two live episodes are below the trigger minimum, which is
  // the only obstacle.
  small.liveCount = 2;
  NormalizedEvent chat = Input("chat", true);
  chat.Template = "chat_in:internal+plain";
  engine->tryOpenInFlightFromInLocked(Day(5), chat);
  EXPECT_TRUE(engine->inFlight.empty());

  // The counterpart to the refusals: with the usual words the same kind of input opens an item for
  // task 9, the one cluster that passes each gate.
  engine->tryOpenInFlightFromInLocked(Day(5), Input("plain-task", false));
  ASSERT_EQ(engine->inFlight.size(), 1u);
  EXPECT_EQ(engine->inFlight.begin()->second.TaskID, "task_9");
}

TEST_F(InFlightTest, EqualScoresGoToTheSmallerCluster) {
  // Created in falling order and with equal centroids, so the winner shows that ties follow the
  // cluster id and not the order of creation.
  Task(12, true);
  Task(5, true);
  // Has the smallest id of the three, so it would be tried first, but its text shares no term with
  // the input.
  TaskCluster& plain = Task(3, true);
  plain.isPlainProse = true;
  plain.textCentroid = {{"other", 1}};  // below the plain-prose affinity: skipped
  engine->tryOpenInFlightFromInLocked(Day(5), Input("in-1", true));
  EXPECT_EQ(engine->inFlight.at("in-1").TaskID, "task_5");
}

TEST_F(InFlightTest, OpensFromACalendarEventOfAFollowUpTask) {
  // The empty id makes the trigger fall back to the ingestion count.
  NormalizedEvent cal = *Ev("", "calendar", "calendar:internal:WEEKLY", Hour(0));
  cal.Facts = {{"cal_series", "s1"}, {"person", "ann@corp.example"}, {"id", "X-100"}};
  engine->tryOpenInFlightFromCalendarLocked(Hour(1), cal);  // no follow-up task yet
  EXPECT_TRUE(engine->inFlight.empty());

  TaskCluster& c = Task(4, false);
  // The event is not external, so this is the signature that it looks up.
  engine->calFollowSigToCID["cal_followup:internal"] = 4;
  struct Case {
    std::chrono::nanoseconds cached, want;
  } cases[] = {{hours(10), hours(4) + minutes(30)},
               {hours(2), hours(2)},
               {hours(0), hours(4) + minutes(30)}};
  // The count stays at 41, so each round uses the same key and f shows the newest item.
  for (const Case& k : cases) {
    c.cachedSLA = k.cached;
    engine->tryOpenInFlightFromCalendarLocked(Hour(1), cal);
    const InFlightEpisode& f = engine->inFlight.at("caltrig_41");
    EXPECT_EQ(f.ExpectedSLA, k.want);
    EXPECT_EQ(f.OpenedAt, Hour(1));
    EXPECT_EQ(f.TaskID, "task_4");
    EXPECT_EQ(f.KeyFacts.size(), 2u);  // the id is no key of a calendar item
  }
  EXPECT_EQ(engine->inFlight.size(), 1u);  // the same trigger replaces its item
  EXPECT_EQ(engine->stats.InFlightOpened, 3);

  cal.IsExternal = true;  // the external follow-up task does not exist
  engine->inFlight.clear();
  engine->tryOpenInFlightFromCalendarLocked(Hour(1), cal);
  EXPECT_TRUE(engine->inFlight.empty());
}

// Covers the two passes of closing: by trigger id first, then by shared facts. Task 7 is the
// cluster of each closing episode.
TEST_F(InFlightTest, Closing) {
  TaskCluster& seven = Task(7, false);
  // Puts an item in place without the opening rules, so that task, facts and expected delay can be
  // combined freely. Each item opens at day 0 and expects 10 hours.
  auto open = [&](std::string key, std::string task, std::vector<Fact> facts) {
    InFlightEpisode f;
    f.TaskID = std::move(task);
    f.TriggerID = key;
    f.OpenedAt = Day(0);
    f.ExpectedSLA = hours(10);
    f.KeyFacts = std::move(facts);
    engine->inFlight[key] = f;
  };

  // A direct hit on the input's id wins over one on the calendar's.
  open("in-1", "task_9", {});
  open("cal-1", "task_9", {});
  EpisodeRef e = MakeEpisode(50, Day(0) + hours(5));
  e->ep.Input = Ev("in-1", "email_in", "x", Day(0));
  e->ep.Calendar = Ev("cal-1", "calendar", "y", Day(0));
  engine->tryCloseInFlightLocked(seven, *e);
  EXPECT_EQ(engine->inFlight.count("in-1"), 0u);
  // The calendar event would match as well, but closing stops after the first item.
  EXPECT_EQ(engine->inFlight.count("cal-1"), 1u);
  EXPECT_EQ(engine->stats.InFlightClosed, 1);
  engine->inFlight.clear();

  // A person fact closes only an item of the same task, within twice its SLA.
  struct Case {
    const char* task;
    std::chrono::nanoseconds after;
    bool closes;
  } cases[] = {{"task_7", hours(20), true},
               {"task_7", hours(21), false},
               {"task_8", hours(1), false},
               {"task_7", -hours(1), false}};
  for (const Case& k : cases) {
    // Removes an item that the previous case left open, which would otherwise spoil the check for
    // an empty map.
    engine->inFlight.clear();
    open("p", k.task, {{"person", "bob@vendor.example"}});
    EpisodeRef ep = MakeEpisode(60, Day(0) + k.after);
    ep->ep.Facts = {{"person", "bob@vendor.example"}};
    engine->tryCloseInFlightLocked(seven, *ep);
    EXPECT_EQ(engine->inFlight.empty(), k.closes) << k.task << " " << k.after.count();
  }

  // A shared thread closes an item of any task at any age, one item per episode.
  engine->inFlight.clear();
  open("t-a", "task_1", {{"thread", "t1"}});
  open("t-b", "task_2", {{"thread", "t1"}});
  // Day 90 is far beyond twice the expected delay and neither item belongs to task 7, so the
  // thread alone decides.
  EpisodeRef late = MakeEpisode(70, Day(90));
  late->ep.Facts = {{"thread", "t1"}};
  engine->tryCloseInFlightLocked(seven, *late);
  EXPECT_EQ(engine->inFlight.size(), 1u);
  // Both items match, and t-a sorts first, so t-b is the one left.
  EXPECT_EQ(engine->inFlight.count("t-b"), 1u);
}

}  // namespace
}  // namespace tessaron::discovery

/*
 * These tests pin down the text model, the sparse vector operations, the episode vectors, the
 * cadence statistics, fact-link scores and title clean-up. Most build small inputs by hand and
 * compare with values that can be worked out on paper, using a tolerance where roots, logarithms
 * or decay are involved. Times come from the Day and Hour helpers, offsets from a common origin
 * late in a UTC day, which matters wherever distinct days are counted. Each test sets up its own
 * data, so they can run in any order.
 */
#include "backend/platform/discovery/features.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "backend/platform/discovery/test_support.h"
#include "core/utf8.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace testing;

double Length(const SparseVector& v) {
  double s = 0;
  for (const auto& [k, w] : v) s += w * w;
  return std::sqrt(s);
}

TEST(TFIDFTest, WeightsAndUnitLength) {
  OnlineTFIDF m;
  SparseVector v = m.vectorizeFiltered({"a", "a", "b"}, 0);
  ASSERT_EQ(v.size(), 2u);
  // Both tokens are unknown to the model, so their idf factors cancel and the ratio shows the
  // count factor alone.
  EXPECT_NEAR(v["a"] / v["b"], 1 + std::log(2.0), 1e-12);
  EXPECT_NEAR(Length(v), 1, 1e-12);
  // With no documents seen, both tokens get the idf factor 1 + ln(3/2).
  double idf = 1 + std::log(1.5);
  double a = (1 + std::log(2.0)) * idf, b = idf;
  EXPECT_NEAR(v["a"], a / std::hypot(a, b), 1e-12);
  EXPECT_THAT(m.vectorizeFiltered({}, 0), IsEmpty());
}

TEST(TFIDFTest, ObserveCountsEachTokenOncePerDocument) {
  OnlineTFIDF m;
  m.observe({"x", "x", "y"});
  // An empty document leaves nDocs alone, which is why 2 is expected after three calls.
  m.observe({});
  m.observe({"x"});
  EXPECT_EQ(m.nDocs, 2);
  EXPECT_EQ(m.df["x"], 2);
  EXPECT_EQ(m.df["y"], 1);
}

TEST(TFIDFTest, DocumentFrequencyLimitStartsAt25Documents) {
  OnlineTFIDF m;
  // "common" ends up in 30 of 100 documents, a share of 0.3, and "x" in all of them.
  for (int i = 0; i < 100; ++i)
    m.observe(i < 30 ? std::vector<std::string>{"common", "x"} : std::vector<std::string>{"x"});
  // "rare" was never observed, so its share is 0 and it passes; as the only survivor it has weight
  // 1 after normalising.
  EXPECT_THAT(m.vectorizeFiltered({"common", "rare"}, 0.2), ElementsAre(Pair("rare", 1.0)));
  // Every token dropped gives the empty vector, not zeros.
  EXPECT_THAT(m.vectorizeFiltered({"common", "x"}, 0.2), IsEmpty());
  EXPECT_EQ(m.vectorizeFiltered({"common", "rare"}, 0).size(), 2u);

  OnlineTFIDF small;
  // The share is again 0.3 (6 of 20), but with fewer than 25 documents the limit is not applied.
  for (int i = 0; i < 20; ++i)
    small.observe(i < 6 ? std::vector<std::string>{"common"} : std::vector<std::string>{"x"});
  EXPECT_EQ(small.vectorizeFiltered({"common", "rare"}, 0.2).size(), 2u);
}

TEST(SparseVectorTest, DotTopKAndTrim) {
  SparseVector a{{"x", 1}, {"y", 2}, {"z", 3}};
  SparseVector b{{"y", 4}, {"w", 1}};
  // Only "y" is shared: 2 * 4 = 8.
  EXPECT_EQ(sparseDot(a, b), 8);
  EXPECT_EQ(sparseDot(a, {}), 0);
  EXPECT_EQ(sharedKeyCount(a, b), 1);

  SparseVector ties{{"b", 1}, {"a", 1}, {"c", 2}, {"d", 0.5}};
  EXPECT_THAT(topKEntries(ties, 3), ElementsAre(Pair("c", 2), Pair("a", 1), Pair("b", 1)));
  // The result is a set, so the keys come in byte order although "c" weighs more; "b" loses the
  // tie with "a".
  EXPECT_THAT(topCentroidKeys(ties, 2), ElementsAre("a", "c"));
  EXPECT_THAT(topCentroidKeys(ties, 10), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(topCentroidKeys({}, 3), IsEmpty());

  SparseVector t = trimAndNormalize(ties, 2);
  // Weights 2 and 1 survive the trim, giving a length of sqrt(5).
  EXPECT_THAT(t, ElementsAre(Pair("a", DoubleNear(1 / std::sqrt(5.0), 1e-12)),
                             Pair("c", DoubleNear(2 / std::sqrt(5.0), 1e-12))));
  // A k of 0 keeps all four entries and still normalises.
  EXPECT_NEAR(Length(trimAndNormalize(ties, 0)), 1, 1e-12);
  EXPECT_THAT(trimAndNormalize({}, 3), IsEmpty());
}

TEST(SparseVectorTest, CentroidMerge) {
  SparseVector c = mergeCentroid({}, {{"a", 2}}, 0, 40);
  // With no centroid yet, the new vector is taken over and scaled from length 2 to 1.
  EXPECT_THAT(c, ElementsAre(Pair("a", 1.0)));
  c = mergeCentroid(c, {{"b", 1}}, 1, 40);
  EXPECT_THAT(c, ElementsAre(Pair("a", DoubleNear(std::sqrt(0.5), 1e-12)),
                             Pair("b", DoubleNear(std::sqrt(0.5), 1e-12))));
  EXPECT_EQ(mergeCentroid(c, {}, 5, 40), c);
  // A third vector weighs a third; the result keeps k keys.
  c = mergeCentroid(c, {{"c", 1}}, 2, 2);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_NEAR(Length(c), 1, 1e-12);
}

TEST(SparseVectorTest, EWMAPrototype) {
  SparseVector proto{{"a", 1}};
  EXPECT_THAT(updateEWMAProto(proto, {{"b", 1}}, 1, 0.24), ElementsAre(Pair("b", 1.0)));
  // At n = 2 the rate 1/2 beats gamma 0.24, so old and new share evenly.
  EXPECT_THAT(updateEWMAProto(proto, {{"b", 1}}, 2, 0.24),
              ElementsAre(Pair("a", 0.5), Pair("b", 0.5)));
  EXPECT_EQ(updateEWMAProto(proto, {}, 5, 0.24), proto);
  EXPECT_THAT(updateEWMAProto({}, {{"b", 1}}, 7, 0.24), ElementsAre(Pair("b", 1.0)));

  // 0.0125 decays to 0.0095 at rate 0.24 and is dropped, unless the new vector carries it.
  SparseVector small{{"a", 0.0125}, {"k", 1}};
  EXPECT_THAT(updateEWMAProto(small, {{"b", 1}}, 10, 0.24),
              ElementsAre(Pair("b", DoubleNear(0.24, 1e-12)), Pair("k", DoubleNear(0.76, 1e-12))));
  // "a" ends at 0.24 rather than 0.2495: the decayed 0.0095 is gone before the new share is added.
  EXPECT_THAT(updateEWMAProto(small, {{"a", 1}}, 10, 0.24),
              ElementsAre(Pair("a", DoubleNear(0.24, 1e-12)), Pair("k", DoubleNear(0.76, 1e-12))));

  SparseVector wide, fresh;
  // The 90 old keys decay to 0.76 and the 20 new ones enter at 0.5 * 0.24 = 0.12, making 110 keys.
  // The cap of 96 keeps all the old ones and six new ones, n100 to n105, as ties go by key.
  // Starting at 100 gives every number three digits, so byte order matches numeric order.
  for (int i = 0; i < 90; ++i) wide["w" + std::to_string(100 + i)] = 1;
  for (int i = 0; i < 20; ++i) fresh["n" + std::to_string(100 + i)] = 0.5;
  SparseVector capped = updateEWMAProto(wide, fresh, 10, 0.24);
  EXPECT_EQ(capped.size(), 96u);
  EXPECT_TRUE(capped.count("w100") && !capped.count("n114") && capped.count("n105"));
}

TEST(SparseVectorTest, MaskedCosine) {
  SparseVector core{{"out:x", 3}, {"step:y", 1.5}};
  SparseVector in{{"in:a", 0.8}};
  EXPECT_NEAR(maskedCosineSim(core, {}, core, {}), 1, 1e-12);
  EXPECT_NEAR(maskedCosineSim(core, in, core, {}), 1, 1e-12);  // one side lacks an input part
  EXPECT_NEAR(maskedCosineSim(core, in, core, in), 1, 1e-12);
  // Inputs present on both sides but unlike each other lengthen both norms without adding to the
  // dot product: 11.25 / 11.89, about 0.946.
  EXPECT_LT(maskedCosineSim(core, in, core, {{"in:b", 0.8}}), 1);
  // A missing core part gives 0 even when the input parts are identical.
  EXPECT_EQ(maskedCosineSim({}, in, core, in), 0);
  EXPECT_EQ(maskedCosineSim(core, in, {}, in), 0);
}

TEST(EpisodeVectorsTest, FeaturesByShape) {
  const double out = 3, step = 1.5, ftype = 1.2, win = 0.8, cal = 2.8, text = 2.2;
  SparseVector tv{{"budget", 0.6}, {"review", 0.8}};

  EpisodeRef plain = MakeEpisode(1, Day(0));
  // The two "id" facts must yield one key, and the fact with an empty type none.
  plain->ep.Facts = {{"person", "a@b"}, {"id", "X-1"}, {"", "x"}, {"id", "Y-2"}};
  auto input = Ev("in1", "email_in", "email_in:external+plain", Day(0));
  std::const_pointer_cast<NormalizedEvent>(input)->IsExternal = true;
  plain->ep.Input = input;
  auto [c1, i1] =
      buildEpisodeVectors(tv, {"visit:a", "visit:b"}, out, step, ftype, win, cal, text, *plain);
  // ElementsAre also checks the order, so this verifies that the core vector comes out sorted
  // although its keys are gathered in another order.
  EXPECT_THAT(c1,
              ElementsAre(Pair("ftype:id", ftype), Pair("ftype:person", ftype),
                          Pair("out:email_out:internal+pdf", out), Pair("step:visit:a", step),
                          Pair("step:visit:b", step), Pair("txt:budget", DoubleNear(1.32, 1e-12)),
                          Pair("txt:review", DoubleNear(1.76, 1e-12))));
  EXPECT_THAT(i1, ElementsAre(Pair("in:email_in:external+plain", win),
                              Pair("in_aud:external", DoubleNear(0.32, 1e-12))));

  EpisodeRef orphan = MakeEpisode(2, Day(0), "email_in", "email_in:internal+plain");
  orphan->ep.IsOrphanInput = true;
  orphan->ep.Input = Ev("in2", "email_in", "email_in:internal+plain", Day(0));
  auto [c2, i2] = buildEpisodeVectors({}, {"visit:a"}, out, step, ftype, win, cal, text, *orphan);
  // The first step names an orphan's output; without steps, as in the next call, the anchor's
  // template does. The input is set in both cases, yet the input vector stays empty.
  EXPECT_TRUE(c2.count("out:orphan:visit:a"));
  EXPECT_THAT(i2, IsEmpty());
  auto [c3, i3] = buildEpisodeVectors({}, {}, out, step, ftype, win, cal, text, *orphan);
  EXPECT_TRUE(c3.count("out:orphan:email_in:internal+plain"));

  EpisodeRef follow = MakeEpisode(3, Day(0));
  // A modifiable copy that the episode shares, so the later changes to Meta and IsExternal reach
  // the episode without assigning Calendar again.
  auto meeting =
      std::make_shared<NormalizedEvent>(*Ev("c1", "calendar", "calendar:internal:WEEKLY", Day(0)));
  meeting->Meta["series_id"] = "s-9";
  follow->ep.Calendar = meeting;
  follow->ep.CalendarLink = "follow_up";
  auto [c4, i4] = buildEpisodeVectors({}, {}, out, step, ftype, win, cal, text, *follow);
  EXPECT_THAT(c4, ElementsAre(Pair("cal:follow_up:calendar:internal:WEEKLY", cal),
                              Pair("cal_series:s-9", cal), Pair("out:cal_followup:internal", out)));
  EXPECT_THAT(i4, IsEmpty());

  follow->ep.CalendarLink = "prep";
  auto [c5, i5] = buildEpisodeVectors({}, {}, out, step, ftype, win, cal, text, *follow);
  EXPECT_TRUE(c5.count("out:cal_prep:s-9"));
  // Without a series id the preparation key falls back to the audience, and the "cal_series:" key
  // disappears.
  meeting->Meta.clear();
  meeting->IsExternal = true;
  auto [c6, i6] = buildEpisodeVectors({}, {}, out, step, ftype, win, cal, text, *follow);
  EXPECT_TRUE(c6.count("out:cal_prep:external"));
  EXPECT_FALSE(c6.count("cal_series:s-9"));
}

TEST(CadenceTest, Buckets) {
  core::Time epoch{};
  EXPECT_EQ(dayBucket(epoch), 0);
  // One nanosecond before the epoch belongs to day -1; truncating division would give 0.
  EXPECT_EQ(dayBucket(epoch - std::chrono::nanoseconds(1)), -1);
  EXPECT_EQ(hourBucket(epoch - hours(1)), -1);
  EXPECT_EQ(hourBucket(epoch + hours(25) + minutes(59)), 25);
  EXPECT_EQ(dayBucket(epoch + hours(47)), 1);
}

TEST(CadenceTest, DaysSpanAndBurst) {
  EXPECT_EQ(distinctDayCount({}), 0);
  // Origin() is 22:13 UTC, so two hours later is the next day.
  EXPECT_EQ(distinctDayCount({Hour(0), Hour(1), Hour(2), Day(3)}), 3);
  EXPECT_EQ(spanDays({Hour(0)}), 0);
  EXPECT_DOUBLE_EQ(spanDays({Hour(0), Hour(36)}), 1.5);
  // Times in the wrong order give 0, not a negative span.
  EXPECT_EQ(spanDays({Hour(5), Hour(0)}), 0);

  EXPECT_EQ(max4DayBurstFrac({}), 0);
  // Days 0, 1 and 4 fall within four days of the first, bounds included: 3 of 4.
  EXPECT_DOUBLE_EQ(max4DayBurstFrac({Day(0), Day(1), Day(4), Day(10)}), 0.75);
  EXPECT_DOUBLE_EQ(max4DayBurstFrac({Day(0), Day(1), Day(2), Day(3), Day(12)}), 0.8);
  EXPECT_DOUBLE_EQ(max4DayBurstFrac({Day(0), Day(5), Day(10)}), 1.0 / 3);
}

TEST(CadenceTest, RollingWindow) {
  std::vector<core::Time> t{Day(0), Day(0.01), Day(1), Day(2), Day(10), Day(11)};
  EXPECT_EQ(maxInRollingWindow({}, hours(1)), std::make_pair(int64_t{0}, int64_t{0}));
  // A window of zero length is expected to cover the whole list.
  EXPECT_EQ(maxInRollingWindow(t, hours(0)), std::make_pair(int64_t{6}, distinctDayCount(t)));
  // Day 0 to day 2 is exactly 48 hours and still counts as one window. Its four times fall on
  // three days, since Day(0) and Day(0.01) share a date.
  EXPECT_EQ(maxInRollingWindow(t, hours(48)), std::make_pair(int64_t{4}, int64_t{3}));
  EXPECT_EQ(maxInRollingWindow(t, hours(24 * 11)), std::make_pair(int64_t{6}, int64_t{5}));
}

TEST(CadenceTest, MedianCadence) {
  const auto day = hours(24);
  // The gaps are 1 and 9 days; with an even count the median is their mean, 5.
  EXPECT_EQ(medianCadence({Day(0), Day(1), Day(10)}, ""), 5 * day);
  EXPECT_EQ(medianCadence({Hour(0), Hour(1)}, ""), 2 * day);
  // The rule's 14 days win over the measured gap of 3.
  EXPECT_EQ(medianCadence({Day(0), Day(3)}, "BIWEEKLY"), 14 * day);
  EXPECT_EQ(medianCadence({Day(0)}, "WEEKLY"), 7 * day);
  EXPECT_EQ(medianCadence({Day(0)}, "MONTHLY"), 30 * day);
  EXPECT_EQ(medianCadence({}, "QUARTERLY"), 90 * day);
  EXPECT_EQ(medianCadence({Day(0)}, "DAILY"), 30 * day);
  // Equal times leave no positive gap, so the minimum of 2 days is expected.
  EXPECT_EQ(medianCadence({Day(1), Day(1)}, ""), 2 * day);
  // An even count averages the middle gaps in whole nanoseconds.
  EXPECT_EQ(medianCadence({Day(0), Day(3), Day(7), Day(12), Day(19)}, ""), 4.5 * day);
}

TEST(CadenceTest, RecurrenceScore) {
  EXPECT_NEAR(recurrenceScore(3, 10, 3.5), 0.5946, 1e-4);
  EXPECT_EQ(recurrenceScore(3, 10, 0), 0);
  EXPECT_EQ(recurrenceScore(0, 10, 3.5), 0);
  EXPECT_EQ(recurrenceScore(3, -1, 3.5), 0);
}

TEST(FactLinkTest, Scores) {
  LinkingPolicy l = DefaultPolicy().Link;
  std::vector<Fact> f{{"thread", "t"}, {"id", "A-1"}, {"person", "p"},     {"org", "o"},
                      {"file", "f"},   {"repo", "r"}, {"cal_series", "s"}, {"other", "x"}};
  // At gap 0 nothing has decayed; the terms follow the order of the facts, and "other" adds
  // nothing.
  EXPECT_DOUBLE_EQ(factLinkScore(f, hours(0), l), 6 + 4.5 + 2 + 1 + 2 + 2 + 5);
  EXPECT_EQ(factLinkScore(f, -std::chrono::nanoseconds(1), l), 0);
  EXPECT_EQ(factLinkScore({}, hours(1), l), 0);
  // After 30 decay periods a person fact has all but vanished, while the thread fact below keeps
  // half of its 6.
  EXPECT_NEAR(factLinkScore({{"person", "p"}}, hours(36 * 30), l), 0, 1e-12);
  EXPECT_NEAR(factLinkScore({{"thread", "t"}}, hours(36 * 30), l), 3, 1e-12);
  // Facts of the same type add up: two ids after one decay period of 36 hours.
  EXPECT_NEAR(factLinkScore({{"id", "A"}, {"id", "B"}}, hours(36), l),
              2 * 4.5 * (0.5 + 0.5 * std::exp(-1.0)), 1e-12);
  l.FactDecayHours = 0;  // floored at half an hour
  EXPECT_NEAR(factLinkScore({{"person", "p"}}, minutes(30), l), 2 * std::exp(-1.0), 1e-12);
}

// In the last truncation case the euro sign does not fit within 96 bytes, and the space left
// before it is expected to go as well, which leaves 94 bytes.
TEST(TitleHintTest, Cleaning) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"  ", ""},
      {"Re: Fwd: Quarterly report ABCD-1234", "Quarterly report {id}"},
      {"RE:FW: re: status", "status"},
      {"Checksum SHA1234 for INV_20455", "Checksum SHA1234 for {id}"},
      {"Upload 550e8400-e29b-41d4-a716-446655440000 done", "Upload {id} done"},
      {"Score: 3", "Score: 3"},
      {std::string(200, 'x'), std::string(96, 'x')},
      // A character that would straddle the cut is left out whole.
      {std::string(95, 'a') + "\xC3\xA9" + "z", std::string(95, 'a')},
      {std::string(94, 'a') + " \xE2\x82\xAC", std::string(94, 'a')},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    std::string got = cleanTitleHint(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), 96u);
    EXPECT_TRUE(core::ValidUTF8(got));
  }
}

}  // namespace
}  // namespace tessaron::discovery

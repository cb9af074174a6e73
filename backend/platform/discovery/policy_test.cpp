/*
 * Checks the default policy, the exact text of validation errors, the duration accessors and the
 * JSON form. The tests mostly start from a fresh DefaultPolicy(), which validates, and change a
 * few fields, so that a reported error comes from those changes. Validation reports the first
 * failure, and several cases break two rules at once to pin the order of the checks. The JSON test
 * reads a written policy back, then feeds partial and wrong documents into a zeroed one.
 */
#include "backend/platform/discovery/policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/json.h"

namespace tessaron::discovery {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// An empty result means that Validate accepted the policy, so comparing with "" is the check for
// validity.
std::string Message(const Policy& p) {
  core::Error err = Validate(p);
  return err ? err.text() : "";
}

TEST(PolicyTest, DefaultIsValidAndIndependent) {
  Policy p = DefaultPolicy();
  EXPECT_EQ(Message(p), "");
  EXPECT_EQ(p.PolicyID, "hybrid-tfae-v2");
  EXPECT_EQ(p.Version, "2.0.0");
  // DefaultPolicy() must hand out an independent copy: the 99 written here may not show in the
  // next call.
  p.Link.WThread = 99;
  EXPECT_EQ(DefaultPolicy().Link.WThread, 6.0);
}

TEST(PolicyTest, ValidationMessages) {
  struct Case {
    const char* name;
    void (*change)(Policy&);
    const char* want;
  } cases[] = {
      {"all zero", [](Policy& p) { p = Policy{}; },
       "discovery policy: link.max_df_ratio=0 out of [0.01, 0.5]"},
      {"NaN", [](Policy& p) { p.Link.WThread = std::nan(""); },
       "discovery policy: link.w_thread=NaN out of [0.5, 20]"},
      {"infinity",
       [](Policy& p) { p.Link.FactDecayHours = std::numeric_limits<double>::infinity(); },
       "discovery policy: link.fact_decay_hours=+Inf out of [0.5, 336]"},
      {"exponent", [](Policy& p) { p.Link.ShortWindowMinutes = 2e6; },
       "discovery policy: link.short_window_minutes=2e+06 out of [2, 90]"},
      {"small exponent", [](Policy& p) { p.Link.PlainSubjCohesionThresh = -0.00001; },
       "discovery policy: link.plain_subj_cohesion_thresh=-1e-05 out of [0, 0.85]"},
      {"first of two",
       [](Policy& p) {
         // Both values are out of range, yet only the link one is reported, as that section is
         // checked first.
         p.Link.WID = 0.4;
         p.Stream.EWMAGamma = 0.9;
       },
       "discovery policy: link.w_id=0.4 out of [0.5, 20]"},
      {"integer before later section",
       [](Policy& p) {
         p.Link.MaxFactStubs = 1;
         p.Onboard.TopK = 0;
       },
       "discovery policy: link.max_fact_stubs=1 out of [2, 64]"},
      {"min plain tokens", [](Policy& p) { p.Link.MinPlainTokens = 26; },
       "discovery policy: link.min_plain_tokens=26 out of [2, 25]"},
      {"onboard fraction", [](Policy& p) { p.Onboard.Max4DayBurstFrac = 1.5; },
       "discovery policy: onboard.max_4d_burst_frac=1.5 out of [0.4, 1]"},
      {"top_k before min_episodes",
       [](Policy& p) {
         // Assigned in the opposite order to the checks, so the expected message depends on
         // Validate alone.
         p.Onboard.MinEpisodes = 0;
         p.Onboard.TopK = 21;
       },
       "discovery policy: onboard.top_k=21 out of [1, 20]"},
      {"min_episodes", [](Policy& p) { p.Onboard.MinEpisodes = 11; },
       "discovery policy: onboard.min_episodes=11 out of [1, 10]"},
      {"stream fraction", [](Policy& p) { p.Stream.OrphanFlushHours = 0.25; },
       "discovery policy: stream.orphan_flush_hours=0.25 out of [0.5, 48]"},
      {"ordering", [](Policy& p) { p.Stream.RetireCadenceMult = 3.0; },
       "discovery policy: stream.retire_cadence_mult (3) < dormancy_cadence_mult (3.2)"},
      {"ordering before min_episodes_active",
       [](Policy& p) {
         // The rule between the two multiples comes before the range of min_episodes_active, so 3
         // < 3.2 is what gets named.
         p.Stream.RetireCadenceMult = 3.0;
         p.Stream.MinEpisodesActive = 1;
       },
       "discovery policy: stream.retire_cadence_mult (3) < dormancy_cadence_mult (3.2)"},
      {"min_episodes_active", [](Policy& p) { p.Stream.MinEpisodesActive = 21; },
       "discovery policy: stream.min_episodes_active=21 out of [2, 20]"},
  };
  for (const Case& c : cases) {
    Policy p = DefaultPolicy();
    c.change(p);
    EXPECT_EQ(Message(p), c.want) << c.name;
  }
}

TEST(PolicyTest, ValuesOnTheBoundsAndUnboundedKnobsPass) {
  Policy p = DefaultPolicy();
  // The ranges include their ends: 0.5 is the top of [0.01, 0.5] and 0 the bottom of [0, 0.85].
  p.Link.MaxDFRatio = 0.5;
  p.Link.PlainSubjCohesionThresh = 0;
  p.Stream.ActiveWindowDays = 30;
  p.Onboard.TopK = 1;
  p.Stream.RetireCadenceMult = 3.2;  // equal to the dormancy multiple
  // These four fields have no range check: a negative weight, NaN, zero and an empty id pass.
  p.Link.WPerson = -1;
  p.Link.MinFactLinkScore = std::nan("");
  p.Onboard.MaxRecentEvents = 0;
  p.PolicyID = "";
  EXPECT_EQ(Message(p), "");
  p.Stream.ActiveWindowDays = 365;
  p.Onboard.TopK = 20;
  EXPECT_EQ(Message(p), "");
}

TEST(PolicyTest, WindowAccessors) {
  LinkingPolicy l = DefaultPolicy().Link;
  EXPECT_EQ(l.ShortWindow(), minutes(20));
  EXPECT_EQ(l.LongWindow(), hours(24 * 14));
  EXPECT_EQ(l.CoalesceWindow(), minutes(15));
  EXPECT_EQ(l.CalPrepWindow(), hours(4) + minutes(30));
  EXPECT_EQ(l.CalFollowUpWindow(), hours(4) + minutes(30));
  // Fractions survive the conversion: half a day is 12 hours and 0.25 hours is 15 minutes.
  l.LongWindowDays = 0.5;
  l.CalPrepHours = 0.25;
  EXPECT_EQ(l.LongWindow(), hours(12));
  EXPECT_EQ(l.CalPrepWindow(), minutes(15));
  l.ShortWindowMinutes = 1.0000000001;  // the fraction of a nanosecond is cut
  EXPECT_EQ(l.ShortWindow().count(), 60'000'000'006);
  // Casting NaN or an out-of-range double to an integer is undefined in C++, so the accessors must
  // give 0 and the largest count instead.
  l.CoalesceMinutes = std::nan("");
  l.CalFollowUpHours = 1e300;
  EXPECT_EQ(l.CoalesceWindow().count(), 0);
  EXPECT_EQ(l.CalFollowUpWindow().count(), std::numeric_limits<int64_t>::max());
}

TEST(PolicyTest, JsonRoundTrip) {
  Policy p = DefaultPolicy();
  std::string text = core::WriteJsonOrNull(ToJson(p));
  EXPECT_EQ(text.substr(0, 80),
            R"({"policy_id":"hybrid-tfae-v2","version":"2.0.0","link":{"max_df_ratio":0.15,"max)");
  auto j = core::ParseJson(text);
  ASSERT_TRUE(j.ok());
  Policy back;
  ASSERT_TRUE(FromJson(j.value(), &back, {.strict = true}).ok());
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(back)), text);

  // Missing keys keep what the target holds; a wrong kind or an unknown key is named.
  Policy zero;
  j = core::ParseJson(R"({"link":{"w_thread":7}})");
  ASSERT_TRUE(FromJson(j.value(), &zero).ok());
  EXPECT_EQ(zero.Link.WThread, 7);
  // The partial document set w_thread alone, so validation still meets the zero max_df_ratio;
  // reading fills in no defaults.
  EXPECT_EQ(Message(zero), "discovery policy: link.max_df_ratio=0 out of [0.01, 0.5]");
  // top_k takes an integer, so 2.5 is a type error and is not rounded.
  j = core::ParseJson(R"({"onboard":{"top_k":2.5}})");
  core::Error err = FromJson(j.value(), &zero);
  EXPECT_TRUE(core::Is(err, core::ErrJsonType));
  EXPECT_NE(err.text().find("top_k"), std::string::npos) << err.text();
  // The same unknown key passes by default and fails only in strict mode.
  j = core::ParseJson(R"({"stream":{"ewma":0.2}})");
  EXPECT_TRUE(FromJson(j.value(), &zero).ok());
  EXPECT_TRUE(core::Is(FromJson(j.value(), &zero, {.strict = true}), core::ErrJsonUnknownField));
}

}  // namespace
}  // namespace tessaron::discovery

/*
 * Checks the retry delays, the classification of failures, the error texts and the freshness
 * report. The functions under test take the time and the random draw as arguments, so fixed inputs
 * give exact results without a scheduler, a sink or any waiting. Backoff and classification run
 * through tables of cases, while progress and snapshots use watermarks built by hand. The JSON
 * comparisons also pin down key order and which keys are left out.
 */
#include <gtest/gtest.h>

#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DelaysByAttemptJitterAndRetryAfter) {
  // A base of 2s, a maximum of 900s and a quarter of jitter, the same delays that unset fields
  // fall back to.
  const BackoffConfig defaults{2s, 900s, 0.25};
  struct Case {
    int64_t attempt;
    Duration retryAfter;
    BackoffConfig config;
    double r;
    Duration want;
  };
  // Attempt 9 is 2s times 256, or 512s; attempt 10 would be 1024s and is cut to 900s. The cut
  // comes before the jitter, so r = 0 then gives 675s, while r = 1 is cut to 900s again. In the
  // last row a quarter of the 64-bit range times 2^20 cannot be represented, so the maximum is
  // used.
  const Case cases[] = {
      // r = 0.5 is the unjittered delay.
      {1, 0s, defaults, 0.5, 2s},
      {2, 0s, defaults, 0.5, 4s},
      {3, 0s, defaults, 0.5, 8s},
      {4, 0s, defaults, 0.5, 16s},
      {5, 0s, defaults, 0.5, 32s},
      {9, 0s, defaults, 0.5, 512s},
      {10, 0s, defaults, 0.5, 900s},
      {1000, 0s, defaults, 0.5, 900s},
      {0, 0s, defaults, 0.5, 2s},
      {-3, 0s, defaults, 0.5, 2s},
      // r = 0 gives three quarters, r = 1 five quarters, within [base/2, max].
      {1, 0s, defaults, 0.0, 1500ms},
      {5, 0s, defaults, 0.0, 24s},
      {1, 0s, defaults, 1.0, 2500ms},
      {5, 0s, defaults, 1.0, 40s},
      {10, 0s, defaults, 1.0, 900s},
      {10, 0s, defaults, 0.0, 675s},
      {1, 0s, defaults, -2.0, 1500ms},
      {1, 0s, defaults, 7.0, 2500ms},
      // The retry-after raises the delay, capped at an hour.
      {1, 10s, defaults, 0.5, 10s},
      {1, 2h, defaults, 0.5, 1h},
      {10, 10s, defaults, 0.5, 900s},
      // The jitter ratio is clamped to [0, 0.5].
      {1, 0s, {2s, 900s, 0.8}, 0.0, 1s},
      {1, 0s, {2s, 900s, 0.8}, 1.0, 3s},
      {1, 0s, {2s, 900s, -0.1}, 0.0, 2s},
      // Unset delays take the defaults; a maximum below the base is the base.
      {3, 0s, {0s, 0s, 0}, 0.0, 8s},
      {3, 0s, {10s, 5s, 0}, 0.0, 10s},
      // An exponent that overflows takes the maximum.
      {21, 0s, {Duration(INT64_MAX / 4), Duration(INT64_MAX), 0}, 0.5, Duration(INT64_MAX)},
  };
  for (const Case& c : cases) {
    // The exact comparison works because the chosen ratios and draws give factors that a double
    // holds exactly or, for the out-of-range inputs, are clamped to such values.
    EXPECT_EQ(ComputeBackoff(c.attempt, c.retryAfter, c.config, c.r), c.want)
        << "attempt " << c.attempt << " r " << c.r << " ratio " << c.config.JitterRatio;
  }
}

// The wrapped rows check that a detail is found beneath an annotation or another error, and not
// only at the top.
TEST(Backoff, ClassifiesFailures) {
  // Also used as the cause inside the transient errors, to show that an ordinary cause does not
  // change their class.
  const core::Error plain = core::Error::New("boom");
  struct Case {
    const char* name;
    core::Error err;
    const char* status;
    Duration retryAfter;
    const char* message;
  };
  // In the nested row the inner rate limit supplies both the status and the 7s, and the outer 503
  // with its 5s is ignored. A transient 429 keeps the backing-off message even with a 4s delay, as
  // only a real RateLimitError gets the Retry-After wording.
  const Case cases[] = {
      {"none", core::Error(), kStatusSynced, 0s, ""},
      {"rate limit with retry-after", AsError(RateLimitError{429, 30s, ""}), kStatusRateLimited,
       30s, "Provider rate limit reached; honoring Retry-After."},
      {"wrapped rate limit", core::Annotate("fetch", AsError(RateLimitError{429, 0s, ""})),
       kStatusRateLimited, 0s, "Provider rate limit reached; backing off."},
      {"rate limit inside a transient error",
       AsError(TransientError{503, 5s, "", AsError(RateLimitError{429, 7s, ""})}),
       kStatusRateLimited, 7s, "Provider rate limit reached; honoring Retry-After."},
      {"transient 429", AsError(TransientError{429, 4s, "", plain}), kStatusRateLimited, 4s,
       "Provider rate limit reached; backing off."},
      {"transient 503", core::Annotate("page", AsError(TransientError{503, 3s, "", plain})),
       kStatusError, 3s, "Temporary provider sync failure; retrying with backoff."},
      {"anything else", plain, kStatusError, 0s, "Source sync paused pending retry."},
  };
  for (const Case& c : cases) {
    FetchErrorClass got = classifyFetchError(c.err);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.retryAfter, c.retryAfter) << c.name;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

TEST(Backoff, ErrorTexts) {
  EXPECT_EQ(RateLimitError({429, 90s, ""}).Error(), "rate limited (status 429, retry after 1m30s)");
  EXPECT_EQ(RateLimitError({429, 90s, "slow down"}).Error(), "slow down");
  // With no message the cause's text is used and the 502 does not appear; the next case has no
  // cause, so the status is all that is left.
  EXPECT_EQ(TransientError({502, 0s, "", core::Error::New("reset")}).Error(), "reset");
  EXPECT_EQ(TransientError({502, 0s, "", core::Error()}).Error(),
            "transient provider error (status 502)");
  core::Error cause = core::Error::New("cause");
  // The message replaces the cause in the text, yet the cause must still be found by identity.
  core::Error wrapped = AsError(TransientError{0, 0s, "index sink upsert failed", cause});
  EXPECT_EQ(wrapped.text(), "index sink upsert failed");
  EXPECT_TRUE(core::Is(wrapped, cause));
}

// Sets just what the report needs to list and count a source; the other fields keep their
// defaults, which the JSON check at the end relies on.
SourceWatermark withStatus(const std::string& id, const char* status) {
  SourceWatermark w;
  w.SourceID = id;
  w.Provider = "gmail";
  w.Status = status;
  return w;
}

TEST(Freshness, ProgressAndSnapshot) {
  core::Time now = core::FromUnixSeconds(1'800'000'000);
  SourceWatermark w;
  // Nothing indexed yet: the oldest date is still zero, which gives 0 before any span is computed.
  EXPECT_EQ(computeBackfillProgress(w, now), 0);
  // The complete flag is tested first, so it gives 100 even though no dates are set.
  w.Backfill.BackfillComplete = true;
  EXPECT_EQ(computeBackfillProgress(w, now), 100);
  w.Backfill.BackfillComplete = false;
  w.Backfill.BackfillDepthYears = 2;
  w.Backfill.NewestIndexedAt = now;
  // Both years here have 365 days, so the share is 365 of 730.
  w.Backfill.OldestIndexedAt = yearsBefore(now, 1);
  EXPECT_NEAR(computeBackfillProgress(w, now), 50, 0.1);
  // The span is covered exactly, but without the complete flag the result is held at 99.9.
  w.Backfill.OldestIndexedAt = yearsBefore(now, 2);
  EXPECT_EQ(computeBackfillProgress(w, now), 99.9);
  w.Backfill.OldestIndexedAt = now + 1h;  // newer than the anchor
  EXPECT_EQ(computeBackfillProgress(w, now), 0);

  // There is no 29 February in 2023, so the date rolls forward to 1 March and not back to 28
  // February.
  EXPECT_EQ(core::FormatRFC3339(yearsBefore(*core::ParseRFC3339("2024-02-29T10:00:00Z"), 1)),
            "2023-03-01T10:00:00Z");

  // An empty map still gives a present list, written as [], whereas the default snapshot further
  // down has none and is written as null.
  FreshnessSnapshot empty = buildFreshnessSnapshot({}, now);
  ASSERT_TRUE(empty.Sources.has_value());
  EXPECT_TRUE(empty.Sources->empty());
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(empty)),
            R"({"generated_at":"2027-01-15T08:00:00Z","sources":[],"active_live_count":0,)"
            R"("backfilling":0,"rate_limited":0,"errored":0,"paused":0})");
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(FreshnessSnapshot{})),
            R"({"generated_at":"0001-01-01T00:00:00Z","sources":null,"active_live_count":0,)"
            R"("backfilling":0,"rate_limited":0,"errored":0,"paused":0})");

  // Filled out of order on purpose: the map sorts the ids to b, e, p, r, s, so index 0 below is
  // "b" and index 4 is "s".
  WatermarkMap all;
  all["e"] = withStatus("e", kStatusError);
  all["b"] = withStatus("b", kStatusBackfilling);
  all["s"] = withStatus("s", kStatusSynced);
  all["r"] = withStatus("r", kStatusRateLimited);
  all["p"] = withStatus("p", kStatusPaused);
  all["s"].Live.LastSyncAt = now;
  all["s"].LastError = "x";
  FreshnessSnapshot snap = buildFreshnessSnapshot(all, now);
  // Two, because the backfilling source counts as live next to the synced one.
  EXPECT_EQ(snap.ActiveLiveCount, 2);
  EXPECT_EQ(snap.Backfilling, 1);
  EXPECT_EQ(snap.RateLimited, 1);
  EXPECT_EQ(snap.Errored, 1);
  EXPECT_EQ(snap.Paused, 1);
  ASSERT_EQ(snap.Sources->size(), 5u);
  EXPECT_EQ((*snap.Sources)[0].SourceID, "b");
  // Dates that were never set, such as next_retry_at, are missing from the text, while updated_at
  // is not optional and prints the zero time. The last error is copied whatever the status, so "x"
  // appears on a synced source.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson((*snap.Sources)[4])),
            R"({"source_id":"s","provider":"gmail","status":"synced","live_cursor":"",)"
            R"("backfill_cursor":"","live_delta_count":0,"total_docs":0,"total_attachments":0,)"
            R"("superseded_count":0,"tombstone_count":0,"filtered_count":0,)"
            R"("backfill_complete":false,"backfill_depth_years":0,"backfill_progress_pct":0,)"
            R"("last_live_sync_at":"2027-01-15T08:00:00Z","consecutive_errors":0,)"
            R"("last_error":"x","updated_at":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tessaron::localingest

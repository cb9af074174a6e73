// How a failed fetch is shown and retried, and the freshness report built from the watermarks.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {

using namespace std::chrono_literals;

// An explicit message wins; the status and delay are formatted only when it is empty.
std::string RateLimitError::Error() const {
  if (!Message.empty()) return Message;
  return core::Format("rate limited (status %d, retry after %s)", StatusCode,
                      core::FormatDuration(RetryAfter));
}

// Falls back from the message to the cause's text, and to the status code only when both are
// missing.
std::string TransientError::Error() const {
  if (!Message.empty()) return Message;
  if (Err) return Err.text();
  return core::Format("transient provider error (status %d)", StatusCode);
}

core::Error AsError(RateLimitError e) {
  // The text is taken before e is moved into the detail, because the order in which call arguments
  // are evaluated is not fixed.
  std::string text = e.Error();
  return core::Error::WithDetail(std::move(text), std::move(e));
}

core::Error AsError(TransientError e) {
  std::string text = e.Error();
  // The cause is copied out first since e is moved in the same call; passing it on lets core::Is
  // find it through the wrapper.
  core::Error cause = e.Err;
  return core::Error::WithDetail(std::move(text), std::move(e), std::move(cause));
}

// The rate limit is looked for first, so one nested in a transient error decides the class: a 503
// with 5s around a 429 with 7s gives the rate-limited status and 7s.
FetchErrorClass classifyFetchError(const core::Error& err) {
  if (!err) return {kStatusSynced, 0s, ""};
  if (const RateLimitError* rl = core::As<RateLimitError>(err)) {
    return {kStatusRateLimited, rl->RetryAfter,
            rl->RetryAfter > 0s ? "Provider rate limit reached; honoring Retry-After."
                                : "Provider rate limit reached; backing off."};
  }
  if (const TransientError* te = core::As<TransientError>(err)) {
    if (te->StatusCode == 429) {
      return {kStatusRateLimited, te->RetryAfter, "Provider rate limit reached; backing off."};
    }
    return {kStatusError, te->RetryAfter,
            "Temporary provider sync failure; retrying with backoff."};
  }
  // A zero delay means the provider gave no wait, so the backoff alone sets it.
  return {kStatusError, 0s, "Source sync paused pending retry."};
}

// Doubles the base per attempt up to the maximum, applies jitter, then raises the result to the
// retry-after. With base 2s and ratio 0.25, attempt 5 gives 32s, and r moves that between 24s and
// 40s. The retry-after comes last so jitter cannot undercut it, and it may exceed the configured
// maximum.
Duration ComputeBackoff(int64_t attempt, Duration retryAfter, const BackoffConfig& config,
                        double r) {
  Duration base = config.BaseDelay > 0s ? config.BaseDelay : Duration(2s);
  Duration max = config.MaxDelay > 0s ? config.MaxDelay : Duration(900s);
  if (max < base) max = base;
  // NaN is replaced first because std::clamp would let it through.
  double ratio = std::clamp(std::isnan(config.JitterRatio) ? 0.0 : config.JitterRatio, 0.0, 0.5);

  // Attempts of zero or below count as the first; the cap keeps the factor at 2^20 or less.
  int64_t exponent = std::min<int64_t>(std::max<int64_t>(attempt, 1) - 1, 20);
  // A product beyond the 64-bit range (or not a number) counts as the overflow it would be.
  auto scaled = [](Duration d, double factor) -> std::optional<Duration> {
    double v = static_cast<double>(d.count()) * factor;
    // The bound lies just below 2^63, since casting a larger double would be undefined. The
    // negated comparisons also reject NaN.
    if (!(v < 9.2e18) || !(v > -9.2e18)) return std::nullopt;
    return Duration(static_cast<int64_t>(v));
  };
  std::optional<Duration> raised = scaled(base, std::ldexp(1.0, static_cast<int>(exponent)));
  Duration delay = raised.value_or(max);
  if (delay <= 0s || delay > max) delay = max;

  if (ratio > 0) {
    double rr = std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 1.0);
    // Maps r from 0..1 to a factor of 1 - ratio to 1 + ratio, so 0.5 changes nothing.
    delay = scaled(delay, 1 + (2 * rr - 1) * ratio).value_or(max);
    if (delay > max) delay = max;
    if (delay < base / 2) delay = base / 2;
  }
  if (retryAfter > 0s) {
    Duration ra = std::min<Duration>(retryAfter, Duration(1h));
    if (delay < ra) delay = ra;
  }
  return delay;
}

// Measures how much of the wanted history, counted back from the newest item, has been indexed:
// one year of a two-year depth gives about 50. Only the complete flag yields 100; a fully covered
// span without it stays at 99.9.
double computeBackfillProgress(const SourceWatermark& w, core::Time now) {
  if (w.Backfill.BackfillComplete) return 100;
  if (w.Backfill.OldestIndexedAt == core::Time{}) return 0;
  core::Time anchor = w.Backfill.NewestIndexedAt != core::Time{} ? w.Backfill.NewestIndexedAt : now;
  int64_t depth = w.Backfill.BackfillDepthYears > 0 ? w.Backfill.BackfillDepthYears : 5;
  auto span = anchor - yearsBefore(anchor, depth);
  auto covered = anchor - w.Backfill.OldestIndexedAt;
  // An oldest item later than the anchor would give a negative share, so it counts as no progress.
  if (span.count() <= 0 || covered.count() <= 0) return 0;
  double pct = static_cast<double>(covered.count()) / static_cast<double>(span.count()) * 100;
  return pct >= 100 ? 99.9 : pct;
}

FreshnessSnapshot buildFreshnessSnapshot(const WatermarkMap& watermarks, core::Time now) {
  FreshnessSnapshot s;
  s.GeneratedAt = now;
  s.Sources.emplace();
  // Turns the zero time into an absent value, so a date that was never set is left out of the
  // JSON.
  auto present = [](core::Time t) -> std::optional<core::Time> {
    if (t == core::Time{}) return std::nullopt;
    return t;
  };
  for (const auto& [id, w] : watermarks) {  // a std::map: ascending ids
    SourceFreshness f;
    f.SourceID = w.SourceID;
    f.Provider = w.Provider;
    f.Status = w.Status;
    f.LiveCursor = w.Live.Position;
    f.BackfillCursor = w.Backfill.Position;
    f.LiveDeltaCount = w.Live.DeltaCount;
    f.TotalDocs = w.Backfill.TotalDocs;
    f.TotalAttachments = w.Backfill.TotalAttachments;
    f.SupersededCount = w.SupersededCount;
    f.TombstoneCount = w.TombstoneCount;
    f.FilteredCount = w.FilteredCount;
    f.OldestIndexedAt = present(w.Backfill.OldestIndexedAt);
    f.NewestIndexedAt = present(w.Backfill.NewestIndexedAt);
    f.BackfillComplete = w.Backfill.BackfillComplete;
    f.BackfillDepthYears = w.Backfill.BackfillDepthYears;
    f.BackfillProgressPct = computeBackfillProgress(w, now);
    f.LastLiveSyncAt = present(w.Live.LastSyncAt);
    f.LastBackfillAt = present(w.Backfill.LastStepAt);
    f.NextRetryAt = present(w.NextRetryAt);
    f.ConsecutiveErrors = w.ConsecutiveErrors;
    f.LastError = w.LastError;
    f.UpdatedAt = w.UpdatedAt;
    if (w.Status == kStatusSynced) {
      ++s.ActiveLiveCount;
    } else if (w.Status == kStatusBackfilling) {
      // A backfilling source counts as live too, so the counters can add up to more than the
      // number of sources.
      ++s.ActiveLiveCount;
      ++s.Backfilling;
    } else if (w.Status == kStatusRateLimited) {
      ++s.RateLimited;
    } else if (w.Status == kStatusError) {
      ++s.Errored;
    } else if (w.Status == kStatusPaused) {
      ++s.Paused;
    }
    s.Sources->push_back(std::move(f));
  }
  return s;
}

}  // namespace tessaron::localingest

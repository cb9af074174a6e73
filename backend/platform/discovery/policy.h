// The discovery policy: every tuning knob of work-pattern discovery in one versioned value.
// `link` governs how events are linked into episodes, `onboard` how the onboarding run picks
// and ranks tasks, `stream` how clusters form and move through their life states.
//
// A policy is a plain value, copied wherever it is passed. `Validate` names the first knob out
// of range; callers then use DefaultPolicy as a whole and never run on the rejected one.
// Everything here is pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/platform/discovery/events.h"
#include "core/error.h"
#include "core/json.h"

namespace tessaron::discovery {

struct LinkingPolicy {
  double MaxDFRatio = 0;
  int64_t MaxFactStubs = 0;
  double WThread = 0;
  double WID = 0;
  double WPerson = 0;
  double WOrg = 0;
  double WFile = 0;
  double WCalSeries = 0;
  double ShortWindowMinutes = 0;
  double LongWindowDays = 0;
  double FactDecayHours = 0;
  double MinFactLinkScore = 0;
  double CoalesceMinutes = 0;
  double CalPrepHours = 0;
  double CalFollowUpHours = 0;
  double AmbientStepFreqCap = 0;
  double WTokOut = 0;
  double WTokStep = 0;
  double WTokFType = 0;
  double WTokIn = 0;
  double WTokCal = 0;
  double WTokText = 0;
  int64_t MinPlainTokens = 0;
  double PlainCohesionThresh = 0;
  double PlainSubjCohesionThresh = 0;

  // The windows as durations, each product computed in double precision and truncated toward
  // zero (a product beyond the range of a duration saturates, NaN gives 0).
  std::chrono::nanoseconds ShortWindow() const;
  std::chrono::nanoseconds LongWindow() const;
  std::chrono::nanoseconds CoalesceWindow() const;
  std::chrono::nanoseconds CalPrepWindow() const;
  std::chrono::nanoseconds CalFollowUpWindow() const;
};

struct OnboardPolicy {
  int64_t MaxRecentEvents = 0;
  double ClusterSimThresh = 0;
  double StepSupportMin = 0;
  double StepLiftMin = 0;
  double StepLCBZ = 0;
  int64_t MinEpisodes = 0;
  int64_t TopK = 0;
  double MinOnboardScore = 0;
  double RecencyTauDays = 0;
  double MinSpanDaysNoVar = 0;
  double Max4DayBurstFrac = 0;
  bool AllowRRuleSingle = false;
  bool EnableOrphanInput = false;
  int64_t OrphanMinEpisodes = 0;
};

struct StreamPolicy {
  double ClusterSimThresh = 0;
  double AttDriftSimThresh = 0;
  double EWMAGamma = 0;
  double StepSupportMin = 0;
  double StepLiftMin = 0;
  double StepLCBZ = 0;
  int64_t MinEpisodesActive = 0;
  int64_t MinDistinctDays = 0;
  double MinSpanDays = 0;
  double Max4DayBurstFrac = 0;
  double ActiveWindowDays = 0;
  double KappaDays = 0;
  double MinRecurActive = 0;
  double DormancyCadenceMult = 0;
  double RetireCadenceMult = 0;
  double MinDormantDays = 0;
  bool EnableOrphanInput = false;
  double OrphanFlushHours = 0;
  int64_t InFlightTriggerMinEps = 0;
};

// A zero-valued Policy has every knob at 0; DefaultPolicy gives the built-in one.
struct Policy {
  std::string PolicyID;
  std::string Version;
  LinkingPolicy Link;
  OnboardPolicy Onboard;
  StreamPolicy Stream;
};

// A fresh copy of the built-in policy "hybrid-tfae-v2", version "2.0.0".
Policy DefaultPolicy();

// Nothing when every bounded knob is in range; otherwise the error "discovery policy: …" naming
// the first violation in a fixed order. Reads the policy and changes nothing.
core::Error Validate(const Policy& p);

// The JSON form: every key always written, in declaration order.
core::Json ToJson(const Policy& p);
// Reads a policy onto *out (missing keys keep the value *out already has). A value of the wrong
// kind is a core JSON error naming the key; with strict set, unknown keys are refused.
core::Error FromJson(const core::Json& j, Policy* out, JsonDecodeOptions o = {});

}  // namespace tessaron::discovery

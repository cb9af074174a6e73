#include <algorithm>
#include <vector>

#include "core/format.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

constexpr int64_t kMaxOnboardingDurationMs = 3'600'000;

using Set = std::vector<std::string_view>;

const Set kSteps = {
    "intro",         "your_week",        "privacy_hosting", "connect_files", "connect_extension",
    "connect_email", "connect_meetings", "ready_bridge",    "story_ready",   "story_awaiting",
    "story_ask",     "story_dashboard",  "story_files",     "story_share",   "story_quends",
    "story_wrap",    "complete"};
const Set kInputModes = {"enter_prefill", "typed_custom", "question", "action"};
const Set kHostingChoices = {"tessaron_aws", "local_only", "byoc_aws", "unknown"};
const Set kCloudInterests = {"none", "gcp", "azure"};
const Set kPersonalizationModes = {"real_personalized", "abstention_fallback", "practice_example"};
const Set kRoleModes = {"admin", "employee"};

bool in(const Set& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

std::string orDefault(const Set& set, std::string_view v, std::string_view fallback) {
  return std::string(in(set, v) ? v : fallback);
}

// An empty value takes its default; any other must be in the set.
core::Error optionalMember(const Set& set, std::string_view v, std::string_view fallback,
                           std::string_view key, std::string* out) {
  if (v.empty()) {
    *out = std::string(fallback);
    return core::Error();
  }
  if (!in(set, v)) return core::Errorf("invalid onboarding telemetry %s %s", key, core::Quote(v));
  *out = std::string(v);
  return core::Error();
}

}  // namespace

int64_t clampOnboardingDurationMs(int64_t ms) {
  return std::clamp<int64_t>(ms, 0, kMaxOnboardingDurationMs);
}

bool isValidOnboardingSessionHash(std::string_view hash) {
  if (hash.size() != 64) return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

core::Result<OnboardingTelemetry> ValidateOnboardingTelemetry(
    std::string_view step, std::string_view inputMode, std::string_view hostingChoice,
    std::string_view cloudInterest, std::string_view personalizationMode, std::string_view roleMode,
    bool alertsOptedIn, int64_t durationMs, std::string_view sessionHash) {
  OnboardingTelemetry t;
  if (!in(kSteps, step)) {
    return core::Errorf("invalid onboarding telemetry step %s", core::Quote(step));
  }
  t.Step = std::string(step);
  if (!in(kInputModes, inputMode)) {
    return core::Errorf("invalid onboarding telemetry input_mode %s", core::Quote(inputMode));
  }
  t.InputMode = std::string(inputMode);
  if (core::Error err = optionalMember(kHostingChoices, hostingChoice, "unknown", "hosting_choice",
                                       &t.HostingChoice)) {
    return err;
  }
  if (core::Error err = optionalMember(kCloudInterests, cloudInterest, "none", "cloud_interest",
                                       &t.CloudInterest)) {
    return err;
  }
  if (core::Error err =
          optionalMember(kPersonalizationModes, personalizationMode, "practice_example",
                         "personalization_mode", &t.PersonalizationMode)) {
    return err;
  }
  if (core::Error err = optionalMember(kRoleModes, roleMode, "admin", "role_mode", &t.RoleMode)) {
    return err;
  }
  if (!sessionHash.empty() && !isValidOnboardingSessionHash(sessionHash)) {
    return core::Error::New(
        "invalid onboarding telemetry session_hash: must be 64 lowercase hex characters");
  }
  t.DurationMs = clampOnboardingDurationMs(durationMs);
  t.AlertsOptedIn = alertsOptedIn;
  t.SessionHash = std::string(sessionHash);
  return t;
}

OnboardingTelemetry SanitizeOnboardingTelemetry(std::string_view step, std::string_view inputMode,
                                                std::string_view hostingChoice,
                                                std::string_view cloudInterest,
                                                std::string_view personalizationMode,
                                                std::string_view roleMode, bool alertsOptedIn,
                                                int64_t durationMs, std::string_view sessionHash) {
  OnboardingTelemetry t;
  t.Step = orDefault(kSteps, step, "intro");
  t.InputMode = orDefault(kInputModes, inputMode, "enter_prefill");
  t.HostingChoice = orDefault(kHostingChoices, hostingChoice, "unknown");
  t.CloudInterest = orDefault(kCloudInterests, cloudInterest, "none");
  t.PersonalizationMode = orDefault(kPersonalizationModes, personalizationMode, "practice_example");
  t.RoleMode = orDefault(kRoleModes, roleMode, "admin");
  t.AlertsOptedIn = alertsOptedIn;
  t.DurationMs = clampOnboardingDurationMs(durationMs);
  if (isValidOnboardingSessionHash(sessionHash)) t.SessionHash = std::string(sessionHash);
  return t;
}

core::Json ToJson(const OnboardingTelemetry& t) {
  core::Json j = core::Json::object();
  j["step"] = t.Step;
  j["input_mode"] = t.InputMode;
  if (!t.HostingChoice.empty()) j["hosting_choice"] = t.HostingChoice;
  if (!t.CloudInterest.empty()) j["cloud_interest"] = t.CloudInterest;
  if (!t.PersonalizationMode.empty()) j["personalization_mode"] = t.PersonalizationMode;
  if (!t.RoleMode.empty()) j["role_mode"] = t.RoleMode;
  j["alerts_opted_in"] = t.AlertsOptedIn;
  j["duration_ms"] = t.DurationMs;
  if (!t.SessionHash.empty()) j["session_hash"] = t.SessionHash;
  return j;
}

}  // namespace tessaron::chatdojo

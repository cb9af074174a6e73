/*
 * Reduces reported draft edits to fixed vocabularies and writes them as JSON.
 * SanitizeEditTelemetry passes each text field through its own sanitizer and copies the booleans
 * as they are; ToJson then writes the finished record without checking it again, so a record
 * filled by hand skips the allow-lists.
 */
#include "backend/platform/emaildraft/telemetry.h"

#include <initializer_list>

#include "backend/platform/emaildraft/internal.h"

namespace tessaron::emaildraft {

namespace {

// Returns a copy of the matching list entry, or the fallback. Input text is never returned, which
// is what keeps free text out of the record.
std::string OneOf(std::string_view v, std::initializer_list<std::string_view> allowed,
                  std::string_view fallback) {
  for (auto a : allowed) {
    if (v == a) return std::string(a);
  }
  return std::string(fallback);
}

}  // namespace

// Compared exactly, without trimming or lower-casing: "Internal" and " internal" both become
// "unknown".
std::string sanitizeAudienceClass(std::string_view v) {
  return OneOf(v, {"internal", "mixed_cc", "external_new", "external_two_way", "unknown"},
               "unknown");
}

std::string sanitizeStakesClass(std::string_view v) {
  return OneOf(v, {"high_stakes", "operational", "cold_outreach", "unknown"}, "unknown");
}

// Case and outer white space are forgiven here, so "  SENT_LIGHT_EDIT " is accepted. Unrecognised
// text counts as "sent_untouched", not as an error.
std::string sanitizeOutcome(std::string_view v) {
  return OneOf(internal::TrimLower(v),
               {"sent_untouched", "sent_light_edit", "sent_moderate_edit", "sent_heavy_rewrite",
                "rejected", "skipped"},
               "sent_untouched");
}

// Trimmed but not lower-cased. Only these exact labels pass: a raw figure such as "50%" is not
// sorted into a bucket but falls back to "0%".
std::string sanitizeEditDistanceBucket(std::string_view v) {
  return OneOf(internal::Trim(v), {"0%", "1-10%", "11-30%", ">30%"}, "0%");
}

std::string sanitizeLengthDeltaBucket(std::string_view v) {
  return OneOf(internal::Trim(v), {"same", "longer", "cut_10_30%", "cut_>30%"}, "same");
}

// Folds "formal" into "more_formal", so one nudge is not counted under two names. Returning t is
// harmless because it equals one of the three literals by then.
std::string sanitizeToneNudge(std::string_view v) {
  std::string t = internal::TrimLower(v);
  if (t == "firmer" || t == "warmer" || t == "shorter") return t;
  if (t == "formal" || t == "more_formal") return "more_formal";
  return "none";
}

DraftEditTelemetry SanitizeEditTelemetry(std::string_view audienceClass,
                                         std::string_view stakesClass, bool hasFingerprint,
                                         bool sameRecipientHit, std::string_view outcome,
                                         std::string_view editDistanceBucket,
                                         std::string_view lengthDeltaBucket, bool greetingEdited,
                                         bool signoffEdited, bool subjectEdited,
                                         bool placeholderResolved, std::string_view toneNudge) {
  DraftEditTelemetry t;
  t.AudienceClass = sanitizeAudienceClass(audienceClass);
  t.StakesClass = sanitizeStakesClass(stakesClass);
  t.HasFingerprint = hasFingerprint;
  t.SameRecipientHit = sameRecipientHit;
  t.Outcome = sanitizeOutcome(outcome);
  t.EditDistanceBucket = sanitizeEditDistanceBucket(editDistanceBucket);
  t.LengthDeltaBucket = sanitizeLengthDeltaBucket(lengthDeltaBucket);
  t.GreetingEdited = greetingEdited;
  t.SignoffEdited = signoffEdited;
  t.SubjectEdited = subjectEdited;
  t.PlaceholderResolved = placeholderResolved;
  t.ToneNudge = sanitizeToneNudge(toneNudge);
  return t;
}

// The record test compares the written text, so a renamed key or a changed order of these
// assignments shows up there.
core::Json ToJson(const DraftEditTelemetry& t) {
  core::Json j = core::Json::object();
  j["audience_class"] = t.AudienceClass;
  j["stakes_class"] = t.StakesClass;
  j["has_fingerprint"] = t.HasFingerprint;
  j["same_recipient_hit"] = t.SameRecipientHit;
  j["outcome"] = t.Outcome;
  j["edit_distance_bucket"] = t.EditDistanceBucket;
  j["length_delta_bucket"] = t.LengthDeltaBucket;
  j["greeting_edited"] = t.GreetingEdited;
  j["signoff_edited"] = t.SignoffEdited;
  j["subject_edited"] = t.SubjectEdited;
  j["placeholder_resolved"] = t.PlaceholderResolved;
  j["tone_nudge"] = t.ToneNudge;
  return j;
}

}  // namespace tessaron::emaildraft

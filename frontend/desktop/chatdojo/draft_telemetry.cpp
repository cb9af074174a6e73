/*
 * Turns the JSON text of one draft edit record into a sanitised telemetry value, or into an error
 * that says which stage refused it. Size and outer shape are checked first, then the object is
 * parsed and its keys and types are read, then trailing data is refused, and only a record that
 * passed all of this reaches the sanitiser.
 */
#include <string>

#include "backend/platform/emaildraft/strict_json.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

// Fills a local record and moves it out at the end, so *out is untouched when any key fails.
core::Error readTelemetry(const core::Json& j, emaildraft::DraftEditTelemetry* out) {
  // An unlisted key, such as "body", fails the record instead of being dropped. A new field needs
  // its key here, a row in one of the two tables below, and an argument in the sanitiser call.
  if (core::Error err = core::CheckKnownKeys(
          j, {"audience_class", "stakes_class", "has_fingerprint", "same_recipient_hit", "outcome",
              "edit_distance_bucket", "length_delta_bucket", "greeting_edited", "signoff_edited",
              "subject_edited", "placeholder_resolved", "tone_nudge"})) {
    return err;
  }
  emaildraft::DraftEditTelemetry t;
  // The first row spells out std::pair because the type of the list is deduced from it; the bare
  // braces after it are converted to that type.
  for (const auto& [key, field] : {std::pair{"audience_class", &t.AudienceClass},
                                   {"stakes_class", &t.StakesClass},
                                   {"outcome", &t.Outcome},
                                   {"edit_distance_bucket", &t.EditDistanceBucket},
                                   {"length_delta_bucket", &t.LengthDeltaBucket},
                                   {"tone_nudge", &t.ToneNudge}}) {
    if (core::Error err = core::ReadString(j, key, field)) return err;
  }
  for (const auto& [key, field] : {std::pair{"has_fingerprint", &t.HasFingerprint},
                                   {"same_recipient_hit", &t.SameRecipientHit},
                                   {"greeting_edited", &t.GreetingEdited},
                                   {"signoff_edited", &t.SignoffEdited},
                                   {"subject_edited", &t.SubjectEdited},
                                   {"placeholder_resolved", &t.PlaceholderResolved}}) {
    if (core::Error err = core::ReadBool(j, key, field)) return err;
  }
  *out = std::move(t);
  return core::Error();
}

}  // namespace

core::Result<emaildraft::DraftEditTelemetry> DecodeDraftEditTelemetry(std::string_view text) {
  // Measured before trimming, so blanks cannot carry a text past the limit.
  if (text.size() > kMaxDraftEditTelemetryBytes) {
    return core::Errorf("draft edit telemetry exceeds %d bytes",
                        static_cast<int64_t>(kMaxDraftEditTelemetryBytes));
  }
  const std::string_view t = core::TrimSpace(text);
  // Emptiness is tested first, since front() on an empty view is undefined. Arrays and strings
  // stop here and never reach the parser.
  if (t.empty() || t.front() != '{') {
    return core::Error::New("draft edit telemetry must be a JSON object");
  }
  // The object is read before anything after it, so a faulty object is reported as such even
  // when trailing data follows, as a reader of a stream of values would.
  core::Result<emaildraft::FirstJsonValue> first = emaildraft::ParseFirstJsonValue(t);
  emaildraft::DraftEditTelemetry record;
  // The value is touched only when parsing succeeded; a syntax error and a bad key then share one
  // prefix, and the cause stays reachable through core::Is.
  core::Error err = first.ok() ? readTelemetry(first->value, &record) : first.error();
  if (err) return core::Annotate("invalid draft edit telemetry JSON", err);
  if (first->trailing) {
    return core::Error::New("unexpected trailing tokens in draft edit telemetry JSON");
  }
  // The arguments go by position and many neighbours share a type, so two swapped flags would
  // still compile.
  return emaildraft::SanitizeEditTelemetry(
      record.AudienceClass, record.StakesClass, record.HasFingerprint, record.SameRecipientHit,
      record.Outcome, record.EditDistanceBucket, record.LengthDeltaBucket, record.GreetingEdited,
      record.SignoffEdited, record.SubjectEdited, record.PlaceholderResolved, record.ToneNudge);
}

}  // namespace tessaron::chatdojo

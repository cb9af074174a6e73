// Draft-edit telemetry: the small structural record the interface reports when the user acts on
// a draft. Every field is mapped onto its allow-list so that no free text from the mail can pass
// through. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "backend/platform/emaildraft/types.h"
#include "core/json.h"

namespace tessaron::emaildraft {

struct DraftEditTelemetry {
  emaildraft::AudienceClass AudienceClass;
  emaildraft::StakesClass StakesClass;
  bool HasFingerprint = false;
  bool SameRecipientHit = false;
  std::string Outcome;
  std::string EditDistanceBucket;
  std::string LengthDeltaBucket;
  bool GreetingEdited = false;
  bool SignoffEdited = false;
  bool SubjectEdited = false;
  bool PlaceholderResolved = false;
  std::string ToneNudge;

  bool operator==(const DraftEditTelemetry&) const = default;
};

// All keys always written.
core::Json ToJson(const DraftEditTelemetry& t);

DraftEditTelemetry SanitizeEditTelemetry(std::string_view audienceClass,
                                         std::string_view stakesClass, bool hasFingerprint,
                                         bool sameRecipientHit, std::string_view outcome,
                                         std::string_view editDistanceBucket,
                                         std::string_view lengthDeltaBucket, bool greetingEdited,
                                         bool signoffEdited, bool subjectEdited,
                                         bool placeholderResolved, std::string_view toneNudge);

std::string sanitizeAudienceClass(std::string_view v);
std::string sanitizeStakesClass(std::string_view v);
std::string sanitizeOutcome(std::string_view v);
std::string sanitizeEditDistanceBucket(std::string_view v);
std::string sanitizeLengthDeltaBucket(std::string_view v);
std::string sanitizeToneNudge(std::string_view v);

}  // namespace tessaron::emaildraft

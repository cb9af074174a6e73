/*
 * Pins the telemetry vocabularies and the exact JSON text of a record. The first test runs single
 * inputs through the field sanitizers by function pointer; the second sends a whole record through
 * SanitizeEditTelemetry and ToJson.
 */
#include "backend/platform/emaildraft/telemetry.h"

#include <gtest/gtest.h>

namespace tessaron::emaildraft {
namespace {

// The rows show where the sanitizers differ: "Internal" and "Longer" are refused for their
// capitals, while " Warmer " and "FORMAL" are accepted. The "Dear Bob" row checks that mail text
// is replaced and not passed on.
TEST(SanitizeEditTelemetry, FieldTable) {
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  } cases[] = {
      {sanitizeOutcome, "  SENT_LIGHT_EDIT ", "sent_light_edit"},
      {sanitizeOutcome, "sent", "sent_untouched"},
      {sanitizeOutcome, "Dear Bob, secret text", "sent_untouched"},
      {sanitizeAudienceClass, "Internal", "unknown"},
      {sanitizeAudienceClass, "unknown", "unknown"},
      {sanitizeAudienceClass, " internal", "unknown"},
      {sanitizeAudienceClass, "mixed_cc", "mixed_cc"},
      {sanitizeStakesClass, "cold_outreach", "cold_outreach"},
      {sanitizeStakesClass, "", "unknown"},
      {sanitizeToneNudge, "FORMAL", "more_formal"},
      {sanitizeToneNudge, " Warmer ", "warmer"},
      {sanitizeToneNudge, "angrier", "none"},
      {sanitizeToneNudge, "", "none"},
      {sanitizeLengthDeltaBucket, "Longer", "same"},
      {sanitizeLengthDeltaBucket, " cut_>30% ", "cut_>30%"},
      {sanitizeEditDistanceBucket, " 11-30% ", "11-30%"},
      {sanitizeEditDistanceBucket, "50%", "0%"},
  };
  // The input is printed on failure, since the rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(SanitizeEditTelemetry, RecordAndJson) {
  // "bogus" and "x" are outside their lists and must come out as "unknown" and "0%". The booleans
  // alternate, so that two swapped neighbours would change the text.
  DraftEditTelemetry t = SanitizeEditTelemetry("internal", "bogus", true, false, "REJECTED", "x",
                                               "longer", true, false, true, false, "shorter");
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(t)),
            R"({"audience_class":"internal","stakes_class":"unknown","has_fingerprint":true,)"
            R"("same_recipient_hit":false,"outcome":"rejected","edit_distance_bucket":"0%",)"
            R"("length_delta_bucket":"longer","greeting_edited":true,"signoff_edited":false,)"
            R"("subject_edited":true,"placeholder_resolved":false,"tone_nudge":"shorter"})");
}

}  // namespace
}  // namespace tessaron::emaildraft

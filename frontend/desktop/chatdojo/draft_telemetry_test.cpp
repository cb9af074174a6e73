/*
 * Pins down which texts the draft telemetry decoder takes, the wording of each refusal, and what
 * sanitising does to accepted values. A table of cases covers the limits and shapes, and two
 * further tests look at the error's cause and at the cleaned fields.
 */
#include <gtest/gtest.h>

#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

// A valid object padded with blanks inside it to exactly n bytes.
std::string objectOfSize(size_t n) {
  // The head is 28 bytes and the closing brace one more, so n = 4096 gives 4067 blanks. n must be
  // at least 29, or the unsigned subtraction wraps around.
  const std::string head = "{\"outcome\":\"sent_light_edit\"";
  std::string s = head + std::string(n - head.size() - 1, ' ') + "}";
  EXPECT_EQ(s.size(), n);
  return s;
}

TEST(DraftTelemetryDecodeTest, AcceptsOneObjectAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" when accepted; a prefix otherwise
  };
  // The number is written out, so changing the limit constant fails this test until the text is
  // changed too.
  const std::string tooLong = "draft edit telemetry exceeds 4096 bytes";
  const std::string notObject = "draft edit telemetry must be a JSON object";
  const std::string invalid = "invalid draft edit telemetry JSON: ";
  const std::string trailing = "unexpected trailing tokens in draft edit telemetry JSON";
  // The cases sit on both sides of each boundary: 4096 bytes pass and 4097 fail, even when 97 of
  // them are blanks after a 4000-byte object. The last case holds braces and an escaped quote
  // inside a string, which must not be taken for the end of the object.
  const std::vector<Case> cases = {
      {"exactly the limit", objectOfSize(4096), ""},
      {"one byte more", objectOfSize(4097), tooLong},
      {"the excess is blanks", objectOfSize(4000) + std::string(97, ' '), tooLong},
      {"blanks and line feeds around", "\n  {\"outcome\":\"skipped\"}\r\n\t ", ""},
      {"an empty object", "{}", ""},
      {"an empty text", "", notObject},
      {"blanks only", " \n ", notObject},
      {"an array", "[{\"outcome\":\"skipped\"}]", notObject},
      {"a string", "\"{\"", notObject},
      {"an unknown key", "{\"outcome\":\"skipped\",\"body\":\"Dear Ann\"}", invalid},
      {"a key of the wrong type", "{\"greeting_edited\":\"yes\"}", invalid},
      {"never closed", "{\"outcome\":\"skipped\"", invalid},
      {"a bad value inside", "{\"outcome\":}", invalid},
      {"a second object", "{\"outcome\":\"skipped\"} {\"outcome\":\"rejected\"}", trailing},
      {"a word after it", "{} x", trailing},
      {"a brace inside a string", "{\"tone_nudge\":\"}\\\"{\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeDraftEditTelemetry(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().text();
    } else {
      ASSERT_FALSE(got.ok());
      // Only the prefix is compared, because the decoder's own detail follows it.
      EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error) << got.error().text();
    }
  }
}

TEST(DraftTelemetryDecodeTest, KeepsTheDecoderErrorAsCause) {
  auto got = DecodeDraftEditTelemetry("{\"body\":\"x\"}");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(core::Is(got.error(), core::ErrJsonUnknownField)) << got.error().text();
}

// Odd values do not fail the decoding: "ceo" becomes "unknown" and "FORMAL" becomes "more_formal",
// while a bucket already in the accepted form passes unchanged. A null flag counts as false.
TEST(DraftTelemetryDecodeTest, SanitisesWhatItAccepts) {
  auto got = DecodeDraftEditTelemetry(
      "{\"audience_class\":\"ceo\",\"outcome\":\"Forwarded\",\"length_delta_bucket\":\"cut_>30%\","
      "\"placeholder_resolved\":true,\"tone_nudge\":\"FORMAL\",\"has_fingerprint\":null}");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Outcome, "sent_untouched");
  EXPECT_EQ(got->AudienceClass, "unknown");
  EXPECT_EQ(got->LengthDeltaBucket, "cut_>30%");
  EXPECT_EQ(got->ToneNudge, "more_formal");
  EXPECT_TRUE(got->PlaceholderResolved);
  EXPECT_FALSE(got->HasFingerprint);
}

}  // namespace
}  // namespace tessaron::chatdojo

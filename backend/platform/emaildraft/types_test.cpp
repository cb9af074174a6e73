/*
 * Pins down the audience and stakes predicates, the word cap, the fingerprint evidence test and
 * the JSON forms of the records. Encoded JSON is compared as exact text, so key order and omission
 * are fixed here as well as values. Decoding is checked by round trips into a fresh record and by
 * whether the returned error converts to true.
 */
#include "backend/platform/emaildraft/types.h"

#include <gtest/gtest.h>

namespace tessaron::emaildraft {
namespace {

TEST(Classes, ExternalStakesAndCaps) {
  EXPECT_FALSE(IsExternal("internal"));
  EXPECT_TRUE(IsExternal(""));
  EXPECT_TRUE(IsExternal("Internal"));
  EXPECT_TRUE(isValidStakes("cold_outreach"));
  EXPECT_FALSE(isValidStakes("High_Stakes"));
  EXPECT_FALSE(isValidStakes(""));

  // For operational mail the inbound length picks the cap: 60 words still give 85, while 61 give
  // 150. A positive maxWords beats the class, and -5 is ignored.
  struct Case {
    const char* stakes;
    int64_t inbound;
    int64_t maxWords;
    int64_t want;
  } cases[] = {
      {"high_stakes", 0, 0, 240},   {"operational", 60, 0, 85}, {"operational", 61, 0, 150},
      {"cold_outreach", 0, 0, 150}, {"whatever", 0, 0, 150},    {"operational", 10, 120, 120},
      {"high_stakes", 0, -5, 240},
  };
  for (const auto& c : cases) {
    ValidationOptions o;
    o.MaxWords = c.maxWords;
    EXPECT_EQ(resolveMaxWords(c.stakes, c.inbound, o), c.want) << c.stakes << " " << c.inbound;
  }
}

TEST(HasVoiceFingerprint, PresenceTest) {
  VoiceFingerprint fp;
  EXPECT_FALSE(hasVoiceFingerprint(fp));
  fp.DeepThreadDropsGreet = true;
  EXPECT_FALSE(hasVoiceFingerprint(fp));
  VoiceFingerprint a;
  // An optional holding false is evidence; only an absent one is not.
  a.UsesEmoji = false;
  EXPECT_TRUE(hasVoiceFingerprint(a));
  VoiceFingerprint b;
  b.Locale = "en";
  EXPECT_TRUE(hasVoiceFingerprint(b));
}

TEST(RecordJson, OmissionRulesAndRoundTrip) {
  CommsConfigDoc doc;
  // These two keys are written even at their zero values, while empty texts, lists and absent
  // optionals are left out.
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(doc)),
            R"({"voice_fingerprint":{"sample_count":0,"deep_thread_drops_greet":false}})");
  // An explicit false must survive storage, or it would read back as no evidence.
  doc.VoiceFingerprint.UsesEmoji = false;
  doc.VoiceFingerprint.BannedPhrases = {"synergy"};
  doc.ContactRules = {{.ID = "r1", .Match = "@x.com", .NeverUseEmoji = true}};
  doc.AlwaysFlagMixed = false;
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(doc)),
            R"({"voice_fingerprint":{"sample_count":0,"deep_thread_drops_greet":false,)"
            R"("uses_emoji":false,"banned_phrases":["synergy"]},"contact_rules":[{"id":"r1",)"
            R"("match":"@x.com","never_use_emoji":true}],"always_flag_mixed_cc":false})");
  CommsConfigDoc back;
  ASSERT_FALSE(FromJson(ToJson(doc), &back));
  EXPECT_EQ(back, doc);

  ThreadMessage m;
  m.SenderEmail = "a@b.c";
  m.Body = "hi";
  EXPECT_EQ(
      core::WriteJsonOrNull(ToJson(m)),
      R"({"sender_email":"a@b.c","direction":"","body":"hi","sent_at":"0001-01-01T00:00:00Z"})");
  m.SentAt = core::Time(std::chrono::seconds(1'700'000'000));
  ThreadMessage mb;
  ASSERT_FALSE(FromJson(ToJson(m), &mb));
  EXPECT_EQ(mb.SentAt, m.SentAt);
}

TEST(RecordJson, DecodeErrors) {
  VoiceFingerprint fp;
  struct Case {
    const char* json;
    bool strict;
    bool fails;
  } cases[] = {
      {R"({"sample_count":1.5})", false, true},
      {R"({"sample_count":"3"})", false, true},
      {R"({"sample_count":99999999999999999999})", false, true},
      {R"({"sample_count":null,"uses_emoji":null})", false, false},
      {R"({"extra":1})", false, false},
      {R"({"extra":1})", true, true},
      {R"([])", false, true},
  };
  // Parsing has to succeed first, so that a failure can only come from FromJson; the 20-digit
  // number is valid JSON but does not fit int64_t.
  for (const auto& c : cases) {
    auto j = core::ParseJson(c.json);
    ASSERT_TRUE(j.ok()) << c.json;
    EXPECT_EQ(static_cast<bool>(FromJson(*j, &fp, {.strict = c.strict})), c.fails) << c.json;
  }
}

}  // namespace
}  // namespace tessaron::emaildraft

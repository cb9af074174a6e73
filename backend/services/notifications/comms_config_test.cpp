/*
 * Feeds JSON texts to ParseCommsConfig and compares either the normalised record or the error that
 * comes back. Small builders produce lists and strings that sit on a limit or just past it. Two
 * tests read fields of accepted documents, a table pairs documents with their full messages, and
 * the last test covers wrong JSON kinds, where only the sentinel counts. The tests share no state.
 */
#include "backend/services/notifications/comms_config.h"

#include <gtest/gtest.h>

#include "backend/services/notifications/user_config.h"

namespace tessaron::notifications {
namespace {

using emaildraft::CommsConfigDoc;

// Rules(2) gives ids r0 and r1, and Rules(0) an empty array. The ids must differ, or the 50-rule
// document would fail as a duplicate; the shared match value does no harm, as only ids have to be
// unique.
std::string Rules(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({"id":"r)" + std::to_string(i) + R"(","match":"@x.com"})";
  }
  return s + "]";
}

// With `repeat` every item is p0. Phrases(31, true) would shrink to one phrase after
// de-duplication, yet it is expected to be refused: the limit of 30 counts the list as written.
std::string Phrases(int n, bool repeat = false) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\"p" + std::to_string(repeat ? 0 : i) + "\"";
  }
  return s + "]";
}

// Takes a string because the unit may span several bytes: é is two in UTF-8, which std::string(n,
// c) cannot repeat.
std::string Repeat(const char* unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ParseCommsConfig, Defaults) {
  auto doc = ParseCommsConfig("  \n{}");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->AlwaysFlagMixed, true);
  EXPECT_TRUE(doc->ContactRules.empty());
  EXPECT_EQ(doc->VoiceFingerprint, emaildraft::VoiceFingerprint{});
  EXPECT_EQ(doc->DefaultGreeting, "");
  // An explicit false must survive the default of true, so a missing key and a false one have to
  // be told apart. A null list is accepted too.
  auto off = ParseCommsConfig(R"({"always_flag_mixed_cc":false,"contact_rules":null} )");
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->AlwaysFlagMixed, false);
}

TEST(ParseCommsConfig, Normalises) {
  // In this raw string \n stays a two-character JSON escape that the decoder turns into a newline;
  // a real line break inside a JSON string would be invalid.
  auto doc = ParseCommsConfig(R"({
    "default_greeting": "  Hi {first},  ",
    "voice_fingerprint": {"sample_count": 3, "internal_signoff": " Best,\nSam ",
      "banned_phrases": [" circle back ", "circle back", "Circle Back"], "locale": " en-US ",
      "uses_emoji": false},
    "contact_rules": [{"id": " r1 ", "match": " @Client.io ", "formality": " Formal ",
      "require_cc": "   ", "notes": " n "}]})");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->DefaultGreeting, "Hi {first},");
  EXPECT_EQ(doc->VoiceFingerprint.InternalSignoff, "Best,\nSam");
  // Trimming comes before de-duplication: the first two phrases become equal and collapse into
  // one, while the third differs in case and stays.
  EXPECT_EQ(doc->VoiceFingerprint.BannedPhrases,
            (std::vector<std::string>{"circle back", "Circle Back"}));
  EXPECT_EQ(doc->VoiceFingerprint.Locale, "en-US");
  EXPECT_EQ(doc->VoiceFingerprint.UsesEmoji, false);
  ASSERT_EQ(doc->ContactRules.size(), 1u);
  const auto& r = doc->ContactRules[0];
  EXPECT_EQ(r.ID, "r1");
  // The match keeps its case, unlike the formality, where Formal is stored as formal.
  EXPECT_EQ(r.Match, "@Client.io");
  EXPECT_EQ(r.Formality, "formal");
  // Blanks alone count as not given, so the check that demands a local part does not apply.
  EXPECT_EQ(r.RequireCC, "");
  EXPECT_EQ(r.Notes, "n");
}

// A match of @ plus 254 letters is 255 characters and passes; one more letter fails. Ids are
// compared after trimming, so "a" and " a" collide, but a and A may coexist. An address with a
// blank inside gets the message about 255 characters, while a second @ or a missing domain gets
// the one about a valid address.
TEST(ParseCommsConfig, LimitsAndMessages) {
  // 160 characters but 320 bytes in UTF-8, so it passes only if characters are counted. The
  // accepted row adds a blank on each side, 162 in all, which shows that trimming precedes the
  // length check; the refused row appends x and reaches 161.
  const std::string g160 = Repeat("é", 160);
  struct Case {
    std::string doc;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"", "invalid user config: config document must be a JSON object"},
      {"   ", "invalid user config: config document must be a JSON object"},
      {"[]", "invalid user config: config document must be a JSON object"},
      {"null", "invalid user config: config document must be a JSON object"},
      {"{}{}", "invalid user config: unexpected trailing JSON token"},
      {"{} x", "invalid user config: unexpected trailing JSON token"},
      {"{}  \n", nullptr},
      {R"({"extra":1})", "invalid user config: json: unknown field \"extra\""},
      {R"({"voice_fingerprint":{"x":1}})", "invalid user config: json: unknown field \"x\""},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","y":1}]})",
       "invalid user config: json: unknown field \"y\""},
      {R"({"default_greeting":" )" + g160 + R"( "})", nullptr},
      {R"({"default_greeting":")" + g160 + R"(x"})",
       "invalid user config: default_greeting exceeds 160 characters"},
      {R"({"default_signoff":")" + std::string(161, 's') + R"("})",
       "invalid user config: default_signoff exceeds 160 characters"},
      {R"({"voice_fingerprint":{"sample_count":-1}})",
       "invalid user config: voice_fingerprint.sample_count must be between 0 and 10000"},
      {R"({"voice_fingerprint":{"sample_count":10000,"median_sentence_words":200,"median_reply_words":2000}})",
       nullptr},
      {R"({"voice_fingerprint":{"median_sentence_words":201}})",
       "invalid user config: voice_fingerprint.median_sentence_words must be between 0 and 200"},
      {R"({"voice_fingerprint":{"median_reply_words":2001}})",
       "invalid user config: voice_fingerprint.median_reply_words must be between 0 and 2000"},
      {R"({"voice_fingerprint":{"external_greeting":")" + std::string(161, 'g') + R"("}})",
       "invalid user config: voice_fingerprint.external_greeting exceeds 160 characters"},
      {R"({"voice_fingerprint":{"banned_phrases":)" + Phrases(30) + "}}", nullptr},
      {R"({"voice_fingerprint":{"banned_phrases":)" + Phrases(31, true) + "}}",
       "invalid user config: voice_fingerprint.banned_phrases allows at most 30 items"},
      {R"({"voice_fingerprint":{"banned_phrases":["ok","  "]}})",
       "invalid user config: voice_fingerprint.banned_phrases[1] cannot be empty"},
      {R"({"voice_fingerprint":{"banned_phrases":[")" + std::string(121, 'b') + R"("]}})",
       "invalid user config: voice_fingerprint.banned_phrases[0] exceeds 120 characters"},
      {R"({"voice_fingerprint":{"locale":"en-us"}})",
       "invalid user config: voice_fingerprint.locale must match BCP-47 short pattern (e.g. en or "
       "en-US)"},
      {R"({"voice_fingerprint":{"locale":"EN"}})",
       "invalid user config: voice_fingerprint.locale must match BCP-47 short pattern (e.g. en or "
       "en-US)"},
      {R"({"voice_fingerprint":{"locale":"eng"}})",
       "invalid user config: voice_fingerprint.locale must match BCP-47 short pattern (e.g. en or "
       "en-US)"},
      {R"({"contact_rules":)" + Rules(50) + "}", nullptr},
      {R"({"contact_rules":)" + Rules(51) + "}",
       "invalid user config: at most 50 contact_rules allowed"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com"},{"id":" a","match":"@x.com"}]})",
       "invalid user config: duplicate contact_rules id \"a\""},
      {R"({"contact_rules":[{"id":"a","match":"@x.com"},{"id":"A","match":"@x.com"}]})", nullptr},
      {R"({"contact_rules":[{"id":"bad id","match":"@x.com"}]})",
       "invalid user config: contact_rules[0].id must be 1-64 alphanumeric, '-', or '_' "
       "characters"},
      {R"({"contact_rules":[{"id":")" + std::string(65, 'i') + R"(","match":"@x.com"}]})",
       "invalid user config: contact_rules[0].id must be 1-64 alphanumeric, '-', or '_' "
       "characters"},
      {R"({"contact_rules":[{"id":"a"}]})",
       "invalid user config: contact_rules[0].match must be a non-empty address/domain within 255 "
       "characters"},
      {R"({"contact_rules":[{"id":"a","match":"a@b@c.com"}]})",
       "invalid user config: contact_rules[0].match must contain a valid '@' address or @domain"},
      {R"({"contact_rules":[{"id":"a","match":"abc@"}]})",
       "invalid user config: contact_rules[0].match must contain a valid '@' address or @domain"},
      {R"({"contact_rules":[{"id":"a","match":"a b@c.com"}]})",
       "invalid user config: contact_rules[0].match must be a non-empty address/domain within 255 "
       "characters"},
      {R"({"contact_rules":[{"id":"a","match":"@)" + std::string(255, 'd') + R"("}]})",
       "invalid user config: contact_rules[0].match must be a non-empty address/domain within 255 "
       "characters"},
      {R"({"contact_rules":[{"id":"a","match":"@)" + std::string(254, 'd') + R"("}]})", nullptr},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","require_cc":"@x.com"}]})",
       "invalid user config: contact_rules[0].require_cc must be an email address with local part "
       "before '@'"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","require_cc":"a@x.com, b@x.com"}]})",
       "invalid user config: contact_rules[0].require_cc must be a non-empty address/domain within "
       "255 characters"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","formality":"chummy"}]})",
       "invalid user config: contact_rules[0].formality must be empty, casual, neutral, or formal"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","label":"x\u0000y"}]})",
       "invalid user config: contact_rules[0].label must be valid UTF-8 without null bytes"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com\u0000"}]})",
       "invalid user config: contact_rules[0].match invalid"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","notes":")" + std::string(301, 'n') +
           R"("}]})",
       "invalid user config: contact_rules[0].notes exceeds 300 characters"},
      {R"({"contact_rules":[{"id":"a","match":"@x.com","greeting":")" + std::string(161, 'n') +
           R"("}]})",
       "invalid user config: contact_rules[0].greeting exceeds 160 characters"},
  };
  for (const auto& c : cases) {
    auto got = ParseCommsConfig(c.doc);
    if (!c.error) {
      EXPECT_TRUE(got.ok()) << c.doc.substr(0, 120) << ": " << got.error().text();
      continue;
    }
    // Ends the whole test, because the lines below read an error that an accepted document does
    // not have.
    ASSERT_FALSE(got.ok()) << c.doc.substr(0, 120);
    EXPECT_TRUE(core::Is(got.error(), ErrInvalidUserConfig));
    EXPECT_EQ(got.error().text(), c.error) << c.doc.substr(0, 120);
  }
}

// Counts must be written as plain integers: 1e3 is refused although it equals 1000 and lies within
// 0 to 10000. The twenty-digit number exceeds even the unsigned 64-bit maximum,
// 18446744073709551615, and must be refused rather than wrapped into range. The last text breaks
// off inside its object.
TEST(ParseCommsConfig, WrongKindsAndNumbersRefused) {
  for (const char* doc : {R"({"voice_fingerprint":{"sample_count":1.5}})",
                          R"({"voice_fingerprint":{"sample_count":"3"}})",
                          R"({"voice_fingerprint":{"sample_count":1e3}})",
                          R"({"voice_fingerprint":{"sample_count":99999999999999999999}})",
                          R"({"default_greeting":{}})", R"({"contact_rules":{}})",
                          R"({"voice_fingerprint":{"uses_emoji":"yes"}})", R"({"a":1,)"}) {
    auto got = ParseCommsConfig(doc);
    ASSERT_FALSE(got.ok()) << doc;
    EXPECT_TRUE(core::Is(got.error(), ErrInvalidUserConfig)) << doc;
  }
}

}  // namespace
}  // namespace tessaron::notifications

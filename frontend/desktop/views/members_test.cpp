// The top-level member scanner, the compaction of raw values and the UTF-8 page cut.
#include <gtest/gtest.h>

#include "core/format.h"
#include "core/json.h"
#include "frontend/desktop/views/views.h"

namespace tessaron::views {
namespace {

TEST(ScanTopLevelMembersTest, FindsEachMemberAsItsRawText) {
  const std::string text =
      " { \"id\" : \"w-1\", \"content\": {\"a\": [1, \"}]\\\"\", {\"b\": null}]},"
      "\"k\\u00e9y\":-1.5e3 ,\"empty\":{}, \"list\":[] }\n";
  auto members = ScanTopLevelMembers(text);
  ASSERT_TRUE(members.ok()) << members.error().text();
  ASSERT_EQ(members->size(), 5u);
  EXPECT_EQ((*members)[0].key, "id");
  EXPECT_EQ((*members)[0].value, "\"w-1\"");
  // The string inside the list holds `}`, `]` and an escaped quote. Counting brackets without
  // following strings would end this value too early.
  EXPECT_EQ((*members)[1].value, "{\"a\": [1, \"}]\\\"\", {\"b\": null}]}");
  // Keys are decoded, so the escape comes out as the two UTF-8 bytes of é, while values stay raw
  // text.
  EXPECT_EQ((*members)[2].key, "k\xC3\xA9y");
  EXPECT_EQ((*members)[2].value, "-1.5e3");
  EXPECT_EQ((*members)[3].value, "{}");
  EXPECT_EQ((*members)[4].value, "[]");
  EXPECT_TRUE(ScanTopLevelMembers("{}")->empty());
}

TEST(ScanTopLevelMembersTest, MalformedTextAndOtherValuesAreRefused) {
  // The case with ` x` after the object ends in the trailing-data error and the others in a syntax
  // error, so the loop checks only that none is taken for a valid value of another type.
  for (const char* bad :
       {"", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":[1}", "{\"a\":{\"b\":1]}",
        "{\"a\":\"x}", "{\"a\":\"\\q\"}", "{\"a\":\"\\u12\"}", "{a:1}", "{\"a\":1} x",
        "{\"a\":\"tab\there\"}", "{\"a\":[,]}", "{\"a\":[1 2]}"}) {
    SCOPED_TRACE(bad);
    auto out = ScanTopLevelMembers(bad);
    ASSERT_FALSE(out.ok());
    EXPECT_FALSE(core::Is(out.error(), core::ErrJsonType));
  }
  // Each of these is a whole valid value, which the second scan in ScanTopLevelMembers tells apart
  // from broken text.
  for (const char* other : {"[1]", "\"text\"", "12"}) {
    EXPECT_TRUE(core::Is(ScanTopLevelMembers(other).error(), core::ErrJsonType)) << other;
  }
}

TEST(ScanTopLevelMembersTest, DeepNestingCostsNoRecursion) {
  // At one bit a level this takes 200,000 / 64 = 3,125 words, or 25,000 bytes, where a recursive
  // scanner would need 200,000 stack frames.
  const size_t depth = 200'000;
  std::string text = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto members = ScanTopLevelMembers(text);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ((*members)[0].value.size(), 2 * depth);
}

TEST(CompactJsonTest, DropsSpaceOutsideStringsOnly) {
  // The escaped quote must not end the string, or the spaces around `x` would be dropped too.
  EXPECT_EQ(CompactJson("{ \"a b\" : [ 1 ,\n\t2 ], \"c\":\" \\\" x \" }"),
            "{\"a b\":[1,2],\"c\":\" \\\" x \"}");
}

TEST(ValidUtf8PrefixTest, CutsBeforeTheFirstIncompleteOrInvalidCharacter) {
  struct Case {
    std::string bytes;
    size_t want;
  };
  // Each result is the offset of the first refused lead byte. After ED the second byte may reach
  // only 9F and after F4 only 8F, so A0 and 90 are refused and the cut falls at 1.
  const std::vector<Case> cases = {
      {"abc", 3},
      {"ab\xE2\x82\xAC", 5},     // a whole euro sign
      {"ab\xE2\x82", 2},         // cut inside it
      {"\x82\xAC rest", 0},      // begun inside one
      {"a\xC0\xAF", 1},          // an overlong form
      {"a\xED\xA0\x80", 1},      // a surrogate
      {"a\xF0\x9F\x98\x80", 5},  // four bytes
      {"a\xF4\x90\x80\x80", 1},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8Prefix(c.bytes), c.want) << core::Quote(c.bytes);
}

}  // namespace
}  // namespace tessaron::views

#include "core/utf8.h"

#include <gtest/gtest.h>

#include "core/strings.h"

namespace tessaron::core {
namespace {

TEST(Utf8Test, InvalidBytesCountAsOneCharacterAndBecomeReplacement) {
  std::string bad = "a\xff\xc3";  // a stray byte and a truncated two-byte character
  EXPECT_FALSE(ValidUTF8(bad));
  EXPECT_EQ(RuneCount(bad), 3u);
  EXPECT_EQ(ToValidUTF8(bad), "a\uFFFD\uFFFD");
  // Surrogates and overlong forms are invalid too.
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));
  EXPECT_TRUE(ValidUTF8("héllo \U0001F600"));
}

// ASCII is passed over eight bytes at a time: a bad byte at any place of a run, and a run that
// ends at any place of the text, are still seen.
TEST(Utf8Test, ValidityHoldsAtEveryPlaceOfAnAsciiRun) {
  for (size_t len = 0; len <= 24; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (std::string_view odd : {"\xff", "\xc3", "\xc3\xa9", "\xe2\x82\xac", "\xed\xa0\x80"}) {
        std::string s = std::string(at, 'a') + std::string(odd) + std::string(len - at, 'b');
        bool valid = odd == "\xc3\xa9" || odd == "\xe2\x82\xac";
        EXPECT_EQ(ValidUTF8(s), valid) << len << " " << at;
      }
    }
    EXPECT_TRUE(ValidUTF8(std::string(len, 'x')));
  }
}

// The inline measure of a character agrees with DecodeRune on every first and second byte, and
// on the edges of the continuation range after them, whole and cut short.
TEST(Utf8Test, TheInlineCharacterLengthAgreesWithTheDecoder) {
  const unsigned char tails[] = {0x7F, 0x80, 0xBF, 0xC0};
  for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (int b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                static_cast<char>(b3)};
          for (size_t n = 1; n <= 4; ++n) {
            std::string_view s(bytes, n);
            size_t len = 0;
            DecodeRune(s, &len);
            ASSERT_EQ(MultiByteRuneLen(s), len == 1 ? 0 : len) << b0 << " " << b1 << " " << n;
          }
        }
      }
    }
  }
}

TEST(Utf8Test, PrefixNeverSplitsACharacter) {
  std::string s = "aé€";  // 1 + 2 + 3 bytes
  EXPECT_EQ(PrefixBytes(s, 2), 1u);
  EXPECT_EQ(PrefixBytes(s, 3), 3u);
  EXPECT_EQ(PrefixBytes(s, 5), 3u);
  EXPECT_EQ(FirstRunes(s, 2), "aé");
}

TEST(Utf8Test, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(TrimSpace("\u00a0\u3000 x y\t\n\u2029"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  // An invalid byte is not space and is kept.
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  // From the end, character boundaries come out as forward decoding finds them.
  EXPECT_EQ(TrimRightSpace("a\xc2\xa0\x80"), "a\xc2\xa0\x80");  // a stray continuation byte
  EXPECT_EQ(TrimRightSpace("\xe2\xc2\xa0 \u3000"), "\xe2");     // a lead without its tail
  EXPECT_EQ(TrimRightSpace("\x80\x80\x80\x80\x80\u2029"), "\x80\x80\x80\x80\x80");
  EXPECT_EQ(TrimRightSpace("x\xe3\x80"), "x\xe3\x80");  // U+3000 cut short
  EXPECT_EQ(TrimRightSpace("\xf0\x9f\x98\x80\t"), "\xf0\x9f\x98\x80");
}

TEST(Utf8Test, OneLineBlanksEveryLineBreakAndControl) {
  EXPECT_EQ(OneLine("Bob\nBcc: evil@x.example"), "Bob Bcc: evil@x.example");
  EXPECT_EQ(OneLine("a\r\nb\tc\x7f"
                    "d"),
            "a  b c d");
  EXPECT_EQ(OneLine("a\u0085b\u2028c\u2029d"), "a b c d");
  EXPECT_EQ(OneLine("Zoë \xff"), "Zoë \uFFFD");
  EXPECT_EQ(OneLine(""), "");
}

TEST(Utf8Test, CaseMapping) {
  EXPECT_EQ(ToLower("ÉCOLE Straße"), "école straße");
  // ASCII beside other characters, and invalid bytes kept as they are.
  EXPECT_EQ(ToLower("ABC \xff\xc3 ΣΊΣΥΦΟΣ Z\xe2\x82"), "abc \xff\xc3 σίσυφοσ z\xe2\x82");
  EXPECT_TRUE(EqualFold("Ünïcode", "üNÏCODE"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
}

}  // namespace
}  // namespace tessaron::core

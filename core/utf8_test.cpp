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
  EXPECT_TRUE(EqualFold("Ünïcode", "üNÏCODE"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
}

}  // namespace
}  // namespace tessaron::core

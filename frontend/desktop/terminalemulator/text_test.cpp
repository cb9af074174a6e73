/*
 * Tests the text path and the JSON forms without starting an interpreter. Bytes go through
 * decodeFeed, with a guard that lives across chunks, and come back through appendUTF16, so
 * expectations can be written as UTF-8. The guard is also driven directly with code points to pin
 * its limit to the exact count. The frame tests check a round trip, the refusals, and that the
 * counted size equals the length actually written.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend/desktop/terminalemulator/internal.h"

namespace tessaron::terminalemulator {
namespace {

std::string Utf8(const std::u16string& s) {
  std::string out;
  appendUTF16(&out, s);
  return out;
}

// Feeds each chunk in turn (the last one finishing when asked); the decoded text of all.
std::string Decode(std::initializer_list<std::string> chunks, bool finish, std::string* tail) {
  // One guard serves all chunks, as in a real session.
  ControlGuard guard;
  std::string all;
  size_t i = 0;
  for (const std::string& c : chunks) {
    std::u16string out;
    // The counter advances only when finish is true, which is the only time it matters; finishing
    // then holds for the last chunk alone.
    EXPECT_TRUE(decodeFeed(tail, c, finish && ++i == chunks.size(), &guard, &out));
    all += Utf8(out);
  }
  return all;
}

// Each case checks the text and the tail left over. The four-byte character passes through two
// held tails, F0 9F and then F0 9F 98, before its last byte completes it.
TEST(DecodeFeed, HoldsBackOnlyWhatCanStillBecomeACharacter) {
  // Some literals are split before a "b" because a hex escape takes every hex digit that follows
  // it.
  struct Case {
    const char* name;
    std::initializer_list<std::string> chunks;
    bool finish;
    std::string text;
    std::string tail;
  } cases[] = {
      {"split euro sign",
       {"a\xE2\x82",
        "\xAC"
        "b"},
       false,
       "a\xE2\x82\xAC"
       "b",
       ""},
      {"split four-byte character", {"\xF0\x9F", "\x98", "\x80"}, false, "\xF0\x9F\x98\x80", ""},
      {"incomplete at the end is held", {"ok\xE2\x82"}, false, "ok", "\xE2\x82"},
      {"incomplete at finish: one U+FFFD per byte",
       {"ok\xE2\x82"},
       true,
       "ok\xEF\xBF\xBD\xEF\xBF\xBD",
       ""},
      {"invalid byte in the middle does not hold back",
       {"a\xFF"
        "b"},
       false,
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"a lead byte followed by a non-continuation", {"\xE2(x"}, false, "\xEF\xBF\xBD(x", ""},
      {"a surrogate encoding is invalid",
       {"\xED\xA0\x80"},
       false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       ""},
      {"NUL passes", {std::string("a\0b", 3)}, false, std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    std::string tail;
    EXPECT_EQ(Decode(c.chunks, c.finish, &tail), c.text) << c.name;
    EXPECT_EQ(tail, c.tail) << c.name;
  }
}

// The count of every code point after the opening ESC or C1 code, terminator included.
TEST(ControlGuard, BoundsEverySequenceAt4096CodePoints) {
  // A fresh guard for each text, stopping at the first refusal as decodeFeed does.
  auto accepts = [](const std::u32string& text) {
    ControlGuard g;
    for (char32_t c : text) {
      if (!g.accept(c)) return false;
    }
    return true;
  };
  auto repeat = [](size_t n) { return std::u32string(n, U'x'); };
  // The first OSC counts 1 for the bracket, 4,094 for the text and 1 for BEL, exactly 4,096. The
  // C1 form has no bracket to count, so it takes one more character. In the CSI case with an inner
  // ESC the count runs through 3,001, 3,002 and 3,003 and passes the limit within the 1,200
  // digits.
  struct Case {
    const char* name;
    std::u32string text;
    bool accepted;
  } cases[] = {
      {"OSC of 4,096 counted code points", U"\x1b]" + repeat(4094) + U"\x07", true},
      {"OSC of 4,097", U"\x1b]" + repeat(4095) + U"\x07", false},
      {"C1 OSC of 4,096", U"\x9d" + repeat(4095) + U"\x07", true},
      {"CAN inside a long string resets the count",
       U"\x1b]" + repeat(4000) + U"\x18" + repeat(5000) + U"\x1b]" + repeat(4000) + U"\x07", true},
      {"SUB likewise", U"\x1bP" + repeat(4000) + U"\x1a" + U"\x1bP" + repeat(4000) + U"\x1b\\",
       true},
      {"an OSC ends at BEL", U"\x1b]0;t\x07" + repeat(5000), true},
      {"a DCS is not ended by BEL", U"\x1bP" + std::u32string(U"q\x07") + repeat(5000), false},
      {"ST ends a DCS", U"\x1bPq\x9c" + repeat(5000), true},
      {"ESC inside a CSI continues the count",
       U"\x1b[" + std::u32string(3000, U'1') + U"\x1b[" + std::u32string(1200, U'1'), false},
      {"a CSI ends at its final byte",
       U"\x1b[" + std::u32string(3000, U'1') + U"m" + U"\x1b[" + std::u32string(3000, U'1') + U"m",
       true},
      {"plain text is never counted", repeat(20000), true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts(c.text), c.accepted) << c.name;
}

TEST(ControlGuard, KeepsItsStateAcrossFeeds) {
  ControlGuard guard;
  std::string tail;
  std::u16string out;
  // Leaves the count at 4,001 inside an open OSC, so the 96th character of the next feed is
  // refused. A guard that started over would accept all 100.
  ASSERT_TRUE(decodeFeed(&tail, "\x1b]" + std::string(4000, 'x'), false, &guard, &out));
  EXPECT_FALSE(decodeFeed(&tail, std::string(100, 'x'), false, &guard, &out));
}

TEST(Utf8Length, CountsALoneSurrogateAsTheReplacement) {
  // One, two and three bytes for the three characters.
  EXPECT_EQ(utf8LengthOf(u"a\u00e9\u20ac"), 6u);
  EXPECT_EQ(utf8LengthOf(u"\U0001F600"), 4u);
  // Built from a number because a string literal cannot name a surrogate by its escape. A leading
  // half at the very end also exercises the bounds check before the next unit is read.
  EXPECT_EQ(utf8LengthOf(std::u16string(1, char16_t(0xD800))), 3u);
  std::string s;
  // A trailing half with no leading one before it takes the other way to the replacement.
  appendUTF16(&s, std::u16string(1, char16_t(0xDC00)));
  EXPECT_EQ(s, "\xEF\xBF\xBD");
}

TEST(FrameJson, WritesTheSixAttributesOnlyWhenSetAndReadsStrictly) {
  Frame f{.Columns = 2, .Rows = 1, .CursorVisible = true, .Lines = {"a"}};
  // 0x1000001 is mode 1 with palette index 1, written as the decimal 16777217.
  f.Styles.push_back({.Row = 0, .Column = 0, .Width = 1, .Bold = true, .Foreground = 0x1000001});
  core::Json j = ToJson(f);
  // Comparing the dumped text pins the member order as well as the omissions.
  EXPECT_EQ(j["styles"][0].dump(),
            R"({"row":0,"column":0,"width":1,"bold":true,"foreground":16777217})");
  Frame back;
  // An Error is true on failure, so false means that the frame was read. The omitted attributes
  // must come back as their defaults for the comparison to hold.
  ASSERT_FALSE(FromJson(j, &back));
  EXPECT_EQ(back, f);
  EXPECT_EQ(ToJson(Frame{})["styles"], core::Json::array());

  core::Json extra = j;
  extra["title"] = "x";
  EXPECT_TRUE(FromJson(extra, &back));
  core::Json wrong = j;
  wrong["lines"] = "a";
  EXPECT_TRUE(FromJson(wrong, &back));
  // Both refused reads must have left the earlier result as it was.
  EXPECT_EQ(back, f);
}

TEST(FrameJson, SizeIsTheWrittenSize) {
  // Sets every optional member, with a foreground of ten digits, the longest a colour can be.
  Style all{.Row = 99,
            .Column = 1000,
            .Width = 10,
            .Bold = true,
            .Inverse = true,
            .Underline = true,
            .Dim = true,
            .Foreground = 0xFFFFFFFF,
            .Background = 0x3000000};
  // The cases aim at where a count can slip: empty lists without commas, the minus sign and eleven
  // characters of INT32_MIN, true against false, and strings whose escapes or invalid bytes change
  // their length.
  struct Case {
    const char* name;
    Frame frame;
  } cases[] = {
      {"empty", Frame{}},
      {"negative and large numbers",
       Frame{.Columns = -1, .Rows = INT32_MIN, .CursorColumn = INT32_MAX, .CursorRow = 10}},
      {"every flag", Frame{.CursorVisible = true,
                           .Alternate = true,
                           .ApplicationCursor = true,
                           .ApplicationKeypad = true,
                           .BracketedPaste = true,
                           .Truncated = true}},
      {"lines to escape", Frame{.Lines = {"", "plain", "\"quote\" \\ <a>&", "tab\tcr\rlf\n\x01\x7f",
                                          "\xE2\x80\xA8 \xE2\x80\xA9", "\xFF\xC3 bad",
                                          "\xE4\xB8\xAD\xF0\x9F\x98\x80"}}},
      {"styles with and without attributes",
       Frame{.Lines = {"a"},
             .Styles = {Style{}, all, Style{.Row = 1, .Width = 2, .Dim = true, .Background = 7}}}},
  };
  for (const Case& c : cases) {
    core::Result<std::string> written = core::WriteJson(ToJson(c.frame));
    // Stops here on failure, since the next line reads the written string.
    ASSERT_TRUE(written.ok()) << c.name;
    EXPECT_EQ(frameJsonSize(c.frame), written->size()) << c.name;
  }
}

}  // namespace
}  // namespace tessaron::terminalemulator

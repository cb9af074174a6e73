/*
 * Checks the formatting functions by comparing their output with literal expected texts. One test
 * covers the verbs and the float notation through Format; the other feeds Quote characters from
 * many Unicode categories and planes, along with malformed UTF-8. Both are tables walked by a
 * loop, so a new case is normally just a new row.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tessaron::core {
namespace {

// The float rows sit on both sides of the switch to exponent form: 123456 and 0.0001 stay plain,
// 1e6 and 0.00001 do not. The last row is the largest uint64_t, which would come out negative if
// it passed through a signed field.
TEST(FormatTest, GoVerbs) {
  struct Case {
    // `got` is computed while the table is being built, so every Format call has run before the
    // first comparison.
    std::string got, want;
  } cases[] = {
      {Format("backend: %v", Error::New("dial failed")), "backend: dial failed"},
      {Format("%s on line %d", "x", 12), "x on line 12"},
      {Format("%q", "a\"b\n\t\\"), R"("a\"b\n\t\\")"},
      {Format("%q", std::string("\x01\x7f\xff", 3)), R"("\x01\x7f\xff")"},
      {Format("%q", "é\u2028"), "\"é\\u2028\""},
      {Format("100%% %v", true), "100% true"},
      {Format("%v %v", 1.5), "1.5 %!v(MISSING)"},
      {Format("%v", 1e6), "1e+06"},
      {Format("%v", 123456.0), "123456"},
      {Format("%v", 0.0001), "0.0001"},
      {Format("%v", 0.00001), "1e-05"},
      {Format("%v", -2.5e-7), "-2.5e-07"},
      {Format("%d", static_cast<uint64_t>(18446744073709551615ULL)), "18446744073709551615"},
  };
  // EXPECT_EQ records a failure and goes on, so one run reports every row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Go's strconv.Quote across the classes of characters and the planes. Printable are letters,
// marks, numbers, punctuation, symbols and the ASCII space; everything else is escaped. The
// categories are Unicode 15.0.0 (utf8proc 2.8): the last rows were assigned in Unicode 14 and 15
// and print as they are (a Go built with older tables escapes them).
TEST(FormatTest, QuoteEscapesEveryCharacterThatIsNotPrintable) {
  struct Case {
    // Printed when a row fails, since many of these inputs are invisible in a test log.
    const char* why;
    // A std::string rather than a pointer, because a C string would end at the NUL that one row
    // needs to contain.
    std::string in;
    std::string want;
  } cases[] = {
      {"ASCII letter and space", "a z", R"("a z")"},
      {"NUL", std::string(1, '\0'), R"("\x00")"},
      {"bell", "\a", R"("\a")"},
      {"backspace", "\b", R"("\b")"},
      {"escape", "\x1b", R"("\x1b")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"C1 control", "\u0080\u009f", R"("\u0080\u009f")"},
      {"no-break space (Zs)", "\u00a0", R"("\u00a0")"},
      {"soft hyphen (Cf)", "\u00ad", R"("\u00ad")"},
      {"combining mark (Mn)", "e\u0301", "\"e\u0301\""},
      {"enclosing mark (Me)", "\u20dd", "\"\u20dd\""},
      {"unassigned (Cn)", "\u0378", R"("\u0378")"},
      {"Arabic letter mark (Cf)", "\u061c", R"("\u061c")"},
      {"end of ayah (Cf)", "\u06dd", R"("\u06dd")"},
      {"ogham space mark (Zs)", "\u1680", R"("\u1680")"},
      {"Mongolian vowel separator (Cf)", "\u180e", R"("\u180e")"},
      {"zero width space and joiner (Cf)", "\u200b\u200d", R"("\u200b\u200d")"},
      {"bidirectional override (Cf)", "\u202e\u2066", R"("\u202e\u2066")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u2028\u2029")"},
      {"ideographic space (Zs)", "\u3000", R"("\u3000")"},
      {"last before surrogates (Cn)", "\ud7ff", R"("\ud7ff")"},
      {"private use (Co)", "\ue000\uf8ff", R"("\ue000\uf8ff")"},
      {"byte-order mark (Cf)", "\ufeff", R"("\ufeff")"},
      {"interlinear annotation (Cf)", "\ufff9\ufffa\ufffb", R"("\ufff9\ufffa\ufffb")"},
      {"replacement character (So)", "\ufffd", "\"\ufffd\""},
      {"non-characters", "\ufffe\uffff", R"("\ufffe\uffff")"},
      {"plane 1: Kaithi number sign (Cf)", "\U000110bd", R"("\U000110bd")"},
      {"plane 1: musical beam (Cf)", "\U0001d173", R"("\U0001d173")"},
      {"plane 1: emoji (So)", "\U0001f600", "\"\U0001f600\""},
      {"plane 1: non-character", "\U0001fffe", R"("\U0001fffe")"},
      {"plane 2: CJK (Lo)", "\U00020000", "\"\U00020000\""},
      {"plane 2: non-character", "\U0002ffff", R"("\U0002ffff")"},
      {"plane 3: CJK (Lo)", "\U00030000", "\"\U00030000\""},
      {"plane 3: unassigned", "\U0003fffd", R"("\U0003fffd")"},
      {"plane 4: unassigned", "\U00040000", R"("\U00040000")"},
      {"plane 13: unassigned", "\U000d0000", R"("\U000d0000")"},
      {"plane 14: language tag (Cf)", "\U000e0001", R"("\U000e0001")"},
      {"plane 14: tag characters (Cf)", "\U000e0020\U000e0041\U000e007f",
       R"("\U000e0020\U000e0041\U000e007f")"},
      {"plane 14: unassigned", "\U000e0080", R"("\U000e0080")"},
      {"plane 14: variation selector (Mn)", "\U000e0100", "\"\U000e0100\""},
      {"plane 15: private use", "\U000f0000", R"("\U000f0000")"},
      {"plane 16: private use and non-character", "\U0010fffd\U0010ffff",
       R"("\U0010fffd\U0010ffff")"},
      {"invalid byte", "\xff", R"("\xff")"},
      {"overlong NUL", "\xc0\x80", R"("\xc0\x80")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"cut sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"quote, backslash, controls", "caf\u00e9 \"x\"\\\n\t\r\v\f", R"("café \"x\"\\\n\t\r\v\f")"},
      {"Unicode 14: CJK (Lo)", "\U0002a6df", "\"\U0002a6df\""},
      {"Unicode 14: symbol (So)", "\U0001f7f0", "\"\U0001f7f0\""},
      {"Unicode 15: modifier letter (Lm)", "\U0001e030", "\"\U0001e030\""},
      {"Unicode 15: CJK (Lo)", "\U00031350", "\"\U00031350\""},
  };
  // Quote is called directly here, so a failure points at the escaping and not at the handling of
  // verbs.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.why;
  // A hidden instruction inside a quoted attribute is shown, not smuggled.
  EXPECT_EQ(Format("title=%q", "Q3\U000e0069\U000e0067\U000e006e"),
            R"(title="Q3\U000e0069\U000e0067\U000e006e")");
  // Whether a code point counts as assigned depends on the character tables. If this line fails
  // together with rows above, the tables have changed and the expectations for unassigned
  // characters need checking against the new version.
  EXPECT_STREQ(UnicodeVersion(), "15.0.0");
}

}  // namespace
}  // namespace tessaron::core

/*
 * Checks the string helpers against tables of input and expected output, and deploymentSetting
 * against an environment variable that its test sets and removes. The tables lean to the edges:
 * limits of one, zero and below, blank text, invalid UTF-8, broken escapes and empty parts.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/buildinfo.h"

namespace tessaron::core {
namespace {

// In the last case the byte \xff counts as one character, so the text has five and a limit of 4
// keeps "ab", U+FFFD and the mark. Its literal is split because c and d are hexadecimal digits and
// would be read as part of the escape.
TEST(ClipStringTest, Table) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  } cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 9, "abcdefgh…"},
      {"abcdefg ij", 9, "abcdefg…"},  // the 8th character is a space: it goes before the "…"
      {"ééééé", 4, "ééé…"},           // characters, not bytes
      {"  padded  ", 6, "padded"},    // trimmed first, then it fits
      {"abc", 1, "…"},
      {"abc", 0, "abc"},
      {"abc", -3, "abc"},
      {"", 5, ""},
      {"ab\xff"
       "cd",
       4, "ab\uFFFD…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipString(c.text, c.n), c.want) << c.text << " / " << c.n;
  }
}

TEST(NonEmptyStringTest, Table) {
  struct Case {
    std::string text, fallback, want;
  } cases[] = {
      {"  value ", "fb", "value"},
      {"", "fb", "fb"},
      {" \t\n", "fb", "fb"},
      {"  ", "  ", "  "},  // a blank fallback is returned unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(nonEmptyString(c.text, c.fallback), c.want);
}

TEST(DeploymentSettingTest, BlankEnvironmentUsesBuiltIn) {
  ::setenv("TESSARON_TEST_SETTING", "   ", 1);
  EXPECT_EQ(deploymentSetting("TESSARON_TEST_SETTING", "built-in"), "built-in");
  ::setenv("TESSARON_TEST_SETTING", "  host:1 ", 1);
  EXPECT_EQ(deploymentSetting("TESSARON_TEST_SETTING", "built-in"), "host:1");
  ::unsetenv("TESSARON_TEST_SETTING");
  // The variable is removed by now, so this covers the unset case and leaves nothing behind in the
  // environment, which the whole process shares.
  EXPECT_EQ(deploymentSetting("TESSARON_TEST_SETTING", "built-in"), "built-in");
}

}  // namespace
}  // namespace tessaron::core

namespace tessaron::core {
namespace {

TEST(PercentDecodeTest, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::string want;
  } cases[] = {
      {"/callback", true, "/callback"}, {"/a%2Fb%20c", true, "/a/b c"},
      {"/%e2%9c%93", true, "/\u2713"},  {"/bad%2", false, ""},
      {"/bad%zz", false, ""},           {"a+b", true, "a+b"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(PercentDecode(c.in, &out), c.ok) << c.in;
    // out is compared only on success, since a refused text leaves what was decoded before the bad
    // escape, such as "/bad".
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

TEST(StringsTest, SplitJoinAndTrimAsGoDoes) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(Split("a,b,,c", ','), (Parts{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ','), (Parts{""}));
  EXPECT_EQ(Split(",", ','), (Parts{"", ""}));
  EXPECT_EQ(Join({"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(Join({}, ", "), "");
  // The cutset is a set of bytes and not a string to match, so quotes and spaces go in whatever
  // order they come.
  EXPECT_EQ(Trim("\"' Ann '\"", "\"' "), "Ann");
  EXPECT_EQ(Trim("<<>>", "<>"), "");
  EXPECT_EQ(TrimLeft(" \tx \t", " \t"), "x \t");
  EXPECT_EQ(TrimRight(" \tx \t", " \t"), " \tx");
}

}  // namespace
}  // namespace tessaron::core
